// Synthetic fingers through the primary algorithm's exports, shared by the
// export benchmarks and the search-stage breakdown: 100 x 100 images as the
// tool makes them (16-bit impressions converted by convertto8bit), enrolment
// through EnrollFinger's steps, a store of other fingers enrolled from 4 and
// from 12 samples, probes of a finger that store does not hold, and the names
// of the chain's stages.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/synthetic_finger.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/algorithm/kv_algorithm_link.h"
#include "match/exports/export_state.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"
#include "match/zelfp_mirrel.h"

namespace primary_bench {

inline constexpr int kSide = synthetic::kSide;
inline constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
// The store holds fingers 1..6; finger 0 is the genuine finger of the
// genuine searches and the finger of the not-enrolled probes.
inline constexpr int kStoredFingers = 6;
inline constexpr int kNotEnrolledProbes = 4;

using Images = std::vector<std::vector<unsigned char>>;

// CPU time of the calling thread: the machine is shared, and time spent
// waiting for the core is not the code's.
inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The primary variant, initialised once for enrolments of twelve samples.
inline kv_algorithm* Algorithm()
{
    static const bool ready = KVAlgorithmInit(12) == 0 && g_export_state[kPrimaryVariant].algorithm;
    if (!ready)
        std::abort();
    return g_export_state[kPrimaryVariant].algorithm;
}

inline std::vector<unsigned char> Image(const synthetic::Finger& finger, synthetic::Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = synthetic::Impression(finger, pose.dx, pose.dy, pose.degrees, seed);
    std::vector<unsigned char> image(frame.size());
    if (convertto8bit(frame.data(), kSide, kSide, image.data()) != 0)
        std::abort();
    return image;
}

// Twelve enrolment images of the finger, each with its own noise.
inline Images EnrolImages(const synthetic::Finger& finger, uint32_t seed)
{
    Images images;
    for (int k = 0; k < 12; ++k)
        images.push_back(Image(finger, synthetic::EnrolPose(k), seed + uint32_t(k)));
    return images;
}

// One EnrollFinger step (1 opens the session); a failed step ends the run.
inline void EnrolStep(const std::vector<unsigned char>& image, unsigned char* slot, int step)
{
    std::vector<unsigned char> pixels = image;
    int size = 0;
    if (EnrollFinger(pixels.data(), kSide, kSide, slot, &size, step) != ZELFP_OK)
        std::abort();
}

struct Store {
    std::vector<unsigned char> four;    // fingers 1..6 enrolled from 4 samples, one slot each
    std::vector<unsigned char> twelve;  // the same fingers enrolled from 12 samples
    const unsigned char* slots(int samples) const { return (samples == 4 ? four : twelve).data(); }
};

// The store, built once: every finger through twelve steps, its slot copied
// after the fourth and the twelfth.
inline const Store& OtherFingers()
{
    static const Store store = [] {
        Algorithm();
        Store s;
        s.four.assign(kStoredFingers * kSlot, 0);
        s.twelve.assign(kStoredFingers * kSlot, 0);
        std::vector<unsigned char> slot(kSlot);
        for (int f = 0; f < kStoredFingers; ++f) {
            const Images images = EnrolImages(synthetic::MakeFinger(f + 1), 300);
            std::fill(slot.begin(), slot.end(), 0);
            for (int k = 0; k < 12; ++k) {
                EnrolStep(images[size_t(k)], slot.data(), k + 1);
                if (k == 3)
                    std::copy(slot.begin(), slot.end(), s.four.begin() + long(f) * long(kSlot));
            }
            std::copy(slot.begin(), slot.end(), s.twelve.begin() + long(f) * long(kSlot));
        }
        return s;
    }();
    return store;
}

// Fresh touches of finger 0, which the store does not hold.
inline const Images& NotEnrolledProbes()
{
    static const Images probes = [] {
        const synthetic::Finger finger = synthetic::MakeFinger(0);
        Images p;
        for (int k = 0; k < kNotEnrolledProbes; ++k)
            p.push_back(Image(finger, synthetic::ProbePose(k), 500 + uint32_t(k)));
        return p;
    }();
    return probes;
}

// A stage of the chain named by what its link adds to the probe and what it
// compares: "keypoints", "minutiae", "cell grid"; "pair", "light", "main".
inline std::string PartName(const kv_algorithm_link* link)
{
    switch (kv_algorithm_link_get_kind_in(link)) {
    case 67: return "minutiae";
    case 77: return "cell grid";
    case 79: return "keypoints";
    default: return "part " + std::to_string(kv_algorithm_link_get_kind_in(link));
    }
}

inline std::string CompareName(const kv_algorithm_link* link, int index)
{
    const kv_verifier_slot* slot = kv_algorithm_link_get_slot(link);
    if (slot == &kv_slot_cardo_pair)
        return "pair";
    if (slot == &kv_slot_cardo_light)
        return "light";
    if (slot == &kv_slot_cardo)
        return "main";
    return "link " + std::to_string(index);
}

inline bool Compares(const kv_algorithm_link* link)
{
    return !(kv_algorithm_link_get_flags(link) & KV_LINK_EXTRACT_ONLY);
}

}  // namespace primary_bench

// A store in the state it reaches after use, for the tests and benchmarks of
// large stores: synthetic fingers enrolled from 3 samples through the
// exports, each template then grown by the refresh of 40 update-mode
// searches of later touches of its finger (about 319,000 bytes for the
// primary variant, near the slot's limit), and stores of any number of
// slots filled with copies of those grown slots in turn. Only the exports
// are used, so that benchmarks built against an earlier library grow the
// same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "synthetic_finger.h"

#if __has_include("match/zelfp_mirrel.h")
#include "match/zelfp_mirrel.h"
#else
#include "zelfp_mirrel.h"
#endif

namespace grown_store {

inline constexpr int kSide = synthetic::kSide;
inline constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
inline constexpr int kSamples = 3;
inline constexpr int kRefreshes = 40;

// One algorithm variant's exports.
struct Variant {
    int (*init)(int);
    int (*enrol)(unsigned char*, int, int, unsigned char*, int*, int);
    int (*search)(unsigned char*, int, int, unsigned char*, int*, int, int, int*);
};
inline constexpr Variant kPrimary = {KVAlgorithmInit, EnrollFinger, SearchFinger};
inline constexpr Variant kSecond = {KVAlgorithmInitNext, EnrollFingerNext, SearchFingerNext};

using Image = std::vector<unsigned char>;

// A touch of finger `finger` at the pose, as the tool hands it over; empty
// when the conversion fails.
inline Image Touch(int finger, synthetic::Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = synthetic::Impression(synthetic::MakeFinger(finger), pose.dx, pose.dy,
                                                              pose.degrees, seed);
    Image image(frame.size());
    if (convertto8bit(frame.data(), kSide, kSide, image.data()) != 0)
        image.clear();
    return image;
}

// Fingers 1..fingers enrolled and grown into slots back to back, the variant
// initialised for enrolments of kSamples first. False, with the slots as far
// as they came, when a step does not answer as it should (every refresh
// matches and updates).
inline bool Grow(const Variant& v, int fingers, std::vector<unsigned char>* slots)
{
    slots->assign(size_t(fingers) * kSlot, 0);
    if (v.init(kSamples) != 0)
        return false;
    for (int f = 0; f < fingers; ++f) {
        unsigned char* slot = slots->data() + size_t(f) * kSlot;
        int size = 0;
        for (int k = 0; k < kSamples; ++k) {
            Image image = Touch(f + 1, synthetic::EnrolPose(k), 100 + 10 * uint32_t(f) + uint32_t(k));
            if (image.empty() || v.enrol(image.data(), kSide, kSide, slot, &size, k + 1) != 0)
                return false;
        }
        for (int k = 0; k < kRefreshes; ++k) {
            Image image = Touch(f + 1, synthetic::ProbePose(k), 1000 + 50 * uint32_t(f) + uint32_t(k));
            int update = 1;
            if (image.empty() || v.search(image.data(), kSide, kSide, slot, &size, 1, 1, &update) != 0 ||
                update != 1)
                return false;
        }
    }
    return true;
}

// A store of `slots` slots: slot i a copy of grown slot i mod fingers.
inline std::vector<unsigned char> Store(const std::vector<unsigned char>& grown, int fingers, int slots)
{
    std::vector<unsigned char> store(size_t(slots) * kSlot);
    for (int i = 0; i < slots; ++i)
        std::memcpy(store.data() + size_t(i) * kSlot, grown.data() + size_t(i % fingers) * kSlot, kSlot);
    return store;
}

// A touch of finger 0, which no grown store holds, and a later touch of a
// grown finger (1..fingers) than any that grew it.
inline Image Stranger()
{
    return Touch(0, synthetic::ProbePose(3), 5);
}
inline Image Genuine(int finger)
{
    return Touch(finger, synthetic::ProbePose(11), 4242);
}

}  // namespace grown_store

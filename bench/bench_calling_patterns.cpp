// The primary algorithm the way callers call it, warm and cold. Warm: one
// long process that calls again and again (as the other benchmarks run).
// Cold: glibc is told to hand back every free page (malloc_trim(0), outside
// the timed region) before each iteration, as happens in a caller whose
// heap is trimmed between calls, so each call pays for the pages it touches
// afresh. Every benchmark counts the page faults of the calls (faults per
// iteration), the number that tells the two forms apart.
//
// Searches: a genuine probe and a probe of a finger that is not enrolled,
// against 1 and 6 stored fingers enrolled from 4 samples; the probe's
// template extraction; an enrolment of 4 and of 12 samples (one iteration
// is the whole enrolment). 100 x 100 synthetic images at 254 dpi.
//
// Only the exports, the wrapped image and the template build are used, so
// the same file builds against an earlier library for side-by-side runs
// (the kept-memory counters only where the library keeps memory).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include "../tests/support/synthetic_finger.h"
#include "core/kv_image.h"
#include "core/kv_template.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/exports/export_state.h"
#include "match/zelfp_mirrel.h"

#if __has_include("core/kv_kept.h")
#include "core/kv_kept.h"
#define KV_HAS_KEPT 1
#endif

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
constexpr int kStored = 6;

using Image = std::vector<unsigned char>;

Image MakeImage(const synthetic::Finger& finger, synthetic::Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = synthetic::Impression(finger, pose.dx, pose.dy, pose.degrees, seed);
    Image image(frame.size());
    if (convertto8bit(frame.data(), kSide, kSide, image.data()) != 0)
        std::abort();
    return image;
}

// The enrolment images of a finger, `samples` of them.
std::vector<Image> EnrolImages(int finger, int samples, uint32_t seed)
{
    const synthetic::Finger f = synthetic::MakeFinger(finger);
    std::vector<Image> images;
    for (int k = 0; k < samples; ++k)
        images.push_back(MakeImage(f, synthetic::EnrolPose(k), seed + uint32_t(k)));
    return images;
}

void Enrol(const std::vector<Image>& images, unsigned char* slot)
{
    for (size_t k = 0; k < images.size(); ++k) {
        Image pixels = images[k];
        int size = 0;
        if (EnrollFinger(pixels.data(), kSide, kSide, slot, &size, int(k) + 1) != ZELFP_OK)
            std::abort();
    }
}

// The primary variant set up for enrolments of `samples` samples.
void InitFor(int samples)
{
    if (KVAlgorithmInit(samples) != 0)
        std::abort();
}

// Fingers 1..6 enrolled from 4 samples, one slot each; the genuine probe is
// a later touch of finger 6 (the last slot), the not-enrolled probes touches
// of finger 0.
struct Store {
    std::vector<unsigned char> slots;
    Image genuine;
    std::vector<Image> strangers;
};

const Store& GetStore()
{
    static const Store store = [] {
        InitFor(4);
        Store s;
        s.slots.assign(kStored * kSlot, 0);
        for (int f = 0; f < kStored; ++f)
            Enrol(EnrolImages(f + 1, 4, 100 + 20 * uint32_t(f)), s.slots.data() + size_t(f) * kSlot);
        s.genuine = MakeImage(synthetic::MakeFinger(kStored), synthetic::EnrolPose(13), 777);
        const synthetic::Finger stranger = synthetic::MakeFinger(0);
        for (int p = 0; p < 4; ++p)
            s.strangers.push_back(MakeImage(stranger, synthetic::ProbePose(p), 900 + uint32_t(p)));
        return s;
    }();
    return store;
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Runs `call` once per iteration; with cold, the heap is trimmed before each
// (untimed). Reports faults per iteration.
template <typename Call>
void Measure(benchmark::State& state, bool cold, Call&& call)
{
    long faults = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const long before = MinorFaults();
        call();
        faults += MinorFaults() - before;
    }
    state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
#ifdef KV_HAS_KEPT
    // What the last export call added to the memory in use, and what is kept.
    const kv_kept_stats kept = kv_kept_get_stats();
    state.counters["peak_MB"] = double(kept.last_call_peak) / 1e6;
    state.counters["kept_MB"] = double(kept.kept_bytes) / 1e6;
#endif
}

// Arg 0: stored fingers (1 or 6); arg 1: cold.
void BM_SearchGenuine(benchmark::State& state)
{
    const Store& s = GetStore();
    InitFor(4);
    const int count = int(state.range(0));
    // The genuine finger's slot is the last one searched.
    std::vector<unsigned char> store(s.slots.end() - std::ptrdiff_t(count * kSlot), s.slots.end());
    Image probe = s.genuine;
    Measure(state, state.range(1) != 0, [&] {
        int size = 0;
        if (SearchFinger(probe.data(), kSide, kSide, store.data(), &size, count, 0, nullptr) != count - 1)
            std::abort();
    });
}

void BM_SearchNotEnrolled(benchmark::State& state)
{
    const Store& s = GetStore();
    InitFor(4);
    const int count = int(state.range(0));
    std::vector<unsigned char> store(s.slots.begin(), s.slots.begin() + std::ptrdiff_t(count * kSlot));
    std::vector<Image> probes = s.strangers;
    size_t next = 0;
    Measure(state, state.range(1) != 0, [&] {
        Image& probe = probes[next];
        next = (next + 1) % probes.size();
        int size = 0;
        if (SearchFinger(probe.data(), kSide, kSide, store.data(), &size, count, 0, nullptr) !=
            ZELFP_NO_MATCH)
            std::abort();
    });
}

void BM_ExtractProbe(benchmark::State& state)
{
    const Store& s = GetStore();
    InitFor(4);
    kv_algorithm* algorithm = g_export_state[kPrimaryVariant].algorithm;
    kv_image* image = read_image(kSide, kSide, s.strangers[0].data());
    Measure(state, state.range(0) != 0, [&] {
        kv_template* tpl = nullptr;
        if (kv_algorithm_build_template(algorithm, image, nullptr, &tpl) != KV_OK)
            std::abort();
        kv_template_release(tpl);
    });
    kv_image_release(image);
}

// Arg 0: samples (4 or 12); arg 1: cold (the heap trimmed before the whole
// enrolment).
void BM_Enrol(benchmark::State& state)
{
    const int samples = int(state.range(0));
    static const std::vector<Image> images = EnrolImages(0, 12, 100);
    const std::vector<Image> used(images.begin(), images.begin() + samples);
    InitFor(samples);
    std::vector<unsigned char> slot(kSlot);
    Measure(state, state.range(1) != 0, [&] { Enrol(used, slot.data()); });
    state.counters["faults_per_step"] = benchmark::Counter(state.counters["faults"].value / samples,
                                                           benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_SearchGenuine)
    ->ArgNames({"fingers", "cold"})
    ->ArgsProduct({{1, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotEnrolled)
    ->ArgNames({"fingers", "cold"})
    ->ArgsProduct({{1, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractProbe)->ArgNames({"cold"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enrol)
    ->ArgNames({"samples", "cold"})
    ->ArgsProduct({{4, 12}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

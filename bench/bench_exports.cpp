// The primary algorithm through its exports on 100 x 100 images at 254 dpi,
// one core: extraction of a probe template, a whole 12-image enrolment with
// the time of each step, SearchFinger with a genuine probe against one
// template and against six (the genuine one last), and SearchFinger with a
// probe of a finger that is not enrolled against 1, 4 and 6 stored fingers
// enrolled from 4 and from 12 samples: the search that pays every stage.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "match/algorithm/chain/kv_verification.h"
#include "primary_fingers.h"

namespace {

using primary_bench::kSide;
using primary_bench::kSlot;

struct Genuine {
    primary_bench::Images enrol_images;  // finger 0, twelve poses
    std::vector<unsigned char> probe;    // a fresh image of finger 0
    std::vector<unsigned char> store;    // fingers 1..5, then finger 0, enrolled from 12 samples
};

const Genuine& GetGenuine()
{
    static const Genuine genuine = [] {
        primary_bench::Algorithm();
        const synthetic::Finger finger = synthetic::MakeFinger(0);
        Genuine g;
        g.enrol_images = primary_bench::EnrolImages(finger, 100);
        g.probe = primary_bench::Image(finger, synthetic::EnrolPose(13), 777);
        const unsigned char* others = primary_bench::OtherFingers().twelve.data();
        g.store.assign(others, others + 5 * kSlot);
        g.store.resize(6 * kSlot, 0);
        for (int k = 0; k < 12; ++k)
            primary_bench::EnrolStep(g.enrol_images[size_t(k)], g.store.data() + 5 * kSlot, k + 1);
        return g;
    }();
    return genuine;
}

// The enrolment images alone, so that profiling the enrolment counts no
// other EnrollFinger call.
const primary_bench::Images& EnrolImages()
{
    static const primary_bench::Images images = [] {
        primary_bench::Algorithm();
        return primary_bench::EnrolImages(synthetic::MakeFinger(0), 100);
    }();
    return images;
}

void BM_ExtractProbe(benchmark::State& state)
{
    kv_algorithm* algorithm = primary_bench::Algorithm();
    kv_image* image = read_image(kSide, kSide, primary_bench::NotEnrolledProbes()[0].data());
    for (auto _ : state) {
        kv_template* tpl = nullptr;
        if (kv_algorithm_build_template(algorithm, image, nullptr, &tpl) != KV_OK)
            std::abort();
        kv_template_release(tpl);
    }
    kv_image_release(image);
}
BENCHMARK(BM_ExtractProbe)->Unit(benchmark::kMillisecond);

// Counters step01..step12: the mean thread CPU time of each step in ms.
void BM_Enrol12(benchmark::State& state)
{
    const primary_bench::Images& images = EnrolImages();
    std::vector<unsigned char> slot(kSlot);
    double step_seconds[12] = {};
    for (auto _ : state) {
        for (int k = 0; k < 12; ++k) {
            const double start = primary_bench::ThreadSeconds();
            primary_bench::EnrolStep(images[size_t(k)], slot.data(), k + 1);
            step_seconds[k] += primary_bench::ThreadSeconds() - start;
        }
    }
    for (int k = 0; k < 12; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "step%02d", k + 1);
        state.counters[name] = benchmark::Counter(step_seconds[k] * 1e3, benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_Enrol12)->Unit(benchmark::kMillisecond);

void SearchGenuine(benchmark::State& state, int count)
{
    const Genuine& g = GetGenuine();
    const unsigned char* first = g.store.data() + size_t(6 - count) * kSlot;
    std::vector<unsigned char> store(first, first + size_t(count) * kSlot);
    std::vector<unsigned char> probe = g.probe;
    for (auto _ : state) {
        int size = 0;
        if (SearchFinger(probe.data(), kSide, kSide, store.data(), &size, count, 0, nullptr) != count - 1)
            std::abort();
    }
}

void BM_SearchOne(benchmark::State& state)
{
    SearchGenuine(state, 1);
}
BENCHMARK(BM_SearchOne)->Unit(benchmark::kMillisecond);

void BM_SearchSix(benchmark::State& state)
{
    SearchGenuine(state, 6);
}
BENCHMARK(BM_SearchSix)->Unit(benchmark::kMillisecond);

// Comparisons the search makes at each compared stage of the chain, per
// search, over the probes: the same verification SearchFinger runs, with its
// result kept.
void CountComparisons(benchmark::State& state, const unsigned char* slots, int count)
{
    kv_algorithm* algorithm = primary_bench::Algorithm();
    std::vector<kv_template*> templates;
    for (int i = 0; i < count; ++i) {
        const unsigned char* slot = slots + size_t(i) * kSlot;
        templates.push_back(kv_template_wrap(slot[0], slot + 5, SlotTemplateSize(slot)));
    }
    std::vector<double> compared(KV_VERIFY_STAGES, 0.0);
    const primary_bench::Images& probes = primary_bench::NotEnrolledProbes();
    for (const std::vector<unsigned char>& pixels : probes) {
        kv_image* image = read_image(kSide, kSide, pixels.data());
        kv_verify_result* result = nullptr;
        if (kv_algorithm_verify_templates_ex(algorithm, templates.data(), uint8_t(count), image,
                                             VariantSearchLevel(kPrimaryVariant), &result) != KV_OK)
            std::abort();
        for (int32_t i = 0; i < result->entry_count; ++i)
            for (int s = 0; s < KV_VERIFY_STAGES; ++s)
                compared[size_t(s)] += result->entries[i].cells[s].comparisons;
        kv_verify_result_release(result);
        kv_image_release(image);
    }
    for (kv_template* tpl : templates)
        kv_template_release(tpl);
    int stage = 0;
    for (const kv_algorithm_link* link = kv_algorithm_get_link(algorithm, 0); link && stage < KV_VERIFY_STAGES;
         link = kv_algorithm_link_next(link), ++stage)
        if (primary_bench::Compares(link))
            state.counters[primary_bench::CompareName(link, stage)] = compared[size_t(stage)] / double(probes.size());
}

// The probe the next not-enrolled search takes. It runs on across runs, so
// that repetitions of one iteration each (as under a profiler) also take
// every probe in turn.
size_t g_next_probe = 0;

// Args: stored fingers, samples each was enrolled from. Each iteration is
// one search with the next of the not-enrolled probes; counters give the
// comparisons per search at each compared stage.
void BM_SearchNotEnrolled(benchmark::State& state)
{
    const int count = int(state.range(0));
    const unsigned char* first = primary_bench::OtherFingers().slots(int(state.range(1)));
    std::vector<unsigned char> store(first, first + size_t(count) * kSlot);
    primary_bench::Images probes = primary_bench::NotEnrolledProbes();
    for (auto _ : state) {
        std::vector<unsigned char>& probe = probes[g_next_probe];
        g_next_probe = (g_next_probe + 1) % probes.size();
        int size = 0;
        if (SearchFinger(probe.data(), kSide, kSide, store.data(), &size, count, 0, nullptr) != ZELFP_NO_MATCH)
            std::abort();
    }
    CountComparisons(state, store.data(), count);
}
BENCHMARK(BM_SearchNotEnrolled)
    ->ArgNames({"fingers", "samples"})
    ->ArgsProduct({{1, 4, 6}, {4, 12}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

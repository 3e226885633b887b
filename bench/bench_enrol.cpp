// The many-sample enrolment session on its own: the placement stage after
// the 24th sample (pose forest, placements, progress, with and without the
// coverage canvas of a 100 x 100 reference image), and a whole 12-sample
// session with its finalisation. The listing walk is a stand-in that links
// each sample to up to three earlier ones, so the numbers are the session's
// own cost, not the matchers'. Argument 1 gives the session a reference
// image, so every placement stage also draws the canvas.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/enrol/kv_enroll.h"
#include "match/enrol/kv_enroll_mpu.h"

namespace {

// Sample k lies 9 pixels right and 7 down of sample k - 1, turned by 3 units.
kv_status walk(kv_template**, std::uint8_t n, const kv_list*, kv_context*, kv_template*, std::uint32_t,
               std::uint8_t* count, kv_match_entry* out, kv_model_list)
{
    std::uint8_t written = 0;
    for (std::uint8_t back = 1; back <= 3 && back <= n && written < *count; ++back) {
        const auto k = static_cast<std::int16_t>(back);
        out[written++] = {static_cast<std::uint16_t>(40000 - 1000 * back), 1,
                          kv_transform_create(static_cast<std::int16_t>(9 * k), static_cast<std::int16_t>(7 * k),
                                              3 * back),
                          static_cast<std::uint32_t>(n - back)};
    }
    *count = written;
    return KV_OK;
}

kv_status keep_list(kv_context*, kv_enroll_placement_list*, std::uint8_t) { return 1; }
const kv_enroll_callbacks kCallbacks{2, nullptr, keep_list, nullptr, nullptr, nullptr, nullptr};

struct Fixture {
    kv_algorithm* algorithm = nullptr;
    kv_enroll_session* session = nullptr;
    kv_image* reference = nullptr;
    std::vector<kv_template*> samples;

    Fixture(std::uint8_t count, bool canvas)
    {
        kv_algorithm_params p;
        kv_algorithm_params_default(&p);
        p.enrol_samples = count;
        p.mt_capacity = 40;
        p.mt_header_value = 327675;
        algorithm = kv_algorithm_create_base(nullptr, nullptr, 79, 1, 3, nullptr, 0, nullptr, 0, &p);
        if (canvas) {
            std::vector<std::uint8_t> px(100 * 100);
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 13 % 251);
            reference = kv_image_create(100, 100, 500, 500, px.data(), 29);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            std::vector<std::uint8_t> bytes(2048, static_cast<std::uint8_t>(i));
            samples.push_back(kv_template_create(79, bytes.data(), 2048));
        }
    }
    void open()
    {
        kv_enroll_destroy(session);
        session = kv_enroll_create_mpu(algorithm, nullptr, &kCallbacks, reference);
        kv_enroll_mpu_set_list_walk(session, walk);
    }
    ~Fixture()
    {
        kv_enroll_destroy(session);
        for (kv_template* t : samples) kv_template_release(t);
        kv_image_release(reference);
        kv_algorithm_release(algorithm);
    }
};

void BM_PlacementStage24(benchmark::State& state)
{
    Fixture f(24, state.range(0) != 0);
    f.open();
    for (kv_template* t : f.samples) kv_enroll_add_image(f.session, nullptr, t, nullptr);
    kv_enroll_mpu* s = kv_enroll_as_mpu(f.session);
    std::uint8_t progress = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv_enroll_place_samples(s, &progress));
    }
    state.counters["progress"] = progress;
}
BENCHMARK(BM_PlacementStage24)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Session12(benchmark::State& state)
{
    Fixture f(12, state.range(0) != 0);
    for (auto _ : state) {
        f.open();
        std::uint8_t progress = 0;
        for (kv_template* t : f.samples) kv_enroll_add_image(f.session, nullptr, t, &progress);
        kv_template* out = nullptr;
        kv_enroll_finalize(f.algorithm, f.session, &out);
        kv_template_release(out);
    }
}
BENCHMARK(BM_Session12)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

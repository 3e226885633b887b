// The strip-wise minutiae extraction beside the whole-image one, on the same
// 204 x 204 synthetic print at 500 dpi (three slices of 96 rows), into a
// card template rebuilt with both grids; microseconds per call on one core.
// Part of the bench_minutiae_pipeline program, whose main runs it.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "extract/front/kv_minutiae_front.h"
#include "extract/plugin/kv_minutiae_plugin.h"
#include "support/synthetic_print.h"

namespace {

constexpr std::uint16_t kSide = synthetic::kPrintSide;

kv_image* print_image()
{
    const std::vector<uint8_t> pixels = synthetic::synthetic_print();
    return kv_image_create(kSide, kSide, 500, 500, pixels.data(), 0);
}

void extract(benchmark::State& state, const kv_extractor& x)
{
    kv_image* image = print_image();
    for (auto _ : state) {
        kv_template* out = nullptr;
        if (x.extract(nullptr, image, nullptr, 67, &out) != KV_OK)
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out);
        kv_template_release(out);
    }
    kv_image_release(image);
}

void strip_wise(benchmark::State& state)
{
    extract(state, kv_extractor_plugin);
}
BENCHMARK(strip_wise)->Unit(benchmark::kMicrosecond);

void whole_image(benchmark::State& state)
{
    extract(state, kv_extractor_minutiae);
}
BENCHMARK(whole_image)->Unit(benchmark::kMicrosecond);

}  // namespace

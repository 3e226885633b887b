// The strip-wise minutiae extraction beside the whole-image one, on the same
// 204 x 204 synthetic print at 500 dpi (three slices of 96 rows), into a
// card template rebuilt with both grids; microseconds per call on one core.
// Part of the bench_minutiae_pipeline program, whose main runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kv_image.h"
#include "kv_minutiae_front.h"
#include "kv_minutiae_plugin.h"
#include "kv_template.h"

namespace {

constexpr uint16_t kSide = 204;

kv_image* print_image()
{
    const double points[][3] = {{0.3, 0.35, 1}, {0.55, 0.6, -1}, {0.7, 0.3, 1}, {0.35, 0.7, -1}};
    std::vector<uint8_t> pixels(kSide * kSide, 255);
    const double centre = kSide / 2.0;
    for (uint32_t r = 0; r < kSide; ++r)
        for (uint32_t c = 0; c < kSide; ++c) {
            const double ey = (r - centre) / (kSide * 0.47), ex = (c - centre) / (kSide * 0.42);
            if (ey * ey + ex * ex > 1)
                continue;
            double phase = 2 * std::numbers::pi * (c + 0.3 * r) / 9.0;
            for (const auto& p : points)
                phase += p[2] * std::atan2(r - p[0] * kSide, c - p[1] * kSide);
            pixels[r * kSide + c] = uint8_t(128 + 90 * std::cos(phase));
        }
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

// Image quality and orientation on the library's 100 x 100 finger crop at
// 254 dpi (microseconds per image): the quality the match export computes for
// every probe (resampled to 508 dpi first), the block coherence at 500 dpi
// and the foreground histogram boost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "image/orient/kv_orient_blocks.h"
#include "image/quality/kv_foreground_boost.h"
#include "image/quality/kv_quality.h"

namespace {

// Curved ridges with a period of about 8 pixels, three grey levels.
std::vector<uint8_t> finger(uint32_t rows, uint32_t cols)
{
    std::vector<uint8_t> px(std::size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const uint32_t r2 = (x - cols / 2) * (x - cols / 2) + y * y;
            const uint32_t phase = (r2 / (rows / 2 + 8)) % 8;
            px[std::size_t(y) * cols + x] = phase < 3 ? 50 : phase < 6 ? 150 : 210;
        }
    return px;
}

void quality_100x100_254dpi(benchmark::State& state)
{
    const std::vector<uint8_t> px = finger(100, 100);
    kv_image* image = kv_image_create(100, 100, 254, 254, px.data(), 29);
    for (auto _ : state) {
        kv_quality* q = nullptr;
        benchmark::DoNotOptimize(compute_quality(nullptr, image, &q));
        kv_quality_release(q);
    }
    kv_image_release(image);
}
BENCHMARK(quality_100x100_254dpi)->Unit(benchmark::kMicrosecond);

void block_coherence_200x200(benchmark::State& state)
{
    const std::vector<uint8_t> px = finger(204, 204);
    std::vector<uint8_t> coherence(17 * 17);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kv_orient_block_coherence(px.data(), 204, 204, coherence.data(), nullptr, 17, 17, 12, 1));
}
BENCHMARK(block_coherence_200x200)->Unit(benchmark::kMicrosecond);

void foreground_boost_200x200(benchmark::State& state)
{
    const std::vector<uint8_t> px = finger(204, 204);
    std::vector<uint8_t> out(px.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(kv_raster_normalise_blocks12(px.data(), 204, 204, out.data()));
}
BENCHMARK(foreground_boost_200x200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

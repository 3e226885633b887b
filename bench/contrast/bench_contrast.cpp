/*
 * Times the raster contrast and segmentation routines on synthetic ridge images built by `finger`,
 * one routine per benchmark. Each benchmark builds its image and output buffers once, outside the
 * timed loop, so that only the call under test is measured. The block filter's mask is also built
 * outside the loop.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/contrast/kv_filter_chain.h"
#include "image/contrast/kv_neo.h"
#include "image/contrast/kv_stretch.h"
#include "image/segment/kv_block_filter.h"
#include "image/segment/kv_block_segment.h"

namespace {

// 96 x 96 synthetic finger: slanted ridges of period 5 inside an ellipse on
// a near-white background.
std::vector<uint8_t> finger(uint32_t rows, uint32_t cols)
{
    std::vector<uint8_t> image(std::size_t(rows) * cols, 225);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            // Normalised offsets with semi-axes of 0.45 rows and 0.35 cols; for 96 x 96 that is
            // 43.2 rows by 33.6 cols around the centre (48, 48).
            const double dy = (double(y) - rows / 2.0) / (rows * 0.45);
            const double dx = (double(x) - cols / 2.0) / (cols * 0.35);
            if (dx * dx + dy * dy < 1)
                image[y * cols + x] = uint8_t(std::lround(120 + 80 * std::sin(2 * M_PI * (x + 0.4 * y) / 5.0)));
        }
    return image;
}

void BM_StretchMeanDev(benchmark::State& state)
{
    const auto image = finger(96, 96);
    std::vector<uint8_t> out(image.size());
    for (auto _ : state) {
        kv_raster_stretch_mean_dev(image.data(), 96, 96, 127, 80, out.data());
        // Keeps the written output observable so that the call is not optimised away.
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StretchMeanDev)->Unit(benchmark::kMicrosecond);

void BM_SegmentBlocks(benchmark::State& state)
{
    const auto image = finger(96, 96);
    std::vector<uint8_t> mask(64);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv_raster_segment_blocks(image.data(), 96, 96, 8, 8, 12, mask.data()));
    }
}
BENCHMARK(BM_SegmentBlocks)->Unit(benchmark::kMicrosecond);

void BM_BlockFilter(benchmark::State& state)
{
    const auto image = finger(96, 96);
    std::vector<uint8_t> mask(144);
    // The mask is filled once here so that the loop times the block filter alone.
    kv_raster_segment_blocks_ex(image.data(), 96, 96, 12, 12, 8, mask.data(), 0);
    std::vector<uint8_t> out(image.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kv_raster_block_filter(image.data(), 96, 96, mask.data(), 8, 12, 12, 150, 120, out.data()));
    }
}
BENCHMARK(BM_BlockFilter)->Unit(benchmark::kMicrosecond);

void BM_NeoStretch(benchmark::State& state)
{
    const auto image = finger(100, 100);
    std::vector<uint8_t> out(image.size());
    for (auto _ : state) {
        // Reset on every pass so that free below only releases a mask that this call handed out.
        uint8_t* mask = nullptr;
        benchmark::DoNotOptimize(kv_neo_stretch(nullptr, image.data(), nullptr, 100, 100, 254, out.data(), &mask));
        std::free(mask);
    }
}
BENCHMARK(BM_NeoStretch)->Unit(benchmark::kMicrosecond);

void BM_FilterChainNeoPrepare(benchmark::State& state)
{
    const auto image = finger(100, 100);
    std::vector<uint8_t> out(image.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv_neo_prepare(nullptr, image.data(), nullptr, 100, 100, 500, out.data(), nullptr));
    }
}
BENCHMARK(BM_FilterChainNeoPrepare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

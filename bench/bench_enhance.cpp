// Ridge enhancement of a 100 x 100 finger image at 254 dpi, the library's
// crop (microseconds per call): the 32-point version and the 16-point
// version at steps 1 and 2, on a ridge pattern with noise whose direction
// turns across the image. Period and quality are constant per 10 x 10 cell,
// as the extractor's block maps up-sampled to pixels are.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "image/enhance/kv_stft_enhance.h"

namespace {

constexpr uint32_t kRows = 100, kCols = 100, kCell = 10;

struct Input {
    std::vector<uint8_t> image, period, orientation, quality, mask;
    Input()
        : image(kRows * kCols), period(kRows * kCols), orientation(kRows * kCols), quality(kRows * kCols),
          mask((kRows / kCell) * (kCols / kCell), 1)
    {
        std::mt19937 gen(5);
        std::normal_distribution<double> noise(0.0, 20.0);
        for (uint32_t y = 0; y < kRows; ++y)
            for (uint32_t x = 0; x < kCols; ++x) {
                // Ridge period 4.5 pixels at 254 dpi; the maps give the
                // 500-dpi period the extractor passes (9).
                const double turn = std::numbers::pi * (x + y) / 400.0;
                const double phase = 2 * std::numbers::pi * (x * std::cos(turn) + y * std::sin(turn)) / 4.5;
                const double v = 128 - 60 * std::cos(phase) + noise(gen);
                const size_t i = y * kCols + x;
                image[i] = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
                const uint32_t cell = (y / kCell) * (kCols / kCell) + x / kCell;
                period[i] = uint8_t(8 + cell % 3);
                orientation[i] = uint8_t(std::lround(turn * 128 / std::numbers::pi));
                quality[i] = uint8_t(20 + (cell * 37) % 80);
            }
    }
};

void stft32(benchmark::State& state)
{
    const Input in;
    std::vector<int8_t> out(kRows * kCols);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv_enhance_stft32(in.image.data(), kRows, kCols, in.period.data(),
                                                   in.orientation.data(), in.mask.data(), in.quality.data(),
                                                   kRows / kCell, kCols / kCell, kCell, out.data()));
        benchmark::ClobberMemory();
    }
}

void stft16(benchmark::State& state)
{
    const Input in;
    const int32_t step = int32_t(state.range(0));
    std::vector<int8_t> out(kRows * kCols);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv_enhance_stft16(in.image.data(), kRows, kCols, in.period.data(),
                                                   in.orientation.data(), in.mask.data(), nullptr, kRows / kCell,
                                                   kCols / kCell, kCell, out.data(), step));
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(stft32)->Unit(benchmark::kMicrosecond);
BENCHMARK(stft16)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

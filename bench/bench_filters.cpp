// 3x3 neighbourhood filters on a 100 x 100 8-bit image, the size of the
// library's finger crop: time per pixel ("per_pixel", in ns) of one pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/filters/kv_median.h"
#include "image/filters/kv_smooth3x3.h"

namespace {

constexpr uint32_t kRows = 100;
constexpr uint32_t kCols = 100;

// A fixed seed keeps the pixels identical from run to run, since the median's cost may depend on
// the data.
std::vector<uint8_t> test_image()
{
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> grey(0, 255);
    std::vector<uint8_t> image(kRows * kCols);
    for (auto& p : image)
        p = uint8_t(grey(gen));
    return image;
}

template <kv_status (*Filter)(const uint8_t*, uint32_t, uint32_t, uint8_t*)>
void run_filter(benchmark::State& state)
{
    const std::vector<uint8_t> image = test_image();
    std::vector<uint8_t> out(image.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Filter(image.data(), kRows, kCols, out.data()));
        benchmark::ClobberMemory();
    }
    // The rate flag turns 10,000 pixels per iteration into pixels per second, and kInvert flips
    // that to time per pixel. For example, one pass in 20 microseconds reads as 2 ns per pixel.
    state.counters["per_pixel"] = benchmark::Counter(double(kRows * kCols),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(run_filter<kv_filter_binomial3x3_u8>)->Name("binomial3x3_u8/100x100");
BENCHMARK(run_filter<kv_filter_mean3x3_u8>)->Name("mean3x3_u8/100x100");
BENCHMARK(run_filter<kv_filter_median3x3_u8>)->Name("median3x3_u8/100x100");

BENCHMARK_MAIN();

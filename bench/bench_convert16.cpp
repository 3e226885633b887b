// convertto8bit on 100 x 100 finger crops, through the shared library as the
// test tool calls it. Reports frames per second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zelfp_mirrel.h"

namespace {

// A synthetic finger-like frame: a ridge pattern riding on a slope, with a
// deterministic pseudo-random jitter so that bins and branches vary.
std::vector<unsigned short> make_frame(int width, int height)
{
    std::vector<unsigned short> frame(size_t(width) * height);
    uint32_t state = 0x2545F491u;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            state = state * 1664525u + 1013904223u;
            const int ridge = ((r + c) / 3) % 2 ? 900 : 0;
            frame[size_t(r) * width + c] = static_cast<unsigned short>(1200 + 8 * r + 5 * c + ridge + (state >> 24));
        }
    }
    return frame;
}

void BM_ConvertTo8Bit(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    std::vector<unsigned short> frame = make_frame(side, side);
    std::vector<unsigned char> out(size_t(side) * side);
    for (auto _ : state) {
        const int result = convertto8bit(frame.data(), side, side, out.data());
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertTo8Bit)->Arg(100);

}  // namespace

BENCHMARK_MAIN();

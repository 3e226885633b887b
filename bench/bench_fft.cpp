// Frequency filters on 100 x 100 finger crops: the 64-point band filter at
// 254 dpi (the primary algorithm's resolution), the 32-point filter at 500
// dpi and the 2-D transforms alone. Reports microseconds per image on one
// core (the time column).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/fft/kv_fft.h"
#include "image/fft/kv_fft_band.h"

namespace {

// Fills a side x side image with diagonal stripes plus noise, the same every run because the
// generator's seed is fixed. Each pixel is 120, then -70 or +70 depending on whether (r + 2c) / 5
// is even or odd, then the top 4 bits of the linear congruential state (0..15). So every value
// lies in 50..205 and the uint8_t cast never wraps. For example, r = 0, c = 3 gives 6 / 5 = 1,
// which is odd, so the pixel is 190 plus noise.
std::vector<uint8_t> make_finger(uint32_t side)
{
    std::vector<uint8_t> img(size_t(side) * side);
    uint32_t state = 0x2545F491u;
    for (uint32_t r = 0; r < side; ++r) {
        for (uint32_t c = 0; c < side; ++c) {
            state = state * 1664525u + 1013904223u;
            const int ridge = ((r + 2 * c) / 5) % 2 ? 70 : -70;
            img[size_t(r) * side + c] = uint8_t(120 + ridge + int(state >> 28));
        }
    }
    return img;
}

// One template serves both filters, since they share this signature; range(0) is the image side
// and range(1) the resolution in dpi.
template <kv_status (*Filter)(const uint8_t*, uint32_t, uint32_t, int32_t, uint8_t*)>
void BM_Filter(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    const int32_t dpi = int32_t(state.range(1));
    const std::vector<uint8_t> img = make_finger(side);
    std::vector<uint8_t> out(img.size());
    for (auto _ : state) {
        const kv_status st = Filter(img.data(), side, side, dpi, out.data());
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // With kIsRate the iteration count is divided by the elapsed time, so the counter reads as
    // whole images filtered per second.
    state.counters["images/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Filter<kv_fft_band_filter>)->Name("BandFilter64")->Args({100, 254})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Filter<kv_filter_by_resolution>)
    ->Name("FilterByResolution32")
    ->Args({100, 500})
    ->Unit(benchmark::kMicrosecond);

// H = N / 2 + 1 columns hold the half spectrum of a real block; for N = 32 that is 17, the same as
// the 32 * 17 buffers below.
template <int N>
void BM_RoundTrip(benchmark::State& state)
{
    constexpr int H = N / 2 + 1;
    std::vector<int32_t> block(N * N), re(N * H), im(N * H), back(N * N);
    uint32_t s = 1;
    for (auto& v : block) {
        s = s * 1664525u + 1013904223u;
        // Signed bytes -128..127 scaled by 4096 give inputs from -524288 to 520192.
        v = (int32_t(s >> 24) - 128) * 4096;
    }
    // Any N other than 16 or 32 takes the 64-point pair, so only the three sizes registered below
    // are meaningful.
    auto forward = N == 16 ? kv_fft2d_forward16 : N == 32 ? kv_fft2d_forward32 : kv_fft2d_forward64;
    auto inverse = N == 16 ? kv_fft2d_inverse16 : N == 32 ? kv_fft2d_inverse32 : kv_fft2d_inverse64;
    for (auto _ : state) {
        forward(block.data(), re.data(), im.data());
        inverse(re.data(), im.data(), back.data(), im.data());
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RoundTrip<16>)->Name("RoundTrip16");
BENCHMARK(BM_RoundTrip<32>)->Name("RoundTrip32");
BENCHMARK(BM_RoundTrip<64>)->Name("RoundTrip64");

// One 32 x 32 forward transform, all columns or the low ones (u = 0..8)
// that the spectral cell analyses look at.
template <void (*Forward)(const int32_t*, int32_t*, int32_t*)>
void BM_Forward32(benchmark::State& state)
{
    std::vector<int32_t> block(32 * 32), re(32 * 17), im(32 * 17);
    uint32_t s = 7;
    for (auto& v : block) {
        s = s * 1664525u + 1013904223u;
        v = (int32_t(s >> 24) - 128) * 3000;
    }
    for (auto _ : state) {
        Forward(block.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Forward32<kv_fft2d_forward32>)->Name("Forward32");
BENCHMARK(BM_Forward32<kv_fft2d_forward32_low>)->Name("Forward32Low");

// One 32 x 32 inverse, every row or the centre rows 8..23 that the
// enhancement keeps.
template <void (*Inverse)(const int32_t*, int32_t*, int32_t*, int32_t*)>
void BM_Inverse32(benchmark::State& state)
{
    std::vector<int32_t> block(32 * 32), re(32 * 17), im(32 * 17), spare(32 * 17);
    uint32_t s = 11;
    for (auto& v : block) {
        s = s * 1664525u + 1013904223u;
        v = (int32_t(s >> 24) - 128) * 8192;
    }
    // The spectrum is computed once before the loop, so only the inverse is timed.
    kv_fft2d_forward32(block.data(), re.data(), im.data());
    for (auto _ : state) {
        Inverse(re.data(), im.data(), block.data(), spare.data());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Inverse32<kv_fft2d_inverse32>)->Name("Inverse32");
BENCHMARK(BM_Inverse32<kv_fft2d_inverse32_centre>)->Name("Inverse32Centre");

}  // namespace

BENCHMARK_MAIN();

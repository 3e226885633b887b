// The cell-grid record matcher on records of the size the library's images
// give: 100 x 100 pixels in 12-pixel cells, 8 x 8 cells with their 24 x 24
// fine grids. Reports microseconds per match on one core, with three and with
// twenty-four rotation candidates, and for a given alignment.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

// A smooth orientation and frequency field, sampled at cell (x, y) of a grid
// placed at (x0, y0) and turned by a quarter turn when asked.
void field(int x, int y, uint8_t* cell)
{
    cell[0] = static_cast<uint8_t>(5 * x + 3 * y + ((x * y) >> 2));
    cell[1] = static_cast<uint8_t>(100 + 2 * x + 3 * y);
}

std::vector<uint8_t> make_record(int x0, int y0, int scale)
{
    const int w = 8, h = 8;
    std::vector<uint8_t> r = {0x5B, 0xDA, 2, 12, 0x01, 0xF4, w, h, 0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        const int n = pass == 0 ? 1 : 3;
        for (int y = 0; y < h * n; ++y)
            for (int x = 0; x < w * n; ++x) {
                uint8_t cell[2];
                field(scale * (x0 * n + x) / n, scale * (y0 * n + y) / n, cell);
                // Background at the corners, as a finger's outline leaves it.
                const bool corner = (x < n && y < n) || (x >= (w - 1) * n && y >= (h - 1) * n);
                r.push_back(cell[0]);
                r.push_back(corner ? 0 : cell[1]);
            }
    }
    return r;
}

void run(benchmark::State& state, uint32_t options)
{
    const std::vector<uint8_t> reference = make_record(0, 0, 1);
    const std::vector<uint8_t> probe = make_record(2, 1, 1);
    const auto la = static_cast<uint32_t>(reference.size());
    const auto lb = static_cast<uint32_t>(probe.size());
    const uint16_t size = kv_ehm_record_check_pair(reference.data(), la, probe.data(), lb, options);
    std::vector<uint8_t> work(size);
    for (auto _ : state) {
        uint16_t block[KV_EHM_STATS_WORDS] = {0, KV_EHM_STATS_CAPACITY, 0};
        kv_ehm_alignment alignment{0, 24, 12};
        const kv_status s = kv_ehm_record_match(work.data(), size, reference.data(), la, probe.data(), lb, 0, block,
                                                nullptr, &alignment, options);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
}

// The verifier's options: statistics, wide fine stage, no subsampling.
constexpr uint32_t kBase = KV_EHM_OPT_STATISTICS | KV_EHM_OPT_RAW_SCORE | KV_EHM_OPT_WIDE_FINE |
                           KV_EHM_OPT_NO_SUBSAMPLE;

void BM_EhmMatch_ThreeRotations(benchmark::State& state) { run(state, kBase); }
void BM_EhmMatch_AllRotations(benchmark::State& state) { run(state, kBase | KV_EHM_OPT_ALL_ROTATIONS); }
void BM_EhmMatch_GivenAlignment(benchmark::State& state) { run(state, kBase | KV_EHM_OPT_USE_ALIGNMENT); }

}  // namespace

BENCHMARK(BM_EhmMatch_ThreeRotations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EhmMatch_AllRotations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EhmMatch_GivenAlignment)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The cell-grid ('M') link: extraction of a 100 x 100 image at 254 dpi (204
// x 204 pixels after resampling, 51 x 51 cell spectra), the variant verify of
// two 51 x 51 grids at a given alignment, and the full local search.
// Microseconds per call on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "extract/cellgrid/kv_cell_grid.h"
#include "extract/cellgrid/kv_cell_grid_link.h"
#include "match/cellgrid/kv_cell_match.h"

namespace {

// A smooth field of orientations and frequencies, as a finger gives it.
kv_cell_grid* make_grid(int x0, int y0)
{
    kv_cell_grid* g = kv_cell_grid_create(51, 51, 0, 0);
    g->cell_size = 4;
    for (int r = 0; r < 51; ++r)
        for (int c = 0; c < 51; ++c) {
            uint8_t* cell = kv_cell_grid_cell(g, r, c);
            const int x = c + x0, y = r + y0;
            cell[KV_CELL_ORIENTATION] = uint8_t(3 * x + 2 * y + ((x * y) >> 3));
            cell[KV_CELL_FREQUENCY] = uint8_t(100 + (x + 2 * y) % 40);
            cell[KV_CELL_DOMINANCE] = uint8_t(40 + (x * 7 + y) % 120);
            cell[KV_CELL_COHERENCE] = uint8_t(150 + (x + y) % 80);
            cell[KV_CELL_STRENGTH] = uint8_t(20 + (x * y) % 30);
            cell[KV_CELL_CONTRAST] = uint8_t(90 + (3 * x + y) % 100);
            cell[KV_CELL_VALID] = (x - 25) * (x - 25) + (y - 25) * (y - 25) < 700;
        }
    return g;
}

std::vector<uint8_t> encode(int x0, int y0)
{
    kv_cell_grid* g = make_grid(x0, y0);
    uint8_t* bytes = nullptr;
    uint16_t size = 0;
    kv_minutiae_extract_stage2(g, &bytes, &size, nullptr);
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    kv_cell_grid_free(g);
    return out;
}

void run_match(benchmark::State& state, const kv_cell_match_params* params)
{
    const std::vector<uint8_t> reference = encode(0, 0), probe = encode(2, 1);
    uint16_t scores[KV_CELL_SCORE_COUNT];
    for (auto _ : state) {
        uint8_t count = KV_CELL_SCORE_COUNT;
        kv_cell_alignment a{0, 0, 0};
        kv_minutiae_match_body(reference.data(), uint32_t(reference.size()), probe.data(), uint32_t(probe.size()),
                               scores, &count, &a, params);
        benchmark::DoNotOptimize(scores);
    }
}

void BM_CellGridVerifyVariant(benchmark::State& state)
{
    run_match(state, &kv_cell_match_variant);
}
BENCHMARK(BM_CellGridVerifyVariant)->Unit(benchmark::kMicrosecond);

void BM_CellGridVerifySearch(benchmark::State& state)
{
    run_match(state, &kv_cell_match_defaults);
}
BENCHMARK(BM_CellGridVerifySearch)->Unit(benchmark::kMicrosecond);

// Rings of slowly changing period around an off-centre core, as a finger
// image gives them: every cell has a wave to find.
void BM_CellGridExtract254(benchmark::State& state)
{
    std::vector<uint8_t> pixels(100 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const int dx = x - 40, dy = y - 60;
            const int r2 = dx * dx + dy * dy;
            // A triangle wave of the squared radius, period growing outward.
            const int phase = (r2 / 6) % 64;
            pixels[y * 100 + x] = uint8_t(40 + 5 * (phase < 32 ? phase : 63 - phase));
        }
    kv_image* image = kv_image_create(100, 100, 254, 254, pixels.data(), 29);
    for (auto _ : state) {
        kv_template* t = nullptr;
        kv_minutiae_link_extract(nullptr, image, nullptr, 77, &t);
        benchmark::DoNotOptimize(t);
        kv_template_release(t);
    }
    kv_image_release(image);
}
BENCHMARK(BM_CellGridExtract254)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

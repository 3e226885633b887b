// Cell grids from images: the spectral peak of each cell, validity, contrast
// and coherence.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/kv_kit.h"
#include "extract/cellgrid/kv_cell_grid_extract.h"
#include "fplib/extract/cellgrid/cell_grids.h"
#include "support/synthetic_print.h"

namespace {

using namespace cell_test;

// Stripes of period 8 whose grey level varies along the direction (dx, dy)
// (y pointing down).
std::vector<uint8_t> stripes(int size, double dx, double dy, double period = 8)
{
    std::vector<uint8_t> img(size * size);
    const double norm = std::sqrt(dx * dx + dy * dy);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            img[y * size + x] = uint8_t(
                std::lround(128 + 100 * std::cos(2 * M_PI * (x * dx + y * dy) / norm / period)));
    return img;
}

GridPtr analyse(const std::vector<uint8_t>& img, int size, const uint8_t* mask = nullptr)
{
    kv_cell_grid_params p;
    kv_minutiae_params_default(&p);
    GridPtr g(kv_cell_grid_create(uint8_t(size / 4), uint8_t(size / 4), 0, 0), &kv_cell_grid_free);
    g->cell_size = 4;
    EXPECT_EQ(kv_cell_grid_analyse(img.data(), mask, size, size, &p, g.get()), KV_OK);
    return g;
}

TEST(CellGridExtract, StripesGiveTheirFrequencyAndDoubledDirection)
{
    struct Case {
        const char* what;
        double dx, dy;
        int frequency;    // 1024 / period
        int orientation;  // doubled direction of the wave vector
        int tolerance;
    };
    const Case cases[] = {
        {"along x", 1, 0, 128, 0, 0},
        {"along y", 0, 1, 128, 128, 0},
        {"along (1, 1)", 1, 1, 128, 64, 4},
        {"along (1, -1)", 1, -1, 128, 192, 4},
    };
    for (const Case& k : cases) {
        const std::vector<uint8_t> img = stripes(64, k.dx, k.dy);
        GridPtr g = analyse(img, 64);
        int valid = 0;
        for (int r = 2; r < 14; ++r)
            for (int c = 2; c < 14; ++c) {
                const uint8_t* cell = kv_cell_grid_cell(g.get(), r, c);
                ASSERT_EQ(cell[KV_CELL_VALID], 1) << k.what << " " << r << "," << c;
                ++valid;
                EXPECT_NEAR(cell[KV_CELL_FREQUENCY], k.frequency, 2) << k.what;
                EXPECT_LE(std::abs(int8_t(uint8_t(cell[KV_CELL_ORIENTATION] - k.orientation))), k.tolerance)
                    << k.what << " got " << int(cell[KV_CELL_ORIENTATION]);
                EXPECT_GT(cell[KV_CELL_STRENGTH], 0);
                EXPECT_GT(cell[KV_CELL_COHERENCE], 200) << k.what;
                // Variance of 100 cos: 5000, between the limits 500 and 7000.
                EXPECT_NEAR(cell[KV_CELL_CONTRAST], (5000 - 500) * 255 / 6500, 8);
            }
        EXPECT_EQ(valid, 144);
    }
}

TEST(CellGridExtract, FlatOrMostlyMaskedWindowsGiveInvalidCellsWithCoherence)
{
    // Flat: no variance anywhere.
    GridPtr flat = analyse(std::vector<uint8_t>(40 * 40, 90), 40);
    for (uint32_t i = 0; i < 100; ++i)
        for (uint32_t k = 0; k < KV_CELL_BYTES; ++k)
            ASSERT_EQ(flat->cells[i * KV_CELL_BYTES + k], 0);

    // Stripes with the left half masked out: cells whose window is less than
    // half valid are invalid, yet their coherence is set.
    const std::vector<uint8_t> img = stripes(64, 1, 0);
    std::vector<uint8_t> mask(64 * 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x)
            mask[y * 64 + x] = 255;
    GridPtr g = analyse(img, 64, mask.data());
    for (int r = 2; r < 14; ++r) {
        const uint8_t* left = kv_cell_grid_cell(g.get(), r, 2);
        EXPECT_EQ(left[KV_CELL_VALID], 0);
        EXPECT_EQ(left[KV_CELL_FREQUENCY], 0);
        EXPECT_GT(left[KV_CELL_COHERENCE], 200);
        EXPECT_EQ(kv_cell_grid_cell(g.get(), r, 13)[KV_CELL_VALID], 1);
    }
}

TEST(CellGridExtract, PeriodsOutsideTheLimitsAreRejected)
{
    // Period 4 lies below the shortest period (about 4.72 pixels).
    GridPtr g = analyse(stripes(64, 1, 0, 4), 64);
    for (int r = 2; r < 14; ++r)
        for (int c = 2; c < 14; ++c)
            EXPECT_EQ(kv_cell_grid_cell(g.get(), r, c)[KV_CELL_VALID], 0);
}

// Rings of a synthetic finger with noise, all in integers; the whole grid is
// pinned by its CRC so that a change of any rounding or of the transforms'
// integers in the cell analysis shows. The count of valid cells shows that
// the fixture exercises the peak search.
TEST(CellGridExtract, SyntheticFingerGridIsPinned)
{
    constexpr int kSize = 128;
    std::vector<uint8_t> img(kSize * kSize);
    uint32_t state = 0x2545F491u;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            state = state * 1664525u + 1013904223u;
            const int dx = x - 50, dy = y - 70;
            const int ring = (dx * dx + 2 * dy * dy + 3 * dx * dy / 4) / 60 % 14;
            img[y * kSize + x] = uint8_t((ring < 7 ? 70 : 180) + int(state >> 27) - 16);
        }
    const GridPtr g = analyse(img, kSize);
    int valid = 0;
    for (int i = 0; i < g->rows * g->columns; ++i)
        valid += g->cells[i * KV_CELL_BYTES + KV_CELL_VALID];
    EXPECT_EQ(valid, 639);
    EXPECT_EQ(kv_crc32(g->cells, size_t(g->rows) * g->columns * KV_CELL_BYTES), 0x8afca78cu);
}

// The grid analysed eight windows at a time holds, cell by cell, what the
// single-window analysis gives: synthetic prints of sizes whose cell counts
// are no multiple of eight, with and without a mask, and with cells cut by
// the raster's borders.
TEST(CellGridExtract, BatchedAnalysisEqualsTheCellByCellAnalysis)
{
    struct Case {
        uint32_t rows, columns;
        double period;
        bool masked;
    };
    const Case cases[] = {{204, 204, 9.0, false}, {100, 68, 7.0, true}, {52, 124, 11.0, false}, {36, 44, 6.0, true}};
    kv_cell_grid_params p;
    kv_minutiae_params_default(&p);
    auto work = std::make_unique<kv_window32_work>();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rows << " x " << k.columns);
        const std::vector<uint8_t> img = synthetic::synthetic_print(k.rows, k.columns, k.period);
        std::vector<uint8_t> mask(img.size());
        for (uint32_t i = 0; i < mask.size(); ++i)
            mask[i] = (i % k.columns) * 5 < k.columns * 4 && (i / k.columns) % 23 != 5 ? 0x80 : 0;
        const uint8_t* m = k.masked ? mask.data() : nullptr;
        const uint32_t rows = k.rows / 4, columns = k.columns / 4;
        GridPtr g(kv_cell_grid_create(uint8_t(rows), uint8_t(columns), 0, 0), &kv_cell_grid_free);
        g->cell_size = 4;
        ASSERT_EQ(kv_cell_grid_analyse(img.data(), m, k.rows, k.columns, &p, g.get()), KV_OK);

        kv_cell_window_sums sums{};
        ASSERT_EQ(kv_cell_window_sums_build(img.data(), m, k.rows, k.columns, &sums), KV_OK);
        int valid = 0;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c) {
                const int32_t top = int32_t(r) * 4 - 14, left = int32_t(c) * 4 - 14;
                kv_cell_window w;
                kv_cell_window_stats(&sums, top, left, &w);
                kv_cell_peak peak{};
                const bool found = w.inside != 0 && w.valid * 256 / w.inside >= 128 &&
                                   w.variance >= p.min_variance &&
                                   kv_cell_spectral_peak(img.data(), k.rows, k.columns, top, left, w.mean, &p,
                                                         work.get(), &peak);
                const uint8_t* cell = kv_cell_grid_cell(g.get(), r, c);
                ASSERT_EQ(cell[KV_CELL_VALID], found ? 1 : 0) << r << ", " << c;
                valid += found;
                ASSERT_EQ(cell[KV_CELL_ORIENTATION], peak.orientation) << r << ", " << c;
                ASSERT_EQ(cell[KV_CELL_FREQUENCY], peak.frequency) << r << ", " << c;
                ASSERT_EQ(cell[KV_CELL_DOMINANCE], peak.dominance) << r << ", " << c;
                ASSERT_EQ(cell[KV_CELL_STRENGTH], peak.strength) << r << ", " << c;
                if (!found) {
                    ASSERT_EQ(cell[KV_CELL_CONTRAST], 0) << r << ", " << c;
                }
            }
        kv_cell_window_sums_free(&sums);
        EXPECT_GT(valid, int(rows * columns / 4));
    }
}

// The totals kept at the grid's window edges give every window of the grid
// the statistics of the full per-pixel table: cell sizes whose windows start
// before, at and after the cell's corner, rasters that are no multiple of the
// cell, with and without a mask.
TEST(CellGridExtract, WindowTotalsAtTheGridsEdgesEqualTheFullTable)
{
    uint32_t state = 0x1234567u;
    for (const int32_t z : {4, 3, 5, 8, 13, 40}) {
        for (const bool masked : {false, true}) {
            const uint32_t rows = 37 + uint32_t(z) * 3, columns = 61 + uint32_t(z);
            std::vector<uint8_t> img(size_t(rows) * columns), mask(img.size());
            for (size_t i = 0; i < img.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                img[i] = uint8_t(state >> 24);
                mask[i] = (state >> 8) % 5 ? 0x80 : 0x7F;
            }
            const uint8_t* m = masked ? mask.data() : nullptr;
            const uint32_t grid_rows = rows / uint32_t(z) + 1, grid_columns = columns / uint32_t(z) + 1;
            const int32_t before = (32 - z) / 2;
            kv_cell_window_sums full{};
            kv_cell_window_grid edges{};
            ASSERT_EQ(kv_cell_window_sums_build(img.data(), m, rows, columns, &full), KV_OK);
            ASSERT_EQ(kv_cell_window_grid_build(img.data(), m, rows, columns, grid_rows, grid_columns, z, before,
                                                &edges),
                      KV_OK);
            for (uint32_t r = 0; r < grid_rows; ++r)
                for (uint32_t c = 0; c < grid_columns; ++c) {
                    const int32_t top = int32_t(r) * z - before, left = int32_t(c) * z - before;
                    kv_cell_window want, got;
                    kv_cell_window_stats(&full, top, left, &want);
                    kv_cell_window_grid_stats(&edges, top, left, &got);
                    ASSERT_EQ(got.inside, want.inside) << z << " " << r << ", " << c;
                    ASSERT_EQ(got.valid, want.valid) << z << " " << r << ", " << c;
                    ASSERT_EQ(got.mean, want.mean) << z << " " << r << ", " << c;
                    ASSERT_EQ(got.variance, want.variance) << z << " " << r << ", " << c;
                }
            kv_cell_window_sums_free(&full);
            kv_cell_window_grid_free(&edges);
        }
    }
}

// The column-wise build of the edge tables against its plain row-wise form:
// every index and every total equal, on random rasters and masks of many
// shapes (one pixel, a row, a column, grids that reach past the raster or
// stop short of it, columns taller than 66051 rows of 255, whose squares no
// longer fit 32 bits), cell sizes whose windows start before, at and after
// the cell's corner.
TEST(CellGridExtract, EdgeTablesEqualTheirPlainForm)
{
    uint32_t state = 0x2468ACEu;
    const auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    struct Shape {
        uint32_t rows;
        uint32_t columns;
    };
    const Shape shapes[] = {{1, 1}, {1, 40}, {40, 1}, {33, 33}, {64, 71}, {204, 204}, {97, 45}, {66100, 3}};
    for (const Shape& shape : shapes)
        for (int round = 0; round < 12; ++round) {
            const int32_t z = int32_t(1 + next(40));
            const bool masked = round % 2 == 1;
            SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.columns << " z " << z << " round " << round);
            std::vector<uint8_t> img(size_t(shape.rows) * shape.columns), mask(img.size());
            for (size_t i = 0; i < img.size(); ++i) {
                img[i] = uint8_t(round % 4 == 2 ? 255 : next(256));
                mask[i] = uint8_t(next(256));
            }
            const uint32_t grid_rows = shape.rows / uint32_t(z) + next(3);
            const uint32_t grid_columns = shape.columns / uint32_t(z) + next(3);
            const int32_t before = int32_t(next(40)) - 8;
            kv_cell_window_grid plain{}, fast{};
            ASSERT_EQ(kv_cell_window_grid_build_plain(img.data(), masked ? mask.data() : nullptr, shape.rows,
                                                      shape.columns, grid_rows, grid_columns, z, before, &plain),
                      KV_OK);
            ASSERT_EQ(kv_cell_window_grid_build(img.data(), masked ? mask.data() : nullptr, shape.rows,
                                                shape.columns, grid_rows, grid_columns, z, before, &fast),
                      KV_OK);
            ASSERT_EQ(fast.row_marks, plain.row_marks);
            ASSERT_EQ(fast.column_marks, plain.column_marks);
            for (uint32_t r = 0; r <= shape.rows; ++r)
                ASSERT_EQ(fast.row_index[r], plain.row_index[r]) << r;
            for (uint32_t c = 0; c <= shape.columns; ++c)
                ASSERT_EQ(fast.column_index[c], plain.column_index[c]) << c;
            const size_t entries = size_t(plain.row_marks) * plain.column_marks;
            for (size_t i = 0; i < entries; ++i) {
                ASSERT_EQ(fast.valid[i], plain.valid[i]) << i;
                ASSERT_EQ(fast.sum[i], plain.sum[i]) << i;
                ASSERT_EQ(fast.squares[i], plain.squares[i]) << i;
            }
            kv_cell_window_grid_free(&plain);
            kv_cell_window_grid_free(&fast);
        }
}

// A window that does not begin and end on the grid's edges has no totals in
// the tables: it reads as empty, never past them.
TEST(CellGridExtract, WindowOffTheGridReadsAsEmpty)
{
    const uint32_t rows = 100, columns = 90;
    const int32_t z = 40, before = (32 - z) / 2;  // windows start at 4, 44, 84
    std::vector<uint8_t> img(size_t(rows) * columns, 100);
    kv_cell_window_grid edges{};
    ASSERT_EQ(kv_cell_window_grid_build(img.data(), nullptr, rows, columns, 3, 3, z, before, &edges), KV_OK);
    kv_cell_window on{}, off{1, 1, 1, 1};
    kv_cell_window_grid_stats(&edges, 44, 4, &on);
    EXPECT_EQ(on.inside, 32u * 32u);
    EXPECT_EQ(on.mean, 100);
    kv_cell_window_grid_stats(&edges, 45, 5, &off);
    EXPECT_EQ(off.inside, 0u);
    EXPECT_EQ(off.valid, 0u);
    EXPECT_EQ(off.mean, 0);
    EXPECT_EQ(off.variance, 0);
    kv_cell_window_grid_free(&edges);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "extract/minutiae/fields/kv_orient_field.h"
#include "extract/minutiae/fields/kv_quality_map.h"
#include "extract/minutiae/fields/kv_ridge_period.h"
#include "extract/minutiae/fields/kv_ridge_walk.h"

namespace {
using Bytes = std::vector<uint8_t>;

enum class Stripes { vertical, horizontal, diagonal };

// Grey 128 + 100 cos(2 pi t / period), truncated to a byte, with t the column, the row, or
// (row + column) / sqrt 2 for stripes along row + column = constant.
Bytes stripes(uint32_t n, Stripes kind, double period)
{
    Bytes b(std::size_t(n) * n);
    for (uint32_t r = 0; r < n; ++r)
        for (uint32_t c = 0; c < n; ++c) {
            const double t = kind == Stripes::vertical     ? c
                             : kind == Stripes::horizontal ? r
                                                           : (r + c) / std::sqrt(2.0);
            b[r * n + c] = uint8_t(128 + 100 * std::cos(2 * M_PI * t / period));
        }
    return b;
}

TEST(OrientField, StripesOfThreeDirections)
{
    struct Case {
        Stripes kind;
        uint8_t orientation;
        uint8_t cell;
    };
    const Case cases[] = {
        {Stripes::vertical, 128, 0}, {Stripes::horizontal, 64, 128}, {Stripes::diagonal, 160, 64}};
    for (const Case& k : cases) {
        const Bytes image = stripes(48, k.kind, k.kind == Stripes::diagonal ? 8 * std::sqrt(2.0) : 8);
        const Bytes blocks(16, 1);
        Bytes o(16, 0), coherence(16, 0), cells(16, 9);
        ASSERT_EQ(kv_orient_field(image.data(), 48, 48, blocks.data(), o.data(), coherence.data(), 4, 4, 12,
                                  cells.data(), 1),
                  KV_OK);
        for (int b = 0; b < 16; ++b) {
            SCOPED_TRACE(testing::Message() << int(k.orientation) << " block " << b);
            EXPECT_EQ(o[b], k.orientation);
            // The diagonal's byte grey levels tilt its blocks by one unit.
            EXPECT_LE(std::abs(int(cells[b]) - k.cell), k.kind == Stripes::diagonal ? 1 : 0);
            if (k.kind != Stripes::diagonal) {
                EXPECT_EQ(coherence[b], 255);
            }
        }
    }
}

TEST(OrientField, BackgroundAndFlatBlocks)
{
    // A flat image has no gradient samples: coherence 0 everywhere. The
    // background block gets cell 0 and the vector (0, 0).
    const Bytes flat(48 * 48, 90);
    Bytes blocks(16, 1);
    blocks[5] = 0;
    Bytes o(16, 0), coherence(16, 7), cells(16, 9);
    ASSERT_EQ(kv_orient_field(flat.data(), 48, 48, blocks.data(), o.data(), coherence.data(), 4, 4, 12,
                              cells.data(), 1),
              KV_OK);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(coherence[b], 0) << b;
        EXPECT_GE(o[b], 64);
        EXPECT_LE(o[b], 191);
    }
    EXPECT_EQ(cells[5], 0);

    const kv_alloc_fn fail = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(kv_orient_field(flat.data(), 48, 48, blocks.data(), o.data(), coherence.data(), 4, 4, 12,
                              nullptr, 1, fail),
              KV_ERR_NO_MEMORY);
}

TEST(OrientBlockField, CoherenceOfForegroundBlocksThenSmoothed)
{
    const Bytes image = stripes(48, Stripes::vertical, 8);
    Bytes blocks(16, 1), coherence(16, 0);
    ASSERT_EQ(kv_orient_block_field(image.data(), 48, 48, coherence.data(), blocks.data(), 4, 4, 12), KV_OK);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(coherence[b], 255) << b;
    blocks[0] = 0;  // corner block: its own 0 pulls its neighbours' means down
    ASSERT_EQ(kv_orient_block_field(image.data(), 48, 48, coherence.data(), blocks.data(), 4, 4, 12), KV_OK);
    EXPECT_EQ(coherence[0], 3 * 255 / 4);
    EXPECT_EQ(coherence[15], 255);
}

TEST(QualityMap, CoherenceToQualityOnPixels)
{
    // Coherence 0 in a foreground block gives quality 1; 255 gives 99 + 1;
    // background blocks give 0.
    const uint8_t coherence[4] = {0, 0, 0, 0};
    const uint8_t blocks[4] = {1, 1, 1, 0};
    Bytes q(24 * 24, 77);
    ASSERT_EQ(kv_quality_map(coherence, blocks, 2, 2, 12, q.data(), 24, 24), KV_OK);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[5 * 24 + 17], 1);
    EXPECT_EQ(q[20 * 24 + 20], 0);

    Bytes full(5 * 5, 255), fg(25, 1), q2(60 * 60, 0);
    ASSERT_EQ(kv_quality_map(full.data(), fg.data(), 5, 5, 12, q2.data(), 60, 60), KV_OK);
    EXPECT_EQ(q2[30 * 60 + 30], (255 * 99 >> 8) + 1);
    // Toward the edge the border of 0 fades the value.
    EXPECT_LT(q2[0], q2[30 * 60 + 30]);
    EXPECT_GE(q2[0], 1);
}

// Background blocks by block column runs: every pixel reads the block
// min(r / B, gr - 1), min(c / B, gc - 1), also past the grid's last block.
TEST(QualityMap, BackgroundBlocksFollowTheClampedBlockIndex)
{
    uint32_t state = 8;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t gr = 1 + random() % 6, gc = 1 + random() % 6, B = 1 + random() % 13;
        const uint32_t rows = gr * B + random() % (2 * B), columns = gc * B + random() % (2 * B);
        Bytes coherence(gr * gc), blocks(gr * gc), all(gr * gc, 1);
        for (std::size_t i = 0; i < coherence.size(); ++i) {
            coherence[i] = uint8_t(random());
            blocks[i] = uint8_t(random() % 3 ? 1 : 0);
        }
        Bytes full(rows * columns), q(rows * columns);
        ASSERT_EQ(kv_quality_map(coherence.data(), all.data(), gr, gc, B, full.data(), rows, columns), KV_OK);
        ASSERT_EQ(kv_quality_map(coherence.data(), blocks.data(), gr, gc, B, q.data(), rows, columns), KV_OK);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c) {
                const bool fg = blocks[std::min(r / B, gr - 1) * gc + std::min(c / B, gc - 1)] != 0;
                ASSERT_EQ(q[r * columns + c], fg ? full[r * columns + c] : 0) << trial << " " << r << "," << c;
            }
    }
}

// The map a row at a time against the block-column form: grids short of,
// equal to and past the raster, random coherences and patchy block maps.
TEST(QualityMap, RowsMatchThePlainForm)
{
    std::mt19937 rng(4919);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t gr = pick(1, 8), gc = pick(1, 8), B = pick(1, 14);
        const uint32_t rows = pick(0, gr * B + 2 * B), columns = pick(0, gc * B + 2 * B);
        Bytes coherence(gr * gc), blocks(gr * gc);
        for (std::size_t i = 0; i < coherence.size(); ++i) {
            coherence[i] = uint8_t(pick(0, 255));
            blocks[i] = uint8_t(pick(0, 2) ? pick(1, 255) : 0);
        }
        Bytes fast(std::size_t(rows) * columns + 1, 5), plain(fast);
        ASSERT_EQ(kv_quality_map(coherence.data(), blocks.data(), gr, gc, B, fast.data(), rows, columns),
                  kv_quality_map_plain(coherence.data(), blocks.data(), gr, gc, B, plain.data(), rows, columns));
        ASSERT_EQ(fast, plain) << trial;
    }
}

TEST(ZonalQualityGrid, SamplesCellCentresInsideTheWorkingRaster)
{
    // Working raster 24 x 36 at offset (-4, 5) of a 20 x 40 input; cells of
    // 10 x 12 pixels: 3 x 4 cells, centres at rows 5, 15, 25 and columns 6,
    // 18, 30, 42. A negative offset is taken as 0.
    Bytes q(24 * 36);
    for (uint32_t r = 0; r < 24; ++r)
        for (uint32_t c = 0; c < 36; ++c)
            q[r * 36 + c] = uint8_t(r * 4 + c % 4 + 1);
    kv_cell_map zonal{};
    ASSERT_EQ(kv_zonal_quality_grid(q.data(), 20, 40, 24, 36, -4, 5, 10, 12, &zonal), KV_OK);
    ASSERT_EQ(zonal.rows, 3);
    ASSERT_EQ(zonal.columns, 4);
    EXPECT_EQ(zonal.cell_height, 10);
    EXPECT_EQ(zonal.cell_width, 12);
    const uint8_t expected[12] = {
        q[5 * 36 + 1],  q[5 * 36 + 13],  q[5 * 36 + 25],  0,               // column 42 - 5 = 37 lies outside
        q[15 * 36 + 1], q[15 * 36 + 13], q[15 * 36 + 25], 0, 0, 0, 0, 0};  // row 25 lies outside
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(zonal.cells[i], expected[i]) << i;

    // A second call reuses a buffer of the right size and clears it.
    uint8_t* cells = zonal.cells;
    ASSERT_EQ(kv_zonal_quality_grid(q.data(), 20, 40, 24, 36, 100, 100, 10, 12, &zonal), KV_OK);
    EXPECT_EQ(zonal.cells, cells);
    EXPECT_EQ(zonal.cells[0], 0);
    EXPECT_EQ(kv_zonal_quality_grid(q.data(), 20, 40, 24, 36, 0, 0, 0, 12, &zonal), KV_ERR_RANGE);
    EXPECT_EQ(kv_zonal_quality_grid(q.data(), 20, 4000, 24, 36, 0, 0, 10, 12, &zonal), KV_ERR_RANGE);
    std::free(zonal.cells);
}

TEST(RidgeWalk, DirectionBins)
{
    const std::pair<uint8_t, uint32_t> cases[] = {{0, 0},   {7, 0},   {8, 1},   {24, 2},  {64, 4},  {119, 7},
                                                  {120, 0}, {128, 0}, {129, 0}, {136, 1}, {192, 4}, {255, 0}};
    for (const auto& [o, bin] : cases)
        EXPECT_EQ(kv_ridge_bin(o), bin) << int(o);
}

TEST(RidgeWalk, MedianAndMeanAlongTheRidge)
{
    // A single bright pixel on a vertical line of 10s: along a vertical
    // orientation the median removes it and the mean spreads it along the
    // column; across (horizontal) the median keeps the line pixels.
    Bytes image(9 * 9, 0);
    for (int r = 0; r < 9; ++r)
        image[r * 9 + 4] = 10;
    image[4 * 9 + 4] = 100;
    const Bytes vertical(81, 128), horizontal(81, 64);
    Bytes out(81, 0);
    ASSERT_EQ(kv_ridge_walk2(image.data(), 9, 9, vertical.data(), out.data()), KV_OK);
    EXPECT_EQ(out[4 * 9 + 4], 10);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(kv_ridge_walk2(image.data(), 9, 9, horizontal.data(), out.data()), KV_OK);
    EXPECT_EQ(out[4 * 9 + 4], 0);
    EXPECT_EQ(out[3 * 9 + 4], 0);

    // Nine taps of bin 0: six on the column, (0, -1) and (0, 1) beside it.
    ASSERT_EQ(kv_ridge_walk3(image.data(), 9, 9, vertical.data(), out.data()), KV_OK);
    EXPECT_EQ(out[4 * 9 + 4], (6 * 10 + 100) / 9);
    EXPECT_EQ(out[3 * 9 + 4], (6 * 10 + 100) / 9);
    EXPECT_EQ(out[2 * 9 + 4], 10);  // outside the three-pixel margin: unchanged

    // In place: every output from input values.
    Bytes in_place = image;
    ASSERT_EQ(kv_ridge_walk3(in_place.data(), 9, 9, vertical.data(), in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out);
}

Bytes vertical_stripes(double period)
{
    return stripes(48, Stripes::vertical, period);
}

// The walks a run of one bin at a time against the plain forms, a pixel at
// a time: random rasters, orientations in patches (runs of every length)
// and pixel by pixel, sizes down to the margins, in place and not.
TEST(RidgeWalk, RunsMatchThePlainForms)
{
    uint32_t state = 99;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t rows = 1 + random() % 40, columns = 1 + random() % 70;
        std::vector<uint8_t> image(rows * columns), orientation(rows * columns);
        for (uint8_t& v : image)
            v = uint8_t(trial % 5 == 0 ? (random() % 2 ? 255 : 0) : random());
        const uint32_t patch = 1 + random() % (trial % 2 ? 12 : 40);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c)
                orientation[r * columns + c] = uint8_t((r / patch * 7 + c / patch * 13) * 29 + (trial % 3 ? 0 : random()));
        for (int which = 0; which < 2; ++which)
            for (bool in_place : {false, true}) {
                std::vector<uint8_t> fast = image, plain = image;
                std::vector<uint8_t> fast_out(image.size(), 7), plain_out(image.size(), 7);
                uint8_t* f = in_place ? fast.data() : fast_out.data();
                uint8_t* p = in_place ? plain.data() : plain_out.data();
                if (which == 0) {
                    ASSERT_EQ(kv_ridge_walk2(fast.data(), rows, columns, orientation.data(), f), KV_OK);
                    ASSERT_EQ(kv_ridge_walk2_plain(plain.data(), rows, columns, orientation.data(), p), KV_OK);
                } else {
                    ASSERT_EQ(kv_ridge_walk3(fast.data(), rows, columns, orientation.data(), f), KV_OK);
                    ASSERT_EQ(kv_ridge_walk3_plain(plain.data(), rows, columns, orientation.data(), p), KV_OK);
                }
                ASSERT_EQ(fast, plain) << trial;
                ASSERT_EQ(fast_out, plain_out) << trial << " walk " << which + 2 << " " << rows << "x" << columns;
            }
    }
}

// The estimators' window statistics by rows against the pixel-by-pixel form:
// windows inside, over every edge and outside, with and without a mask.
TEST(RidgePeriod, WindowStatisticsMatchThePlainForm)
{
    uint32_t state = 5;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t rows = 1 + random() % 70, columns = 1 + random() % 70;
        std::vector<uint8_t> raster(rows * columns), mask(rows * columns);
        for (std::size_t i = 0; i < raster.size(); ++i) {
            raster[i] = uint8_t(trial % 3 ? random() : 255);
            mask[i] = uint8_t(random());
        }
        const int64_t size = trial % 2 ? 32 : 16;
        const int64_t top = int64_t(random() % (rows + 40)) - 35, left = int64_t(random() % (columns + 40)) - 35;
        for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.data())}) {
            int64_t fast[4], plain[4];
            kv_window_stats(raster.data(), m, rows, columns, top, left, size, false, fast);
            kv_window_stats(raster.data(), m, rows, columns, top, left, size, true, plain);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(fast[k], plain[k]) << trial << " " << k;
        }
    }
}

TEST(RidgePeriod, StripesGiveTheirPeriodEverywhere)
{
    struct Case {
        int period;
        int low;
        int high;
    };
    for (const Case& k : {Case{8, 128, 129}, Case{10, 99, 102}, Case{12, 85, 89}}) {
        const Bytes image = vertical_stripes(k.period);
        Bytes period(16, 0), frequency(16, 0), cells(16, 9);
        ASSERT_EQ(kv_minutiae_pass_a(image.data(), nullptr, 48, 48, 12, 18, 5, nullptr, 4, 4, nullptr,
                                     period.data(), frequency.data(), cells.data()),
                  KV_OK);
        for (int b = 0; b < 16; ++b) {
            SCOPED_TRACE(testing::Message() << k.period << " block " << b);
            EXPECT_EQ(period[b], k.period);
            EXPECT_GE(frequency[b], k.low);
            EXPECT_LE(frequency[b], k.high);
            EXPECT_EQ(cells[b], 0);
        }
    }
}

TEST(RidgePeriod, BatchedWindowsMatchThePlainEstimator)
{
    std::mt19937 rng(4911);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    uint32_t directions = 0, periods = 0;
    for (int round = 0; round < 120; ++round) {
        const uint32_t rows = pick(1, 120), cols = pick(1, 120), block = pick(1, 16);
        // Grids from none to past the raster.
        const uint32_t gr = pick(0, rows / block + 2), gc = pick(0, cols / block + 2);
        // Waves of random period and direction with noise, or plain noise.
        const double period = 3 + (rng() % 1600) / 100.0, angle = (rng() % 628) / 100.0;
        const uint32_t noise = pick(0, 3) == 0 ? 255 : pick(0, 60);
        Bytes image(std::size_t(rows) * cols), mask(std::size_t(rows) * cols);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; ++x) {
                const double phase = (x * std::cos(angle) + y * std::sin(angle)) * 6.2831853 / period;
                const int v = int(128 + 90 * std::sin(phase)) + int(rng() % (noise + 1)) - int(noise / 2);
                image[std::size_t(y) * cols + x] = uint8_t(std::clamp(v, 0, 255));
                mask[std::size_t(y) * cols + x] = uint8_t(rng() % 5 ? 0x80 | (rng() & 0x7F) : rng() & 0x7F);
            }
        const bool masked = pick(0, 1);
        const uint32_t shortest = pick(0, 8), longest = pick(shortest, 24);
        const std::size_t blocks = std::size_t(gr) * gc;
        Bytes fp(blocks + 1, 0xA5), ff(blocks + 1, 0xA5), fo(blocks + 1, 0xA5);
        Bytes pp(fp), pf(ff), po(fo);
        const bool with_period = pick(0, 3), with_frequency = pick(0, 3), with_orientation = pick(0, 3);
        const kv_status sf = kv_minutiae_pass_a(image.data(), masked ? mask.data() : nullptr, rows, cols, block,
                                                longest, shortest, nullptr, gr, gc, nullptr,
                                                with_period ? fp.data() : nullptr,
                                                with_frequency ? ff.data() : nullptr,
                                                with_orientation ? fo.data() : nullptr);
        const kv_status sp = kv_minutiae_pass_a_plain(image.data(), masked ? mask.data() : nullptr, rows, cols,
                                                      block, longest, shortest, nullptr, gr, gc, nullptr,
                                                      with_period ? pp.data() : nullptr,
                                                      with_frequency ? pf.data() : nullptr,
                                                      with_orientation ? po.data() : nullptr);
        const std::string what = "round " + std::to_string(round);
        ASSERT_EQ(sf, sp) << what;
        ASSERT_EQ(fp, pp) << what;
        ASSERT_EQ(ff, pf) << what;
        ASSERT_EQ(fo, po) << what;
        for (std::size_t b = 0; b < blocks; ++b) {
            directions += with_orientation && po[b] != 0xA5;
            periods += with_frequency && pf[b] != 0;
        }
    }
    // Enough blocks went through the whole analysis.
    EXPECT_GT(directions, 500u);
    EXPECT_GT(periods, 200u);
}

TEST(RidgePeriod, NoPeriodAnywhereGivesTenPixels)
{
    const Bytes flat(48 * 48, 128);
    Bytes period(16, 0), frequency(16, 5), cells(16, 9);
    ASSERT_EQ(kv_minutiae_pass_a(flat.data(), nullptr, 48, 48, 12, 18, 5, nullptr, 4, 4, nullptr,
                                 period.data(), frequency.data(), cells.data()),
              KV_OK);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(period[b], 10);
        EXPECT_EQ(frequency[b], 0);
        EXPECT_EQ(cells[b], 9);  // blocks without analysis keep their cell
    }
    // Stripes of 20 pixels lie beyond the longest period.
    const Bytes wide = vertical_stripes(20);
    ASSERT_EQ(kv_minutiae_pass_a(wide.data(), nullptr, 48, 48, 12, 18, 5, nullptr, 4, 4, nullptr,
                                 period.data(), frequency.data(), nullptr),
              KV_OK);
    EXPECT_EQ(frequency[5], 0);
}

TEST(RidgePeriod, MaskedBlocksAreFilledFromTheirNeighbours)
{
    // Stripes of 10 with a mask that leaves the top-left corner invalid: the
    // window of block 0 is less than half valid, so it gets its period from
    // the others.
    const Bytes image = vertical_stripes(10);
    Bytes mask(48 * 48, 0x80);
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 18; ++c)
            mask[r * 48 + c] = 0;
    Bytes period(16, 0), frequency(16, 0);
    ASSERT_EQ(kv_minutiae_pass_a(image.data(), mask.data(), 48, 48, 12, 18, 5, nullptr, 4, 4, nullptr,
                                 period.data(), frequency.data(), nullptr),
              KV_OK);
    EXPECT_EQ(frequency[0], 0);
    EXPECT_NE(frequency[1], 0);
    EXPECT_EQ(period[0], 10);
}

}  // namespace

namespace {

TEST(RidgePeriod, SixteenPointEstimatorReportsDoubledPeriods)
{
    struct Case {
        int period;
        int reported;  // 0: beyond the longest period
    };
    for (const Case& k : {Case{6, 12}, Case{8, 16}, Case{10, 0}}) {
        const Bytes image = vertical_stripes(k.period);
        Bytes period(64, 0), frequency(64, 0), cells(64, 9);
        ASSERT_EQ(kv_minutiae_pass_b(image.data(), 48, 48, 6, 18, 5, nullptr, 8, 8, nullptr, period.data(),
                                     frequency.data(), cells.data()),
                  KV_OK);
        for (int b = 0; b < 64; ++b) {
            SCOPED_TRACE(testing::Message() << k.period << " block " << b);
            if (k.reported) {
                EXPECT_EQ(period[b], k.reported);
                EXPECT_NEAR(frequency[b], 1024.0 / k.reported, 4);  // edge blocks lean a little
                EXPECT_EQ(cells[b], 0);
            } else {
                EXPECT_EQ(period[b], 10);  // nothing found: the default everywhere
                EXPECT_EQ(frequency[b], 0);
            }
        }
    }
}

}  // namespace

// Band filters by resolution: the gain tables' printed shapes and the choice
// of a table by resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/kv_kit.h"
#include "image/fft/kv_fft_band.h"
#include "image/fft/kv_fft_band_tables.h"
#include "image/fft/kv_fft_block.h"

namespace {

// Positions of the tables in kv_fft_band64_gains and kv_fft_band32_gains, in enum order; the tests
// pass them as plain ints, so k250 is 0 and k500 is also 0 in its own array.
enum Class64 { k250, k339, k374, k397, k508, k547, k667, k1000 };
enum Class32 { k500, k363, k420 };

// Reads entry (v, u) of a 64-point gain table, stored row by row as 64 rows of 33 columns (the n *
// (n / 2 + 1) half spectrum), so (1, 0) is entry 33.
uint8_t g64(int table, int v, int u)
{
    return kv_fft_band64_gains[size_t(table)][size_t(v * 33 + u)];
}

// Same for a 32-point table: 32 rows of 17 columns, so (1, 0) is entry 17.
uint8_t g32(int table, int v, int u)
{
    return kv_fft_band32_gains[size_t(table)][size_t(v * 17 + u)];
}

// For each 64-point table, checks the listed leading values of row 0, the first column that
// reaches 255 and the last non-zero column, then the plateau of the 339 table.
TEST(BandTables64, RowZeroPeakAndCutOffAsPrinted)
{
    struct Row {
        int table;
        int peak;  // first column of 255 in row 0
        int last;  // last non-zero column of row 0
        // Expected values of row 0 from column 0 onward; an empty list checks none, and the 339
        // table is covered by its plateau checks below instead.
        std::vector<int> begins;
    };
    const Row rows[] = {
        {k250, 14, 29, {0, 5, 19, 41, 68, 98, 129, 158, 184, 206, 223, 236, 246, 253, 255, 251, 243}},
        {k339, 14, 32, {}},
        {k374, 12, 29, {0, 10, 39, 80, 124}},
        {k397, 12, 28, {0, 12, 44, 88, 135}},
        {k508, 9, 22, {0,   19,  68,  128, 181, 218, 239, 249, 253, 255, 255, 248,
                       234, 213, 188, 159, 128, 97,  67,  42,  22,  7,   1}},
        {k547, 9, 20, {0, 22, 77, 141, 194}},
        {k667, 7, 16, {0, 32, 105, 178, 225}},
        {k1000, 5, 11, {0, 66, 178, 238, 253, 255, 237, 194, 136, 75, 27, 2}},
    };
    for (const Row& r : rows) {
        for (size_t u = 0; u < r.begins.size(); ++u)
            EXPECT_EQ(g64(r.table, 0, int(u)), r.begins[u]) << "table " << r.table << " column " << u;
        // Both stay -1 when no column qualifies, which then fails against the expected column.
        int peak = -1, last = -1;
        for (int u = 0; u <= 32; ++u) {
            if (peak < 0 && g64(r.table, 0, u) == 255)
                peak = u;
            if (g64(r.table, 0, u) != 0)
                last = u;
        }
        EXPECT_EQ(peak, r.peak) << "table " << r.table;
        EXPECT_EQ(last, r.last) << "table " << r.table;
    }
    // The 339 table: a plateau of 253..255 over columns 11..16 and 4 at its
    // cut-off column.
    for (int u = 11; u <= 16; ++u)
        EXPECT_GE(g64(k339, 0, u), 253) << u;
    // Columns 10 and 17 lie under 253, so the plateau is exactly columns 11 to 16.
    EXPECT_LT(g64(k339, 0, 10), 253);
    EXPECT_LT(g64(k339, 0, 17), 253);
    EXPECT_EQ(g64(k339, 0, 32), 4);
}

// Checks every 64-point table: zero gain at DC, row v equal to row 64 - v, gain (v, u) equal to
// (u, v) where both lie in the 33 stored columns, a maximum of exactly 255, and an all-zero row 32
// except column 0 of the 339 table.
TEST(BandTables64, RadialSymmetricBandPassesWithRow32OnlyIn339)
{
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(g64(t, 0, 0), 0) << t;
        uint8_t top = 0;
        for (int v = 0; v < 64; ++v) {
            for (int u = 0; u <= 32; ++u) {
                top = std::max(top, g64(t, v, u));
                if (v > 0) {
                    // Row 0 has no mirror, since row 64 would be past the table.
                    ASSERT_EQ(g64(t, v, u), g64(t, 64 - v, u)) << t << " row " << v;
                }
                // Only rows 0 to 32 have a transpose inside the 33 stored columns.
                if (v <= 32) {  // same radius, same gain
                    ASSERT_EQ(g64(t, v, u), g64(t, u, v)) << t << " (" << v << ", " << u << ")";
                }
            }
        }
        EXPECT_EQ(top, 255) << t;
        // With (0, 32) of the 339 table at 4, the transposition check forces (32, 0) to 4 as well,
        // the single non-zero entry allowed in row 32.
        for (int u = 0; u <= 32; ++u)
            EXPECT_EQ(g64(t, 32, u), t == k339 && u == 0 ? 4 : 0) << t << " row 32 column " << u;
    }
}

// For each 32-point table, checks the DC gain, the 255 entries in rows 0 to 16, the range of
// all-zero rows and the mirror of row v onto 32 - v, then the whole of row 0 of the 500 table.
TEST(BandTables32, MeanPeakAndZeroRowsAsPrinted)
{
    struct Shape {
        int table;
        int mean;
        std::vector<std::pair<int, int>> peaks;  // the entries (v, u) of 255 with v <= 16
        // Inclusive range of rows that must be all zero; every other row needs a non-zero entry,
        // so the 363 table has row 16 alone.
        int first_zero_row, last_zero_row;
    };
    const Shape shapes[] = {
        {k500, 60, {{2, 5}, {5, 2}}, 11, 21},
        {k363, 93, {{0, 8}, {8, 0}}, 16, 16},
        {k420, 56, {{2, 7}, {7, 2}}, 15, 17},
    };
    for (const Shape& s : shapes) {
        EXPECT_EQ(g32(s.table, 0, 0), s.mean) << s.table;
        std::vector<std::pair<int, int>> peaks;
        for (int v = 0; v < 32; ++v) {
            bool zero = true;
            for (int u = 0; u <= 16; ++u) {
                if (v > 0) {
                    ASSERT_EQ(g32(s.table, v, u), g32(s.table, 32 - v, u)) << s.table << " row " << v;
                }
                // Rows above 16 repeat rows 16 down to 1 by the mirror, so only the first half is
                // collected; the scan lists peaks by row, then column, matching the order of the
                // expected lists.
                if (g32(s.table, v, u) == 255 && v <= 16)
                    peaks.push_back({v, u});
                zero = zero && g32(s.table, v, u) == 0;
            }
            EXPECT_EQ(zero, v >= s.first_zero_row && v <= s.last_zero_row) << s.table << " row " << v;
        }
        EXPECT_EQ(peaks, s.peaks) << s.table;
    }
    // Column 0 repeats the mean of 60 checked above.
    const uint8_t row0[17] = {60, 64, 77, 105, 159, 240, 228, 92, 25, 6, 1, 0, 0, 0, 0, 0, 0};
    for (int u = 0; u <= 16; ++u)
        EXPECT_EQ(g32(k500, 0, u), row0[u]) << u;
}

// Picks sit on both sides of each class boundary, e.g. 233, 234, 266 and 267 around the 250 class,
// plus zero and a negative value; a resolution can have a class in one table size and not the
// other, as 394 and 490 show.
TEST(BandTables, ResolutionSelectsTheFirstMatchingClass)
{
    // A typed null pointer, so both arms of the ternaries below have type const uint8_t*.
    const uint8_t* none = nullptr;
    struct Pick {
        int32_t dpi;
        int table64;  // -1: no class
        int table32;
    };
    const Pick picks[] = {
        {233, -1, -1},     {234, k250, -1},   {254, k250, -1},   {266, k250, -1},   {267, -1, -1},
        {323, k339, -1},   {333, k339, k363}, {363, k374, k363}, {381, k374, k363}, {390, k374, k363},
        {391, k397, k363}, {393, k397, k363}, {394, k397, -1},   {395, k397, -1},   {400, k397, k420},
        {413, k397, k420}, {414, -1, k420},   {440, -1, k420},   {441, -1, -1},     {489, -1, -1},
        {490, -1, k500},   {492, k508, k500}, {500, k508, k500}, {510, k508, k500}, {524, k508, -1},
        {525, -1, -1},     {547, k547, -1},   {651, k667, -1},   {683, k667, -1},   {984, k1000, -1},
        {1016, k1000, -1}, {1017, -1, -1},    {0, -1, -1},       {-250, -1, -1},
    };
    // The selectors return the address of a table's own data, so pointers are compared; nullptr
    // means no class.
    for (const Pick& p : picks) {
        EXPECT_EQ(kv_fft_band64_table(p.dpi),
                  p.table64 < 0 ? none : kv_fft_band64_gains[size_t(p.table64)].data())
            << p.dpi;
        EXPECT_EQ(kv_fft_band32_table(p.dpi),
                  p.table32 < 0 ? none : kv_fft_band32_gains[size_t(p.table32)].data())
            << p.dpi;
    }
}

using Bytes = std::vector<uint8_t>;

// Ridges of period 10 at 45 degrees over a slow gradient: a fingerprint-like
// image at about 250 dpi.
Bytes finger(uint32_t rows, uint32_t cols)
{
    // Grey 100, plus 40 on the first five of each ten diagonals and minus 40 on the rest, plus (x
    // + y) / 8; e.g. (0, 0) is 140 and (5, 0) is 60, and at 100 x 100 the highest value is 164,
    // inside a byte.
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t(100 + ((x + y) % 10 < 5 ? 40 : -40) + int(x + y) / 8);
    return b;
}

// The block filter takes its callback argument as void*, so the const table pointer loses its
// const here.
void* table_arg(const uint8_t* t)
{
    return const_cast<uint8_t*>(t);
}

// Each wrapper must give the same bytes as a direct block filter call with the table its
// resolution selects: N 64, overlap 32, margin 4 for the 64-point tables, and N 32, overlap 16,
// margin 8 for the 32-point ones; at 381 dpi the two sizes take different classes, k374 and k363.
TEST(BandFilters, RunTheBlockFilterWithTheTableOfTheClass)
{
    const uint32_t rows = 100, cols = 90;
    const Bytes src = finger(rows, cols);
    using Filter = kv_status (*)(const uint8_t*, uint32_t, uint32_t, int32_t, uint8_t*);
    struct Case {
        Filter filter;
        int32_t dpi;
        const uint8_t* table;
        uint32_t n, overlap, margin;
        kv_fft_spectrum_fn callback;
    };
    const Case cases[] = {
        {kv_fft_band_filter, 254, kv_fft_band64_gains[k250].data(), 64, 32, 4, kv_fft_cb_gain},
        {kv_fft_band_filter, 266, kv_fft_band64_gains[k250].data(), 64, 32, 4, kv_fft_cb_gain},
        {kv_fft_band_filter, 381, kv_fft_band64_gains[k374].data(), 64, 32, 4, kv_fft_cb_gain},
        {kv_fft_band_filter, 391, kv_fft_band64_gains[k397].data(), 64, 32, 4, kv_fft_cb_gain},
        {kv_fft_band_filter, 500, kv_fft_band64_gains[k508].data(), 64, 32, 4, kv_fft_cb_gain},
        {kv_fft_band_filter_complement, 500, kv_fft_band64_gains[k508].data(), 64, 32, 4,
         kv_fft_cb_gain_complement},
        {kv_filter_by_resolution, 500, kv_fft_band32_gains[k500].data(), 32, 16, 8, kv_fft_cb_gain},
        {kv_filter_by_resolution, 381, kv_fft_band32_gains[k363].data(), 32, 16, 8, kv_fft_cb_gain},
        {kv_filter_by_resolution, 420, kv_fft_band32_gains[k420].data(), 32, 16, 8, kv_fft_cb_gain},
    };
    for (const Case& c : cases) {
        Bytes got(src.size()), expected(src.size());
        ASSERT_EQ(c.filter(src.data(), rows, cols, c.dpi, got.data()), KV_OK) << c.dpi;
        // The reference run: same source, with N, overlap, margin, callback and table given
        // explicitly.
        ASSERT_EQ(kv_fft_block_filter(expected.data(), src.data(), rows, cols, c.n, c.overlap, c.margin,
                                      c.callback, table_arg(c.table)),
                  KV_OK);
        EXPECT_EQ(got, expected) << c.dpi << " dpi, N " << c.n;
    }
}

// Resolutions with no table for the filter's size are refused, with KV_ERR_UNSUPPORTED from the
// two band filters and KV_ERR_RANGE from kv_filter_by_resolution; the destination prefilled with 5
// shows that nothing was written.
TEST(BandFilters, ResolutionsOutsideEveryClassAreRefusedBeforeWriting)
{
    const Bytes src = finger(70, 70);
    Bytes dst(src.size(), 5);
    EXPECT_EQ(kv_fft_band_filter(src.data(), 70, 70, 267, dst.data()), KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_fft_band_filter_complement(src.data(), 70, 70, 1017, dst.data()), KV_ERR_UNSUPPORTED);
    // 395 and 254 have 64-point classes but no 32-point class, as the picks above show.
    EXPECT_EQ(kv_filter_by_resolution(src.data(), 70, 70, 395, dst.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_filter_by_resolution(src.data(), 70, 70, 254, dst.data()), KV_ERR_RANGE);
    EXPECT_EQ(dst, Bytes(src.size(), 5));
}

// A uniform image has only a DC term, so each output is 128 plus the grey's offset from 128,
// scaled by the DC gain of the selected table.
TEST(BandFilters, UniformGreyKeepsOnlyWhatTheMeanGainPasses)
{
    for (const int grey : {0, 60, 128, 200, 255}) {
        const Bytes src(100 * 100, uint8_t(grey));
        Bytes band(src.size()), complement(src.size()), by_res(src.size());
        ASSERT_EQ(kv_fft_band_filter(src.data(), 100, 100, 254, band.data()), KV_OK);
        ASSERT_EQ(kv_fft_band_filter_complement(src.data(), 100, 100, 254, complement.data()), KV_OK);
        ASSERT_EQ(kv_filter_by_resolution(src.data(), 100, 100, 500, by_res.data()), KV_OK);
        // The band filter keeps 1/256 of the offset from 128, the complement
        // all of it, the 500 dpi table 61/256.
        const int kept = 128 + (grey - 128) * 61 / 256;
        for (size_t i = 0; i < src.size(); ++i) {
            // Within 1, to allow for the engine's rounding.
            ASSERT_LE(std::abs(band[i] - 128), 1) << grey;
            ASSERT_EQ(complement[i], grey);
            ASSERT_LE(std::abs(by_res[i] - kept), 1) << grey;
        }
    }
}

// The band and complement gains add to (g + 1) + (256 - g) = 257 parts of 256, so their offsets
// sum to the source offset within rounding; pixels clamped at 0 or 255 are skipped, because
// clamping breaks the sum.
TEST(BandFilters, BandAndComplementAddUpToTheImage)
{
    const uint32_t rows = 100, cols = 100;
    const Bytes src = finger(rows, cols);
    Bytes band(src.size()), complement(src.size());
    ASSERT_EQ(kv_fft_band_filter(src.data(), rows, cols, 254, band.data()), KV_OK);
    ASSERT_EQ(kv_fft_band_filter_complement(src.data(), rows, cols, 254, complement.data()), KV_OK);
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        if (band[i] == 0 || band[i] == 255 || complement[i] == 0 || complement[i] == 255)
            continue;
        worst = std::max(worst, std::abs((band[i] - 128) + (complement[i] - 128) - (src[i] - 128)));
    }
    EXPECT_LE(worst, 4);
    // The ridges pass: the band output keeps their contrast and loses the
    // gradient under them.
    int low = 255, high = 0;
    for (const uint8_t v : band) {
        low = std::min<int>(low, v);
        high = std::max<int>(high, v);
    }
    EXPECT_GT(high - low, 60);
    // The band tables zero the DC gain, so the output centres on 128 rather than on the source's
    // rising mean.
    EXPECT_LE(std::abs((low + high) / 2 - 128), 10);
}

// The three filters' outputs on a noisy 100 x 100 finger, pinned bit for bit
// (CRC-32), so that a change of table, rounding or block layout shows.
TEST(BandFilters, PinnedOutputs)
{
    // The finger pattern plus 0 to 15 of noise from a fixed-seed linear congruential generator, so
    // the image is the same on every run; its peak, 164 + 15, stays inside a byte.
    Bytes img(100 * 100);
    uint32_t state = 7;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            state = state * 1664525u + 1013904223u;
            img[size_t(y * 100 + x)] = uint8_t(100 + ((x + y) % 10 < 5 ? 40 : -40) + (x + y) / 8 +
                                               int((state >> 24) % 16));
        }
    }
    using Filter = kv_status (*)(const uint8_t*, uint32_t, uint32_t, int32_t, uint8_t*);
    struct Pin {
        Filter filter;
        int32_t dpi;
        uint32_t crc;
    };
    const Pin pins[] = {
        {kv_fft_band_filter, 254, 0x9FBA500Du},
        {kv_fft_band_filter_complement, 254, 0x91852DC1u},
        {kv_filter_by_resolution, 500, 0xC0E4437Bu},
    };
    for (const Pin& p : pins) {
        Bytes out(img.size());
        ASSERT_EQ(p.filter(img.data(), 100, 100, p.dpi, out.data()), KV_OK);
        // Compares the CRC-32 of each whole output with the pinned value for its filter and
        // resolution.
        EXPECT_EQ(kv_crc32(out.data(), out.size()), p.crc) << p.dpi;
    }
}

}  // namespace

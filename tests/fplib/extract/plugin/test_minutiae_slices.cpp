// The strip-wise extractors' slicing and merging: the slice table row of a
// setting, the working resolution, the slices of an image, the merging of
// neighbouring slices' minutiae and the stacking of their block grids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

#include "core/kv_context.h"
#include "extract/plugin/kv_minutiae_plugin.h"
#include "support/owned_handles.h"

namespace {

using owned_handles::Context;

Context slice_rows(int32_t setting)
{
    Context c(kv_context_retain_or_create(nullptr));
    EXPECT_EQ(kv_params_set_slice_rows(c.get(), setting), KV_OK);
    return c;
}

const kv_minutiae_slice_row& row4 = kv_minutiae_slice_table[4];

// ---------------------------------------------------------------------------
// Slice table and resolution
// ---------------------------------------------------------------------------

TEST(PluginSlices, SliceRowsSelectTheTableRow)
{
    const std::pair<int32_t, uint32_t> cases[] = {
        {48, 0}, {50, 0},  {59, 0}, {60, 1}, {72, 2}, {95, 3},
        {96, 4}, {100, 4}, {30, 4}, {47, 4}, {-1, 4}, {0, 4},
    };
    for (const auto& [setting, row] : cases) {
        EXPECT_EQ(kv_minutiae_slice_row_for(setting), row) << setting;
        // The body reads "slice_rows" from the context.
        Context c = slice_rows(setting);
        kv_minutiae_slice_plan plan{};
        ASSERT_EQ(kv_minutiae_slice_plan_for(c.get(), 0, 300, 200, 500, 500, &plan), KV_OK);
        EXPECT_EQ(plan.row, &kv_minutiae_slice_table[row]) << setting;
    }
    kv_minutiae_slice_plan plan{};
    ASSERT_EQ(kv_minutiae_slice_plan_for(nullptr, 0, 300, 200, 500, 500, &plan), KV_OK);
    EXPECT_EQ(plan.row, &row4);  // default 96
    EXPECT_EQ(plan.row->height, 96u);
    EXPECT_EQ(plan.row->step, 60u);
    EXPECT_EQ(kv_minutiae_slice_table[0].height, 48u);
    EXPECT_EQ(kv_minutiae_slice_table[0].step, 12u);
}

TEST(PluginSlices, WorkingResolution)
{
    struct Case {
        uint32_t v, base, tolerance, t;
    };
    const Case cases[] = {
        {1000, 500, 8, 500}, {254, 500, 8, 508}, {300, 500, 8, 500}, {500, 500, 8, 500},  {508, 500, 8, 508},
        {492, 500, 8, 492},  {491, 500, 8, 500}, {250, 500, 8, 500}, {1016, 500, 8, 508}, {0, 500, 8, 500},
        {500, 250, 4, 250},  {127, 250, 4, 254}, {246, 250, 4, 246}, {245, 250, 4, 250},  {300, 250, 4, 250},
    };
    for (const Case& k : cases)
        EXPECT_EQ(kv_minutiae_plugin_dpi(k.v, k.base, k.tolerance), k.t) << k.v << " towards " << k.base;
}

TEST(PluginSlices, ResolutionOperations)
{
    using Op = decltype(&kv_minutiae_plugin_resolution);
    struct Case {
        Op op;
        uint16_t v, h, rows, columns;
        uint16_t out_v, out_h, out_rows, out_columns;
    };
    const Case cases[] = {
        {kv_minutiae_plugin_resolution, 1000, 1000, 200, 301, 500, 500, 100, 150},
        {kv_minutiae_plugin_resolution, 254, 254, 100, 99, 508, 508, 200, 198},
        {kv_minutiae_plugin_resolution, 300, 300, 100, 101, 500, 500, 166, 168},
        {kv_minutiae_plugin_resolution, 500, 500, 123, 45, 500, 500, 123, 45},
        // Only the vertical resolution chooses; the columns follow the horizontal one.
        {kv_minutiae_plugin_resolution, 500, 250, 100, 100, 500, 500, 100, 200},
        {kv_minutiae_plugin_resolution250, 500, 500, 200, 100, 250, 250, 100, 50},
        {kv_minutiae_plugin_resolution250, 250, 250, 77, 88, 250, 250, 77, 88},
        // Nothing to divide by: the inputs come back.
        {kv_minutiae_plugin_resolution, 0, 500, 10, 20, 0, 500, 10, 20},
        {kv_minutiae_plugin_resolution250, 250, 0, 10, 20, 250, 0, 10, 20},
    };
    for (const Case& k : cases) {
        uint16_t v = 1, h = 1, r = 1, c = 1;
        k.op(nullptr, k.v, k.h, k.rows, k.columns, &v, &h, &r, &c);
        EXPECT_EQ(std::make_tuple(v, h, r, c), std::make_tuple(k.out_v, k.out_h, k.out_rows, k.out_columns))
            << k.v << "/" << k.h << " " << k.rows << "x" << k.columns;
    }
    // The descriptors pair them with their entries.
    EXPECT_EQ(kv_extractor_plugin.resolution, kv_minutiae_plugin_resolution);
    EXPECT_EQ(kv_extractor_plugin_2048.resolution, kv_minutiae_plugin_resolution);
    EXPECT_EQ(kv_extractor_plugin_4096.resolution, kv_minutiae_plugin_resolution250);
    EXPECT_EQ(kv_extractor_plugin.extract, kv_minutiae_plugin_extract);
    EXPECT_EQ(kv_extractor_plugin_2048.extract, kv_minutiae_plugin_extract2048);
    EXPECT_EQ(kv_extractor_plugin_4096.extract, kv_minutiae_plugin_extract4096);
}

// ---------------------------------------------------------------------------
// Plans
// ---------------------------------------------------------------------------

struct Slice {
    uint32_t first, rows;
    int32_t shift;
    bool operator==(const Slice&) const = default;
};

std::vector<Slice> slices_of(const kv_minutiae_slice_plan& plan)
{
    std::vector<Slice> out;
    for (uint32_t a = 0; a < plan.slices; ++a) {
        Slice s{};
        kv_minutiae_slice_source(plan, a, &s.first, &s.rows);
        s.shift = kv_minutiae_slice_shift(plan, s.first);
        out.push_back(s);
    }
    return out;
}

TEST(PluginSlices, SlicesOfAnImage)
{
    struct Case {
        uint16_t flags, rows, columns, dpi;
        uint32_t work_rows, work_columns;
        std::vector<Slice> slices;
    };
    const Case cases[] = {
        // (300 - 96 - 1) / 60 + 2 = 5 slices; the last one has the 60 rows left.
        {0,
         300,
         200,
         500,
         300,
         200,
         {{0, 96, 0}, {60, 96, 60}, {120, 96, 120}, {180, 96, 180}, {240, 60, 240}}},
        // Shorter than one slice: one slice of every row.
        {0, 80, 90, 500, 80, 90, {{0, 80, 0}}},
        {0, 96, 90, 500, 96, 90, {{0, 96, 0}}},
        {0, 97, 90, 500, 97, 90, {{0, 96, 0}, {60, 37, 60}}},
        // At 1000 dpi the source slices are twice as tall; rows land at 500 dpi.
        {0,
         600,
         100,
         1000,
         300,
         50,
         {{0, 192, 0}, {120, 192, 60}, {240, 192, 120}, {360, 192, 180}, {480, 120, 240}}},
        // 254 dpi works at 508: rows and steps in source rows round as the recipe does.
        {0, 100, 100, 254, 200, 200, {{0, 48, 0}, {30, 48, 60}, {60, 40, 120}}},
        // Half scale at 250 dpi: slices of 48 rows every 30, placed at twice that.
        {KV_MX_HALF_SCALE,
         150,
         100,
         250,
         150,
         100,
         {{0, 48, 0}, {30, 48, 60}, {60, 48, 120}, {90, 48, 180}, {120, 30, 240}}},
    };
    for (const Case& k : cases) {
        kv_minutiae_slice_plan plan{};
        ASSERT_EQ(kv_minutiae_slice_plan_for(nullptr, k.flags, k.rows, k.columns, k.dpi, k.dpi, &plan), KV_OK)
            << k.rows << " at " << k.dpi;
        EXPECT_EQ(plan.rows, k.work_rows) << k.rows << " at " << k.dpi;
        EXPECT_EQ(plan.columns, k.work_columns) << k.rows << " at " << k.dpi;
        EXPECT_EQ(plan.slices, k.slices.size()) << k.rows << " at " << k.dpi;
        EXPECT_EQ(slices_of(plan), k.slices) << k.rows << " at " << k.dpi;
    }
}

TEST(PluginSlices, RefusedPlans)
{
    struct Case {
        uint16_t flags, rows, columns, v, h;
        kv_status expected;
    };
    const Case cases[] = {
        {0, 300, 200, 0, 0, KV_ERR_WRONG_TYPE},
        {0, 300, 200, 0, 500, KV_ERR_WRONG_TYPE},
        {0, 300, 200, 500, 508, KV_ERR_WRONG_TYPE},
        {0, 23, 200, 500, 500, KV_ERR_BAD_ARGUMENT},  // fewer than 24 rows
        {0, 24, 200, 500, 500, KV_OK},
        {0, 47, 200, 1000, 1000, KV_ERR_BAD_ARGUMENT},  // 23 rows at 500
        {KV_MX_HALF_SCALE, 11, 200, 250, 250, KV_ERR_BAD_ARGUMENT},
        {KV_MX_HALF_SCALE, 12, 200, 250, 250, KV_OK},
        {0, 100, 0, 500, 500, KV_ERR_BAD_ARGUMENT},  // no columns
        // Beyond the record's signed 16-bit coordinates.
        {0, 32767, 100, 500, 500, KV_OK},
        {0, 32768, 100, 500, 500, KV_ERR_BAD_ARGUMENT},
        {0, 100, 20000, 254, 254, KV_ERR_BAD_ARGUMENT},
        {KV_MX_HALF_SCALE, 16384, 100, 250, 250, KV_ERR_BAD_ARGUMENT},
    };
    for (const Case& k : cases) {
        kv_minutiae_slice_plan plan{};
        plan.slices = 77;
        EXPECT_EQ(kv_minutiae_slice_plan_for(nullptr, k.flags, k.rows, k.columns, k.v, k.h, &plan),
                  k.expected)
            << k.rows << "x" << k.columns << " " << k.v << "/" << k.h;
        if (k.expected != KV_OK) {
            EXPECT_EQ(plan.slices, 77u);  // left alone
        }
    }
}

// ---------------------------------------------------------------------------
// Minutiae of neighbouring slices
// ---------------------------------------------------------------------------

kv_minutia minutia(int y, int x, int angle, int quality = 60, int kind = 4, int type = 1)
{
    return {uint16_t(y), uint16_t(x), uint8_t(angle), uint8_t(type), uint8_t(quality), uint8_t(kind)};
}

kv_minutiae_record record_of(std::initializer_list<kv_minutia> minutiae)
{
    kv_minutiae_record r{};
    for (const kv_minutia& m : minutiae)
        r.minutiae[r.count++] = m;
    return r;
}

struct Point {
    int y, x, angle, quality, kind;
    bool operator==(const Point&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Point& p)
{
    return os << "(" << p.y << ", " << p.x << ") a" << p.angle << " q" << p.quality << " k" << p.kind;
}

std::vector<Point> points(const kv_minutiae_record& r)
{
    std::vector<Point> out;
    for (int i = 0; i < r.count; ++i) {
        const kv_minutia& m = r.minutiae[i];
        out.push_back({int16_t(m.y), int16_t(m.x), m.angle, m.quality, m.kind});
    }
    return out;
}

// Slice 0 left a minutia at (76, 50), angle 10, in the band it shares with
// slice 1 (rows 72 to 84 of the whole image with the default row). Slice 1
// starts 60 rows down.
TEST(PluginMerge, NeighbouringSlicesMergeAtTheMidPoint)
{
    struct Case {
        kv_minutia second;  // in slice 1's rows
        std::vector<Point> expected;
    };
    const Case cases[] = {
        // 4 pixels apart, directions 31 apart: one minutia half-way.
        {minutia(20, 50, 41, 80, 6), {{78, 50, 25, 70, 5}}},
        {minutia(16, 54, 41, 80, 6), {{76, 52, 25, 70, 5}}},
        // Halves round toward zero.
        {minutia(19, 51, 11, 61, 5), {{77, 50, 10, 60, 4}}},
        // The mean of directions across 0.
        {minutia(18, 50, 240, 60, 4), {{77, 50, 253, 60, 4}}},
        // 32 apart, or 5 pixels apart (also 3 across and 4 down): both stay.
        {minutia(20, 50, 42), {{76, 50, 10, 60, 4}, {80, 50, 42, 60, 4}}},
        {minutia(21, 50, 10), {{76, 50, 10, 60, 4}, {81, 50, 10, 60, 4}}},
        {minutia(20, 53, 10), {{76, 50, 10, 60, 4}, {80, 53, 10, 60, 4}}},
        // Outside slice 1's band (rows 73 to 143): not merged, not kept (it
        // is slice 0's to keep).
        {minutia(12, 50, 10), {{76, 50, 10, 60, 4}}},
    };
    for (const Case& k : cases) {
        kv_minutiae_record merged = record_of({minutia(76, 50, 10)});
        kv_minutiae_merge_slice(&merged, record_of({k.second}), 60, 1, 3, row4);
        EXPECT_EQ(points(merged), k.expected) << points(record_of({k.second}))[0];
    }
}

TEST(PluginMerge, BandsOfFirstMiddleAndLastSlices)
{
    // Three slices of the default row: bands 0..83, 73..143 and 133 on.
    const kv_minutiae_record first = record_of({minutia(10, 5, 0), minutia(83, 6, 0), minutia(84, 7, 0)});
    const kv_minutiae_record middle = record_of(
        {minutia(12, 8, 0), minutia(13, 9, 100), minutia(83, 10, 0), minutia(84, 11, 0)});
    const kv_minutiae_record last = record_of(
        {minutia(12, 12, 0), minutia(13, 13, 100), minutia(83, 14, 0), minutia(84, 15, 0)});
    kv_minutiae_record merged{};
    kv_minutiae_merge_slice(&merged, first, 0, 0, 3, row4);
    kv_minutiae_merge_slice(&merged, middle, 60, 1, 3, row4);
    kv_minutiae_merge_slice(&merged, last, 120, 2, 3, row4);
    std::vector<int> xs;
    for (const Point& p : points(merged))
        xs.push_back(p.x);
    // The last slice appends its band, then what lies below it (row 204).
    EXPECT_EQ(xs, (std::vector<int>{5, 6, 9, 10, 13, 14, 15}));

    // A single slice keeps every minutia, those of its lower margin last.
    kv_minutiae_record alone{};
    kv_minutiae_merge_slice(&alone, first, 0, 0, 1, row4);
    xs.clear();
    for (const Point& p : points(alone))
        xs.push_back(p.x);
    EXPECT_EQ(xs, (std::vector<int>{5, 6, 7}));
}

TEST(PluginMerge, FirstSliceGivesTheRecordItsAttributes)
{
    kv_minutiae_record slice = record_of({minutia(10, 10, 0)});
    slice.product_id = 0x000B0120;
    slice.finger_position = 3;
    slice.impression = 8;
    slice.finger_quality = 77;
    kv_minutiae_record merged{};
    kv_minutiae_merge_slice(&merged, slice, 0, 0, 2, row4);
    EXPECT_EQ(merged.product_id, 0x000B0120u);
    EXPECT_EQ(merged.finger_position, 3);
    EXPECT_EQ(merged.impression, 8);
    EXPECT_EQ(merged.resolution, 197);
    EXPECT_EQ(merged.finger_quality, 0);  // the body averages the slices' qualities

    // Later slices leave them alone.
    slice.finger_position = 5;
    kv_minutiae_merge_slice(&merged, slice, 60, 1, 2, row4);
    EXPECT_EQ(merged.finger_position, 3);
}

// Only minutiae of earlier slices take a minutia in: two close minutiae of
// one slice stay two, and the first earlier minutia that fits takes it.
TEST(PluginMerge, OnlyEarlierSlicesAbsorb)
{
    kv_minutiae_record merged = record_of({minutia(100, 20, 0), minutia(100, 21, 0), minutia(100, 90, 0)});
    const kv_minutiae_record slice = record_of({minutia(42, 21, 0), minutia(41, 60, 0), minutia(42, 61, 0)});
    kv_minutiae_merge_slice(&merged, slice, 60, 1, 3, row4);
    EXPECT_EQ(points(merged), (std::vector<Point>{{101, 20, 0, 60, 4},
                                                  {100, 21, 0, 60, 4},
                                                  {100, 90, 0, 60, 4},
                                                  {101, 60, 0, 60, 4},
                                                  {102, 61, 0, 60, 4}}));
}

TEST(PluginMerge, RecordStopsAt255)
{
    kv_minutiae_record merged{};
    for (int i = 0; i < 250; ++i)
        merged.minutiae[merged.count++] = minutia(0, i, 0);
    kv_minutiae_record slice{};
    for (int i = 0; i < 10; ++i)
        slice.minutiae[slice.count++] = minutia(20, 1000 + 10 * i, 0);  // rows 80 and 140: nothing near
    kv_minutiae_merge_slice(&merged, slice, 60, 1, 2, row4);
    ASSERT_EQ(merged.count, 255);
    EXPECT_EQ(int16_t(merged.minutiae[254].x), 1040);
    // A full record takes no more, and nothing past it is touched.
    kv_minutiae_merge_slice(&merged, slice, 60, 1, 2, row4);
    EXPECT_EQ(merged.count, 255);
    EXPECT_EQ(merged.height, 0);
}

// ---------------------------------------------------------------------------
// Block grids
// ---------------------------------------------------------------------------

struct MergedDeleter {
    void operator()(kv_minutiae_merged* m) const { kv_minutiae_merged_free(m); }
};
using Merged = std::unique_ptr<kv_minutiae_merged, MergedDeleter>;

// A slice context whose grids have `rows` x `columns` cells of 12 pixels,
// cell (r, c) of the orientation grid holding first + r, of the frequency
// grid 100 + first + r.
struct SliceGrids {
    kv_minutiae_context ctx{};
    std::vector<uint8_t> o, f;
    SliceGrids(uint8_t rows, uint8_t columns, int16_t row_offset, uint8_t first)
    {
        o.resize(size_t(rows) * columns);
        f.resize(o.size());
        for (size_t i = 0; i < o.size(); ++i) {
            o[i] = uint8_t(first + i / columns);
            f[i] = uint8_t(100 + first + i / columns);
        }
        for (auto [grid, cells] : {std::pair{&ctx.orientation, &o}, std::pair{&ctx.frequency, &f}}) {
            grid->cells = cells->data();
            grid->rows = rows;
            grid->columns = columns;
            grid->cell_height = grid->cell_width = 12;
            grid->param_a = -3;
            grid->param_b = row_offset;
        }
    }
};

std::vector<int> column0(const kv_cell_map& g)
{
    std::vector<int> out;
    for (int r = 0; r < g.rows; ++r)
        out.push_back(g.cells[size_t(r) * g.columns]);
    return out;
}

TEST(PluginMerge, GridsStackAtTheirRows)
{
    Merged merged(kv_minutiae_merged_create(4));  // too small: grows
    ASSERT_NE(merged, nullptr);
    SliceGrids first(8, 3, 0, 10), second(8, 3, 60, 20);
    ASSERT_EQ(kv_minutiae_merge_grids(merged.get(), first.ctx, 0), KV_OK);
    EXPECT_EQ(column0(merged->orientation), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}));
    ASSERT_EQ(kv_minutiae_merge_grids(merged.get(), second.ctx, 1), KV_OK);
    // The second slice's first two cell rows lie in the overlap and are the
    // first slice's; from row 7 on its rows follow.
    EXPECT_EQ(column0(merged->orientation),
              (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 22, 23, 24, 25, 26, 27}));
    EXPECT_EQ(column0(merged->frequency),
              (std::vector<int>{110, 111, 112, 113, 114, 115, 116, 122, 123, 124, 125, 126, 127}));
    for (const kv_cell_map* g : {&merged->orientation, &merged->frequency}) {
        EXPECT_EQ(g->rows, 13);
        EXPECT_EQ(g->columns, 3);
        EXPECT_EQ(g->cell_height, 12);
        EXPECT_EQ(g->param_a, -3);
        EXPECT_EQ(g->param_b, 0);
        EXPECT_EQ(g->cells[12 * 3 + 2], g == &merged->orientation ? 27 : 127);
    }
    EXPECT_GE(merged->orientation_bytes, 13u * 3);
}

TEST(PluginMerge, GridRowsStopAt255)
{
    Merged merged(kv_minutiae_merged_create(0));
    ASSERT_NE(merged, nullptr);
    SliceGrids deep(8, 2, 12 * 250, 0);
    ASSERT_EQ(kv_minutiae_merge_grids(merged.get(), deep.ctx, 0), KV_OK);
    EXPECT_EQ(merged->orientation.rows, 255);
    EXPECT_EQ(merged->orientation.cells[254 * 2], 4);  // slice row 4 at record row 254
}

TEST(PluginMerge, InconsistentGrids)
{
    struct Case {
        const char* what;
        void (*spoil)(SliceGrids&);
        uint32_t index;
    };
    const Case cases[] = {
        {"no orientation cells", [](SliceGrids& s) { s.ctx.orientation.cells = nullptr; }, 0},
        {"no frequency cells", [](SliceGrids& s) { s.ctx.frequency.cells = nullptr; }, 0},
        {"row offsets differ", [](SliceGrids& s) { s.ctx.frequency.param_b = 12; }, 0},
        {"rows differ", [](SliceGrids& s) { s.ctx.frequency.rows = 7; }, 0},
        {"columns differ", [](SliceGrids& s) { s.ctx.frequency.columns = 2; }, 0},
        {"no cell size", [](SliceGrids& s) { s.ctx.orientation.cell_height = 0; }, 0},
        {"columns differ from the record's",
         [](SliceGrids& s) { s.ctx.orientation.columns = s.ctx.frequency.columns = 2; }, 1},
        {"cell size differs from the record's", [](SliceGrids& s) { s.ctx.orientation.cell_height = 6; }, 1},
    };
    for (const Case& k : cases) {
        Merged merged(kv_minutiae_merged_create(64));
        ASSERT_NE(merged, nullptr);
        if (k.index > 0) {
            SliceGrids first(4, 3, 0, 1);
            ASSERT_EQ(kv_minutiae_merge_grids(merged.get(), first.ctx, 0), KV_OK);
        }
        const kv_cell_map before = merged->orientation;
        SliceGrids slice(4, 3, int16_t(60 * k.index), 50);
        k.spoil(slice);
        EXPECT_EQ(kv_minutiae_merge_grids(merged.get(), slice.ctx, k.index), KV_ERR_FAILURE) << k.what;
        EXPECT_EQ(merged->orientation.rows, before.rows) << k.what;
        EXPECT_EQ(merged->orientation.cells, before.cells) << k.what;
    }
}

// Allocation seam: fails the n-th allocation from now on.
int g_allocs_left = -1;
void* failing_alloc(size_t bytes)
{
    if (g_allocs_left == 0)
        return nullptr;
    if (g_allocs_left > 0)
        --g_allocs_left;
    return std::malloc(bytes);
}

TEST(PluginMerge, OutOfMemory)
{
    // The record, then each grid: nothing is left behind (LSan checks).
    for (int n = 0; n < 3; ++n) {
        g_allocs_left = n;
        EXPECT_EQ(kv_minutiae_merged_create(100, failing_alloc), nullptr) << n;
    }
    // A grid that cannot grow leaves the record as it was.
    for (int n = 0; n < 2; ++n) {
        g_allocs_left = -1;
        Merged merged(kv_minutiae_merged_create(6, failing_alloc));
        ASSERT_NE(merged, nullptr);
        SliceGrids first(2, 3, 0, 1);
        ASSERT_EQ(kv_minutiae_merge_grids(merged.get(), first.ctx, 0, failing_alloc), KV_OK);
        SliceGrids second(4, 3, 60, 9);
        g_allocs_left = n;
        EXPECT_EQ(kv_minutiae_merge_grids(merged.get(), second.ctx, 1, failing_alloc), KV_ERR_NO_MEMORY) << n;
        EXPECT_EQ(merged->orientation.rows, 2);
        EXPECT_EQ(merged->frequency.rows, 2);
        EXPECT_EQ(merged->orientation_bytes, 6u);
        EXPECT_EQ(merged->frequency_bytes, 6u);
        EXPECT_EQ(column0(merged->frequency), (std::vector<int>{101, 102}));
    }
    g_allocs_left = -1;
}

}  // namespace

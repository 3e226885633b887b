// The strip-wise extractors' body: what each slice hands the pipeline, the
// merged record and its templates, statuses and memory failures (against a
// pipeline stand-in), and whole extractions of a synthetic finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"
#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "extract/plugin/kv_minutiae_plugin.h"
#include "support/owned_handles.h"
#include "support/synthetic_finger.h"

namespace {

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

using owned_handles::Context;
using owned_handles::Image;
using Template = owned_handles::Tpl;

// Every pixel of row r holds r (mod 256), so a slice tells where it was cut.
Image row_image(uint16_t rows, uint16_t columns, uint16_t v, uint16_t h = 0, uint32_t impression = 0)
{
    std::vector<uint8_t> pixels(size_t(rows) * columns + 1);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(columns ? i / columns : 0);
    return Image(kv_image_create(rows, columns, v, h ? h : v, pixels.data(), impression));
}

// What the body handed the pipeline stand-in on one call.
struct Call {
    uint16_t rows, columns;
    uint8_t finger, impression, minimum, maximum, order;
    uint16_t flags;
    uint32_t kind;
    bool size_given;
    uint8_t first_pixel;
};

// The pipeline stand-in: answers each slice with a context that `fill`
// prepares (by default one minutia in the slice's middle and, when asked
// for, grids of cells of 12 covering the slice), or fails the call at
// `fail_at` with `answer`.
struct Stand {
    std::vector<Call> calls;
    int fail_at = -1;
    kv_status answer = KV_OK;
    std::function<void(kv_minutiae_context&, int index)> fill;
};
Stand g_stand;

void add_grids(kv_minutiae_context& ctx, uint8_t rows, uint8_t columns, uint8_t value)
{
    for (kv_cell_map* g : {&ctx.orientation, &ctx.frequency}) {
        g->cells = static_cast<uint8_t*>(std::malloc(size_t(rows) * columns + 1));
        std::fill_n(g->cells, size_t(rows) * columns, value);
        g->rows = rows;
        g->columns = columns;
        g->cell_height = g->cell_width = 12;
        g->param_a = -4;
        g->param_b = -4;
    }
}

kv_status stand_pipeline(uint8_t* pixels, uint16_t rows, uint16_t columns, uint8_t finger, uint8_t impression,
                         uint32_t, uint8_t minimum, uint8_t maximum, uint8_t order, uint16_t flags,
                         uint32_t kind, uint8_t** out, uint32_t* size)
{
    const int index = int(g_stand.calls.size());
    g_stand.calls.push_back({rows, columns, finger, impression, minimum, maximum, order, flags, kind,
                             size != nullptr, pixels[0]});
    *out = nullptr;
    if (index == g_stand.fail_at)
        return g_stand.answer;
    kv_minutiae_context* ctx = kv_minutiae_context_create();
    ctx->flags = flags;
    ctx->record.product_id = KV_MINUTIAE_PRODUCT_ID;
    ctx->record.finger_position = finger;
    ctx->record.impression = impression;
    ctx->record.resolution = KV_RECORD_RESOLUTION;
    ctx->record.height = rows;
    ctx->record.width = columns;
    if (g_stand.fill) {
        g_stand.fill(*ctx, index);
    } else {
        ctx->record.minutiae[0] = {uint16_t(rows / 2), uint16_t(10 + index), uint8_t(40 * index), 1, 50, 3};
        ctx->record.count = 1;
        if (flags & KV_MX_ORIENTATION_GRID)
            add_grids(*ctx, uint8_t((rows + 11) / 12), uint8_t((columns + 11) / 12), uint8_t(index + 1));
    }
    *out = reinterpret_cast<uint8_t*>(ctx);
    return KV_OK;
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

class PluginBody : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_stand = Stand();
        g_allocs_left = -1;
    }

    static kv_status run(kv_context* context, kv_image* image, uint32_t type, kv_template** out,
                         uint16_t flags = 0, kv_id_ref* finger = nullptr)
    {
        const kv_minutiae_plugin_hooks hooks{stand_pipeline, failing_alloc};
        return kv_minutiae_plugin_body(context, image, finger, type, out, flags, &hooks);
    }

    // The record of a type-1 template.
    static kv_minutiae_record read_record(const kv_template* t)
    {
        kv_minutiae_record r{};
        EXPECT_EQ(kv_fmr_read_b(kv_template_get_data(t), kv_template_get_size(t), &r), KV_OK);
        return r;
    }
};

// ---------------------------------------------------------------------------
// Slices handed to the pipeline
// ---------------------------------------------------------------------------

TEST_F(PluginBody, SlicesHandedToThePipeline)
{
    Context context(kv_context_retain_or_create(nullptr));
    ASSERT_EQ(kv_params_set_int(context.get(), "kv.minutiae_order", 9), KV_OK);    // code 2
    ASSERT_EQ(kv_params_set_int(context.get(), "kv.max_minutiae", 0x128), KV_OK);  // low byte 40
    kv_id_ref* finger = kv_id_ref_create(4, nullptr);
    Image image = row_image(300, 200, 500, 500, 8);
    kv_template* out = nullptr;
    ASSERT_EQ(run(context.get(), image.get(), 1, &out, 0, finger), KV_OK);
    Template t(out);
    kv_id_ref_release(finger);

    const uint16_t rows[] = {96, 96, 96, 96, 60};
    ASSERT_EQ(g_stand.calls.size(), 5u);
    for (size_t a = 0; a < 5; ++a) {
        const Call& c = g_stand.calls[a];
        EXPECT_EQ(c.rows, rows[a]) << a;
        EXPECT_EQ(c.columns, 200) << a;
        EXPECT_EQ(c.first_pixel, 60 * a) << a;  // cut from row 60 a
        EXPECT_EQ(c.finger, 4);
        EXPECT_EQ(c.impression, 8);
        EXPECT_EQ(c.minimum, 0);
        EXPECT_EQ(c.maximum, 40);
        EXPECT_EQ(c.order, 2);
        EXPECT_EQ(c.flags, 0);
        EXPECT_EQ(c.kind, KV_MX_OUT_CONTEXT);
        EXPECT_FALSE(c.size_given);
    }
    // One minutia per slice in its middle row: rows 48, 108, 168, 228 and 270
    // of the whole image, in the order code's y order.
    const kv_minutiae_record r = read_record(t.get());
    ASSERT_EQ(r.count, 5);
    const int ys[] = {48, 108, 168, 228, 270};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.minutiae[i].y, ys[i]) << i;
    EXPECT_EQ(r.height, 300);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.finger_position, 4);
    EXPECT_EQ(r.impression, 8);
}

TEST_F(PluginBody, FlagWordsAndResampledSlices)
{
    struct Case {
        uint16_t entry;
        uint32_t type;
        uint16_t rows, columns, dpi;
        uint16_t flags;
        uint16_t slice_rows, slice_columns;
        size_t slices;
    };
    const Case cases[] = {
        {0, 67, 300, 200, 500, 0x0030, 96, 200, 5},
        {0, 73, 300, 200, 500, 0x0030, 96, 200, 5},
        {0, 2, 300, 200, 500, 0, 96, 200, 5},
        {KV_MX_REDUCED, 67, 300, 200, 500, 0x0830, 96, 200, 5},
        {KV_MX_HALF_SCALE, 5, 150, 100, 250, 0x1000, 48, 100, 5},
        {KV_MX_HALF_SCALE, 67, 150, 100, 250, 0x1030, 48, 100, 5},
        // 1000 dpi: source slices of 192 rows resampled to 96 at 500 dpi.
        {0, 1, 600, 100, 1000, 0, 96, 50, 5},
        // 254 dpi works at 508: 48 source rows become 96.
        {0, 3, 100, 100, 254, 0, 96, 200, 3},
    };
    for (const Case& k : cases) {
        g_stand = Stand();
        Image image = row_image(k.rows, k.columns, k.dpi);
        kv_template* out = nullptr;
        ASSERT_EQ(run(nullptr, image.get(), k.type, &out, k.entry), KV_OK) << k.type << " at " << k.dpi;
        Template t(out);
        ASSERT_EQ(g_stand.calls.size(), k.slices) << k.type << " at " << k.dpi;
        EXPECT_EQ(g_stand.calls[0].flags, k.flags) << k.type << " at " << k.dpi;
        EXPECT_EQ(g_stand.calls[0].rows, k.slice_rows) << k.type << " at " << k.dpi;
        EXPECT_EQ(g_stand.calls[0].columns, k.slice_columns) << k.type << " at " << k.dpi;
    }
}

// ---------------------------------------------------------------------------
// The merged record and its templates
// ---------------------------------------------------------------------------

TEST_F(PluginBody, TemplateTypes)
{
    struct Case {
        uint32_t requested, stored;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 2}, {6, 3}, {67, 67}, {73, 67}};
    for (const Case& k : cases) {
        Image image = row_image(300, 200, 500);
        kv_template* out = nullptr;
        ASSERT_EQ(run(nullptr, image.get(), k.requested, &out), KV_OK) << k.requested;
        Template t(out);
        EXPECT_EQ(out->type, k.stored) << k.requested;
        const uint8_t* data = kv_template_get_data(out);
        const uint32_t size = kv_template_get_size(out);
        kv_minutiae_record r{};
        switch (k.stored) {
        case 1:
            ASSERT_EQ(kv_fmr_read_b(data, size, &r), KV_OK);
            break;
        case 3:
            ASSERT_EQ(kv_fmr_read_a(data, size, &r), KV_OK);
            break;
        default:
            ASSERT_EQ(kv_bit_read_minutiae(data, size, &r), KV_OK) << k.requested;
            if (k.requested != 73) {  // 73 is a group around the template
                kv_tlv_item item;
                EXPECT_EQ(kv_bit_find_data_object(data, size, 0, KV_BIT_QUALITY, &item), KV_OK)
                    << k.requested;
            }
        }
        EXPECT_EQ(r.count, 5) << k.requested;
    }
}

TEST_F(PluginBody, GridsOfTheSlicesAreStacked)
{
    // Slices of 96 rows give grids of 8 cell rows; the second and later
    // slices' grids start 5 cell rows further down.
    Image image = row_image(300, 200, 500);
    kv_template* out = nullptr;
    ASSERT_EQ(run(nullptr, image.get(), 67, &out), KV_OK);
    Template t(out);
    kv_tlv_item grids, picture, info;
    ASSERT_EQ(
        kv_bit_parse(kv_template_get_data(out), kv_template_get_size(out), nullptr, &grids, &picture, &info),
        KV_OK);
    // cell, row offset, rows, column offset, columns, then two bytes a cell.
    ASSERT_GE(grids.length, 5u);
    const uint8_t* g = grids.value;
    EXPECT_EQ(g[0], 12);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 25);  // (240 + 5 * 12) / 12
    EXPECT_EQ(int8_t(g[3]), -4);
    EXPECT_EQ(g[4], 17);
    ASSERT_EQ(grids.length, 5u + 2u * 25 * 17);
    std::vector<int> first_column;
    for (int r = 0; r < 25; ++r)
        first_column.push_back(g[5 + 2 * r * 17]);
    EXPECT_EQ(first_column,
              (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5}));
    EXPECT_EQ(picture.length, 0u);
    ASSERT_EQ(info.length, 6u);
    EXPECT_EQ(info.value[1] | info.value[2] << 8, 300);
}

TEST_F(PluginBody, FingerQualityIsTheRoundedMeanOfTheSlices)
{
    const uint8_t qualities[] = {40, 0, 61, 0, 0};  // (101 + 1) / 2
    g_stand.fill = [&](kv_minutiae_context& ctx, int index) { ctx.record.finger_quality = qualities[index]; };
    Image image = row_image(300, 200, 500);
    kv_template* out = nullptr;
    ASSERT_EQ(run(nullptr, image.get(), 4, &out), KV_OK);
    Template t(out);
    EXPECT_EQ(read_record(out).finger_quality, 51);

    g_stand = Stand();
    g_stand.fill = [](kv_minutiae_context&, int) {};
    ASSERT_EQ(run(nullptr, image.get(), 4, &out), KV_OK);
    Template none(out);
    EXPECT_EQ(read_record(out).finger_quality, 0);
}

TEST_F(PluginBody, MoreThan255MinutiaeStopAt255)
{
    // A hundred minutiae in the middle of every slice, none near another.
    g_stand.fill = [](kv_minutiae_context& ctx, int index) {
        for (int i = 0; i < 100; ++i)
            ctx.record.minutiae[i] = {40, uint16_t(600 * index + 6 * i), 0, 1, 50, 3};
        ctx.record.count = 100;
    };
    Image image = row_image(300, 200, 500);
    kv_template* out = nullptr;
    ASSERT_EQ(run(nullptr, image.get(), 1, &out), KV_OK);
    Template t(out);
    const kv_minutiae_record r = read_record(out);
    ASSERT_EQ(r.count, 255);
    // The first two slices fill 200 places, the third the rest.
    int third = 0;
    for (int i = 0; i < r.count; ++i)
        third += r.minutiae[i].x >= 1200 && r.minutiae[i].x < 1800;
    EXPECT_EQ(third, 55);
}

TEST_F(PluginBody, FlaggedImageDropsItsPixels)
{
    for (bool flagged : {false, true}) {
        Image image = row_image(300, 200, 500);
        if (flagged) {
            kv_image_set_unflagged(image.get(), 0);
            kv_image_mark_pixels_used(image.get());
        }
        kv_template* out = nullptr;
        ASSERT_EQ(run(nullptr, image.get(), 1, &out), KV_OK);
        Template t(out);
        EXPECT_EQ(image->pixels == nullptr, flagged);
    }
}

// ---------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------

TEST_F(PluginBody, Refusals)
{
    kv_template* const untouched = reinterpret_cast<kv_template*>(0x1);
    struct Case {
        const char* what;
        uint16_t rows, v, h;
        uint32_t type;
        int fail_at;
        kv_status answer;
        int grids;  // 0 as asked for, 1 the second slice's wider, 2 none
        kv_status expected;
        size_t calls;
    };
    const Case cases[] = {
        {"no vertical resolution", 300, 0, 0, 1, -1, 0, 0, KV_ERR_WRONG_TYPE, 0},
        {"resolutions differ", 300, 500, 400, 1, -1, 0, 0, KV_ERR_WRONG_TYPE, 0},
        {"too few rows", 23, 500, 500, 1, -1, 0, 0, KV_ERR_BAD_ARGUMENT, 0},
        {"type 0", 300, 500, 500, 0, -1, 0, 0, KV_ERR_UNSUPPORTED, 0},
        {"type 7", 300, 500, 500, 7, -1, 0, 0, KV_ERR_UNSUPPORTED, 0},
        {"type 72", 300, 500, 500, 72, -1, 0, 0, KV_ERR_UNSUPPORTED, 0},
        {"type 74", 300, 500, 500, 74, -1, 0, 0, KV_ERR_UNSUPPORTED, 0},
        {"type 75", 300, 500, 500, 75, -1, 0, 0, KV_ERR_UNSUPPORTED, 0},
        // The pipeline's status mapped, from whichever slice fails.
        {"pipeline 14", 300, 500, 500, 1, 2, 14, 0, KV_ERR_BAD_ARGUMENT, 3},
        {"pipeline 9", 300, 500, 500, 67, 0, 9, 0, KV_ERR_NO_MEMORY, 1},
        {"pipeline 24", 300, 500, 500, 1, 4, 24, 0, KV_ERR_FAILURE, 5},
        {"pipeline 13", 300, 500, 500, 1, 4, 13, 0, KV_ERR_WRONG_TYPE, 5},
        // Grids: missing, or inconsistent between slices.
        {"grids of another width", 300, 500, 500, 67, -1, 0, 1, KV_ERR_FAILURE, 2},
        {"grids missing", 300, 500, 500, 73, -1, 0, 2, KV_ERR_FAILURE, 1},
        {"grids of another width, none asked for", 300, 500, 500, 1, -1, 0, 1, KV_OK, 5},
        {"grids missing, none asked for", 300, 500, 500, 2, -1, 0, 2, KV_OK, 5},
    };
    for (const Case& k : cases) {
        g_stand = Stand();
        g_stand.fail_at = k.fail_at;
        g_stand.answer = k.answer;
        if (k.grids == 1)
            g_stand.fill = [](kv_minutiae_context& ctx, int index) {
                add_grids(ctx, 8, index == 0 ? 17 : 18, 1);
            };
        else if (k.grids == 2)
            g_stand.fill = [](kv_minutiae_context&, int) {};
        Image image = row_image(k.rows, 200, k.v, k.h);
        kv_template* out = untouched;
        const kv_status st = run(nullptr, image.get(), k.type, &out);
        EXPECT_EQ(st, k.expected) << k.what;
        EXPECT_EQ(g_stand.calls.size(), k.calls) << k.what;
        if (st == KV_OK) {
            kv_template_release(out);
        } else {
            EXPECT_EQ(out, untouched) << k.what;
        }
    }
    kv_template* out = untouched;
    Image image = row_image(300, 200, 500);
    EXPECT_EQ(run(nullptr, nullptr, 1, &out), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(run(nullptr, image.get(), 1, nullptr), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, untouched);
}

// The merged record, each of its grids and their growth fail in turn; each
// returns 9 with nothing left behind (LSan checks) until the run succeeds.
TEST_F(PluginBody, OutOfMemory)
{
    // Slice grids a cell larger than the slice each way, as the pipeline's
    // padding makes them, so the record's grids must grow.
    g_stand.fill = [](kv_minutiae_context& ctx, int index) { add_grids(ctx, 9, 18, uint8_t(index)); };
    kv_template* const untouched = reinterpret_cast<kv_template*>(0x1);
    int failures = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 20);
        g_stand.calls.clear();
        g_allocs_left = n;
        Image image = row_image(300, 200, 500);
        kv_template* out = untouched;
        const kv_status st = run(nullptr, image.get(), 67, &out);
        if (st == KV_OK) {
            kv_template_release(out);
            break;
        }
        EXPECT_EQ(st, KV_ERR_NO_MEMORY) << n;
        EXPECT_EQ(out, untouched) << n;
        ++failures;
    }
    // The record, its two grids, then both grids growing for the fourth
    // slice (24 cell rows) and again for the fifth (29).
    EXPECT_EQ(failures, 7);
}

// ---------------------------------------------------------------------------
// Whole extractions
// ---------------------------------------------------------------------------

// The synthetic finger (ridges 4.5 pixels apart on its canvas) sampled at
// `step` canvas pixels a pixel around the canvas centre: step 0.5 gives
// ridges 9 pixels apart, as at 500 dpi; step 1 as at 250 dpi.
Image finger_image(const synthetic::Finger& finger, uint16_t rows, uint16_t columns, double step,
                   uint16_t dpi)
{
    std::vector<uint8_t> pixels(size_t(rows) * columns);
    const double centre = (synthetic::kCanvas - 1) / 2.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double y = centre + (r - rows / 2.0) * step, x = centre + (c - columns / 2.0) * step;
            const int y0 = std::clamp(int(y), 0, synthetic::kCanvas - 2);
            const int x0 = std::clamp(int(x), 0, synthetic::kCanvas - 2);
            const double fy = std::clamp(y - y0, 0.0, 1.0), fx = std::clamp(x - x0, 0.0, 1.0);
            const float* p = &finger.ridges[size_t(y0) * synthetic::kCanvas + x0];
            const double v = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) +
                             fy * ((1 - fx) * p[synthetic::kCanvas] + fx * p[synthetic::kCanvas + 1]);
            pixels[size_t(r) * columns + c] = uint8_t(std::clamp(128.0 - 100.0 * v, 0.0, 255.0));
        }
    return Image(kv_image_create(rows, columns, dpi, dpi, pixels.data(), 0));
}

TEST(PluginExtraction, SyntheticFingerEndToEnd)
{
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    struct Case {
        const kv_extractor* x;
        uint16_t rows, columns;
        double step;
        uint16_t dpi;
        uint32_t type;
        uint32_t stored;
    };
    const Case cases[] = {
        {&kv_extractor_plugin, 240, 200, 0.5, 500, 1, 1},  // 4 slices
        {&kv_extractor_plugin, 240, 200, 0.5, 500, 2, 2},
        {&kv_extractor_plugin, 240, 200, 0.5, 500, 67, 67},
        {&kv_extractor_plugin_2048, 240, 200, 0.5, 500, 73, 67},
        {&kv_extractor_plugin_4096, 120, 100, 1.0, 250, 3, 3},  // 4 slices at half scale
    };
    for (const Case& k : cases) {
        Image image = finger_image(finger, k.rows, k.columns, k.step, k.dpi);
        kv_template* out = nullptr;
        ASSERT_EQ(k.x->extract(nullptr, image.get(), nullptr, k.type, &out), KV_OK) << k.type;
        Template t(out);
        ASSERT_EQ(kv_template_get_type(out), k.stored);
        const uint8_t* data = kv_template_get_data(out);
        const uint32_t size = kv_template_get_size(out);
        kv_minutiae_record r{};
        const uint16_t height = uint16_t(k.rows * (k.dpi == 250 ? 2 : 1));
        const uint16_t width = uint16_t(k.columns * (k.dpi == 250 ? 2 : 1));
        if (k.stored == 1 || k.stored == 3) {
            ASSERT_EQ(k.stored == 1 ? kv_fmr_read_b(data, size, &r) : kv_fmr_read_a(data, size, &r), KV_OK);
            EXPECT_EQ(r.height, height) << k.type;
            EXPECT_EQ(r.width, width) << k.type;
            EXPECT_EQ(r.resolution, 197);
            EXPECT_GT(r.finger_quality, 0) << k.type;
            for (int i = 0; i < r.count; ++i) {
                EXPECT_LT(r.minutiae[i].y, height) << k.type;
                EXPECT_LT(r.minutiae[i].x, width) << k.type;
            }
            // Quality first (the default order).
            for (int i = 1; i < r.count; ++i)
                EXPECT_GE(r.minutiae[i - 1].quality, r.minutiae[i].quality) << k.type;
        } else {
            ASSERT_EQ(kv_bit_read_minutiae(data, size, &r), KV_OK) << k.type;
        }
        EXPECT_GE(r.count, 8) << k.type;
        // Every slice adds its own rows: minutiae come from the top quarter
        // and the bottom quarter of the image.
        int top = height, bottom = 0;
        for (int i = 0; i < r.count; ++i) {
            top = std::min(top, int(r.minutiae[i].y));
            bottom = std::max(bottom, int(r.minutiae[i].y));
        }
        EXPECT_LT(top, height / 4) << k.type;
        EXPECT_GT(bottom, height * 3 / 4) << k.type;
        if (k.stored == 67) {
            kv_tlv_item grids, picture, info;
            ASSERT_EQ(kv_bit_parse(data, size, nullptr, &grids, &picture, &info), KV_OK);
            ASSERT_GE(grids.length, 5u);
            EXPECT_EQ(grids.value[0], 12);
            EXPECT_EQ(grids.length, 5u + 2u * grids.value[2] * grids.value[4]);
            EXPECT_GE(grids.value[2], k.rows / 12);
        }
    }
}

}  // namespace

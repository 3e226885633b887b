/*
 * Runs the minutiae extraction pipeline on synthetic prints and checks what it leaves behind: the
 * record and its header, the grids, the singular points, the kept ridge map, the curvature entries
 * and the encoded outputs. It also checks argument ranges, writer statuses, and that the pipeline
 * releases pixel buffers it is given ownership of. extract_context wraps kv_minutiae_extract and
 * asks for the context output, which callers release with kv_minutiae_context_free. fake_tracer
 * and failing_tracer plant curvature entries through the tracer slots. failing_after makes
 * allocations fail after a countdown held in a global. hash_of folds a whole context into 64 bits
 * so that the table in WholeExtractionBytesPinned pins every extraction byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_blocks.h"
#include "extract/pipeline/kv_minutiae_pipeline.h"
#include "support/synthetic_finger.h"
#include "support/synthetic_print.h"

namespace {

using synthetic::synthetic_print;

// Returns a malloc'd copy that can be passed with KV_MX_OWNS_PIXELS, after which the pipeline, not
// the test, releases it on every path.
[[maybe_unused]] uint8_t* heap_copy(const std::vector<uint8_t>& pixels)
{
    auto* p = static_cast<uint8_t*>(std::malloc(pixels.size()));
    std::memcpy(p, pixels.data(), pixels.size());
    return p;
}

// Fixes finger 1, impression 0, minimum 0 and order 21, and takes the maximum and the optional
// mask from the caller. The result is the output buffer reinterpreted as a context. EXPECT rather
// than ASSERT lets the pointer still be returned on failure, and each caller then checks it with
// ASSERT_NE.
kv_minutiae_context* extract_context(std::vector<uint8_t>& pixels, uint16_t rows, uint16_t columns,
                                     uint16_t flags, uint8_t maximum = 255, const uint8_t* mask = nullptr)
{
    uint8_t* out = nullptr;
    uint32_t size = 0;
    const kv_status st = kv_minutiae_extract(pixels.data(), mask, rows, columns, 1, 0, 0, 0, maximum, 21,
                                             flags, KV_MX_OUT_CONTEXT, &out, &size, nullptr, nullptr);
    EXPECT_EQ(st, KV_OK);
    // With the context output kind, the size reported is exactly one kv_minutiae_context.
    EXPECT_EQ(size, sizeof(kv_minutiae_context));
    return reinterpret_cast<kv_minutiae_context*>(out);
}

// The four phase turns of the synthetic print, in pixels of a 204 x 204
// image, are found as minutiae within a few pixels.
TEST(MinutiaePipeline, SyntheticPrintGivesItsMinutiae)
{
    auto pixels = synthetic_print(204, 204);
    kv_minutiae_context* ctx = extract_context(pixels, 204, 204, 0x0472);
    ASSERT_NE(ctx, nullptr);
    const kv_minutiae_record& rec = ctx->record;
    EXPECT_EQ(rec.height, 204);
    EXPECT_EQ(rec.width, 204);
    EXPECT_EQ(rec.resolution, KV_RECORD_RESOLUTION);
    EXPECT_EQ(rec.product_id, KV_MINUTIAE_PRODUCT_ID);
    EXPECT_EQ(rec.finger_position, 1);
    EXPECT_GT(ctx->quality, 50);
    // The area is counted in whole 12 x 12 blocks of 144 pixels.
    EXPECT_EQ(ctx->area % 144, 0u);
    // Each pair is {y, x}. A minutia matches when it lies within 5 pixels on both axes.
    const int expected[][2] = {{61, 71}, {112, 122}, {143, 61}, {71, 143}};
    ASSERT_EQ(rec.count, 4);
    for (const auto& e : expected) {
        bool found = false;
        // found is ORed over every minutia, so any one near the expected point is enough, and
        // extra near-misses do not hurt.
        for (int i = 0; i < rec.count; ++i)
            found |= std::abs(rec.minutiae[i].y - e[0]) <= 5 && std::abs(rec.minutiae[i].x - e[1]) <= 5;
        EXPECT_TRUE(found) << e[0] << "," << e[1];
    }
    for (int i = 0; i < rec.count; ++i) {
        EXPECT_GE(rec.minutiae[i].quality, 10);
        EXPECT_TRUE(rec.minutiae[i].kind == 3 || rec.minutiae[i].kind == 4)
            << int(rec.minutiae[i].kind);  // period 9 - 5
    }
    // Order 21: quality, highest first.
    for (int i = 1; i < rec.count; ++i)
        EXPECT_GE(rec.minutiae[i - 1].quality, rec.minutiae[i].quality);
    // The grids were asked for (0x0010, 0x0020).
    EXPECT_EQ(ctx->orientation.rows, 17);
    // 204 / 12 = 17 cells on each side.
    EXPECT_EQ(ctx->frequency.columns, 17);
    EXPECT_EQ(ctx->orientation.cell_height, 12);
    kv_minutiae_context_free(ctx);
}

TEST(MinutiaePipeline, ArgumentChecks)
{
    auto pixels = synthetic_print(48, 48);
    struct Case {
        uint8_t finger, impression, order;
        uint16_t flags;
        uint16_t size;
        kv_status expected;
    };
    // The fields are finger, impression, order, flags, side and expected status. The last row has
    // side 35, which is below the 36 rows that three blocks of 12 need.
    const Case cases[] = {
        {10, 29, 0x15, 0, 48, KV_OK},       {0, 8, 0x01, 0, 48, KV_OK},
        {11, 0, 0x15, 0, 48, KV_ERR_RANGE}, {0, 4, 0x15, 0, 48, KV_ERR_RANGE},
        {0, 0, 0x25, 0, 48, KV_ERR_RANGE},  {0, 0, 0x16, 0, 48, KV_ERR_RANGE},
        {0, 0, 0x10, 0, 48, KV_ERR_RANGE},  {0, 0, 0x15, 0x1800, 48, KV_ERR_UNSUPPORTED},
        {0, 0, 0x15, 0, 35, KV_ERR_RANGE},  // fewer than three blocks of 12
    };
    // Each case runs twice: once with a borrowed buffer and once with a heap copy the pipeline
    // owns.
    for (const Case& k : cases)
        for (bool owned : {false, true}) {
            // An owned buffer is freed on every path (the sanitizer sees a
            // leak or a double free otherwise).
            std::vector<uint8_t> image(size_t(k.size) * k.size, 128);
            for (uint32_t r = 0; r < k.size; ++r)
                std::memcpy(&image[r * k.size], &pixels[r * 48], k.size);
            uint8_t* buffer = owned ? heap_copy(image) : image.data();
            // out and size start as junk (the vector object's address and 77). This lets the
            // failure branch show that the call resets them to null and 0.
            uint8_t* out = reinterpret_cast<uint8_t*>(&image);
            uint32_t size = 77;
            const uint16_t flags = uint16_t(k.flags | (owned ? KV_MX_OWNS_PIXELS : 0));
            EXPECT_EQ(kv_minutiae_extract(buffer, nullptr, k.size, k.size, k.finger, k.impression, 0, 0, 64,
                                          k.order, flags, KV_MX_OUT_RECORD_B, &out, &size, nullptr, nullptr),
                      k.expected)
                << int(k.finger) << " " << int(k.impression) << " " << int(k.order) << " " << owned;
            if (k.expected == KV_OK) {
                EXPECT_NE(out, nullptr);
                EXPECT_GT(size, 0u);
            } else {
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(size, 0u);
            }
            // Only a successful output is freed. On failure out must already be null, and passing
            // nullptr keeps the junk address from ever reaching free.
            std::free(k.expected == KV_OK ? out : nullptr);
        }
}

TEST(MinutiaePipeline, LargeRasterIsCutToWholeBlocks)
{
    // 1200 rows keep 1116 (93 blocks of 12), from a multiple of 12 inside
    // the raster.
    const uint16_t rows = 1200, columns = 48;
    // Stripes with a period of 9 pixels across the columns, slanted by 0.2 of a column per row,
    // cover the whole raster with ridge-like texture.
    std::vector<uint8_t> pixels(size_t(rows) * columns);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            pixels[r * columns + c] = uint8_t(128 + 90 * std::cos(2 * M_PI * (c + 0.2 * r) / 9.0));
    kv_minutiae_context* ctx = extract_context(pixels, rows, columns,
                                               KV_MX_ORIENTATION_GRID | KV_MX_RIDGE_MAP);
    ASSERT_NE(ctx, nullptr);
    // 93 x 12 = 1116 rows kept. The 48 columns give 4 cells.
    EXPECT_EQ(ctx->orientation.rows, 93);
    EXPECT_EQ(ctx->orientation.columns, 4);
    // param_b of the orientation grid holds the first kept row of the input.
    const int start = ctx->orientation.param_b;
    EXPECT_EQ(start % 12, 0);
    EXPECT_GE(start, 0);
    EXPECT_LE(start + 1116, 1200);
    EXPECT_EQ(ctx->record.height, rows);
    // The kept ridge map has the input's size; rows outside the cut are 255.
    ASSERT_NE(ctx->work, nullptr);
    EXPECT_EQ(ctx->ridge_rows, rows);
    // Only column 10 is sampled. Rows outside the cut must read 255, and kept rows 0 or 1.
    for (int r = 0; r < rows; ++r) {
        const bool kept = r >= start && r < start + 1116;
        if (!kept)
            ASSERT_EQ(ctx->work[r * columns + 10], 255) << r;
        else
            ASSERT_LE(ctx->work[r * columns + 10], 1) << r;
    }
    kv_minutiae_context_free(ctx);
}

TEST(MinutiaePipeline, HalfScaleDoublesEverything)
{
    // 102 x 102 at half scale stands for the 204 x 204 print, so the record reports 204.
    auto pixels = synthetic_print(102, 102);
    kv_minutiae_context* ctx = extract_context(pixels, 102, 102, KV_MX_HALF_SCALE | 0x003E);
    ASSERT_NE(ctx, nullptr);
    const kv_minutiae_record& rec = ctx->record;
    EXPECT_EQ(rec.height, 204);
    EXPECT_EQ(rec.width, 204);
    for (int i = 0; i < rec.count; ++i) {
        // Every coordinate is doubled on the way out, so all of them are even.
        EXPECT_EQ(rec.minutiae[i].y % 2, 0);
        EXPECT_EQ(rec.minutiae[i].x % 2, 0);
    }
    for (const kv_singular_list* list : {&ctx->cores, &ctx->deltas})
        for (int i = 0; i < list->count; ++i) {
            EXPECT_EQ(list->entries[i].y % 2, 0);
            EXPECT_EQ(list->entries[i].x % 2, 0);
        }
    for (const kv_cell_map* grid : {&ctx->orientation, &ctx->frequency}) {
        EXPECT_EQ(grid->cell_height, 12);
        // The grid offsets are doubled too.
        EXPECT_EQ(grid->param_a % 2, 0);
        EXPECT_EQ(grid->param_b % 2, 0);
    }
    EXPECT_EQ(ctx->zonal_quality.cell_height, 12);
    EXPECT_EQ(ctx->zonal_quality.cell_width, 12);
    EXPECT_EQ(ctx->centre_y % 2, 0);
    EXPECT_EQ(ctx->centre_x % 2, 0);
    // Four times the working area: whole blocks of 6 x 6, times 4.
    EXPECT_GT(ctx->area, 0u);
    // 4 * 36 = 144: each 6 x 6 working block counts four times its area.
    EXPECT_EQ(ctx->area % (4 * 36), 0u);
    kv_minutiae_context_free(ctx);
}

TEST(MinutiaePipeline, OffsetsClampAtZero)
{
    kv_minutiae_context* ctx = kv_minutiae_context_create();
    ASSERT_NE(ctx, nullptr);
    ctx->record.count = 2;
    // The first two fields are y and x.
    ctx->record.minutiae[0] = {2, 30, 0, 1, 50, 3};
    ctx->record.minutiae[1] = {20, 3, 0, 1, 50, 3};
    ctx->cores.count = 1;
    ctx->cores.entries[0] = {1, 40, {0, 0, 0}, 0};
    ctx->deltas.count = 1;
    ctx->deltas.entries[0] = {30, 2, {0, 0, 0}, 0};
    kv_minutiae_move_by_offsets(ctx, -4, -5);
    // 2 - 4 falls below zero and stops at 0. 30 - 5 = 25.
    EXPECT_EQ(ctx->record.minutiae[0].y, 0);
    EXPECT_EQ(ctx->record.minutiae[0].x, 25);
    EXPECT_EQ(ctx->record.minutiae[1].y, 16);
    // 3 - 5 stops at 0, while 20 - 4 = 16.
    EXPECT_EQ(ctx->record.minutiae[1].x, 0);
    EXPECT_EQ(ctx->cores.entries[0].y, 0);  // would wrap to 65533
    EXPECT_EQ(ctx->cores.entries[0].x, 35);
    // The delta's x, 2 - 5, also clamps to 0.
    EXPECT_EQ(ctx->deltas.entries[0].x, 0);
    kv_minutiae_move_by_offsets(ctx, 6, 7);
    // The second move starts from the clamped values: 16 + 6 = 22 and 0 + 7 = 7. The lost 3 is not
    // restored.
    EXPECT_EQ(ctx->record.minutiae[1].y, 22);
    EXPECT_EQ(ctx->record.minutiae[1].x, 7);
    kv_minutiae_context_free(ctx);
}

TEST(MinutiaePipeline, CountsAndMasks)
{
    auto pixels = synthetic_print(204, 204);
    // The maximum keeps the best by quality.
    kv_minutiae_context* two = extract_context(pixels, 204, 204, 0, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->record.count, 2);
    kv_minutiae_context_free(two);

    // A mask without valid pixels leaves no minutia.
    std::vector<uint8_t> mask(204 * 204, 0);
    kv_minutiae_context* masked = extract_context(pixels, 204, 204, 0, 255, mask.data());
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(masked->record.count, 0);
    kv_minutiae_context_free(masked);
    // A mask valid everywhere keeps them all.
    std::fill(mask.begin(), mask.end(), 255);
    kv_minutiae_context* open = extract_context(pixels, 204, 204, 0, 255, mask.data());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->record.count, 4);
    kv_minutiae_context_free(open);

    // Minimum 1 on an image without minutiae: 24 and nothing written.
    std::vector<uint8_t> flat(204 * 204, 200);
    uint8_t* out = flat.data();
    uint32_t size = 5;
    // The 1 before the maximum 64 is the minimum count. A flat image yields none, so the call
    // fails, and out and size (preset to the image and 5) are reset.
    EXPECT_EQ(kv_minutiae_extract(flat.data(), nullptr, 204, 204, 0, 0, 0, 1, 64, 21, 0, KV_MX_OUT_CARD, &out,
                                  &size, nullptr, nullptr),
              KV_MX_TOO_FEW);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    // An unknown kind succeeds without output.
    EXPECT_EQ(kv_minutiae_extract(flat.data(), nullptr, 204, 204, 0, 0, 0, 0, 64, 21, 0, 5, &out, &size,
                                  nullptr, nullptr),
              KV_OK);
    EXPECT_EQ(out, nullptr);
}

TEST(MinutiaePipeline, WriterStatusPassesUnchanged)
{
    kv_minutiae_context* ctx = kv_minutiae_context_create();
    ASSERT_NE(ctx, nullptr);
    ctx->record.resolution = 100;  // no writer accepts it
    ctx->record.count = 1;
    ctx->record.minutiae[0] = {20, 30, 0, 1, 50, 3};
    // Each writer kind gets the same record with resolution 100. out and size are preset to junk
    // to show that every writer's failure resets them.
    for (uint32_t kind : {KV_MX_OUT_RECORD_B, KV_MX_OUT_CARD, KV_MX_OUT_RECORD_A}) {
        uint8_t* out = reinterpret_cast<uint8_t*>(ctx);
        uint32_t size = 3;
        EXPECT_EQ(kv_minutiae_write_output(ctx, {kind, nullptr, 100, 100, false}, &out, &size), KV_ERR_FORMAT)
            << kind;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    kv_minutiae_context_free(ctx);
}

// A second tracer that leaves two curvature entries as the full tracer does.
kv_status fake_tracer(const kv_raster_desc*, uint8_t*, const uint8_t*, uint32_t, uint32_t, const uint8_t*,
                      kv_minutiae_context* ctx, uint32_t base)
{
    // Fills entries base + 5 and base + 9 with three bytes each: the id, 2 and 64. Any earlier
    // data is freed first, so two passes over the same entries do not leak.
    for (uint32_t id : {5u, 9u}) {
        kv_curvature_entry& e = ctx->curvature[base + id];
        std::free(e.data);
        e.data = static_cast<uint8_t*>(std::malloc(3));
        e.data[0] = uint8_t(id);
        e.data[1] = 2;
        e.data[2] = 64;
        e.length = 3;
    }
    return KV_OK;
}

kv_status failing_tracer(const kv_raster_desc*, uint8_t*, const uint8_t*, uint32_t, uint32_t, const uint8_t*,
                         kv_minutiae_context* ctx, uint32_t base)
{
    // Plants the same entries as fake_tracer, then reports out of memory. The pipeline must still
    // free them on its error path.
    fake_tracer(nullptr, nullptr, nullptr, 0, 0, nullptr, ctx, base);
    return KV_ERR_NO_MEMORY;
}

TEST(MinutiaePipeline, CurvatureGroupEncoding)
{
    kv_minutiae_context* ctx = kv_minutiae_context_create();
    ASSERT_NE(ctx, nullptr);
    // Base 28 puts the entries at 33 and 37 (28 + 5 and 28 + 9).
    fake_tracer(nullptr, nullptr, nullptr, 0, 0, nullptr, ctx, 28);
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(kv_minutiae_curvature_group(ctx, &bytes, &size), KV_OK);
    // The indices 33 and 37 appear in order, each followed by its entry's three bytes 5, 2, 64 and
    // 9, 2, 64.
    const std::vector<uint8_t> expected = {0xF0, 0x14,                                        //
                                           0xF1, 0x08, 0xC0, 0x01, 33, 0xC1, 0x03, 5, 2, 64,  //
                                           0xF1, 0x08, 0xC0, 0x01, 37, 0xC1, 0x03, 9, 2, 64};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), expected);
    std::free(bytes);
    kv_minutiae_context_free(ctx);
}

// The primary's minutiae link: a 204 x 204 image at 518 dpi handed over with
// its pixels (0x2000) and the flag word 0x4472, output kind 2.
TEST(MinutiaePipeline, PrimaryCardTemplateReadsBack)
{
    const auto image = synthetic_print(204, 204);
    struct Case {
        uint16_t flags;
        kv_ridge_tracer second;
        bool image_object;
        bool group;
    };
    // The fields are flags, the second tracer, whether the card carries an image object, and
    // whether a curvature group is written. The last case borrows the test's pixels instead of
    // handing them over.
    const Case cases[] = {
        {0x4472 | KV_MX_OWNS_PIXELS, nullptr, false, false},
        {0x4472 | KV_MX_OWNS_PIXELS | KV_MX_CARD_IMAGE, nullptr, true, false},
        {0x4472 | KV_MX_OWNS_PIXELS, fake_tracer, false, true},
        {0x4472, fake_tracer, false, true},
    };
    for (const Case& k : cases) {
        // An owned buffer is a heap copy the pipeline frees. Otherwise the const image is lent
        // through const_cast.
        uint8_t* pixels = (k.flags & KV_MX_OWNS_PIXELS) ? heap_copy(image)
                                                        : const_cast<uint8_t*>(image.data());
        uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(kv_minutiae_extract(pixels, nullptr, 204, 204, 3, 0, 0, 0, 64, 21, k.flags, KV_MX_OUT_CARD,
                                      &out, &size, kv_minutiae_trace_ridges_lite, k.second),
                  KV_OK)
            << k.flags;
        ASSERT_NE(out, nullptr);
        // kv_bit_is_template returning the full size shows the output is exactly one template.
        ASSERT_EQ(kv_bit_is_template(out, size), size);

        kv_minutiae_record rec = {};
        ASSERT_EQ(kv_bit_read_minutiae(out, size, &rec), KV_OK);
        EXPECT_EQ(rec.count, 4);
        kv_tlv_item item;
        EXPECT_EQ(kv_bit_find_data_object(out, size, 0, KV_BIT_QUALITY, &item), KV_OK);
        EXPECT_EQ(item.length, 4u + rec.count);  // its marker and a byte a minutia
        kv_tlv_item grids, picture, info;
        ASSERT_EQ(kv_bit_parse(out, size, nullptr, &grids, &picture, &info), KV_OK);
        // 17 x 17 cells at two bytes a cell, plus the grid header, exceed 578 bytes.
        EXPECT_GT(grids.length, 2u * 17 * 17);
        EXPECT_EQ(picture.length != 0, k.image_object);
        ASSERT_EQ(info.length, 6u);
        // Bytes 1 and 2 of the info object hold the height 204, low byte first.
        EXPECT_EQ(info.value[1] | info.value[2] << 8, 204);
        ASSERT_EQ(kv_bit_find_data_object(out, size, 0, KV_MX_CURVATURE_SUMMARY, &item), KV_OK);
        ASSERT_EQ(item.length, 4u);
        // The curvature group appears exactly when a second tracer ran.
        EXPECT_EQ(kv_bit_find_data_object(out, size, 0, KV_MX_CURVATURE_GROUP, &item) == KV_OK, k.group);
        std::free(out);
    }
}

TEST(MinutiaePipeline, CurvatureEntriesFreedOnEveryKind)
{
    // Every output kind and a failing tracer: the entries' data are freed
    // once (the sanitizer reports a leak or a double free otherwise).
    const auto image = synthetic_print(204, 204);
    // Every output other than the context is a plain malloc block freed with free.
    for (uint32_t kind : {1u, 2u, 3u, 4u, 8u, 6u}) {
        std::vector<uint8_t> pixels = image;
        uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(kv_minutiae_extract(pixels.data(), nullptr, 204, 204, 3, 0, 0, 0, 64, 21, 0x4472, kind,
                                      &out, &size, fake_tracer, fake_tracer),
                  KV_OK)
            << kind;
        if (kind == KV_MX_OUT_CONTEXT) {
            auto* ctx = reinterpret_cast<kv_minutiae_context*>(out);
            // Entries 5 and 33 both hold fake_tracer's three bytes, so entries from both tracer
            // passes reach the returned context.
            EXPECT_EQ(ctx->curvature[5].length, 3u);
            EXPECT_EQ(ctx->curvature[33].length, 3u);
            kv_minutiae_context_free(ctx);
        } else {
            std::free(out);
        }
    }
    std::vector<uint8_t> pixels = image;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    // failing_tracer's status passes through unchanged, and no output is left behind.
    EXPECT_EQ(kv_minutiae_extract(pixels.data(), nullptr, 204, 204, 3, 0, 0, 0, 64, 21, 0x4472,
                                  KV_MX_OUT_CARD, &out, &size, fake_tracer, failing_tracer),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST(MinutiaePipeline, OtherKindsAndEntries)
{
    const auto image = synthetic_print(204, 204);
    struct Case {
        uint32_t kind;
        uint16_t flags;
    };
    for (const Case& k :
         {Case{1, 0x043E}, Case{1, 0x003E}, Case{3, 0x0400}, Case{3, 0}, Case{4, 0x0042}, Case{2, 0x04F2}}) {
        std::vector<uint8_t> pixels = image;
        uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(kv_minutiae_extract(pixels.data(), nullptr, 204, 204, 3, 0, 0, 0, 64, 21, k.flags, k.kind,
                                      &out, &size, nullptr, nullptr),
                  KV_OK)
            << k.kind << " " << k.flags;
        ASSERT_NE(out, nullptr);
        kv_minutiae_record rec = {};
        if (k.kind == 1) {
            EXPECT_EQ(kv_fmr_get_record_length(out, size), size);
            EXPECT_EQ(kv_fmr_read_b(out, size, &rec), KV_OK);
            kv_fmr_block block;
            // Each of the three block ids must be found in the kind-1 record.
            EXPECT_EQ(kv_fmr_find_block(out, size, 0xED0F, &block), 1);
            EXPECT_EQ(kv_fmr_find_block(out, size, 0xEDFF, &block), 1);
            EXPECT_EQ(kv_fmr_find_block(out, size, 0x0003, &block), 1);
        } else if (k.kind == 3) {
            EXPECT_EQ(kv_fmr_read_a(out, size, &rec), KV_OK);
        } else {
            EXPECT_EQ(kv_bit_read_minutiae(out, size, &rec), KV_OK);
            kv_tlv_item grids;
            EXPECT_EQ(kv_bit_parse(out, size, nullptr, &grids, nullptr, nullptr), KV_OK);
            EXPECT_GT(grids.length, 0u);
        }
        EXPECT_EQ(rec.count, 4) << k.kind;
        std::free(out);
    }

    // The list entry with kind 8, and the fixed-setting entry.
    std::vector<uint8_t> pixels = image;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    // The 3 before the order 21 caps the list at three minutiae, which the count check confirms.
    ASSERT_EQ(kv_minutiae_extract_list(pixels.data(), 204, 204, 0, 0, 0, 0, 3, 21, 0, KV_MX_OUT_CONTEXT, &out,
                                       &size),
              KV_OK);
    EXPECT_EQ(reinterpret_cast<kv_minutiae_context*>(out)->record.count, 3);
    kv_minutiae_context_free(reinterpret_cast<kv_minutiae_context*>(out));
    ASSERT_EQ(kv_minutiae_extract_simple(pixels.data(), 204, 204, &out, &size), KV_OK);
    kv_minutiae_record rec = {};
    EXPECT_EQ(kv_bit_read_minutiae(out, size, &rec), KV_OK);
    EXPECT_EQ(rec.count, 4);
    kv_tlv_item item;
    EXPECT_EQ(kv_bit_find_data_object(out, size, 0, KV_BIT_QUALITY, &item), KV_OK);
    std::free(out);
    // A null size pointer is refused before anything is written.
    EXPECT_EQ(kv_minutiae_extract_simple(pixels.data(), 204, 204, &out, nullptr), KV_ERR_BAD_ARGUMENT);
}

}  // namespace

namespace {

// The number of allocations still allowed before failing_after starts returning null.
int g_allocations_left = 0;
void* failing_after(std::size_t n)
{
    // Post-decrement: with n = 0 the first allocation fails, and with n = 2 two succeed and the
    // third fails. Once the counter goes negative, every later call fails as well.
    if (g_allocations_left-- <= 0)
        return nullptr;
    return std::malloc(n);
}

TEST(MinutiaePipeline, CoreOutOfMemoryAtEveryAllocation)
{
    // The n-th allocation of the core and its stages fails: 9, and nothing
    // leaks (the sanitizer checks); with enough allocations the call works.
    const auto image = synthetic_print(60, 60);
    bool completed = false;
    // n rises until the core finishes. Each failing n must report out of memory, and freeing the
    // context afterwards must release whatever the core built.
    for (int n = 0; n < 400 && !completed; ++n) {
        kv_minutiae_context* ctx = kv_minutiae_context_create();
        ASSERT_NE(ctx, nullptr);
        // The core takes its settings from the context rather than from arguments, so the flags,
        // grid and map requests and the maximum count are set directly before each run.
        ctx->flags = 0x01BE;
        ctx->orientation.flags = 3;
        ctx->frequency.flags = 3;
        ctx->zonal_quality.flags = 1;
        ctx->ridge_map_flags = 1;
        ctx->cores.owner = 1;
        ctx->deltas.owner = 1;
        ctx->record.header[KV_RECORD_HEADER_MAX_COUNT] = 64;
        std::vector<uint8_t> mask(60 * 60, 255);
        std::vector<uint8_t> pixels = image;
        g_allocations_left = n;
        const kv_status st = kv_minutiae_extract_core(pixels.data(), mask.data(), 60, 60, ctx, nullptr,
                                                      nullptr, failing_after);
        if (st == KV_OK)
            completed = true;
        else
            EXPECT_EQ(st, KV_ERR_NO_MEMORY) << n;
        kv_minutiae_context_free(ctx);
    }
    EXPECT_TRUE(completed);
}


// FNV-1a over everything an extraction leaves in its context.
struct context_hash {
    // Start value and multiplier of 64-bit FNV-1a. Each byte is XORed in, then the product wraps
    // modulo 2^64.
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T>
    void value(T v)
    {
        bytes(&v, sizeof v);
    }
    // The header fields come first, then presence flags, so a null grid and an empty one hash
    // differently. The 9 bytes per cell of the extension are hashed only for fine grids.
    void grid(const kv_cell_map& g, bool fine)
    {
        value(g.rows), value(g.columns), value(g.cell_height), value(g.cell_width), value(g.param_a),
            value(g.param_b);
        const std::size_t cells = std::size_t(g.rows) * g.columns;
        value(g.cells != nullptr);
        if (g.cells)
            bytes(g.cells, cells);
        value(g.extension != nullptr);
        if (fine && g.extension)
            bytes(g.extension, 9 * cells);
    }
    void singular(const kv_singular_list& list)
    {
        value(list.count);
        // The count is hashed as stored, but entries are read only up to KV_MAX_SINGULAR.
        for (int i = 0; i < list.count && i < KV_MAX_SINGULAR; ++i) {
            const kv_singular_point& p = list.entries[i];
            value(p.y), value(p.x), bytes(p.angles, 3), value(p.has_angle);
        }
    }
};

uint64_t hash_of(const kv_minutiae_context& ctx)
{
    context_hash h;
    const kv_minutiae_record& rec = ctx.record;
    h.value(rec.count), h.value(rec.height), h.value(rec.width), h.value(rec.finger_quality);
    h.bytes(rec.minutiae, sizeof(kv_minutia) * rec.count);
    h.singular(ctx.cores);
    h.singular(ctx.deltas);
    h.grid(ctx.zonal_quality, false);
    h.grid(ctx.orientation, true);
    h.grid(ctx.frequency, true);
    h.value(ctx.work != nullptr);
    if (ctx.work)
        h.bytes(ctx.work, std::size_t(ctx.ridge_rows) * ctx.ridge_columns);
    h.value(ctx.centre_y), h.value(ctx.centre_x), h.value(ctx.quality), h.value(ctx.area);
    h.bytes(ctx.curvature_summary, 4);
    // Each curvature entry adds its length, plus its data when present.
    for (const kv_curvature_entry& e : ctx.curvature) {
        h.value(e.length);
        if (e.data)
            h.bytes(e.data, e.length);
    }
    return h.h;
}

// A finger of the synthetic-finger family as an 8-bit image at twice its
// size (about 500 dots per inch): ridges dark, nearest-neighbour doubling.
std::vector<uint8_t> finger_image(int id, int pose, uint16_t side)
{
    const synthetic::Finger finger = synthetic::MakeFinger(id);
    const synthetic::Pose p = synthetic::ProbePose(pose);
    synthetic::Rendering rendering;
    // The frame is rendered at half the side, then each pixel is doubled in both directions
    // through r / 2 and c / 2.
    rendering.side = side / 2;
    const auto frame = synthetic::Impression(finger, p.dx, p.dy, p.degrees, uint32_t(77 + pose), rendering);
    std::vector<uint8_t> image(std::size_t(side) * side);
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c) {
            // A frame value of 1500 maps to 0 and 3795 to 255, since (3795 - 1500) / 9 = 255.
            // Values outside that range are clamped.
            const int v = (int(frame[(r / 2) * (side / 2) + c / 2]) - 1500) / 9;
            image[r * side + c] = uint8_t(std::clamp(v, 0, 255));
        }
    return image;
}

// The whole extraction's output on a set of synthetic prints, sizes and
// flag words, pinned: the speed work on its stages must leave every byte
// where it was.
TEST(MinutiaePipeline, WholeExtractionBytesPinned)
{
    struct pinned_case {
        int finger;  // -1: the synthetic print
        uint16_t rows, columns;
        double period;
        uint16_t flags;
        bool masked, noisy;
        uint64_t hash;
    };
    // Every stage flag plus the ridge tracers.
    constexpr uint16_t kAll = 0x01FE | KV_MX_RIDGE_TRACERS;
    const pinned_case cases[] = {
        {-1, 204, 204, 9.0, kAll, false, false, 0x2033a1df9a09c347ull},
        {-1, 300, 260, 8.0, kAll, true, true, 0x564473562e4f50f9ull},
        {-1, 257, 199, 10.0, kAll | KV_MX_HALF_SCALE, false, true, 0x52d3641d8f1999afull},
        {-1, 240, 240, 9.0, kAll | KV_MX_REDUCED, false, true, 0x96371eabba39a51dull},
        {-1, 1150, 130, 9.0, kAll, false, true, 0x227c4255ae0525baull},
        {0, 200, 200, 0, kAll, false, false, 0x343fcc613bd78b64ull},
        {1, 200, 200, 0, kAll, true, false, 0x51bae1f9c516f399ull},
        {2, 232, 232, 0, kAll, false, false, 0x9f6c7c59b983d8dbull},
        {3, 200, 200, 0, 0x0472, false, false, 0x21a410177c693fe1ull},
    };
    for (const pinned_case& c : cases) {
        // For a finger case, the id and the pose both take c.finger, and the image is square with
        // side c.rows. The columns field only describes it.
        std::vector<uint8_t> pixels = c.finger < 0 ? synthetic::synthetic_print(c.rows, c.columns, c.period)
                                                   : finger_image(c.finger, c.finger, c.rows);
        if (c.noisy) {
            // The seed depends only on the size, so the noise, a uniform shift from -30 to +30,
            // repeats exactly between runs.
            std::mt19937 random(c.rows * 7u + c.columns);
            for (uint8_t& p : pixels)
                p = uint8_t(std::clamp(int(p) + int(random() % 61) - 30, 0, 255));
        }
        std::vector<uint8_t> mask(pixels.size(), 255);
        // Every 7th pixel is visited, and those whose index is also a multiple of 3 become 0, so
        // every 21st pixel is invalid.
        for (std::size_t i = 0; i < mask.size(); i += 7)
            mask[i] = uint8_t(i % 3 ? 255 : 0);
        uint8_t* out = nullptr;
        uint32_t size = 0;
        const kv_status st = kv_minutiae_extract(pixels.data(), c.masked ? mask.data() : nullptr, c.rows, c.columns,
                                                 1, 0, 0, 0, 255, 21, c.flags, KV_MX_OUT_CONTEXT, &out, &size,
                                                 kv_minutiae_trace_ridges_lite, kv_minutiae_trace_ridges_lite);
        ASSERT_EQ(st, KV_OK) << c.rows << "x" << c.columns;
        // kv_minutiae_context_ptr frees the context when each iteration ends, even after a failed
        // expectation.
        kv_minutiae_context_ptr ctx(reinterpret_cast<kv_minutiae_context*>(out));
        // The message prints the actual hash in hex beside the count, so a changed case shows its
        // new value.
        EXPECT_EQ(hash_of(*ctx), c.hash) << c.finger << " " << c.rows << "x" << c.columns << " count "
                                        << int(ctx->record.count) << " 0x" << std::hex << hash_of(*ctx);
    }
}

}  // namespace

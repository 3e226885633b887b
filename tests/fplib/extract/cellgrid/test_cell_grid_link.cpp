// The cell-grid link's extractor: working size, raster preparation and the
// whole extraction into a type-77 template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_template.h"
#include "extract/cellgrid/kv_cell_grid_extract.h"
#include "extract/cellgrid/kv_cell_grid_link.h"
#include "fplib/extract/cellgrid/cell_grids.h"

namespace {

using namespace cell_test;

// The scaled row count is rounded up, and the resolution is then recomputed from the rounded
// count. Example: 100 rows at 254 dpi reach 204 rows, and 204 × 254 / 100 gives 518. A zero dpi or
// a zero side leaves every value as it came in.
TEST(CellGridLink, WorkingSizeAndResolution)
{
    struct Case {
        uint16_t v, h, rows, columns;
        uint16_t ev, eh, erows, ecolumns;
    };
    const Case cases[] = {
        {500, 500, 100, 100, 500, 500, 100, 100},  // at the target
        {254, 254, 100, 100, 518, 518, 204, 204},  // 197 rounded up to 204
        {254, 254, 100, 150, 518, 518, 204, 306},  // the longer side in proportion
        {0, 254, 100, 100, 0, 254, 100, 100},      // nothing divides by zero
        {254, 254, 0, 100, 254, 254, 0, 100},     {254, 254, 100, 0, 254, 254, 100, 0},
    };
    for (const Case& k : cases) {
        // The outputs start at 1, not at the expected values, so each case shows they are written
        // and not just left alone.
        uint16_t v = 1, h = 1, r = 1, c = 1;
        // With a null context the target is the default resolution, which the first case shows to
        // be 500.
        kv_minutiae_link_resolution(nullptr, k.v, k.h, k.rows, k.columns, &v, &h, &r, &c);
        EXPECT_EQ(v, k.ev) << k.v << " " << k.rows << "x" << k.columns;
        EXPECT_EQ(h, k.eh);
        EXPECT_EQ(r, k.erows);
        EXPECT_EQ(c, k.ecolumns);
    }
    // Here the working resolution comes from the context. 100 rows at 500 dpi would scale to 130.
    // The expected 132 rows match the same round-up, and 132 × 500 / 100 gives 660.
    kv_context* context = kv_context_retain_or_create(nullptr);
    ASSERT_EQ(kv_params_set_int(context, "kv.extractor.dpi", 650), KV_OK);
    uint16_t v = 0, h = 0, r = 0, c = 0;
    kv_minutiae_link_resolution(context, 500, 500, 100, 100, &v, &h, &r, &c);
    EXPECT_EQ(r, 132);
    EXPECT_EQ(v, 660);
    kv_context_release(context);
}

struct Body {
    kv_status status;
    Bytes bytes;
};

Body extract(const std::vector<uint8_t>& pixels, uint32_t rows, uint32_t columns,
             const uint8_t* mask = nullptr)
{
    // These non-null sentinels, never dereferenced, make a failed call prove it cleared both
    // outputs to null and 0. On success the buffer is the caller's to release with std::free.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    uint16_t size = 1;
    Body b;
    b.status = kv_minutiae_extract_body(pixels.data(), mask, rows, columns, &bytes, &size, nullptr);
    if (b.status == KV_OK) {
        b.bytes.assign(bytes, bytes + size);
        std::free(bytes);
    } else {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
    }
    return b;
}

// In the body, bytes 4 and 5 hold the cell counts per axis. Bytes 6 and 7 hold signed offsets, so
// they are read back as int8_t.
TEST(CellGridBody, CellsAndOffsetsBySide)
{
    struct Case {
        uint32_t side;
        kv_status status;
        uint8_t cells;
        int8_t offset;
    };
    const Case cases[] = {
        {100, KV_OK, 25, 0},
        {102, KV_OK, 26, -1},  // padded by 2: -(4 - 2) / 2
        {101, KV_OK, 25, 0},   // one pixel cut off: 1 / 2 = 0
        {11, KV_ERR_RANGE, 0, 0},
    };
    for (const Case& k : cases) {
        const Body b = extract(std::vector<uint8_t>(k.side * k.side, 120), k.side, k.side);
        ASSERT_EQ(b.status, k.status) << k.side;
        if (b.status != KV_OK)
            continue;
        EXPECT_EQ(b.bytes[4], k.cells);
        EXPECT_EQ(b.bytes[5], k.cells);
        EXPECT_EQ(int8_t(b.bytes[6]), k.offset);
        EXPECT_EQ(int8_t(b.bytes[7]), k.offset);
    }
}

kv_template* link_extract(const std::vector<uint8_t>& pixels, uint16_t side, uint16_t dpi, uint32_t type,
                          kv_status* status)
{
    // The image gets the same dpi on both axes and impression 29. It is released right after
    // extraction, and the caller owns the returned template.
    kv_image* image = kv_image_create(side, side, dpi, dpi, pixels.data(), 29);
    kv_template* out = nullptr;
    *status = kv_minutiae_link_extract(nullptr, image, nullptr, type, &out);
    kv_image_release(image);
    return out;
}

TEST(CellGridLink, FlatImagesAtBothResolutions)
{
    struct Case {
        uint16_t dpi;
        uint32_t size;
        uint8_t cells;
    };
    // At 500 dpi the 100-pixel side stays as it is and gives 25 cells. At 254 dpi it becomes 204
    // and gives 51 cells, so the template grows from 109 to 356 bytes.
    for (const Case& k : {Case{500, 109, 25}, Case{254, 356, 51}}) {
        kv_status status = -1;
        kv_template* t = link_extract(std::vector<uint8_t>(100 * 100, 128), 100, k.dpi, 77, &status);
        ASSERT_EQ(status, KV_OK);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(kv_template_get_type(t), 77u);
        ASSERT_EQ(kv_template_get_size(t), k.size);
        // Only the first nine bytes are compared. The two cell counts sit at bytes 4 and 5, with
        // zero offsets after them, as in the body.
        const uint8_t header[] = {0x5B, 0xDB, 0x01, 0x04, k.cells, k.cells, 0x00, 0x00, 0x06};
        EXPECT_EQ(std::memcmp(kv_template_get_data(t), header, 9), 0);
        kv_template_release(t);
    }
}

TEST(CellGridLink, Refusals)
{
    const std::vector<uint8_t> pixels(100 * 100, 128);
    kv_status status = -1;
    // Type 79 is refused before any template is built. A zero dpi gets the same status.
    EXPECT_EQ(link_extract(pixels, 100, 500, 79, &status), nullptr);
    EXPECT_EQ(status, KV_ERR_WRONG_TYPE);
    EXPECT_EQ(link_extract(pixels, 100, 0, 77, &status), nullptr);
    EXPECT_EQ(status, KV_ERR_WRONG_TYPE);
    // Under three cells: 14 from the body, 2 through the link.
    EXPECT_EQ(link_extract(std::vector<uint8_t>(11 * 11, 128), 11, 500, 77, &status), nullptr);
    EXPECT_EQ(status, KV_ERR_BAD_ARGUMENT);
    kv_template* out = nullptr;
    // A null image is a bad argument, not a wrong type.
    EXPECT_EQ(kv_minutiae_link_extract(nullptr, nullptr, nullptr, 77, &out), KV_ERR_BAD_ARGUMENT);
    // The extractor table's extract slot must point at this same function.
    EXPECT_EQ(kv_extractor_minutiae_link.extract, &kv_minutiae_link_extract);
}

}  // namespace

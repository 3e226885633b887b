// The packed image blob: layout, strict size checks and the round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_blob.h"
#include "core/kv_image.h"

namespace {

// The 15-byte header holds the magic, a zero byte, version 1, rows 2 and columns 3 as big-endian
// 16-bit values, vertical then horizontal resolution 500 (0x01F4) and impression 0. The six pixels
// follow.
const uint8_t kTwoByThree[21] = {'K',  'V',  'I',  'T',  0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x01,
                                 0xF4, 0x01, 0xF4, 0x00, 1,    2,    3,    4,    5,    6};

}  // namespace

TEST(ImageBlob, TwoByThreePacksTo21Bytes)
{
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    // The outputs start with junk values so the test sees the writer overwrite them.
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    ASSERT_EQ(kv_image_blob_write(px, 2, 3, 500, 500, 0, &blob, &size), KV_OK);
    // 15 header bytes plus 2 * 3 pixels.
    ASSERT_EQ(size, 21u);
    EXPECT_EQ(std::memcmp(blob, kTwoByThree, 21), 0);
    std::free(blob);
}

TEST(ImageBlob, ResolutionsKeepTheirPlaces)
{
    const uint8_t px[1] = {7};
    uint8_t* blob = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(kv_image_blob_write(px, 1, 1, /*h=*/254, /*v=*/500, 0x1D, &blob, &size), KV_OK);
    EXPECT_EQ(blob[10], 0x01);  // vertical 500 first
    EXPECT_EQ(blob[11], 0xF4);
    EXPECT_EQ(blob[12], 0x00);  // then horizontal 254
    EXPECT_EQ(blob[13], 0xFE);
    // The impression type is the single byte after the two resolutions.
    EXPECT_EQ(blob[14], 0x1D);

    const uint8_t* pixels = nullptr;
    uint16_t rows = 0, columns = 0, h = 0, v = 0;
    uint32_t impression = 0;
    ASSERT_EQ(kv_image_blob_read(blob, size, &pixels, &rows, &columns, &h, &v, &impression), KV_OK);
    EXPECT_EQ(pixels, blob + 15);  // no copy
    EXPECT_EQ(h, 254);
    EXPECT_EQ(v, 500);
    EXPECT_EQ(impression, 0x1Du);
    std::free(blob);
}

TEST(ImageBlob, ReadRefusesAnythingButOneExactBlob)
{
    struct Case {
        const char* name;
        size_t size;
        int byte;  // index to change, or -1
        uint8_t value;
        kv_status expected;
    } cases[] = {
        {"exact", 21, -1, 0, KV_OK},
        {"one byte short", 20, -1, 0, KV_ERR_FORMAT},
        {"one byte long", 22, -1, 0, KV_ERR_FORMAT},
        {"header only", 15, -1, 0, KV_ERR_FORMAT},
        {"shorter than the header", 14, -1, 0, KV_ERR_FORMAT},
        {"empty", 0, -1, 0, KV_ERR_FORMAT},
        {"version 2", 21, 5, 2, KV_ERR_FORMAT},
        {"byte 4 set", 21, 4, 1, KV_ERR_FORMAT},
        {"bad magic", 21, 3, 'X', KV_ERR_FORMAT},
        {"rows claim more", 21, 7, 3, KV_ERR_FORMAT},
        {"rows overflow the buffer", 21, 6, 0xFF, KV_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly c.size bytes on the heap: a read past them is caught.
        std::vector<uint8_t> bytes(kTwoByThree, kTwoByThree + 21);
        // One byte of headroom means the "one byte long" case copies 22 bytes, the last of them a
        // zero.
        bytes.resize(c.size + 1);
        if (c.byte >= 0)
            bytes[size_t(c.byte)] = c.value;
        // Allocates one byte for the empty case, because malloc(0) may return null and the read
        // must get a real pointer.
        auto* heap = static_cast<uint8_t*>(std::malloc(c.size ? c.size : 1));
        std::memcpy(heap, bytes.data(), c.size);
        // pixels starts non-null so a failing read is seen to clear it.
        const uint8_t* pixels = heap;
        uint16_t rows = 9, columns = 9;
        // Any size other than 15 + rows * columns is refused. Rows 3 would need 24 bytes, and
        // 0xFF02 rows would need far more than 21.
        EXPECT_EQ(
            kv_image_blob_read(heap, uint32_t(c.size), &pixels, &rows, &columns, nullptr, nullptr, nullptr),
            c.expected);
        if (c.expected == KV_OK) {
            EXPECT_EQ(pixels, heap + 15);
            EXPECT_EQ(rows, 2);
            EXPECT_EQ(columns, 3);
        } else {
            EXPECT_EQ(pixels, nullptr);
        }
        std::free(heap);
    }
    const uint8_t* pixels = nullptr;
    uint16_t rows, columns;
    // A null buffer is refused even with a plausible size.
    EXPECT_EQ(kv_image_blob_read(nullptr, 21, &pixels, &rows, &columns, nullptr, nullptr, nullptr),
              KV_ERR_FORMAT);
}

TEST(ImageBlob, WriteClearsOutputsAndChecksArguments)
{
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    // Null pixels with 2 rows are refused, and both outputs are cleared to null and 0.
    EXPECT_EQ(kv_image_blob_write(nullptr, 2, 3, 500, 500, 0, &blob, &size), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
    // With 0 rows there are no pixels to read, so null is accepted and only the 15-byte header is
    // written.
    EXPECT_EQ(kv_image_blob_write(nullptr, 0, 3, 500, 500, 0, &blob, &size), KV_OK);
    EXPECT_EQ(size, 15u);
    std::free(blob);
}

// ---------------------------------------------------------------------------
// Images as templates of type 71
// ---------------------------------------------------------------------------

#include "core/kv_mask.h"
#include "core/kv_template.h"

TEST(ImageBlob, ImageToTemplateAndBack)
{
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    kv_image* img = kv_image_create(2, 3, 500, 254, px, 1);
    // Whatever this call sets on img, the template does not carry it: the image read back has no
    // mask.
    kv_image_get_mask(img);
    kv_template* tpl = nullptr;
    ASSERT_EQ(kv_image_to_template(img, &tpl), KV_OK);
    ASSERT_NE(tpl, nullptr);
    EXPECT_EQ(kv_template_get_type(tpl), 71u);
    // Type 71 holds the same 21 bytes the blob writer produces for a 2 by 3 image.
    EXPECT_EQ(kv_template_get_size(tpl), 21u);

    kv_image* back = reinterpret_cast<kv_image*>(1);
    ASSERT_EQ(kv_image_from_template(tpl, &back), KV_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rows, 2);
    EXPECT_EQ(back->columns, 3);
    EXPECT_EQ(back->vertical_resolution, 500);
    EXPECT_EQ(back->horizontal_resolution, 254);
    EXPECT_EQ(back->impression_type, 1u);
    EXPECT_EQ(back->flag, 0u);
    EXPECT_EQ(back->mask, nullptr);
    EXPECT_EQ(std::memcmp(back->pixels, px, 6), 0);
    EXPECT_NE(back->pixels, kv_template_get_data(tpl) + 15);  // a private copy
    kv_image_release(back);
    kv_template_release(tpl);
    kv_image_release(img);
}

TEST(ImageBlob, TemplateConversionsRefuse)
{
    kv_template* tpl = reinterpret_cast<kv_template*>(1);
    // A null image is refused and the output is cleared.
    EXPECT_EQ(kv_image_to_template(nullptr, &tpl), KV_ERR_MALFORMED);
    EXPECT_EQ(tpl, nullptr);
    kv_image* empty = kv_image_create(0, 5, 500, 500, nullptr, 29);
    // An image with 0 rows is refused here, although the blob writer itself accepts 0 rows.
    EXPECT_EQ(kv_image_to_template(empty, &tpl), KV_ERR_MALFORMED);
    kv_image_release(empty);

    kv_image* img = reinterpret_cast<kv_image*>(1);
    kv_template* other = kv_template_create(77, kTwoByThree, 21);
    // The type is checked before the bytes, so identical bytes under type 77 are refused.
    EXPECT_EQ(kv_image_from_template(other, &img), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(img, nullptr);
    kv_template* cut = kv_template_create(71, kTwoByThree, 20);
    // A blob one byte short is malformed, just as the blob reader reports.
    EXPECT_EQ(kv_image_from_template(cut, &img), KV_ERR_MALFORMED);
    EXPECT_EQ(img, nullptr);
    kv_template_release(other);
    kv_template_release(cut);
}

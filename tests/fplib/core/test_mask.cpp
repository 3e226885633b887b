// The image mask: bits, selectors, byte maps, coverage, the mask operations
// on an image, and the sensor size class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_mask.h"

// A fresh 4 by 5 mask holds 20 bytes of 128, the bit the later checks treat as valid, so valid
// coverage is 100 percent and selector 0, which counts invalid pixels, covers 0 percent.
TEST(ImageMask, NewMaskIsAllValid)
{
    kv_mask* m = kv_mask_create(4, 5);
    ASSERT_NE(m, nullptr);
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(m->bytes[i], 128);
    EXPECT_EQ(kv_mask_get_valid_coverage(m), 100u);
    EXPECT_EQ(kv_mask_get_coverage(m, 0), 0u);
    EXPECT_EQ(kv_mask_get_rows(m), 4);
    EXPECT_EQ(kv_mask_get_columns(m), 5);
    kv_mask_release(m);
}

TEST(ImageMask, SelectorsSetAndTestBits)
{
    kv_mask* m = kv_mask_create(2, 5);
    kv_mask_set_bits_at(m, 0, 3);  // selector 0 makes the pixel invalid
    // kv_mask_test with selector 0 reports the invalid pixel 3 as 1, and is_clear and is_set then
    // agree that index 3 has lost its valid bit.
    EXPECT_EQ(kv_mask_test(m, 0, 3), 1);
    EXPECT_EQ(kv_mask_is_clear(m, 3), 1);
    EXPECT_EQ(kv_mask_is_set(m, 3), 0);

    kv_mask_set_bits_at(m, KV_MASK_FLAGGED, 4);  // flagged stays valid ...
    EXPECT_EQ(kv_mask_is_set(m, 4), 1);
    // kv_mask_test returns the selected bits themselves, so the flagged pixel 4 yields
    // KV_MASK_FLAGGED rather than 1, and the untouched pixel 5 yields 0.
    EXPECT_EQ(kv_mask_test(m, KV_MASK_FLAGGED, 4), KV_MASK_FLAGGED);
    EXPECT_EQ(kv_mask_test(m, KV_MASK_FLAGGED, 5), 0);
    // One map byte per pixel of the 2 by 5 mask: to_bytes writes 0 for the invalid pixel 3 and for
    // the flagged pixel 4, and 255 for a plain valid pixel such as 5.
    uint8_t map[10];
    ASSERT_EQ(kv_mask_to_bytes(m, map), KV_OK);  // ... but is not usable
    EXPECT_EQ(map[3], 0);
    EXPECT_EQ(map[4], 0);
    EXPECT_EQ(map[5], 255);
    // Coverage is a percentage of the 10 pixels: 8 keep the valid bit, flagged pixel 4 among them,
    // giving 80; the one invalid pixel and the one flagged pixel each give 10.
    EXPECT_EQ(kv_mask_get_valid_coverage(m), 80u);
    EXPECT_EQ(kv_mask_get_coverage(m, 0), 10u);
    EXPECT_EQ(kv_mask_get_coverage(m, KV_MASK_FLAGGED), 10u);
    EXPECT_EQ(kv_mask_to_bytes(m, nullptr), KV_ERR_BAD_ARGUMENT);

    // Export with selector 0 writes 1 where a pixel is invalid and 0 elsewhere, so the flagged but
    // valid pixel 4 exports as 0.
    kv_mask_export(m, 0, map);
    EXPECT_EQ(map[3], 1);
    EXPECT_EQ(map[4], 0);
    // With several bits selected, export writes the pixel's matching bits: pixel 4 holds both
    // valid and flagged and gives 192, pixel 3 holds neither and gives 0.
    kv_mask_export(m, KV_MASK_FLAGGED | KV_MASK_VALID, map);
    EXPECT_EQ(map[4], 192);
    EXPECT_EQ(map[3], 0);

    // An index past the mask is never written and reads as invalid.
    kv_mask_set_bits_at(m, KV_MASK_FLAGGED, 10);
    EXPECT_EQ(kv_mask_is_clear(m, 10), 1);
    kv_mask_release(m);
}

TEST(ImageMask, ByteMapSetters)
{
    const uint8_t map[4] = {0, 1, 0, 7};
    kv_mask* m = kv_mask_create(2, 2);
    m->bytes[0] = 128 | 3;  // caller bits stay untouched
    // set_from_bytes sets the valid bit where the map byte is nonzero and clears it where it is
    // zero, keeping the other bits: pixel 0 (map 0) goes from 128|3 to 3, pixel 1 (map 1) stays
    // 128.
    kv_mask_set_from_bytes(m, map);
    EXPECT_EQ(m->bytes[0], 3);
    EXPECT_EQ(m->bytes[1], 128);
    // set_from_zero_bytes is the reverse, a zero map byte marks the pixel valid: pixel 0 returns
    // to 128|3 and pixel 1, map 1, drops to 0.
    kv_mask_set_from_zero_bytes(m, map);
    EXPECT_EQ(m->bytes[0], 128 | 3);
    EXPECT_EQ(m->bytes[1], 0);
    // With selector 0x06 only those two bits follow the map and the valid bit is left alone: pixel
    // 0 (map 0) loses 0x02 and becomes 128|1, pixel 3 (map 7, valid already cleared) gains 0x06.
    kv_mask_set_bits_from_bytes(m, 0x06, map);
    EXPECT_EQ(m->bytes[0], 128 | 1);
    EXPECT_EQ(m->bytes[3], 6);
    kv_mask_set_bits_from_bytes(m, 0, map);  // as set_from_zero_bytes
    EXPECT_EQ(m->bytes[0], 128 | 1);
    EXPECT_EQ(m->bytes[3], 6);
    kv_mask_release(m);
}

TEST(ImageMask, CopyCropPasteReorient)
{
    kv_mask* m = kv_mask_create(10, 10);
    for (int i = 0; i < 100; ++i)
        m->bytes[i] = static_cast<uint8_t>(i);

    // The 10 by 10 window starts two rows above the source, so its first two rows (20 bytes) lie
    // outside and hold 128; crop byte 20 is source byte 0, and crop byte 99, row 9 column 9, is
    // source row 7 column 9, that is 79.
    kv_mask* crop = kv_mask_crop(m, 10, 10, -2, 0);
    ASSERT_NE(crop, nullptr);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(crop->bytes[i], 128);  // outside the source
    EXPECT_EQ(crop->bytes[20], 0);
    EXPECT_EQ(crop->bytes[99], 79);

    kv_mask* patch = kv_mask_create(2, 2);
    std::memset(patch->bytes, 255, 4);
    // The 2 by 2 patch is placed at column 9 and row -1, so it spans columns 9 to 10 and rows -1
    // to 0; only row 0 column 9, index 9, is inside, while bytes 8 and 19 keep the source values.
    kv_mask* pasted = kv_mask_paste(m, patch, 9, -1);  // only (0, 9) lands
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->bytes[9], 255);
    EXPECT_EQ(pasted->bytes[8], 8);
    EXPECT_EQ(pasted->bytes[19], 19);
    // A null patch yields no mask at all.
    EXPECT_EQ(kv_mask_paste(m, nullptr, 0, 0), nullptr);

    kv_mask* wide = kv_mask_create(2, 3);
    std::memcpy(wide->bytes, "abcdef", 6);
    // Reorientation 5 turns the 2 by 3 block abc/def into the 3 by 2 block cf/be/ad: new row r
    // holds source column 2 - r read from top to bottom.
    kv_mask* turned = kv_mask_reorient(wide, 5);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->rows, 3);
    EXPECT_EQ(turned->columns, 2);
    EXPECT_EQ(std::memcmp(turned->bytes, "cfbead", 6), 0);

    kv_mask* copy = kv_mask_copy(m);
    // Equality takes size and every byte into account: one flipped bit at byte 50, or a null side,
    // gives 0.
    EXPECT_EQ(kv_mask_equal(copy, m), 1);
    copy->bytes[50] ^= 1;
    EXPECT_EQ(kv_mask_equal(copy, m), 0);
    EXPECT_EQ(kv_mask_equal(copy, nullptr), 0);
    EXPECT_EQ(kv_mask_equal(wide, turned), 0);  // sizes differ

    for (kv_mask* k : {m, crop, patch, pasted, wide, turned, copy})
        kv_mask_release(k);
}

TEST(ImageMask, StaticMaskIsNeverCounted)
{
    uint8_t bytes[4] = {128, 128, 128, 128};
    // A mask built in place over stack bytes with refcount 7, 2 rows, 2 columns and a null last
    // member: retain returns it unchanged and two releases leave the count at 7.
    kv_mask fixed = {7, 2, 2, bytes, nullptr};
    EXPECT_EQ(kv_mask_retain(&fixed), &fixed);
    kv_mask_release(&fixed);
    kv_mask_release(&fixed);
    EXPECT_EQ(fixed.refcount, 7u);
    // Releasing null is accepted.
    kv_mask_release(nullptr);
}

TEST(ImageMask, ImageIntersectTwiceKeepsOnlyCommonPixels)
{
    // A 1 by 4 image at 500 by 500 with no mask yet; each intersect keeps a pixel valid only where
    // its map byte is nonzero, so after {1,1,0,0} and {1,0,1,0} only pixel 0 remains.
    kv_image* img = kv_image_create(1, 4, 500, 500, nullptr, 29);
    const uint8_t first[4] = {1, 1, 0, 0};
    const uint8_t second[4] = {1, 0, 1, 0};
    ASSERT_EQ(kv_image_intersect_mask(img, first), KV_OK);  // creates the mask
    ASSERT_EQ(kv_image_intersect_mask(img, second), KV_OK);
    uint8_t* map = nullptr;
    // get_mask_bytes hands back a newly allocated map that the caller frees with std::free: 255
    // for a usable pixel, 0 elsewhere.
    ASSERT_EQ(kv_image_get_mask_bytes(img, &map), KV_OK);
    ASSERT_NE(map, nullptr);
    const uint8_t expected[4] = {255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(map, expected, 4), 0);
    std::free(map);
    // One valid pixel of four is 25 percent; the three invalid ones give the 75 percent mask
    // coverage.
    EXPECT_EQ(kv_image_get_valid_coverage(img), 25u);
    EXPECT_EQ(kv_image_get_mask_coverage(img), 75u);
    EXPECT_EQ(kv_image_get_flagged_coverage(img), 0u);
    kv_image_release(img);
}

TEST(ImageMask, ImageMaskAccess)
{
    kv_image* img = kv_image_create(2, 2, 500, 500, nullptr, 29);
    EXPECT_EQ(kv_image_peek_mask(img), nullptr);
    EXPECT_EQ(kv_image_get_valid_coverage(img), 0u);  // no mask
    uint8_t* map = nullptr;
    ASSERT_EQ(kv_image_get_mask_bytes(img, &map), KV_OK);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(map[i], 255);  // no mask: everything usable
    std::free(map);

    const uint8_t bytes[4] = {0, 1, 1, 1};
    // Setting from bytes builds the mask: byte 0 is zero, so pixel 0 becomes 0 with no valid bit,
    // and get_mask returns the same pointer that peek shows.
    ASSERT_EQ(kv_image_set_mask_from_bytes(img, bytes), KV_OK);
    kv_mask* m = kv_image_get_mask(img);
    ASSERT_EQ(kv_image_peek_mask(img), m);
    EXPECT_EQ(m->bytes[0], 0);

    kv_mask* other = kv_mask_create(2, 2);
    // The image retains the mask it is given, so the count reaches 2: the test's reference and the
    // image's.
    ASSERT_EQ(kv_image_set_mask(img, other), KV_OK);
    EXPECT_EQ(other->refcount, 2u);
    kv_mask* wrong = kv_mask_create(3, 2);
    // A 3 by 2 mask does not fit the 2 by 2 image: the call fails with KV_ERR_RANGE and the
    // earlier mask stays in place.
    EXPECT_EQ(kv_image_set_mask(img, wrong), KV_ERR_RANGE);
    EXPECT_EQ(kv_image_peek_mask(img), other);
    kv_mask_release(wrong);
    kv_mask_release(other);

    // The address of map serves only as a marker value: with a null image the call returns KV_OK
    // and leaves the output pointer as it was.
    uint8_t* untouched = reinterpret_cast<uint8_t*>(&map);
    EXPECT_EQ(kv_image_get_mask_bytes(nullptr, &untouched), KV_OK);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(&map));
    kv_image_release(img);
}

TEST(ImageMask, EllipseClearsOutside)
{
    // A 5 by 7 map of ones; the ellipse has its centre at row 2 column 3 with half-axes of 2 rows
    // and 3 columns, and a cell stays when dx*dx*4 + dy*dy*9 <= 36.
    std::vector<uint8_t> map(5 * 7, 1);
    kv_mask_clear_outside_ellipse(map.data(), 5, 7, 2, 3);  // centre (2, 3)
    EXPECT_EQ(map[2 * 7 + 0], 1);                           // on the ellipse: dx 3, dy 0
    EXPECT_EQ(map[0 * 7 + 3], 1);                           // dy 2, dx 0
    // The corner is 3 columns and 2 rows from the centre: 9*4 + 4*9 = 72 > 36, so it is cleared.
    EXPECT_EQ(map[0 * 7 + 0], 0);                           // corner
    EXPECT_EQ(map[1 * 7 + 5], 1);                           // 4*4 + 1*9 = 25 <= 36
    EXPECT_EQ(map[1 * 7 + 6], 0);                           // 9*4 + 1*9 = 45 > 36
    kv_mask_clear_outside_ellipse(map.data(), 0, 7, 2, 3);  // nothing for no rows
}

TEST(ImageMask, SizeClass)
{
    // Each case gives rows, columns, vertical and horizontal resolution and the expected class;
    // the trailing comments trace the area each case reaches.
    struct Case {
        uint16_t rows, columns, vres, hres;
        int size_class;
    } cases[] = {
        {200, 200, 500, 500, 2},                         // area 40000, nearest 38809
        {300, 100, 500, 500, 8},                         // aspect 33, area 30000, nearest 15524
        {100, 40, 500, 500, 0},                          // aspect 40, area 4000, nearest 0
        {150, 150, 254, 254, 1},                         // 295 x 295 at 500 dpi, area 87025
        {100, 100, 500, 500, 6},                         // 10000, nearest 9702
        {160, 120, 500, 500, 4},                         // 19200: 2803 from 16397, 5638 from 24838
        {0, 100, 500, 500, 0},   {100, 100, 0, 500, 0},  // no resolution: no physical size
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels any failing check with the case's size and vertical resolution.
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << "@" << c.vres);
        EXPECT_EQ(kv_size_class(c.rows, c.columns, c.vres, c.hres), c.size_class);
    }
    // The image query gives the same class as kv_size_class for the same 150 by 150 size at 254 by
    // 254.
    kv_image* img = kv_image_create(150, 150, 254, 254, nullptr, 29);
    EXPECT_EQ(kv_image_get_size_class(img), 1);
    kv_image_release(img);
}

// The image-information element and the image quality of a template.
#include <gtest/gtest.h>

#include "core/kv_container.h"
#include "core/kv_template.h"
#include "fplib/match/ehm/ehm_records.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

using namespace ehm_test;

// Each case starts the outputs at 7, so the cases with status 5 show that a failed read leaves
// rows, columns and quality unchanged.
TEST(ImageInfo, Read)
{
    struct Case {
        const char* what;
        Bytes element;
        kv_status status;
        uint16_t rows, columns;
        uint8_t quality;
    };
    // After the leading version byte, rows and columns are read as little-endian 16-bit words:
    // 0x2C, 0x01 gives 300 and 0x64, 0x00 gives 100. The sixth byte is the quality, read as 0 when
    // absent. Bytes past it are ignored, and version 2 is refused.
    const Case cases[] = {
        {"with quality", {1, 0x2C, 0x01, 0x64, 0x00, 87}, 0, 300, 100, 87},
        {"without quality", {1, 0x10, 0x00, 0x20, 0x00}, 0, 16, 32, 0},
        {"longer", {1, 0x01, 0x02, 0x03, 0x04, 5, 6}, 0, 0x0201, 0x0403, 5},
        {"short", {1, 0x10, 0x00, 0x20}, 5, 7, 7, 7},
        {"version 2", {2, 0x10, 0x00, 0x20, 0x00, 50}, 5, 7, 7, 7},
        {"empty", {}, 5, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact in(c.element);
        uint16_t rows = 7, columns = 7;
        uint8_t quality = 7;
        EXPECT_EQ(kv_image_info_read(in.get(), in.size, &rows, &columns, &quality), c.status);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(quality, c.quality);
    }
    // Rows and columns only together.
    const uint8_t element[] = {1, 0x10, 0x00, 0x20, 0x00, 9};
    uint16_t rows = 7;
    uint8_t quality = 0;
    // With columns null the read still succeeds and writes the quality, but rows stays at 7, so
    // rows and columns are written only when both pointers are given.
    EXPECT_EQ(kv_image_info_read(element, sizeof element, &rows, nullptr, &quality), 0);
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(quality, 9);
}

// 7F2E { A2 { C3 info } } around the given element bytes.
Bytes card_with_info(const Bytes& info)
{
    // Each length is a single byte, so this builder holds only for elements whose wrapped sizes
    // stay below 256.
    Bytes c3 = {0xC3, static_cast<uint8_t>(info.size())};
    c3.insert(c3.end(), info.begin(), info.end());
    Bytes a2 = {0xA2, static_cast<uint8_t>(c3.size())};
    a2.insert(a2.end(), c3.begin(), c3.end());
    // Each length counts the whole nested element below it: a six-byte element gives C3 length 6,
    // A2 length 8 and 7F2E length 10.
    Bytes t = {0x7F, 0x2E, static_cast<uint8_t>(a2.size())};
    t.insert(t.end(), a2.begin(), a2.end());
    return t;
}

TEST(ImageInfo, TemplateQuality)
{
    struct Case {
        const char* what;
        Bytes bytes;
        kv_status status;
        uint16_t rows, columns;
        uint8_t quality;
    };
    // Unlike kv_image_info_read, every failing case here overwrites the outputs from their
    // starting value of 1, giving rows and columns 192 and quality 0.
    const Case cases[] = {
        {"element with quality", card_with_info({1, 100, 0, 90, 0, 64}), 0, 100, 90, 64},
        {"element without quality", card_with_info({1, 100, 0, 90, 0}), 0, 100, 90, 0},
        {"short element", card_with_info({1, 100, 0}), 5, 192, 192, 0},
        {"no element", {0x7F, 0x2E, 0x02, 0xA2, 0x00}, 5, 192, 192, 0},
        {"not a template", {0x30, 0x00}, 5, 192, 192, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact in(c.bytes);
        // Wrapping succeeds even for bytes that are not a template, so the status 5 of the last
        // case comes from the quality lookup.
        kv_template* t = kv_template_wrap(KV_TEMPLATE_COMPOSITE, in.get(), in.size);
        ASSERT_NE(t, nullptr);
        uint16_t rows = 1, columns = 1;
        uint8_t quality = 1;
        EXPECT_EQ(kv_template_image_quality(t, &rows, &columns, &quality), c.status);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(quality, c.quality);
        kv_template_release(t);
    }
    // A container is narrowed to its composite part first; without one the
    // lookup's status comes back.
    const Bytes card = card_with_info({1, 50, 0, 40, 0, 33});
    kv_template* composite = kv_template_create(KV_TEMPLATE_COMPOSITE, card.data(), uint32_t(card.size()));
    const uint8_t other[] = {1, 2, 3};
    kv_template* keypoints = kv_template_create(KV_TEMPLATE_KEYPOINTS, other, sizeof other);
    // The container holds a keypoints part and the composite one, and the quality is read from the
    // composite, giving 50, 40 and 33.
    kv_template* both = kv_template_combine(keypoints, composite);
    kv_template* ridge = kv_template_create(85, other, sizeof other);
    // Keypoints with type 85 give a container with no composite part. Its lookup fails and still
    // writes rows 192 and quality 0 over the earlier 50 and 33.
    kv_template* only_keypoints = kv_template_combine(keypoints, ridge);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(only_keypoints, nullptr);
    ASSERT_EQ(kv_template_get_type(both), KV_TEMPLATE_CONTAINER);
    uint16_t rows = 1, columns = 1;
    uint8_t quality = 1;
    EXPECT_EQ(kv_template_image_quality(both, &rows, &columns, &quality), 0);
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(columns, 40);
    EXPECT_EQ(quality, 33);
    EXPECT_NE(kv_template_image_quality(only_keypoints, &rows, &columns, &quality), 0);
    EXPECT_EQ(rows, 192);
    EXPECT_EQ(quality, 0);
    kv_template_release(both);
    kv_template_release(only_keypoints);
    kv_template_release(composite);
    kv_template_release(keypoints);
    kv_template_release(ridge);

    // A null template returns KV_ERR_BAD_ARGUMENT yet still clears the quality, and null rows and
    // columns pointers are accepted.
    EXPECT_EQ(kv_template_image_quality(nullptr, nullptr, nullptr, &quality), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quality, 0);
}

}  // namespace

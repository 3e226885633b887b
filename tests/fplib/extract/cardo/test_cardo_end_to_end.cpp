// The primary algorithm's keypoint extraction from end to end: a synthetic
// ridge image with a mask, the primary's settings, a type-79 template that
// the template parser reads back, the same bytes on every run.
#include <gtest/gtest.h>

#include <vector>

#include "extract/cardo/kv_cardo.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "fplib/extract/detect/cardo_test_util.h"

namespace {

using namespace cardo_test;

std::vector<uint8_t> extract_primary(const Raster& r)
{
    const context_ptr ctx = make_context(
        {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CORNER_BLURS, 1}, {KV_KEY_DIRECTION_BLURS, 0}});
    const image_ptr image = make_image(r, 254, 254);
    // The stretch filter ahead of the extractor leaves a mask: here the
    // finger covers all but a band at the top and bottom.
    attach_mask(image.get(), 6, 93);
    kv_template* out = nullptr;
    EXPECT_EQ(kv_extractor_cardo.extract(ctx.get(), image.get(), nullptr, KV_TEMPLATE_KEYPOINTS, &out),
              KV_OK);
    const template_ptr t(out);
    if (!t)
        return {};
    EXPECT_EQ(kv_template_get_type(t.get()), KV_TEMPLATE_KEYPOINTS);
    const uint8_t* d = kv_template_get_data(t.get());
    return std::vector<uint8_t>(d, d + kv_template_get_size(t.get()));
}

TEST(CardoEndToEnd, PrimarySettingsGiveAStableTypeTwoTemplate)
{
    const Raster r = ridge_image(100, 100);
    const std::vector<uint8_t> body = extract_primary(r);
    ASSERT_FALSE(body.empty());

    kv_keypoint_set* parsed = nullptr;
    ASSERT_EQ(kv_keypoints_parse(body.data(), uint32_t(body.size()), 0, 0, &parsed), KV_OK);
    EXPECT_EQ(parsed->n_types, 1);
    EXPECT_EQ(parsed->types[0], &kv_descriptor_type_2);
    EXPECT_EQ(parsed->types_mask, 2u);
    EXPECT_EQ(parsed->height, 100);
    EXPECT_EQ(parsed->width, 100);
    EXPECT_GT(parsed->count, 20);
    EXPECT_LE(parsed->count, 350);
    for (int32_t i = 0; i < parsed->count; ++i) {
        const kv_keypoint& k = parsed->records[i];
        EXPECT_TRUE(k.y >= 6 && k.y <= 93) << "outside the mask: " << k.y;
        EXPECT_TRUE(k.cls >= 1 && k.cls <= 3);
    }
    kv_keypoints_free(parsed);

    EXPECT_EQ(extract_primary(r), body);
    EXPECT_EQ(extract_primary(r), body);
}

}  // namespace

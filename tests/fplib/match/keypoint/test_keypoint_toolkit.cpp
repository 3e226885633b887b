// The keypoint toolkit: grid templates of small images and the map of their
// descriptor differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>

#include "fplib/match/keypoint/ransac_test_util.h"
#include "match/keypoint/kv_keypoint_toolkit.h"

namespace {

using namespace ransac_test;

// Deleter so each image goes back through kv_image_release when its owning pointer leaves scope.
struct image_release {
    void operator()(kv_image* i) const { kv_image_release(i); }
};
using image_ptr = std::unique_ptr<kv_image, image_release>;
// Same for templates, so a test that stops midway still frees what it made.
struct template_release {
    void operator()(kv_template* t) const { kv_template_release(t); }
};
using template_ptr = std::unique_ptr<kv_template, template_release>;

// Builds a rows x columns image of pseudo-random bytes from a seeded mt19937, so one seed always
// gives the same pixels and two seeds give different ones; the same dpi goes to both axes.
image_ptr pattern_image(uint16_t rows, uint16_t columns, uint16_t dpi, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> px(size_t(rows) * columns);
    for (auto& p : px)
        p = uint8_t(gen());
    return image_ptr(kv_image_create(rows, columns, dpi, dpi, px.data(), 29));
}

// Makes the grid template of an image and returns an owning pointer, or null when the call does
// not return KV_OK; the const_cast only fits the call's non-const parameter.
template_ptr grid_template(const kv_image* image)
{
    kv_template* t = nullptr;
    if (kv_cardo_template_from_small_image(nullptr, const_cast<kv_image*>(image), &t) != KV_OK)
        return nullptr;
    return template_ptr(t);
}

// Parses a template's bytes back into a keypoint set so tests can read its records; null on any
// parse failure.
set_ptr parsed(const kv_template* t)
{
    kv_keypoint_set* s = nullptr;
    if (kv_keypoints_parse(kv_template_get_data(t), kv_template_get_size(t), 0, 0, &s) != KV_OK)
        return nullptr;
    return set_ptr(s);
}

TEST(KeypointToolkit, GridTemplateOfASmallImage)
{
    const image_ptr image = pattern_image(20, 20, 500, 1);
    const template_ptr t = grid_template(image.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(kv_template_get_type(t.get()), 79u);
    const set_ptr s = parsed(t.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->types_mask, 8u);
    EXPECT_EQ(s->width, 20);
    EXPECT_EQ(s->height, 20);
    // A 20 x 20 image gives a grid of four by four points, one every 5 pixels starting at 4.
    ASSERT_EQ(s->count, 16);
    // Positions go into a set so the check ignores record order.
    std::set<std::pair<int, int>> where;
    for (int32_t k = 0; k < s->count; ++k) {
        const kv_keypoint& r = s->records[k];
        where.insert({r.x, r.y});
        EXPECT_EQ(r.angle, 0);
        EXPECT_EQ(r.attr, 100);
        EXPECT_EQ(r.cls, 3);
        EXPECT_EQ(r.flag, 0);
    }
    std::set<std::pair<int, int>> grid;
    for (int y : {4, 9, 14, 19})
        for (int x : {4, 9, 14, 19})
            grid.insert({x, y});
    EXPECT_EQ(where, grid);
    // The descriptors come from the image: another image gives others.
    const template_ptr other = grid_template(pattern_image(20, 20, 500, 2).get());
    ASSERT_TRUE(other);
    // The whole template bytes are compared, so the two seeds must change at least one byte.
    EXPECT_NE(std::vector<uint8_t>(kv_template_get_data(t.get()),
                                   kv_template_get_data(t.get()) + kv_template_get_size(t.get())),
              std::vector<uint8_t>(kv_template_get_data(other.get()),
                                   kv_template_get_data(other.get()) + kv_template_get_size(other.get())));
}

TEST(KeypointToolkit, GridTemplateSizesAndResolutions)
{
    struct Case {
        uint16_t rows, columns, dpi;
        kv_status status;
        int32_t count;
    };
    // The counts follow from grid points at 4, 9, 14 and so on: 5 x 9 fits only (4,4), and 255 x
    // 30 fits 51 rows (4 to 254) by 6 columns (4 to 29); a side of 256 is refused with status 1.
    const Case cases[] = {
        {20, 20, 250, KV_OK, 16},  // taken at 500 dpi first
        {4, 20, 500, KV_OK, 0},    // too low for a grid row
        {5, 9, 500, KV_OK, 1},    {255, 30, 500, KV_OK, 51 * 6}, {256, 20, 500, 1, 0}, {20, 256, 500, 1, 0},
    };
    int held_before = 0;
    for (const Case& c : cases) {
        const image_ptr image = pattern_image(c.rows, c.columns, c.dpi, 3);
        // The output starts out non-null so that a refusal which leaves it untouched is caught.
        kv_template* t = reinterpret_cast<kv_template*>(&held_before);  // must be cleared
        ASSERT_EQ(kv_cardo_template_from_small_image(nullptr, image.get(), &t), c.status)
            << c.rows << "x" << c.columns;
        // Taken into ownership at once so a success is released even if a later check fails.
        const template_ptr held(t);
        if (c.status != KV_OK) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        EXPECT_EQ(parsed(t)->count, c.count) << c.rows << "x" << c.columns;
    }
    const image_ptr image = pattern_image(20, 20, 500, 3);
    // A null output pointer is refused with the same status 1 as the oversized images.
    EXPECT_EQ(kv_cardo_template_from_small_image(nullptr, image.get(), nullptr), 1);
    kv_template* t = nullptr;
    EXPECT_EQ(kv_cardo_template_from_small_image(nullptr, nullptr, &t), KV_ERR_BAD_ARGUMENT);
}

TEST(KeypointToolkit, DifferenceMapOfTwoGridTemplates)
{
    const template_ptr a = grid_template(pattern_image(20, 20, 500, 4).get());
    const template_ptr b = grid_template(pattern_image(20, 20, 500, 5).get());
    ASSERT_TRUE(a && b);
    const set_ptr sa = parsed(a.get());
    const set_ptr sb = parsed(b.get());
    // Filled with 0xCC so that any byte the call leaves unwritten shows up in the checks.
    std::vector<uint8_t> map(20 * 20, 0xCC);
    ASSERT_EQ(kv_cardo_difference_map(kv_template_get_data(a.get()), kv_template_get_size(a.get()),
                                      kv_template_get_data(b.get()), kv_template_get_size(b.get()),
                                      map.data(), 20, 20),
              KV_OK);
    // Each keypoint's 5 x 5 tile holds twice its descriptor distance; the
    // tiles around 19 are cut at the edge.
    auto value_at = [&](int x, int y) { return map[size_t(y) * 20 + x]; };
    for (int32_t k = 0; k < sa->count; ++k) {
        int d = 0;
        for (int i = 0; i < 16; ++i)
            d += std::popcount(unsigned(sa->records[k].desc_8[i] ^ sb->records[k].desc_8[i]));
        // Each tile gets twice the Hamming distance of the 16 descriptor bytes, capped at 255, and
        // 1 when they match; for example 10 differing bits give 20.
        const int v = d == 0 ? 1 : std::min(2 * d, 255);
        const int cx = sa->records[k].x;
        const int cy = sa->records[k].y;
        // Only up to 17 is checked, since rows and columns 18 and 19 are margin and hold copies
        // instead.
        for (int y = cy - 2; y <= std::min(cy + 2, 17); ++y)
            for (int x = cx - 2; x <= std::min(cx + 2, 17); ++x)
                EXPECT_EQ(value_at(x, y), v) << x << "," << y;
    }
    // Margin 2: the outer columns and rows repeat the nearest inner ones.
    for (int y = 0; y < 20; ++y) {
        // Clamping into 2..17 names the inner pixel each margin pixel must copy, e.g. (0, 5)
        // copies (2, 5) and (19, 19) copies (17, 17).
        const int inner_y = std::clamp(y, 2, 17);
        for (int x = 0; x < 20; ++x) {
            const int inner_x = std::clamp(x, 2, 17);
            if (x != inner_x || y != inner_y) {
                EXPECT_EQ(value_at(x, y), value_at(inner_x, inner_y)) << x << "," << y;
            }
        }
    }
    // A template against itself: every tile is 1.
    ASSERT_EQ(kv_cardo_difference_map(kv_template_get_data(a.get()), kv_template_get_size(a.get()),
                                      kv_template_get_data(a.get()), kv_template_get_size(a.get()),
                                      map.data(), 20, 20),
              KV_OK);
    // Tiles plus margin cover all 400 pixels, so none keeps the values from the first call.
    EXPECT_EQ(map, std::vector<uint8_t>(400, 1));
}

TEST(KeypointToolkit, DifferenceMapAveragesOverlappingTiles)
{
    // A descriptor of all zeros; ten below differs from it in exactly ten bits.
    std::vector<uint8_t> zero(16, 0);
    std::vector<uint8_t> ten = zero;
    ten[0] = 0xFF;
    ten[1] = 0x03;  // 10 bits
    // x0 = 2: tiles of half-size 1, margin 1.
    set_ptr first = make_set(8, {{2, 2, 3, 0, 0, 200}, {3, 2, 3, 0, 0, 100}}, {zero, zero}, 6, 6);
    // Only the second keypoint's descriptor differs between the two sets, so its tile value is 20
    // while the first keypoint's is 1.
    set_ptr second = make_set(8, {{2, 2, 3, 0, 0, 200}, {3, 2, 3, 0, 0, 100}}, {zero, ten}, 6, 6);
    const bytes fa = body_of(first.get());
    const bytes fb = body_of(second.get());
    // Zeroed so that unpainted rows read 0.
    std::vector<uint8_t> map(36, 0);
    ASSERT_EQ(kv_cardo_difference_map(fa.data(), uint32_t(fa.size()), fb.data(), uint32_t(fb.size()),
                                      map.data(), 6, 6),
              KV_OK);
    // Column 1 painted 1 only, columns 2-3 averaged (1 + 20) >> 1 = 10,
    // column 4 painted 20 only; rows 1-3. The margin of 1 repeats column 1
    // and 4 outward in rows 1-4, then row 1 upward and row 4 (empty) downward.
    const std::vector<uint8_t> row = {1, 1, 10, 10, 20, 20};
    for (int y = 0; y < 6; ++y) {
        const std::vector<uint8_t> got(map.begin() + y * 6, map.begin() + y * 6 + 6);
        // Rows 0 to 3 all match the painted row, while rows 4 and 5 stay 0.
        EXPECT_EQ(got, y <= 3 ? row : std::vector<uint8_t>(6, 0)) << y;
    }
}

TEST(KeypointToolkit, DifferenceMapRefusals)
{
    const template_ptr a = grid_template(pattern_image(20, 20, 500, 4).get());
    // A 10 x 10 image gives a template whose size differs from a's.
    const template_ptr small = grid_template(pattern_image(10, 10, 500, 4).get());
    // A set with type mask 2 rather than the grid templates' 8; it is refused even against itself.
    const set_ptr two = make_set(2, {{4, 4, 3}}, seeds(1), 20, 20);
    const bytes type2 = body_of(two.get());
    std::vector<uint8_t> map(400);
    const uint8_t* da = kv_template_get_data(a.get());
    const uint32_t na = kv_template_get_size(a.get());
    EXPECT_EQ(kv_cardo_difference_map(da, na, kv_template_get_data(small.get()),
                                      kv_template_get_size(small.get()), map.data(), 20, 20),
              KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_cardo_difference_map(type2.data(), uint32_t(type2.size()), type2.data(),
                                      uint32_t(type2.size()), map.data(), 20, 20),
              KV_ERR_UNSUPPORTED);
    // Three bytes are too short to parse as the first template.
    EXPECT_EQ(kv_cardo_difference_map(da, 3, da, na, map.data(), 20, 20), KV_ERR_MALFORMED);
    // A null map buffer is a bad argument even when both templates are valid.
    EXPECT_EQ(kv_cardo_difference_map(da, na, da, na, nullptr, 20, 20), KV_ERR_BAD_ARGUMENT);
}

}  // namespace

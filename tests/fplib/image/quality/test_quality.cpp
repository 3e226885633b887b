#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_results.h"
#include "fplib/image/filter_test_util.h"
#include "image/quality/kv_quality.h"
#include "image/quality/kv_quality_blocks.h"

using namespace filter_test;

namespace {
using Bytes = std::vector<uint8_t>;

// Ridges: stripes 3 pixels dark (60), 3 light (190), vertical.
Bytes ridges(uint32_t rows, uint32_t cols)
{
    Bytes b(std::size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[std::size_t(y) * cols + x] = (x / 3) % 2 ? 190 : 60;
    return b;
}

struct Rated {
    kv_status status;
    int quality = -1, area = -1, condition = -1;
};

Rated rate(const Bytes& px, uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres, bool alt = false)
{
    kv_image* image = kv_image_create(rows, cols, vres, hres, px.data(), 29);
    kv_quality* q = reinterpret_cast<kv_quality*>(&image);  // must be cleared
    Rated r{(alt ? kv_compute_quality_alt : compute_quality)(nullptr, image, &q)};
    if (q) {
        r.quality = q->quality;
        r.area = q->area;
        r.condition = q->condition;
        EXPECT_EQ(kv_image_get_quality_result(image), q);  // attached to the caller's image
        kv_quality_release(q);
    } else {
        EXPECT_EQ(kv_image_get_quality_result(image), nullptr);
    }
    kv_image_release(image);
    return r;
}
}  // namespace

TEST(Quality, WorkingResolution)
{
    struct Case {
        uint32_t d, base, tolerance, working;
    };
    const Case cases[] = {
        {254, 500, 8, 508},   // |2 * 254 - 500| = 8
        {509, 500, 8, 500},   // neither 254 nor 1018 is near enough
        {1000, 500, 8, 500},  // halved
        {492, 500, 8, 492},  {508, 500, 8, 508}, {491, 500, 8, 500}, {125, 250, 4, 250},
        {500, 250, 4, 250},  {127, 250, 4, 254}, {300, 250, 4, 250},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_quality_working_resolution(c.d, c.base, c.tolerance), c.working) << c.d;
}

TEST(Quality, ScoresFromCoherence)
{
    // A 300 x 300 grid of 25 x 25 blocks of 12, all foreground, with a given
    // coherence per block: scores 78, 50 and 24 give 80, 33 and 1.
    const Bytes foreground(625, 1);
    struct Case {
        uint8_t coherence, quality;
    };
    for (const Case& c : {Case{200, 80}, Case{128, 33}, Case{60, 1}, Case{255, 100}, Case{0, 1}}) {
        const Bytes coherence(625, c.coherence);
        uint8_t quality = 0;
        uint32_t area = 0;
        ASSERT_EQ(kv_quality_from_blocks(nullptr, 300, 300, 25, 25, 12, foreground.data(), coherence.data(),
                                         300, 300, &quality, &area, 1),
                  KV_OK);
        EXPECT_EQ(quality, c.quality) << int(c.coherence);
        EXPECT_EQ(area, 90000u);
    }
    // Ten foreground blocks of a crop of 300 x 300 taken from 305 x 310.
    Bytes some(625, 0);
    for (int i = 0; i < 10; ++i)
        some[std::size_t(i * 7)] = 1;
    const Bytes coherence(625, 200);
    uint8_t quality = 0;
    uint32_t area = 0;
    ASSERT_EQ(kv_quality_from_blocks(nullptr, 300, 300, 25, 25, 12, some.data(), coherence.data(), 305, 310,
                                     &quality, &area, 1),
              KV_OK);
    EXPECT_EQ(quality, 80);
    EXPECT_EQ(area, 1440u * 310 / 300 * 305 / 300);  // 144 * 310 * 10 / 300, then * 305 / 300
    // No foreground: both 0.
    ASSERT_EQ(kv_quality_from_blocks(nullptr, 300, 300, 25, 25, 12, Bytes(625, 0).data(), coherence.data(),
                                     300, 300, &quality, &area, 1),
              KV_OK);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(area, 0u);
}

TEST(Quality, AreaInSquareMillimetres)
{
    EXPECT_EQ(kv_quality_area_mm2(90000, 500, 1), 231);  // 300 x 300 at 500 dpi
    EXPECT_EQ(kv_quality_area_mm2(22500, 250, 2), 231);  // 150 x 150 at 250 dpi
    EXPECT_EQ(kv_quality_area_mm2(0, 500, 1), 0);
    EXPECT_EQ(kv_quality_area_mm2(10000, 508, 1), 24);  // 492 * 10000 / 4 / 97 / 508
}

TEST(Quality, ImagesWithoutFingerOrResolution)
{
    // A flat grey image, and one of fewer rows than a block: 0, 0, 0.
    for (const auto& [rows, cols] : {std::pair<uint16_t, uint16_t>{300, 300}, {11, 300}}) {
        const Rated r = rate(Bytes(std::size_t(rows) * cols, 128), rows, cols, 500, 500);
        EXPECT_EQ(r.status, KV_OK);
        EXPECT_EQ(r.quality, 0);
        EXPECT_EQ(r.area, 0);
        EXPECT_EQ(r.condition, 0);
    }
    const Bytes px = ridges(60, 60);
    EXPECT_EQ(rate(px, 60, 60, 500, 0).status, KV_ERR_WRONG_TYPE);
    EXPECT_EQ(rate(px, 60, 60, 0, 0).status, KV_ERR_WRONG_TYPE);
    EXPECT_EQ(rate(px, 60, 60, 500, 508).status, KV_ERR_WRONG_TYPE);
    EXPECT_EQ(compute_quality(nullptr, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
}

TEST(Quality, RidgesOverTheWholeImage)
{
    // Parallel ridges everywhere: every block is foreground and fully
    // coherent, half the pixels are bright. 300 x 300 at 500 dpi and 150 x 150
    // at 250 dpi (rated by the 250-dpi row) cover 231 mm^2; the test tool's
    // 100 x 100 at 254 dpi is rated at 508 dpi as 200 x 200 (40000 pixels).
    struct Case {
        uint16_t size, dpi;
        bool alt;
        int area;
    };
    for (const Case& c : {Case{300, 500, false, 231}, Case{150, 250, true, 231}, Case{100, 254, false, 99}}) {
        const Rated r = rate(ridges(c.size, c.size), c.size, c.size, c.dpi, c.dpi, c.alt);
        ASSERT_EQ(r.status, KV_OK) << c.size;
        EXPECT_EQ(r.quality, 100) << c.size;
        EXPECT_EQ(r.area, c.area) << c.size;
        EXPECT_EQ(r.condition, 50) << c.size;
    }
}

TEST(Quality, TextureTest)
{
    EXPECT_EQ(kv_quality_block_stats(Bytes(300 * 300, 90).data(), 300, 300), 0);
    const Bytes r = ridges(300, 300);
    EXPECT_EQ(kv_quality_block_stats(r.data(), 300, 300), 1);
    EXPECT_EQ(kv_quality_block_stats_ex(r.data(), 300, 300, 2), 1);
    EXPECT_EQ(kv_quality_block_stats(r.data(), 15, 300), 0);       // no whole block of 16
    EXPECT_EQ(kv_quality_block_stats_ex(r.data(), 8, 300, 2), 1);  // blocks of 8 at scale 2
    for (int which = 1; which <= 3; ++which) {
        fail_allocation(which);
        EXPECT_EQ(kv_quality_block_stats_ex(r.data(), 300, 300, 1, failing_alloc), 0) << which;
    }
}

TEST(Quality, Condition)
{
    // 16 x 16 pixels in 4 x 4 blocks of 4: left half 50, right half 200. The
    // interior blocks are half dark, half bright after the stretch.
    Bytes px(256);
    for (int i = 0; i < 256; ++i)
        px[std::size_t(i)] = i % 16 < 8 ? 50 : 200;
    Bytes foreground(16, 1);
    uint8_t condition = 9;
    ASSERT_EQ(kv_quality_condition(px.data(), 16, 16, 4, 4, 4, foreground.data(), &condition), KV_OK);
    EXPECT_EQ(condition, 50);
    // A background side neighbour takes a block out.
    foreground[1 * 4 + 3] = 0;  // right of (1, 2)
    ASSERT_EQ(kv_quality_condition(px.data(), 16, 16, 4, 4, 4, foreground.data(), &condition), KV_OK);
    EXPECT_EQ(condition, 33);  // (1, 1), (2, 1) dark, (2, 2) bright
    // Fewer than three block rows: no interior block.
    ASSERT_EQ(kv_quality_condition(px.data(), 8, 16, 2, 4, 4, Bytes(8, 1).data(), &condition), KV_OK);
    EXPECT_EQ(condition, 0);
    fail_allocation(1);
    condition = 9;
    EXPECT_EQ(kv_quality_condition(px.data(), 16, 16, 4, 4, 4, foreground.data(), &condition, failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(condition, 0);
}

TEST(Quality, MeasureOutOfMemory)
{
    const Bytes px = ridges(120, 120);
    uint8_t q, c;
    uint32_t a;
    fail_allocation(0);  // count the allocations of a whole run
    ASSERT_EQ(kv_quality_measure(px.data(), 120, 120, &q, &a, &c, 1, failing_alloc), KV_OK);
    ASSERT_GT(q, 0);
    const int allocations = g_alloc_calls;
    // Each failing allocation either ends the rating with 9 or, inside the
    // texture test or the condition, is taken as no finger or no condition.
    int failures = 0;
    for (int which = 1; which <= allocations; ++which) {
        fail_allocation(which);
        const kv_status st = kv_quality_measure(px.data(), 120, 120, &q, &a, &c, 1, failing_alloc);
        if (st != KV_OK) {
            EXPECT_EQ(st, KV_ERR_NO_MEMORY) << which;
            EXPECT_EQ(q, 0);
            ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

TEST(Quality, SamePicture)
{
    const Bytes px = ridges(60, 80);
    Bytes other = px;
    for (auto& v : other)
        v = uint8_t(255 - v);
    kv_image* a = kv_image_create(60, 80, 500, 500, px.data(), 29);
    kv_image* b = kv_image_create(60, 80, 250, 250, px.data(), 29);
    kv_image* c = kv_image_create(60, 80, 500, 500, other.data(), 29);
    kv_image* d = kv_image_create(60, 81, 500, 500, Bytes(60 * 81, 1).data(), 29);
    int32_t same = -1;
    for (const kv_quality_row& row : kv_quality_ops) {
        EXPECT_EQ(row.same_check(nullptr, a, b, &same), KV_OK);
        EXPECT_EQ(same, 1);
        EXPECT_EQ(row.same_check(nullptr, a, c, &same), KV_OK);
        EXPECT_EQ(same, 0);
        same = -1;
        EXPECT_EQ(row.same_check(nullptr, a, d, &same), KV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(same, 0);
    }
    EXPECT_EQ(kv_quality_ops[1].quality, &compute_quality);
    kv_image_release(a);
    kv_image_release(b);
    kv_image_release(c);
    kv_image_release(d);
}

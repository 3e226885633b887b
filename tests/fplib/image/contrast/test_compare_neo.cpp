#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fplib/image/contrast/contrast_test_util.h"
#include "image/contrast/kv_compare.h"
#include "image/contrast/kv_neo.h"
#include "image/contrast/kv_stretch.h"

namespace {

using Pixels = std::vector<uint8_t>;

// 40 x 40 checkerboard of 100 and 150, and the same with ten dark pixels
// (in ten different 2 x 2 cells) made bright. Both have mean 125 and spread
// 625, so both stretch alike and the ten pixels stay 200 apart.
struct ComparePair {
    Pixels a = Pixels(40 * 40);
    Pixels b;
    ComparePair()
    {
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 40; ++x)
                a[y * 40 + x] = (x + y) % 2 ? 150 : 100;
        b = a;
        for (uint32_t k = 0; k < 10; ++k)
            b[(4 * k) * 40 + 2 * k] = 150;
    }
};

TEST(Compare, CountsPixelsThatDifferAfterTheStretch)
{
    const ComparePair p;
    uint32_t count = 7;
    ASSERT_EQ(kv_raster_compare(p.a.data(), p.a.data(), 40, 40, &count), KV_OK);
    EXPECT_EQ(count, 0u);
    // Halved, a is flat and b has ten brighter cells: 4 x 10.
    ASSERT_EQ(kv_raster_compare(p.a.data(), p.b.data(), 40, 40, &count), KV_OK);
    EXPECT_EQ(count, 40u);

    struct Case {
        int32_t f;
        int32_t count;
    };
    // f = 2 compares at full size: the ten pixels themselves. f = 1 is
    // kv_raster_compare.
    const Case cases[] = {{2, 10}, {1, 40}};
    for (const Case& c : cases) {
        int32_t scaled = -1;
        ASSERT_EQ(kv_raster_compare_scaled(p.a.data(), p.b.data(), 40, 40, c.f, &scaled), KV_OK);
        EXPECT_EQ(scaled, c.count) << c.f;
        ASSERT_EQ(kv_raster_compare_scaled(p.a.data(), p.a.data(), 40, 40, c.f, &scaled), KV_OK);
        EXPECT_EQ(scaled, 0) << c.f;
    }
}

TEST(Compare, ReportsFailureInsteadOfSamePicture)
{
    const ComparePair p;
    for (int which : {1, 2}) {
        uint32_t count = 7;
        contrast_test::fail_allocation(which);
        EXPECT_EQ(kv_raster_compare(p.a.data(), p.b.data(), 40, 40, &count, contrast_test::failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(count, 0u);
        int32_t scaled = 7;
        contrast_test::fail_allocation(which);
        EXPECT_EQ(kv_raster_compare_scaled(p.a.data(), p.b.data(), 40, 40, 2, &scaled,
                                           contrast_test::failing_alloc),
                  KV_ERR_NO_MEMORY);
        EXPECT_EQ(scaled, 0);
    }
    int32_t scaled = 7;
    EXPECT_EQ(kv_raster_compare_scaled(p.a.data(), p.b.data(), 40, 40, 0, &scaled), KV_ERR_RANGE);
    EXPECT_EQ(kv_raster_compare_scaled(p.a.data(), p.b.data(), 40, 40, -2, &scaled), KV_ERR_RANGE);
    EXPECT_EQ(scaled, 0);
}

struct ContextDeleter {
    void operator()(kv_context* c) const { kv_context_release(c); }
};
using ContextPtr = std::unique_ptr<kv_context, ContextDeleter>;

TEST(NeoFilter, StretchesToTheContextsTargetsOrCopies)
{
    const Pixels in = {10, 20, 30, 40, 50, 60};
    ContextPtr context(kv_context_create());
    ASSERT_TRUE(context);

    Pixels expected(6);
    Pixels out(6);
    // Defaults: mean 127, deviation 70.
    kv_raster_stretch_mean_dev(in.data(), 2, 3, 127, 70, expected.data());
    ASSERT_EQ(kv_neo_filter(context.get(), in.data(), nullptr, 2, 3, 0, out.data(), nullptr), KV_OK);
    EXPECT_EQ(out, expected);

    ASSERT_EQ(kv_params_set_int(context.get(), KV_NEO_FILTER_MEAN, 150 + 256), KV_OK);  // taken as a byte
    ASSERT_EQ(kv_params_set_int(context.get(), KV_NEO_FILTER_STD, 100), KV_OK);
    kv_raster_stretch_mean_dev(in.data(), 2, 3, 150, 100, expected.data());
    ASSERT_EQ(kv_neo_filter(context.get(), in.data(), nullptr, 2, 3, 0, out.data(), nullptr), KV_OK);
    EXPECT_EQ(out, expected);

    ASSERT_EQ(kv_params_set_int(context.get(), KV_NEO_FILTER_ENABLE, 0), KV_OK);
    ASSERT_EQ(kv_neo_filter(context.get(), in.data(), nullptr, 2, 3, 0, out.data(), nullptr), KV_OK);
    EXPECT_EQ(out, in);
    Pixels in_place = in;
    ASSERT_EQ(kv_neo_filter(context.get(), in_place.data(), nullptr, 2, 3, 0, in_place.data(), nullptr),
              KV_OK);
    EXPECT_EQ(in_place, in);

    EXPECT_EQ(kv_neo_filter(context.get(), in.data(), nullptr, 2, 3, 0, nullptr, nullptr), kv_status_map(1));
}

// 100 x 100 pixels at 254 dpi: ridges of period 5 (about 0.5 mm) in the
// columns left of 55, flat near-white background to the right.
Pixels synthetic_finger()
{
    Pixels image(100 * 100, 225);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 55; ++x) {
            const double phase = 2 * M_PI * (x + 0.4 * y) / 5.0;
            image[y * 100 + x] = uint8_t(std::lround(120 + 80 * std::sin(phase)));
        }
    return image;
}

struct MaskDeleter {
    void operator()(uint8_t* m) const { std::free(m); }
};

TEST(NeoStretch, MasksFlatBackgroundAndKeepsRidges)
{
    const Pixels image = synthetic_finger();
    Pixels out(image.size());
    uint8_t* raw = nullptr;
    ASSERT_EQ(kv_neo_stretch(nullptr, image.data(), nullptr, 100, 100, 254, out.data(), &raw), KV_OK);
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<uint8_t, MaskDeleter> mask(raw);
    for (uint32_t y = 0; y < 100; ++y) {
        for (uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(mask.get()[y * 100 + x], 255) << y << "," << x;
        for (uint32_t x = 75; x < 100; ++x)
            ASSERT_EQ(mask.get()[y * 100 + x], 0) << y << "," << x;
    }
    // The output spans the full grey range.
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);

    // In place gives the same.
    Pixels in_place = image;
    ASSERT_EQ(kv_neo_stretch(nullptr, in_place.data(), nullptr, 100, 100, 254, in_place.data(), &raw), KV_OK);
    std::unique_ptr<uint8_t, MaskDeleter> again(raw);
    EXPECT_EQ(in_place, out);
    EXPECT_EQ(std::memcmp(again.get(), mask.get(), 100 * 100), 0);
}

TEST(NeoStretch, FailuresLeaveNoMaskAndFreeNothingOfTheCallers)
{
    const Pixels image = synthetic_finger();
    Pixels out(image.size());
    // A mask pointer of the caller's own, never to be freed by the stretch.
    uint8_t callers[4] = {};
    uint8_t* mask = callers;
    // 300 dpi lies outside the band filter's classes: 13, mapped to 1.
    EXPECT_EQ(kv_neo_stretch(nullptr, image.data(), nullptr, 100, 100, 300, out.data(), &mask),
              kv_status_map(13));
    EXPECT_EQ(mask, nullptr);

    // The mask, the variance raster, the variance's own work memory.
    const kv_status expected[] = {KV_ERR_NO_MEMORY, KV_ERR_NO_MEMORY, KV_ERR_FAILURE};
    for (int which = 1; which <= 3; ++which) {
        mask = callers;
        contrast_test::fail_allocation(which);
        EXPECT_EQ(kv_neo_stretch_using(image.data(), 100, 100, 254, out.data(), &mask,
                                       contrast_test::failing_alloc),
                  expected[which - 1])
            << which;
        EXPECT_EQ(mask, nullptr) << which;
    }
    EXPECT_EQ(kv_neo_stretch(nullptr, image.data(), nullptr, 100, 100, 254, out.data(), nullptr),
              KV_ERR_BAD_ARGUMENT);
}

}  // namespace

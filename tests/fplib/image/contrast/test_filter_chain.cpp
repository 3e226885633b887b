/*
 * Tests kv_filter_chain_apply against each filter called directly. Each flag bit from 0x1 to
 * 0x1000 picks one stage, and the set stages run from the lowest bit up on a copy of the input.
 * Bits above 0x1000 run nothing. A failing stage stops the chain and returns its status, and the
 * destination keeps the stages already done. Also checks that in-place calls match separate
 * buffers, and that the first three filter slots and kv_neo_prepare answer like the chain calls
 * they wrap.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "image/contrast/kv_filter_chain.h"
#include "image/contrast/kv_neo.h"
#include "image/contrast/kv_stretch.h"
#include "image/fft/kv_fft_band.h"
#include "image/fft/kv_fft_block.h"
#include "image/raster/levels/kv_quantise.h"
#include "image/raster/neighbourhood/kv_sharpen.h"
#include "image/raster/neighbourhood/kv_spot_filters.h"
#include "image/raster/stats/kv_offsets.h"

namespace {

using Pixels = std::vector<uint8_t>;

constexpr uint32_t kRows = 70;
constexpr uint32_t kCols = 66;

// Slanted ridges of period 6 with a brightness ramp, vertical stripes of
// period 4, a bright row every fifth and some pixel noise: every stage has something to change.
Pixels finger()
{
    Pixels image(kRows * kCols);
    // A fixed linear congruential seed makes the image the same on every run, and (noise >> 16) %
    // 9 adds 0..8. The largest value, 70 + 60 + 35 + 69 + 8 = 242, fits a byte without wrapping.
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < kRows; ++y)
        for (uint32_t x = 0; x < kCols; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int ridge = ((x + y / 2) % 6) < 3 ? 60 : 0;
            const int stripe = ((x % 4) < 2 ? 10 : 0) + (y % 5 == 0 ? 25 : 0);
            const int v = 70 + ridge + stripe + int(y) + int((noise >> 16) % 9);
            image[y * kCols + x] = uint8_t(v);
        }
    return image;
}

// The step runs in place on a copy. A non-OK status is recorded as a test failure without stopping
// the test.
Pixels filtered(const Pixels& in, const std::function<kv_status(uint8_t*)>& step)
{
    Pixels out = in;
    EXPECT_EQ(step(out.data()), KV_OK);
    return out;
}

TEST(FilterChain, EachFlagRunsItsFilter)
{
    const Pixels image = finger();
    struct Case {
        int32_t flag;
        std::function<kv_status(uint8_t*)> filter;  // in place on kRows x kCols
    };
    const uint32_t R = kRows, C = kCols;
    // Each lambda is the filter its flag stands for, with the parameters the chain is expected to
    // use at 500 dpi. Examples are the clipped stretch at 1 percent with cut 250, sharpen8 with
    // 16, FFT blocks of 64 at step 32, and the mean/deviation stretch to 127/60.
    const Case cases[] = {
        {0x1,
         [&](uint8_t* p) {
             kv_raster_stretch_clipped(p, R, C, 1, 250, p);
             return KV_OK;
         }},
        {0x2, [&](uint8_t* p) { return kv_raster_sharpen8(p, R, C, 16, p); }},
        {0x4, [&](uint8_t* p) { return kv_raster_fill_pits(p, R, C, 4, p); }},
        {0x8,
         [&](uint8_t* p) {
             return kv_fft_block_filter(p, p, R, C, 64, 32, 0, kv_fft_cb_peak_smooth, nullptr);
         }},
        {0x10,
         [&](uint8_t* p) {
             return kv_fft_block_filter(p, p, R, C, 64, 32, 0, kv_fft_cb_peak_smooth2, nullptr);
         }},
        {0x40, [&](uint8_t* p) { return kv_fft_band_filter(p, R, C, 500, p); }},
        {0x80, [&](uint8_t* p) { return kv_filter_by_resolution(p, R, C, 500, p); }},
        {0x100, [&](uint8_t* p) { return kv_raster_flatten_rows(p, R, C); }},
        {0x200, [&](uint8_t* p) { return kv_raster_flatten_columns(p, R, C); }},
        {0x400,
         [&](uint8_t* p) {
             kv_raster_stretch_mean_dev(p, R, C, 127, 60, p);
             return KV_OK;
         }},
        {0x800, [&](uint8_t* p) { return kv_raster_quantise_mean_split(p, R, C, p); }},
        {0x1000, [&](uint8_t* p) { return kv_raster_stretch_percentile(p, R, C, 0, p); }},
        // Laplace sharpening twice.
        {0x20,
         [&](uint8_t* p) {
             const kv_status s = kv_raster_sharpen_laplace(p, R, C, p);
             return s ? s : kv_raster_sharpen_laplace(p, R, C, p);
         }},
    };
    for (const Case& c : cases) {
        const Pixels expected = filtered(image, c.filter);
        // Without this check, a filter that leaves this image unchanged would pass as an empty
        // chain would.
        EXPECT_NE(expected, image) << std::hex << c.flag << ": the fixture must show the filter";
        // The destination starts at 1, so a stage that writes nothing cannot match.
        Pixels out(image.size(), 1);
        ASSERT_EQ(kv_filter_chain_apply(image.data(), R, C, 500, c.flag, out.data()), KV_OK)
            << std::hex << c.flag;
        EXPECT_EQ(out, expected) << std::hex << c.flag;
    }
}

TEST(FilterChain, OrderIsTheOrderOfTheBits)
{
    const Pixels image = finger();
    // 0x480: the 32-point band filter first, then the stretch to 127/60.
    const Pixels band_then_stretch = filtered(image, [](uint8_t* p) {
        const kv_status s = kv_filter_by_resolution(p, kRows, kCols, 500, p);
        kv_raster_stretch_mean_dev(p, kRows, kCols, 127, 60, p);
        return s;
    });
    const Pixels stretch_then_band = filtered(image, [](uint8_t* p) {
        kv_raster_stretch_mean_dev(p, kRows, kCols, 127, 60, p);
        return kv_filter_by_resolution(p, kRows, kCols, 500, p);
    });
    // The two orders must differ, or the test could not tell which order the chain used.
    ASSERT_NE(band_then_stretch, stretch_then_band);
    Pixels out(image.size());
    ASSERT_EQ(kv_filter_chain_apply(image.data(), kRows, kCols, 500, 0x480, out.data()), KV_OK);
    EXPECT_EQ(out, band_then_stretch);
}

TEST(FilterChain, AnswersAndWhatTheDestinationKeeps)
{
    const Pixels image = finger();
    const Pixels clipped = filtered(image, [](uint8_t* p) {
        kv_raster_stretch_clipped(p, kRows, kCols, 1, 250, p);
        return KV_OK;
    });
    struct Case {
        int32_t flags;
        int32_t resolution;
        kv_status status;
        const Pixels* result;
    };
    const Case cases[] = {
        {0x80, 450, KV_ERR_RANGE, &image},        // outside the 32-point windows
        {0x40, 300, KV_ERR_UNSUPPORTED, &image},  // outside the 64-point windows
        {0x481, 450, KV_ERR_RANGE, &clipped},     // the stages before the failing one stay done
        {0x2000, 500, KV_OK, &image},             // no stage bit: a copy
        {int32_t(0xFFFFE000), 500, KV_OK, &image},
        {0, 500, KV_OK, &image},
    };
    for (const Case& c : cases) {
        // Pre-filling with 1 shows that every case writes the input or a partial result, even on
        // failure.
        Pixels out(image.size(), 1);
        EXPECT_EQ(kv_filter_chain_apply(image.data(), kRows, kCols, c.resolution, c.flags, out.data()),
                  c.status)
            << std::hex << c.flags;
        EXPECT_EQ(out, *c.result) << std::hex << c.flags;
    }
    // A null destination gives the bare value 1, not a named status.
    EXPECT_EQ(kv_filter_chain_apply(image.data(), kRows, kCols, 500, 0x400, nullptr), 1);
    // Offset removal of an image without rows or columns.
    Pixels row(kCols, 9);
    // On a one-row image, row flattening (0x100) fails with KV_ERR_RANGE while column flattening
    // (0x200) succeeds.
    EXPECT_EQ(kv_filter_chain_apply(row.data(), 1, kCols, 500, 0x100, row.data()), KV_ERR_RANGE);
    EXPECT_EQ(kv_filter_chain_apply(row.data(), 1, kCols, 500, 0x200, row.data()), KV_OK);
}

TEST(FilterChain, InPlaceEqualsSeparateBuffers)
{
    const Pixels image = finger();
    Pixels out(image.size());
    // 0x1FFF sets all thirteen stage bits, so every stage's in-place handling is covered at once.
    ASSERT_EQ(kv_filter_chain_apply(image.data(), kRows, kCols, 500, 0x1FFF, out.data()), KV_OK);
    Pixels in_place = image;
    ASSERT_EQ(kv_filter_chain_apply(in_place.data(), kRows, kCols, 500, 0x1FFF, in_place.data()), KV_OK);
    EXPECT_EQ(in_place, out);
}

TEST(FilterSlots, RunTheirStagesAndMapTheAnswer)
{
    const Pixels image = finger();
    const kv_filter_stage_fn stages[3] = {kv_filter_stage_quantise, kv_filter_stage_stretch_clipped,
                                          kv_filter_stage_stretch};
    for (int k = 0; k < 3; ++k) {
        const Pixels expected = filtered(image,
                                         [&](uint8_t* p) { return stages[k](p, kRows, kCols, 500, p); });
        Pixels out(image.size(), 1);
        uint8_t marker = 0;
        uint8_t* map_out = &marker;
        // marker's address is handed in so the test can see that the slot sets the map pointer to
        // null.
        ASSERT_EQ(
            kv_filter_slot_table[k](nullptr, image.data(), nullptr, kRows, kCols, 500, out.data(), &map_out),
            KV_OK)
            << k;
        EXPECT_EQ(out, expected) << k;
        EXPECT_EQ(map_out, nullptr) << k;
        // With a null destination each slot returns 4.
        EXPECT_EQ(
            kv_filter_slot_table[k](nullptr, image.data(), nullptr, kRows, kCols, 500, nullptr, nullptr), 4)
            << k;
    }
}

TEST(NeoPrepare, OffsetRemovalThenBandAndStretch)
{
    const Pixels image = finger();
    Pixels expected(image.size());
    // kv_neo_prepare is expected to match two chain calls: offset removal by rows and columns
    // (0x300), then 0x480 on that result.
    ASSERT_EQ(kv_filter_chain_apply(image.data(), kRows, kCols, 500, 0x300, expected.data()), KV_OK);
    ASSERT_EQ(kv_filter_chain_apply(expected.data(), kRows, kCols, 500, 0x480, expected.data()), KV_OK);
    Pixels out(image.size());
    ASSERT_EQ(kv_neo_prepare(nullptr, image.data(), nullptr, kRows, kCols, 500, out.data(), nullptr), KV_OK);
    EXPECT_EQ(out, expected);
    // 254 dpi lies outside the 32-point band filter's windows: 14, mapped.
    EXPECT_EQ(kv_neo_prepare(nullptr, image.data(), nullptr, kRows, kCols, 254, out.data(), nullptr),
              kv_status_map(14));
    // A null destination gives the mapped status 1.
    EXPECT_EQ(kv_neo_prepare(nullptr, image.data(), nullptr, kRows, kCols, 500, nullptr, nullptr),
              kv_status_map(1));
}

}  // namespace

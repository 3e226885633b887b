// The minutiae extractor's front: template types, order codes, working size
// and resolution operations, the flag word and the pixels handed to the
// pipeline, statuses, and whole extractions through the descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_mask.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_tlv.h"
#include "extract/front/kv_minutiae_front.h"
#include "extract/trace/kv_ridge_tracer.h"
#include "support/owned_handles.h"
#include "support/synthetic_finger.h"
#include "support/synthetic_print.h"

namespace {

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

using owned_handles::Context;
using owned_handles::Image;
using Template = owned_handles::Tpl;

// Builds a context from kv_context_retain_or_create(nullptr) and sets each integer setting. A
// refused set fails the test but does not stop it. An empty list gives a context with only the
// defaults.
Context context_with(std::initializer_list<std::pair<const char*, int32_t>> settings)
{
    Context c(kv_context_retain_or_create(nullptr));
    for (const auto& [key, value] : settings)
        EXPECT_EQ(kv_params_set_int(c.get(), key, value), KV_OK);
    return c;
}

// A small gradient image, so that a copy is told apart from the original.
Image gradient_image(uint16_t rows, uint16_t columns, uint16_t dpi, bool flagged = false, bool used = false)
{
    std::vector<uint8_t> pixels(size_t(rows) * columns);
    // Each pixel is its index times 7, cut to a byte; for example, pixel 37 holds 259 − 256 = 3.
    // Neighbouring pixels therefore differ, and a copy at another size cannot match the original
    // bytes.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    Image image(kv_image_create(rows, columns, dpi, dpi, pixels.data(), 0));
    // The flagged and used states are the two conditions under which the body may hand the image's
    // own buffer to the pipeline, as PrimaryLinkFlagWordAndPixels checks.
    if (flagged)
        kv_image_set_unflagged(image.get(), 0);
    if (used)
        kv_image_mark_pixels_used(image.get());
    return image;
}

using synthetic::synthetic_print;

// A pipeline stand-in that records what the body hands it and answers with
// three bytes (or the status or no bytes it is told to). It frees a buffer
// it is given to own, as the pipeline does.
struct Seen {
    // Number of pipeline runs since the last reset; tests that expect a refusal check that it
    // stays 0.
    int calls = 0;
    // The pointer as received, only ever compared with image->pixels: when the pipeline owns the
    // buffer, it has been freed by the time the test reads this.
    const uint8_t* pixels = nullptr;
    // Copy of the rows × columns pixels, taken before any free, so the bytes can still be compared
    // afterwards.
    std::vector<uint8_t> pixel_bytes;
    std::vector<uint8_t> mask;
    bool has_mask = false;
    uint16_t rows = 0, columns = 0;
    uint8_t finger = 0, impression = 0, minimum = 0, maximum = 0, order = 0;
    uint16_t flags = 0;
    uint32_t kind = 0;
    kv_ridge_tracer tracer = nullptr, second = nullptr;
};
// These are globals because the pipeline is passed as a plain function pointer and cannot capture
// test state; FrontBody::SetUp resets all three.
Seen g_seen;
// The status fake_pipeline returns; anything but KV_OK is returned as is, with no bytes.
kv_status g_answer = KV_OK;
// When false, fake_pipeline returns KV_OK with no bytes, a case that Failures expects to be mapped
// to KV_ERR_FAILURE.
bool g_bytes = true;

kv_status fake_pipeline(uint8_t* pixels, const uint8_t* mask, uint16_t rows, uint16_t columns, uint8_t finger,
                        uint8_t impression, uint32_t, uint8_t minimum, uint8_t maximum, uint8_t order,
                        uint16_t flags, uint32_t kind, uint8_t** out, uint32_t* size, kv_ridge_tracer tracer,
                        kv_ridge_tracer second_tracer)
{
    Seen& s = g_seen;
    ++s.calls;
    s.pixels = pixels;
    // The copy comes before the free below, which would otherwise leave nothing to read.
    s.pixel_bytes.assign(pixels, pixels + size_t(rows) * columns);
    s.has_mask = mask != nullptr;
    if (mask)
        s.mask.assign(mask, mask + size_t(rows) * columns);
    s.rows = rows;
    s.columns = columns;
    s.finger = finger;
    s.impression = impression;
    s.minimum = minimum;
    s.maximum = maximum;
    s.order = order;
    s.flags = flags;
    s.kind = kind;
    s.tracer = tracer;
    s.second = second_tracer;
    // The buffer is freed only when the body sets KV_MX_OWNS_PIXELS, so a flag word without that
    // bit must leave the image's pixels in place.
    if (flags & KV_MX_OWNS_PIXELS)
        std::free(pixels);
    *out = nullptr;
    *size = 0;
    // Out and size are cleared before any early return, so failing and byteless answers hand back
    // nothing.
    if (g_answer != KV_OK || !g_bytes)
        return g_answer;
    *out = static_cast<uint8_t*>(std::malloc(3));
    // Three recognisable bytes, so tests can check that the template holds size 3 and last byte 3.
    const uint8_t bytes[] = {1, 2, 3};
    std::memcpy(*out, bytes, 3);
    *size = 3;
    return KV_OK;
}

class FrontBody : public ::testing::Test {
protected:
    // Resets the globals so that no test sees what an earlier one recorded or configured.
    void SetUp() override
    {
        g_seen = Seen();
        g_answer = KV_OK;
        g_bytes = true;
    }

    // The body as the primary descriptor enters it (flag word 0, lite tracer).
    static kv_status run(kv_context* context, kv_image* image, uint32_t type, kv_template** out,
                         uint16_t flags = 0, kv_id_ref* finger = nullptr)
    {
        // Always passes the lite tracer as the first tracer, none as the second, and the fake in
        // place of the pipeline.
        return kv_minutiae_extractor_body(context, image, finger, type, out, flags,
                                          kv_minutiae_trace_ridges_lite, nullptr, fake_pipeline);
    }
};

// ---------------------------------------------------------------------------
// Template types and order codes
// ---------------------------------------------------------------------------

TEST_F(FrontBody, TemplateTypes)
{
    // requested is the type asked for, stored the type written to the template, kind the output
    // kind passed on, and added the flag bits the type adds to the base word 0x0042.
    struct Case {
        uint32_t requested, stored, kind;
        uint16_t added;
    };
    // Types 4 to 6 are stored as 1 to 3 without 0x0400, and 73 is stored as 67 with kind 4. Types
    // 74 and 75 are stored as 67 and 72, with 0x0080 added to their words: 0x0430 | 0x0080 =
    // 0x04B0.
    const Case cases[] = {
        {1, 1, 1, 0x0400}, {2, 2, 2, 0x0400},   {3, 3, 3, 0x0400},   {4, 1, 1, 0},
        {5, 2, 2, 0},      {6, 3, 3, 0},        {67, 67, 2, 0x0430}, {72, 72, 2, 0x0630},
        {73, 67, 4, 0},    {74, 67, 2, 0x04B0}, {75, 72, 2, 0x06B0},
    };
    for (const Case& k : cases) {
        Image image = gradient_image(48, 48, 500);
        kv_template* out = nullptr;
        ASSERT_EQ(run(nullptr, image.get(), k.requested, &out), KV_OK) << k.requested;
        Template t(out);
        // The stored type as written, before any alias folding.
        EXPECT_EQ(out->type, k.stored) << k.requested;
        EXPECT_EQ(g_seen.kind, k.kind) << k.requested;
        // Each accepted word is the type's bits joined with the base; for example, type 74 gives
        // 0x04B0 | 0x0042 = 0x04F2.
        EXPECT_EQ(g_seen.flags, k.added | 0x0042) << k.requested;
        ASSERT_EQ(kv_template_get_size(out), 3u);
        EXPECT_EQ(kv_template_get_data(out)[2], 3);
    }
    // 0x10043 is 67 plus 0x10000, so a type is refused even when its low 16 bits name an accepted
    // one.
    for (uint32_t refused : {0u, 7u, 66u, 68u, 71u, 76u, 0x10043u}) {
        Image image = gradient_image(48, 48, 500, true, true);
        // A sentinel that no run writes, so any store into out shows.
        kv_template* out = reinterpret_cast<kv_template*>(0x1);
        EXPECT_EQ(run(nullptr, image.get(), refused, &out), KV_ERR_WRONG_TYPE) << refused;
        EXPECT_EQ(out, reinterpret_cast<kv_template*>(0x1));
        // Refused before the image is touched: its pixels stay.
        EXPECT_NE(image->pixels, nullptr);
    }
    // One pipeline run per accepted type, 11 in all, and none for the refused types.
    EXPECT_EQ(g_seen.calls, 11);
}

TEST(MinutiaeFront, OrderCodes)
{
    struct Case {
        int32_t setting;
        uint8_t code;
    };
    // Several settings share a code: 4 and 7 give 1, and 8 and 9 give 2. The settings 0, 1, 20,
    // 22, 28 and −1 all give the default 21.
    const Case cases[] = {
        {0, 21},  {6, 17},  {9, 2}, {1, 21},  {4, 1},   {8, 2},   {12, 3},  {16, 4},
        {18, 20}, {14, 19}, {7, 1}, {20, 21}, {22, 21}, {28, 21}, {-1, 21},
    };
    for (const Case& k : cases)
        EXPECT_EQ(kv_minutiae_order_code(k.setting), k.code) << k.setting;
}

TEST_F(FrontBody, SettingsReachThePipeline)
{
    // Order 6 reaches the pipeline as code 17, the same as kv_minutiae_order_code(6). The value
    // 300 does not fit the byte parameter and arrives as 300 & 0xFF = 44.
    Context context = context_with({{"kv.minutiae_order", 6}, {"kv.max_minutiae", 300}});
    Image image = gradient_image(48, 48, 500);
    // The finger reference carries 7, which the pipeline receives as its finger position.
    kv_id_ref* finger = kv_id_ref_create(7, nullptr);
    kv_template* out = nullptr;
    ASSERT_EQ(run(context.get(), image.get(), 2, &out, 0, finger), KV_OK);
    Template t(out);
    kv_id_ref_release(finger);
    EXPECT_EQ(g_seen.order, 17);
    EXPECT_EQ(g_seen.maximum, 300 & 0xFF);
    EXPECT_EQ(g_seen.minimum, 0);
    EXPECT_EQ(g_seen.finger, 7);
    EXPECT_EQ(g_seen.impression, 0);

    // The defaults: order 21, at most 64 minutiae; no finger is position 0.
    ASSERT_EQ(run(nullptr, image.get(), 2, &out), KV_OK);
    Template t2(out);
    EXPECT_EQ(g_seen.order, 21);
    EXPECT_EQ(g_seen.maximum, 64);
    EXPECT_EQ(g_seen.finger, 0);
}

// ---------------------------------------------------------------------------
// Resolution operations and the working size
// ---------------------------------------------------------------------------

TEST(MinutiaeFront, ResolutionOperations)
{
    using Op = decltype(&kv_minutiae_resolution);
    struct Case {
        Op op;
        int32_t dpi_setting;  // 0: default
        uint16_t v, h, rows, columns;
        uint16_t ev, eh, erows, ecolumns;
    };
    const Op full = kv_minutiae_resolution, half = kv_minutiae_resolution_half;
    // Worked case: 100 rows at 254 dpi need 100 × 500 / 254 ≈ 197 rows at 500 dpi, rounded up to
    // 17 blocks of 12, giving 204. The resolution is then recomputed from the new size: 204 × 254
    // / 100 ≈ 518. The longer side follows the shorter one: 150 columns become 204 × 150 / 100 =
    // 306, not 295 rounded to 300. At 600 dpi, 100 × 500 / 600 ≈ 83 rounds up to 84, and 84 × 600
    // / 100 = 504. The half operation targets half the setting, with blocks of 6.
    const Case cases[] = {
        {full, 0, 500, 500, 100, 100, 500, 500, 100, 100},  // at the target
        {full, 0, 507, 493, 37, 53, 507, 493, 37, 53},      // within 8 dpi on both axes
        {full, 0, 254, 254, 100, 100, 518, 518, 204, 204},  // 197 rounded up to 204
        {full, 0, 254, 254, 100, 150, 518, 518, 204, 306},  // the longer side in proportion
        {full, 0, 254, 254, 150, 100, 518, 518, 306, 204},
        {full, 650, 500, 500, 100, 100, 660, 660, 132, 132},  // 130 rounded up to 132
        {full, 0, 600, 600, 36, 36, 600, 600, 36, 36},        // the new resolution is within 8 dpi
        {full, 0, 600, 600, 100, 100, 504, 504, 84, 84},
        {half, 0, 250, 250, 100, 100, 250, 250, 100, 100},  // half of 500
        {half, 0, 254, 254, 100, 100, 254, 254, 100, 100},  // within 4 dpi
        {half, 0, 127, 127, 100, 100, 251, 251, 198, 198},  // 197 rounded up to 33 blocks of 6
        {half, 0, 500, 500, 100, 100, 270, 270, 54, 54},    // 50 rounded up to 54
        {half, 650, 500, 500, 100, 100, 330, 330, 66, 66},  // target 325: 65 rounded up to 66
        {half, 651, 500, 500, 100, 100, 330, 330, 66, 66},  // the halved target truncates
        // Nothing divides by zero: the inputs come back.
        {full, 0, 0, 254, 100, 100, 0, 254, 100, 100},
        {full, 0, 254, 0, 100, 100, 254, 0, 100, 100},
        {full, 0, 254, 254, 0, 100, 254, 254, 0, 100},
        {half, 0, 254, 254, 100, 0, 254, 254, 100, 0},
        // Products beyond 32 bits stay exact.
        {full, 0, 1, 1, 3627, 53050, 12, 12, 44028, 54148},
    };
    for (const Case& k : cases) {
        Context context = context_with({});
        if (k.dpi_setting)
            kv_params_set_int(context.get(), "kv.extractor.dpi", k.dpi_setting);
        // Outputs start at 1, so the zero-input cases show that the inputs are written back rather
        // than left alone.
        uint16_t v = 1, h = 1, r = 1, c = 1;
        // The context is passed even in the default cases; only a non-zero dpi_setting changes it.
        k.op(context.get(), k.v, k.h, k.rows, k.columns, &v, &h, &r, &c);
        const std::string at = std::to_string(k.v) + "/" + std::to_string(k.h) + " " +
                               std::to_string(k.rows) + "x" + std::to_string(k.columns) +
                               (k.op == half ? " half" : "");
        EXPECT_EQ(v, k.ev) << at;
        EXPECT_EQ(h, k.eh) << at;
        EXPECT_EQ(r, k.erows) << at;
        EXPECT_EQ(c, k.ecolumns) << at;
    }
}

// The 4096 and 20480 descriptors work at half scale and the others at full scale.
TEST(MinutiaeFront, DescriptorsPairTheirResolutionOperations)
{
    const auto full = kv_minutiae_resolution, half = kv_minutiae_resolution_half;
    EXPECT_EQ(kv_extractor_minutiae.resolution, full);
    EXPECT_EQ(kv_extractor_minutiae_2048.resolution, full);
    EXPECT_EQ(kv_extractor_minutiae_4096.resolution, half);
    EXPECT_EQ(kv_extractor_minutiae_16384.resolution, full);
    EXPECT_EQ(kv_extractor_minutiae_18432.resolution, full);
    EXPECT_EQ(kv_extractor_minutiae_20480.resolution, half);
    EXPECT_EQ(kv_extractor_minutiae.extract, &kv_minutiae_extractor_run);
    EXPECT_EQ(kv_extractor_minutiae_2048.extract, &kv_minutiae_extractor_run2048);
    EXPECT_EQ(kv_extractor_minutiae_4096.extract, &kv_minutiae_extractor_run4096);
}

TEST_F(FrontBody, WorkingSizeSeenByThePipeline)
{
    struct Case {
        int32_t dpi_setting;  // 0: default
        uint16_t flags;
        uint16_t rows, columns, dpi;
        uint16_t erows, ecolumns;
    };
    // At 509 dpi, 100 × 500 / 509 ≈ 98 lies outside the 8 dpi tolerance and is rounded up to 9
    // blocks of 12, giving 108. At 500, 508 and 492 dpi the sides stay 100, although 100 is not a
    // multiple of 12. KV_MX_HALF_SCALE selects the half operation, so 500 dpi gives 54, as in
    // ResolutionOperations.
    const Case cases[] = {
        {0, 0, 100, 100, 254, 204, 204},
        {0, 0, 100, 150, 254, 204, 306},
        {650, 0, 100, 100, 500, 132, 132},
        {0, 0, 100, 100, 500, 100, 100},  // at the target, sides not whole blocks
        {0, 0, 100, 100, 508, 100, 100},  // within 8 dpi
        {0, 0, 100, 100, 492, 100, 100},
        {0, 0, 100, 100, 509, 108, 108},  // just outside: 98 rounded up
        {0, KV_MX_HALF_SCALE, 100, 100, 250, 100, 100},
        {0, KV_MX_HALF_SCALE, 100, 100, 500, 54, 54},
    };
    for (const Case& k : cases) {
        Context context = context_with({});
        if (k.dpi_setting)
            kv_params_set_int(context.get(), "kv.extractor.dpi", k.dpi_setting);
        Image image = gradient_image(k.rows, k.columns, k.dpi);
        kv_template* out = nullptr;
        ASSERT_EQ(run(context.get(), image.get(), 67, &out, k.flags), KV_OK);
        Template t(out);
        EXPECT_EQ(g_seen.rows, k.erows) << k.dpi << " " << k.rows;
        EXPECT_EQ(g_seen.columns, k.ecolumns) << k.dpi << " " << k.rows;
        // An image kept at its size is read in place.
        EXPECT_EQ(g_seen.pixels == image->pixels, k.erows == k.rows) << k.dpi << " " << k.rows;
    }
}

// ---------------------------------------------------------------------------
// Flag word, pixels and mask
// ---------------------------------------------------------------------------

TEST_F(FrontBody, RidgeTracersBySensorSize)
{
    struct Case {
        int32_t sensor_size, angle_360, no_curvature;
        bool tracers;
    };
    // Sensor sizes 4 and 9 turn the tracers on, while 3, 10 and 0 do not. At size 9, either a zero
    // kv.algorithm.360 or a set kv.ehm.no_ridge_curvature turns them off.
    const Case cases[] = {
        {9, 1, 0, true},  {4, 1, 0, true},  {3, 1, 0, false}, {10, 1, 0, false},
        {9, 0, 0, false}, {9, 1, 1, false}, {0, 1, 0, false},
    };
    for (const Case& k : cases) {
        Context context = context_with({{"kv.algorithm.sensor_size", k.sensor_size},
                                        {"kv.algorithm.360", k.angle_360},
                                        {"kv.ehm.no_ridge_curvature", k.no_curvature}});
        Image image = gradient_image(48, 48, 500);
        kv_template* out = nullptr;
        ASSERT_EQ(run(context.get(), image.get(), 67, &out), KV_OK);
        Template t(out);
        EXPECT_EQ((g_seen.flags & KV_MX_RIDGE_TRACERS) != 0, k.tracers)
            << k.sensor_size << " " << k.angle_360 << " " << k.no_curvature;
    }
}

// The primary link asks for type 67 with sensor size 9: cores, the quality
// object, both block grids, version 3.0 and the ridge tracers, output kind
// 2; a flagged image that can give up its buffer hands it over as well.
TEST_F(FrontBody, PrimaryLinkFlagWordAndPixels)
{
    struct Case {
        bool flagged, used;
        uint16_t dpi;
        uint16_t flags;
        bool pixels_kept;
    };
    // Type 67 alone gave the word 0x0472 in TemplateTypes; sensor size 9 adds 0x4000, giving
    // 0x4472. The word 0x6472 adds 0x2000 in the cases where the pipeline receives a buffer it
    // then owns: either the image's own buffer or a resampled copy. The image's pixels are dropped
    // only for the flagged, used image.
    const Case cases[] = {
        {false, false, 500, 0x4472, true}, {false, true, 500, 0x4472, true},  // unflagged: nothing is dropped
        {true, false, 500, 0x4472, true},   // flagged, but its pixels are still in use
        {true, true, 500, 0x6472, false},   // handed over
        {false, false, 254, 0x6472, true},  // the resampled copy is always handed over
        {true, true, 254, 0x6472, false},   // and the input's pixels are dropped
    };
    for (const Case& k : cases) {
        Context context = context_with({{"kv.algorithm.sensor_size", 9}});
        Image image = gradient_image(100, 100, k.dpi, k.flagged, k.used);
        const std::vector<uint8_t> before(image->pixels, image->pixels + 100 * 100);
        kv_template* out = nullptr;
        ASSERT_EQ(run(context.get(), image.get(), 67, &out), KV_OK);
        Template t(out);
        EXPECT_EQ(g_seen.flags, k.flags) << k.flagged << k.used << " " << k.dpi;
        EXPECT_EQ(g_seen.kind, 2u);
        EXPECT_EQ(g_seen.tracer, &kv_minutiae_trace_ridges_lite);
        EXPECT_EQ(g_seen.second, nullptr);
        // The body leaves no extra reference on the image after it returns.
        EXPECT_EQ(kv_image_get_refcount(image.get()), 1u);
        if (k.pixels_kept) {
            ASSERT_NE(image->pixels, nullptr);
            EXPECT_EQ(std::memcmp(image->pixels, before.data(), before.size()), 0);
        } else {
            EXPECT_EQ(image->pixels, nullptr);
        }
        // At 500 dpi the pipeline works on the original bytes; at 254 dpi it gets a resampled copy
        // whose bytes differ.
        if (k.dpi == 500) {
            EXPECT_EQ(g_seen.pixel_bytes, before);
        }
    }
}

// An image without a mask gives the pipeline none; a masked image gives a mask at the working
// size.
TEST_F(FrontBody, MaskMapOnlyForAMaskedImage)
{
    for (uint16_t dpi : {uint16_t(500), uint16_t(254)}) {
        Image plain = gradient_image(48, 48, dpi);
        kv_template* out = nullptr;
        ASSERT_EQ(run(nullptr, plain.get(), 67, &out), KV_OK);
        kv_template_release(out);
        EXPECT_FALSE(g_seen.has_mask);

        // Valid everywhere but the top rows.
        kv_mask* mask = kv_mask_create(48, 48);
        ASSERT_NE(mask, nullptr);
        for (uint32_t i = 0; i < 48u * 48; ++i)
            mask->bytes[i] = i < 48u * 12 ? 0 : 0x80;
        std::vector<uint8_t> pixels(48 * 48, 100);
        Image masked(kv_image_create_with_mask(48, 48, dpi, dpi, pixels.data(), 0, mask));
        kv_mask_release(mask);
        ASSERT_NE(masked, nullptr);
        ASSERT_EQ(run(nullptr, masked.get(), 67, &out), KV_OK);
        kv_template_release(out);
        ASSERT_TRUE(g_seen.has_mask);
        // At 254 dpi the 48 × 48 image is worked at 48 × 500 / 254 ≈ 94.5, rounded up to 96, so
        // the mask is resampled along with the pixels.
        ASSERT_EQ(g_seen.mask.size(), size_t(g_seen.rows) * g_seen.columns);
        EXPECT_EQ(g_seen.mask.front(), 0) << dpi;
        // At both resolutions, the value 0x80 arrives as 255 while 0 stays 0.
        EXPECT_EQ(g_seen.mask.back(), 255) << dpi;
    }
}

// ---------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------

TEST_F(FrontBody, Failures)
{
    // Sentinel for out: every case, passing or failing, must leave it as it was.
    kv_template* const untouched = reinterpret_cast<kv_template*>(0x1);
    struct Case {
        uint16_t rows, columns, dpi;
        kv_status answer;
        bool bytes;
        kv_status expected;
        int calls;
    };
    // A zero side or a zero resolution is refused as a wrong type before the pipeline runs. The
    // pipeline statuses 14, 24 and 9 come back as KV_ERR_BAD_ARGUMENT, KV_ERR_FAILURE and
    // KV_ERR_NO_MEMORY.
    const Case cases[] = {
        {0, 48, 500, KV_OK, true, KV_ERR_WRONG_TYPE, 0},  // nothing divides by zero
        {48, 0, 500, KV_OK, true, KV_ERR_WRONG_TYPE, 0}, {48, 48, 0, KV_OK, true, KV_ERR_WRONG_TYPE, 0},
        {48, 48, 500, 14, true, KV_ERR_BAD_ARGUMENT, 1},  // the pipeline's status mapped
        {48, 48, 500, 24, true, KV_ERR_FAILURE, 1},      {48, 48, 254, 9, true, KV_ERR_NO_MEMORY, 1},
        {48, 48, 500, KV_OK, false, KV_ERR_FAILURE, 1},  // success without bytes
        {48, 48, 254, KV_OK, false, KV_ERR_FAILURE, 1},
    };
    for (const Case& k : cases) {
        // The globals are reset inside the loop, because SetUp runs only once for the whole test.
        g_seen = Seen();
        g_answer = k.answer;
        g_bytes = k.bytes;
        // One extra byte keeps the buffer non-empty when rows or columns are zero.
        std::vector<uint8_t> pixels(size_t(k.rows) * k.columns + 1, 90);
        Image image(kv_image_create(k.rows, k.columns, k.dpi, k.dpi, pixels.data(), 0));
        // Flagged and used, so the failing runs at 500 dpi are ones in which the image's own
        // buffer is handed over, as in PrimaryLinkFlagWordAndPixels.
        kv_image_set_unflagged(image.get(), 0);
        kv_image_mark_pixels_used(image.get());
        kv_template* out = untouched;
        EXPECT_EQ(run(nullptr, image.get(), 67, &out), k.expected)
            << k.rows << "x" << k.columns << " " << k.dpi;
        EXPECT_EQ(out, untouched);
        EXPECT_EQ(g_seen.calls, k.calls);
    }
    kv_template* out = untouched;
    Image image = gradient_image(48, 48, 500);
    // A null image or a null out pointer is refused with KV_ERR_BAD_ARGUMENT, and out is left
    // untouched.
    EXPECT_EQ(run(nullptr, nullptr, 67, &out), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(run(nullptr, image.get(), 67, nullptr), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, untouched);
}

// ---------------------------------------------------------------------------
// Whole extractions
// ---------------------------------------------------------------------------

struct Extraction {
    kv_status status;
    Template t;
};

// Builds a square synthetic print with the given ridge period and runs the descriptor's extract.
// For a flagged image, it also checks that the image has given up its pixels.
Extraction extract_print(const kv_extractor& x, kv_context* context, uint16_t side, uint16_t dpi,
                         double period, uint32_t type, bool flagged)
{
    const std::vector<uint8_t> pixels = synthetic_print(side, side, period);
    Image image(kv_image_create(side, side, dpi, dpi, pixels.data(), 0));
    if (flagged) {
        kv_image_set_unflagged(image.get(), 0);
        kv_image_mark_pixels_used(image.get());
    }
    kv_template* out = nullptr;
    // The wrapper is built even from a null out, so callers can test e.t against nullptr.
    Extraction e{x.extract(context, image.get(), nullptr, type, &out), Template(out)};
    if (flagged) {
        EXPECT_EQ(image->pixels, nullptr);
    }
    return e;
}

TEST(MinutiaeFront, PrimaryLinkEndToEnd)
{
    // 100 x 100 at 254 dpi (ridges 4.5 pixels apart) is worked at 204 x 204
    // and 518 dpi; with sensor size 9 the card carries the curvature summary.
    struct Case {
        int32_t sensor_size;
        bool flagged;
        bool summary;
    };
    // One case with sensor size 9 and a flagged image, and one with neither.
    for (const Case& k : {Case{9, true, true}, Case{0, false, false}}) {
        Context context = context_with({{"kv.algorithm.sensor_size", k.sensor_size}});
        Extraction e = extract_print(kv_extractor_minutiae, context.get(), 100, 254, 4.5, 67, k.flagged);
        ASSERT_EQ(e.status, KV_OK);
        ASSERT_NE(e.t, nullptr);
        EXPECT_EQ(kv_template_get_type(e.t.get()), 67u);
        const uint8_t* data = kv_template_get_data(e.t.get());
        const uint32_t size = kv_template_get_size(e.t.get());
        ASSERT_EQ(kv_bit_is_template(data, size), size);
        kv_minutiae_record record = {};
        ASSERT_EQ(kv_bit_read_minutiae(data, size, &record), KV_OK);
        EXPECT_GE(record.count, 2);
        kv_tlv_item grids, picture, info;
        ASSERT_EQ(kv_bit_parse(data, size, nullptr, &grids, &picture, &info), KV_OK);
        // 204 / 12 = 17 blocks per side.
        EXPECT_GT(grids.length, 2u * 17 * 17);  // both grids of 17 x 17 blocks of 12
        EXPECT_EQ(picture.length, 0u);
        ASSERT_EQ(info.length, 6u);
        // Bytes 1 and 2 of the 6-byte info item, low byte first, hold the working side, 204.
        EXPECT_EQ(info.value[1] | info.value[2] << 8, 204);
        kv_tlv_item item;
        // The summary is present only in the sensor size 9 case.
        EXPECT_EQ(kv_bit_find_data_object(data, size, 0, KV_MX_CURVATURE_SUMMARY, &item) == KV_OK, k.summary);
        EXPECT_EQ(kv_bit_find_data_object(data, size, 0, KV_BIT_QUALITY, &item), KV_OK);
    }
}

TEST(MinutiaeFront, OtherDescriptorsEndToEnd)
{
    struct Case {
        const kv_extractor* x;
        uint16_t dpi;
        double period;
        uint32_t type;
        uint32_t stored;
    };
    // Types 5 and 4 are stored as 2 and 1, the same folding seen in TemplateTypes.
    const Case cases[] = {
        {&kv_extractor_minutiae_2048, 500, 9, 5, 2},      // reduced enhancement
        {&kv_extractor_minutiae_4096, 250, 4.5, 72, 72},  // half scale, with the image
        {&kv_extractor_minutiae, 500, 9, 4, 1},           // a version 2.0 record
    };
    for (const Case& k : cases) {
        Extraction e = extract_print(*k.x, nullptr, 96, k.dpi, k.period, k.type, true);
        ASSERT_EQ(e.status, KV_OK) << k.type;
        ASSERT_NE(e.t, nullptr);
        EXPECT_EQ(kv_template_get_type(e.t.get()), k.stored);
        EXPECT_GT(kv_template_get_size(e.t.get()), 0u);
    }
}

// The entries of a curvature group (240): index -> data length.
std::map<int, uint32_t> curvature_entries(const kv_tlv_item& group)
{
    // Returns an empty map, after reporting a failure, when the group does not parse as a single
    // item that fills its length.
    std::map<int, uint32_t> entries;
    kv_tlv_item root;
    const uint32_t used = kv_tlv_read_item_bounded(group.value, &root, group.length);
    EXPECT_EQ(used, group.length);
    EXPECT_EQ(root.tag, 240);
    if (used != group.length)
        return entries;
    // Each entry is item 241, holding an index item 192 of one byte and a data item 193 whose
    // length is a multiple of 3. Entries are walked by their own lengths until the group's content
    // is used up.
    for (uint32_t at = 0; at < root.length;) {
        kv_tlv_item entry, index, data;
        const uint32_t n = kv_tlv_read_item_bounded(root.value + at, &entry, root.length - at);
        // A zero-length read or a foreign tag stops the walk, since the next entry cannot then be
        // found.
        if (n == 0 || entry.tag != 241) {
            ADD_FAILURE() << "bad entry at " << at;
            break;
        }
        const uint32_t i = kv_tlv_read_item_bounded(entry.value, &index, entry.length);
        // Data is read only after an index was read, so a failed index read yields 0 and the sum
        // check below fails.
        const uint32_t d = i ? kv_tlv_read_item_bounded(entry.value + i, &data, entry.length - i) : 0;
        EXPECT_EQ(i + d, entry.length);
        EXPECT_EQ(index.tag, 192);
        EXPECT_EQ(index.length, 1u);
        EXPECT_EQ(data.tag, 193);
        EXPECT_EQ(data.length % 3, 0u);
        // Only complete entries are kept, and a repeated index overwrites the earlier length.
        if (i && d)
            entries[index.value[0]] = data.length;
        at += n;
    }
    return entries;
}

// The curvature variants run the full tracer on both skeletons and add the
// curvature summary (202) and the curvature group (201).
TEST(MinutiaeFront, CurvatureVariants)
{
    const kv_extractor* variants[] = {&kv_extractor_minutiae_16384, &kv_extractor_minutiae_18432,
                                      &kv_extractor_minutiae_20480};
    for (const kv_extractor* x : variants) {
        // The half-scale descriptor gets 250 dpi with period 4.5 and the others 500 dpi with
        // period 9, so the ridge spacing per dpi is the same.
        const uint16_t dpi = x == &kv_extractor_minutiae_20480 ? 250 : 500;
        Extraction e = extract_print(*x, nullptr, 96, dpi, dpi == 250 ? 4.5 : 9, 67, false);
        ASSERT_EQ(e.status, KV_OK);
        const uint8_t* data = kv_template_get_data(e.t.get());
        const uint32_t size = kv_template_get_size(e.t.get());
        kv_tlv_item item;
        ASSERT_EQ(kv_bit_find_data_object(data, size, 0, KV_MX_CURVATURE_SUMMARY, &item), KV_OK);
        // The summary data object is 4 bytes long.
        EXPECT_EQ(item.length, 4u);
        ASSERT_EQ(kv_bit_find_data_object(data, size, 0, KV_MX_CURVATURE_GROUP, &item), KV_OK);
        EXPECT_FALSE(curvature_entries(item).empty());
    }
}

// A synthetic finger through the first curvature descriptor: the card
// carries the summary and the point lists of both skeletons (ridge entries
// below 28, valley entries from 28 on).
TEST(MinutiaeFront, CurvatureOfSyntheticFinger)
{
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    const std::vector<unsigned short> frame = synthetic::Impression(finger, 0, 0, 0, 7);
    const auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
    std::vector<uint8_t> pixels(frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
        pixels[i] = uint8_t((frame[i] - *lo) * 255 / std::max(1, *hi - *lo));
    Image image(kv_image_create(synthetic::kSide, synthetic::kSide, 254, 254, pixels.data(), 0));
    kv_template* out = nullptr;
    ASSERT_EQ(kv_extractor_minutiae_16384.extract(nullptr, image.get(), nullptr, 67, &out), KV_OK);
    Template t(out);
    const uint8_t* data = kv_template_get_data(t.get());
    const uint32_t size = kv_template_get_size(t.get());
    ASSERT_EQ(kv_bit_is_template(data, size), size);
    kv_tlv_item item;
    ASSERT_EQ(kv_bit_find_data_object(data, size, 0, KV_MX_CURVATURE_SUMMARY, &item), KV_OK);
    ASSERT_EQ(item.length, 4u);
    ASSERT_EQ(kv_bit_find_data_object(data, size, 0, KV_MX_CURVATURE_GROUP, &item), KV_OK);
    const std::map<int, uint32_t> entries = curvature_entries(item);
    ASSERT_FALSE(entries.empty());
    // Both skeletons must be present, and no index may reach KV_CURVATURE_ENTRIES.
    EXPECT_LT(entries.begin()->first, 28);
    EXPECT_GE(entries.rbegin()->first, 28);
    EXPECT_LT(entries.rbegin()->first, KV_CURVATURE_ENTRIES);
    // Ridge ends (class 5) on both skeletons.
    EXPECT_EQ(entries.count(5), 1u);
    EXPECT_EQ(entries.count(28 + 5), 1u);
}

}  // namespace

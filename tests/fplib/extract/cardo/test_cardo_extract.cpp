// The cardo extraction: working resolution and size, the cap and the
// detector limits, the mask, the statuses, and the template it packs. Most
// cases read the template back with the keypoint template parser.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extract/cardo/kv_cardo.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "fplib/extract/detect/cardo_test_util.h"

namespace {

using namespace cardo_test;

// Lets a unique_ptr hand parsed keypoint sets back to kv_keypoints_free, so a failing ASSERT that
// leaves the test early still releases the set.
struct set_deleter {
    void operator()(kv_keypoint_set* s) const { kv_keypoints_free(s); }
};
using set_ptr = std::unique_ptr<kv_keypoint_set, set_deleter>;

// Reads a template back through the keypoint template parser, with the two trailing arguments at 0
// as in the end-to-end test; callers dereference the result, so each call relies on the parse
// returning KV_OK.
set_ptr parse(const template_ptr& t)
{
    kv_keypoint_set* s = nullptr;
    EXPECT_EQ(kv_keypoints_parse(kv_template_get_data(t.get()), kv_template_get_size(t.get()), 0, 0, &s),
              KV_OK);
    return set_ptr(s);
}

// Copies the template body out, so that two extractions can be compared byte for byte.
std::vector<uint8_t> bytes_of(const template_ptr& t)
{
    const uint8_t* d = kv_template_get_data(t.get());
    return std::vector<uint8_t>(d, d + kv_template_get_size(t.get()));
}

// Runs kv_cardo_extract with the detector plan the context selects, checks the status against the
// expected one and takes ownership of whatever came out, which is null on a refusal.
template_ptr extract(const context_ptr& ctx, kv_image* image, kv_status expected = KV_OK)
{
    kv_template* out = nullptr;
    EXPECT_EQ(kv_cardo_extract(ctx.get(), image, nullptr, KV_TEMPLATE_KEYPOINTS, &out), expected);
    return template_ptr(out);
}

// A stand-in detector for the cap and limit cases: a candidate on every
// g_fake_stride-th pixel of the band, attributes (7x + 13y) mod 256, so that
// every attribute value occurs many times.
uint32_t g_fake_stride = 1;
// The loops keep four pixels clear on every side: x and y start at 4 and stop while four more
// pixels remain, so a 100 x 100 band gives 92 x 92 = 8464 candidates at stride 1 and a 90 x 90
// band gives 82 x 82 = 6724, more than any cap used below. The list is handed out in a malloc'd
// buffer with its count.
kv_status fake_detector(const kv_context*, const uint8_t*, uint32_t rows, uint32_t columns,
                        kv_keypoint_candidate** out, uint32_t* count)
{
    std::vector<kv_keypoint_candidate> all;
    for (uint32_t y = 4; y + 4 < rows; y += g_fake_stride)
        for (uint32_t x = 4; x + 4 < columns; x += g_fake_stride)
            all.push_back({uint16_t(x), uint16_t(y), uint8_t(x), uint8_t(7 * x + 13 * y), 2, 0});
    *out = static_cast<kv_keypoint_candidate*>(std::malloc(all.size() * sizeof(kv_keypoint_candidate)));
    std::memcpy(*out, all.data(), all.size() * sizeof(kv_keypoint_candidate));
    *count = uint32_t(all.size());
    return KV_OK;
}

// Gives no candidates and status 13, so that the tests can see how a detector's own status is
// passed on and whether the detector ran at all.
kv_status failing_detector(const kv_context*, const uint8_t*, uint32_t, uint32_t, kv_keypoint_candidate** out,
                           uint32_t* count)
{
    *out = nullptr;
    *count = 0;
    return 13;
}

// Runs the extraction with an explicit plan built from the given detector records in place of the
// one the context selects; every case here fixes the plan's last two fields at 2 and true.
template_ptr extract_plan(const context_ptr& ctx, kv_image* image, std::vector<kv_cardo_detector> detectors,
                          kv_status expected = KV_OK)
{
    const kv_cardo_plan plan{detectors.data(), uint32_t(detectors.size()), 2, true};
    kv_template* out = nullptr;
    EXPECT_EQ(kv_cardo_extract_plan(ctx.get(), image, KV_TEMPLATE_KEYPOINTS, &plan, &out), expected);
    return template_ptr(out);
}

// With preferred 500 and 254 dpi, rows become (100 x 500 + 127) / 254 = 197. With preferred 254
// and 508 dpi, 200 x 180 becomes 100 x 90. A resolution within 8 dpi of the preferred one, as with
// 262 and 246, is kept. A zero on either side leaves all four outputs as given, and a size that
// would pass 65535 is held there: 400 x 2000 / 10 = 80000 gives 65535.
TEST(CardoResolution, ScalesEachSideWithItsOwnResolutionWhenEitherIsFarFromThePreferred)
{
    const struct {
        int32_t preferred;
        uint16_t v, h, rows, cols;
        uint16_t out[4];
    } cases[] = {
        {500, 254, 254, 100, 100, {500, 500, 197, 197}},
        {254, 508, 508, 200, 180, {254, 254, 100, 90}},
        {254, 254, 508, 100, 180, {254, 254, 100, 90}},  // only the horizontal is far
        {254, 262, 246, 100, 100, {262, 246, 100, 100}},
        {254, 263, 254, 100, 100, {254, 254, 97, 100}},
        {254, 0, 0, 100, 100, {0, 0, 100, 100}},  // resolution 0: unchanged
        {254, 500, 0, 100, 100, {500, 0, 100, 100}},
        {2000, 10, 10, 400, 400, {2000, 2000, 65535, 65535}},  // capped
    };
    for (const auto& c : cases) {
        const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, c.preferred}});
        uint16_t out[4] = {};
        kv_extractor_cardo.resolution(ctx.get(), c.v, c.h, c.rows, c.cols, &out[0], &out[1], &out[2],
                                      &out[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.out[i]) << c.v << "/" << c.h << " output " << i;
    }
    // The default preferred resolution is 500.
    uint16_t rows = 0;
    // A null context falls back to the default preferred resolution, and null pointers for the
    // outputs that are not wanted are accepted.
    kv_cardo_resolution(nullptr, 254, 254, 100, 100, nullptr, nullptr, &rows, nullptr);
    EXPECT_EQ(rows, 197);
}

// The output size is scaled by the vertical ratio on both sides: 245 dpi gives (100 x 254 + 122) /
// 245 = 104, and 263 dpi gives 97 even when the horizontal resolution is 500.
TEST(CardoExtract, WorksAtThePreferredResolutionScalingBothSidesWithTheVertical)
{
    const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254}});
    const struct {
        uint32_t rows, cols;
        uint16_t v, h;
        uint16_t height, width;
    } cases[] = {
        {200, 180, 508, 508, 100, 90},  // half the resolution added before dividing
        {100, 100, 246, 246, 100, 100}, {100, 100, 262, 262, 100, 100},  // within 8 dpi: kept
        {100, 100, 245, 245, 104, 104}, {100, 100, 263, 263, 97, 97},    // resized
        {100, 100, 263, 500, 97, 97},  // the horizontal resolution is not looked at
    };
    for (const auto& c : cases) {
        const image_ptr image = make_image(ridge_image(c.rows, c.cols), c.v, c.h);
        const template_ptr t = extract(ctx, image.get());
        ASSERT_TRUE(t);
        const set_ptr s = parse(t);
        EXPECT_EQ(s->height, c.height) << c.v;
        EXPECT_EQ(s->width, c.width) << c.v;
    }
}

// The working image must fit 255 on each side after resizing: 130 rows at 127 dpi would become
// 260. A uniform grey image passes every check but yields no keypoint.
TEST(CardoExtract, RefusesWhatItCannotWorkOn)
{
    const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254}});
    const image_ptr good = make_image(ridge_image(100, 100), 254, 254);
    const struct {
        const char* what;
        uint32_t rows, cols;
        uint16_t dpi;
        kv_status status;
    } cases[] = {
        {"256 rows", 256, 100, 254, KV_ERR_WRONG_TYPE},
        {"256 columns", 100, 256, 254, KV_ERR_WRONG_TYPE},
        {"resized beyond 255", 130, 100, 127, KV_ERR_WRONG_TYPE},
        {"resolution 0", 100, 100, 0, KV_ERR_WRONG_TYPE},
        {"uniform", 100, 100, 254, KV_ERR_NO_KEYPOINT},
    };
    for (const auto& c : cases) {
        Raster r = ridge_image(c.rows, c.cols);
        if (c.status == KV_ERR_NO_KEYPOINT)
            r = Raster(c.rows, c.cols, 140);
        const image_ptr image = make_image(r, c.dpi, c.dpi);
        extract(ctx, image.get(), c.status);
    }

    // The output is cleared first; the type is checked before the output.
    kv_template* out = reinterpret_cast<kv_template*>(&out);
    EXPECT_EQ(kv_cardo_extract(ctx.get(), good.get(), nullptr, 67, &out), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(out, nullptr);
    // The wrong type is still reported with a null output pointer, which shows the type is checked
    // first; with the right type, a null output or a null image is a bad argument.
    EXPECT_EQ(kv_cardo_extract(ctx.get(), good.get(), nullptr, 67, nullptr), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(kv_cardo_extract(ctx.get(), good.get(), nullptr, KV_TEMPLATE_KEYPOINTS, nullptr),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_cardo_extract(ctx.get(), nullptr, nullptr, KV_TEMPLATE_KEYPOINTS, &out),
              KV_ERR_BAD_ARGUMENT);

    // Detector sets without detectors find nothing; an unusable descriptor
    // mask is refused when the set is made.
    for (int32_t set : {0, 3, 32}) {
        const context_ptr c = make_context(
            {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_DETECTORS, set}});
        extract(c, good.get(), KV_ERR_NO_KEYPOINT);
    }
    const context_ptr two_slots = make_context(
        {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_DESCRIPTORS, 2 | 32}});
    extract(two_slots, good.get(), kv_status_map(KV_ERR_UNSUPPORTED));

    // A failing detector's status comes back through the status map.
    extract_plan(ctx, good.get(), {{failing_detector, 0, -1, -1}}, kv_status_map(13));
}

// The area cases fit area / 25 rounded down, held to 350: 100 gives 4, 8100 gives 324 and 8774 or
// more gives 350.
TEST(CardoExtract, CapComesFromTheAreaOrTheSetting)
{
    const struct {
        uint32_t area, cap;
    } caps[] = {{0, 0}, {100, 4}, {8100, 324}, {8774, 350}, {8775, 350}, {9000, 350}, {65025, 350}};
    for (const auto& c : caps)
        EXPECT_EQ(kv_cardo_area_cap(c.area), c.cap) << c.area;

    const struct {
        uint32_t rows, cols;
        int32_t setting;
        int32_t kept;
    } cases[] = {{100, 90, 0, 350}, {90, 90, 0, 324}, {90, 90, 0x10005, 5}, {90, 90, 500, 500}};
    for (const auto& c : cases) {
        const context_ptr ctx = make_context(
            {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_MAX_KEYPOINTS, c.setting}});
        const image_ptr image = make_image(ridge_image(c.rows, c.cols), 254, 254);
        const template_ptr t = extract_plan(ctx, image.get(), {{fake_detector, 0, -1, -1}});
        ASSERT_TRUE(t);
        const set_ptr s = parse(t);
        EXPECT_EQ(s->count, c.kept) << c.rows << " x " << c.cols;
    }
    // A cap of 0 runs no detector.
    const context_ptr zero = make_context(
        {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_MAX_KEYPOINTS, 0x10000}});
    const image_ptr image = make_image(ridge_image(100, 100), 254, 254);
    // If the failing detector ran, its status 13 would come back through the status map;
    // KV_ERR_NO_KEYPOINT shows that a cap of 0 skips it.
    extract_plan(zero, image.get(), {{failing_detector, 0, -1, -1}}, KV_ERR_NO_KEYPOINT);
}

TEST(CardoExtract, ValidAreaDetectorsFillUpToTheLimitOfTheMaskCoverage)
{
    const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254}});
    const image_ptr image = make_image(ridge_image(100, 100), 254, 254);
    // Rows 10 to 89 of 100 are valid, so the image reports 80 % coverage.
    attach_mask(image.get(), 10, 89);  // 80 % valid
    ASSERT_EQ(kv_image_get_valid_coverage(image.get()), 80u);
    // The stride is shared by every call to fake_detector, so it is set back to 1 straight after
    // each run that changes it.
    g_fake_stride = 10;
    const template_ptr first = extract_plan(ctx, image.get(), {{fake_detector, 0, -1, -1}});
    g_fake_stride = 1;
    ASSERT_EQ(parse(first)->count, 80);  // 10 columns on the 8 valid rows of y = 4, 14, .. 94
    // The limit of the second: 100 x 80 x 100 / 100 = 8000 -> 320. The first
    // keeps 20 % of the cap of 350, 70; the second fills up to 320.
    const template_ptr both = extract_plan(ctx, image.get(),
                                           {{fake_detector, 0, 20, -1}, {fake_detector, 1, -1, -1}});
    EXPECT_EQ(parse(both)->count, 320);

    // Without a mask the coverage is 0: the kind-1 detector runs and adds
    // nothing.
    const image_ptr bare = make_image(ridge_image(100, 100), 254, 254);
    g_fake_stride = 10;
    const template_ptr only_first = extract_plan(ctx, bare.get(),
                                                 {{fake_detector, 0, -1, -1}, {fake_detector, 1, -1, -1}});
    g_fake_stride = 1;
    EXPECT_EQ(parse(only_first)->count, 100);
    // A kind-1 detector alone on an image without a mask finds nothing at all.
    extract_plan(ctx, bare.get(), {{fake_detector, 1, -1, -1}}, KV_ERR_NO_KEYPOINT);
}

TEST(CardoExtract, PercentageAndScaleOfADetectorRecord)
{
    const context_ptr ctx = make_context(
        {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_MAX_KEYPOINTS, 10}});
    const image_ptr image = make_image(ridge_image(100, 100), 254, 254);
    // The record asks for 50 % of the cap and a scale of 50.
    const template_ptr t = extract_plan(ctx, image.get(), {{fake_detector, 0, 50, 50}});
    const set_ptr s = parse(t);
    ASSERT_EQ(s->count, 5);  // 50 % of the cap of 10
    // Each attribute value occurs many times in the fake's output, so the five kept all carry 255
    // before the scale: 50 x 255 / 100 = 127.
    for (int32_t i = 0; i < s->count; ++i)
        EXPECT_EQ(s->records[i].attr, 50 * 255 / 100);  // the strongest, halved
}

TEST(CardoExtract, MaskDropsInvalidAndFlaggedPixelsAndMarksBitFive)
{
    // A 10 x 10 mask: all valid except pixel (1, 1), which is not valid, pixel (2, 2), which is
    // also flagged, and pixel (3, 3), which also carries bit 5.
    kv_mask* m = kv_mask_create(10, 10);
    std::memset(m->bytes, KV_MASK_VALID, 100);
    m->bytes[1 * 10 + 1] = 0;                                // not valid
    m->bytes[2 * 10 + 2] = KV_MASK_VALID | KV_MASK_FLAGGED;  // flagged
    m->bytes[3 * 10 + 3] = KV_MASK_VALID | 0x20;
    kv_keypoint_candidate c[5] = {
        {1, 1, 0, 1, 2, 0}, {2, 2, 0, 2, 2, 0}, {3, 3, 0, 3, 2, 0}, {4, 4, 0, 4, 2, 0}, {5, 5, 0, 5, 2, 9}};
    uint32_t n = 5;
    // Trace: (1, 1) is dropped and the last candidate, (5, 5), takes its place, leaving 4; (5, 5)
    // is kept, and its input flag 9 is replaced by 0 from its mask byte. Then (2, 2) is dropped
    // for (4, 4), leaving 3, and (3, 3) keeps flag 0x20 from its mask byte.
    EXPECT_EQ(kv_keypoints_filter_by_mask(m, c, &n), KV_OK);
    // The first two are replaced by the last ones in turn.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(c[0].attr, 5);
    EXPECT_EQ(c[0].flag, 0);
    EXPECT_EQ(c[1].attr, 4);
    EXPECT_EQ(c[2].attr, 3);
    EXPECT_EQ(c[2].flag, 0x20);
    n = 5;
    // Without a mask nothing is dropped and the count stays 5.
    EXPECT_EQ(kv_keypoints_filter_by_mask(nullptr, c, &n), KV_OK);
    EXPECT_EQ(n, 5u);
    kv_mask_release(m);

    // Through the extraction: bit 6 drops the rows it covers, bit 5 reads
    // back from the template as flag 1.
    const context_ptr ctx = make_context(
        {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_MAX_KEYPOINTS, 2000}});
    const image_ptr image = make_image(ridge_image(40, 40), 254, 254);
    // Rows 0 to 19 are valid with bit 5 set; the rows below are valid but flagged, so every
    // candidate there is dropped.
    attach_mask(image.get(), 0, 19, KV_MASK_VALID | 0x20, KV_MASK_VALID | KV_MASK_FLAGGED);
    const set_ptr s = parse(extract_plan(ctx, image.get(), {{fake_detector, 0, -1, -1}}));
    // The fake's columns run from 4 to 35 on a 40-pixel width, 32 of them, and its rows from 4 to
    // 19 within the valid band, 16 of them.
    ASSERT_EQ(s->count, 32 * 16);  // rows 4..19 of the band
    for (int32_t i = 0; i < s->count; ++i) {
        EXPECT_LT(s->records[i].y, 20);
        EXPECT_EQ(s->records[i].flag, 1);
    }
}

// Few features: bright squares and dark spots on grey, so that the
// FAST-circle detector leaves room under the cap.
Raster squares_and_spots()
{
    // A 100 x 100 grey field of 90, with four 12 x 12 squares of 170 and eight single dark pixels
    // of 10; at() takes x before y.
    Raster r(100, 100, 90);
    const int squares[][2] = {{15, 15}, {60, 20}, {30, 55}, {70, 70}};
    for (const auto& q : squares)
        for (int y = q[1]; y < q[1] + 12; ++y)
            for (int x = q[0]; x < q[0] + 12; ++x)
                r.at(x, y) = 170;
    const int spots[][2] = {{50, 45}, {20, 85}, {85, 40}, {8, 40}, {45, 8}, {90, 90}, {52, 88}, {88, 8}};
    for (const auto& p : spots)
        r.at(p[0], p[1]) = 10;
    return r;
}

TEST(CardoExtract, CornerDetectorAddsNothingWithoutMaskOrWhenTheCapIsFull)
{
    const image_ptr bare = make_image(squares_and_spots(), 254, 254);
    const image_ptr masked = make_image(squares_and_spots(), 254, 254);
    // Rows 5 to 94 are valid, so the masked image reports 90 % coverage.
    attach_mask(masked.get(), 5, 94);
    // Each run builds a fresh context; a cap setting of 0 means the cap comes from the area, as
    // the cap test shows.
    const auto run = [](kv_image* image, int32_t set, int32_t cap) {
        const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254},
                                              {KV_KEY_CARDO_DETECTORS, set},
                                              {KV_KEY_CARDO_MAX_KEYPOINTS, cap}});
        return extract(ctx, image);
    };
    const set_ptr circles_only = parse(run(masked.get(), 2, 0));
    ASSERT_GT(circles_only->count, 5);
    ASSERT_LT(circles_only->count, 350);
    // No mask: coverage 0, so the corner detector's limit is 0.
    EXPECT_EQ(bytes_of(run(bare.get(), 4, 0)), bytes_of(run(bare.get(), 2, 0)));
    // The FAST-circle detector fills a cap of 5: the corner detector is
    // skipped.
    EXPECT_EQ(bytes_of(run(masked.get(), 4, 5)), bytes_of(run(masked.get(), 2, 5)));
    // With a mask and room left the corners come in.
    const set_ptr with_corners = parse(run(masked.get(), 4, 0));
    EXPECT_GT(with_corners->count, circles_only->count);
    EXPECT_LE(with_corners->count, 350);
}

TEST(CardoExtract, EveryDetectorSetAndTheSimpleExtractionProduceTemplates)
{
    const image_ptr image = make_image(ridge_image(100, 100), 254, 254);
    // The mask covers every row, so the coverage is full and detectors whose limit depends on the
    // coverage get room.
    attach_mask(image.get(), 0, 99);
    for (int32_t set : {1, 2, 4, 8, 16}) {
        const context_ptr ctx = make_context(
            {{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_DETECTORS, set}});
        const template_ptr t = extract(ctx, image.get());
        ASSERT_TRUE(t) << set;
        EXPECT_EQ(kv_template_get_type(t.get()), KV_TEMPLATE_KEYPOINTS);
        EXPECT_GT(parse(t)->count, 0) << set;
    }
    // The descriptor setting of 1 is passed to show that the simple extraction ignores it.
    const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CARDO_DESCRIPTORS, 1}});
    kv_template* out = nullptr;
    ASSERT_EQ(kv_extractor_cardo_simple.extract(ctx.get(), image.get(), nullptr, KV_TEMPLATE_KEYPOINTS, &out),
              KV_OK);
    const template_ptr simple(out);
    const set_ptr s = parse(simple);
    EXPECT_EQ(s->types_mask, 16u);  // whatever the descriptor setting says
    EXPECT_GT(s->count, 0);
}

TEST(CardoExtract, StretchesInPlaceOnlyWhenTheImageIsFlagged)
{
    const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254}});
    const Raster r = ridge_image(60, 60);
    // A freshly made image is unflagged: the extraction must leave its pixels as given.
    const image_ptr kept = make_image(r, 254, 254);
    const template_ptr a = extract(ctx, kept.get());
    EXPECT_EQ(std::memcmp(kv_image_get_pixels(kept.get()), r.data(), r.px.size()), 0);

    const image_ptr scratch = make_image(r, 254, 254);
    // Once the image is flagged, the extraction may stretch it in place, so its pixels differ
    // afterwards; the equal templates show that the in-place stretch gives the same result as
    // working on a copy.
    kv_image_set_unflagged(scratch.get(), 0);
    ASSERT_FALSE(kv_image_is_unflagged(scratch.get()));
    const template_ptr b = extract(ctx, scratch.get());
    EXPECT_NE(std::memcmp(kv_image_get_pixels(scratch.get()), r.data(), r.px.size()), 0);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
}

}  // namespace

namespace {

// Images down to a single pixel, with and without a mask, through every
// detector set and both extractions: a template or 21, never anything else
// (the sanitizers watch the rings and windows near the edges).
TEST(CardoExtract, SmallImagesGiveATemplateOrNoKeypoint)
{
    const uint32_t sizes[] = {1, 2, 5, 8, 9, 10, 13};
    for (uint32_t rows : sizes)
        for (uint32_t cols : sizes) {
            // Each size is tried twice, bare and with every row valid; for a single row the mask
            // runs from row 0 to row 0.
            const image_ptr image = make_image(ridge_image(rows, cols), 254, 254);
            const image_ptr masked = make_image(ridge_image(rows, cols), 254, 254);
            attach_mask(masked.get(), 0, rows - 1);
            for (kv_image* im : {image.get(), masked.get()})
                for (int32_t set : {1, 2, 4, 8, 16}) {
                    const context_ptr ctx = make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254},
                                                          {KV_KEY_CARDO_DETECTORS, set},
                                                          {KV_KEY_CARDO_MAX_KEYPOINTS, 100}});
                    kv_template* out = nullptr;
                    const kv_status s = kv_cardo_extract(ctx.get(), im, nullptr, KV_TEMPLATE_KEYPOINTS, &out);
                    EXPECT_TRUE(s == KV_OK || s == KV_ERR_NO_KEYPOINT)
                        << rows << " x " << cols << " set " << set;
                    // A template comes back exactly when the status is KV_OK.
                    EXPECT_EQ(out != nullptr, s == KV_OK);
                    kv_template_release(out);
                    // The simple extraction runs once per image, on the last detector set of the
                    // loop.
                    if (set == 16) {
                        const kv_status simple = kv_cardo_extract_simple(ctx.get(), im, nullptr,
                                                                         KV_TEMPLATE_KEYPOINTS, &out);
                        EXPECT_TRUE(simple == KV_OK || simple == KV_ERR_NO_KEYPOINT);
                        kv_template_release(out);
                    }
                }
        }
}

}  // namespace

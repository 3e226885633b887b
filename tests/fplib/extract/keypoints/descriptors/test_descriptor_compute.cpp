// Descriptor computes on small synthetic images whose expected bits follow
// from the image alone: ramps (smoothing keeps them), uniform images (every
// comparison is equal), half-masked images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "extract/keypoints/descriptors/kv_descriptor_compute.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/descriptors/kv_pair_patterns.h"
#include "fplib/extract/keypoints/keypoint_test_util.h"
#include "image/filters/kv_smooth3x3.h"

namespace {

using namespace keypoint_test;

bool bit(const uint8_t* bits, int i)
{
    return (bits[i >> 3] >> (i & 7)) & 1;
}

// value = 4 * column (or 4 * row).
bytes ramp(uint32_t rows, uint32_t cols, bool along_rows)
{
    bytes img(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            img[size_t(y) * cols + x] = uint8_t(4 * (along_rows ? y : x));
    return img;
}

set_ptr one_keypoint(uint32_t mask, uint16_t x, uint16_t y, uint8_t angle, uint16_t rows = 61,
                     uint16_t cols = 61)
{
    set_ptr s = make_set(mask, 1, rows, cols);
    s->records[0].x = x;
    s->records[0].y = y;
    s->records[0].angle = angle;
    s->records[0].cls = 2;
    return s;
}

struct pair_case {
    const kv_descriptor_type* type;
    const int8_t* table;
    int pairs;
    size_t slot;  // offset of the slot in the record
};

const pair_case kPairTypes[] = {
    {&kv_descriptor_type_16, kv_pattern_p16.data(), 64, offsetof(kv_keypoint, desc_16)},
    {&kv_descriptor_type_2, kv_pattern_p2.data(), 128, offsetof(kv_keypoint, desc_2_32_64)},
    {&kv_descriptor_type_32, kv_pattern_p32.data(), 128, offsetof(kv_keypoint, desc_2_32_64)},
    {&kv_descriptor_type_64, kv_pattern_p2.data(), 128, offsetof(kv_keypoint, desc_2_32_64)},
    {&kv_descriptor_type_8, kv_pattern_p8.data(), 128, offsetof(kv_keypoint, desc_8)},
};

TEST(PairTests, TurnThePatternByTheKeypointAngle)
{
    // On a column ramp a pair's bit is set when its first point's column is
    // not right of its second's. At angle 0 the columns are x + dx; at a
    // quarter turn (dx, dy) becomes (-dy, dx), so the columns are x - dy.
    // The unrotated type 8 ignores the angle.
    const bytes img = ramp(61, 61, false);
    for (const pair_case& c : kPairTypes) {
        const uint32_t id = kv_descriptor_type_id(c.type);
        for (uint8_t angle : {0, 64}) {
            set_ptr s = one_keypoint(id, 30, 30, angle);
            ASSERT_EQ(c.type->compute(s.get(), img.data(), nullptr, 61, 61), KV_OK) << id;
            const uint8_t* bits = reinterpret_cast<const uint8_t*>(&s->records[0]) + c.slot;
            const bool turned = angle == 64 && id != 8;
            for (int i = 0; i < c.pairs; ++i) {
                const int8_t* p = c.table + 4 * i;
                const bool want = turned ? -p[1] <= -p[3] : p[0] <= p[2];
                EXPECT_EQ(bit(bits, i), want) << id << " angle " << int(angle) << " pair " << i;
            }
        }
    }
}

TEST(PairTests, OnAUniformImageEveryPairInsideIsSet)
{
    const bytes img(30 * 40, 90);
    struct Case {
        uint16_t x, y;
        uint8_t angle;
    };
    // Near a corner, at angle 0 and a quarter turn.
    for (const Case& k : {Case{2, 3, 0}, Case{37, 1, 64}, Case{15, 15, 0}}) {
        set_ptr s = one_keypoint(2, k.x, k.y, k.angle, 30, 40);
        ASSERT_EQ(kv_descriptor_type_2.compute(s.get(), img.data(), nullptr, 30, 40), KV_OK);
        const kv_keypoint& r = s->records[0];
        for (int i = 0; i < 128; ++i) {
            const int8_t* p = kv_pattern_p2.data() + 4 * i;
            auto col = [&](int dx, int dy) { return k.x + (k.angle == 64 ? -dy : dx); };
            auto row = [&](int dx, int dy) { return k.y + (k.angle == 64 ? dx : dy); };
            const int x1 = col(p[0], p[1]), y1 = row(p[0], p[1]), x2 = col(p[2], p[3]), y2 = row(p[2], p[3]);
            auto within = [](int x, int y, int margin) {
                return x >= -margin && y >= -margin && x < 40 + margin && y < 30 + margin;
            };
            EXPECT_EQ(bit(r.desc_2_32_64, i), within(x1, y1, 8) && within(x2, y2, 8)) << i;
            EXPECT_EQ(bit(r.mask_64, i), within(x1, y1, 0) && within(x2, y2, 0)) << i;
        }
    }
    // A keypoint whose every point leaves the padded image.
    set_ptr far = one_keypoint(2, 200, 5, 0, 30, 40);
    fill_descriptors(&far->records[0], 3);
    ASSERT_EQ(kv_descriptor_type_2.compute(far.get(), img.data(), nullptr, 30, 40), KV_OK);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(far->records[0].desc_2_32_64[b], 0);
        EXPECT_EQ(far->records[0].mask_64[b], 0);
    }
}

TEST(PairTests, Type64ValidityFollowsTheMaskImage)
{
    const bytes img(40 * 40, 60);
    bytes mask(40 * 40, 255);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            mask[y * 40 + x] = 0;
    set_ptr s = one_keypoint(64, 20, 20, 0, 40, 40);
    ASSERT_EQ(kv_descriptor_type_64.compute(s.get(), img.data(), mask.data(), 40, 40), KV_OK);
    for (int i = 0; i < 128; ++i) {
        const int8_t* p = kv_pattern_p2.data() + 4 * i;
        EXPECT_TRUE(bit(s->records[0].desc_2_32_64, i)) << i;
        EXPECT_EQ(bit(s->records[0].mask_64, i), p[0] >= 0 && p[2] >= 0) << i;
    }
    // Type 2 takes no mask image.
    set_ptr t = one_keypoint(2, 20, 20, 0, 40, 40);
    ASSERT_EQ(kv_descriptor_type_2.compute(t.get(), img.data(), mask.data(), 40, 40), KV_OK);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(t->records[0].mask_64[b], 0xFF) << b;
}

TEST(PairTests, AnAllValidMaskChangesNothing)
{
    // Type 64 with a mask image that excludes nothing gives type 2's bits
    // and validity, for keypoints inside and near the edges at every angle.
    bytes img(45 * 50);
    uint32_t v = 7;
    for (uint8_t& p : img)
        p = uint8_t((v = v * 1103515245u + 12345u) >> 24);
    const bytes all_valid(img.size(), 255);
    set_ptr a = make_set(2, 256, 45, 50);
    set_ptr b = make_set(64, 256, 45, 50);
    for (int k = 0; k < 256; ++k) {
        for (kv_keypoint* r : {&a->records[k], &b->records[k]}) {
            r->x = uint16_t((k * 7) % 56);
            r->y = uint16_t((k * 11) % 50);
            r->angle = uint8_t(k);
        }
    }
    ASSERT_EQ(kv_descriptor_type_2.compute(a.get(), img.data(), nullptr, 45, 50), KV_OK);
    ASSERT_EQ(kv_descriptor_type_64.compute(b.get(), img.data(), all_valid.data(), 45, 50), KV_OK);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(std::memcmp(a->records[k].desc_2_32_64, b->records[k].desc_2_32_64, 16), 0) << k;
        EXPECT_EQ(std::memcmp(a->records[k].mask_64, b->records[k].mask_64, 16), 0) << k;
    }
}

// The turned points read at the offsets the turning gives must set the
// bits and validity of the form that indexes by row and column: seeded
// random images (and masks for type 64), keypoints anywhere (near the
// borders the pairs leaving the image take the other road) at every angle.
TEST(PairTests, TurnedOffsetsMatchThePlainForm)
{
    std::uint64_t state = 0x9A125u;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return uint32_t(state >> 33);
    };
    for (const pair_case& c : kPairTypes) {
        const uint32_t id = kv_descriptor_type_id(c.type);
        if (id == 8)
            continue;
        for (int round = 0; round < 6; ++round) {
            const uint16_t rows = uint16_t(20 + next() % 60), cols = uint16_t(20 + next() % 60);
            bytes img(size_t(rows) * cols), mask(img.size());
            for (size_t i = 0; i < img.size(); ++i) {
                img[i] = uint8_t(next());
                mask[i] = uint8_t(next() % 5 ? 1 : 0);
            }
            const int32_t count = 64;
            set_ptr fast = make_set(id, count, rows, cols), plain = make_set(id, count, rows, cols);
            for (int32_t k = 0; k < count; ++k)
                for (kv_keypoint* r : {&fast->records[k], &plain->records[k]}) {
                    r->x = uint16_t(k * 7919 % cols);
                    r->y = uint16_t(k * 104729 % rows);
                    r->angle = uint8_t(k * 4 + round);
                    r->cls = 2;
                }
            const uint8_t* m = id == 64 ? mask.data() : nullptr;
            ASSERT_EQ(c.type->compute(fast.get(), img.data(), m, rows, cols), KV_OK) << id;
            ASSERT_EQ(kv_descriptor_compute_rotated_plain(plain.get(), img.data(), m, rows, cols, id), KV_OK)
                << id;
            for (int32_t k = 0; k < count; ++k) {
                const auto* a = reinterpret_cast<const uint8_t*>(&fast->records[k]);
                const auto* b = reinterpret_cast<const uint8_t*>(&plain->records[k]);
                ASSERT_EQ(std::memcmp(a + c.slot, b + c.slot, size_t(c.pairs / 8)), 0)
                    << id << " keypoint " << k;
                ASSERT_EQ(std::memcmp(fast->records[k].mask_64, plain->records[k].mask_64,
                                      sizeof fast->records[k].mask_64),
                          0)
                    << id << " keypoint " << k;
            }
        }
    }
}

TEST(PairTests, Type8MirrorsAndHoldsSamplesInsideNarrowImages)
{
    // A 6-column image: mirrored points still outside are held at the
    // border, so every sample is read inside the image (the sanitizers
    // would report one outside) and a uniform image sets every bit.
    const bytes uniform(40 * 6, 33);
    set_ptr s = one_keypoint(8, 3, 20, 0, 40, 6);
    ASSERT_EQ(kv_descriptor_type_8.compute(s.get(), uniform.data(), nullptr, 40, 6), KV_OK);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(s->records[0].desc_8[b], 0xFF) << b;
    // On a column ramp of 6 columns, a column c = 3 + dx becomes 3 - dx when
    // outside 0..5, then 0 or 5.
    const bytes img = ramp(40, 6, false);
    ASSERT_EQ(kv_descriptor_type_8.compute(s.get(), img.data(), nullptr, 40, 6), KV_OK);
    auto column = [](int dx) {
        int c = 3 + dx;
        if (c < 0 || c > 5)
            c = 3 - dx;
        return c < 0 ? 0 : c > 5 ? 5 : c;
    };
    const bytes smoothed = [&] {
        bytes out(img);
        for (int pass = 0; pass < 3; ++pass)
            kv_filter_binomial3x3_u8(out.data(), 40, 6, out.data());
        return out;
    }();
    for (int i = 0; i < 128; ++i) {
        const int8_t* p = kv_pattern_p8.data() + 4 * i;
        const int v1 = smoothed[size_t(20 + p[1]) * 6 + column(p[0])];
        const int v2 = smoothed[size_t(20 + p[3]) * 6 + column(p[2])];
        EXPECT_EQ(bit(s->records[0].desc_8, i), v1 <= v2) << i;
    }
}

TEST(OrientationHistogram, WeightsAndUniformImage)
{
    const uint8_t row0[8] = {10, 18, 30, 45, 62, 80, 94, 102};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(kv_orient_hist_weights[0][k], row0[k]) << k;
        EXPECT_EQ(kv_orient_hist_weights[0][15 - k], row0[k]) << k;
        EXPECT_EQ(kv_orient_hist_weights[k][0], row0[k]) << k;
    }
    EXPECT_EQ(kv_orient_hist_weights[7][7], 255);
    for (int i = 0; i < 128; ++i) {
        EXPECT_GE(kv_orient_hist_thresholds[i], 1) << i;
        EXPECT_GE(kv_orient_hist_projection[i], -122) << i;
    }
    EXPECT_EQ(kv_orient_hist_thresholds[15], 190);
    EXPECT_EQ(kv_orient_hist_projection[15], 114);

    // Uniform: every bin 0, no bit, projection 900000 / 150000 = bucket 6.
    const bytes img(50 * 50, 140);
    set_ptr s = make_set(1, 3, 50, 50);
    for (int k = 0; k < 3; ++k) {
        s->records[k].x = uint16_t(10 + 15 * k);
        s->records[k].y = 25;
        s->records[k].angle = uint8_t(50 * k);
        fill_descriptors(&s->records[k], uint32_t(k));
    }
    ASSERT_EQ(kv_descriptor_type_1.compute(s.get(), img.data(), nullptr, 50, 50), KV_OK);
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(s->records[k].desc_1[b], 0) << k;
    for (int b = 0; b < 12; ++b)
        EXPECT_EQ(s->projection_counts[b], b == 6 ? 3 : 0) << b;
    s->projection_counts[6] = 254;
    ASSERT_EQ(kv_descriptor_type_1.compute(s.get(), img.data(), nullptr, 50, 50), KV_OK);
    EXPECT_EQ(s->projection_counts[6], 255);  // counts stop at 255
}

TEST(OrientationHistogram, TurnsWithTheKeypoint)
{
    // A column ramp seen at angle 0 and a row ramp seen at a quarter turn
    // give the same samples, directions relative to the keypoint and
    // weights, so the same descriptor and bucket.
    const bytes columns = ramp(61, 61, false);
    const bytes rows = ramp(61, 61, true);
    set_ptr a = one_keypoint(1, 30, 30, 0);
    set_ptr b = one_keypoint(1, 30, 30, 64);
    ASSERT_EQ(kv_descriptor_type_1.compute(a.get(), columns.data(), nullptr, 61, 61), KV_OK);
    ASSERT_EQ(kv_descriptor_type_1.compute(b.get(), rows.data(), nullptr, 61, 61), KV_OK);
    EXPECT_EQ(std::memcmp(a->records[0].desc_1, b->records[0].desc_1, 16), 0);
    EXPECT_EQ(std::memcmp(a->projection_counts, b->projection_counts, 12), 0);
    int set_bits = 0;
    for (int i = 0; i < 128; ++i)
        set_bits += bit(a->records[0].desc_1, i);
    EXPECT_GT(set_bits, 0);
    EXPECT_LT(set_bits, 128);
}

TEST(CellCensus, UniformInteriorAndMaskedCells)
{
    const bytes img(40 * 40, 77);
    for (const kv_descriptor_type* type : {&kv_descriptor_type_4, &kv_descriptor_type_256}) {
        set_ptr s = one_keypoint(kv_descriptor_type_id(type), 20, 20, 0, 40, 40);
        ASSERT_EQ(type->compute(s.get(), img.data(), nullptr, 40, 40), KV_OK);
        // Equal samples give code 0, bin 0, in all 16 samples of each cell.
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(s->records[0].desc_4_256[b], 0x01) << b;
        EXPECT_EQ(s->records[0].extra_256, 0xFFFF);
    }
    // Excluded columns left of the keypoint: at angle 0 the central samples
    // lie at columns x - 8 .. x + 7, four per cell column. Cells with ten or
    // more invalid samples lose their bit.
    struct Case {
        int first_valid;  // columns below x + first_valid are excluded
        uint16_t extra;
    };
    for (const Case& c :
         {Case{-2, 0xEEEE}, Case{-1, 0xCCCC}, Case{-8, 0xFFFF}, Case{-6, 0xFFFF}, Case{-5, 0xEEEE}}) {
        bytes mask(40 * 40, 255);
        for (uint32_t y = 0; y < 40; ++y)
            for (int x = 0; x < 20 + c.first_valid; ++x)
                mask[y * 40 + uint32_t(x)] = 0;
        set_ptr s = one_keypoint(256, 20, 20, 0, 40, 40);
        ASSERT_EQ(kv_descriptor_type_256.compute(s.get(), img.data(), mask.data(), 40, 40), KV_OK);
        EXPECT_EQ(s->records[0].extra_256, c.extra) << c.first_valid;
    }
    // Near the image edge the padding's border counts as excluded.
    set_ptr edge = one_keypoint(256, 2, 20, 0, 40, 40);
    ASSERT_EQ(kv_descriptor_type_256.compute(edge.get(), img.data(), nullptr, 40, 40), KV_OK);
    EXPECT_EQ(edge->records[0].extra_256, 0xEEEE);
}

TEST(DescriptorCompute, RefusesBadArgumentsAndUnusableSets)
{
    const bytes img(20 * 20, 1);
    const kv_descriptor_type* types[] = {
        &kv_descriptor_type_16, &kv_descriptor_type_1,  &kv_descriptor_type_2,  &kv_descriptor_type_4,
        &kv_descriptor_type_8,  &kv_descriptor_type_32, &kv_descriptor_type_64, &kv_descriptor_type_256};
    for (const kv_descriptor_type* t : types) {
        const uint32_t id = kv_descriptor_type_id(t);
        set_ptr s = one_keypoint(id, 5, 5, 0, 20, 20);
        fill_descriptors(&s->records[0], 9);
        const kv_keypoint before = s->records[0];
        EXPECT_EQ(t->compute(nullptr, img.data(), nullptr, 20, 20), KV_ERR_BAD_ARGUMENT) << id;
        EXPECT_EQ(t->compute(s.get(), nullptr, nullptr, 20, 20), KV_ERR_BAD_ARGUMENT) << id;
        EXPECT_EQ(t->compute(s.get(), img.data(), nullptr, 0, 20), KV_ERR_BAD_ARGUMENT) << id;
        for (uint32_t bad : {2u | 64u, 4u | 256u, 128u | 1u}) {
            s->types_mask = bad;
            EXPECT_EQ(t->compute(s.get(), img.data(), nullptr, 20, 20), KV_ERR_UNSUPPORTED) << id;
        }
        EXPECT_EQ(std::memcmp(&s->records[0], &before, sizeof before), 0) << id;
    }
}

}  // namespace

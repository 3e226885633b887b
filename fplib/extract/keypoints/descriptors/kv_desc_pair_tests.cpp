// Pair-test descriptors: bit i compares the smoothed image at the two points
// of pair i of the type's pattern table (set when the first is less than or
// equal to the second). Types 16, 2, 32 and 64 turn the pattern by the
// keypoint's angle on an image padded by 8 pixels; type 8 takes it unturned
// and mirrors points that leave the image.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_clones.h"
#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "extract/keypoints/descriptors/kv_descriptor_compute.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/descriptors/kv_pair_patterns.h"
#include "image/canvas/kv_canvas.h"
#include "image/filters/kv_smooth3x3.h"

namespace {

constexpr int32_t kPad = 8;
constexpr int kSmoothingPasses = 3;

using buffer = kv_malloc_ptr<uint8_t>;

// Q14 product to pixels, halves away from zero (written without branches:
// the signs of turned offsets are unpredictable).
inline int32_t round_q14(int32_t v)
{
    const int32_t sign = v >> 31;  // 0 or -1
    const int32_t magnitude = (v ^ sign) - sign;
    return ((((magnitude + 8192) >> 14) ^ sign) - sign);
}

kv_status smooth(uint8_t* image, uint32_t rows, uint32_t columns)
{
    for (int pass = 0; pass < kSmoothingPasses; ++pass)
        if (const kv_status st = kv_filter_binomial3x3_u8(image, rows, columns, image))
            return st;
    return KV_OK;
}

void set_bit(uint8_t* bits, int i)
{
    bits[i >> 3] = uint8_t(bits[i >> 3] | (1u << (i & 7)));
}

// The extent of a turned pattern: the smallest and largest x and y offsets
// of its points and of the keypoint itself (0).
struct extent {
    int32_t lo_x, hi_x, lo_y, hi_y;
};

}  // namespace

// The turning below runs once per keypoint over every point of the pattern;
// on x86-64 it is built for the baseline and for AVX2 (eight points in one
// register), and the loader picks the one the processor runs; both compute
// the same integers.

namespace {

// The points (tx[k], ty[k]) turned by the angle of Q14 cosine c and sine s,
// in pixels rounded half away from zero, into ox and oy, and their offsets
// y * pitch + x on an image of that pitch into at; returns their extent.
KV_AVX2_CLONES
extent turn_points(const int32_t* __restrict tx, const int32_t* __restrict ty, int points, int32_t c,
                   int32_t s, int32_t pitch, int32_t* __restrict ox, int32_t* __restrict oy,
                   int32_t* __restrict at)
{
    int32_t lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    for (int k = 0; k < points; ++k) {
        const int32_t x = round_q14(c * tx[k] - s * ty[k]);
        const int32_t y = round_q14(s * tx[k] + c * ty[k]);
        ox[k] = x;
        oy[k] = y;
        at[k] = y * pitch + x;
        lo_x = x < lo_x ? x : lo_x;
        hi_x = x > hi_x ? x : hi_x;
        lo_y = y < lo_y ? y : lo_y;
        hi_y = y > hi_y ? y : hi_y;
    }
    return {lo_x, hi_x, lo_y, hi_y};
}

enum class pair_slot { desc_16, desc_2_32_64 };

// The rotated pair tests on the 8-pixel padded, smoothed image. With
// `validity`, mask_64 gets the pairs whose points both lie inside the
// unpadded image and on non-zero mask pixels (when a mask is given). Plain
// reads the points inside the image at oy * pitch + ox as first written
// (the reference of the equality test); otherwise at the offsets the turning
// gave, the same pixels.
template <bool Plain = false, size_t N>
kv_status rotated_pairs(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask, uint32_t rows,
                        uint32_t columns, const std::array<int8_t, N>& table, pair_slot slot, bool validity)
{
    if (const kv_status st = kv_descriptor_compute_check(set, pixels, rows, columns))
        return st;
    const int32_t pr = int32_t(rows) + 2 * kPad;
    const int32_t pc = int32_t(columns) + 2 * kPad;
    buffer padded(static_cast<uint8_t*>(kv_malloc(size_t(pr) * size_t(pc))));
    if (!padded)
        return KV_ERR_NO_MEMORY;
    uint8_t* p = padded.get();
    kv_raster_pad_extend(pixels, rows, columns, uint32_t(pr), uint32_t(pc), kPad, kPad, p);
    if (const kv_status st = smooth(p, uint32_t(pr), uint32_t(pc)))
        return st;
    constexpr int pairs = int(N / 4);
    constexpr int points = 2 * pairs;
    // The pattern's x and y offsets apart, for the turning below.
    int32_t tx[points], ty[points];
    for (int k = 0; k < points; ++k) {
        tx[k] = table[2 * k];
        ty[k] = table[2 * k + 1];
    }
    for (int32_t n = 0; n < set->count; ++n) {
        kv_keypoint* r = &set->records[n];
        const int32_t c = kv_cos8(r->angle);
        const int32_t s = kv_sin8(r->angle);
        uint8_t* bits = slot == pair_slot::desc_16 ? r->desc_16 : r->desc_2_32_64;
        std::memset(bits, 0, pairs / 8);
        if (validity)
            std::memset(r->mask_64, 0, sizeof r->mask_64);
        // The pattern turned by the keypoint's angle, and its extent.
        int32_t ox[points], oy[points], at[points];
        const extent e = turn_points(tx, ty, points, c, s, pc, ox, oy, at);
        const int32_t lo_x = e.lo_x, hi_x = e.hi_x, lo_y = e.lo_y, hi_y = e.hi_y;
        const int32_t cx = int32_t(r->x) + kPad;
        const int32_t cy = int32_t(r->y) + kPad;
        if (!mask && cx + lo_x >= kPad && cy + lo_y >= kPad && cx + hi_x < pc - kPad &&
            cy + hi_y < pr - kPad) {
            // Every point inside the unpadded image: every pair is tested
            // and valid.
            const uint8_t* centre = p + size_t(cy) * size_t(pc) + size_t(cx);
            for (int byte = 0; byte < pairs / 8; ++byte) {
                uint32_t v = 0;
                for (int b = 0; b < 8; ++b) {
                    const int k = 2 * (8 * byte + b);
                    const uint8_t v1 = Plain ? centre[oy[k] * pc + ox[k]] : centre[at[k]];
                    const uint8_t v2 = Plain ? centre[oy[k + 1] * pc + ox[k + 1]] : centre[at[k + 1]];
                    v |= uint32_t(v1 <= v2) << b;
                }
                bits[byte] = uint8_t(v);
            }
            if (validity)
                std::memset(r->mask_64, 0xFF, pairs / 8);
            continue;
        }
        // Some point leaves the unpadded image (or a mask is given): a pair
        // is tested when both points lie on the padded image, and valid
        // when both lie inside the unpadded one and on non-zero mask
        // pixels. Eight pairs make one byte of each.
        auto inner = [&](int32_t x, int32_t y) {
            return uint32_t(x - kPad) < columns && uint32_t(y - kPad) < rows &&
                   (!mask || mask[size_t(y - kPad) * columns + size_t(x - kPad)] != 0);
        };
        for (int byte = 0; byte < pairs / 8; ++byte) {
            uint32_t v = 0, valid = 0;
            for (int b = 0; b < 8; ++b) {
                const int k = 2 * (8 * byte + b);
                const int32_t x1 = cx + ox[k], y1 = cy + oy[k];
                const int32_t x2 = cx + ox[k + 1], y2 = cy + oy[k + 1];
                if (uint32_t(x1) >= uint32_t(pc) || uint32_t(y1) >= uint32_t(pr) ||
                    uint32_t(x2) >= uint32_t(pc) || uint32_t(y2) >= uint32_t(pr))
                    continue;
                v |= uint32_t(p[size_t(y1) * pc + x1] <= p[size_t(y2) * pc + x2]) << b;
                if (validity)
                    valid |= uint32_t(inner(x1, y1) && inner(x2, y2)) << b;
            }
            bits[byte] = uint8_t(v);
            if (validity)
                r->mask_64[byte] = uint8_t(valid);
        }
    }
    return KV_OK;
}

// A sample coordinate of the unrotated tests: mirrored through the keypoint
// when it leaves 0..size-1, and held at the border when the mirrored one
// still lies outside (an image narrower than the pattern).
int32_t mirrored(int32_t centre, int32_t offset, int32_t size)
{
    int32_t v = centre + offset;
    if (v < 0 || v >= size)
        v = centre - offset;
    return v < 0 ? 0 : v >= size ? size - 1 : v;
}

}  // namespace

kv_status kv_descriptor_compute_check(const kv_keypoint_set* set, const uint8_t* pixels, uint32_t rows,
                                      uint32_t columns)
{
    if (!set || !pixels || rows == 0 || columns == 0 || rows > 0xFFFF || columns > 0xFFFF ||
        (set->count > 0 && !set->records))
        return KV_ERR_BAD_ARGUMENT;
    return kv_descriptor_mask_usable(set->types_mask) ? KV_OK : KV_ERR_UNSUPPORTED;
}

kv_status kv_descriptor_compute_16(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t*, uint32_t rows,
                                   uint32_t columns)
{
    return rotated_pairs(set, pixels, nullptr, rows, columns, kv_pattern_p16, pair_slot::desc_16, false);
}

kv_status kv_descriptor_compute_2(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t*, uint32_t rows,
                                  uint32_t columns)
{
    return rotated_pairs(set, pixels, nullptr, rows, columns, kv_pattern_p2, pair_slot::desc_2_32_64, true);
}

kv_status kv_descriptor_compute_32(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t*, uint32_t rows,
                                   uint32_t columns)
{
    return rotated_pairs(set, pixels, nullptr, rows, columns, kv_pattern_p32, pair_slot::desc_2_32_64, true);
}

kv_status kv_descriptor_compute_64(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                   uint32_t rows, uint32_t columns)
{
    return rotated_pairs(set, pixels, mask, rows, columns, kv_pattern_p2, pair_slot::desc_2_32_64, true);
}

kv_status kv_descriptor_compute_rotated_plain(kv_keypoint_set* set, const uint8_t* pixels,
                                              const uint8_t* mask, uint32_t rows, uint32_t columns,
                                              uint32_t type_id)
{
    switch (type_id) {
    case 16:
        return rotated_pairs<true>(set, pixels, nullptr, rows, columns, kv_pattern_p16, pair_slot::desc_16,
                                   false);
    case 2:
        return rotated_pairs<true>(set, pixels, nullptr, rows, columns, kv_pattern_p2,
                                   pair_slot::desc_2_32_64, true);
    case 32:
        return rotated_pairs<true>(set, pixels, nullptr, rows, columns, kv_pattern_p32,
                                   pair_slot::desc_2_32_64, true);
    case 64:
        return rotated_pairs<true>(set, pixels, mask, rows, columns, kv_pattern_p2, pair_slot::desc_2_32_64,
                                   true);
    default:
        return KV_ERR_BAD_ARGUMENT;
    }
}

kv_status kv_descriptor_compute_8(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t*, uint32_t rows,
                                  uint32_t columns)
{
    if (const kv_status st = kv_descriptor_compute_check(set, pixels, rows, columns))
        return st;
    const size_t area = size_t(rows) * columns;
    buffer copy(static_cast<uint8_t*>(kv_malloc(area)));
    if (!copy)
        return KV_ERR_NO_MEMORY;
    uint8_t* p = copy.get();
    std::memcpy(p, pixels, area);
    if (const kv_status st = smooth(p, rows, columns))
        return st;
    const int32_t w = int32_t(columns), h = int32_t(rows);
    const auto& table = kv_pattern_p8;
    for (int32_t n = 0; n < set->count; ++n) {
        kv_keypoint* r = &set->records[n];
        std::memset(r->desc_8, 0, sizeof r->desc_8);
        for (int i = 0; i < 128; ++i) {
            const int32_t x1 = mirrored(r->x, table[4 * i], w);
            const int32_t y1 = mirrored(r->y, table[4 * i + 1], h);
            const int32_t x2 = mirrored(r->x, table[4 * i + 2], w);
            const int32_t y2 = mirrored(r->y, table[4 * i + 3], h);
            if (p[size_t(y1) * columns + x1] <= p[size_t(y2) * columns + x2])
                set_bit(r->desc_8, i);
        }
    }
    return KV_OK;
}

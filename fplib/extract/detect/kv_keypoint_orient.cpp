// Orientation of keypoint candidates: structure tensor, direction histogram
// and intensity centroid.
#include "extract/detect/kv_keypoint_orient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_clones.h"
#include "core/kv_fixed.h"
#include "core/kv_transform.h"
#include "image/raster/neighbourhood/kv_gradients.h"

// The orientation of many candidates is built for the baseline and for AVX2
// on x86-64, and the loader picks the one the processor runs; both compute
// the same angles.

namespace {

// Radius of the disc the tensor orientations sum over (dx^2 + dy^2 <= 20).
constexpr int32_t kTensorRadius = 4;

struct TensorSums {
    int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
};

// Gradient sums over the disc dx^2 + dy^2 <= r (r + 1) around (x, y),
// clipped to the image, row by row over each row's extent of the disc.
TensorSums disc_sums(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t columns, int32_t y, int32_t x,
                     int32_t r)
{
    TensorSums s;
    if (r < 0)
        return s;
    const int64_t limit = int64_t{r} * (r + 1);
    int32_t half = r;  // extent of the current row, shrinking away from the centre
    for (int32_t dy = 0; dy <= r; ++dy) {
        while (int64_t{half} * half + int64_t{dy} * dy > limit)
            --half;
        const int64_t x0 = std::max<int64_t>(int64_t{x} - half, 0);
        const int64_t x1 = std::min<int64_t>(int64_t{x} + half, int64_t{columns} - 1);
        for (const int32_t sign : {-1, 1}) {
            if (dy == 0 && sign > 0)
                break;
            const int64_t yy = int64_t{y} + sign * dy;
            if (yy < 0 || yy >= rows)
                continue;
            const size_t row = size_t(yy) * columns;
            int32_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;  // one row: at most 2^16 pixels of 2^14
            for (int64_t xx = x0; xx <= x1; ++xx) {
                const int32_t a = gx[row + size_t(xx)], b = gy[row + size_t(xx)];
                sx += a;
                sy += b;
                sxx += a * a;
                syy += b * b;
                sxy += a * b;
            }
            s.sx += sx;
            s.sy += sy;
            s.sxx += sxx;
            s.syy += syy;
            s.sxy += sxy;
        }
    }
    return s;
}

// The disc sums of radius 4 around (x, y) when the 9 x 9 square around it
// lies inside the raster: the 9 rows of the square are read 16 pixels from
// x - 4 on (the caller makes sure the last read stays inside the arrays),
// the pixels outside the row's extent of the disc masked to 0, and the five
// sums taken in 32-bit lanes (every one is at most 69 x 128^2, far below
// 2^31, so the order of the additions cannot change them).
constexpr int8_t kDisc4Mask[9][16] = {
    {0, 0, -1, -1, -1, -1, -1, 0, 0},     {0, -1, -1, -1, -1, -1, -1, -1, 0},   {-1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, -1, -1, 0},   {0, 0, -1, -1, -1, -1, -1, 0, 0},
};

inline __attribute__((always_inline)) void disc4_sums_body(const int8_t* gx, const int8_t* gy, size_t columns,
                                                           size_t corner, int32_t* out)
{
    // Columns x - 4 .. x + 3 in one set of eight lanes, x + 4 (and seven
    // masked ones) in a second.
    typedef int8_t bytes8 __attribute__((vector_size(8)));
    typedef int32_t lanes8 __attribute__((vector_size(32)));
    lanes8 sx = {}, sy = {}, sxx = {}, syy = {}, sxy = {};
    for (int r = 0; r < 9; ++r) {
        const int8_t* ra = gx + corner + size_t(r) * columns;
        const int8_t* rb = gy + corner + size_t(r) * columns;
        for (int half = 0; half < 2; ++half) {
            bytes8 va, vb, m;
            std::memcpy(&va, ra + 8 * half, sizeof va);
            std::memcpy(&vb, rb + 8 * half, sizeof vb);
            std::memcpy(&m, kDisc4Mask[r] + 8 * half, sizeof m);
            const lanes8 a = __builtin_convertvector(va & m, lanes8);
            const lanes8 b = __builtin_convertvector(vb & m, lanes8);
            sx += a;
            sy += b;
            sxx += a * a;
            syy += b * b;
            sxy += a * b;
        }
    }
    lanes8 v[5] = {sx, sy, sxx, syy, sxy};
    for (int k = 0; k < 5; ++k) {
        lanes8 t = v[k] + __builtin_shufflevector(v[k], v[k], 4, 5, 6, 7, 0, 1, 2, 3);
        t += __builtin_shufflevector(t, t, 2, 3, 0, 1, 6, 7, 4, 5);
        t += __builtin_shufflevector(t, t, 1, 0, 3, 2, 5, 4, 7, 6);
        out[k] = t[0];
    }
}

// The arctangent takes 32-bit arguments; sums of a radius far beyond the
// detectors' 4 are halved together until both fit, which keeps the direction.
int32_t atan2_8_wide(int64_t y, int64_t x)
{
    while (y > INT32_MAX / 2 || y < -(INT32_MAX / 2) || x > INT32_MAX / 2 || x < -(INT32_MAX / 2)) {
        y /= 2;
        x /= 2;
    }
    return kv_atan2_8(int32_t(y), int32_t(x));
}

// The axis of the strongest gradient as a byte angle (half the double angle).
int32_t tensor_axis(const TensorSums& s)
{
    return (atan2_8_wide(2 * s.sxy, s.sxx - s.syy) & 0xFF) >> 1;
}

// Bell-shaped weights of the 11x11 histogram window: the quadrant from the
// corner (-5, -5) to the centre, mirrored in both axes.
constexpr uint8_t kHistogramQuadrant[6][6] = {
    {26, 40, 55, 69, 79, 82},       {40, 60, 82, 103, 118, 124},    {55, 82, 113, 142, 162, 170},
    {69, 103, 142, 177, 203, 212},  {79, 118, 162, 203, 233, 243},  {82, 124, 170, 212, 243, 255},
};

constexpr uint32_t histogram_weight(int32_t dr, int32_t dc)
{
    return kHistogramQuadrant[5 - (dr < 0 ? -dr : dr)][5 - (dc < 0 ? -dc : dc)];
}

}  // namespace

uint8_t kv_orient_at_point(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t columns, int32_t y,
                           int32_t x, int32_t radius)
{
    return uint8_t(tensor_axis(disc_sums(gx, gy, rows, columns, y, x, radius)) + 64);
}

namespace {

// The tensor's axis turned towards the mean gradient.
uint8_t directed_angle(const TensorSums& s)
{
    const int32_t mean = atan2_8_wide(s.sy, s.sx);
    const int32_t t = tensor_axis(s);
    return uint8_t(kv_angle_diff(t + 128, mean) < 64 ? t + 128 : t);
}

// The directed tensor angle of radius 4 of every candidate: the disc sums
// from the vector rows above where the 9 x 9 square and its 16-pixel reads
// lie inside the maps, else the clipped sums.
inline __attribute__((always_inline)) void orient_candidates_body(const int8_t* gx, const int8_t* gy, uint32_t rows,
                                                                  uint32_t columns,
                                                                  kv_keypoint_candidate* candidates, uint32_t count)
{
    const size_t n = size_t(rows) * columns;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = candidates[i].x, y = candidates[i].y;
        const size_t corner = (size_t(y) - 4) * columns + x - 4;
        if (x >= 4 && y >= 4 && x + 4 < columns && y + 4 < rows && corner + 8 * size_t(columns) + 16 <= n) {
            int32_t t[5];
            disc4_sums_body(gx, gy, columns, corner, t);
            TensorSums s;
            s.sx = t[0];
            s.sy = t[1];
            s.sxx = t[2];
            s.syy = t[3];
            s.sxy = t[4];
            candidates[i].angle = directed_angle(s);
        } else {
            candidates[i].angle =
                directed_angle(disc_sums(gx, gy, rows, columns, int32_t(y), int32_t(x), kTensorRadius));
        }
    }
}

KV_AVX2_CLONES
void orient_candidates(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t columns,
                       kv_keypoint_candidate* candidates, uint32_t count)
{
    orient_candidates_body(gx, gy, rows, columns, candidates, count);
}

// The same built for the baseline processor only, for the equality tests.
__attribute__((noinline)) void orient_candidates_baseline(const int8_t* gx, const int8_t* gy, uint32_t rows,
                                                          uint32_t columns, kv_keypoint_candidate* candidates,
                                                          uint32_t count)
{
    orient_candidates_body(gx, gy, rows, columns, candidates, count);
}

}  // namespace

uint8_t kv_orient_at_point_directed(const int8_t* gx, const int8_t* gy, uint32_t rows, uint32_t columns,
                                    int32_t y, int32_t x, int32_t radius)
{
    return directed_angle(disc_sums(gx, gy, rows, columns, y, x, radius));
}

uint8_t kv_orient_centroid(const uint8_t* pixels, uint32_t /*unused*/, uint32_t row_length, int32_t y, int32_t x,
                           int32_t radius)
{
    int64_t mx = 0, my = 0;
    const int64_t limit = int64_t{radius} * (radius + 1);
    for (int32_t dy = -radius; dy <= radius; ++dy)
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            if (int64_t{dx} * dx + int64_t{dy} * dy > limit)
                continue;
            const int64_t p = pixels[(int64_t{y} + dy) * row_length + x + dx];
            mx += dx * p;
            my += dy * p;
        }
    return uint8_t(atan2_8_wide(-my, -mx));
}

kv_status kv_keypoints_orient_tensor(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, kv_keypoint_candidate* candidates, uint32_t count)
{
    return kv_keypoints_orient_tensor_road(context, pixels, rows, columns, candidates, count,
                                           KV_ORIENT_ROAD_CHOSEN);
}

kv_status kv_keypoints_orient_tensor_road(const kv_context* /*context*/, const uint8_t* pixels, uint32_t rows,
                                          uint32_t columns, kv_keypoint_candidate* candidates, uint32_t count,
                                          kv_orient_road road)
{
    if (count == 0)
        return KV_OK;
    kv_work_mem work(nullptr);
    const size_t n = size_t(rows) * columns;
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    kv_raster_gradients(pixels, rows, columns, gx, gy);
    if (road == KV_ORIENT_ROAD_PLAIN) {
        for (uint32_t i = 0; i < count; ++i)
            candidates[i].angle = kv_orient_at_point_directed(gx, gy, rows, columns, candidates[i].y,
                                                              candidates[i].x, kTensorRadius);
    } else if (road == KV_ORIENT_ROAD_BASELINE) {
        orient_candidates_baseline(gx, gy, rows, columns, candidates, count);
    } else {
        orient_candidates(gx, gy, rows, columns, candidates, count);
    }
    return KV_OK;
}

uint8_t kv_orient_histogram_angle(const uint32_t bins[32])
{
    int peak = 0;
    int64_t h0 = 0;
    bool found = false;
    for (int b = 0; b < 32; ++b) {
        const uint32_t v = bins[b];
        if (v > bins[(b + 31) & 31] && v > bins[(b + 1) & 31] && (!found || v > h0)) {
            peak = b;
            h0 = v;
            found = true;
        }
    }
    const int64_t hl = bins[(peak + 31) & 31];
    const int64_t hr = bins[(peak + 1) & 31];
    const int64_t s = hl - 2 * h0 + hr;
    int64_t refinement = 0;
    if (s != 0) {
        const int64_t q = 1024 * (hl - hr) / s;
        refinement = q >= 1 ? (q + 128) >> 8 : -((128 - q) / 256);
    }
    return uint8_t(8 * peak + 4 + refinement);
}

kv_status kv_keypoints_orient_histogram(const uint8_t* pixels, uint32_t columns, uint32_t rows,
                                        kv_keypoint_candidate* candidates, uint32_t count, kv_alloc_fn alloc)
{
    if (count == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    const size_t n = size_t(rows) * columns;
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    uint8_t* direction = work.take<uint8_t>(n);
    uint8_t* magnitude = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // The Sobel differences / 8 of the inner pixels (the border stays 0 and
    // is never read below). Direction and magnitude are worked out for the
    // pixels of the candidates' windows only, on first use; 255 marks a
    // magnitude not worked out yet (a magnitude never exceeds 180). The
    // square root rounds only below 16384 and floors from there, as the
    // kit's 16-bit root does.
    kv_raster_gradients(pixels, rows, columns, gx, gy);
    constexpr uint8_t kNotYet = 255;
    std::memset(magnitude, kNotYet, n);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t bins[32] = {};
        const int32_t cx = candidates[k].x, cy = candidates[k].y;
        for (int32_t dr = -5; dr <= 5; ++dr) {
            const int32_t row = cy + dr;
            if (row <= 0 || row >= int32_t(rows) - 1)
                continue;
            for (int32_t dc = -5; dc <= 5; ++dc) {
                const int32_t col = cx + dc;
                if (col <= 0 || col >= int32_t(columns) - 1)
                    continue;
                const size_t at = size_t(row) * columns + size_t(col);
                if (magnitude[at] == kNotYet) {
                    const int32_t a = gx[at], b = gy[at];
                    direction[at] = uint8_t(kv_atan2_8(b, a));
                    magnitude[at] = uint8_t(kv_isqrt16(uint32_t(a * a + b * b) & 0xFFFF));
                }
                bins[direction[at] >> 3] += histogram_weight(dr, dc) * magnitude[at];
            }
        }
        candidates[k].angle = kv_orient_histogram_angle(bins);
    }
    return KV_OK;
}

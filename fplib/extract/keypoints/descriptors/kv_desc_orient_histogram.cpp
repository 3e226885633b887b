// Type 1: a histogram of gradient orientations relative to the keypoint's
// angle over a turned 16 x 16 window (4 x 4 cells of 8 bins), scaled to the
// largest bin and compared with a threshold per bin; its projection on a
// weight vector is counted into 12 buckets of the set.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "extract/keypoints/descriptors/kv_descriptor_compute.h"
#include "image/raster/neighbourhood/kv_gradients.h"

// Sample weights: w(r, k) = min(255, round(1020 * exp(-((k - 7.5)^2 +
// (r - 7.5)^2) / 24.5))), a Gaussian of sigma 3.5 peaking at 255, computed
// once offline (no value lies on a rounding tie).
// clang-format off
const uint8_t kv_orient_hist_weights[16][16] = {
    { 10,  18,  30,  45,  62,  80,  94, 102, 102,  94,  80,  62,  45,  30,  18,  10},
    { 18,  32,  53,  80, 110, 141, 166, 180, 180, 166, 141, 110,  80,  53,  32,  18},
    { 30,  53,  86, 130, 180, 230, 255, 255, 255, 255, 230, 180, 130,  86,  53,  30},
    { 45,  80, 130, 195, 255, 255, 255, 255, 255, 255, 255, 255, 195, 130,  80,  45},
    { 62, 110, 180, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 180, 110,  62},
    { 80, 141, 230, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 230, 141,  80},
    { 94, 166, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 166,  94},
    {102, 180, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 180, 102},
    {102, 180, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 180, 102},
    { 94, 166, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 166,  94},
    { 80, 141, 230, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 230, 141,  80},
    { 62, 110, 180, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 180, 110,  62},
    { 45,  80, 130, 195, 255, 255, 255, 255, 255, 255, 255, 255, 195, 130,  80,  45},
    { 30,  53,  86, 130, 180, 230, 255, 255, 255, 255, 230, 180, 130,  86,  53,  30},
    { 18,  32,  53,  80, 110, 141, 166, 180, 180, 166, 141, 110,  80,  53,  32,  18},
    { 10,  18,  30,  45,  62,  80,  94, 102, 102,  94,  80,  62,  45,  30,  18,  10},
};
// clang-format on

// Bin thresholds (1..255) and projection weights. The first 16 entries of
// each, covering two cells, are fixed; every further entry repeats them:
// entry i is entry i mod 16.
namespace {

constexpr uint8_t kThresholdHead[16] = {27, 2, 3, 54, 62, 7, 4, 30, 173, 14, 9, 117, 142, 21, 21, 190};
constexpr int8_t kProjectionHead[16] = {-83, -16, 7, 82, 89, 19, -12, -81, 111, 29, -40, -113, -110, -34, 40, 114};

template <typename T>
constexpr std::array<T, 128> repeat_head(const T (&head)[16])
{
    std::array<T, 128> v{};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = head[i % 16];
    return v;
}

}  // namespace

constexpr std::array<uint8_t, 128> kv_orient_hist_thresholds = repeat_head(kThresholdHead);
constexpr std::array<int8_t, 128> kv_orient_hist_projection = repeat_head(kProjectionHead);

namespace {

// Direction (byte angle) and magnitude of the Sobel gradient of every pixel.
// The magnitude of two signed bytes is at most 182, so it fits a byte.
kv_status kv_raster_gradient_polar(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint8_t* direction,
                                   uint8_t* magnitude)
{
    const size_t area = size_t(rows) * columns;
    kv_malloc_ptr<int8_t> gradients(static_cast<int8_t*>(kv_malloc(2 * area)));
    if (!gradients)
        return KV_ERR_NO_MEMORY;
    int8_t* gx = gradients.get();
    int8_t* gy = gx + area;
    kv_raster_gradients(pixels, rows, columns, gx, gy);
    for (size_t k = 0; k < area; ++k) {
        direction[k] = uint8_t(kv_atan2_8(gy[k], gx[k]));
        magnitude[k] = uint8_t(kv_isqrt_round(uint32_t(gx[k] * gx[k] + gy[k] * gy[k])));
    }
    return KV_OK;
}

}  // namespace

kv_status kv_descriptor_compute_1(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t*, uint32_t rows,
                                  uint32_t columns)
{
    if (const kv_status st = kv_descriptor_compute_check(set, pixels, rows, columns))
        return st;
    const size_t area = size_t(rows) * columns;
    kv_malloc_ptr<uint8_t> polar(static_cast<uint8_t*>(kv_malloc(2 * area)));
    if (!polar)
        return KV_ERR_NO_MEMORY;
    uint8_t* direction = polar.get();
    uint8_t* magnitude = direction + area;
    if (const kv_status st = kv_raster_gradient_polar(pixels, rows, columns, direction, magnitude))
        return st;
    const int32_t w = int32_t(columns), h = int32_t(rows);
    for (int32_t n = 0; n < set->count; ++n) {
        kv_keypoint* r = &set->records[n];
        const int32_t c = kv_cos8(r->angle);
        const int32_t s = kv_sin8(r->angle);
        uint32_t bins[128] = {};
        for (int32_t row = 0; row < 16; ++row) {
            for (int32_t k = 0; k < 16; ++k) {
                const int32_t u = k - 8, v = row - 8;
                const int32_t sx = int32_t(r->x) + ((8192 + u * c - v * s) >> 14);
                const int32_t sy = int32_t(r->y) + ((8192 + u * s + v * c) >> 14);
                if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                    continue;
                const size_t at = size_t(sy) * columns + size_t(sx);
                const uint32_t m = uint32_t(kv_orient_hist_weights[row][k]) * magnitude[at];
                if (m == 0)
                    continue;
                const uint32_t rel = uint32_t(direction[at] - r->angle) & 0xFF;
                const uint32_t b = rel >> 5, f = rel & 31;
                uint32_t* cell = bins + 8 * (4 * (row >> 2) + (k >> 2));
                cell[b] += m;
                cell[(b + 7) & 7] += ((31 - f) * m) >> 5;
                cell[(b + 1) & 7] += (f * m) >> 5;
            }
        }
        uint32_t largest = 0;
        for (uint32_t b : bins)
            largest = b > largest ? b : largest;
        std::memset(r->desc_1, 0, sizeof r->desc_1);
        int32_t projection = 900000;
        for (int i = 0; i < 128; ++i) {
            uint32_t value = 0;
            if (largest > 0) {
                const uint64_t scaled = uint64_t(bins[i]) * 1275 / largest;
                value = scaled > 255 ? 255 : uint32_t(scaled);
            }
            if (value >= kv_orient_hist_thresholds[i])
                r->desc_1[i >> 3] = uint8_t(r->desc_1[i >> 3] | (1u << (i & 7)));
            projection += int32_t(value) * kv_orient_hist_projection[i];
        }
        int32_t bucket = projection / 150000;
        bucket = bucket < 0 ? 0 : bucket > 11 ? 11 : bucket;
        if (set->projection_counts[bucket] != 255)
            ++set->projection_counts[bucket];
    }
    return KV_OK;
}

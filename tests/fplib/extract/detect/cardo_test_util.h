// Helpers of the detector and extraction tests: rasters, contexts and
// candidate arrays owned by smart pointers, an allocator that fails after a
// budget, and a synthetic ridge image.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_fixed.h"
#include "core/kv_image.h"
#include "core/kv_mask.h"
#include "core/kv_template.h"
#include "extract/keypoints/kv_keypoint.h"
#include "support/owned_handles.h"

namespace cardo_test {

struct Raster {
    uint32_t rows = 0, cols = 0;
    std::vector<uint8_t> px;
    Raster(uint32_t r, uint32_t c, uint8_t fill = 0) : rows(r), cols(c), px(size_t(r) * c, fill) {}
    uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * cols + size_t(x)]; }
    const uint8_t* data() const { return px.data(); }
};

using candidates_ptr = std::unique_ptr<kv_keypoint_candidate[], kv_free_deleter>;
using context_ptr = owned_handles::Context;

inline context_ptr make_context(std::initializer_list<std::pair<const char*, int32_t>> settings = {})
{
    context_ptr ctx(kv_context_create());
    for (const auto& [key, value] : settings)
        kv_params_set_int(ctx.get(), key, value);
    return ctx;
}

using image_ptr = owned_handles::Image;
using template_ptr = owned_handles::Tpl;

// An allocator for the work-memory seams: counts its calls and, once its
// budget of successful allocations is spent, returns null.
struct FailingAlloc {
    static inline int budget = -1;  // -1: never fail
    static inline int calls = 0;
    static void* alloc(size_t n)
    {
        ++calls;
        if (budget == 0)
            return nullptr;
        if (budget > 0)
            --budget;
        return std::malloc(n);
    }
    static void reset(int b)
    {
        budget = b;
        calls = 0;
    }
};

// Concentric ridges (period 9) about a point left of and below the centre,
// broken by a few patches of mean grey so that ridges end there.
inline Raster ridge_image(uint32_t rows, uint32_t cols)
{
    Raster r(rows, cols);
    const int32_t cx = int32_t(cols) * 2 / 5, cy = int32_t(rows) * 11 / 20;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const int32_t dx = int32_t(x) - cx, dy = int32_t(y) - cy;
            const int32_t dist = int32_t(kv_isqrt(uint32_t(dx * dx + dy * dy) * 256));  // 1/16 pixel
            const int32_t phase = dist * 256 / (9 * 16);
            r.at(int32_t(x), int32_t(y)) = uint8_t(128 + ((100 * kv_sin8(phase)) >> 14));
        }
    const int32_t breaks[][2] = {{20, 20}, {60, 30}, {35, 70}, {75, 75}, {50, 45}, {15, 60}, {80, 15}};
    for (const auto& b : breaks)
        for (int32_t y = b[1] * int32_t(rows) / 100; y < b[1] * int32_t(rows) / 100 + 4; ++y)
            for (int32_t x = b[0] * int32_t(cols) / 100; x < b[0] * int32_t(cols) / 100 + 4; ++x)
                if (y < int32_t(rows) && x < int32_t(cols))
                    r.at(x, y) = 128;
    return r;
}

inline image_ptr make_image(const Raster& r, uint16_t vertical_dpi, uint16_t horizontal_dpi)
{
    return image_ptr(kv_image_create(uint16_t(r.rows), uint16_t(r.cols), vertical_dpi, horizontal_dpi,
                                     r.data(), KV_IMPRESSION_UNKNOWN));
}

// Gives the image a mask: the given bits on rows first..last (inclusive),
// the other bits elsewhere.
inline void attach_mask(kv_image* image, uint32_t first_row, uint32_t last_row,
                        uint8_t inside = KV_MASK_VALID, uint8_t outside = 0)
{
    kv_mask* m = kv_mask_create(image->rows, image->columns);
    for (uint32_t y = 0; y < image->rows; ++y)
        for (uint32_t x = 0; x < image->columns; ++x)
            m->bytes[size_t(y) * image->columns + x] = y >= first_row && y <= last_row ? inside : outside;
    kv_image_set_mask(image, m);
    kv_mask_release(m);
}

}  // namespace cardo_test

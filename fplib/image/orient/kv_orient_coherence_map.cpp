#include "image/orient/kv_orient_coherence_map.h"

#include <cstring>

#include "core/kv_fixed.h"

namespace {

// Byte of an alignment q (0..256): 256 - q, held at 255 when q is 0 so that
// vectors cancelling out do not read as perfectly aligned.
uint8_t disagreement(uint32_t q)
{
    return q == 0 ? 255 : uint8_t(256 - q);
}

// Alignment of the window rows [r0, r1) x columns [c0, c1): the vector sums
// shifted right by 2 (arithmetic), their length and its scaling to 256.
uint8_t window_value(const int16_t* cosines, const int16_t* sines, uint32_t cols, uint32_t r0, uint32_t r1,
                     uint32_t c0, uint32_t c1, uint32_t offset, uint32_t divisor)
{
    int32_t sc = 0, ss = 0;
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t c = c0; c < c1; ++c) {
            sc += cosines[std::size_t(r) * cols + c];
            ss += sines[std::size_t(r) * cols + c];
        }
    sc >>= 2;
    ss >>= 2;
    // Unit vectors keep the squared length below 2^31; other inputs saturate.
    const int64_t v = int64_t{sc} * sc + int64_t{ss} * ss;
    const uint32_t m = kv_isqrt_floor_q14(v > int64_t{UINT32_MAX} ? UINT32_MAX : uint32_t(v));
    return disagreement((256 * m + offset) / divisor);
}

}  // namespace

kv_status kv_orient_coherence(const int16_t* cosines, const int16_t* sines, uint32_t rows, uint32_t cols,
                              uint8_t* map)
{
    if (rows < 2 || cols < 2)
        return KV_ERR_RANGE;
    std::memset(map, 0, std::size_t(rows) * cols);
    const auto at = [&](uint32_t r, uint32_t c) -> uint8_t& { return map[std::size_t(r) * cols + c]; };
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < cols; ++c)
            at(r, c) = window_value(cosines, sines, cols, r - 1, r + 2, c - 1, c + 2, 144, 288);
    for (uint32_t c = 1; c + 1 < cols; ++c) {
        at(0, c) = window_value(cosines, sines, cols, 0, 2, c - 1, c + 2, 96, 192);
        at(rows - 1, c) = window_value(cosines, sines, cols, rows - 2, rows, c - 1, c + 2, 96, 192);
    }
    for (uint32_t r = 1; r + 1 < rows; ++r) {
        at(r, 0) = window_value(cosines, sines, cols, r - 1, r + 2, 0, 2, 96, 192);
        at(r, cols - 1) = window_value(cosines, sines, cols, r - 1, r + 2, cols - 2, cols, 96, 192);
    }
    const uint32_t R = rows - 1, C = cols - 1;
    at(0, 0) = uint8_t((at(0, 1) + at(1, 0)) >> 1);
    at(0, C) = uint8_t((at(0, C - 1) + at(1, C)) >> 1);
    at(R, 0) = uint8_t((at(R, 1) + at(R - 1, 0)) >> 1);
    at(R, C) = uint8_t((at(R, C - 1) + at(R - 1, C)) >> 1);
    return KV_OK;
}

kv_status kv_orient_to_vectors(const uint8_t* orientation, uint32_t rows, uint32_t cols, uint8_t* map,
                               kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    int16_t* cosines = work.take<int16_t>(n);
    int16_t* sines = work.take<int16_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t doubled = (2 * orientation[i]) & 0xFF;
        cosines[i] = int16_t(kv_cos8(doubled));
        sines[i] = int16_t(kv_sin8(doubled));
    }
    return kv_orient_coherence(cosines, sines, rows, cols, map);
}

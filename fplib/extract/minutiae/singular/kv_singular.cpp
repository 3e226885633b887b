#include "extract/minutiae/singular/kv_singular.h"

#include <cstring>
#include <utility>

#include "core/kv_clones.h"
#include "core/kv_fixed.h"

namespace {

// round(256 * |n| / sqrt(r2)) with halves away from zero, exactly: the
// largest k with (2k - 1)^2 * r2 <= 4 * 65536 * n^2.
constexpr int16_t scaled_ratio(int n, int r2)
{
    const int64_t limit = int64_t{4} * 65536 * n * n;
    int k = 0;
    while (int64_t(2 * (k + 1) - 1) * (2 * (k + 1) - 1) * r2 <= limit)
        ++k;
    return int16_t(n < 0 ? -k : k);
}

constexpr kv_singular_kernels make_kernels()
{
    kv_singular_kernels t{};
    for (int di = -4; di <= 4; ++di)
        for (int dj = -4; dj <= 4; ++dj) {
            const int r2 = di * di + dj * dj;
            if (r2 == 0)
                continue;
            const int16_t x = int16_t(-scaled_ratio(dj, r2));
            const int16_t y = scaled_ratio(di, r2);
            t.delta_x[di + 4][dj + 4] = x;
            t.delta_y[di + 4][dj + 4] = int16_t(-y);
            t.core_x[di + 4][dj + 4] = x;
            t.core_y[di + 4][dj + 4] = y;
        }
    return t;
}

int wrap_step(int d)
{
    if (d < -64)
        return d + 128;
    if (d >= 65)
        return d - 128;
    return d;
}

bool singular(int code)
{
    return code == KV_SINGULAR_CORE || code == KV_SINGULAR_DOUBLE_CORE || code == KV_SINGULAR_DELTA;
}

// Direction of a singular point from the 9 x 9 window of orientations around
// it (window pixels outside the map left out).
uint8_t direction_of(const uint8_t* orientation, uint32_t rows, uint32_t columns, uint32_t row, uint32_t col,
                     int kind)
{
    const bool delta = kind == KV_SINGULAR_DELTA;
    const auto& kx = delta ? kv_singular_tables.delta_x : kv_singular_tables.core_x;
    const auto& ky = delta ? kv_singular_tables.delta_y : kv_singular_tables.core_y;
    int64_t a = 0, b = 0, n = 0;
    for (int di = -4; di <= 4; ++di) {
        const int64_t r = int64_t{row} + di;
        if (r < 0 || r >= rows)
            continue;
        for (int dj = -4; dj <= 4; ++dj) {
            const int64_t c = int64_t{col} + dj;
            if ((di == 0 && dj == 0) || c < 0 || c >= columns)
                continue;
            const int32_t theta = 2 * orientation[std::size_t(r) * columns + std::size_t(c)] + 128;
            const int64_t cs = kv_cos8(theta) >> 6, sn = kv_sin8(theta) >> 6;
            const int64_t x = kx[di + 4][dj + 4], y = ky[di + 4][dj + 4];
            a += sn * x + cs * y;
            b += cs * x - sn * y;
            ++n;
        }
    }
    const uint8_t angle = n > 0 ? uint8_t(kv_atan2_8(int32_t(b / n), int32_t(a / n))) : 0;
    return delta ? uint8_t(angle / 3 + 106) : uint8_t(angle + 64);
}

// The code of a Poincare sum.
int poincare_code(int s)
{
    if (s >= 255 && s <= 257)
        return KV_SINGULAR_DOUBLE_CORE;
    if (s >= 127 && s <= 129)
        return KV_SINGULAR_CORE;
    if (s >= -129 && s <= -127)
        return KV_SINGULAR_DELTA;
    if (s >= -1 && s <= 1)
        return 1;
    return 0;
}

}  // namespace

// The row of sums below is built for the baseline and for AVX2 on x86-64,
// and the loader picks the one the processor runs; both compute the same
// integers.

namespace {

// Poincare sums of `count` neighbouring pixels of a row, from `index` on:
// the eight wrapped steps round each pixel, clockwise from the north-west
// neighbour. A step lies in -127..127, so a sum fits 16 bits; sixteen pixels
// go at once through vectors of 16-bit lanes (the wrap as two masked
// corrections). A row of at least sixteen ends with the sixteen pixels up to
// its end (each sum depends on its own pixel only, so pixels summed twice
// get the same value twice); a shorter one goes one by one.
KV_AVX2_CLONES
void poincare_sums(const uint8_t* orientation, uint32_t columns, uint32_t index, uint32_t count, int16_t* sums)
{
    typedef uint8_t bytes16 __attribute__((vector_size(16)));
    typedef int16_t lanes16 __attribute__((vector_size(32)));
    const std::ptrdiff_t w = columns;
    const std::ptrdiff_t ring[9] = {-w - 1, -w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
    const uint8_t* p = orientation + index;
    auto sixteen = [&](uint32_t x) {
        bytes16 raw;
        std::memcpy(&raw, p + x + ring[0], sizeof raw);
        lanes16 previous = __builtin_convertvector(raw, lanes16), s = {};
        for (int k = 1; k <= 8; ++k) {
            std::memcpy(&raw, p + x + ring[k], sizeof raw);
            const lanes16 next = __builtin_convertvector(raw, lanes16);
            const lanes16 d = next - previous;
            s += d + ((d < -64) & 128) - ((d >= 65) & 128);
            previous = next;
        }
        std::memcpy(sums + x, &s, sizeof s);
    };
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16)
        sixteen(x);
    if (x < count && count >= 16) {
        sixteen(count - 16);
        return;
    }
    for (; x < count; ++x) {
        int s = 0;
        for (int k = 0; k < 8; ++k)
            s += wrap_step(int(p[x + ring[k + 1]]) - int(p[x + ring[k]]));
        sums[x] = int16_t(s);
    }
}

// hits[x] = 1 where the pixel of sums[x] has a quality above 40 and a
// singular code (a sum in 255..257, 127..129 or -129..-127), else 0.
KV_AVX2_CLONES
void singular_hits(const int16_t* sums, const uint8_t* quality, uint32_t count, uint8_t* hits)
{
    for (uint32_t x = 0; x < count; ++x) {
        const int32_t s = sums[x];
        const uint32_t code = uint32_t(uint32_t(s - 255) <= 2) | uint32_t(uint32_t(s - 127) <= 2) |
                              uint32_t(uint32_t(s + 129) <= 2);
        hits[x] = uint8_t(code & uint32_t(quality[x] > 40));
    }
}

// Highest quality first; equal qualities keep their scan order.
void order_by_quality(kv_singular_candidate* candidates, uint32_t n, const uint8_t* quality)
{
    for (uint32_t i = 1; i < n; ++i) {
        const kv_singular_candidate moving = candidates[i];
        const uint8_t q = quality[moving.index];
        uint32_t j = i;
        while (j > 0 && quality[candidates[j - 1].index] < q) {
            candidates[j] = candidates[j - 1];
            --j;
        }
        candidates[j] = moving;
    }
}

}  // namespace

const kv_singular_kernels kv_singular_tables = make_kernels();

int kv_orient_poincare_sum(const uint8_t* orientation, uint32_t columns, uint32_t index)
{
    int16_t s = 0;
    poincare_sums(orientation, columns, index, 1, &s);
    return poincare_code(s);
}

// The scan of the plain form below, with a row's pixels of quality above 40
// and a singular code marked first, branch-free; the scan then stops only
// at the marked pixels, where it applies the rules of the plain form (the
// flag of the row above, the capacity, the right neighbour of a candidate
// passed over) in the same order, so it takes the same candidates.
kv_status kv_singular_detect(const uint8_t* orientation, const uint8_t* quality, uint32_t rows, uint32_t columns,
                             kv_singular_candidate* candidates, uint32_t* count, uint32_t capacity,
                             kv_alloc_fn alloc)
{
    *count = 0;
    kv_work_mem work(alloc);
    uint8_t* previous = work.take<uint8_t>(columns);
    uint8_t* current = work.take<uint8_t>(columns);
    int16_t* sums = work.take<int16_t>(columns);
    uint8_t* hits = work.take<uint8_t>(columns);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memset(previous, 0, columns);
    std::memset(current, 0, columns);
    if (rows < 3 || columns < 3)
        return KV_OK;

    uint32_t n = 0;
    const uint32_t inner = columns - 2;
    for (uint32_t r = 1; r + 1 < rows; ++r) {
        // The sums of the row's interior, sums[c - 1] for column c.
        poincare_sums(orientation, columns, r * columns + 1, inner, sums);
        singular_hits(sums, quality + std::size_t(r) * columns + 1, inner, hits);
        uint32_t passed_over = 0;   // the column right of the last candidate
        for (uint32_t x = 0; x < inner; ++x) {
            if (x + 8 <= inner) {
                uint64_t eight;
                std::memcpy(&eight, hits + x, 8);
                if (eight == 0) {
                    x += 7;
                    continue;
                }
            }
            const uint32_t c = x + 1;
            if (!hits[x] || c == passed_over || previous[c] != 0 || n >= capacity)
                continue;
            const int code = poincare_code(sums[x]);
            candidates[n].index = r * columns + c;
            candidates[n].kind = int8_t(code);
            candidates[n].direction = direction_of(orientation, rows, columns, r, c, code);
            ++n;
            current[c - 1] = current[c] = current[c + 1] = 1;
            passed_over = c + 1;
        }
        std::swap(previous, current);
        std::memset(current, 0, columns);
    }
    order_by_quality(candidates, n, quality);
    *count = n;
    return KV_OK;
}

// The scan as first written, one pixel at a time with its own Poincare
// sum: the reference of the equality test.
kv_status kv_singular_detect_plain(const uint8_t* orientation, const uint8_t* quality, uint32_t rows,
                                   uint32_t columns, kv_singular_candidate* candidates, uint32_t* count,
                                   uint32_t capacity, kv_alloc_fn alloc)
{
    *count = 0;
    kv_work_mem work(alloc);
    uint8_t* previous = work.take<uint8_t>(columns);
    uint8_t* current = work.take<uint8_t>(columns);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memset(previous, 0, columns);
    std::memset(current, 0, columns);
    if (rows < 3 || columns < 3)
        return KV_OK;

    uint32_t n = 0;
    for (uint32_t r = 1; r + 1 < rows; ++r) {
        for (uint32_t c = 1; c + 1 < columns; ++c) {
            const uint32_t index = r * columns + c;
            if (quality[index] <= 40 || previous[c] != 0 || n >= capacity)
                continue;
            const int code = kv_orient_poincare_sum(orientation, columns, index);
            if (!singular(code))
                continue;
            candidates[n].index = index;
            candidates[n].kind = int8_t(code);
            candidates[n].direction = direction_of(orientation, rows, columns, r, c, code);
            ++n;
            current[c - 1] = current[c] = current[c + 1] = 1;
            ++c;   // the right neighbour belongs to the same point
        }
        std::swap(previous, current);
        std::memset(current, 0, columns);
    }
    order_by_quality(candidates, n, quality);
    *count = n;
    return KV_OK;
}

void kv_minutiae_singular_lists(const kv_singular_candidate* candidates, uint32_t count, uint32_t columns,
                                kv_singular_list* cores, kv_singular_list* deltas)
{
    if (cores)
        cores->count = 0;
    if (deltas)
        deltas->count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const kv_singular_candidate& k = candidates[i];
        const bool delta = k.kind == KV_SINGULAR_DELTA;
        if (!delta && k.kind != KV_SINGULAR_CORE && k.kind != KV_SINGULAR_DOUBLE_CORE)
            continue;
        kv_singular_list* list = delta ? deltas : cores;
        if (!list || list->count >= KV_MAX_SINGULAR)
            continue;
        kv_singular_point& e = list->entries[list->count++];
        e.y = uint16_t(k.index / columns);
        e.x = uint16_t(k.index % columns);
        const uint8_t a = k.direction;
        e.angles[0] = a;
        e.angles[1] = delta ? uint8_t(a + 85) : 0;
        e.angles[2] = delta ? uint8_t(a - 86) : 0;
        e.has_angle = 1;
    }
}

kv_status kv_singular_candidates(const uint8_t* response, const uint8_t* orientation, uint32_t rows,
                                 uint32_t columns, kv_singular_candidate* candidates, uint32_t* count,
                                 uint32_t capacity)
{
    *count = 0;
    uint32_t n = 0;
    for (uint32_t r = 1; r + 1 < rows && n < capacity; ++r)
        for (uint32_t c = 1; c + 1 < columns && n < capacity; ++c) {
            const uint32_t index = r * columns + c;
            const uint8_t v = response[index];
            if (v < 129)
                continue;
            bool peak = true;
            for (int dr = -1; dr <= 1 && peak; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if ((dr || dc) && response[std::ptrdiff_t(index) + dr * std::ptrdiff_t(columns) + dc] > v) {
                        peak = false;
                        break;
                    }
            if (!peak)
                continue;
            const int code = kv_orient_poincare_sum(orientation, columns, index);
            if (!singular(code))
                continue;
            candidates[n++] = {index, int8_t(code), 0};
        }
    *count = n;
    return KV_OK;
}

#include "kv_singular.h"

#include <cstring>
#include <utility>

#include "kv_fixed.h"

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

}  // namespace

const kv_singular_kernels kv_singular_tables = make_kernels();

int kv_orient_poincare_sum(const uint8_t* orientation, uint32_t columns, uint32_t index)
{
    const std::ptrdiff_t w = columns;
    const std::ptrdiff_t ring[9] = {-w - 1, -w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
    const uint8_t* p = orientation + index;
    int s = 0;
    for (int k = 0; k < 8; ++k)
        s += wrap_step(int(p[ring[k + 1]]) - int(p[ring[k]]));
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

kv_status kv_singular_detect(const uint8_t* orientation, const uint8_t* quality, uint32_t rows, uint32_t columns,
                             kv_singular_candidate* candidates, uint32_t* count, uint32_t capacity,
                             kv_alloc_fn alloc)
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

    // Highest quality first; equal qualities keep their scan order.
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

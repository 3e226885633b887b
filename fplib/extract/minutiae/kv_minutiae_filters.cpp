/*
 * Filters a minutiae list in place against the extraction's rasters. It merges close pairs of
 * endings and bifurcations, confirms each ending by probing the skeleton on both sides near the
 * ridge end found ahead of it, tests each angle against the orientation field at two points, and
 * drops masked positions. Every filter goes through compact, which keeps order, and clamp_to snaps
 * points onto the raster for lookups.
 */
#include "extract/minutiae/kv_minutiae_filters.h"

#include <algorithm>

#include "core/kv_fixed.h"
#include "core/kv_transform.h"

namespace {

// Coordinates are stored unsigned but read as signed 16-bit values, so a wrapped negative value
// stays negative and fails inside.
int32_t sy(const kv_minutia& m) { return int16_t(m.y); }
int32_t sx(const kv_minutia& m) { return int16_t(m.x); }

// Keeps the entries for which keep(m) holds, in their order; the new count.
template <typename Keep>
uint32_t compact(kv_minutia* minutiae, uint32_t count, Keep keep)
{
    // n never passes i, so no write lands on an entry that has not yet been read.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (keep(minutiae[i]))
            minutiae[n++] = minutiae[i];
    return n;
}

bool inside(int32_t r, int32_t c, uint32_t rows, uint32_t columns)
{
    return r >= 0 && c >= 0 && uint32_t(r) < rows && uint32_t(c) < columns;
}

// Needs n of at least 1; the callers that clamp return early on zero rows or columns.
int32_t clamp_to(int32_t v, uint32_t n) { return std::clamp<int32_t>(v, 0, int32_t(n) - 1); }

// The first ridge end of the label raster found from (r0, c0): the point
// itself, then square rings of radius 1 to 51 visited in a fixed order.
bool find_ridge_end(const uint8_t* labels, uint32_t rows, uint32_t columns, int32_t r0, int32_t c0, int32_t* r_out,
                    int32_t* c_out)
{
    const auto end_at = [&](int32_t r, int32_t c) {
        if (!inside(r, c, rows, columns) || labels[std::size_t(r) * columns + c] != KV_LABEL_RIDGE_END)
            return false;
        *r_out = r;
        *c_out = c;
        return true;
    };
    if (end_at(r0, c0))
        return true;
    // Ring k is walked outwards from the point's row and column (offset j, +j before -j on all
    // four sides). A ridge end near the axes through the point is therefore found before one at a
    // ring's corner.
    for (int32_t k = 1; k <= 51; ++k)
        for (int32_t j = 0; j <= k; ++j) {
            if (end_at(r0 - k, c0 + j) || end_at(r0 + k, c0 + j) || end_at(r0 + j, c0 + k) ||
                end_at(r0 + j, c0 - k))
                return true;
            if (j >= 1 && (end_at(r0 - k, c0 - j) || end_at(r0 + k, c0 - j) || end_at(r0 - j, c0 + k) ||
                           end_at(r0 - j, c0 - k)))
                return true;
        }
    return false;
}

// Q16 radians of a byte angle.
int32_t byte_to_rad16(int32_t a) { return int32_t((int64_t(a) * 205887) >> 7); }

// True when a probe across the ridge at (row, col) meets the skeleton on the
// side of the given direction (Q14 cosine and sine) within the distances
// first..last.
bool side_hit(const uint8_t* skeleton, uint32_t rows, uint32_t columns, int32_t row, int32_t col, int32_t c,
              int32_t s, int32_t first, int32_t last)
{
    for (int32_t j = first; j <= last; ++j) {
        const int32_t dx = j * c / 16384, dy = j * s / 16384;
        // Offsets within one pixel of the centre are skipped, which leaves out the ridge the probe
        // starts on.
        if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1)
            continue;
        const int32_t pr = row - dy, pc = col + dx;
        if (!inside(pr, pc, rows, columns))
            continue;
        const uint8_t* line = skeleton + std::size_t(pr) * columns;
        // The pixel to the left, or the one to the right at column 0, also counts as a hit.
        const int32_t beside = pc > 0 ? pc - 1 : pc + 1;
        if (line[pc] == 0 || (uint32_t(beside) < columns && line[beside] == 0))
            return true;
    }
    return false;
}

bool ending_confirmed(const kv_minutia& m, const uint8_t* skeleton, const uint8_t* labels, const uint8_t* period,
                      uint32_t rows, uint32_t columns, int32_t scale)
{
    const int32_t c = kv_cos8(m.angle), s = kv_sin8(m.angle);
    // Looks 5/S pixels ahead along the angle (Q14 cosine). Angle 0 gives column x + 5 at S 1 and x
    // + 2 at S 2. Rows grow downward, hence the minus.
    const int32_t ahead_c = clamp_to(sx(m) + ((5 * c / scale) >> 14), columns);
    const int32_t ahead_r = clamp_to(sy(m) - ((5 * s / scale) >> 14), rows);
    int32_t row = 0, col = 0;
    if (!find_ridge_end(labels, rows, columns, ahead_r, ahead_c, &row, &col))
        return true;

    const int32_t p = period[std::size_t(row) * columns + col];
    // The probe runs from 3 at S 1, or 1 at S 2, up to three periods. A period of 0 leaves last
    // below first, which removes the ending.
    const int32_t first = 3 / scale, last = 3 * p / scale;
    if (first > last)
        return false;
    // The two perpendiculars, a quarter turn (64) to either side.
    const int32_t left = byte_to_rad16(m.angle - 64), right = byte_to_rad16(m.angle + 64);
    const int32_t lc = kv_cos_rad16(left), ls = kv_sin_rad16(left);
    const int32_t rc = kv_cos_rad16(right), rs = kv_sin_rad16(right);
    const int32_t steps[3] = {0, 10, 20};
    // The steps add up. Both sides are probed at the ridge end, then 10/S and 30/S pixels back
    // against the angle. Leaving the raster removes the ending.
    for (int32_t k : steps) {
        col -= (c * k / scale) >> 14;
        row += (s * k / scale) >> 14;
        if (!inside(row, col, rows, columns))
            return false;
        if (side_hit(skeleton, rows, columns, row, col, lc, ls, first, last) &&
            side_hit(skeleton, rows, columns, row, col, rc, rs, first, last))
            return true;
    }
    return false;
}

}  // namespace

uint32_t kv_minutiae_merge_pairs(kv_minutia* minutiae, uint32_t count, uint32_t scale)
{
    if (count < 2)
        return count;
    uint32_t run = 1;
    while (run < count && minutiae[run].type == minutiae[0].type)
        ++run;
    if (run == count)
        return count;
    // S 1 gives 1 and S 2 gives 4, so a pair must lie closer than 8 or 4 pixels respectively.
    const int32_t s2 = uint8_t(scale * scale);
    uint32_t n = run;
    for (uint32_t j = run; j < count; ++j) {
        const kv_minutia later = minutiae[j];
        bool merged = false;
        // Only run entries are searched, and a merged entry keeps its new position and angle for
        // later matches. Two later minutiae never merge with each other.
        for (uint32_t i = 0; i < run; ++i) {
            kv_minutia& m = minutiae[i];
            const int32_t dy = sy(m) - sy(later), dx = sx(m) - sx(later);
            if (kv_angle_diff(m.angle, later.angle) >= 14 || (dy * dy + dx * dx) * s2 >= 64)
                continue;
            m.y = uint16_t((sy(m) + sy(later)) / 2);
            m.x = uint16_t((sx(m) + sx(later)) / 2);
            m.angle = uint8_t(kv_angle_mean(m.angle, later.angle));
            m.type = 2;
            merged = true;
            break;
        }
        if (!merged)
            minutiae[n++] = later;
    }
    return n;
}

uint32_t kv_minutiae_check_endings(kv_minutia* minutiae, uint32_t count, const uint8_t* skeleton,
                                   const uint8_t* labels, const uint8_t* period, uint32_t rows, uint32_t columns,
                                   uint32_t scale)
{
    if (rows == 0 || columns == 0 || scale == 0)
        return count;
    return compact(minutiae, count, [&](const kv_minutia& m) {
        return m.type != 1 || ending_confirmed(m, skeleton, labels, period, rows, columns, int32_t(scale));
    });
}

uint32_t kv_minutiae_filter_orientation(kv_minutia* minutiae, uint32_t count, const uint8_t* orientation,
                                        uint32_t rows, uint32_t columns, uint32_t scale)
{
    if (rows == 0 || columns == 0 || scale == 0)
        return count;
    const int32_t step = 15 / int32_t(scale);
    return compact(minutiae, count, [&](const kv_minutia& m) {
        const int32_t r = clamp_to(sy(m), rows), c = clamp_to(sx(m), columns);
        const int32_t o = orientation[std::size_t(r) * columns + c];
        // Of the two directions 64 - o and -64 - o, which are half a turn apart, t is the one
        // within 64 of the minutia's angle.
        int32_t t = uint8_t(64 - o);
        if (kv_angle_diff(t, m.angle) > 64)
            t = uint8_t(-64 - o);
        const int32_t r2 = clamp_to(sy(m) - kv_sin8(t) * step / 16384, rows);
        const int32_t c2 = clamp_to(sx(m) + kv_cos8(t) * step / 16384, columns);
        const int32_t o2 = orientation[std::size_t(r2) * columns + c2];
        int32_t t2 = uint8_t(-64 - o2);
        if (kv_angle_diff(t2, m.angle) > 64)
            t2 = uint8_t(64 - o2);
        const int32_t closest = std::min(kv_angle_diff(t, m.angle), kv_angle_diff(t2, m.angle));
        int32_t d = kv_angle_diff(t, t2);
        // Folding d to 0..64 makes t and t2 count as equal when they are half a turn apart.
        if (d > 64)
            d = 128 - d;
        // The tolerance grows with the field's turn between the two points: d 0 allows 12, and d
        // 64 allows 36.
        return closest <= ((3 * d) >> 3) + 12;
    });
}

uint32_t kv_minutiae_drop_masked(kv_minutia* minutiae, uint32_t count, const uint8_t* map, uint32_t rows,
                                 uint32_t columns)
{
    return compact(minutiae, count, [&](const kv_minutia& m) {
        // inside runs first, so off-map and negative positions are removed without reading the
        // map.
        return inside(sy(m), sx(m), rows, columns) && map[std::size_t(sy(m)) * columns + sx(m)] != 0;
    });
}

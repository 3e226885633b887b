// Minutiae detection on a skeleton: labelling and candidates, spur removal,
// cross-ridge branches and the measurement of the three branches.
#include "extract/thin/kv_minutiae_detect.h"

#include <algorithm>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_transform.h"
#include "extract/thin/kv_skeleton.h"

// The pair depends only on quality, in four bands: below 16, 16 to 40, 41 to 60, and above 60.
// measure_minutiae uses min_squared to reject short branches and n for the near-branch quality
// penalty.
kv_branch_length kv_branch_length_for(uint8_t quality)
{
    if (quality < 16)
        return {100, 10};
    if (quality <= 40)
        return {81, 9};
    if (quality <= 60)
        return {9, 3};
    return {4, 2};
}

namespace {

// Branch from a candidate, the direction of the first move included.
struct branch_walk {
    uint32_t position;
    uint8_t direction;
};

// In skeleton, 0 marks a skeleton pixel. labels holds, per pixel, its count of skeleton
// neighbours, or a corrected value: 1 for a line end, 2 for a line pixel, 3 or more for a branch
// point.
struct detector {
    uint8_t* skeleton;
    uint8_t* labels;
    uint32_t rows, columns;

    uint32_t row_of(uint32_t i) const { return i / columns; }
    uint32_t column_of(uint32_t i) const { return i % columns; }
    uint8_t at(int32_t r, int32_t c) const { return labels[std::size_t(r) * columns + c]; }
    bool skeleton_at(int32_t r, int32_t c) const { return skeleton[std::size_t(r) * columns + c] == 0; }
    void remove(uint32_t r, uint32_t c) { kv_skeleton_remove_pixel(skeleton, labels, rows, columns, r, c); }

    // Up to the first three skeleton neighbours.
    uint32_t first_three(uint32_t index, uint32_t out_index[8], uint8_t out_direction[8]) const
    {
        const uint32_t n = kv_skeleton_neighbours(skeleton, rows, columns, index, out_index, out_direction);
        // A pixel with more than three skeleton neighbours is handled through the first three that
        // kv_skeleton_neighbours returns.
        return n < 3 ? n : 3;
    }
};

// Candidate list: indices of branch points in scan order, at most 255.
struct candidate_list {
    uint32_t index[KV_MAX_CANDIDATES];
    uint32_t count = 0;
    void take(uint32_t i)
    {
        // Once the list holds KV_MAX_CANDIDATES entries, further branch points are not recorded.
        if (count < KV_MAX_CANDIDATES)
            index[count++] = i;
    }
    // Drops the candidate taken last; once the list is full the one taken
    // last was not stored, so nothing is dropped then.
    void drop_last()
    {
        if (count > 0 && count < KV_MAX_CANDIDATES)
            --count;
    }
};

// Labels every interior skeleton pixel in scan order and collects the
// branch points. Fast: the skeleton pixels among the next sixteen of a row
// are read at once and only they are visited, each checked again when its
// turn comes. A visit only ever takes pixels off the skeleton, so a pixel
// on it at its turn was on it when the sixteen were read: the same pixels
// are visited in the same order.
template <bool Fast>
void label_and_collect(detector& d, candidate_list& candidates)
{
    // columns is kept signed so that the negative offsets to the row above address the right
    // bytes.
    const int32_t columns = int32_t(d.columns);
    auto visit = [&](uint32_t r, uint32_t c) {
        const std::size_t i = std::size_t(r) * d.columns + c;
        if (d.skeleton[i] != 0)
            return;
        // An interior pixel: its eight neighbours lie inside, so the
        // count of kv_skeleton_count is read straight from them.
        const uint8_t* s = d.skeleton + i;
        const uint8_t label =
            uint8_t((s[-columns - 1] == 0) + (s[-columns] == 0) + (s[-columns + 1] == 0) + (s[-1] == 0) +
                    (s[1] == 0) + (s[columns - 1] == 0) + (s[columns] == 0) + (s[columns + 1] == 0));
        d.labels[i] = label;
        uint8_t* lab = d.labels;
        // The west, north-west, north and north-east pixels were visited earlier in scan order, so
        // their labels are already set.
        const std::size_t w = i - 1, nw = i - columns - 1, n = i - columns, ne = i - columns + 1;
        if (label == 3) {
            // When two earlier 3-labelled neighbours form a clump with this pixel, labels are
            // lowered to 2 so that one branch point remains. A candidate whose label fell below 3
            // stays in the list, and the later passes skip it.
            if (lab[w] == 3 && lab[nw] == 3) {
                lab[i] = 2;
                lab[nw] = 2;
                return;
            }
            if (lab[n] == 3 && lab[ne] == 3) {
                lab[i] = 2;
                lab[ne] = 2;
                return;
            }
            if (lab[n] == 3 && lab[nw] == 3) {
                lab[i] = 2;
                lab[nw] = 2;
                return;
            }
            // When north and west are both branch points, both become line pixels, the candidate
            // taken last is dropped, and this pixel stands as the one branch point.
            if (lab[n] == 3 && lab[w] == 3) {
                lab[n] = 2;
                lab[w] = 2;
                candidates.drop_last();
            }
            candidates.take(uint32_t(i));
        } else if (label == 4) {
            // A pixel with four neighbours counts as a branch point only when three of them fill
            // one side of its 3 x 3 window. For example, with the whole upper row on the skeleton,
            // the pixel above is removed and this one is taken.
            const int32_t y = int32_t(r), x = int32_t(c);
            auto all = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
                return d.skeleton_at(y + r0, x + c0) && d.skeleton_at(y + r1, x + c1) &&
                       d.skeleton_at(y + r2, x + c2);
            };
            if (all(-1, -1, -1, 0, -1, 1))
                d.remove(r - 1, c);
            else if (all(-1, -1, 0, -1, 1, -1))
                d.remove(r, c - 1);
            else if (all(1, -1, 1, 0, 1, 1))
                d.remove(r + 1, c);
            else if (all(-1, 1, 0, 1, 1, 1))
                d.remove(r, c + 1);
            else
                return;
            candidates.take(uint32_t(i));
        }
    };
    // Only interior rows and columns are visited, so the eight neighbour reads never leave the
    // image.
    for (uint32_t r = 1; r + 1 < d.rows; ++r) {
        if (!Fast) {
            for (uint32_t c = 1; c + 1 < d.columns; ++c)
                visit(r, c);
            continue;
        }
        const uint8_t* row = d.skeleton + std::size_t(r) * d.columns;
        for (uint32_t c0 = 1; c0 + 1 < d.columns; c0 += 16) {
            // With 20 columns, the first read covers columns 1 to 16 and the next covers 17 to 18,
            // stopping before the last column. Clearing the lowest set bit each turn visits the
            // pixels left to right.
            uint32_t bits = kv_skeleton_bits16(row + c0, std::min<uint32_t>(16, d.columns - 1 - c0));
            for (; bits; bits &= bits - 1)
                visit(r, c0 + uint32_t(__builtin_ctz(bits)));
        }
    }
}

// A branch that reaches a line end within 3 / S pixels of the candidate is
// a spur: it is cleared and the candidate becomes a line pixel.
void remove_spurs(detector& d, const candidate_list& candidates, uint32_t scale)
{
    // The division is integer: scale 1 gives 3, scale 2 gives 1, and scale 3 or more gives 0. With
    // reach at most 3, the walk stops after at most three pixels, which is all that path can hold.
    const uint32_t reach = 3 / scale;
    for (uint32_t k = 0; k < candidates.count; ++k) {
        const uint32_t ci = candidates.index[k];
        if (d.labels[ci] < 3)
            continue;
        uint32_t next[8];
        uint8_t dirs[8];
        const uint32_t n = d.first_three(ci, next, dirs);
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t path[3];
            uint32_t length = 0;
            uint32_t p = next[j];
            uint8_t dir = dirs[j];
            bool spur = false;
            for (;;) {
                path[length++] = p;
                // The end test comes before the reach test, so even at reach 0 or 1 a line end
                // next to the candidate is still a spur.
                if (d.labels[p] == 1) {
                    spur = true;
                    break;
                }
                if (d.labels[p] != 2 || length >= reach)
                    break;
                if (!kv_skeleton_step(d.skeleton, d.rows, d.columns, &p, &dir))
                    break;
            }
            if (!spur)
                continue;
            // The loop goes on over the candidate's other branches, so several spurs of one
            // candidate can be cleared. Path pixels are cleared directly, not through remove.
            d.labels[ci] = 2;
            for (uint32_t q = 0; q < length; ++q) {
                d.skeleton[path[q]] = 1;
                d.labels[path[q]] = 0;
            }
        }
    }
}

// At scale 1: a branch whose direction from its end to the candidate lies
// more than 40 from the ridge direction at the candidate crosses the ridge
// flow and is removed.
void remove_cross_branches(detector& d, const candidate_list& candidates, const uint8_t* orientation)
{
    // At most 20 line pixels are walked. A branch that stays a line for longer, or that runs off
    // the skeleton (label 0), does not count as ended and is kept.
    constexpr uint32_t kMaxRecorded = 20;
    for (uint32_t k = 0; k < candidates.count; ++k) {
        const uint32_t ci = candidates.index[k];
        if (d.labels[ci] != 3)
            continue;
        uint32_t next[8];
        uint8_t dirs[8];
        const uint32_t n = d.first_three(ci, next, dirs);
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t recorded[kMaxRecorded];
            uint32_t count = 0;
            uint32_t p = next[j];
            uint8_t dir = dirs[j];
            bool ended = false;
            for (;;) {
                const uint8_t label = d.labels[p];
                if (label == 0)
                    break;
                if (label != 2) {
                    ended = true;
                    break;
                }
                if (count == kMaxRecorded)
                    break;
                recorded[count++] = p;
                if (!kv_skeleton_step(d.skeleton, d.rows, d.columns, &p, &dir))
                    break;
            }
            if (!ended)
                continue;
            const int32_t a = kv_atan2_8(int32_t(d.row_of(ci)) - int32_t(d.row_of(p)),
                                         int32_t(d.column_of(ci)) - int32_t(d.column_of(p)));
            const int32_t o = orientation[ci];
            // t is the orientation moved by 64 toward a. For example, with o 0 and a 100, o+64
            // lies 36 from a, so t is 64 and the branch is kept; with a 110 the difference is 46
            // and the branch is removed.
            int32_t t = o + 64;
            if (kv_angle_diff(t, a) > 64)
                t = o - 64;
            if (kv_angle_diff(a, t) <= 40)
                continue;
            // The label of the end is read before any removal. A branch ending at another branch
            // point removes only its line pixels, so that point stays.
            const bool end = d.labels[p] == 1;
            for (uint32_t q = 0; q < count; ++q)
                d.remove(d.row_of(recorded[q]), d.column_of(recorded[q]));
            if (end)
                d.remove(d.row_of(p), d.column_of(p));
        }
    }
}

void measure_minutiae(detector& d, const candidate_list& candidates, bool valley, const uint8_t* quality,
                      kv_minutia* minutiae, uint32_t* count, uint32_t scale)
{
    // Squared distances are multiplied by scale squared to count in full-resolution pixels: at
    // scale 2, a squared distance of 4 counts as 16.
    const uint32_t s2 = scale * scale;
    for (uint32_t k = 0; k < candidates.count && *count < KV_MAX_MINUTIAE; ++k) {
        const uint32_t ci = candidates.index[k];
        if (d.labels[ci] < 3)
            continue;
        const int32_t cr = int32_t(d.row_of(ci)), cc = int32_t(d.column_of(ci));
        const uint8_t q = quality[ci];
        const kv_branch_length table = kv_branch_length_for(q);

        uint32_t next[8];
        uint8_t dirs[8];
        const uint32_t n = d.first_three(ci, next, dirs);
        int32_t angles[3] = {};
        uint32_t shortest = UINT32_MAX;
        bool rejected = false;
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t p = next[j];
            uint8_t dir = dirs[j];
            auto squared = [&](uint32_t i) {
                const int32_t dr = int32_t(d.row_of(i)) - cr, dc = int32_t(d.column_of(i)) - cc;
                return uint32_t(dr * dr + dc * dc);
            };
            if (d.labels[p] == 2) {
                // A branch is followed along line pixels in steps of scale units, up to 39 units.
                // After more than 20 units, it also stops once the scaled squared distance passes
                // 900. A branch whose first pixel is not a line pixel is measured at that pixel.
                uint32_t units = 0;
                while (d.labels[p] == 2 && units < 39) {
                    if (!kv_skeleton_step(d.skeleton, d.rows, d.columns, &p, &dir))
                        break;
                    units += scale;
                    if (units > 20 && s2 * squared(p) > 900)
                        break;
                }
            }
            const uint32_t d2 = squared(p);
            // One branch that is too short rejects the whole candidate.
            if (s2 * d2 < table.min_squared) {
                rejected = true;
                break;
            }
            angles[j] = kv_atan2_8(cr - int32_t(d.row_of(p)), int32_t(d.column_of(p)) - cc) & 0xFF;
            if (d2 < shortest)
                shortest = d2;
        }
        // A candidate left with fewer than three skeleton neighbours gives no minutia.
        if (rejected || n < 3)
            continue;

        // The two closest branches give the direction; earlier pairs win ties.
        const int32_t d01 = kv_angle_diff(angles[0], angles[1]);
        const int32_t d02 = kv_angle_diff(angles[0], angles[2]);
        const int32_t d12 = kv_angle_diff(angles[1], angles[2]);
        int32_t angle;
        if (d01 <= d02 && d01 <= d12)
            angle = kv_angle_mean(angles[0], angles[1]);
        else if (d02 <= d12)
            angle = kv_angle_mean(angles[0], angles[2]);
        else
            angle = kv_angle_mean(angles[1], angles[2]);

        uint32_t minutia_quality = q;
        // A minutia whose nearest branch end lies inside (n+6) squared is scaled by 100/(n+7-root)
        // percent. For example, with n 2, a scaled shortest of 25 has root 5, giving 25 percent,
        // so quality 80 becomes 20. The root is never above n+6, so the divisor is at least 1.
        const uint32_t limit = (table.n + 6) * (table.n + 6);
        if (s2 * shortest < limit)
            minutia_quality = (100 / (table.n + 7 - kv_isqrt_round(s2 * shortest))) * minutia_quality / 100;
        // After the penalty, minutiae with quality 9 or less are dropped.
        if (minutia_quality <= 9)
            continue;
        kv_minutia& m = minutiae[(*count)++];
        m.y = uint16_t(cr);
        m.x = uint16_t(cc);
        m.angle = uint8_t(angle);
        m.type = valley ? 1 : 2;
        m.quality = uint8_t(minutia_quality);
        m.kind = 0;
    }
}

template <bool Fast>
void detect(uint8_t* skeleton, const uint8_t* orientation, uint32_t rows, uint32_t columns, bool valley,
            const uint8_t* quality, kv_minutia* minutiae, uint32_t* count, uint8_t* labels, uint32_t scale)
{
    // Labels are cleared first, so an image under three rows or columns leaves them all 0 and adds
    // no minutiae.
    std::memset(labels, 0, std::size_t(rows) * columns);
    if (rows < 3 || columns < 3)
        return;
    detector d{skeleton, labels, rows, columns};
    candidate_list candidates;
    // The passes run in this order: labelling, then spur removal, then cross-branch removal, then
    // measurement, which reads the labels as the earlier passes left them.
    label_and_collect<Fast>(d, candidates);
    remove_spurs(d, candidates, scale);
    if (scale == 1)
        remove_cross_branches(d, candidates, orientation);
    measure_minutiae(d, candidates, valley, quality, minutiae, count, scale);
}

}  // namespace

// The second pointer parameter is not read.
void kv_minutiae_detect(uint8_t* skeleton, const uint8_t*, const uint8_t* orientation, uint32_t rows,
                        uint32_t columns, bool valley, const uint8_t* quality, kv_minutia* minutiae,
                        uint32_t* count, uint8_t* labels, uint32_t scale)
{
    // This differs from the plain form only in how label_and_collect finds the skeleton pixels of
    // each row.
    detect<true>(skeleton, orientation, rows, columns, valley, quality, minutiae, count, labels, scale);
}

void kv_minutiae_detect_plain(uint8_t* skeleton, const uint8_t*, const uint8_t* orientation, uint32_t rows,
                              uint32_t columns, bool valley, const uint8_t* quality, kv_minutia* minutiae,
                              uint32_t* count, uint8_t* labels, uint32_t scale)
{
    detect<false>(skeleton, orientation, rows, columns, valley, quality, minutiae, count, labels, scale);
}

// Turning points of a traced line: a window of three records (behind,
// middle, ahead; B records apart) slides along the line, and the opening
// between its two arms picks the sharpest bend, the bends of that opening,
// the straightest stretches and the abrupt changes of the opening.
#include "core/kv_fixed.h"
#include "extract/trace/kv_segment.h"

namespace {

// Openings: 128 on a straight line, small at a sharp bend.
constexpr int32_t kSharpLimit = 72;   // at most this: a sharp bend
constexpr int32_t kWideLimit = 56;    // at least this: a wide one
constexpr int32_t kSettle = 7;        // a peak or a change counts once the opening moved this far back

struct window {
    uint32_t middle;  // record index
    int32_t a;        // direction towards the record ahead
    int32_t b;        // direction towards the record behind
    int32_t d;        // b - a as a signed byte
    int32_t t;        // |d|
};

struct point {
    uint8_t direction;
    uint16_t column;
    uint16_t row;
};

}  // namespace

kv_status kv_segment_turning_points(kv_segment_classes* classes, const kv_trace_record* records, uint32_t count,
                                    const kv_segment_frame* frame, uint32_t flag)
{
    const uint32_t B = frame->block;
    if (B == 0 || count == 0)
        return KV_OK;
    const bool inside = kv_segment_inside(frame, records[0].row, records[0].col) ||
                        kv_segment_inside(frame, records[count - 1].row, records[count - 1].col);
    const uint64_t needed = inside ? 4 * uint64_t(B) : 3 * uint64_t(B) + 2 * B / 3;
    if (count <= needed)
        return KV_OK;
    const uint32_t first = B / 3;
    const uint32_t positions = count - 2 * B - 2 * B / 3;

    auto at = [&](uint32_t j) {
        const kv_trace_record& behind = records[first + j];
        const kv_trace_record& middle = records[first + j + B];
        const kv_trace_record& ahead = records[first + j + 2 * B];
        window w;
        w.middle = first + j + B;
        w.a = kv_atan2_8(int32_t(ahead.row) - int32_t(middle.row), int32_t(ahead.col) - int32_t(middle.col));
        w.b = kv_atan2_8(int32_t(behind.row) - int32_t(middle.row), int32_t(behind.col) - int32_t(middle.col));
        w.d = int32_t(int8_t(uint8_t(w.b - w.a)));
        w.t = w.d < 0 ? -w.d : w.d;
        return w;
    };
    auto node = [&](const window& w, int32_t direction) {
        return point{uint8_t(direction), uint16_t(records[w.middle].col), uint16_t(records[w.middle].row)};
    };
    auto file = [&](uint32_t id, const point& p) {
        return kv_segment_list_append(classes, id, p.direction, p.column, p.row);
    };
    auto own = [&](const window& w) { return node(w, w.d < 0 ? w.b : w.a); };

    // The smallest opening (its first and last position) and the largest:
    // only nodes keyed by them are filed, so they are known first.
    window sharpest_first = at(0), sharpest_last = sharpest_first;
    int32_t widest = sharpest_first.t;
    for (uint32_t j = 1; j < positions; ++j) {
        const window w = at(j);
        if (w.t < sharpest_first.t)
            sharpest_first = sharpest_last = w;
        else if (w.t == sharpest_first.t)
            sharpest_last = w;
        if (w.t > widest)
            widest = w.t;
    }
    const int32_t smallest = sharpest_first.t;

    // Bends: a descent of the opening and its bottom.
    bool descending = false;
    window last_falling = {};
    // Straight stretches: the running peak of the opening.
    int32_t peak_value = 0;
    bool rising = false, confirmed = false;
    window peak = {}, first_drop = {};
    // Abrupt changes: the largest change of the opening so far.
    int32_t largest_change = 0;
    bool growing = false, settling = false;
    point q1 = {}, q2 = {};
    int32_t q1_d = 0, q2_d = 0;

    window previous = {};
    for (uint32_t j = 0; j < positions; ++j) {
        const window w = at(j);
        const int32_t p = j ? previous.t : 0;

        if (w.t < p) {
            descending = true;
            last_falling = w;
        } else if (w.t > p && descending) {
            const window& bottom = previous;
            const int32_t key = bottom.t;
            point made[2];
            int m = 0;
            if (bottom.d >= 0)
                made[m++] = node(bottom, bottom.a);
            if (last_falling.d <= 0)
                made[m++] = node(last_falling, last_falling.b);
            for (int k = 0; k < m && key == smallest; ++k) {
                if (key <= kSharpLimit)
                    if (kv_status st = file(KV_CLASS_BEND, made[k]))
                        return st;
                if (flag == 0 && key >= kWideLimit)
                    if (kv_status st = file(KV_CLASS_BEND_WIDE, made[k]))
                        return st;
            }
            descending = false;
        }

        if (w.t > peak_value) {
            peak_value = w.t;
            peak = w;
            rising = true;
            confirmed = false;
        } else if (w.t < peak_value && rising) {
            first_drop = w;
            confirmed = true;
            rising = false;
        } else if (w.t < peak_value - kSettle && confirmed) {
            if (flag == 0 && peak_value == widest) {
                if (first_drop.d >= 0 && peak.d >= 0)
                    if (kv_status st = file(KV_CLASS_STRAIGHT, node(first_drop, first_drop.a)))
                        return st;
                if (first_drop.d <= 0 && peak.d <= 0)
                    if (kv_status st = file(KV_CLASS_STRAIGHT, node(peak, peak.b)))
                        return st;
            }
            peak_value = w.t;
            rising = confirmed = false;
        }

        if (j > 0) {
            int32_t change = int32_t(int8_t(uint8_t(p - w.t)));
            change = change < 0 ? -change : change;
            if (change > largest_change) {
                largest_change = change;
                q2 = node(previous, previous.b);
                q2_d = previous.d;
                growing = true;
                settling = false;
            } else if (change < largest_change && growing) {
                q1 = node(previous, previous.b);
                q1_d = previous.d;
                settling = true;
                growing = false;
            } else if (change < largest_change - kSettle && settling) {
                if (flag == 0) {
                    if (q1_d >= 0)
                        if (kv_status st = file(KV_CLASS_ABRUPT, q1))
                            return st;
                    if (q2_d <= 0)
                        if (kv_status st = file(KV_CLASS_ABRUPT, q2))
                            return st;
                }
                growing = settling = false;
                largest_change = change;
            }
        }
        previous = w;
    }

    // The sharpest bend: its first position, and its last one where it
    // lies elsewhere on both axes.
    const point n1 = own(sharpest_first), n2 = own(sharpest_last);
    const bool second = n2.row != n1.row && n2.column != n1.column;
    for (const point* n : {&n1, second ? &n2 : nullptr}) {
        if (!n)
            continue;
        if (smallest <= kSharpLimit)
            if (kv_status st = file(KV_CLASS_SHARPEST, *n))
                return st;
        if (smallest >= kWideLimit)
            if (kv_status st = file(KV_CLASS_SHARPEST_WIDE, *n))
                return st;
    }
    return KV_OK;
}

// The working transform's point mappings and tests, and the class ranges of
// a keypoint set.
#include "core/kv_transform.h"
#include "match/keypoint/kv_keypoint_match.h"

namespace {

int32_t round_q14_away(int64_t v)
{
    return kv_round_q14_away(v);
}

}  // namespace

void kv_point_transform_inverse_q14(const kv_rigid_q14* t, int32_t x, int32_t y, int32_t* x_out,
                                    int32_t* y_out)
{
    const int64_t c = t->cos;
    const int64_t s = t->sin;
    const int64_t vx = c * x + s * y - c * t->dx - s * t->dy;
    const int64_t vy = c * y - s * x - c * t->dy + s * t->dx;
    *x_out = round_q14_away(vx);
    *y_out = round_q14_away(vy);
}

int kv_transform_angle_small(const kv_rigid_q14* t)
{
    return kv_angle_diff(0, int32_t(t->angle & 0xFF)) <= 8 ? 1 : 0;
}

int kv_transform_near_identity(const kv_rigid_q14* t)
{
    const int64_t dx = t->dx;
    const int64_t dy = t->dy;
    return dx * dx + dy * dy <= 16 && kv_transform_angle_small(t) ? 1 : 0;
}

kv_class_ranges kv_keypoint_class_ranges(const kv_keypoint_set* set)
{
    kv_class_ranges r{};
    int32_t s = 0;
    if (!set || set->count <= 0)
        return r;
    for (int k = 1; k < KV_KEYPOINT_CLASSES; ++k) {
        r.start[k] = s;
        s += set->class_count[k];
        // Counts from a recount never pass the set's size; keep the ranges
        // inside the records whatever the counts say.
        if (s > set->count)
            s = set->count;
        r.end[k] = s;
    }
    return r;
}

// Overlap statistics, keypoint density and the final scores of the
// alignment engines. A score divides the inliers (or their weighted sum) by
// the root of the number of keypoints the overlap should hold; an empty
// frame or overlap whose norm is 0 scores 0.
#include <algorithm>
#include <memory>

#include "core/kv_fixed.h"
#include "core/kv_geometry.h"
#include "match/keypoint/kv_ransac.h"

namespace {

// Frame corners as polygon points, kept within the 16-bit coordinates.
kv_point corner(int32_t x, int32_t y)
{
    auto clamp16 = [](int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); };
    return {clamp16(x), clamp16(y)};
}

struct polygon_free {
    void operator()(kv_polygon* p) const { kv_polygon_free(p); }
};

// The norm's root: the number of keypoints the overlap should hold, scaled.
uint32_t norm_root(int64_t norm)
{
    return kv_isqrt_round(uint32_t(uint64_t(norm) * 128));
}

}  // namespace

kv_status kv_alignment_overlap(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_rigid_q14* t,
                               int32_t thr2, kv_alignment_stats* stats)
{
    const bool near = kv_transform_near_identity(t) != 0;
    // A margin between -3 and 0 for the table's thresholds: the frames shrink.
    const int32_t g = int32_t(kv_isqrt_round(uint32_t(thr2))) - 4;
    const int32_t wr = ref->width, hr = ref->height, wp = probe->width, hp = probe->height;
    auto inside = [g](int32_t x, int32_t y, int32_t w, int32_t h) {
        return -g < x && x < w + g && -g < y && y < h + g;
    };
    uint32_t in_probe = 0;
    for (int32_t i = 0; i < ref->count; ++i) {
        const kv_keypoint& a = ref->records[i];
        if (near && a.flag)
            continue;
        int32_t x, y;
        kv_point_transform_q14(t, a.x, a.y, &x, &y);
        in_probe += inside(x, y, wp, hp);
    }
    uint32_t in_ref = 0;
    for (int32_t j = 0; j < probe->count; ++j) {
        const kv_keypoint& b = probe->records[j];
        if (near && b.flag)
            continue;
        int32_t x, y;
        kv_point_transform_inverse_q14(t, b.x, b.y, &x, &y);
        in_ref += inside(x, y, wr, hr);
    }
    stats->ref_overlap = uint16_t(in_probe);
    stats->probe_overlap = uint16_t(in_ref);

    // The reference frame against itself moved by the inverse mapping.
    const int32_t cx[4] = {0, wr, wr, 0};
    const int32_t cy[4] = {0, 0, hr, hr};
    kv_point frame[4];
    kv_point moved[4];
    for (int c = 0; c < 4; ++c) {
        frame[c] = corner(cx[c], cy[c]);
        int32_t x, y;
        kv_point_transform_inverse_q14(t, cx[c], cy[c], &x, &y);
        moved[c] = corner(x, y);
    }
    std::unique_ptr<kv_polygon, polygon_free> a(kv_polygon_create_hull(frame, 4));
    std::unique_ptr<kv_polygon, polygon_free> b(kv_polygon_create_hull(moved, 4));
    if (!a || !b)
        return KV_ERR_NO_MEMORY;
    std::unique_ptr<kv_polygon, polygon_free> common(kv_convex_intersect(a.get(), b.get()));
    if (!common)
        return KV_ERR_NO_MEMORY;
    const int64_t frame_area = int64_t{wr} * hr;
    stats->overlap_percent = frame_area == 0 ? 0 : uint8_t(int64_t{kv_polygon_area(common.get())} * 100 / frame_area);
    return KV_OK;
}

int32_t kv_keypoint_density_percent_plain(const kv_keypoint_set* set, kv_alloc_fn alloc)
{
    const uint32_t cw = set->width >> 3;
    const uint32_t ch = set->height >> 3;
    if (cw == 0 || ch == 0)
        return 0;
    kv_work_mem mem(alloc);
    auto* cells = mem.take<uint8_t>(size_t(cw) * ch);
    if (!cells)
        return 100;
    std::fill(cells, cells + size_t(cw) * ch, uint8_t{0});
    for (int32_t k = 0; k < set->count; ++k) {
        const kv_keypoint& r = set->records[k];
        if (r.x < 8 * cw && r.y < 8 * ch)
            ++cells[(r.y / 8u) * cw + r.x / 8u];  // byte counters
    }
    uint32_t filled = 0;
    for (size_t c = 0; c < size_t(cw) * ch; ++c)
        filled += cells[c] != 0;
    return int32_t(uint64_t{filled} * 100 / (uint64_t{cw} * ch));
}

// The counters of the cells go dense while the frame has at most this many
// cells (a frame of ordinary size); past that, through the keypoints' cells
// sorted, so the memory follows the keypoint count and not the frame.
namespace {
constexpr uint64_t kDenseDensityCells = uint64_t{1} << 16;
}  // namespace

int32_t kv_keypoint_density_percent(const kv_keypoint_set* set, kv_alloc_fn alloc)
{
    const uint32_t cw = set->width >> 3;
    const uint32_t ch = set->height >> 3;
    if (cw == 0 || ch == 0)
        return 0;
    if (uint64_t{cw} * ch <= kDenseDensityCells)
        return kv_keypoint_density_percent_plain(set, alloc);
    kv_work_mem mem(alloc);
    auto* cells = mem.take<uint32_t>(size_t(set->count > 0 ? set->count : 0));
    if (!cells)
        return 100;
    uint32_t n = 0;
    for (int32_t k = 0; k < set->count; ++k) {
        const kv_keypoint& r = set->records[k];
        if (r.x < 8 * cw && r.y < 8 * ch)
            cells[n++] = (r.y / 8u) * cw + r.x / 8u;
    }
    std::sort(cells, cells + n);
    // A cell counts when its keypoints are not a multiple of 256: the dense
    // form's byte counters wrap.
    uint32_t filled = 0;
    for (uint32_t e = 0; e < n;) {
        uint32_t run = 1;
        while (e + run < n && cells[e + run] == cells[e])
            ++run;
        filled += (run & 0xFF) != 0;
        e += run;
    }
    return int32_t(uint64_t{filled} * 100 / (uint64_t{cw} * ch));
}

int32_t kv_cardo_area_keypoints(int64_t area)
{
    const int64_t n = area / 25;
    return int32_t(n > 350 ? 350 : n);
}

uint16_t kv_ransac_score(uint32_t k, const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                         const kv_alignment_stats* stats, int32_t weighted_sum)
{
    if (k == 0)
        return 0;
    const int64_t dens = (kv_keypoint_density_percent(ref) + kv_keypoint_density_percent(probe)) >> 1;
    const int64_t a = kv_cardo_area_keypoints(int64_t{ref->width} * ref->height);
    const int64_t base = std::max<int64_t>(2 * a / 5, int64_t{stats->ref_overlap} + stats->probe_overlap);
    const int64_t ov = std::max<int64_t>(stats->overlap_percent, 20);
    int64_t norm = base;
    if (dens <= 75) {
        const int64_t alt = a * 2 * ov / 100;
        norm = dens <= 25 ? alt : (base * (dens - 25) + alt * (75 - dens)) / 50;
    }
    const uint32_t root = norm_root(norm);
    if (root == 0)
        return 0;
    const int64_t score = weighted_sum != 0 ? int64_t{weighted_sum} * 128 / root : int64_t{k} * 4096 / root;
    return uint16_t(uint64_t(score));
}

uint16_t kv_ransac_score_reduced(const kv_keypoint_pair* inliers, uint32_t k, const kv_keypoint_set* ref,
                                 const kv_keypoint_set* probe, const kv_alignment_stats* stats,
                                 const kv_rigid_q14* t)
{
    if (k == 0)
        return 0;
    // A mutual best match occurs twice in the list; both occurrences count
    // when their orientations agree with the transform.
    uint32_t n = 0;
    for (uint32_t e = 0; e < k; ++e) {
        bool twin = false;
        for (uint32_t f = 0; f < k && !twin; ++f)
            twin = f != e && inliers[f].first == inliers[e].first && inliers[f].second == inliers[e].second;
        if (!twin)
            continue;
        const uint32_t ra = ref->records[inliers[e].first].angle;
        const uint32_t pa = probe->records[inliers[e].second].angle;
        n += ((pa - ra - t->angle + 4) & 0xFF) <= 8;
    }
    const int64_t a = kv_cardo_area_keypoints(int64_t{ref->width} * ref->height);
    const int64_t base = std::max<int64_t>(2 * a / 5, int64_t{stats->ref_overlap} + stats->probe_overlap);
    const uint32_t root = norm_root(base);
    if (root == 0)
        return 0;
    return uint16_t(uint64_t{n} * 4096 / root);
}

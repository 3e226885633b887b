// Random consensus over descriptor-matched pairs, the inlier collection and
// the least-squares refit of the alignment engines.
//
// Roundings matter here: the support of a hypothesis rounds its mapped
// coordinates with a plain +8192 and an arithmetic shift and keeps them as
// signed 16-bit values, while the inlier collection maps with the symmetric
// rounding of kv_point_transform_q14.
#include "core/kv_fixed.h"
#include "match/keypoint/kv_ransac.h"

namespace {

constexpr int32_t kThresholds[16] = {1, 1, 1, 1, 1, 1, 1, 2, 5, 9, 12, 15, 16, 16, 16, 16};

// Arithmetic shift of a Q14 value with the plain rounding of the consensus.
int64_t shift_q14(int64_t v)
{
    return (v + 8192) >> 14;
}

// Halves away from zero.
int32_t half_away(int64_t v)
{
    return v > 0 ? int32_t((v + 1) >> 1) : int32_t((v - 1) / 2);
}

int32_t signed_byte_spread(uint8_t a, uint8_t b)
{
    int32_t d = int32_t(int8_t(a)) - int32_t(int8_t(b));
    if (d < 0)
        d = -d;
    return d > 128 ? 256 - d : d;
}

}  // namespace

int32_t kv_ransac_inlier_threshold(int32_t ref_count, int32_t probe_count)
{
    const int64_t m = ref_count < probe_count ? ref_count : probe_count;
    const int64_t index = 16 * m > 5424 ? 15 : (16 * m + 175) / 350;
    return kThresholds[index < 0 ? 0 : index];
}

int32_t kv_ransac_threshold(const kv_ransac_settings* settings, int32_t ref_count, int32_t probe_count)
{
    if (settings->forced_distance > 0) {
        // Beyond 46340 the square would not fit; no keypoint frame comes near.
        const int64_t d = settings->forced_distance > 46340 ? 46340 : settings->forced_distance;
        return int32_t(d * d);
    }
    return kv_ransac_inlier_threshold(ref_count, probe_count);
}

void kv_ransac_bounds(uint32_t n, int32_t iterations, uint32_t* tries, uint32_t* draws)
{
    const uint64_t n2 = uint64_t{n} * n;
    *draws = n <= 5 ? 0 : uint32_t(n2 / 35);
    if (iterations == 0) {
        *tries = 0;
        return;
    }
    uint64_t l = n2 / 1050;
    if (iterations > 0 && uint64_t(iterations) < l)
        l = uint64_t(iterations);
    if (iterations < 0)
        l = 0;  // a negative bound allows no more than the minimum
    *tries = uint32_t(l < 15 ? 15 : l);
}

uint32_t kv_pairs_below_mean(const kv_keypoint_pair* pairs, uint32_t n, kv_keypoint_pair* out)
{
    if (n == 0)
        return 0;
    uint32_t sum = 0;  // unsigned, as the distances are
    for (uint32_t e = 0; e < n; ++e)
        sum += pairs[e].distance;
    const uint32_t mean = sum / n;
    uint32_t k = 0;
    for (uint32_t e = 0; e < n; ++e)
        if (pairs[e].distance <= mean)
            out[k++] = pairs[e];
    return k;
}

int kv_ransac_sample_usable(const kv_ransac_sample* s, int32_t spread_limit)
{
    const int64_t ax = int64_t{s->ax1} - s->ax2;
    const int64_t ay = int64_t{s->ay1} - s->ay2;
    const int64_t bx = int64_t{s->bx1} - s->bx2;
    const int64_t by = int64_t{s->by1} - s->by2;
    const int64_t la = ax * ax + ay * ay;
    const int64_t lb = bx * bx + by * by;
    const int64_t dl = la > lb ? la - lb : lb - la;
    if (dl > 99 || la <= 15 || lb <= 15)
        return 0;
    int32_t spread = signed_byte_spread(s->aa1, s->aa2) - signed_byte_spread(s->ba1, s->ba2);
    if (spread < 0)
        spread = -spread;
    return spread >= spread_limit ? 0 : 1;
}

kv_rigid_q14 kv_ransac_hypothesis(const kv_ransac_sample* s)
{
    const int32_t theta =
        (kv_atan2_8(s->by1 - s->by2, s->bx1 - s->bx2) - kv_atan2_8(s->ay1 - s->ay2, s->ax1 - s->ax2)) & 0xFF;
    const int64_t c = kv_cos8(theta);
    const int64_t sn = kv_sin8(theta);
    const int64_t tx = (s->bx1 - shift_q14(c * s->ax1 - sn * s->ay1)) + (s->bx2 - shift_q14(c * s->ax2 - sn * s->ay2));
    const int64_t ty = (s->by1 - shift_q14(sn * s->ax1 + c * s->ay1)) + (s->by2 - shift_q14(sn * s->ax2 + c * s->ay2));
    return {half_away(tx), half_away(ty), int32_t(c), int32_t(sn), uint32_t(theta)};
}

int64_t kv_ransac_count_inliers(const kv_ransac_point* points, uint32_t n, const kv_rigid_q14* h, int32_t thr2,
                                int weighted)
{
    const bool near = kv_transform_near_identity(h) != 0;
    const int64_t dx = int64_t{h->dx} * 16384 + 8192;
    const int64_t dy = int64_t{h->dy} * 16384 + 8192;
    const int64_t c = h->cos;
    const int64_t s = h->sin;
    int64_t support = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const kv_ransac_point& p = points[e];
        // Kept as signed 16-bit values.
        const int32_t x = int16_t(uint16_t(uint64_t((dx + c * p.x1 - s * p.y1) >> 14)));
        const int32_t y = int16_t(uint16_t(uint64_t((dy + s * p.x1 + c * p.y1) >> 14)));
        const int64_t ex = int64_t{x} - p.x2;
        const int64_t ey = int64_t{y} - p.y2;
        const int64_t d2 = ex * ex + ey * ey;
        if (d2 <= thr2 && (p.usable || !near))
            support += weighted == 1 ? thr2 + 1 - d2 : 1;
    }
    return support;
}

// The support loop is built twice on x86-64, for the baseline and for AVX2,
// and the loader picks one; both compute the same integers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KV_RANSAC_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KV_RANSAC_CLONES
#endif

// Only the low 16 bits of a mapped coordinate are kept, i.e. bits 14..29 of
// dx + c x1 - s y1 (plus the rounding 8192). Those bits depend only on the
// value modulo 2^32, so the sum is formed in wrapping 32-bit arithmetic and
// still equals the 64-bit form of kv_ransac_count_inliers. With the probe
// coordinates in 0..65535 the differences fit 32 bits; their squares are
// summed in 64.
KV_RANSAC_CLONES int64_t kv_ransac_count_inliers_columns(const kv_ransac_columns* pts, uint32_t n,
                                                        const kv_rigid_q14* h, int32_t thr2, int weighted,
                                                        int64_t best)
{
    const int32_t all = kv_transform_near_identity(h) != 0 ? 0 : 1;
    const uint32_t dx = uint32_t(h->dx) * 16384u + 8192u;
    const uint32_t dy = uint32_t(h->dy) * 16384u + 8192u;
    const uint32_t c = uint32_t(h->cos);
    const uint32_t s = uint32_t(h->sin);
    const int64_t t2 = thr2;
    const bool by_closeness = weighted == 1;
    // A point adds at most max_point (thr2 + 1 - d2 with d2 >= 0, or 1).
    const int64_t max_point = by_closeness ? (t2 + 1 > 0 ? t2 + 1 : 0) : 1;
    const int32_t* x1 = pts->x1;
    const int32_t* y1 = pts->y1;
    const int32_t* x2 = pts->x2;
    const int32_t* y2 = pts->y2;
    const int32_t* usable = pts->usable;
    int64_t support = 0;
    constexpr uint32_t kBlock = 32;
    for (uint32_t start = 0; start < n; start += kBlock) {
        const uint32_t end = n - start > kBlock ? start + kBlock : n;
        int64_t block = 0;
        for (uint32_t e = start; e < end; ++e) {
            const int32_t x = int16_t(uint16_t((dx + c * uint32_t(x1[e]) - s * uint32_t(y1[e])) >> 14));
            const int32_t y = int16_t(uint16_t((dy + s * uint32_t(x1[e]) + c * uint32_t(y1[e])) >> 14));
            const int64_t ex = x - x2[e];
            const int64_t ey = y - y2[e];
            const int64_t d2 = ex * ex + ey * ey;
            const int64_t w = by_closeness ? t2 + 1 - d2 : 1;
            block += d2 <= t2 && (usable[e] | all) != 0 ? w : 0;
        }
        support += block;
        // A hypothesis counts only when its support passes `best`: once the
        // points left cannot lift it past, the rest cannot change the choice.
        if (support + int64_t(n - end) * max_point <= best)
            return support;
    }
    return support;
}

kv_status kv_ransac_iterate(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_keypoint_pair* pairs,
                            uint32_t n, int32_t iterations, int32_t thr2, int32_t weighted, int32_t spread_limit,
                            kv_rigid_q14* t, kv_alloc_fn alloc)
{
    uint32_t tries_limit;
    uint32_t draws_limit;
    kv_ransac_bounds(n, iterations, &tries_limit, &draws_limit);
    kv_work_mem mem(alloc);
    auto* columns = mem.take<int32_t>(size_t(n) * 5);
    if (!columns)
        return KV_ERR_NO_MEMORY;
    const kv_ransac_columns points = {columns, columns + n, columns + 2 * size_t(n), columns + 3 * size_t(n),
                                      columns + 4 * size_t(n)};
    // The seed: every field of the pairs' keypoints that the consensus
    // reads, positions as signed values.
    uint64_t seed = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const kv_keypoint& a = ref->records[pairs[e].first];
        const kv_keypoint& b = probe->records[pairs[e].second];
        seed += uint64_t(int64_t(int16_t(a.x)) + int16_t(a.y) + a.angle + a.attr + int16_t(b.x) + int16_t(b.y) +
                         b.angle + b.attr);
        columns[e] = a.x;
        columns[n + e] = a.y;
        columns[2 * size_t(n) + e] = b.x;
        columns[3 * size_t(n) + e] = b.y;
        columns[4 * size_t(n) + e] = !a.flag && !b.flag ? 1 : 0;
    }
    if (seed == 0)
        seed = 1;
    kv_random_state state{uint32_t(seed), uint32_t(seed >> 32)};

    kv_rigid_q14 best_t = *t;
    // The seed's support is counted whole (no bound below it).
    int64_t best = kv_ransac_count_inliers_columns(&points, n, &best_t, thr2, weighted, INT64_MIN);
    uint32_t tries = 0;
    for (uint32_t draws = 0; draws < draws_limit; ++draws) {
        const uint32_t i1 = (kv_random_u20(&state) * n) >> 20;
        uint32_t i2;
        do
            i2 = (kv_random_u20(&state) * n) >> 20;
        while (i2 == i1);
        const kv_keypoint& a1 = ref->records[pairs[i1].first];
        const kv_keypoint& b1 = probe->records[pairs[i1].second];
        const kv_keypoint& a2 = ref->records[pairs[i2].first];
        const kv_keypoint& b2 = probe->records[pairs[i2].second];
        const kv_ransac_sample s = {a1.x, a1.y, a2.x, a2.y, b1.x, b1.y, b2.x, b2.y,
                                    a1.angle, a2.angle, b1.angle, b2.angle};
        if (!kv_ransac_sample_usable(&s, spread_limit))
            continue;
        const kv_rigid_q14 h = kv_ransac_hypothesis(&s);
        const int64_t support = kv_ransac_count_inliers_columns(&points, n, &h, thr2, weighted, best);
        if (support > best) {  // earlier hypotheses win ties
            best = support;
            best_t = h;
        }
        if (++tries == tries_limit)
            break;
    }
    *t = best_t;
    return KV_OK;
}

uint32_t kv_ransac_collect_inliers(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                   const kv_keypoint_pair* pairs, uint32_t n, const kv_rigid_q14* t, int32_t thr2,
                                   int weighted, kv_keypoint_pair* out, int32_t* weighted_sum,
                                   kv_alignment_stats* stats)
{
    const bool near = kv_transform_near_identity(t) != 0;
    uint32_t k = 0;
    uint64_t sum_d2 = 0;
    int64_t w = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const kv_keypoint_pair& p = pairs[e];
        if (p.distance >= KV_PAIR_NONE)
            continue;
        const kv_keypoint& a = ref->records[p.first];
        const kv_keypoint& b = probe->records[p.second];
        if (near && (a.flag || b.flag))
            continue;
        int32_t x;
        int32_t y;
        kv_point_transform_q14(t, a.x, a.y, &x, &y);
        const int64_t ex = int64_t{x} - b.x;
        const int64_t ey = int64_t{y} - b.y;
        const int64_t d2 = ex * ex + ey * ey;
        if (d2 > thr2)
            continue;
        out[k++] = p;
        sum_d2 += uint64_t(d2);
        if (weighted == 1)
            w += thr2 + 1 - d2;
    }
    *weighted_sum = int32_t(w);
    stats->inliers = uint16_t(k);
    stats->outliers = uint16_t(n - k);
    stats->mean_residual = k == 0 ? 65535 : uint16_t(sum_d2 / k);
    return k;
}

void kv_ransac_refit(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_keypoint_pair* inliers,
                     uint32_t k, kv_rigid_q14* t)
{
    if (k < 6)
        return;
    int64_t sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    for (uint32_t e = 0; e < k; ++e) {
        const kv_keypoint& a = ref->records[inliers[e].first];
        const kv_keypoint& b = probe->records[inliers[e].second];
        sx1 += a.x;
        sy1 += a.y;
        sx2 += b.x;
        sy2 += b.y;
    }
    // Centred coordinates scaled by k; the moment sums wrap rather than
    // overflow for sets far beyond any template's size.
    const int64_t kk = k;
    uint64_t muu = 0, muv = 0, mvu = 0, mvv = 0;
    for (uint32_t e = 0; e < k; ++e) {
        const kv_keypoint& a = ref->records[inliers[e].first];
        const kv_keypoint& b = probe->records[inliers[e].second];
        const uint64_t u = uint64_t(kk * a.x - sx1);
        const uint64_t v = uint64_t(kk * a.y - sy1);
        const uint64_t uu = uint64_t(kk * b.x - sx2);
        const uint64_t vv = uint64_t(kk * b.y - sy2);
        muu += u * uu;
        muv += u * vv;
        mvu += v * uu;
        mvv += v * vv;
    }
    int64_t m[4] = {int64_t(muu), int64_t(muv), int64_t(mvu), int64_t(mvv)};
    constexpr int64_t kLimit = int64_t{1} << 28;
    auto too_big = [&] {
        for (int64_t v : m)
            if (v > kLimit || v < -kLimit)
                return true;
        return false;
    };
    while (too_big())
        for (int64_t& v : m)
            v /= 2;
    const int64_t Muu = m[0], Muv = m[1], Mvu = m[2], Mvv = m[3];
    const int32_t phi1 = kv_atan2_24(int32_t((Mvu + Muv) / 2), int32_t((Muu - Mvv) / 2));
    const int32_t phi2 = kv_atan2_24(int32_t((Mvu - Muv) / 2), int32_t((Muu + Mvv) / 2));
    const int32_t alpha = (phi1 + phi2) / 2;
    const int32_t beta = (phi2 - phi1) / 2;
    // Q31 to Q14.
    const int32_t ca = kv_cos24(alpha) >> 17;
    const int32_t sa = kv_sin24(alpha) >> 17;
    const int32_t cb = kv_cos24(beta) >> 17;
    const int32_t sb = kv_sin24(beta) >> 17;
    auto r = [](int32_t v) { return v > 0 ? (v + 8192) >> 14 : (v - 8192) / 16384; };
    const int32_t cos = r(ca * cb - sa * sb);
    const int32_t sin = r(-(ca * sb) - cb * sa);
    const int64_t den = kk * 16384;
    auto rounded = [&](int64_t num) { return int32_t(num >= 0 ? (num + kk * 8192) / den : (num - kk * 8192) / den); };
    const int32_t dx = rounded(sx2 * 16384 - (int64_t{cos} * sx1 - int64_t{sin} * sy1));
    const int32_t dy = rounded(sy2 * 16384 - (int64_t{sin} * sx1 + int64_t{cos} * sy1));
    *t = {dx, dy, cos, sin, uint32_t(kv_atan2_8(sin, cos) & 0xFF)};
}

// Random consensus over descriptor-matched pairs, the inlier collection and
// the least-squares refit of the alignment engines.
//
// Roundings matter here: the support of a hypothesis rounds its mapped
// coordinates with a plain +8192 and an arithmetic shift and keeps them as
// signed 16-bit values, while the inlier collection maps with the symmetric
// rounding of kv_point_transform_q14.
#include "core/kv_clones.h"
#include "core/kv_fixed.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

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

namespace {

inline int sample_usable(const kv_ransac_sample* s, int32_t spread_limit)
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

}  // namespace

int kv_ransac_sample_usable(const kv_ransac_sample* s, int32_t spread_limit)
{
    return sample_usable(s, spread_limit);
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
#if KV_TWO_BUILDS
#define KV_RANSAC_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KV_RANSAC_CLONES
#endif
// The forms written with AVX2 instructions below, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KV_RANSAC_AVX2 1
#else
#define KV_RANSAC_AVX2 0
#endif

namespace {

// A hypothesis's mapping and threshold as the support loops read them.
//
// Only the low 16 bits of a mapped coordinate are kept, i.e. bits 14..29 of
// dx + c x1 - s y1 (plus the rounding 8192). Those bits depend only on the
// value modulo 2^32, so the sum is formed in wrapping 32-bit arithmetic and
// still equals the 64-bit form of kv_ransac_count_inliers. With the probe
// coordinates in 0..65535 the differences fit 32 bits.
struct support_args {
    uint32_t dx, dy, c, s;
    int32_t thr2;
    int32_t all;        // 1 away from the identity: flagged points count too
    bool by_closeness;  // weighted == 1
    int64_t max_point;  // the most one point adds: thr2 + 1 - d2 with d2 >= 0, or 1
};

support_args support_args_of(const kv_rigid_q14* h, int32_t thr2, int weighted)
{
    const bool by_closeness = weighted == 1;
    const int64_t t2 = thr2;
    return {uint32_t(h->dx) * 16384u + 8192u,
            uint32_t(h->dy) * 16384u + 8192u,
            uint32_t(h->cos),
            uint32_t(h->sin),
            thr2,
            kv_transform_near_identity(h) != 0 ? 0 : 1,
            by_closeness,
            by_closeness ? (t2 + 1 > 0 ? t2 + 1 : 0) : 1};
}

// Points [start, end) with 64-bit squares.
inline int64_t support_range(const kv_ransac_columns* pts, uint32_t start, uint32_t end, const support_args& a)
{
    const int64_t t2 = a.thr2;
    int64_t sum = 0;
    for (uint32_t e = start; e < end; ++e) {
        const int32_t x = int16_t(uint16_t((a.dx + a.c * uint32_t(pts->x1[e]) - a.s * uint32_t(pts->y1[e])) >> 14));
        const int32_t y = int16_t(uint16_t((a.dy + a.s * uint32_t(pts->x1[e]) + a.c * uint32_t(pts->y1[e])) >> 14));
        const int64_t ex = x - pts->x2[e];
        const int64_t ey = y - pts->y2[e];
        const int64_t d2 = ex * ex + ey * ey;
        const int64_t w = a.by_closeness ? t2 + 1 - d2 : 1;
        sum += d2 <= t2 && (pts->usable[e] | a.all) != 0 ? w : 0;
    }
    return sum;
}

constexpr uint32_t kBlock = 32;

// A hypothesis counts only when its support passes `best`: once the points
// left cannot lift it past, the rest cannot change the choice, and the
// count stops.
inline __attribute__((always_inline)) int64_t support_block_loop(const kv_ransac_columns* pts, uint32_t n,
                                                                  const support_args& a, int64_t best)
{
    int64_t support = 0;
    for (uint32_t start = 0; start < n; start += kBlock) {
        const uint32_t end = n - start > kBlock ? start + kBlock : n;
        support += support_range(pts, start, end, a);
        if (support + int64_t(n - end) * a.max_point <= best)
            return support;
    }
    return support;
}

KV_RANSAC_CLONES int64_t support_blocks(const kv_ransac_columns* pts, uint32_t n, const support_args& a,
                                        int64_t best)
{
    return support_block_loop(pts, n, a, best);
}

#if KV_RANSAC_AVX2

// Below 32767^2 the squares can be taken in 32 bits: a difference is capped
// at 32767, and one that was capped fails the threshold either way, while
// every point within it keeps its exact d2.
constexpr int32_t kCap = 32767;

// A hypothesis's mapping as vectors.
struct support_lanes {
    __m256i dx, dy, c, s, cap, limit;
};

// The weights of points e..e+7 in 32-bit lanes. The weight rule (by
// closeness or 1) and whether flagged points count are fixed for a
// hypothesis, so each combination has its own loop.
template <bool by_closeness, bool all>
__attribute__((target("avx2"), always_inline)) inline __m256i support_group(const kv_ransac_columns* pts,
                                                                            uint32_t e,
                                                                            const support_lanes& v)
{
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pts->x1 + e));
    const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pts->y1 + e));
    const __m256i mx = _mm256_sub_epi32(_mm256_add_epi32(v.dx, _mm256_mullo_epi32(v.c, x1)),
                                        _mm256_mullo_epi32(v.s, y1));
    const __m256i my = _mm256_add_epi32(_mm256_add_epi32(v.dy, _mm256_mullo_epi32(v.s, x1)),
                                        _mm256_mullo_epi32(v.c, y1));
    // Bits 14..29 as a signed 16-bit value.
    const __m256i x = _mm256_srai_epi32(_mm256_slli_epi32(mx, 2), 16);
    const __m256i y = _mm256_srai_epi32(_mm256_slli_epi32(my, 2), 16);
    const __m256i ex = _mm256_min_epi32(
        _mm256_abs_epi32(
            _mm256_sub_epi32(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pts->x2 + e)))),
        v.cap);
    const __m256i ey = _mm256_min_epi32(
        _mm256_abs_epi32(
            _mm256_sub_epi32(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pts->y2 + e)))),
        v.cap);
    const __m256i d2 = _mm256_add_epi32(_mm256_mullo_epi32(ex, ex), _mm256_mullo_epi32(ey, ey));
    const __m256i within = _mm256_cmpgt_epi32(v.limit, d2);
    __m256i kept = by_closeness ? _mm256_and_si256(within, _mm256_sub_epi32(v.limit, d2))
                                : _mm256_srli_epi32(within, 31);
    if (!all) {
        const __m256i flagged = _mm256_cmpeq_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pts->usable + e)), _mm256_setzero_si256());
        kept = _mm256_andnot_si256(flagged, kept);
    }
    return kept;
}

__attribute__((target("avx2"))) inline __m256i widened(__m256i acc)
{
    return _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(acc)),
                            _mm256_cvtepu32_epi64(_mm256_extracti128_si256(acc, 1)));
}

__attribute__((target("avx2"))) inline int64_t lanes_sum(__m256i v)
{
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

// Blocks of 32 points, four groups of eight. A lane adds at most four
// weights of at most thr2 + 1 <= 32767^2 within a block, below 2^32: a
// block's sums are kept in unsigned 32-bit lanes and widened into the 64-bit
// total once. The bound is tested after each whole block; the last, partial
// block is counted whole.
template <bool by_closeness, bool all>
__attribute__((target("avx2"))) int64_t support_narrow_avx2(const kv_ransac_columns* pts, uint32_t n,
                                                            const support_args& a, int64_t best)
{
    static_assert(kBlock == 32, "four groups of eight a block");
    const support_lanes v = {
        _mm256_set1_epi32(int32_t(a.dx)), _mm256_set1_epi32(int32_t(a.dy)),
        _mm256_set1_epi32(int32_t(a.c)),  _mm256_set1_epi32(int32_t(a.s)),
        _mm256_set1_epi32(kCap),          _mm256_set1_epi32(a.thr2 + 1)};  // d2 <= thr2 as d2 < thr2 + 1
    __m256i total = _mm256_setzero_si256();                                // 64-bit lanes
    const uint32_t whole = n / kBlock * kBlock;
    uint32_t e = 0;
    while (e < whole) {
        __m256i acc = support_group<by_closeness, all>(pts, e, v);
        acc = _mm256_add_epi32(acc, support_group<by_closeness, all>(pts, e + 8, v));
        acc = _mm256_add_epi32(acc, support_group<by_closeness, all>(pts, e + 16, v));
        acc = _mm256_add_epi32(acc, support_group<by_closeness, all>(pts, e + 24, v));
        total = _mm256_add_epi64(total, widened(acc));
        e += kBlock;
        // No weight is negative, so the support is not either: while the
        // points left could alone lift it past best, the bound cannot hold
        // and the lanes need not be summed.
        const int64_t left = int64_t(n - e) * a.max_point;
        if (best >= left) {
            const int64_t support = lanes_sum(total);
            if (support + left <= best)
                return support;
        }
    }
    __m256i acc = _mm256_setzero_si256();
    for (; e + 8 <= n; e += 8)
        acc = _mm256_add_epi32(acc, support_group<by_closeness, all>(pts, e, v));
    return lanes_sum(_mm256_add_epi64(total, widened(acc))) + support_range(pts, e, n, a);
}

bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

}  // namespace

int64_t kv_ransac_count_inliers_columns(const kv_ransac_columns* pts, uint32_t n, const kv_rigid_q14* h,
                                        int32_t thr2, int weighted, int64_t best)
{
    const support_args a = support_args_of(h, thr2, weighted);
#if KV_RANSAC_AVX2
    static const bool avx2 = has_avx2();
    if (avx2 && thr2 < kCap * kCap) {
        if (a.by_closeness)
            return a.all ? support_narrow_avx2<true, true>(pts, n, a, best)
                         : support_narrow_avx2<true, false>(pts, n, a, best);
        return a.all ? support_narrow_avx2<false, true>(pts, n, a, best)
                     : support_narrow_avx2<false, false>(pts, n, a, best);
    }
#endif
    return support_blocks(pts, n, a, best);
}

// The plain support loop's narrow form without the processor's choice, for
// the tests.
int64_t kv_ransac_count_inliers_columns_baseline(const kv_ransac_columns* pts, uint32_t n, const kv_rigid_q14* h,
                                                 int32_t thr2, int weighted, int64_t best)
{
    return support_block_loop(pts, n, support_args_of(h, thr2, weighted), best);
}

namespace {

// One pair's positions and angles as a draw reads them, together.
struct draw_point {
    int32_t x1, y1, x2, y2;
    int32_t aa, ba;
};

// The kit's xorshift64* step (kv_random_u64) on a state held in a register,
// low 20 bits of its output as kv_random_u20 gives them.
inline uint32_t random_u20(uint64_t& x)
{
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return uint32_t(x * 0x2545F4914F6CDD1Dull) & 0xFFFFFu;
}

// Draws are drawn and tested for their lengths in batches. The draws'
// indices depend only on the generator and a draw's usability only on its
// two rows, so the batch changes neither; the generator's state is not read
// after the loop, so the draws of a batch left over when the tries run out
// change nothing.
constexpr uint32_t kDrawBatch = 8;

// Bit k set when draw k of m passes the length tests of
// kv_ransac_sample_usable: both spans longer than 15 (squared), squared
// lengths within 99 of each other.
uint32_t lengths_pass_plain(const draw_point* rows, const uint32_t* i1, const uint32_t* i2, uint32_t m)
{
    uint32_t pass = 0;
    for (uint32_t k = 0; k < m; ++k) {
        const draw_point& p = rows[i1[k]];
        const draw_point& q = rows[i2[k]];
        const int64_t ax = int64_t{p.x1} - q.x1;
        const int64_t ay = int64_t{p.y1} - q.y1;
        const int64_t bx = int64_t{p.x2} - q.x2;
        const int64_t by = int64_t{p.y2} - q.y2;
        const int64_t la = ax * ax + ay * ay;
        const int64_t lb = bx * bx + by * by;
        const int64_t dl = la > lb ? la - lb : lb - la;
        pass |= uint32_t{dl <= 99 && la > 15 && lb > 15} << k;
    }
    return pass;
}

#if KV_RANSAC_AVX2

// Four draws' length tests from their span components, in doubles.
__attribute__((target("avx2"))) inline uint32_t lengths_pass_x4(__m128i ax, __m128i ay, __m128i bx,
                                                                __m128i by)
{
    const __m256d dax = _mm256_cvtepi32_pd(ax), day = _mm256_cvtepi32_pd(ay);
    const __m256d dbx = _mm256_cvtepi32_pd(bx), dby = _mm256_cvtepi32_pd(by);
    const __m256d la = _mm256_add_pd(_mm256_mul_pd(dax, dax), _mm256_mul_pd(day, day));
    const __m256d lb = _mm256_add_pd(_mm256_mul_pd(dbx, dbx), _mm256_mul_pd(dby, dby));
    const __m256d dl = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(la, lb));
    const __m256d short_span = _mm256_set1_pd(15.0);
    const __m256d ok = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(la, short_span, _CMP_GT_OQ), _mm256_cmp_pd(lb, short_span, _CMP_GT_OQ)),
        _mm256_cmp_pd(dl, _mm256_set1_pd(99.0), _CMP_LE_OQ));
    return uint32_t(_mm256_movemask_pd(ok));
}

// The rows' positions are keypoint coordinates (0..65535): a difference fits
// 32 bits, and squares and their sums (below 2^34) are exact in doubles, so
// the tests below give the integers' answers. Eight draws a step; the lanes
// past m read row 0 and are dropped.
__attribute__((target("avx2"))) uint32_t lengths_pass_avx2(const draw_point* rows, const uint32_t* i1,
                                                           const uint32_t* i2, uint32_t m)
{
    const int* base = reinterpret_cast<const int*>(rows);
    const __m256i words = _mm256_set1_epi32(int32_t(sizeof(draw_point) / sizeof(int32_t)));
    const __m256i r1 = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(i1)), words);
    const __m256i r2 = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(i2)), words);
    const __m256i ax = _mm256_sub_epi32(_mm256_i32gather_epi32(base, r1, 4),
                                        _mm256_i32gather_epi32(base, r2, 4));
    const __m256i ay = _mm256_sub_epi32(_mm256_i32gather_epi32(base + 1, r1, 4),
                                        _mm256_i32gather_epi32(base + 1, r2, 4));
    const __m256i bx = _mm256_sub_epi32(_mm256_i32gather_epi32(base + 2, r1, 4),
                                        _mm256_i32gather_epi32(base + 2, r2, 4));
    const __m256i by = _mm256_sub_epi32(_mm256_i32gather_epi32(base + 3, r1, 4),
                                        _mm256_i32gather_epi32(base + 3, r2, 4));
    const uint32_t low = lengths_pass_x4(_mm256_castsi256_si128(ax), _mm256_castsi256_si128(ay),
                                         _mm256_castsi256_si128(bx), _mm256_castsi256_si128(by));
    const uint32_t high = lengths_pass_x4(_mm256_extracti128_si256(ax, 1), _mm256_extracti128_si256(ay, 1),
                                          _mm256_extracti128_si256(bx, 1), _mm256_extracti128_si256(by, 1));
    const uint32_t pass = low | high << 4;
    return pass & ((1u << m) - 1u);
}

#endif

}  // namespace

uint32_t kv_ransac_draw_lengths(const int32_t* rows, const uint32_t* i1, const uint32_t* i2, uint32_t m,
                                int vector)
{
    const auto* r = reinterpret_cast<const draw_point*>(rows);
#if KV_RANSAC_AVX2
    if (vector && has_avx2())
        return lengths_pass_avx2(r, i1, i2, m);
#else
    (void)vector;
#endif
    return lengths_pass_plain(r, i1, i2, m);
}

namespace {

kv_status iterate(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_keypoint_pair* pairs,
                  uint32_t n, int32_t iterations, int32_t thr2, int32_t weighted, int32_t spread_limit,
                  kv_rigid_q14* t, kv_alloc_fn alloc, [[maybe_unused]] bool vector)
{
    uint32_t tries_limit;
    uint32_t draws_limit;
    kv_ransac_bounds(n, iterations, &tries_limit, &draws_limit);
    kv_work_mem mem(alloc);
    // Positions and usability as the support reads them (columns), then the
    // same pairs as rows for the draws, so a draw needs no record lookups and
    // reads two rows.
    static_assert(sizeof(draw_point) == 6 * sizeof(int32_t), "rows of six words");
    auto* columns = mem.take<int32_t>(size_t(n) * 11);
    if (!columns)
        return KV_ERR_NO_MEMORY;
    draw_point* rows = reinterpret_cast<draw_point*>(columns + 5 * size_t(n));
    const kv_ransac_columns points = {columns, columns + n, columns + 2 * size_t(n), columns + 3 * size_t(n),
                                      columns + 4 * size_t(n)};
    // The seed: every field of the pairs' keypoints that the consensus
    // reads, positions as signed values.
    uint64_t seed = 0;
    for (uint32_t e = 0; e < n; ++e) {
        const kv_keypoint& a = ref->records[pairs[e].first];
        const kv_keypoint& b = probe->records[pairs[e].second];
        seed += uint64_t(int64_t(int16_t(a.x)) + int16_t(a.y) + a.angle + a.attr + int16_t(b.x) +
                         int16_t(b.y) + b.angle + b.attr);
        columns[e] = a.x;
        columns[n + e] = a.y;
        columns[2 * size_t(n) + e] = b.x;
        columns[3 * size_t(n) + e] = b.y;
        columns[4 * size_t(n) + e] = !a.flag && !b.flag ? 1 : 0;
        rows[e] = {a.x, a.y, b.x, b.y, a.angle, b.angle};
    }
    if (seed == 0)
        seed = 1;
    // The generator's state as kv_random_state{low word, high word} holds it.
    uint64_t state = seed;
    // 'vector' is read only where the AVX2 forms are built.
#if KV_RANSAC_AVX2
    // Gather offsets of six words a row stay within 32 bits.
    vector = vector && n <= (1u << 24);
#endif

    kv_rigid_q14 best_t = *t;
    // The seed's support is counted whole (no bound below it).
    int64_t best = kv_ransac_count_inliers_columns(&points, n, &best_t, thr2, weighted, INT64_MIN);
    uint32_t tries = 0;
    uint32_t i1[kDrawBatch] = {};
    uint32_t i2[kDrawBatch] = {};
    for (uint32_t draws = 0; draws < draws_limit;) {
        const uint32_t m = draws_limit - draws < kDrawBatch ? draws_limit - draws : kDrawBatch;
        for (uint32_t k = 0; k < m; ++k) {
            // The index mapping of the plain loop, in 32-bit arithmetic.
            const uint32_t first = (random_u20(state) * n) >> 20;
            uint32_t second;
            do
                second = (random_u20(state) * n) >> 20;
            while (second == first);
            i1[k] = first;
            i2[k] = second;
        }
        for (uint32_t k = m; k < kDrawBatch; ++k)
            i1[k] = i2[k] = 0;
        draws += m;
#if KV_RANSAC_AVX2
        uint32_t pass = vector ? lengths_pass_avx2(rows, i1, i2, m) : lengths_pass_plain(rows, i1, i2, m);
#else
        uint32_t pass = lengths_pass_plain(rows, i1, i2, m);
#endif
        // The draws that passed, in their order: the rest of
        // kv_ransac_sample_usable, then the hypothesis.
        for (; pass != 0; pass &= pass - 1) {
            const uint32_t k = uint32_t(__builtin_ctz(pass));
            const draw_point& p = rows[i1[k]];
            const draw_point& q = rows[i2[k]];
            int32_t spread = signed_byte_spread(uint8_t(p.aa), uint8_t(q.aa)) -
                             signed_byte_spread(uint8_t(p.ba), uint8_t(q.ba));
            if (spread < 0)
                spread = -spread;
            if (spread >= spread_limit)
                continue;
            const kv_ransac_sample s = {p.x1,          p.y1,          q.x1,          q.y1,
                                        p.x2,          p.y2,          q.x2,          q.y2,
                                        uint8_t(p.aa), uint8_t(q.aa), uint8_t(p.ba), uint8_t(q.ba)};
            const kv_rigid_q14 h = kv_ransac_hypothesis(&s);
            const int64_t support = kv_ransac_count_inliers_columns(&points, n, &h, thr2, weighted, best);
            if (support > best) {  // earlier hypotheses win ties
                best = support;
                best_t = h;
            }
            if (++tries == tries_limit) {
                *t = best_t;
                return KV_OK;
            }
        }
    }
    *t = best_t;
    return KV_OK;
}

}  // namespace

kv_status kv_ransac_iterate(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                            const kv_keypoint_pair* pairs, uint32_t n, int32_t iterations, int32_t thr2,
                            int32_t weighted, int32_t spread_limit, kv_rigid_q14* t, kv_alloc_fn alloc)
{
#if KV_RANSAC_AVX2
    static const bool avx2 = has_avx2();
#else
    constexpr bool avx2 = false;
#endif
    return iterate(ref, probe, pairs, n, iterations, thr2, weighted, spread_limit, t, alloc, avx2);
}

kv_status kv_ransac_iterate_baseline(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                     const kv_keypoint_pair* pairs, uint32_t n, int32_t iterations,
                                     int32_t thr2, int32_t weighted, int32_t spread_limit, kv_rigid_q14* t,
                                     kv_alloc_fn alloc)
{
    return iterate(ref, probe, pairs, n, iterations, thr2, weighted, spread_limit, t, alloc, false);
}

// The consensus as first written, every draw through the kit's generator and
// a sample record: the reference of the equality tests.
kv_status kv_ransac_iterate_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                  const kv_keypoint_pair* pairs, uint32_t n, int32_t iterations, int32_t thr2,
                                  int32_t weighted, int32_t spread_limit, kv_rigid_q14* t, kv_alloc_fn alloc)
{
    uint32_t tries_limit;
    uint32_t draws_limit;
    kv_ransac_bounds(n, iterations, &tries_limit, &draws_limit);
    kv_work_mem mem(alloc);
    // Positions and usability as the support reads them, then the two
    // angles the samples read, so a draw needs no record lookups.
    auto* columns = mem.take<int32_t>(size_t(n) * 7);
    if (!columns)
        return KV_ERR_NO_MEMORY;
    const int32_t* angle_a = columns + 5 * size_t(n);
    const int32_t* angle_b = columns + 6 * size_t(n);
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
        columns[5 * size_t(n) + e] = a.angle;
        columns[6 * size_t(n) + e] = b.angle;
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
        const kv_ransac_sample s = {points.x1[i1],        points.y1[i1],        points.x1[i2],
                                    points.y1[i2],        points.x2[i1],        points.y2[i1],
                                    points.x2[i2],        points.y2[i2],        uint8_t(angle_a[i1]),
                                    uint8_t(angle_a[i2]), uint8_t(angle_b[i1]), uint8_t(angle_b[i2])};
        if (!sample_usable(&s, spread_limit))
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

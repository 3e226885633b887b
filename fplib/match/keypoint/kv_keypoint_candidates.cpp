// Candidate pairs by descriptor distance: the plain search, the
// polarity-invariant search and the nearest-neighbour search of the 64-bit
// type, and the compaction of their tables.
//
// The plain and polarity-invariant searches compute the distances of one
// reference keypoint against a whole probe class range at a time, one byte
// row per type (two bytes an entry for the masked types: inside the
// reference's mask, then inside the probe's), and then only add bytes in the
// inner loop. Updates are strict, so ties keep the lowest probe index for a
// reference keypoint and the lowest reference index for a probe keypoint.
//
// A search over one plain 16-byte type (the verifiers' usual list) goes
// through the fused row instead: distances computed and both minima updated
// in one pass, the probe part's bests kept as distance and reference index
// arrays for the table in work (written back when the table's pass ends).
// It gives the same table as the plain form, which stays for every other
// list and as the reference of the tests.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "match/keypoint/kv_keypoint_match.h"

namespace {

// One descriptor type's sets and distance rows.
struct type_work {
    const kv_descriptor_type* type = nullptr;
    bool masked = false;
    kv_descriptor_set_ptr ref;
    kv_descriptor_set_ptr probe;
    kv_descriptor_set_ptr probe_inverted;
    uint8_t* row = nullptr;  // (probe count + 4) entries of 2 bytes
};

struct search_work {
    type_work types[10];
    int32_t n = 0;
    // The fused row: one plain type (the operation of type 2 and its
    // kin), its sets on 16-byte boundaries.
    bool fused = false;
    uint32_t probe_count = 0;
    int32_t* probe_dist = nullptr;  // probe part's best distance
    int32_t* probe_who = nullptr;   // its reference index, -1 while unchanged
    // The probe sets as the processor's row form wants them, or null.
    const uint8_t* prepared = nullptr;
    const uint8_t* prepared_inverted = nullptr;
    kv_work_mem mem;
    explicit search_work(kv_alloc_fn alloc) : mem(alloc) {}
};

bool aligned16(const kv_descriptor_set* s)
{
    return s && reinterpret_cast<uintptr_t>(s->desc) % 16 == 0;
}

// Builds the sets (and the inverted probe set when asked) and the rows;
// with fuse, sets up the fused row when the list allows it.
kv_status prepare(search_work& w, const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                  const kv_descriptor_list* types, bool inverted, bool fuse)
{
    w.n = types->count;
    const size_t row_bytes = (size_t(probe->count) + 4) * 2;
    uint8_t* rows = w.mem.take<uint8_t>(row_bytes * size_t(w.n > 0 ? w.n : 1));
    if (!rows)
        return KV_ERR_NO_MEMORY;
    for (int32_t t = 0; t < w.n; ++t) {
        type_work& tw = w.types[t];
        tw.type = types->types[t];
        if (!tw.type->build_set || !tw.type->distance || !tw.type->flag)
            return KV_ERR_UNSUPPORTED;
        tw.masked = tw.type->flag() == 1;
        tw.row = rows + row_bytes * size_t(t);
        kv_descriptor_set* s = nullptr;
        if (const kv_status st = tw.type->build_set(ref, 0, &s))
            return st;
        tw.ref.reset(s);
        if (const kv_status st = tw.type->build_set(probe, 0, &s))
            return st;
        tw.probe.reset(s);
        if (inverted) {
            if (const kv_status st = tw.type->build_set(probe, 1, &s))
                return st;
            tw.probe_inverted.reset(s);
        }
    }
    const type_work& t0 = w.types[0];
    if (fuse && w.n == 1 && t0.type->distance == kv_descriptor_type_2.distance && aligned16(t0.ref.get()) &&
        aligned16(t0.probe.get()) && (!inverted || aligned16(t0.probe_inverted.get()))) {
        w.probe_count = uint32_t(probe->count);
        // Whole steps of eight: the arrays run to a multiple of 8.
        const size_t padded = (size_t(w.probe_count) + 7) & ~size_t(7);
        int32_t* state = w.mem.take<int32_t>(padded * 2);
        if (!state)
            return KV_ERR_NO_MEMORY;
        w.probe_dist = state;
        w.probe_who = state + padded;
        w.fused = true;
        for (int k = 0; k < (inverted ? 2 : 1); ++k) {
            const kv_descriptor_set* b = k == 0 ? t0.probe.get() : t0.probe_inverted.get();
            if (b->count != probe->count || b->count <= 0)
                continue;
            uint8_t* buf = w.mem.take<uint8_t>(kv_keypoint_rows_prepared_size(b->count));
            if (!buf)
                return KV_ERR_NO_MEMORY;
            if (kv_keypoint_rows_prepare(b->desc, b->count, buf))
                (k == 0 ? w.prepared : w.prepared_inverted) = buf;
        }
    }
    return KV_OK;
}

// The probe part of a table into the fused row's arrays. Distances stay
// below 129, so any stored distance above that compares alike once capped.
void probe_begin(search_work& w, const kv_keypoint_pair* table, uint32_t ref_count)
{
    if (!w.fused)
        return;
    for (uint32_t j = 0; j < w.probe_count; ++j) {
        const uint32_t d = table[ref_count + j].distance;
        w.probe_dist[j] = int32_t(d < 0xFFFF ? d : 0xFFFF);
        w.probe_who[j] = -1;
    }
    // The padding up to the step of eight is read and stored back as is.
    for (uint32_t j = w.probe_count; j % 8 != 0; ++j) {
        w.probe_dist[j] = 0xFFFF;
        w.probe_who[j] = -1;
    }
}

// The changed probe entries back into the table, as the plain updates
// write them.
void probe_end(search_work& w, kv_keypoint_pair* table, uint32_t ref_count)
{
    if (!w.fused)
        return;
    for (uint32_t j = 0; j < w.probe_count; ++j)
        if (w.probe_who[j] >= 0)
            table[ref_count + j] = {uint32_t(w.probe_dist[j]), uint16_t(w.probe_who[j]), uint16_t(j)};
}

// compare_range through the fused row: the type's distance checks in its
// order (elements outside either set 14, bits it refuses 13), then one pass.
kv_status compare_fused(search_work& w, uint32_t i, int32_t s, int32_t e, uint32_t bits, bool inverted,
                        kv_keypoint_pair* table)
{
    const type_work& tw = w.types[0];
    const kv_descriptor_set* a = tw.ref.get();
    const kv_descriptor_set* b = inverted ? tw.probe_inverted.get() : tw.probe.get();
    if (int64_t{i} >= a->count || int64_t{e} > b->count)
        return KV_ERR_RANGE;
    if (bits != 0 && bits != 64 && bits != 128)
        return KV_ERR_UNSUPPORTED;
    kv_keypoint_pair& best_ref = table[i];
    uint32_t best = best_ref.distance;
    uint32_t best_j = best_ref.second;
    kv_keypoint_rows_search(a->desc + size_t(i) * 16, 1, b->desc, inverted ? w.prepared_inverted : w.prepared,
                            b->count, s, e, bits == 64 ? 1 : 0, int32_t(i), w.probe_dist, w.probe_who, &best,
                            &best_j);
    if (best < best_ref.distance)
        best_ref = {best, uint16_t(i), uint16_t(best_j)};
    return KV_OK;
}

// Reference keypoints i .. i + rows - 1 (one class, so the same runs)
// through the fused rows up to four at a time: each run is searched for
// all of them, row by row for each probe entry. The runs are disjoint, so
// every probe entry still sees i, i + 1, ... in order, and each reference
// entry's minimum runs over the runs in order, as in the
// one-keypoint-at-a-time search. Taken only when every check of all the
// keypoints passes; otherwise the caller goes one at a time and meets the
// refusal exactly where the plain search does.
bool compare_fused_group(search_work& w, uint32_t i, int rows, const int32_t* run_s, const int32_t* run_e,
                         int32_t runs, uint32_t bits, kv_keypoint_pair* table)
{
    const type_work& tw = w.types[0];
    const kv_descriptor_set* a = tw.ref.get();
    const kv_descriptor_set* b = tw.probe.get();
    if (int64_t{i} + rows > a->count || (bits != 0 && bits != 64 && bits != 128))
        return false;
    for (int32_t r = 0; r < runs; ++r)
        if (int64_t{run_e[r]} > b->count)
            return false;
    uint32_t best[4];
    uint32_t best_j[4];
    for (int r = 0; r < rows; ++r) {
        best[r] = table[i + uint32_t(r)].distance;
        best_j[r] = table[i + uint32_t(r)].second;
    }
    for (int32_t r = 0; r < runs; ++r)
        kv_keypoint_rows_search(a->desc + size_t(i) * 16, rows, b->desc, w.prepared, b->count, run_s[r], run_e[r],
                                bits == 64 ? 1 : 0, int32_t(i), w.probe_dist, w.probe_who, best, best_j);
    for (int r = 0; r < rows; ++r) {
        kv_keypoint_pair& ref_entry = table[i + uint32_t(r)];
        if (best[r] < ref_entry.distance)
            ref_entry = {best[r], uint16_t(i + uint32_t(r)), uint16_t(best_j[r])};
    }
    return true;
}

// Reference keypoint i against the probe keypoints s..e-1, strict-minimum
// updates of entry i and of the probe entries.
kv_status compare_range(search_work& w, uint32_t i, int32_t s, int32_t e, uint32_t bits, bool inverted,
                        kv_keypoint_pair* table, uint32_t ref_count)
{
    if (w.fused)
        return compare_fused(w, i, s, e, bits, inverted, table);
    for (int32_t t = 0; t < w.n; ++t) {
        type_work& tw = w.types[t];
        const kv_descriptor_set* b = inverted ? tw.probe_inverted.get() : tw.probe.get();
        uint8_t* row = tw.row + size_t(s) * (tw.masked ? 2 : 1);
        if (const kv_status st = tw.type->distance(i, uint32_t(s), uint32_t(e - s), tw.ref.get(), b, bits, row))
            return st;
    }
    kv_keypoint_pair& best_ref = table[i];
    if (w.n == 1 && !w.types[0].masked) {
        // One plain type (the usual case): both directions see the same count.
        const uint8_t* row = w.types[0].row;
        uint32_t best = best_ref.distance;
        uint32_t best_j = best_ref.second;
        kv_keypoint_pair* probe_part = table + ref_count;
        for (int32_t j = s; j < e; ++j) {
            const uint32_t d = row[j];
            if (d < best) {
                best = d;
                best_j = uint32_t(j);
            }
            if (d < probe_part[j].distance)
                probe_part[j] = {d, uint16_t(i), uint16_t(j)};
        }
        if (best < best_ref.distance)
            best_ref = {best, uint16_t(i), uint16_t(best_j)};
        return KV_OK;
    }
    for (int32_t j = s; j < e; ++j) {
        uint32_t d1 = 0;
        uint32_t d2 = 0;
        for (int32_t t = 0; t < w.n; ++t) {
            const type_work& tw = w.types[t];
            if (tw.masked) {
                d1 += tw.row[2 * j];
                d2 += tw.row[2 * j + 1];
            } else {
                d1 += tw.row[j];
                d2 += tw.row[j];
            }
        }
        if (d1 < best_ref.distance)
            best_ref = {d1, uint16_t(i), uint16_t(j)};
        kv_keypoint_pair& best_probe = table[ref_count + uint32_t(j)];
        if (d2 < best_probe.distance)
            best_probe = {d2, uint16_t(i), uint16_t(j)};
    }
    return KV_OK;
}

// Reference part {none, i, none}, probe part {none, none, j}.
void init_table(kv_keypoint_pair* table, uint32_t ref_count, uint32_t probe_count)
{
    for (uint32_t i = 0; i < ref_count; ++i)
        table[i] = {KV_PAIR_NONE, uint16_t(i), uint16_t(KV_PAIR_NONE)};
    for (uint32_t j = 0; j < probe_count; ++j)
        table[ref_count + j] = {KV_PAIR_NONE, uint16_t(KV_PAIR_NONE), uint16_t(j)};
}

bool usable(const kv_keypoint_set* s)
{
    return s && s->count >= 0 && (s->count == 0 || s->records);
}

}  // namespace

// ---------------------------------------------------------------------------
// The fused row of the plain search
// ---------------------------------------------------------------------------

namespace {

// One row in the order of the plain loop: each distance is the popcount of
// the descriptors' difference over the first 8 bytes (half) or all 16.
inline __attribute__((always_inline)) void row_scalar(const uint8_t* query, const uint8_t* probe, int32_t s,
                                                      int32_t e, int half, int32_t i, int32_t* dist, int32_t* who,
                                                      uint32_t* best, uint32_t* best_j)
{
    uint64_t q[2];
    std::memcpy(q, query, 16);
    if (half)
        q[1] = 0;
    uint32_t b = *best;
    uint32_t bj = *best_j;
    for (int32_t j = s; j < e; ++j) {
        uint64_t p[2];
        std::memcpy(p, probe + size_t(j) * 16, 16);
        const uint32_t d = uint32_t(__builtin_popcountll(q[0] ^ p[0])) +
                           (half ? 0u : uint32_t(__builtin_popcountll(q[1] ^ p[1])));
        if (d < b) {
            b = d;
            bj = uint32_t(j);
        }
        if (int32_t(d) < dist[j]) {
            dist[j] = int32_t(d);
            who[j] = i;
        }
    }
    *best = b;
    *best_j = bj;
}

}  // namespace

void kv_keypoint_row_search_baseline(const uint8_t* query, const uint8_t* probe, int32_t s, int32_t e, int half,
                                     int32_t i, int32_t* dist, int32_t* who, uint32_t* best, uint32_t* best_j)
{
    row_scalar(query, probe, s, e, half, i, dist, who, best, best_j);
}

void kv_keypoint_rows_search_baseline(const uint8_t* query, int rows, const uint8_t* probe, const uint8_t*,
                                      int32_t, int32_t s, int32_t e, int half, int32_t i, int32_t* dist,
                                      int32_t* who, uint32_t* best, uint32_t* best_j)
{
    for (int r = 0; r < rows; ++r)
        row_scalar(query + 16 * r, probe, s, e, half, i + r, dist, who, &best[r], &best_j[r]);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i load32(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The prepared probe: per block of eight descriptors (8k .. 8k + 7) four
// 32-byte registers u0..u3 of their 8-byte halves, regrouped so that the
// sums of absolute differences come out packed in index order (u0 = low
// halves of 0 1 | 4 5, u1 their high halves, u2 and u3 the same of
// 2 3 | 6 7), each stored as its low nibbles and then its high nibbles:
// 256 bytes a block, descriptors past the set's end zero. Split once per
// search, it spares every row the regrouping and the nibble split of the
// probe side.
__attribute__((target("avx2"))) void rows_prepare_avx2(const uint8_t* probe, int32_t count, uint8_t* out)
{
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const int32_t blocks = (count + 7) / 8;
    for (int32_t k = 0; k < blocks; ++k) {
        alignas(32) uint8_t tail[128];
        const uint8_t* p = probe + size_t(k) * 128;
        if (8 * k + 8 > count) {
            std::memset(tail, 0, sizeof(tail));
            std::memcpy(tail, p, size_t(count - 8 * k) * 16);
            p = tail;
        }
        const __m256i r0 = load32(p);
        const __m256i r1 = load32(p + 32);
        const __m256i r2 = load32(p + 64);
        const __m256i r3 = load32(p + 96);
        // r0..r3 hold descriptors 0 1 | 2 3 | 4 5 | 6 7 (one a 16-byte lane).
        const __m256i t0 = _mm256_permute2x128_si256(r0, r2, 0x20);  // 0 | 4
        const __m256i t1 = _mm256_permute2x128_si256(r0, r2, 0x31);  // 1 | 5
        const __m256i t2 = _mm256_permute2x128_si256(r1, r3, 0x20);  // 2 | 6
        const __m256i t3 = _mm256_permute2x128_si256(r1, r3, 0x31);  // 3 | 7
        const __m256i u[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1),
                              _mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3)};
        uint8_t* o = out + size_t(k) * 256;
        for (int g = 0; g < 4; ++g) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64 * g), _mm256_and_si256(u[g], low4));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64 * g + 32),
                                _mm256_and_si256(_mm256_srli_epi16(u[g], 4), low4));
        }
    }
}

// Set bits of each byte of one prepared register against the query's
// nibbles: the nibbles of q ^ p are those of q xor those of p.
__attribute__((target("avx2"), always_inline)) inline __m256i prepared_bits(const uint8_t* u, __m256i q_lo,
                                                                            __m256i q_hi, __m256i nibble_bits)
{
    return _mm256_add_epi8(_mm256_shuffle_epi8(nibble_bits, _mm256_xor_si256(load32(u), q_lo)),
                           _mm256_shuffle_epi8(nibble_bits, _mm256_xor_si256(load32(u + 32), q_hi)));
}

// Distances of the eight descriptors of a prepared block, in index order:
// each half's bytes counted against the query's half, the two halves of a
// descriptor added bytewise (at most 16 a byte), summed into 64-bit lanes
// (0 1 | 4 5 and 2 3 | 6 7) and packed to 32-bit lanes (0 1 2 3 |
// 4 5 6 7). Half reads the low halves only. q holds the query's low half's
// low and high nibbles, then its high half's.
template <bool Half>
__attribute__((target("avx2"), always_inline)) inline __m256i prepared_distances8(const uint8_t* block,
                                                                                  const __m256i* q,
                                                                                  __m256i nibble_bits)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i s0145;
    __m256i s2367;
    if constexpr (Half) {
        s0145 = _mm256_sad_epu8(prepared_bits(block, q[0], q[1], nibble_bits), zero);
        s2367 = _mm256_sad_epu8(prepared_bits(block + 128, q[0], q[1], nibble_bits), zero);
    } else {
        s0145 = _mm256_sad_epu8(_mm256_add_epi8(prepared_bits(block, q[0], q[1], nibble_bits),
                                              prepared_bits(block + 64, q[2], q[3], nibble_bits)),
                              zero);
        s2367 = _mm256_sad_epu8(_mm256_add_epi8(prepared_bits(block + 128, q[0], q[1], nibble_bits),
                                              prepared_bits(block + 192, q[2], q[3], nibble_bits)),
                              zero);
    }
    return _mm256_packus_epi32(s0145, s2367);
}

// Up to four query rows (i .. i + rows - 1) a pass over the same probe
// range, block by block of the prepared probe (the blocks at the range's
// ends with the lanes outside it masked).
//
// Exactness, beside the plain loop of each row in turn:
// - probe side: each probe entry j takes the rows' distances in row order
//   through the same strict update (lower only when below), so it ends as
//   the plain rows leave it; a masked lane's distance is INT32_MAX, below
//   no stored value, so its entry is stored back unchanged.
// - reference side: each lane keeps the unsigned minimum of
//   (distance << 16 | j); distances stay below 129 and j below 65536, so
//   that order is distance first, then index, and the minimum over all
//   lanes is the row's smallest distance at its lowest index - the first
//   strict minimum the plain loop finds. A masked lane's key is at least
//   0xFFFF0000, above every real one, and a row that saw no real lane
//   keeps 0xFFFFFFFF and changes nothing. The row's best is then replaced
//   only when strictly below it, as the plain loop's first update would.
template <bool Half, int R, bool Masked>
__attribute__((target("avx2"), always_inline)) inline void rows_step(const uint8_t* prepared, int32_t b,
                                                                     __m256i jv, __m256i outside, const __m256i* q,
                                                                     __m256i* lane, int32_t i, int32_t* dist,
                                                                     int32_t* who, __m256i nibble_bits)
{
    const uint8_t* block = prepared + size_t(b) * 32;
    __m256i* dp = reinterpret_cast<__m256i*>(dist + b);
    __m256i* wp = reinterpret_cast<__m256i*>(who + b);
    __m256i old = _mm256_loadu_si256(dp);
    __m256i w = _mm256_loadu_si256(wp);
    for (int r = 0; r < R; ++r) {
        __m256i d = prepared_distances8<Half>(block, q + 4 * r, nibble_bits);
        if constexpr (Masked)
            d = _mm256_or_si256(d, _mm256_and_si256(outside, _mm256_set1_epi32(INT32_MAX)));
        const __m256i lower = _mm256_cmpgt_epi32(old, d);
        old = _mm256_min_epi32(old, d);
        w = _mm256_blendv_epi8(w, _mm256_set1_epi32(i + r), lower);
        lane[r] = _mm256_min_epu32(lane[r], _mm256_or_si256(_mm256_slli_epi32(d, 16), jv));
    }
    _mm256_storeu_si256(dp, old);
    _mm256_storeu_si256(wp, w);
}

template <bool Half, int R>
__attribute__((target("avx2"), always_inline)) inline void rows_avx2_of(const uint8_t* query,
                                                                        const uint8_t* prepared, int32_t s,
                                                                        int32_t e, int32_t i, int32_t* dist,
                                                                        int32_t* who, uint32_t* best,
                                                                        uint32_t* best_j)
{
    if (e <= s)
        return;
    const __m256i nibble_bits =
        _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3,
                         4);
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i q[4 * R];
    __m256i lane[R];
    for (int r = 0; r < R; ++r) {
        uint64_t qw[2];
        std::memcpy(qw, query + 16 * r, 16);
        const __m256i lo = _mm256_set1_epi64x(int64_t(qw[0]));
        const __m256i hi = _mm256_set1_epi64x(int64_t(qw[1]));
        q[4 * r] = _mm256_and_si256(lo, low4);
        q[4 * r + 1] = _mm256_and_si256(_mm256_srli_epi16(lo, 4), low4);
        q[4 * r + 2] = _mm256_and_si256(hi, low4);
        q[4 * r + 3] = _mm256_and_si256(_mm256_srli_epi16(hi, 4), low4);
        lane[r] = _mm256_set1_epi32(-1);
    }
    const __m256i first = _mm256_set1_epi32(s);
    const __m256i last = _mm256_set1_epi32(e - 1);
    const __m256i none = _mm256_setzero_si256();
    int32_t b = s & ~7;
    // The first block, masked when the range starts or ends inside it.
    if (b < s || b + 8 > e) {
        const __m256i jv = _mm256_add_epi32(_mm256_set1_epi32(b), lanes);
        const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(first, jv), _mm256_cmpgt_epi32(jv, last));
        rows_step<Half, R, true>(prepared, b, jv, outside, q, lane, i, dist, who, nibble_bits);
        b += 8;
    }
    for (; b + 8 <= e; b += 8)
        rows_step<Half, R, false>(prepared, b, _mm256_add_epi32(_mm256_set1_epi32(b), lanes), none, q, lane, i,
                                  dist, who, nibble_bits);
    if (b < e) {
        const __m256i jv = _mm256_add_epi32(_mm256_set1_epi32(b), lanes);
        rows_step<Half, R, true>(prepared, b, jv, _mm256_cmpgt_epi32(jv, last), q, lane, i, dist, who,
                                 nibble_bits);
    }
    for (int r = 0; r < R; ++r) {
        __m128i m = _mm_min_epu32(_mm256_castsi256_si128(lane[r]), _mm256_extracti128_si256(lane[r], 1));
        m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        const uint32_t key = uint32_t(_mm_cvtsi128_si32(m));
        if (key < 0xFFFF0000u && (key >> 16) < best[r]) {
            best[r] = key >> 16;
            best_j[r] = key & 0xFFFF;
        }
    }
}

template <bool Half>
__attribute__((target("avx2"))) void rows_avx2_half(const uint8_t* query, int rows, const uint8_t* prepared,
                                                    int32_t s, int32_t e, int32_t i, int32_t* dist, int32_t* who,
                                                    uint32_t* best, uint32_t* best_j)
{
    switch (rows) {
    case 1:
        rows_avx2_of<Half, 1>(query, prepared, s, e, i, dist, who, best, best_j);
        break;
    case 2:
        rows_avx2_of<Half, 2>(query, prepared, s, e, i, dist, who, best, best_j);
        break;
    case 3:
        rows_avx2_of<Half, 3>(query, prepared, s, e, i, dist, who, best, best_j);
        break;
    default:
        rows_avx2_of<Half, 4>(query, prepared, s, e, i, dist, who, best, best_j);
        break;
    }
}

// The prepared form when there is one (and the indices fit the keys),
// else the plain rows in turn.
__attribute__((target("avx2"))) void rows_avx2(const uint8_t* query, int rows, const uint8_t* probe,
                                                const uint8_t* prepared, int32_t count, int32_t s, int32_t e,
                                                int half, int32_t i, int32_t* dist, int32_t* who, uint32_t* best,
                                                uint32_t* best_j)
{
    if (!prepared || count > 65536) {
        for (int r = 0; r < rows; ++r)
            row_scalar(query + 16 * r, probe, s, e, half, i + r, dist, who, &best[r], &best_j[r]);
    } else if (half) {
        rows_avx2_half<true>(query, rows, prepared, s, e, i, dist, who, best, best_j);
    } else {
        rows_avx2_half<false>(query, rows, prepared, s, e, i, dist, who, best, best_j);
    }
}

__attribute__((target("popcnt"))) void rows_popcnt(const uint8_t* query, int rows, const uint8_t* probe,
                                                   const uint8_t*, int32_t, int32_t s, int32_t e, int half,
                                                   int32_t i, int32_t* dist, int32_t* who, uint32_t* best,
                                                   uint32_t* best_j)
{
    for (int r = 0; r < rows; ++r)
        row_scalar(query + 16 * r, probe, s, e, half, i + r, dist, who, &best[r], &best_j[r]);
}

using rows_fn = void (*)(const uint8_t*, int, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int,
                         int32_t, int32_t*, int32_t*, uint32_t*, uint32_t*);

rows_fn rows_pick()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return rows_avx2;
    if (__builtin_cpu_supports("popcnt"))
        return rows_popcnt;
    return kv_keypoint_rows_search_baseline;
}

}  // namespace

size_t kv_keypoint_rows_prepared_size(int32_t count)
{
    return count > 0 ? size_t((count + 7) / 8) * 256 : 0;
}

int kv_keypoint_rows_prepare(const uint8_t* probe, int32_t count, uint8_t* out)
{
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    if (!avx2 || count <= 0 || count > 65536)
        return 0;
    rows_prepare_avx2(probe, count, out);
    return 1;
}

void kv_keypoint_rows_search(const uint8_t* query, int rows, const uint8_t* probe, const uint8_t* prepared,
                             int32_t count, int32_t s, int32_t e, int half, int32_t i, int32_t* dist, int32_t* who,
                             uint32_t* best, uint32_t* best_j)
{
    static const rows_fn fn = rows_pick();
    fn(query, rows, probe, prepared, count, s, e, half, i, dist, who, best, best_j);
}

#else

size_t kv_keypoint_rows_prepared_size(int32_t count)
{
    return count > 0 ? size_t((count + 7) / 8) * 256 : 0;
}

int kv_keypoint_rows_prepare(const uint8_t*, int32_t, uint8_t*)
{
    return 0;
}

void kv_keypoint_rows_search(const uint8_t* query, int rows, const uint8_t* probe, const uint8_t* prepared,
                             int32_t count, int32_t s, int32_t e, int half, int32_t i, int32_t* dist, int32_t* who,
                             uint32_t* best, uint32_t* best_j)
{
    kv_keypoint_rows_search_baseline(query, rows, probe, prepared, count, s, e, half, i, dist, who, best, best_j);
}

#endif

uint32_t kv_keypoint_pairs_compact(const kv_keypoint_pair* table, uint32_t n, kv_keypoint_pair* out)
{
    uint32_t k = 0;
    for (uint32_t e = 0; e < n; ++e)
        if (table[e].distance < KV_PAIR_NONE)
            out[k++] = table[e];
    return k;
}

namespace {

kv_status candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_descriptor_list* types,
                     uint32_t bits, kv_keypoint_pair* table, kv_alloc_fn alloc, bool fuse)
{
    if (!usable(ref) || !usable(probe) || !types || !table)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t nr = uint32_t(ref->count);
    init_table(table, nr, uint32_t(probe->count));
    search_work w(alloc);
    if (const kv_status st = prepare(w, ref, probe, types, false, fuse))
        return st;
    const kv_class_ranges pr = kv_keypoint_class_ranges(probe);
    probe_begin(w, table, nr);
    kv_status st = KV_OK;
    for (uint32_t i = 0; i < nr && st == KV_OK; ++i) {
        const uint32_t c = ref->records[i].cls;
        // Up to four keypoints of one class at a time through the fused rows.
        int rows = 1;
        while (w.fused && rows < 4 && i + uint32_t(rows) < nr && ref->records[i + uint32_t(rows)].cls == c)
            ++rows;
        if (rows > 1) {
            int32_t rs[KV_KEYPOINT_CLASSES];
            int32_t re[KV_KEYPOINT_CLASSES];
            int32_t runs = 0;
            for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES; ++k) {
                if (!kv_keypoint_classes_meet(c, k) || pr.start[k] >= pr.end[k])
                    continue;
                if (runs > 0 && pr.start[k] == re[runs - 1]) {
                    re[runs - 1] = pr.end[k];
                    continue;
                }
                rs[runs] = pr.start[k];
                re[runs] = pr.end[k];
                ++runs;
            }
            if (compare_fused_group(w, i, rows, rs, re, runs, bits, table)) {
                i += uint32_t(rows) - 1;
                continue;
            }
        }
        // The fused row takes adjacent class ranges as one (class 3 meets
        // 1..3 in one run): the probe side is updated per keypoint and the
        // reference side scans in the same order, so nothing changes.
        int32_t run_s = 0;
        int32_t run_e = 0;
        for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES && st == KV_OK; ++k) {
            if (!kv_keypoint_classes_meet(c, k) || pr.start[k] >= pr.end[k])
                continue;
            if (w.fused && run_s < run_e && pr.start[k] == run_e) {
                run_e = pr.end[k];
                continue;
            }
            if (run_s < run_e)
                st = compare_range(w, i, run_s, run_e, bits, false, table, nr);
            run_s = pr.start[k];
            run_e = pr.end[k];
        }
        if (st == KV_OK && run_s < run_e)
            st = compare_range(w, i, run_s, run_e, bits, false, table, nr);
    }
    probe_end(w, table, nr);
    return st;
}

}  // namespace

kv_status kv_keypoint_candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                 const kv_descriptor_list* types, uint32_t bits, kv_keypoint_pair* table,
                                 kv_alloc_fn alloc)
{
    return candidates(ref, probe, types, bits, table, alloc, true);
}

kv_status kv_keypoint_candidates_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                       const kv_descriptor_list* types, uint32_t bits, kv_keypoint_pair* table,
                                       kv_alloc_fn alloc)
{
    return candidates(ref, probe, types, bits, table, alloc, false);
}

namespace {

kv_status correspondences(const kv_keypoint_set* ref, const kv_keypoint_set* probe, const kv_descriptor_list* types,
                          uint32_t bits, kv_keypoint_pair* table, int* inverted, kv_alloc_fn alloc, bool fuse)
{
    if (!inverted)
        return KV_ERR_BAD_ARGUMENT;
    *inverted = 0;
    if (!usable(ref) || !usable(probe) || !types || !table)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t nr = uint32_t(ref->count);
    const uint32_t np = uint32_t(probe->count);
    const uint32_t n = nr + np;
    for (uint32_t e = 0; e < n; ++e)
        table[e] = {KV_PAIR_NONE, uint16_t(KV_PAIR_NONE), uint16_t(KV_PAIR_NONE)};
    search_work w(alloc);
    if (const kv_status st = prepare(w, ref, probe, types, true, fuse))
        return st;
    kv_keypoint_pair* second = w.mem.take<kv_keypoint_pair>(n);
    if (!second)
        return KV_ERR_NO_MEMORY;
    std::memcpy(second, table, sizeof(kv_keypoint_pair) * n);

    const kv_class_ranges rr = kv_keypoint_class_ranges(ref);
    const kv_class_ranges pr = kv_keypoint_class_ranges(probe);
    // The dominant class of the reference is compared first, in both
    // polarities; the cheaper pass decides the polarity for the rest.
    const uint32_t dom = ref->class_count[2] >= ref->class_count[1] ? 2 : 1;
    const uint32_t other = 3 - dom;
    for (int pass = 0; pass < 2; ++pass) {
        kv_keypoint_pair* t = pass == 0 ? table : second;
        probe_begin(w, t, nr);
        kv_status st = KV_OK;
        for (int32_t i = rr.start[dom]; i < rr.end[dom] && st == KV_OK; ++i)
            for (uint32_t k = 1; k <= 3 && st == KV_OK; ++k) {
                const bool compared = pass == 0 ? (dom & k) != 0 : (k == 3 || k == other);
                if (!compared || pr.start[k] >= pr.end[k])
                    continue;
                st = compare_range(w, uint32_t(i), pr.start[k], pr.end[k], bits, pass == 1, t, nr);
            }
        probe_end(w, t, nr);
        if (st)
            return st;
    }
    uint64_t cost[2] = {0, 0};
    const int32_t m = std::min(probe->class_count[dom], probe->class_count[other]);
    for (int pass = 0; pass < 2; ++pass) {
        const kv_keypoint_pair* t = pass == 0 ? table : second;
        for (int32_t i = rr.start[dom]; i < rr.end[dom]; ++i)
            cost[pass] += t[i].distance;
        if (m > 0) {
            const int32_t first = pr.start[pass == 0 ? dom : other];
            for (int32_t j = first; j < first + m && j < int32_t(np); ++j)
                cost[pass] += t[nr + uint32_t(j)].distance;
        }
    }
    const bool inv = cost[1] < cost[0];
    if (inv)
        std::memcpy(table, second, sizeof(kv_keypoint_pair) * n);

    // Every other reference keypoint; inverted, the low classes 1 and 2 meet
    // the opposite class instead of their own.
    probe_begin(w, table, nr);
    kv_status st = KV_OK;
    for (uint32_t i = 0; i < nr && st == KV_OK; ++i) {
        const uint32_t c = ref->records[i].cls;
        if (c == dom)
            continue;
        for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES && st == KV_OK; ++k) {
            if (((c ^ k) & ~3u) != 0 || pr.start[k] >= pr.end[k])
                continue;
            const bool compared =
                !inv || (c & 3) == 3 || (k & 3) == 3 ? kv_keypoint_classes_meet(c, k) : (c & k) == 0;
            if (!compared)
                continue;
            st = compare_range(w, i, pr.start[k], pr.end[k], bits, inv, table, nr);
        }
    }
    probe_end(w, table, nr);
    if (st)
        return st;
    *inverted = inv ? 1 : 0;
    return KV_OK;
}

}  // namespace

kv_status kv_keypoint_correspondences_table(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                            const kv_descriptor_list* types, uint32_t bits,
                                            kv_keypoint_pair* table, int* inverted, kv_alloc_fn alloc)
{
    return correspondences(ref, probe, types, bits, table, inverted, alloc, true);
}

kv_status kv_keypoint_correspondences_table_plain(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                                  const kv_descriptor_list* types, uint32_t bits,
                                                  kv_keypoint_pair* table, int* inverted, kv_alloc_fn alloc)
{
    return correspondences(ref, probe, types, bits, table, inverted, alloc, false);
}

kv_status kv_keypoint_correspondences(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                      const kv_descriptor_type* const* types, int32_t type_count, uint32_t bits,
                                      kv_keypoint_pair* pairs, uint32_t* count, int* inverted, kv_alloc_fn alloc)
{
    if (!count || !inverted)
        return KV_ERR_BAD_ARGUMENT;
    *count = 0;
    *inverted = 0;
    if ((!types && type_count > 0) || type_count < 0 || type_count > 10)
        return KV_ERR_BAD_ARGUMENT;
    kv_descriptor_list list{};
    for (int32_t t = 0; t < type_count; ++t)
        list.types[t] = types[t];
    list.count = type_count;
    int inv = 0;
    if (const kv_status st = kv_keypoint_correspondences_table(ref, probe, &list, bits, pairs, &inv, alloc))
        return st;
    *count = kv_keypoint_pairs_compact(pairs, uint32_t(ref->count) + uint32_t(probe->count), pairs);
    *inverted = inv;
    return KV_OK;
}

kv_status kv_keypoint_nn_candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe, uint32_t mask,
                                    kv_keypoint_pair* table)
{
    if (!usable(ref) || !usable(probe) || !table)
        return KV_ERR_BAD_ARGUMENT;
    if (mask != 16)
        return KV_ERR_UNSUPPORTED;
    const uint32_t nr = uint32_t(ref->count);
    init_table(table, nr, uint32_t(probe->count));
    const kv_descriptor_type& type = kv_descriptor_type_16;
    const kv_class_ranges pr = kv_keypoint_class_ranges(probe);
    for (uint32_t i = 0; i < nr; ++i) {
        const uint32_t c = ref->records[i].cls;
        for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES; ++k) {
            if (!kv_keypoint_classes_meet(c, k) || pr.start[k] >= pr.end[k])
                continue;
            if (const kv_status st = type.nn_search(i, uint32_t(pr.start[k]), uint32_t(pr.end[k]), &ref->records[i],
                                                    probe->records, table, table + nr))
                return st;
        }
    }
    return KV_OK;
}

// Voting of the compact matcher: every B minutia tries the A minutiae, and a
// pair collects one vote for each neighbour of the A minutia that a neighbour
// of the B minutia explains in relative angle, orientation and distance. The
// strongest trial of each B minutia is kept with its candidate pairs.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_transform.h"
#include "match/compact/kv_compact.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KV_COMPACT_AVX2 1
#else
#define KV_COMPACT_AVX2 0
#endif

namespace {

// Band of relative angles and orientations that agree, and of distances.
constexpr int kAngleBand = 8;
constexpr int kPassOverBand = 15;  // relative angles up to here are passed over
constexpr int kDistanceBand = 2;
// A trial with this many agreeing neighbours is strong: it ends the B
// minutia's search and forces the partners of its later neighbours.
constexpr int kStrongVotes = 6;
// Strongly voted minutiae that feed the running rotation estimate.
constexpr int kSampleVotes = 5;
constexpr int kMinTolerance = 4;

int signed_byte(int32_t v)
{
    return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF));
}

// One more rotation sample from the strongly voted B minutia p and its best
// A minutia; from the third sample on the estimate follows the samples and the
// tolerance narrows as they agree.
void add_rotation_sample(kv_compact_state* s, const kv_compact_reference_view* a, int p)
{
    const int32_t d = a->minutiae[s->best[p]].angle - s->b[p].angle;
    const int32_t c = kv_cos8(d);
    const int32_t sn = kv_sin8(d);
    s->sum_cos += (c >= 0 ? c + 16 : c - 16) / 32;
    s->sum_sin += (sn >= 0 ? sn + 16 : sn - 16) / 32;
    ++s->samples;
    if (s->samples < 3)
        return;
    s->rotation = kv_compact_atan2_sum(s->sum_sin, s->sum_cos);
    const int32_t mean_cos = s->sum_cos / s->samples;
    const int32_t mean_sin = s->sum_sin / s->samples;
    const uint32_t q = std::min<uint32_t>(65535, static_cast<uint32_t>(mean_cos * mean_cos + mean_sin * mean_sin) / 4);
    uint32_t tolerance = s->limit;
    if (q >= 32768)
        tolerance = std::min<uint32_t>(s->limit, kv_isqrt16((256 - kv_isqrt16(q)) * 52));
    s->tolerance = static_cast<uint8_t>(std::max<uint32_t>(tolerance, kMinTolerance));
}

}  // namespace

int kv_compact_pair_cost(const kv_compact_neighbour& b, const kv_compact_neighbour& a)
{
    const int rel = signed_byte(b.relative - a.relative);
    const int orient = signed_byte(b.orient - a.orient);
    const int dist = int{b.distance} - int{a.distance};
    return 2 * rel * rel + orient * orient + 4 * dist * dist;
}

namespace {

// Candidates of a trial as (neighbour of r, entry of p's table); each
// neighbour and each entry serves at most one candidate, the cheaper one wins.
struct Slot {
    int8_t neighbour;
    int8_t entry;
};

struct Trial {
    Slot slots[KV_COMPACT_MAX_NEIGHBOURS];
    int slot_count = 0;
    int8_t slot_of[KV_COMPACT_MAX_NEIGHBOURS];
    int8_t served_by[KV_COMPACT_MAX_NEIGHBOURS];

    Trial()
    {
        std::memset(slot_of, -1, sizeof(slot_of));
        std::memset(served_by, -1, sizeof(served_by));
    }
};

// The rejections that need no neighbour: rotation outside the tolerance, or
// quality kinds too far apart when both records carry quality.
bool trial_refused(const kv_compact_state* s, const kv_compact_reference_view* a, uint8_t p, uint8_t r)
{
    const kv_compact_minutia& mp = s->b[p];
    const kv_compact_minutia& mr = a->minutiae[r];
    if (kv_angle_diff(mr.angle - mp.angle, s->rotation) > s->tolerance)
        return true;
    return a->flag && s->flag_b && std::abs((mr.quality & 15) - (mp.quality & 15)) > 1;
}

// Scans p's table for A neighbour i of r: from the bin below its relative
// angle on, in sorted order (wrapping), until the relative angles have left
// the band; entries inside all three bands compete for the neighbour's slot.
// Only such entries change the trial.
void scan_neighbour(Trial& t, const kv_compact_reference_view* a, const kv_compact_neighbourhood* table,
                    uint8_t r, int i)
{
    const int entries = table->count;
    const kv_compact_neighbour& an = a->table[r][i];
    int k = table->bins[static_cast<uint8_t>(an.relative - kAngleBand) / 8];
    for (int step = 0; step < entries; ++step, k = k + 1 == entries ? 0 : k + 1) {
        const kv_compact_neighbour& e = table->entries[k];
        const int delta = signed_byte(an.relative - e.relative);
        if (delta < -kAngleBand || delta > kPassOverBand)
            break;
        if (delta > kAngleBand)
            continue;
        if (std::abs(signed_byte(an.orient - e.orient)) > kAngleBand ||
            std::abs(int{an.distance} - int{e.distance}) > kDistanceBand)
            continue;
        if (t.slot_of[i] < 0) {
            const int holder = t.served_by[k];
            if (holder < 0) {
                t.slots[t.slot_count] = {static_cast<int8_t>(i), static_cast<int8_t>(k)};
                t.slot_of[i] = static_cast<int8_t>(t.slot_count++);
                t.served_by[k] = static_cast<int8_t>(i);
            } else if (kv_compact_pair_cost(e, an) < kv_compact_pair_cost(e, a->table[r][holder])) {
                const int slot = t.slot_of[holder];
                t.slots[slot] = {static_cast<int8_t>(i), static_cast<int8_t>(k)};
                t.slot_of[holder] = -1;
                t.slot_of[i] = static_cast<int8_t>(slot);
                t.served_by[k] = static_cast<int8_t>(i);
            }
        } else {
            Slot& own = t.slots[t.slot_of[i]];
            if (kv_compact_pair_cost(e, an) < kv_compact_pair_cost(table->entries[own.entry], an)) {
                t.served_by[own.entry] = -1;
                own.entry = static_cast<int8_t>(k);
                t.served_by[k] = static_cast<int8_t>(i);
            }
        }
    }
}

// Keeps the trial when it beats p's earlier one: its candidates go to the end
// of the list (replacing p's weaker trial, the last there), and a strong trial
// forces the partners of p's later neighbours.
int record_trial(kv_compact_state* s, const kv_compact_reference_view* a, const kv_compact_neighbourhood* table,
                 const Trial& t, uint8_t p, uint8_t r)
{
    const int votes = t.slot_count;
    if (votes < 2 || votes <= s->votes[p])
        return 1;
    if (s->votes[p] > 0)
        s->fill = s->first[p];  // drop p's weaker trial, the last in the list
    if (s->fill + votes > KV_COMPACT_MAX_CANDIDATES) {
        s->votes[p] = 0;
        return 3;
    }
    s->first[p] = s->fill;
    s->votes[p] = static_cast<uint8_t>(votes);
    s->best[p] = r;
    for (int k = 0; k < votes; ++k) {
        s->candidates[s->fill++] = {table->entries[t.slots[k].entry].index,
                                    a->table[r][t.slots[k].neighbour].index};
    }
    if (votes < kStrongVotes)
        return 2;
    for (int k = 0; k < votes; ++k) {
        const kv_compact_pair& c = s->candidates[s->first[p] + k];
        if (c.b > p)
            s->forced[c.b] = c.a;
    }
    return 4;
}

}  // namespace

int kv_compact_pair_check(kv_compact_state* s, const kv_compact_reference_view* a,
                          const kv_compact_neighbourhood* table, uint8_t p, uint8_t r)
{
    if (trial_refused(s, a, p, r))
        return 1;
    Trial t;
    const int neighbours = table->count == 0 ? 0 : a->neighbours[r];
    for (int i = 0; i < neighbours; ++i)
        scan_neighbour(t, a, table, r, i);
    return record_trial(s, a, table, t, p, r);
}

uint32_t kv_compact_open_neighbours_plain(const kv_compact_neighbour* row, int neighbours,
                                          const kv_compact_band* band, int* opened)
{
    uint32_t open = 0;
    int count = 0;
    for (int i = 0; i < neighbours; ++i) {
        const uint32_t m = band->relative[row[i].relative] & band->orient[row[i].orient] &
                           band->distance[row[i].distance];
        open |= uint32_t{m != 0} << i;
        count += m != 0;
    }
    *opened = count;
    return open;
}

#if KV_COMPACT_AVX2

namespace {

static_assert(sizeof(kv_compact_neighbour) == 4 && offsetof(kv_compact_neighbour, distance) == 0 &&
                  offsetof(kv_compact_neighbour, relative) == 1 &&
                  offsetof(kv_compact_neighbour, orient) == 2,
              "the vector band test reads a neighbour as one little-endian 32-bit word");

// Eight neighbours a step: their three fields as lane indices into the masks,
// three gathers, their AND tested against zero. Only whole groups of eight
// are read (a row's entries past its count are never filled); the rest go
// through the plain loop.
__attribute__((target("avx2,popcnt"))) uint32_t open_neighbours_avx2(const kv_compact_neighbour* row,
                                                                     int neighbours,
                                                                     const kv_compact_band* band, int* opened)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    const int* relative = reinterpret_cast<const int*>(band->relative);
    const int* orient = reinterpret_cast<const int*>(band->orient);
    const int* distance = reinterpret_cast<const int*>(band->distance);
    uint32_t open = 0;
    int i = 0;
    for (; i + 8 <= neighbours; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i d = _mm256_and_si256(v, low);
        const __m256i rel = _mm256_and_si256(_mm256_srli_epi32(v, 8), low);
        const __m256i ori = _mm256_and_si256(_mm256_srli_epi32(v, 16), low);
        __m256i m = _mm256_i32gather_epi32(relative, rel, 4);
        m = _mm256_and_si256(m, _mm256_i32gather_epi32(orient, ori, 4));
        m = _mm256_and_si256(m, _mm256_i32gather_epi32(distance, d, 4));
        const uint32_t empty = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(m, zero))));
        open |= (~empty & 0xFFu) << i;
    }
    for (; i < neighbours; ++i) {
        const uint32_t m = band->relative[row[i].relative] & band->orient[row[i].orient] &
                           band->distance[row[i].distance];
        open |= uint32_t{m != 0} << i;
    }
    *opened = _mm_popcnt_u32(open);
    return open;
}

bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

const bool use_avx2 = has_avx2();

}  // namespace

#endif

uint32_t kv_compact_open_neighbours(const kv_compact_neighbour* row, int neighbours,
                                    const kv_compact_band* band, int* opened)
{
#if KV_COMPACT_AVX2
    if (use_avx2)
        return open_neighbours_avx2(row, neighbours, band, opened);
#endif
    return kv_compact_open_neighbours_plain(row, neighbours, band, opened);
}

namespace {

// kv_angle_diff, here where the voting can inline it.
inline int32_t angle_apart(int32_t a, int32_t b)
{
    int32_t d = (a & 0xFF) - (b & 0xFF);
    if (d < 0)
        d = -d;
    return d >= 128 ? 256 - d : d;
}

// The scan and record of a trial whose bounds passed, out of line so that the
// refusals, by far the most trials, stay short.
__attribute__((noinline)) int scan_and_record(kv_compact_state* s, const kv_compact_reference_view* a,
                                              const kv_compact_neighbourhood* table, uint8_t p, uint8_t r,
                                              uint32_t open)
{
    // A neighbour without an entry inside the bands only passes over entries
    // or stops: scanning the others alone gives the same slots.
    Trial t;
    for (; open != 0; open &= open - 1)
        scan_neighbour(t, a, table, r, __builtin_ctz(open));
    return record_trial(s, a, table, t, p, r);
}

inline __attribute__((always_inline)) int pair_check_prepared(kv_compact_state* s,
                                                              const kv_compact_reference_view* a,
                                                              const kv_compact_neighbourhood* table,
                                                              const kv_compact_band* band, uint8_t p,
                                                              uint8_t r)
{
    // The refusals of trial_refused.
    const kv_compact_minutia& mp = s->b[p];
    const kv_compact_minutia& mr = a->minutiae[r];
    if (angle_apart(mr.angle - mp.angle, s->rotation) > s->tolerance)
        return 1;
    if (a->flag && s->flag_b && std::abs((mr.quality & 15) - (mp.quality & 15)) > 1)
        return 1;
    // A neighbour opens at most one slot, and only through an entry inside
    // all three bands; a trial ends with votes <= the number of neighbours
    // that have such an entry. A trial is kept only with votes >= 2 and
    // votes > votes[p], and nothing before that test touches the state: when
    // the bound already fails, the scan cannot change the outcome (1).
    const int neighbours = table->count == 0 ? 0 : a->neighbours[r];
    const int needed = std::max(2, int{s->votes[p]} + 1);
    if (neighbours < needed)
        return 1;
    int opened = 0;
    const uint32_t open = kv_compact_open_neighbours(a->table[r], neighbours, band, &opened);
    if (opened < needed)
        return 1;
    return scan_and_record(s, a, table, p, r, open);
}

}  // namespace

int kv_compact_pair_check_prepared(kv_compact_state* s, const kv_compact_reference_view* a,
                                   const kv_compact_neighbourhood* table, const kv_compact_band* band,
                                   uint8_t p, uint8_t r)
{
    return pair_check_prepared(s, a, table, band, p, r);
}

void kv_compact_band_build(const kv_compact_neighbourhood* table, kv_compact_band* band)
{
    std::memset(band, 0, sizeof(*band));
    for (int k = 0; k < table->count; ++k) {
        const kv_compact_neighbour& e = table->entries[k];
        const uint32_t bit = 1u << k;
        for (int d = -kAngleBand; d <= kAngleBand; ++d) {
            band->relative[static_cast<uint8_t>(e.relative + d)] |= bit;
            band->orient[static_cast<uint8_t>(e.orient + d)] |= bit;
        }
        for (int d = -kDistanceBand; d <= kDistanceBand; ++d) {
            const int v = int{e.distance} + d;
            if (v >= 0 && v <= 255)
                band->distance[v] |= bit;
        }
    }
}

namespace {

// A voting's state before its first trial.
void reset_votes(kv_compact_state* s)
{
    std::memset(s->votes, 0, sizeof(s->votes));
    std::memset(s->best, 0, sizeof(s->best));
    std::memset(s->first, 0, sizeof(s->first));
    std::memset(s->forced, 255, sizeof(s->forced));
    s->rotation = 0;
    s->tolerance = s->limit;
    s->sum_cos = 0;
    s->sum_sin = 0;
    s->samples = 0;
    s->fill = 0;
}

}  // namespace

// Runs the voting over all B minutiae; stops early when the candidate list is
// full.
void kv_compact_vote(kv_compact_state* s, const kv_compact_reference_view* a)
{
    reset_votes(s);

    kv_compact_neighbourhood table;
    for (int p = 0; p < s->count_b; ++p) {
        kv_compact_neighbourhood_build(s->b, s->count_b, p, &table);
        if (p > 0 && s->votes[p - 1] > kSampleVotes)
            add_rotation_sample(s, a, p - 1);

        const uint8_t forced = s->forced[p];
        int result = 0;
        if (forced != 255)
            result = kv_compact_pair_check(s, a, &table, static_cast<uint8_t>(p), forced);
        for (int r = 0; r < a->count && result != 3 && result != 4; ++r) {
            if (r != forced)
                result = kv_compact_pair_check(s, a, &table, static_cast<uint8_t>(p), static_cast<uint8_t>(r));
        }
        if (result == 3)
            return;
    }
}

// The voting with B's tables and band masks prepared once; otherwise
// kv_compact_vote step for step.
void kv_compact_vote_prepared(kv_compact_state* s, const kv_compact_reference_view* a,
                              const kv_compact_probe_pass* pass)
{
    reset_votes(s);

    for (int p = 0; p < s->count_b; ++p) {
        const kv_compact_neighbourhood* table = &pass->tables[p];
        const kv_compact_band* band = &pass->bands[p];
        if (p > 0 && s->votes[p - 1] > kSampleVotes)
            add_rotation_sample(s, a, p - 1);

        const uint8_t forced = s->forced[p];
        int result = 0;
        if (forced != 255)
            result = pair_check_prepared(s, a, table, band, static_cast<uint8_t>(p), forced);
        for (int r = 0; r < a->count && result != 3 && result != 4; ++r) {
            if (r != forced)
                result = pair_check_prepared(s, a, table, band, static_cast<uint8_t>(p),
                                             static_cast<uint8_t>(r));
        }
        if (result == 3)
            return;
    }
}

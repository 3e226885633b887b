// Seed, growth and score of the compact matcher: the strongest voted pair
// seeds the match, which grows through the candidate lists in waves; the score
// weighs the matched pairs and their support against the spread of the match
// and the number of minutiae that should have matched.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_transform.h"
#include "match/compact/kv_compact.h"

namespace {

constexpr uint32_t kScoreCeiling = 65535;

uint32_t magnitude(int32_t v)
{
    return static_cast<uint32_t>(v < 0 ? -v : v);
}

// The B minutia with the most votes (the first of equal ones); -1 when none
// voted.
int seed(const kv_compact_state* s)
{
    int best = -1;
    int most = 0;
    for (int p = 0; p < s->count_b; ++p) {
        if (s->votes[p] > most) {
            most = s->votes[p];
            best = p;
        }
    }
    return best;
}

// Of two voted B minutiae that chose the same A minutia, the weaker loses its
// votes.
void resolve_conflicts(kv_compact_state* s)
{
    for (int p = 0; p < s->count_b; ++p) {
        if (s->votes[p] == 0)
            continue;
        for (int q = p + 1; q < s->count_b; ++q) {
            if (s->votes[q] == 0 || s->best[q] != s->best[p])
                continue;
            if (s->votes[p] < s->votes[q]) {
                s->votes[p] = 0;
                break;
            }
            s->votes[q] = 0;
        }
    }
}

// Grows the match from the seed in waves through the candidate lists of the
// pairs added in the previous wave, counting the candidates that agree with
// the match as support.
void grow(kv_compact_state* s, int first_b)
{
    s->matched = 1;
    s->matched_b[0] = static_cast<uint8_t>(first_b);
    s->matched_a[0] = s->best[first_b];
    s->support = 0;
    int wave_begin = 0;
    int wave_end = 1;
    while (wave_begin < wave_end) {
        for (int w = wave_begin; w < wave_end; ++w) {
            const uint8_t from = s->matched_b[w];
            if (s->best[from] != s->matched_a[w])
                continue;
            const int end = s->first[from] + s->votes[from];
            for (int c = s->first[from]; c < end; ++c) {
                const kv_compact_pair pair = s->candidates[c];
                bool taken = false;
                for (int k = 0; k < s->matched && !taken; ++k) {
                    if (s->matched_b[k] == pair.b) {
                        taken = true;
                        if (s->matched_a[k] == pair.a)
                            ++s->support;
                    } else if (s->matched_a[k] == pair.a) {
                        taken = true;
                    }
                }
                if (taken)
                    continue;
                ++s->support;
                if (s->best[pair.b] == pair.a && s->votes[pair.b] > 0 && s->matched < KV_COMPACT_MAX_MINUTIAE) {
                    s->matched_b[s->matched] = pair.b;
                    s->matched_a[s->matched] = pair.a;
                    ++s->matched;
                }
            }
        }
        wave_begin = wave_end;
        wave_end = s->matched;
    }
}

// Length of a segment: the rounded square root, halved first beyond 16 bits.
uint32_t segment_length(int32_t dx, int32_t dy)
{
    const uint32_t d2 = static_cast<uint32_t>(dx * dx + dy * dy);
    return d2 < 65536 ? kv_isqrt16(d2) : 2 * kv_isqrt16(d2 / 4);
}

// Geometric spread of the matched pairs: the rotation's angular error times
// the mean length and direction errors over all two-pair combinations, as
// the square root clamped to 3..64.
uint32_t spread(const kv_compact_state* s, const kv_compact_minutia* a_minutiae)
{
    const int m = s->matched;
    const int32_t rotation = kv_compact_matched_rotation(s, a_minutiae);

    uint32_t angle_error = 0;
    for (int k = 0; k < m; ++k) {
        const uint32_t e = static_cast<uint32_t>(
            kv_angle_diff(rotation + s->b[s->matched_b[k]].angle, a_minutiae[s->matched_a[k]].angle));
        angle_error += e * e;
    }
    const uint32_t angular = kv_isqrt16(angle_error / static_cast<uint32_t>(m)) + 1;

    uint32_t length_error = 0;
    uint32_t direction_error = 0;
    for (int i = 0; i < m; ++i) {
        const kv_compact_minutia& bi = s->b[s->matched_b[i]];
        const kv_compact_minutia& ai = a_minutiae[s->matched_a[i]];
        for (int j = i + 1; j < m; ++j) {
            const kv_compact_minutia& bj = s->b[s->matched_b[j]];
            const kv_compact_minutia& aj = a_minutiae[s->matched_a[j]];
            const int32_t bdx = int32_t{bi.x} - bj.x, bdy = int32_t{bi.y} - bj.y;
            const int32_t adx = int32_t{ai.x} - aj.x, ady = int32_t{ai.y} - aj.y;
            const uint32_t le = magnitude(static_cast<int32_t>(segment_length(bdx, bdy)) -
                                          static_cast<int32_t>(segment_length(adx, ady)));
            const uint32_t de = static_cast<uint32_t>(
                kv_angle_diff(rotation + kv_compact_atan2(static_cast<int16_t>(bdx), static_cast<int16_t>(bdy)),
                              kv_compact_atan2(static_cast<int16_t>(adx), static_cast<int16_t>(ady))));
            length_error += le * le;
            direction_error += de * de;
        }
    }
    const uint32_t combinations = static_cast<uint32_t>(m * (m - 1) / 2);
    // kv_isqrt16 takes each mean modulo 65536.
    const uint32_t w = ((kv_isqrt16(length_error / combinations) + 1) *
                        (kv_isqrt16(direction_error / combinations) + 1) * angular) & 0xFFFF;
    return std::clamp<uint32_t>(kv_isqrt16(w), 3, 64);
}

uint16_t stat_root(uint32_t v)
{
    return static_cast<uint16_t>(kv_isqrt(v));
}

void write_statistics(const kv_compact_state* s, const kv_compact_bounds& bb, const kv_compact_bounds& ba,
                      int count_a, uint16_t* stats)
{
    const uint32_t de = magnitude(int32_t{bb.excused} - ba.excused);
    const uint32_t di = magnitude(int32_t{bb.inside} - ba.inside);
    const uint32_t dn = magnitude(int32_t{s->count_b} - count_a);
    const uint32_t all = static_cast<uint32_t>(count_a) + s->count_b + 1;
    stats[2] = KV_COMPACT_STATS_WRITTEN;
    stats[3] = stat_root(uint32_t{s->support} * 256);
    stats[4] = s->matched;
    stats[5] = stat_root(de * di * dn);
    stats[6] = stat_root(dn * 65536 / (uint32_t{ba.excused} + bb.excused + 1));
    stats[7] = stat_root(dn * 65536 / (uint32_t{ba.inside} + bb.inside + 1));
    stats[8] = stat_root(dn * 65536 / all);
    stats[9] = stat_root(de * 65536 / all);
    stats[10] = stat_root(di * 65536 / all);
}

}  // namespace

namespace {

// The match of the state's B against A's view; B's tables from the pass when
// one is given, else built by the voting.
void pairs_match(kv_compact_state* s, const kv_compact_reference_view& a, uint8_t limit, uint16_t* score_out,
                 uint16_t* stats, const kv_compact_probe_pass* pass)
{
    s->limit = limit;
    s->matched = 0;
    s->support = 0;
    s->spread = 0;
    *score_out = 0;

    if (pass)
        kv_compact_vote_prepared(s, &a, pass);
    else
        kv_compact_vote(s, &a);
    const int first_b = seed(s);
    if (first_b < 0)
        return;
    resolve_conflicts(s);
    grow(s, first_b);

    const int m = s->matched;
    if (m < 2)
        return;
    const kv_compact_bounds bb = kv_compact_points_bounds(s->matched_b, m, s->b, s->count_b);
    const kv_compact_bounds ba = kv_compact_points_bounds(s->matched_a, m, a.minutiae, a.count);
    s->spread = static_cast<uint16_t>(spread(s, a.minutiae));

    const uint32_t overlap = kv_isqrt16(
        256 * kv_isqrt16((uint32_t{bb.extent_x} * bb.extent_y + uint32_t{ba.extent_x} * ba.extent_y) / 2));
    const uint32_t inside = uint32_t{bb.inside} + ba.inside;
    const uint32_t expected = (uint32_t{a.count} - ba.excused) + (uint32_t{s->count_b} - bb.excused);
    if (inside != 0 && expected != 0) {
        const uint32_t divisor = (inside * expected * kv_isqrt16(256 * uint32_t{s->spread})) / 4;
        // 64-bit product, saturated: support and pairs can make it pass 32 bits.
        const uint64_t score = uint64_t{s->support} * static_cast<uint64_t>(m) * 64 * overlap / divisor;
        *score_out = static_cast<uint16_t>(std::min<uint64_t>(score, kScoreCeiling));
    }
    if (stats)
        write_statistics(s, bb, ba, a.count, stats);
}

}  // namespace

void kv_compact_pairs_match(kv_compact_state* s, uint8_t limit, uint16_t* score_out, uint16_t* stats)
{
    kv_compact_reference_view a;
    kv_compact_reference_read(s->prepared, &a);
    pairs_match(s, a, limit, score_out, stats, nullptr);
}

void kv_compact_pairs_match_prepared(kv_compact_state* s, const kv_compact_reference_view* a, uint8_t limit,
                                     uint16_t* score_out, uint16_t* stats, const kv_compact_probe_pass* pass)
{
    pairs_match(s, *a, limit, score_out, stats, pass);
}

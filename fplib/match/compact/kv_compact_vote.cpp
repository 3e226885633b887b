// Voting of the compact matcher: every B minutia tries the A minutiae, and a
// pair collects one vote for each neighbour of the A minutia that a neighbour
// of the B minutia explains in relative angle, orientation and distance. The
// strongest trial of each B minutia is kept with its candidate pairs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_transform.h"
#include "match/compact/kv_compact.h"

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

int kv_compact_pair_check(kv_compact_state* s, const kv_compact_reference_view* a,
                          const kv_compact_neighbourhood* table, uint8_t p, uint8_t r)
{
    const kv_compact_minutia& mp = s->b[p];
    const kv_compact_minutia& mr = a->minutiae[r];
    if (kv_angle_diff(mr.angle - mp.angle, s->rotation) > s->tolerance)
        return 1;
    if (a->flag && s->flag_b && std::abs((mr.quality & 15) - (mp.quality & 15)) > 1)
        return 1;

    // Candidates as (neighbour of r, entry of p's table); each neighbour and
    // each entry serves at most one candidate, the cheaper one wins.
    struct Slot {
        int8_t neighbour;
        int8_t entry;
    };
    Slot slots[KV_COMPACT_MAX_NEIGHBOURS];
    int slot_count = 0;
    int8_t slot_of[KV_COMPACT_MAX_NEIGHBOURS];
    int8_t served_by[KV_COMPACT_MAX_NEIGHBOURS];
    std::memset(slot_of, -1, sizeof(slot_of));
    std::memset(served_by, -1, sizeof(served_by));

    const int entries = table->count;
    const int neighbours = entries == 0 ? 0 : a->neighbours[r];
    for (int i = 0; i < neighbours; ++i) {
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
            if (slot_of[i] < 0) {
                const int holder = served_by[k];
                if (holder < 0) {
                    slots[slot_count] = {static_cast<int8_t>(i), static_cast<int8_t>(k)};
                    slot_of[i] = static_cast<int8_t>(slot_count++);
                    served_by[k] = static_cast<int8_t>(i);
                } else if (kv_compact_pair_cost(e, an) < kv_compact_pair_cost(e, a->table[r][holder])) {
                    const int slot = slot_of[holder];
                    slots[slot] = {static_cast<int8_t>(i), static_cast<int8_t>(k)};
                    slot_of[holder] = -1;
                    slot_of[i] = static_cast<int8_t>(slot);
                    served_by[k] = static_cast<int8_t>(i);
                }
            } else {
                Slot& own = slots[slot_of[i]];
                if (kv_compact_pair_cost(e, an) < kv_compact_pair_cost(table->entries[own.entry], an)) {
                    served_by[own.entry] = -1;
                    own.entry = static_cast<int8_t>(k);
                    served_by[k] = static_cast<int8_t>(i);
                }
            }
        }
    }

    const int votes = slot_count;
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
        s->candidates[s->fill++] = {table->entries[slots[k].entry].index,
                                    a->table[r][slots[k].neighbour].index};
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

// Runs the voting over all B minutiae; stops early when the candidate list is
// full.
void kv_compact_vote(kv_compact_state* s, const kv_compact_reference_view* a)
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

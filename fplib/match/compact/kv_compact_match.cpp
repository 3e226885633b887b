// Entry points of the compact matcher: the match of two records, the match
// of a record against a prepared reference with its alignment and second
// pass, and the decision at the matcher's twelve levels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "core/kv_transform.h"
#include "match/compact/kv_compact.h"

const uint16_t kv_compact_level_thresholds[12] = {3, 31, 96, 124, 189, 217, 282, 310, 375, 403, 468, 496};

namespace {

// Below this score a match between records whose quality flags differ is
// tried again with directions taken from the surroundings.
constexpr uint16_t kSecondPassBelow = 403;

bool level_valid(uint8_t level)
{
    return level >= 1 && level <= 12;
}

// Rotation and shift carrying the matched A minutiae onto their B partners;
// all zero without pairs.
kv_compact_alignment align(const kv_compact_state* s, const kv_compact_minutia* a_minutiae)
{
    kv_compact_alignment out{0, 0, 0};
    const int m = s->matched;
    if (m == 0)
        return out;
    const uint8_t r = kv_compact_matched_rotation(s, a_minutiae);
    const int32_t c = kv_cos8(r);
    const int32_t sn = kv_sin8(r);
    int32_t shift_x = 0;
    int32_t shift_y = 0;
    for (int k = 0; k < m; ++k) {
        const kv_compact_minutia& ma = a_minutiae[s->matched_a[k]];
        const kv_compact_minutia& mb = s->b[s->matched_b[k]];
        shift_x += mb.x - (((c * ma.x) >> 14) - ((sn * ma.y) >> 14));
        shift_y += mb.y - (((sn * ma.x) >> 14) + ((c * ma.y) >> 14));
    }
    out.rotation = r;
    out.dx = static_cast<int16_t>(shift_x / m);
    out.dy = static_cast<int16_t>(shift_y / m);
    return out;
}

// New directions of B from the orientation of the minutiae around the point
// ahead of each minutia (behind it when B carries quality), kept on the side
// of the old direction.
void redirect_minutiae(kv_compact_minutia* b, int count, uint8_t flag)
{
    uint8_t directions[KV_COMPACT_MAX_MINUTIAE];
    const int32_t side = flag ? -1 : 1;
    for (int p = 0; p < count; ++p) {
        const kv_compact_minutia& mp = b[p];
        const int32_t c = kv_cos8(mp.angle);
        const int32_t sn = kv_sin8(mp.angle);
        const int32_t far_x = mp.x + side * ((3 * c) >> 12);
        const int32_t far_y = mp.y - side * ((3 * sn) >> 12);
        const int32_t near_x = mp.x + side * ((3 * c) >> 13);
        const int32_t near_y = mp.y - side * ((3 * sn) >> 13);
        int32_t sum_cos = 0;
        int32_t sum_sin = 0;
        for (int k = 0; k < count; ++k) {
            const kv_compact_minutia& mk = b[k];
            const int32_t fx = far_x - mk.x, fy = far_y - mk.y;
            if (fx * fx + fy * fy > 624)
                continue;
            const int32_t nx = near_x - mk.x, ny = near_y - mk.y;
            const int32_t e = std::max<int32_t>(1, static_cast<int32_t>(kv_isqrt16(static_cast<uint32_t>(nx * nx + ny * ny))));
            sum_cos += kv_cos8(2 * mk.angle) / e;
            sum_sin += kv_sin8(2 * mk.angle) / e;
        }
        uint8_t direction = static_cast<uint8_t>(kv_compact_atan2_sum(sum_sin, sum_cos) / 2);
        if (kv_angle_diff(direction, mp.angle) > 63)
            direction = static_cast<uint8_t>(direction + 128);
        directions[p] = direction;
    }
    for (int p = 0; p < count; ++p)
        b[p].angle = directions[p];
}

void redirect(kv_compact_state* s)
{
    redirect_minutiae(s->b, s->count_b, s->flag_b);
}

// Neighbour tables and band masks of every minutia of a prepared pass.
void build_pass(kv_compact_probe_pass* pass, int count)
{
    for (int p = 0; p < count; ++p) {
        kv_compact_neighbourhood_build(pass->b, count, p, &pass->tables[p]);
        kv_compact_band_build(&pass->tables[p], &pass->bands[p]);
    }
}

// The caller's score array when it asks for statistics (the option set,
// the marker in entry 1 and entry 2 still 0), marked as seen; otherwise null.
uint16_t* stats_slot(uint8_t option, uint16_t* score_out)
{
    if (!(option & KV_COMPACT_WANT_STATS) || !score_out || score_out[1] != KV_COMPACT_STATS_MARKER ||
        score_out[2] != 0)
        return nullptr;
    score_out[2] = KV_COMPACT_STATS_SEEN;
    return score_out;
}

}  // namespace

kv_status kv_compact_far_decision(uint16_t score, uint8_t level, int32_t* decision_out)
{
    if (!decision_out || !level_valid(level))
        return KV_ERR_RANGE;
    *decision_out = score >= kv_compact_level_thresholds[level - 1] ? 1 : 0;
    return KV_OK;
}

uint8_t kv_compact_decide(uint16_t score, uint8_t level, int32_t* decision_out)
{
    return static_cast<uint8_t>(kv_compact_far_decision(score, level, decision_out) & 0xFF);
}

kv_status kv_compact_match_core(kv_compact_state* s, uint32_t state_size, const uint8_t* prepared,
                                uint32_t prepared_length, const uint8_t* record_b, uint32_t length_b,
                                uint16_t* score_out, uint8_t level, int32_t* decision_out,
                                kv_compact_alignment* alignment_out, uint8_t option)
{
    if (decision_out && !level_valid(level))
        return KV_ERR_RANGE;
    if (!s || state_size < KV_COMPACT_STATE_MIN)
        return KV_COMPACT_TOO_SMALL;
    const kv_status checked = kv_compact_check_prepared(prepared, prepared_length);
    if (checked != KV_OK)
        return checked;
    const kv_status parsed =
        kv_compact_parse(record_b, length_b, KV_COMPACT_MAX_MINUTIAE, s->b, &s->count_b, &s->flag_b);
    if (parsed != KV_OK)
        return parsed;
    s->prepared = prepared;
    s->option = option;

    uint16_t* stats = stats_slot(option, score_out);

    const uint8_t limit = (option & KV_COMPACT_WIDE_TOLERANCE) ? 128 : 32;
    const uint8_t count_a = prepared[0];
    uint16_t score = 0;
    s->matched = 0;
    if (count_a != 0 && s->count_b != 0)
        kv_compact_pairs_match(s, limit, &score, stats);

    if (alignment_out) {
        kv_compact_minutia a_minutiae[KV_COMPACT_MAX_MINUTIAE];
        std::memcpy(a_minutiae, prepared + 1, sizeof(a_minutiae));
        *alignment_out = align(s, a_minutiae);
    }

    const uint8_t flag_a = prepared[KV_COMPACT_OFFSET_FLAG];
    if (flag_a != s->flag_b && score < kSecondPassBelow && count_a != 0 && s->count_b != 0) {
        redirect(s);
        uint16_t second = 0;
        kv_compact_pairs_match(s, limit, &second, nullptr);
        score = std::max(score, second);
    }

    if (score_out)
        score_out[0] = score;
    if (decision_out)
        *decision_out = score >= kv_compact_level_thresholds[level - 1] ? 1 : 0;
    return KV_OK;
}

kv_compact_probe* kv_compact_probe_create(const uint8_t* record_b, uint32_t length_b)
{
    auto* probe = static_cast<kv_compact_probe*>(kv_malloc(sizeof(kv_compact_probe)));
    if (!probe)
        return nullptr;
    probe->record = record_b;
    probe->length = length_b;
    probe->count = 0;
    probe->flag = 0;
    probe->second = nullptr;
    probe->status =
        kv_compact_parse(record_b, length_b, KV_COMPACT_MAX_MINUTIAE, probe->first.b, &probe->count, &probe->flag);
    if (probe->status == KV_OK)
        build_pass(&probe->first, probe->count);
    return probe;
}

void kv_compact_probe_free(void* data)
{
    auto* probe = static_cast<kv_compact_probe*>(data);
    if (!probe)
        return;
    kv_free(probe->second);
    kv_free(probe);
}

kv_status kv_compact_probe_second(kv_compact_probe* probe)
{
    if (probe->second)
        return KV_OK;
    auto* pass = static_cast<kv_compact_probe_pass*>(kv_malloc(sizeof(kv_compact_probe_pass)));
    if (!pass)
        return KV_ERR_NO_MEMORY;
    // The second pass redirects the minutiae as parsed, which the first pass
    // leaves as they are.
    std::memcpy(pass->b, probe->first.b, sizeof(pass->b));
    redirect_minutiae(pass->b, probe->count, probe->flag);
    build_pass(pass, probe->count);
    probe->second = pass;
    return KV_OK;
}

kv_status kv_compact_match_probe(const uint8_t* record_a, uint32_t length_a, kv_compact_probe* probe,
                                 uint16_t* score_out, uint8_t level, int32_t* decision_out,
                                 kv_compact_alignment* alignment_out, uint8_t option)
{
    // The steps and statuses of kv_compact_match -> kv_compact_match_core,
    // with B parsed and its neighbour tables built beforehand, and A's view
    // built straight from its minutiae. Preparing A can fail only in its
    // parse (the buffers are large enough and the writer takes every block),
    // and a reference it prepares always passes the check of a prepared one.
    kv_compact_minutia minutiae_a[KV_COMPACT_MAX_MINUTIAE];
    uint8_t count_a = 0;
    uint8_t flag_a = 0;
    const kv_status status =
        kv_compact_parse(record_a, length_a, KV_COMPACT_MAX_MINUTIAE, minutiae_a, &count_a, &flag_a);
    if (status != KV_OK)
        return status;
    if (decision_out && !level_valid(level))
        return KV_ERR_RANGE;
    if (probe->status != KV_OK)
        return probe->status;

    kv_compact_state state;
    kv_compact_state* s = &state;
    std::memcpy(s->b, probe->first.b, sizeof(s->b));
    s->count_b = probe->count;
    s->flag_b = probe->flag;
    s->prepared = nullptr;
    s->option = option;

    const bool may_redo = flag_a != s->flag_b && count_a != 0 && s->count_b != 0;
    // The only step that can fail comes before any output is written.
    if (may_redo && kv_compact_probe_second(probe) != KV_OK)
        return KV_ERR_NO_MEMORY;
    kv_compact_reference_view a;
    kv_compact_reference_build(minutiae_a, count_a, flag_a, &a);

    uint16_t* stats = stats_slot(option, score_out);

    const uint8_t limit = (option & KV_COMPACT_WIDE_TOLERANCE) ? 128 : 32;
    uint16_t score = 0;
    s->matched = 0;
    if (count_a != 0 && s->count_b != 0)
        kv_compact_pairs_match_prepared(s, &a, limit, &score, stats, &probe->first);

    if (alignment_out)
        *alignment_out = align(s, a.minutiae);

    if (may_redo && score < kSecondPassBelow) {
        std::memcpy(s->b, probe->second->b, sizeof(s->b));
        uint16_t second = 0;
        kv_compact_pairs_match_prepared(s, &a, limit, &second, nullptr, probe->second);
        score = std::max(score, second);
    }

    if (score_out)
        score_out[0] = score;
    if (decision_out)
        *decision_out = score >= kv_compact_level_thresholds[level - 1] ? 1 : 0;
    return KV_OK;
}

kv_status kv_compact_match(const uint8_t* record_a, uint32_t length_a, const uint8_t* record_b,
                           uint32_t length_b, uint16_t* score_out, uint8_t level, int32_t* decision_out,
                           kv_compact_alignment* alignment_out, uint8_t option)
{
    kv_compact_probe* probe = kv_compact_probe_create(record_b, length_b);
    if (!probe)
        return KV_ERR_NO_MEMORY;
    const kv_status status =
        kv_compact_match_probe(record_a, length_a, probe, score_out, level, decision_out, alignment_out, option);
    kv_compact_probe_free(probe);
    return status;
}

// The match as the two steps it was written as, the reference the prepared
// path is tested against: A prepared into a fresh buffer, B parsed into a
// fresh state, B's tables built for every B minutia during the voting.
kv_status kv_compact_match_plain(const uint8_t* record_a, uint32_t length_a, const uint8_t* record_b,
                                 uint32_t length_b, uint16_t* score_out, uint8_t level, int32_t* decision_out,
                                 kv_compact_alignment* alignment_out, uint8_t option)
{
    void* state = kv_malloc(KV_COMPACT_STATE_ALLOC);
    uint8_t* prepared = static_cast<uint8_t*>(kv_malloc(KV_COMPACT_PREPARED_SIZE));
    if (!state || !prepared) {
        kv_free(state);
        kv_free(prepared);
        return KV_ERR_NO_MEMORY;
    }
    // The state's memory serves as the preparation's work buffer first.
    uint32_t prepared_length = 0;
    kv_status status = kv_compact_prepare(static_cast<uint8_t*>(state), KV_COMPACT_STATE_ALLOC, record_a, length_a,
                                          prepared, KV_COMPACT_PREPARED_SIZE, &prepared_length, kv_compact_ref_write);
    if (status == KV_OK) {
        status = kv_compact_match_core(static_cast<kv_compact_state*>(state), KV_COMPACT_STATE_ALLOC, prepared,
                                       prepared_length, record_b, length_b, score_out, level, decision_out,
                                       alignment_out, option);
    }
    kv_free(state);
    kv_free(prepared);
    return status;
}

kv_status kv_compact_match_simple(const uint8_t* record_a, uint32_t length_a, const uint8_t* record_b,
                                  uint32_t length_b, uint16_t* score_out)
{
    return kv_compact_match(record_a, length_a, record_b, length_b, score_out, 0, nullptr, nullptr, 0);
}

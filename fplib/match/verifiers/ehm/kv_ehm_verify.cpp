// The ehm verify body: compact minutiae match, cell-grid match started from
// (or searching around) an alignment, and the 30 scores of both.
#include "core/kv_kept.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/kv_context.h"
#include "core/kv_fixed.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/compact/kv_compact.h"
#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_record.h"
#include "match/scoring/kv_score_model.h"

namespace {

// Parts looked up in both templates; card and grid are required, the summary part optional.
constexpr uint32_t kPartCard = KV_TEMPLATE_CARD;
constexpr uint32_t kPartGrid = KV_TEMPLATE_EHM_GRID;
// Used only when both templates carry it at exactly 4 bytes.
constexpr uint32_t kPartSummary = 83;
// Qualities below this are divided as if they were 60, whose root is 194.
constexpr uint8_t kQualityFloor = 60;
// Upper clamp for qualities and the base of the headroom score.
constexpr uint8_t kQualityTop = 100;

// Nearest integer to sqrt(625 i): q = floor(sqrt(625 i)), plus one when
// (q + 1/2)^2 <= 625 i. A tie cannot occur (2500 i is even, (2q + 1)^2 odd).
constexpr uint8_t quality_root(uint32_t i)
{
    // q counts up to floor(sqrt(v)); for i = 60, v = 37500 and q stops at 193 (193^2 = 37249,
    // 194^2 = 37636).
    const uint32_t v = 625 * i;
    uint32_t q = 0;
    while ((q + 1) * (q + 1) <= v) ++q;
    // (q + 1/2)^2 <= v tested as (2q + 1)^2 <= 4v in integers; for i = 60, 387^2 = 149769 <=
    // 150000, so q becomes 194.
    if ((2 * q + 1) * (2 * q + 1) <= 4 * v) ++q;
    return static_cast<uint8_t>(q);
}

constexpr auto make_quality_roots()
{
    // The array is wrapped in a struct so the constexpr function can return it by value.
    struct table {
        uint8_t v[101];
    } t{};
    for (uint32_t i = 0; i <= 100; ++i) t.v[i] = quality_root(i);
    return t;
}
constexpr auto kQualityRoots = make_quality_roots();
// Pins the floor and top entries that the grid score normalisation relies on.
static_assert(kQualityRoots.v[60] == 194 && kQualityRoots.v[100] == 250);

using buffer = kv_malloc_ptr<uint8_t>;

// An alignment as byte angle and 500-dpi pixels.
struct pose {
    // Byte angle: differences are wrapped through int8_t, so it is taken modulo 256.
    int32_t angle;
    int32_t dx;
    int32_t dy;
};

// The grid origin (x, y) of a record, turned by the byte angle: the part
// of an image alignment that the grids' own offsets account for.
struct turned {
    int32_t x;
    int32_t y;
};
// Rotates (x, y) by the byte angle with kv_cos8 and kv_sin8; the shift by 14 brings the products
// back to pixels.
turned turn_origin(int32_t angle, int32_t x, int32_t y)
{
    const int32_t c = kv_cos8(angle);
    const int32_t s = kv_sin8(angle);
    return {(c * x - s * y) >> 14, (c * y + s * x) >> 14};
}

// Clamped so that the table lookup and the headroom root stay in range: an
// element may store any byte.
uint8_t clamp_quality(uint8_t q) { return q > kQualityTop ? kQualityTop : q; }

using compact_probe_ptr = std::unique_ptr<kv_compact_probe, kv_release_deleter<kv_compact_probe_free>>;

// The probe's card record prepared for the compact matcher, kept with the
// probe template: a search compares the same probe with every stored
// template. The prepared form depends only on the record's bytes, so one
// kept for this very record (same place and length in the template) is
// reused. When the template cannot keep it, the caller owns it (in *own).
// 9 when out of memory.
kv_status compact_probe_of(kv_template* probe, const uint8_t* card, uint32_t card_size, kv_compact_probe** out,
                           compact_probe_ptr* own)
{
    // A prepared probe may be stored with the template under KV_DECODED_COMPACT from an earlier
    // call.
    auto* kept = static_cast<kv_compact_probe*>(kv_template_get_decoded(probe, KV_DECODED_COMPACT));
    // Reused only when made from this exact pointer and length; any other card part gets a fresh
    // one.
    if (kept && kept->record == card && kept->length == card_size) {
        *out = kept;
        return KV_OK;
    }
    // Prepared once per call when nothing matching is kept.
    compact_probe_ptr made(kv_compact_probe_create(card, card_size));
    if (!made) return KV_ERR_NO_MEMORY;
    *out = made.get();
    // When the template accepts it, the template owns it and frees it with kv_compact_probe_free;
    // otherwise own keeps it alive and *out stays valid only as long as own does.
    if (kv_template_set_decoded(probe, KV_DECODED_COMPACT, made.get(), kv_compact_probe_free))
        made.release();
    else
        *own = std::move(made);
    return KV_OK;
}

}  // namespace

// Exported copy of the compile-time table, so other files get the same values without running
// quality_root.
const uint8_t kv_ehm_quality_root[101] = {
#define Q(i) kQualityRoots.v[i]
    Q(0),  Q(1),  Q(2),  Q(3),  Q(4),  Q(5),  Q(6),  Q(7),  Q(8),  Q(9),  Q(10), Q(11), Q(12), Q(13),
    Q(14), Q(15), Q(16), Q(17), Q(18), Q(19), Q(20), Q(21), Q(22), Q(23), Q(24), Q(25), Q(26), Q(27),
    Q(28), Q(29), Q(30), Q(31), Q(32), Q(33), Q(34), Q(35), Q(36), Q(37), Q(38), Q(39), Q(40), Q(41),
    Q(42), Q(43), Q(44), Q(45), Q(46), Q(47), Q(48), Q(49), Q(50), Q(51), Q(52), Q(53), Q(54), Q(55),
    Q(56), Q(57), Q(58), Q(59), Q(60), Q(61), Q(62), Q(63), Q(64), Q(65), Q(66), Q(67), Q(68), Q(69),
    Q(70), Q(71), Q(72), Q(73), Q(74), Q(75), Q(76), Q(77), Q(78), Q(79), Q(80), Q(81), Q(82), Q(83),
    Q(84), Q(85), Q(86), Q(87), Q(88), Q(89), Q(90), Q(91), Q(92), Q(93), Q(94), Q(95), Q(96), Q(97),
    Q(98), Q(99), Q(100),
#undef Q
};

// Runs the compact matcher on the card parts, converts its alignment to grid pixels, runs the
// record matcher on both grids from the chosen alignment, then builds the 30 scores from both
// statistics blocks and the image qualities.
kv_status kv_ehm_verify_body(kv_context* context, kv_template* reference, kv_template* probe,
                             uint16_t** scores, uint8_t* count, kv_transform** transform,
                             int use_caller, int coarse_only)
{
    *scores = nullptr;
    *count = 0;

    // The caller's alignment, consumed whatever happens next.
    pose start{0, 0, 0};
    // The transform is released before any argument check, so even the KV_ERR_BAD_ARGUMENT returns
    // leave it consumed.
    if (transform && *transform) {
        start = {kv_transform_get_angle(*transform), kv_transform_get_dx(*transform),
                 kv_transform_get_dy(*transform)};
        kv_transform_release(*transform);
        *transform = nullptr;
    }
    // Only a null pointer-to-pointer is rejected; a non-null pointer to a null transform lets
    // use_caller evaluate the zero alignment.
    if (use_caller && !transform) return KV_ERR_BAD_ARGUMENT;
    const int32_t sensor_size = kv_params_get_sensor_size(context);
    // A sensor size of 0 is rejected before any part is read.
    if (sensor_size == 0) return KV_ERR_BAD_ARGUMENT;

    const uint8_t *card_r, *card_p, *grid_r, *grid_p;
    uint32_t card_r_size, card_p_size, grid_r_size, grid_p_size;
    if (kv_status s = kv_template_get_part(reference, kPartCard, &card_r, &card_r_size)) return s;
    if (kv_status s = kv_template_get_part(probe, kPartCard, &card_p, &card_p_size)) return s;
    if (kv_status s = kv_template_get_part(reference, kPartGrid, &grid_r, &grid_r_size)) return s;
    if (kv_status s = kv_template_get_part(probe, kPartGrid, &grid_p, &grid_p_size)) return s;
    const uint8_t *summary_r = nullptr, *summary_p = nullptr;
    uint32_t summary_r_size = 0, summary_p_size = 0;
    // The two summaries are used as a pair or not at all: if either is missing or not 4 bytes,
    // both are set to null.
    if (kv_template_get_part(reference, kPartSummary, &summary_r, &summary_r_size) == KV_OK &&
        kv_template_get_part(probe, kPartSummary, &summary_p, &summary_p_size) == KV_OK &&
        summary_r_size == 4 && summary_p_size == 4) {
        // both used
    } else {
        summary_r = summary_p = nullptr;
    }

    // Compact match; its alignment is brought to the grids' 500-dpi pixels.
    const int32_t full_turn = kv_params_get_algorithm_360(context);
    // Word 1 is preset to the marker; afterwards word 0 holds the score, word 2 the state checked
    // at the end, words 3 to 10 the copied statistics, and word 4 the matched-pair count tested
    // below.
    uint16_t stats[KV_COMPACT_STATS_SIZE] = {};
    stats[1] = KV_COMPACT_STATS_MARKER;
    kv_compact_alignment ca{};
    // A full-turn setting widens the compact matcher's tolerance.
    const uint8_t compact_option = KV_COMPACT_WANT_STATS | (full_turn ? KV_COMPACT_WIDE_TOLERANCE : 0);
    kv_compact_probe* compact_probe = nullptr;
    compact_probe_ptr own_probe;
    // own_probe keeps a probe the template would not keep alive until this function returns.
    if (kv_status s = compact_probe_of(probe, card_p, card_p_size, &compact_probe, &own_probe))
        return kv_status_map(static_cast<uint32_t>(s));
    if (kv_status s = kv_compact_match_probe(card_r, card_r_size, compact_probe, stats, 0, nullptr, &ca,
                                             compact_option))
        return kv_status_map(static_cast<uint32_t>(s));
    // Offsets are scaled by 197/100 with truncation toward zero: dx 50 becomes 98, dx -50 becomes
    // -98.
    const pose compact{ca.rotation, ca.dx * 197 / 100, ca.dy * 197 / 100};

    // Records of both grids with their origins.
    uint8_t* raw = nullptr;
    uint16_t length_r = 0, length_p = 0;
    int32_t ry = 0, rx = 0, py = 0, px = 0;
    // The origin comes back as (ry, rx), y first; coarse_only and the reference summary control
    // what the builder includes.
    if (kv_status s = kv_ehm_record_from_type66(grid_r, grid_r_size, &raw, &length_r, &ry, &rx, nullptr,
                                                nullptr, coarse_only, nullptr, summary_r))
        return kv_status_map(static_cast<uint32_t>(s));
    // Takes raw before it is reused for the probe record.
    buffer record_r(raw);
    if (kv_status s = kv_ehm_record_from_type66(grid_p, grid_p_size, &raw, &length_p, &py, &px, nullptr,
                                                nullptr, coarse_only, nullptr, summary_p))
        return kv_status_map(static_cast<uint32_t>(s));
    buffer record_p(raw);

    // Matcher options. A strong compact match (more than 7 matched pairs), or
    // a sensor too small for the grid search, fixes the alignment.
    uint32_t options = use_caller ? KV_EHM_OPT_USE_ALIGNMENT : 0;
    // Searching needs a sensor size from 4 to 9, or either full-search parameter set.
    const bool search_allowed = (sensor_size >= 4 && sensor_size <= 9) ||
                                kv_params_get_int(context, "ehm.fsearch", 0) != 0 ||
                                kv_params_get_int(context, KV_KEY_EHM_SPECTRAL_FULLSEARCH, 0) != 0;
    // A fixed alignment becomes the compact one, replacing even the caller's, and is evaluated
    // without search.
    if (!search_allowed || stats[4] > 7) {
        start = compact;
        options |= KV_EHM_OPT_USE_ALIGNMENT;
    }
    // Only sensor sizes 1 and 2 leave subsampling allowed.
    if (sensor_size != 1 && sensor_size != 2) options |= KV_EHM_OPT_NO_SUBSAMPLE;
    // Defaults to 1, so the wide fine search is on unless the parameter is set to 0.
    if (kv_params_get_int(context, KV_KEY_EHM_HR_SEARCH_RANGE, 1) != 0)
        options |= KV_EHM_OPT_WIDE_FINE;
    // The square option applies only to sizes 8 and 9 when the alignment is not fixed; every
    // full-turn run also tries all rotations.
    if (full_turn) {
        if ((sensor_size == 8 || sensor_size == 9) && !(options & KV_EHM_OPT_USE_ALIGNMENT))
            options |= KV_EHM_OPT_SQUARE;
        options |= KV_EHM_OPT_ALL_ROTATIONS;
    }
    options |= KV_EHM_OPT_STATISTICS | KV_EHM_OPT_RAW_SCORE;
    if (kv_params_get_int(context, KV_KEY_EHM_LOW_LATENCY, 0) != 0) options |= KV_EHM_OPT_LOW_LATENCY;

    // A pair the matcher cannot take is KV_ERR_FAILURE here, unlike KV_ERR_MALFORMED in the
    // record-only verify.
    const uint16_t work_size = kv_ehm_record_check_pair(record_r.get(), length_r, record_p.get(), length_p, options);
    if (work_size == 0) return KV_ERR_FAILURE;
    buffer work(static_cast<uint8_t*>(kv_malloc(work_size)));
    if (!work) return KV_ERR_NO_MEMORY;

    // Image alignment to grid alignment and back: the grids' origins turn
    // with the reference.
    const turned t_in = turn_origin(start.angle, rx, ry);
    // Adds the turned reference origin and subtracts the probe origin: start.dx 10, t_in.x 4 and
    // px 6 give 8.
    kv_ehm_alignment align{start.angle, start.dx + t_in.x - px, start.dy + t_in.y - py};
    uint16_t block[KV_EHM_STATS_WORDS] = {};
    block[1] = KV_EHM_STATS_CAPACITY;
    // align is passed by address and read back below as the matcher's alignment.
    const kv_status matched = kv_ehm_record_match(work.get(), work_size, record_r.get(), length_r, record_p.get(),
                                                  length_p, 0, block, nullptr, &align, options);
    // The buffers are freed before the quality reads, as nothing later uses them.
    work.reset();
    record_r.reset();
    record_p.reset();
    // The record matcher's status is returned unmapped.
    if (matched != KV_OK) return matched;
    const turned t_out = turn_origin(align.angle, rx, ry);
    // Inverse of the conversion above: align.dx 8, px 6 and t_out.x 4 give 10 again when the angle
    // is unchanged.
    const pose grid{align.angle, px + align.dx - t_out.x, py + align.dy - t_out.y};

    uint8_t qp = 0, qr = 0;
    // Quality read failures are returned as they are, before any score is handed out.
    if (kv_status s = kv_template_image_quality(probe, nullptr, nullptr, &qp)) return s;
    if (kv_status s = kv_template_image_quality(reference, nullptr, nullptr, &qr)) return s;
    // Keeps the table index at most 100 and 100 - qmax non-negative.
    qp = clamp_quality(qp);
    qr = clamp_quality(qr);
    const uint32_t qmax = qr > qp ? qr : qp;

    uint16_t out[KV_EHM_SCORES] = {};
    // Words 0 to 8: the compact score, then compact statistics words 3 to 10.
    out[0] = stats[0];
    for (int i = 0; i < 8; ++i) out[1 + i] = stats[3 + i];
    // Multiplies the grid score by 232 and divides by the root of the better quality, at least 60:
    // score 500 at quality 100 gives 500 x 232 / 250 = 464, and at quality 50 gives 116000 / 194 =
    // 597.
    block[0] = static_cast<uint16_t>((uint32_t{block[0]} * 232) /
                                     kv_ehm_quality_root[qmax > kQualityFloor ? qmax : kQualityFloor]);
    out[9] = block[0];
    for (int i = 0; i < 16; ++i) out[10 + i] = block[3 + i];
    // Distance and angle between the two alignments are reported only when both matchers scored;
    // otherwise words 26 and 27 stay 0.
    if (out[9] != 0 && out[0] != 0) {
        // 64-bit differences keep the squares exact; the sum is capped at UINT32_MAX for kv_isqrt.
        const int64_t ex = int64_t{compact.dx} - grid.dx;
        const int64_t ey = int64_t{compact.dy} - grid.dy;
        const int64_t d2 = ex * ex + ey * ey;
        out[26] = static_cast<uint16_t>(kv_isqrt(d2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d2)));
        // The difference wraps through a signed byte: compact 250 and grid 5 give 245, read as
        // -11, reported as 11.
        const int8_t turn = static_cast<int8_t>(static_cast<uint8_t>(compact.angle - grid.angle));
        out[27] = static_cast<uint16_t>(turn < 0 ? -turn : turn);
    }
    out[28] = static_cast<uint16_t>(qr > qp ? qr - qp : qp - qr);
    // 0 at quality 100 and larger as the better quality drops; quality 75 gives the argument 1600,
    // whose root is 40.
    out[29] = static_cast<uint16_t>(kv_isqrt((kQualityTop - qmax) * 64));

    // Checked after the scores are computed but before allocating: either statistics block not
    // marked as filled fails the whole verify.
    if ((stats[2] != KV_COMPACT_STATS_SEEN && stats[2] != KV_COMPACT_STATS_WRITTEN) ||
        (block[2] != KV_EHM_STATS_TAKEN && block[2] != KV_EHM_STATS_FILLED))
        return KV_ERR_FAILURE;

    *count = KV_EHM_SCORES;
    // sizeof out is the full 30 words.
    auto* vector = static_cast<uint16_t*>(kv_malloc(sizeof out));
    if (!vector) return KV_ERR_NO_MEMORY;
    std::copy(out, out + KV_EHM_SCORES, vector);
    if (transform) {
        // With a fixed alignment the compact one is reported, even when use_caller set the option;
        // otherwise the searched grid alignment is.
        const pose& p = (options & KV_EHM_OPT_USE_ALIGNMENT) ? compact : grid;
        const auto dpi = static_cast<int16_t>(kv_params_get_int(context, KV_KEY_EXTRACTOR_DPI, 500));
        *transform = kv_transform_create_at(static_cast<int16_t>(p.dx), static_cast<int16_t>(p.dy), p.angle, dpi);
        // The vector is freed and the count reset, so a failed transform leaves the caller nothing
        // to free.
        if (!*transform) {
            kv_free(vector);
            *count = 0;
            return KV_ERR_NO_MEMORY;
        }
    }
    *scores = vector;
    return KV_OK;
}

kv_status kv_ehm_verify_forced(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform)
{
    // Evaluates the caller's alignment on the coarse grids.
    return kv_ehm_verify_body(context, reference, probe, scores, count, transform, 1, 1);
}

kv_status kv_ehm_verify(kv_context* context, kv_template* reference, kv_template* probe,
                        uint16_t** scores, uint8_t* count, kv_transform** transform)
{
    // Searches from the compact alignment, fine grids included.
    return kv_ehm_verify_body(context, reference, probe, scores, count, transform, 0, 0);
}

kv_status kv_ehm_verify_fullsearch(kv_context* context, kv_template* reference,
                                   kv_template* probe, uint16_t** scores, uint8_t* count,
                                   kv_transform** transform)
{
    // Searches from the compact alignment, coarse grids only.
    return kv_ehm_verify_body(context, reference, probe, scores, count, transform, 0, 1);
}

kv_status kv_ehm_score_model30(kv_context* context, kv_template*, kv_template*,
                               const uint16_t* scores, uint32_t count,
                               const kv_verifier_model* model, uint16_t* score)
{
    *score = 0;
    if (count != KV_EHM_SCORES) return KV_ERR_FAILURE;
    // No compact score and no grid score means no match: 0 is returned with KV_OK without
    // consulting the model.
    if (scores[0] == 0 && scores[9] == 0) return KV_OK;
    return kv_verifier_model_score(context, scores, KV_EHM_SCORES, model, score);
}

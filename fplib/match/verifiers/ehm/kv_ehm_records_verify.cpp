// Record-only comparisons of the ehm verifier: the record matcher on the
// coarse grids, the histogram comparison, their score operations, and the
// slot tables of the ehm verifier.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/formats/kv_bit.h"
#include "core/kv_context.h"
#include "core/kv_kept.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_record.h"
#include "match/scoring/kv_score_model.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"

namespace {

using buffer = kv_malloc_ptr<uint8_t>;

// A record to compare: a type-66 template's own bytes, or one built here
// from the template's grid part (then owned).
struct record_ref {
    // Points either into the template's own bytes or at owned's buffer, so it is valid only while
    // the template and this record_ref both live.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // Empty when data points into the template; otherwise it holds the built record and frees it
    // when the record_ref goes out of scope.
    buffer owned;
};

// The image quality of a card template, 0 when it has none.
uint8_t card_quality(const kv_template* tpl)
{
    // Zero-initialised so that a failed parse leaves no stale length or value behind.
    kv_tlv_item info{};
    uint8_t quality = 0;
    // Parses the template's bytes to find the image-information item, then reads the quality from
    // it; a failure at either step gives 0, so a template without that element looks like quality
    // 0.
    if (kv_bit_parse(kv_template_get_data(tpl), kv_template_get_size(tpl), nullptr, nullptr, nullptr, &info) !=
            KV_OK ||
        kv_image_info_read(info.value, info.length, nullptr, nullptr, &quality) != KV_OK)
        return 0;
    return quality;
}

// For the record verify: its own record, or the coarse grid with the
// image quality as flag byte. The part lookup's status, else 3.
kv_status quality_record(const kv_template* tpl, record_ref* out)
{
    // A grid-type template is compared as stored: nothing is built, owned stays empty and no
    // quality is written into it.
    if (kv_template_get_type(tpl) == KV_TEMPLATE_EHM_GRID) {
        out->data = kv_template_get_data(tpl);
        out->length = kv_template_get_size(tpl);
        return KV_OK;
    }
    // Read before the part lookup; it is passed by address to the record builder as the flag
    // byte's source.
    const uint8_t quality = card_quality(tpl);
    const uint8_t* part = nullptr;
    uint32_t size = 0;
    // A template without a grid part fails with the lookup's own status, unmapped.
    if (kv_status s = kv_template_get_part(tpl, KV_TEMPLATE_EHM_GRID, &part, &size)) return s;
    uint8_t* raw = nullptr;
    uint16_t length = 0;
    // The argument 1 sits where kv_ehm_verify_body passes coarse_only, so only the coarse grid is
    // built; any builder failure becomes KV_ERR_MALFORMED, whatever its status.
    if (kv_ehm_record_from_type66(part, size, &raw, &length, nullptr, nullptr, nullptr, nullptr, 1, &quality,
                                  nullptr) != KV_OK)
        return KV_ERR_MALFORMED;
    // owned takes raw before data is set, so the built record is freed with the caller's
    // record_ref on every later return path.
    out->owned.reset(raw);
    out->data = raw;
    out->length = length;
    return KV_OK;
}

// Releases the caller's transform and nulls it; a null pointer-to-pointer is accepted. Callers
// must read the transform before calling this.
void consume(kv_transform** transform)
{
    if (transform) {
        kv_transform_release(*transform);
        *transform = nullptr;
    }
}

}  // namespace

// Takes the caller's alignment if any, builds both coarse records with qualities as flag bytes,
// runs the record matcher once, and packs its score and sixteen statistics into a 17-word vector.
kv_status kv_ehm_record_verify(kv_context* context, kv_template* reference, kv_template* probe,
                               uint16_t** scores, uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    // Without a transform the zero alignment is passed, but USE_ALIGNMENT stays off, so the
    // matcher does not evaluate it as given.
    kv_ehm_alignment align{0, 0, 0};
    uint32_t options = 0;
    if (transform && *transform) {
        align = {kv_transform_get_angle(*transform), kv_transform_get_dx(*transform),
                 kv_transform_get_dy(*transform)};
        options |= KV_EHM_OPT_USE_ALIGNMENT;
    }
    // Consumed before any failure return, so the caller's transform is released on every path and
    // *transform stays null unless the match succeeds.
    consume(transform);

    // Both own their built records until the function returns.
    record_ref r, p;
    if (kv_status s = quality_record(reference, &r)) return s;
    if (kv_status s = quality_record(probe, &p)) return s;
    if (kv_params_get_algorithm_360(context)) options |= KV_EHM_OPT_ALL_ROTATIONS;
    options |= KV_EHM_OPT_STATISTICS;

    // The work size the matcher needs, or 0 for a pair it cannot take, which is reported here as
    // KV_ERR_MALFORMED.
    const uint16_t work_size = kv_ehm_record_check_pair(r.data, r.length, p.data, p.length, options);
    if (work_size == 0) return KV_ERR_MALFORMED;
    buffer work(static_cast<uint8_t*>(kv_malloc(work_size)));
    if (!work) return KV_ERR_NO_MEMORY;
    // Word 1 is preset to the capacity before the match; word 0 receives the score and words 3 to
    // 18 the sixteen statistics copied below.
    uint16_t block[KV_EHM_STATS_WORDS] = {};
    block[1] = KV_EHM_STATS_CAPACITY;
    // Kept rather than returned at once: the score vector is built even when the match fails.
    const kv_status matched =
        kv_ehm_record_match(work.get(), work_size, r.data, r.length, p.data, p.length, 0, block, nullptr, &align,
                            options);

    *count = KV_EHM_RECORD_SCORES;
    // On failed allocation *count is already 17 while *scores stays null.
    auto* vector = static_cast<uint16_t*>(kv_malloc(KV_EHM_RECORD_SCORES * sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    // Layout is block[0] then block[3..18]: 1 + 16 = 17 words; block words 1 and 2 are dropped.
    vector[0] = block[0];
    std::copy(block + 3, block + 3 + 16, vector + 1);
    // The vector is the caller's from here on, also when the match failed.
    *scores = vector;
    // The vector is already handed out, and *transform stays null from consume.
    if (matched != KV_OK) return KV_ERR_FAILURE;
    // align was passed by address to the matcher, so the transform reports the alignment it left
    // there; the DPI defaults to 500 when unset.
    if (transform) {
        const auto dpi = static_cast<int16_t>(kv_params_get_int(context, KV_KEY_EXTRACTOR_DPI, 500));
        *transform = kv_transform_create_at(static_cast<int16_t>(align.dx), static_cast<int16_t>(align.dy),
                                            align.angle, dpi);
        if (!*transform) return KV_ERR_NO_MEMORY;
    }
    return KV_OK;
}

// The template arguments are unused; a zero record score means no match, so 0 is returned with
// KV_OK without consulting the model.
kv_status kv_ehm_record_score(kv_context* context, kv_template*, kv_template*, const uint16_t* scores,
                              uint32_t count, const kv_verifier_model* model, uint16_t* score)
{
    *score = 0;
    if (count != KV_EHM_RECORD_SCORES) return KV_ERR_FAILURE;
    if (scores[0] == 0) return KV_OK;
    return kv_verifier_model_score(context, scores, KV_EHM_RECORD_SCORES, model, score);
}

// Compares the orientation and frequency histograms of the two grid records, either as stored or
// built from grid parts, and returns three words.
kv_status kv_ehm_compare_records(kv_context*, kv_template* reference, kv_template* probe, uint16_t** scores,
                                 uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    // This operation never hands out a transform, so the caller's one is simply released.
    consume(transform);

    // Receives the two histogram scores; third stays 0 unless built records have equal lengths.
    uint16_t out[2] = {};
    uint16_t third = 0;
    kv_status compared;
    // Two grid templates are compared byte for byte as stored, and third stays 0 on this path.
    if (kv_template_get_type(reference) == KV_TEMPLATE_EHM_GRID &&
        kv_template_get_type(probe) == KV_TEMPLATE_EHM_GRID) {
        compared = kv_ehm_record_compare_histograms(kv_template_get_data(reference), kv_template_get_size(reference),
                                                    kv_template_get_data(probe), kv_template_get_size(probe), out);
    } else {
        // Otherwise both templates need a grid part; builder failures are passed through
        // kv_status_map.
        const uint8_t *part_r, *part_p;
        uint32_t size_r, size_p;
        if (kv_status s = kv_template_get_part(reference, KV_TEMPLATE_EHM_GRID, &part_r, &size_r)) return s;
        if (kv_status s = kv_template_get_part(probe, KV_TEMPLATE_EHM_GRID, &part_p, &size_p)) return s;
        uint8_t* raw = nullptr;
        uint16_t length_r = 0, length_p = 0;
        if (kv_status s = kv_ehm_record_from_type66(part_r, size_r, &raw, &length_r, nullptr, nullptr, nullptr,
                                                    nullptr, 1, nullptr, nullptr))
            return kv_status_map(static_cast<uint32_t>(s));
        // Owns the reference record before raw is reused for the probe.
        const buffer record_r(raw);
        if (kv_status s = kv_ehm_record_from_type66(part_p, size_p, &raw, &length_p, nullptr, nullptr, nullptr,
                                                    nullptr, 1, nullptr, nullptr))
            return kv_status_map(static_cast<uint32_t>(s));
        const buffer record_p(raw);
        compared = kv_ehm_record_compare_histograms(record_r.get(), length_r, record_p.get(), length_p, out);
        // The length term is 300 minus the difference of the part sizes: parts of 420 and 400
        // bytes give gap 20 and third 280.
        if (length_r == length_p) {
            const uint32_t gap = size_r > size_p ? size_r - size_p : size_p - size_r;
            third = static_cast<uint16_t>(300 - gap);
        }
    }
    // Both built records have already been freed at the end of the block above.
    if (compared != KV_OK) return kv_status_map(static_cast<uint32_t>(compared));
    *count = KV_EHM_COMPARE_SCORES;
    // On failed allocation *count is already 3 while *scores stays null.
    auto* vector = static_cast<uint16_t*>(kv_malloc(KV_EHM_COMPARE_SCORES * sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    vector[0] = out[0];
    vector[1] = out[1];
    vector[2] = third;
    *scores = vector;
    return KV_OK;
}

kv_status kv_ehm_combine3(kv_context*, kv_template*, kv_template*, const uint16_t* scores, uint32_t count,
                          const kv_verifier_model*, uint16_t* score)
{
    *score = 0;
    if (count != KV_EHM_COMPARE_SCORES) return KV_ERR_FAILURE;
    *score = static_cast<uint16_t>((uint32_t{scores[1]} + scores[2]) * 3 + uint32_t{scores[0]} * 2);
    return KV_OK;
}

// Each slot pairs a verify operation with its score operation; the third member is null for both.
const kv_verifier_slot kv_slot_ehm_records = {kv_ehm_compare_records, kv_ehm_combine3, nullptr};
const kv_verifier_slot kv_slot_ehm_record = {kv_ehm_record_verify, kv_ehm_record_score, nullptr};

// The verifier slots of the cell-grid link.
#include "core/kv_kept.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"

const kv_verifier_slot kv_slot_minutiae_link = {kv_minutiae_verify, kv_minutiae_link_clear, nullptr};
const kv_verifier_slot kv_slot_minutiae_link_variant = {kv_minutiae_verify_variant, kv_minutiae_link_clear,
                                                        nullptr};

namespace {

void free_probe(void* probe)
{
    kv_cell_probe_free(static_cast<kv_cell_probe*>(probe));
}

}  // namespace

kv_status kv_minutiae_verify_with(kv_context* context, kv_template* reference, kv_template* probe,
                                  uint16_t** scores, uint8_t* count, kv_transform** alignment,
                                  const kv_cell_match_params* params, kv_cell_transform_maker make)
{
    if (count)
        *count = 0;
    if (scores)
        *scores = nullptr;
    if (!scores || !count)
        return KV_ERR_BAD_ARGUMENT;
    if (!alignment || !*alignment)
        return KV_ERR_WRONG_TYPE;

    // Both sides' decoded grids (and the probe's rendering) are kept with
    // their templates: a search compares the probe with every stored
    // template, an enrolment each accepted sample with every new one. A kept
    // form was read and decoded without fault, so its lookup and decoding
    // are skipped and every other check keeps its order.
    auto* kept_ref = static_cast<kv_cell_probe*>(kv_template_get_decoded(reference, KV_DECODED_CELL_GRID));
    auto* prepared = static_cast<kv_cell_probe*>(kv_template_get_decoded(probe, KV_DECODED_CELL_GRID));
    const uint8_t* ref_body = nullptr;
    const uint8_t* probe_body = nullptr;
    uint32_t ref_size = 0, probe_size = 0;
    kv_status status = KV_OK;
    if (!kept_ref) {
        status = kv_template_get_part(reference, KV_TEMPLATE_CELL_GRID, &ref_body, &ref_size);
        if (status != KV_OK)
            return status;
    }
    if (!prepared) {
        status = kv_template_get_part(probe, KV_TEMPLATE_CELL_GRID, &probe_body, &probe_size);
        if (status != KV_OK)
            return status;
    }

    // The keypoint alignment, read at the extractor's resolution: the score
    // model was fitted with the translation in these units.
    const int32_t dpi = kv_params_get_int(context, KV_KEY_EXTRACTOR_DPI, 500);
    int16_t dx = 0, dy = 0;
    uint8_t angle = 0;
    kv_transform_get_at(*alignment, &dx, &dy, &angle, dpi);
    kv_cell_alignment a{angle, dx, dy};

    // Forms a template cannot keep are freed here.
    using probe_ptr = std::unique_ptr<kv_cell_probe, decltype(&kv_cell_probe_free)>;
    probe_ptr unkept_ref(nullptr, &kv_cell_probe_free), unkept(nullptr, &kv_cell_probe_free);
    // Decodes a template's grid and keeps it with the template where it can.
    const auto prepare = [](kv_template* tpl, const uint8_t* body, uint32_t size, kv_cell_probe** form,
                            probe_ptr& unkept_form) {
        const kv_status st = kv_cell_probe_prepare(body, size, form);
        if (st == KV_OK && !kv_template_set_decoded(tpl, KV_DECODED_CELL_GRID, *form, free_probe))
            unkept_form.reset(*form);
        return st;
    };
    if (!kept_ref) {
        status = prepare(reference, ref_body, ref_size, &kept_ref, unkept_ref);
        if (status != KV_OK)
            return kv_status_map(uint32_t(status));
        // A template compared with itself now holds its form.
        if (probe == reference)
            prepared = static_cast<kv_cell_probe*>(kv_template_get_decoded(probe, KV_DECODED_CELL_GRID));
    }
    if (!prepared) {
        status = prepare(probe, probe_body, probe_size, &prepared, unkept);
        if (status != KV_OK)
            return kv_status_map(uint32_t(status));
    }

    uint16_t values[KV_CELL_SCORE_COUNT];
    uint8_t n = KV_CELL_SCORE_COUNT;
    status = kv_minutiae_match_prepared(kept_ref->grid, prepared, values, &n, &a, params);
    if (status != KV_OK)
        return kv_status_map(uint32_t(status));
    if (n != KV_CELL_SCORE_COUNT)
        return KV_ERR_WRONG_TYPE;

    auto* out = static_cast<uint16_t*>(kv_malloc(sizeof values));
    if (!out)
        return KV_ERR_NO_MEMORY;
    std::memcpy(out, values, sizeof values);
    kv_transform* made = make(int16_t(a.d1), int16_t(a.d2), a.angle, int16_t(dpi));
    kv_transform_release(*alignment);
    *alignment = made;
    if (!made) {
        kv_free(out);
        return KV_ERR_NO_MEMORY;
    }
    *scores = out;
    *count = KV_CELL_SCORE_COUNT;
    return KV_OK;
}

kv_status kv_minutiae_verify(kv_context* context, kv_template* reference, kv_template* probe,
                             uint16_t** scores, uint8_t* count, kv_transform** alignment)
{
    return kv_minutiae_verify_with(context, reference, probe, scores, count, alignment,
                                   &kv_cell_match_defaults, kv_transform_create_at);
}

kv_status kv_minutiae_verify_variant(kv_context* context, kv_template* reference, kv_template* probe,
                                     uint16_t** scores, uint8_t* count, kv_transform** alignment)
{
    return kv_minutiae_verify_with(context, reference, probe, scores, count, alignment,
                                   &kv_cell_match_variant, kv_transform_create_at);
}

kv_status kv_minutiae_link_clear(kv_context*, kv_template*, kv_template*, const uint16_t*, uint32_t,
                                 const kv_verifier_model*, uint16_t* score)
{
    if (score)
        *score = 0;
    return KV_ERR_WRONG_TYPE;
}

// Fixtures of the chain and verification tests: a fake verifier whose raw
// score is written in the sub-template itself, hand-made multi-templates of
// such sub-templates, and an algorithm around a chain of fake links.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/multitemplate/kv_multitemplate.h"
#include "support/owned_handles.h"

namespace chain_test {

using owned_handles::Alg;
using owned_handles::Result;
using owned_handles::Tpl;

// Every comparison the fake verifier made: the tag of the sub-template.
inline std::vector<uint8_t> g_compared;

// A sub-template: its raw score (big-endian) and a tag.
inline Tpl sub(uint16_t score, uint8_t tag = 0)
{
    const uint8_t b[3] = {static_cast<uint8_t>(score >> 8), static_cast<uint8_t>(score), tag};
    return Tpl(kv_template_create(KV_TEMPLATE_KEYPOINTS, b, 3));
}

// The raw score is the one in the reference; the transform moves by the tag.
inline kv_status fake_verify(kv_context*, kv_template* reference, kv_template*, uint16_t** scores,
                             uint8_t* count, kv_transform** transform)
{
    const uint8_t* d = kv_template_get_data(reference);
    g_compared.push_back(d[2]);
    *scores = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    (*scores)[0] = static_cast<uint16_t>((d[0] << 8) | d[1]);
    *count = 1;
    if (transform) {
        kv_transform_release(*transform);
        *transform = kv_transform_create(d[2], 0, 0);
    }
    return KV_OK;
}

// The last gathered score.
inline kv_status last_score(kv_context*, kv_template*, kv_template*, const uint16_t* scores, uint32_t count,
                            const kv_verifier_model*, uint16_t* score)
{
    *score = count ? scores[count - 1] : 0;
    return KV_OK;
}

inline const kv_verifier_slot kFakeSlot = {fake_verify, last_score, nullptr};
// The same verifier without a model in the list.
inline const kv_verifier_slot kUnmodelledSlot = {fake_verify, last_score, nullptr};
// One raw score passed through (the slots fold their scores themselves).
inline kv_status pass_through(const uint32_t* values, uint8_t count, const kv_score_model_input*,
                              int32_t* result)
{
    *result = count ? static_cast<int32_t>(values[0]) : 0;
    return KV_OK;
}
// A model without a false-accept table: calibrated scores are the raw ones.
inline const kv_verifier_model kFakeModel = {&kFakeSlot, 0, {nullptr, 16, 1, pass_through}, nullptr};
inline const kv_verifier_model* const kFakeModels[] = {&kFakeModel, nullptr};

inline kv_algorithm_link* fake_link(uint32_t accept = 0, uint32_t reject = 0,
                                    const kv_verifier_slot* slot = &kFakeSlot)
{
    return kv_algorithm_link_create(nullptr, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_KEYPOINTS, nullptr, slot,
                                    slot, accept, reject);
}

// An algorithm (on its own new context) around the links, with the fake model.
inline Alg algorithm_of(std::initializer_list<kv_algorithm_link*> links)
{
    kv_list* chain = kv_list_create();
    for (kv_algorithm_link* l : links)
        kv_algorithm_chain_append(chain, l);
    Alg a(kv_algorithm_create_base(nullptr, chain, KV_TEMPLATE_KEYPOINTS, 1, 1, nullptr, 0, nullptr, 0,
                                   nullptr));
    kv_algorithm_set_descriptor(a.get(), kFakeModels);
    return a;
}

// A serialised multi-template of the sub-templates; entries listed in
// `inactive` (by position) carry an inactive placement record.
inline Tpl reference(const std::vector<uint16_t>& scores, uint8_t first_tag = 0,
                     const std::vector<size_t>& inactive = {})
{
    kv_multitemplate* mt = kv_multitemplate_create(255);
    for (size_t i = 0; i < scores.size(); ++i) {
        Tpl t = sub(scores[i], static_cast<uint8_t>(first_tag + i));
        const auto key = static_cast<uint32_t>(10 + i);
        EXPECT_EQ(kv_mt_store_add_entry(mt->store, key, t.get()), KV_OK);
        for (size_t off : inactive)
            if (off == i) {
                const uint8_t rec[6] = {0, 0, 0, 0, 0, KV_MT_FLAG_INACTIVE};
                EXPECT_EQ(kv_mt_store_add(mt->store, key, KV_MT_ATTR_PLACEMENT, rec, 6), KV_OK);
            }
    }
    Tpl out(kv_multitemplate_to_template(mt, 0));
    kv_multitemplate_release(mt);
    return out;
}

inline std::vector<kv_template*> raw(const std::vector<Tpl>& v)
{
    std::vector<kv_template*> r;
    for (const Tpl& t : v)
        r.push_back(t.get());
    return r;
}

// Extracts a sub-template of the fake verifier from an image: its score is
// the first pixel times 256.
inline kv_status pixel_extract(kv_context*, kv_image* image, kv_id_ref*, uint32_t type, kv_template** out)
{
    const uint8_t b[3] = {kv_image_get_pixels(image)[0], 0, 7};
    *out = kv_template_create(type, b, 3);
    return *out ? KV_OK : KV_ERR_NO_MEMORY;
}
inline const kv_extractor kPixelExtractor = {pixel_extract, nullptr};

// A 4 x 4 image of one value, owned.
inline owned_handles::Image image_of(uint8_t value)
{
    const std::vector<uint8_t> px(16, value);
    return owned_handles::Image(kv_image_create(4, 4, 500, 500, px.data(), 0));
}

// One link that extracts with kPixelExtractor and verifies with the fake slot.
inline Alg extracting_algorithm()
{
    return algorithm_of(
        {kv_algorithm_link_create(&kPixelExtractor, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_KEYPOINTS, nullptr,
                                  &kFakeSlot, &kFakeSlot, 0, 0)});
}

}  // namespace chain_test

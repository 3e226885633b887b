// The verification entry points of an algorithm and the decision of one score.
#include "core/kv_context.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "image/classify/kv_classifier.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/scoring/kv_far_table.h"

namespace {

// Creates a result for count templates and runs verify_many with either the
// probe template or the image; with prefilters the image is first built into
// a probe template, which then stands in for it.
kv_status run_many(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count, kv_template* probe,
                   kv_image* image, std::uint32_t level, kv_verify_result** out)
{
    *out = kv_verify_result_create(count);
    // The result is stored in *out before anything else can fail, so on every later error the
    // caller still holds it and must release it; run_many_result and the guards in the entry
    // points do that.
    if (!*out)
        return KV_ERR_NO_MEMORY;
    // built owns the template made from the image and must outlive the verify_many call below,
    // because probe then points into it; it releases that template on every return.
    kv_template_ptr built;
    if (image && algorithm->prefilters) {
        kv_template* t = nullptr;
        // No finger is passed, so run_build hands the default template options to the build
        // operation; kv_algorithm_build_template also nulls t before building.
        const kv_status s = kv_algorithm_build_template(algorithm, image, nullptr, &t);
        built.reset(t);
        // A template left behind by a failed build is already owned by built and is released with
        // it.
        if (s != KV_OK)
            return s;
        probe = built.get();
        // Clearing image makes verify_many work from the built probe alone; a probe the caller
        // passed as well is replaced by the built one.
        image = nullptr;
    }
    // The check comes after the optional build, so an algorithm with prefilters but no verify_many
    // builds the probe and then returns KV_ERR_UNSUPPORTED.
    if (!algorithm->verify_many)
        return KV_ERR_UNSUPPORTED;
    return algorithm->verify_many(algorithm, templates, count, probe, image, level, *out);
}

// The _ex entries: the result itself is the output, handed over only on success.
kv_status run_many_result(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                          kv_template* probe, kv_image* image, std::uint32_t level, kv_verify_result** result)
{
    // Cleared before the argument checks, so *result reads null after every failure, bad arguments
    // included.
    if (result)
        *result = nullptr;
    // At least one of probe and image is needed; when both are given, run_many decides which one
    // is used.
    if (!algorithm || !templates || count == 0 || (!probe && !image) || !result)
        return KV_ERR_BAD_ARGUMENT;
    kv_verify_result* r = nullptr;
    // r may have been created before run_many failed, so it is released here rather than handed
    // out.
    const kv_status s = run_many(algorithm, templates, count, probe, image, level, &r);
    if (s == KV_OK)
        *result = r;
    else
        kv_verify_result_release(r);
    return s;
}

// Each output the caller passed is reset before any check, so a failed call never leaves an
// earlier value in it; null outputs are skipped.
void clear_outputs(std::uint32_t* decision, kv_transform** transform, std::uint32_t* matching_index,
                   std::uint32_t* sub_index, kv_template** probe_out)
{
    if (decision)
        *decision = 0;
    if (transform)
        *transform = nullptr;
    if (matching_index)
        *matching_index = 0;
    if (sub_index)
        *sub_index = 0;
    if (probe_out)
        *probe_out = nullptr;
}

// decision must be non-null, which every caller checks. The transform and the probe template are
// retained, so the caller gets its own reference that survives the release of r by the caller's
// guard.
void take_outputs(const kv_verify_result* r, std::uint32_t* decision, kv_transform** transform,
                  std::uint32_t* matching_index, std::uint32_t* sub_index, kv_template** probe_out)
{
    *decision = static_cast<std::uint32_t>(r->decision);
    if (transform)
        *transform = kv_transform_retain(r->transform);
    if (probe_out)
        *probe_out = kv_template_retain(r->probe_template);
    if (matching_index)
        *matching_index = static_cast<std::uint32_t>(r->matching_index);
    if (sub_index)
        *sub_index = r->entry_index;
}

}  // namespace

kv_status kv_algorithm_verify_templates(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                        kv_image* image, std::uint32_t level, std::uint32_t* decision,
                                        kv_transform** transform, std::uint32_t* matching_index,
                                        std::uint32_t* sub_index, kv_template** probe_out)
{
    // Outputs are cleared even when the arguments are bad, so they are defined on every return.
    clear_outputs(decision, transform, matching_index, sub_index, probe_out);
    // This entry takes only an image; the probe is either the image itself or a template that
    // run_many builds from it when the algorithm has prefilters.
    if (!algorithm || !templates || count == 0 || !image || !decision)
        return KV_ERR_BAD_ARGUMENT;
    kv_verify_result* r = nullptr;
    const kv_status s = run_many(algorithm, templates, count, nullptr, image, level, &r);
    // The guard releases the result on every path; take_outputs retains whatever it hands out, so
    // nothing the caller receives depends on r.
    const kv_verify_result_ptr guard(r);
    if (s == KV_OK)
        take_outputs(r, decision, transform, matching_index, sub_index, probe_out);
    return s;
}

kv_status kv_algorithm_verify_templates_full(kv_algorithm* algorithm, kv_template** templates,
                                             std::uint8_t count, kv_image* image, std::uint32_t level,
                                             kv_classifier* classifier, std::uint32_t* decision,
                                             kv_transform** transform, std::uint32_t* matching_index,
                                             std::uint32_t* sub_index, kv_template** probe_out,
                                             std::uint16_t* classifier_score)
{
    clear_outputs(decision, transform, matching_index, sub_index, probe_out);
    // Unlike the other outputs, classifier_score is required, and it is checked first; when it is
    // null the call fails after only the other outputs have been cleared.
    if (!classifier_score)
        return KV_ERR_BAD_ARGUMENT;
    *classifier_score = 65535;
    // From here on *classifier_score holds 65535 unless an accepted finger gets a score, so a
    // rejection or a failure leaves it at 65535.
    if (!algorithm || !templates || count == 0 || !image || !decision)
        return KV_ERR_BAD_ARGUMENT;
    kv_verify_result* r = nullptr;
    const kv_status s = run_many(algorithm, templates, count, nullptr, image, level, &r);
    const kv_verify_result_ptr guard(r);
    if (s != KV_OK)
        return s;
    // An accepted finger is also scored by the classifier; when that fails,
    // its status is returned and nothing of the verification is handed out.
    if (r->decision) {
        // The classifier reads the caller's original image, not a prefiltered copy or the probe
        // template built from it.
        std::uint16_t score = 65535;
        const kv_status c = kv_classifier_get_score(classifier, image, &score);
        if (c != KV_OK)
            return c;
        *classifier_score = score;
    }
    // Outputs are handed out only once the classifier step has succeeded or has been skipped for a
    // rejected finger.
    take_outputs(r, decision, transform, matching_index, sub_index, probe_out);
    return KV_OK;
}

kv_status kv_algorithm_verify_templates_ex(kv_algorithm* algorithm, kv_template** templates,
                                           std::uint8_t count, kv_image* image, std::uint32_t level,
                                           kv_verify_result** result)
{
    // No probe is passed, so run_many_result requires the image.
    return run_many_result(algorithm, templates, count, nullptr, image, level, result);
}

kv_status kv_algorithm_verify_probe_template(kv_algorithm* algorithm, kv_template** templates,
                                             std::uint8_t count, kv_template* probe, std::uint32_t level,
                                             std::uint32_t* decision, kv_transform** transform,
                                             std::uint32_t* matching_index, std::uint32_t* sub_index)
{
    // probe_out is not offered, because the caller already holds the probe.
    clear_outputs(decision, transform, matching_index, sub_index, nullptr);
    if (!algorithm || !templates || count == 0 || !probe || !decision)
        return KV_ERR_BAD_ARGUMENT;
    kv_verify_result* r = nullptr;
    // With no image passed, run_many never builds a template and hands the caller's probe straight
    // to verify_many.
    const kv_status s = run_many(algorithm, templates, count, probe, nullptr, level, &r);
    const kv_verify_result_ptr guard(r);
    if (s == KV_OK)
        take_outputs(r, decision, transform, matching_index, sub_index, nullptr);
    return s;
}

kv_status kv_algorithm_verify_probe_template_ex(kv_algorithm* algorithm, kv_template** templates,
                                                std::uint8_t count, kv_template* probe, std::uint32_t level,
                                                kv_verify_result** result)
{
    return run_many_result(algorithm, templates, count, probe, nullptr, level, result);
}

kv_status kv_algorithm_verify_many(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                   kv_template* probe, kv_image* image, std::uint32_t level,
                                   kv_verify_result* result)
{
    // Here the caller creates and owns result; a missing verify_many counts as a bad argument
    // here, whereas run_many reports it as unsupported.
    if (!algorithm || !result || !algorithm->verify_many)
        return KV_ERR_BAD_ARGUMENT;
    kv_template_ptr built;
    // A template is built only when no probe was given, so when both are passed the image travels
    // on to verify_many alongside the probe.
    if (image && !probe && algorithm->prefilters) {
        kv_template* t = nullptr;
        const kv_status s = kv_algorithm_build_template(algorithm, image, nullptr, &t);
        built.reset(t);
        if (s != KV_OK)
            return s;
        probe = built.get();
        image = nullptr;
    }
    // result is filled in place; on failure it keeps whatever verify_many wrote.
    return algorithm->verify_many(algorithm, templates, count, probe, image, level, result);
}

kv_status kv_algorithm_verify_score(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                    kv_template* probe, std::uint16_t* score, kv_transform** transform)
{
    // Both outputs are zeroed first, so a failed call reports score 0 and no transform.
    if (score)
        *score = 0;
    if (transform)
        *transform = nullptr;
    // This entry uses the algorithm's single verify operation, not verify_many, and takes no
    // level, so no decision is made.
    if (!algorithm || !templates || count == 0 || !probe || !score || !algorithm->verify)
        return KV_ERR_BAD_ARGUMENT;
    kv_verify_result* r = kv_verify_result_create(count);
    if (!r)
        return KV_ERR_NO_MEMORY;
    const kv_verify_result_ptr guard(r);
    const kv_status s = algorithm->verify(algorithm, templates, count, probe, r);
    if (s == KV_OK) {
        *score = static_cast<std::uint16_t>(r->best_score);
        if (transform)
            *transform = kv_transform_retain(r->transform);
    }
    return s;
}

kv_status kv_algorithm_verify_many_score(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                         kv_template* probe, std::uint16_t* score)
{
    if (score)
        *score = 0;
    if (!algorithm || !templates || count == 0 || !probe || !score)
        return KV_ERR_BAD_ARGUMENT;
    kv_verify_result* r = nullptr;
    // KV_LEVEL_NO_DECISION asks verify_many only for a score; the result's decision is ignored.
    const kv_status s = run_many(algorithm, templates, count, probe, nullptr, KV_LEVEL_NO_DECISION, &r);
    const kv_verify_result_ptr guard(r);
    if (s == KV_OK)
        *score = static_cast<std::uint16_t>(r->best_score);
    return s;
}

kv_status kv_algorithm_decide(kv_algorithm* algorithm, std::uint16_t score, std::uint32_t level,
                              std::uint32_t* decision)
{
    // Zeroed first, so any failure reads as a rejection.
    if (decision)
        *decision = 0;
    if (!algorithm || !decision)
        return KV_ERR_BAD_ARGUMENT;
    // The model is looked up by the key of the chain's last link.
    const kv_verifier_slot* key = kv_algorithm_get_last_link_key(algorithm);
    const kv_verifier_model* model = nullptr;
    // Without full rotation the model of variant 1 applies where there is one.
    if (kv_params_get_algorithm_360(algorithm->context) == 0)
        model = kv_model_entry_find(algorithm->models, key, 1);
    // Variant 0 is used when algorithm_360 is nonzero or no variant-1 model exists; for example,
    // with algorithm_360 at 0 and only a variant-0 model, the first lookup gives null and this one
    // finds it.
    if (!model)
        model = kv_model_entry_find(algorithm->models, key, 0);
    // A model without a FAR table cannot turn a score into a decision, so both cases give
    // KV_ERR_WRONG_TYPE.
    if (!model || !model->far_table)
        return KV_ERR_WRONG_TYPE;
    return kv_decide_threshold(algorithm->context, score, 1, level, model->far_table, decision, nullptr);
}

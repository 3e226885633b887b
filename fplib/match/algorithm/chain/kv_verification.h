// Verification and template update through an algorithm: the entry points
// that the exports and the enrolment sessions call, the preparation of the
// stored templates (anything but a multi-template is wrapped into a
// one-sample multi-template), the decision of one score at a level, and the
// wrap of templates into one multi-template with the algorithm's settings.
//
// Stored templates come as an array of at most 255 kv_template pointers;
// they are borrowed and never changed. Outputs are cleared before any work;
// results, transforms and templates handed out are the caller's references.
// An update never changes the stored template: it returns a new serialised
// multi-template, or none.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_settings.h"

struct kv_algorithm;
struct kv_image;
struct kv_classifier;
struct kv_mt_writer;
struct kv_template;
struct kv_transform;
struct kv_verify_result;

// Verifies an image against the templates at a level. decision is required;
// the other outputs are optional. 2 a missing argument; 9; 17 no probe
// template could be built; else the verification's status.
kv_status kv_algorithm_verify_templates(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                        kv_image* image, std::uint32_t level, std::uint32_t* decision,
                                        kv_transform** transform, std::uint32_t* matching_index,
                                        std::uint32_t* sub_index, kv_template** probe_out);
// The same, and for an accepted image its finger-image classifier score
// (classifier_score required; 65535 unless the verification accepts). When
// the classifier fails its status is returned and no output is written.
kv_status kv_algorithm_verify_templates_full(kv_algorithm* algorithm, kv_template** templates,
                                             std::uint8_t count, kv_image* image, std::uint32_t level,
                                             kv_classifier* classifier, std::uint32_t* decision,
                                             kv_transform** transform, std::uint32_t* matching_index,
                                             std::uint32_t* sub_index, kv_template** probe_out,
                                             std::uint16_t* classifier_score);
// The same, handing out the whole result (only on success).
kv_status kv_algorithm_verify_templates_ex(kv_algorithm* algorithm, kv_template** templates,
                                           std::uint8_t count, kv_image* image, std::uint32_t level,
                                           kv_verify_result** result);
// A probe template in place of the image.
kv_status kv_algorithm_verify_probe_template(kv_algorithm* algorithm, kv_template** templates,
                                             std::uint8_t count, kv_template* probe, std::uint32_t level,
                                             std::uint32_t* decision, kv_transform** transform,
                                             std::uint32_t* matching_index, std::uint32_t* sub_index);
kv_status kv_algorithm_verify_probe_template_ex(kv_algorithm* algorithm, kv_template** templates,
                                                std::uint8_t count, kv_template* probe, std::uint32_t level,
                                                kv_verify_result** result);
// The algorithm's verify_many into the caller's result; with prefilters an
// image is first built into the probe template.
kv_status kv_algorithm_verify_many(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                   kv_template* probe, kv_image* image, std::uint32_t level,
                                   kv_verify_result* result);
// The best raw score of one link (the verify operation), and its alignment.
kv_status kv_algorithm_verify_score(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                    kv_template* probe, std::uint16_t* score, kv_transform** transform);
// The best score of verify_many without a decision (level 28).
kv_status kv_algorithm_verify_many_score(kv_algorithm* algorithm, kv_template** templates, std::uint8_t count,
                                         kv_template* probe, std::uint16_t* score);
// Decides one score of the last link's model at a level, for one compared
// sub-template. 1 no model or no false-accept table; 2 a missing argument.
kv_status kv_algorithm_decide(kv_algorithm* algorithm, std::uint16_t score, std::uint32_t level,
                              std::uint32_t* decision);

// Updates the stored multi-template with probe templates. *updated is a new
// template only when the update changed something. 9 a stored template that
// does not read; else the update's status.
kv_status kv_algorithm_update_multitemplate(kv_algorithm* algorithm, kv_template* stored,
                                            kv_template** probes, std::uint32_t count, kv_template** updated);
// Updates with the probe of a verification result (its template completed
// from its image); *updated is always a new template on success.
kv_status kv_algorithm_update_multitemplate_ex(kv_algorithm* algorithm, kv_template* stored,
                                               kv_verify_result* result, kv_template** updated);
// The same two, serialising through the given writer when it is not null.
kv_status kv_algorithm_update_multitemplate_header(kv_algorithm* algorithm, kv_template* stored,
                                                   kv_template** probes, std::uint32_t count,
                                                   kv_template** updated, const kv_mt_writer* writer,
                                                   void* writer_ctx);
kv_status kv_algorithm_update_multitemplate_ex_header(kv_algorithm* algorithm, kv_template* stored,
                                                      kv_verify_result* result, kv_template** updated,
                                                      const kv_mt_writer* writer, void* writer_ctx);

// A new array of count templates: multi-templates retained, any other wrapped
// into a one-sample multi-template. Null when a wrap fails or memory runs
// out; free with kv_algorithm_release_templates.
kv_template** kv_algorithm_prepare_templates(kv_algorithm* algorithm, std::uint8_t count,
                                             kv_template** templates);
void kv_algorithm_release_templates(kv_template** templates, std::uint8_t count);

// Wraps the templates into one multi-template with the algorithm's capacity,
// header value, selection pass and update flags, serialised into *out.
kv_status kv_algorithm_make_multitemplate(kv_algorithm* algorithm, kv_template** templates,
                                          std::uint8_t count, kv_template** out);
// Serialised through the writer when it is not null.
kv_status kv_algorithm_make_multitemplate_header(kv_algorithm* algorithm, kv_template** templates,
                                                 std::uint8_t count, kv_template** out,
                                                 const kv_mt_writer* writer, void* writer_ctx);
// The same two, marking the groups right after the header value is set.
kv_status kv_algorithm_make_multitemplate_grouped(kv_algorithm* algorithm, kv_template** templates,
                                                  std::uint8_t count, kv_template** out);
kv_status kv_algorithm_make_multitemplate_grouped_header(kv_algorithm* algorithm, kv_template** templates,
                                                         std::uint8_t count, kv_template** out,
                                                         const kv_mt_writer* writer, void* writer_ctx);

// The key of the entry that `index` names when counting the reference's
// active sub-templates as the verification does; 0x80000000 when none.
std::uint32_t kv_multitemplate_active_key(const kv_template* reference, std::uint32_t index);

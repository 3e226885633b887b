// The main keypoint link's template update: keypoints that two aligned
// templates share exchange descriptors, so that a keypoint cut by one
// image's edge takes the descriptors its partner computed well inside the
// other image.
#include <memory>
#include <vector>

#include "core/kv_container.h"
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using buffer = kv_malloc_ptr<uint8_t>;

// Keypoints this close to an edge have descriptors computed partly from
// outside the image.
constexpr int32_t kEdge = 9;

// True when k lies at least kEdge pixels inside every side, bounds included: with width 100, x
// from 9 to 91 counts as inner.
bool inner(const kv_keypoint_set* set, const kv_keypoint& k)
{
    return k.x >= kEdge && k.x <= set->width - kEdge && k.y >= kEdge && k.y <= set->height - kEdge;
}

// Pulls a mapped coordinate into 0..size-1 so it fits the keypoint's 16-bit field: with size 100,
// -3 becomes 0 and 120 becomes 99.
uint16_t clamp_to(int32_t v, int32_t size)
{
    if (v > size - 1) v = size - 1;
    if (v < 0) v = 0;
    return static_cast<uint16_t>(v);
}

// One serialized keypoint body with its length in bytes; data owns the buffer.
struct body {
    buffer data;
    uint32_t size = 0;
};

// Exchanges descriptors between the inlier pairs of the two sets and writes
// both sets back.
kv_status update_align(const uint8_t* body_a, uint32_t size_a, const uint8_t* body_b, uint32_t size_b,
                       const kv_rigid_q14* t, uint32_t descriptors, int replace_position, body* out_a,
                       body* out_b)
{
    // raw is reused for both parses, and each result is wrapped at once, so a failed second parse
    // still frees the first set.
    kv_keypoint_set* raw = nullptr;
    if (kv_status s = kv_keypoints_parse(body_a, size_a, 0, 0, &raw)) return s;
    const kv_keypoint_set_ptr a(raw);
    if (kv_status s = kv_keypoints_parse(body_b, size_b, 0, 0, &raw)) return s;
    const kv_keypoint_set_ptr b(raw);

    const kv_descriptor_list types = kv_descriptor_types_select(descriptors);
    // Room for a->count + b->count + 1 pairs; found tells how many the alignment fills.
    std::vector<kv_keypoint_pair> inliers(static_cast<size_t>(a->count) + static_cast<size_t>(b->count) + 1);
    kv_alignment_stats stats{};
    uint16_t found = 0;
    int32_t weighted = 0;
    // Pairs of keypoints that agree under t; in each pair, first indexes a's records and second
    // indexes b's.
    if (kv_status s = kv_alignment_inliers(a.get(), b.get(), nullptr, t, &types, 0, 0, &stats, inliers.data(),
                                           &found, &weighted))
        return s;

    // Only a pair with exactly one inner keypoint changes: the inner one gives its descriptors to
    // its partner. Pairs where both or neither are inner keep what they have.
    for (uint32_t k = 0; k < found; ++k) {
        kv_keypoint& ka = a->records[inliers[k].first];
        kv_keypoint& kb = b->records[inliers[k].second];
        const bool in_a = inner(a.get(), ka);
        const bool in_b = inner(b.get(), kb);
        if (in_a && !in_b) {
            // Destination first: kb takes ka's descriptors.
            kv_keypoint_copy_descriptors(&kb, &ka);
            if (replace_position) {
                int32_t x = 0, y = 0;
                // The forward transform carries a's position into b's frame, and the result is
                // clamped to b's size.
                kv_point_transform_q14(t, ka.x, ka.y, &x, &y);
                kb.x = clamp_to(x, b->width);
                kb.y = clamp_to(y, b->height);
            }
        } else if (!in_a && in_b) {
            kv_keypoint_copy_descriptors(&ka, &kb);
            if (replace_position) {
                int32_t x = 0, y = 0;
                // The inverse transform carries b's position back into a's frame.
                kv_point_transform_inverse_q14(t, kb.x, kb.y, &x, &y);
                ka.x = clamp_to(x, a->width);
                ka.y = clamp_to(y, a->height);
            }
        }
    }

    // data is reused for both calls. Each buffer is handed to its body straight away, so if b's
    // serialize fails, out_a still frees a's buffer.
    uint8_t* data = nullptr;
    if (kv_status s = kv_keypoints_serialize(a.get(), &data, &out_a->size)) return s;
    out_a->data.reset(data);
    if (kv_status s = kv_keypoints_serialize(b.get(), &data, &out_b->size)) return s;
    out_b->data.reset(data);
    return KV_OK;
}

// The template with its keypoint body replaced.
kv_template* with_body(kv_template* tpl, const body& b)
{
    // A template that is only keypoints is rebuilt from the new body and keeps the old image. Any
    // other template gets its keypoint entry replaced. Either way, null means failure.
    if (kv_template_get_type(tpl) == KV_TEMPLATE_KEYPOINTS) {
        kv_template* fresh = kv_template_create(KV_TEMPLATE_KEYPOINTS, b.data.get(), b.size);
        if (fresh) kv_template_set_image(fresh, kv_template_get_image(tpl));
        return fresh;
    }
    return kv_container_put_entry(tpl, KV_TEMPLATE_KEYPOINTS, b.data.get(), b.size);
}

}  // namespace

kv_status kv_cardo_link_update(kv_context* context, kv_template* first, kv_template** first_out,
                               kv_template* second, kv_template** second_out, kv_transform* transform)
{
    const int32_t descriptors = kv_params_get_int(context, KV_KEY_CARDO_DESCRIPTORS, 2);
    const int32_t disable = kv_params_get_int(context, KV_KEY_CARDO_UPDATE_DISABLE, 0);
    const int32_t replace = kv_params_get_int(context, KV_KEY_CARDO_UPDATE_REPLACE_POSITION, 0);
    // Outputs are nulled only after the disable check, so a disabled update leaves them as the
    // caller set them.
    if (disable != 0) return KV_OK;
    *first_out = nullptr;
    *second_out = nullptr;

    const uint8_t *body_a, *body_b;
    uint32_t size_a, size_b;
    // Part lookup failures are passed through kv_status_map, like update_align's.
    if (kv_status s = kv_template_get_part(first, KV_TEMPLATE_KEYPOINTS, &body_a, &size_a))
        return kv_status_map(static_cast<uint32_t>(s));
    if (kv_status s = kv_template_get_part(second, KV_TEMPLATE_KEYPOINTS, &body_b, &size_b))
        return kv_status_map(static_cast<uint32_t>(s));
    // The transform is read at the preferred resolution (500 unless set), so that its translation
    // is in the keypoints' pixels.
    kv_rigid_q14 t{};
    kv_rigid_q14_from_transform(&t, transform,
                                kv_params_get_int(context, KV_KEY_CARDO_PREFERRED_DPI, 500));

    body new_a, new_b;
    if (kv_status s = update_align(body_a, size_a, body_b, size_b, &t, static_cast<uint32_t>(descriptors),
                                   replace, &new_a, &new_b))
        return kv_status_map(static_cast<uint32_t>(s));
    kv_template* a = with_body(first, new_a);
    kv_template* b = with_body(second, new_b);
    // If either template could not be made, both are released and the outputs stay null.
    if (!a || !b) {
        kv_template_release(a);
        kv_template_release(b);
        return KV_ERR_NO_MEMORY;
    }
    *first_out = a;
    *second_out = b;
    return KV_OK;
}

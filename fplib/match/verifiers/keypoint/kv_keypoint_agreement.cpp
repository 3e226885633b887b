// Descriptor agreement of two keypoint templates whose keypoints correspond
// one to one (the same grid on two captures): the mean type-8 descriptor
// distance of the pairs, in 1/256.
#include <cstdlib>
#include <memory>

#include "core/kv_kept.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

// Tested as a mask against each set's types_mask; both sets need it.
constexpr uint32_t kType8 = 8;

}  // namespace

kv_status kv_keypoint_agreement_verify(kv_context*, kv_template* reference, kv_template* probe, uint16_t** scores,
                                       uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    // This verify never reports a transform, so a given one is released and cleared; a null
    // out-pointer is skipped.
    if (transform) {
        kv_transform_release(*transform);
        *transform = nullptr;
    }
    kv_keypoint_set* raw = nullptr;
    // The whole template data is parsed as a keypoint body, not looked up as a part.
    if (kv_status s = kv_keypoints_parse(kv_template_get_data(reference), kv_template_get_size(reference), 0, 0, &raw))
        return s;
    const kv_keypoint_set_ptr a(raw);
    if (kv_status s = kv_keypoints_parse(kv_template_get_data(probe), kv_template_get_size(probe), 0, 0, &raw))
        return s;
    const kv_keypoint_set_ptr b(raw);
    // Without keypoints there is no mean to report.
    if (!(a->types_mask & kType8) || !(b->types_mask & kType8) || a->count != b->count || a->count == 0)
        return KV_ERR_UNSUPPORTED;

    const kv_descriptor_type& type = kv_descriptor_type_8;
    kv_descriptor_set* ds = nullptr;
    // Descriptor sets are held by owning pointers, so an early return frees whatever was built.
    if (kv_status s = type.build_set(a.get(), 0, &ds)) return s;
    const kv_descriptor_set_ptr da(ds);
    if (kv_status s = type.build_set(b.get(), 0, &ds)) return s;
    const kv_descriptor_set_ptr db(ds);

    uint64_t sum = 0;
    // Keypoint i is compared only with keypoint i; each distance fits a byte, and the sum is kept
    // in 64 bits.
    for (int32_t i = 0; i < a->count; ++i) {
        uint8_t d = 0;
        if (kv_status s = type.distance(uint32_t(i), uint32_t(i), 1, da.get(), db.get(), 128, &d)) return s;
        sum += d;
    }
    auto* vector = static_cast<uint16_t*>(kv_malloc(sizeof(uint16_t)));
    if (!vector) return KV_ERR_NO_MEMORY;
    // The mean, times 256: distances 10 and 11 over two keypoints sum to 21, and 21 × 256 / 2 =
    // 2688. The highest value, 255 × 256 = 65280, still fits 16 bits.
    vector[0] = static_cast<uint16_t>(sum * 256 / static_cast<uint64_t>(a->count));
    *scores = vector;
    *count = 1;
    return KV_OK;
}

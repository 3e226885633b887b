// The fixed layouts of versions 1 to 5, read only. Every layout is checked
// against the body's length before a keypoint is read: a body shorter than
// its fixed header gives 1, one shorter than the keypoints it declares
// (and, for versions 1 to 3, the trailing width and height) gives 3.
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"

namespace {

// The fixed header sizes before the first keypoint: 8 bytes for version 1, 14 once the three
// per-class counts follow, and 26 once the 12 projection counts follow. Versions 4 and 5 also take
// 26 bytes, with the types mask, width and height in place of version 1's bytes 2 to 7.
constexpr uint32_t kHeaderV1 = 8;
constexpr uint32_t kHeaderV2 = 14;
constexpr uint32_t kHeaderV3 = 26;
constexpr uint32_t kHeaderV45 = 26;
// Old descriptors are copied into desc_1, so a computed size above this is refused rather than
// overrunning it.
constexpr uint32_t kMaxOldDescriptor = 16;  // the room of desc_1

// Makes a zero-filled set with count zero-filled records; with count 0 the records stay null. On
// failure nothing is allocated and *out is left alone.
kv_status new_set(uint32_t count, kv_keypoint_set** out)
{
    auto* set = static_cast<kv_keypoint_set*>(kv_calloc(1, sizeof(kv_keypoint_set)));
    if (!set)
        return KV_ERR_NO_MEMORY;
    if (count > 0) {
        set->records = static_cast<kv_keypoint*>(kv_calloc(count, sizeof(kv_keypoint)));
        if (!set->records) {
            kv_free(set);
            return KV_ERR_NO_MEMORY;
        }
    }
    set->count = int32_t(count);
    *out = set;
    return KV_OK;
}

// Keeps only the `maximum` strongest records, and only when maximum is positive and below the
// count; otherwise the set is left as read.
void finish(kv_keypoint_set* set, int32_t maximum)
{
    if (maximum > 0 && maximum < set->count)
        kv_keypoints_sort_and_bucket(set, maximum);
}

// Versions 1 to 3: type-1 descriptors of d = (a * b) >> 3 bytes, 16-bit
// positions, width and height after the keypoints.
kv_status parse_v1_3(const uint8_t* body, uint32_t length, uint32_t version, int skip_valley, int32_t maximum,
                     kv_keypoint_set** out)
{
    const uint32_t header = version == 1 ? kHeaderV1 : version == 2 ? kHeaderV2 : kHeaderV3;
    if (length < header)
        return KV_ERR_WRONG_TYPE;
    // Any other value in byte 4 gives 13 before the sizes are looked at.
    if (body[4] != 7)
        return KV_ERR_UNSUPPORTED;
    // For example, bytes 8 and 16 give 128 >> 3 = 16 descriptor bytes, the most allowed; bytes 8
    // and 17 give 17 and are refused with 3.
    const uint32_t d = (uint32_t(body[2]) * body[3]) >> 3;
    if (d > kMaxOldDescriptor)
        return KV_ERR_MALFORMED;
    const uint32_t total = kv_get_be16(body + 6);
    // Version 1 has no per-class counts, so every keypoint is filed as class 3.
    uint32_t per_class[4] = {0, 0, 0, total};  // version 1: every keypoint of class 3
    if (version >= 2) {
        per_class[1] = kv_get_be16(body + 8);
        per_class[2] = kv_get_be16(body + 10);
        per_class[3] = kv_get_be16(body + 12);
        if (per_class[1] + per_class[2] + per_class[3] != total)
            return KV_ERR_MALFORMED;
    }
    // Each record holds x and y (two bytes each), angle, attribute, then d descriptor bytes.
    const uint32_t record = 6 + d;
    // Taken in 64 bits; the 4 extra bytes are the trailing width and height. Example: version 2,
    // 10 keypoints, d 16 needs 14 + 10 * 22 + 4 = 238 bytes.
    if (uint64_t{length} < uint64_t{header} + uint64_t{total} * record + 4)
        return KV_ERR_MALFORMED;
    // Skipped class-1 keypoints get no record, but the loop below still steps over their bytes,
    // since `continue` runs the p += record increment.
    const uint32_t skipped = skip_valley ? per_class[1] : 0;
    kv_keypoint_set* set = nullptr;
    if (const kv_status st = new_set(total - skipped, &set))
        return st;
    if (version == 3)
        std::memcpy(set->projection_counts, body + 14, sizeof set->projection_counts);
    const uint8_t* p = body + header;
    kv_keypoint* r = set->records;
    // Classes are read in order 1, 2, 3, so the records come out grouped by class.
    for (uint8_t c = 1; c <= 3; ++c) {
        for (uint32_t i = 0; i < per_class[c]; ++i, p += record) {
            if (c == 1 && skip_valley)
                continue;
            r->x = uint16_t(kv_get_be16(p));
            r->y = uint16_t(kv_get_be16(p + 2));
            r->angle = p[4];
            r->attr = p[5];
            r->cls = c;
            // Only d bytes are copied; the rest of desc_1 stays zero from the allocation.
            std::memcpy(r->desc_1, p + 6, d);
            ++r;
        }
    }
    // p now points past the last record, where the length check guaranteed four more bytes.
    set->width = uint16_t(kv_get_be16(p));
    set->height = uint16_t(kv_get_be16(p + 2));
    // Whatever d was read, the set declares type mask 1 and 16 descriptor bytes, the full room of
    // desc_1.
    set->types_mask = 1;
    set->desc_bytes = 16;
    set->class_count[1] = int32_t(per_class[1] - skipped);
    set->class_count[2] = int32_t(per_class[2]);
    set->class_count[3] = int32_t(per_class[3]);
    finish(set, maximum);
    *out = set;
    return KV_OK;
}

// Versions 4 and 5: a types mask, byte positions, one attribute byte, and
// the descriptors of the mask's types in selection order.
kv_status parse_v4_5(const uint8_t* body, uint32_t length, uint32_t version, int skip_valley, int32_t maximum,
                     kv_keypoint_set** out)
{
    if (length < kHeaderV45)
        return KV_ERR_WRONG_TYPE;
    const uint32_t mask = kv_get_be16(body + 2);
    if (mask == 0 || !kv_descriptor_mask_usable(mask))
        return KV_ERR_MALFORMED;
    const kv_descriptor_list types = kv_descriptor_types_select(mask);
    uint32_t desc_bytes = 0;
    for (int32_t t = 0; t < types.count; ++t)
        desc_bytes += types.types[t]->size();
    const uint32_t per_class[4] = {0, kv_get_be16(body + 8), kv_get_be16(body + 10), kv_get_be16(body + 12)};
    const uint32_t total = per_class[1] + per_class[2] + per_class[3];
    const uint32_t skipped = skip_valley ? per_class[1] : 0;
    // A set with no kept keypoint is refused with 13, including one whose only keypoints are
    // skipped class-1 ones.
    if (total - skipped == 0)
        return KV_ERR_UNSUPPORTED;
    const uint32_t record = 4 + desc_bytes;
    // The check covers skipped records too, because their bytes are stepped over in place.
    if (uint64_t{length} < uint64_t{kHeaderV45} + uint64_t{total} * record)
        return KV_ERR_MALFORMED;
    kv_keypoint_set* set = nullptr;
    if (const kv_status st = new_set(total - skipped, &set))
        return st;
    set->types_mask = mask;
    set->width = uint16_t(kv_get_be16(body + 4));
    set->height = uint16_t(kv_get_be16(body + 6));
    std::memcpy(set->projection_counts, body + 14, sizeof set->projection_counts);
    for (int32_t t = 0; t < types.count; ++t)
        set->types[t] = types.types[t];
    set->n_types = types.count;
    set->desc_bytes = desc_bytes;
    const uint8_t* p = body + kHeaderV45;
    const uint8_t* end = body + length;
    kv_keypoint* r = set->records;
    for (uint8_t c = 1; c <= 3; ++c) {
        for (uint32_t i = 0; i < per_class[c]; ++i) {
            if (c == 1 && skip_valley) {
                p += record;
                continue;
            }
            r->x = p[0];
            r->y = p[1];
            r->angle = p[2];
            const uint8_t b = p[3];
            // Version 5 packs the flag into the top bit: b = 0x85 gives attr 0x0A (the doubling
            // drops the top bit) and flag 0x80; version 4 keeps b whole with flag 0.
            r->attr = version == 4 ? b : uint8_t(2 * b);
            r->flag = version == 4 ? 0 : uint8_t(b & 0x80);
            r->cls = c;
            p += 4;
            for (int32_t t = 0; t < types.count; ++t)
                p += types.types[t]->read(p, uint32_t(end - p), r);
            ++r;
        }
    }
    set->class_count[1] = int32_t(per_class[1] - skipped);
    set->class_count[2] = int32_t(per_class[2]);
    set->class_count[3] = int32_t(per_class[3]);
    finish(set, maximum);
    *out = set;
    return KV_OK;
}

}  // namespace

kv_status kv_keypoints_parse_fixed(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                                   kv_keypoint_set** out)
{
    // Any version above 3 reaches the version-4/5 reader; the parse entry points only call here
    // for versions below 6.
    const uint32_t version = kv_get_be16(body);
    if (version == 0)
        return KV_ERR_UNSUPPORTED;
    if (version <= 3)
        return parse_v1_3(body, length, version, skip_valley, maximum, out);
    return parse_v4_5(body, length, version, skip_valley, maximum, out);
}

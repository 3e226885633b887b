// The parser: the version-6 block readers, and the dispatch to the fixed
// layouts of the older versions.
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"

namespace {

// The set being read and which of the once-only blocks it has had.
// The records are allocated without zeroing; each is zeroed when a block
// first writes to it (touched[i] then 1), so a record every block leaves
// alone is never read (it is dropped as unfilled, class 0), and a written
// one holds exactly what zero-filled records would. plain: the records are
// zero-filled at allocation instead (the form kept for the tests).
struct parse_state {
    kv_keypoint_set* set;
    int skip_valley;
    bool header_seen;
    bool types_seen;
    bool plain;
    uint8_t* touched;  // one byte per record; null when plain or no records
};

// Record i, zeroed on its first write.
kv_keypoint* record(parse_state& s, uint32_t i)
{
    kv_keypoint* r = &s.set->records[i];
    if (s.touched && !s.touched[i]) {
        std::memset(static_cast<void*>(r), 0, sizeof(kv_keypoint));
        s.touched[i] = 1;
    }
    return r;
}

// Whether record i holds a value (always in the plain form).
bool written(const parse_state& s, uint32_t i)
{
    return !s.touched || s.touched[i];
}

uint32_t bitmap_bytes(uint32_t k)
{
    return (k + 7) / 8;
}

bool skipped_class(const parse_state& s, uint8_t c)
{
    return s.skip_valley && (c & 3) == 1;
}

// A run {first, k} must lie inside the records the header allocated.
bool run_fits(const kv_keypoint_set* set, uint32_t first, uint32_t k)
{
    return first + k <= uint32_t(set->count);
}

kv_status read_header(parse_state& s, const uint8_t* p, uint32_t length)
{
    if (length != 8)
        return KV_ERR_WRONG_TYPE;
    // A second header would replace the records the blocks read so far.
    if (s.header_seen)
        return KV_ERR_MALFORMED;
    const uint32_t mask = kv_get_be16(p);
    if (!kv_descriptor_mask_usable(mask))
        return KV_ERR_MALFORMED;
    kv_keypoint_set* set = s.set;
    const uint32_t count = kv_get_be16(p + 6);
    if (count > 0) {
        set->records = static_cast<kv_keypoint*>(s.plain ? kv_calloc(count, sizeof(kv_keypoint))
                                                         : kv_malloc(count * sizeof(kv_keypoint)));
        if (!set->records)
            return KV_ERR_NO_MEMORY;
        if (!s.plain) {
            s.touched = static_cast<uint8_t*>(kv_calloc(count, 1));
            if (!s.touched)
                return KV_ERR_NO_MEMORY;
        }
    }
    set->types_mask = mask;
    set->width = uint16_t(kv_get_be16(p + 2));
    set->height = uint16_t(kv_get_be16(p + 4));
    set->count = int32_t(count);
    s.header_seen = true;
    return KV_OK;
}

kv_status read_types(parse_state& s, const uint8_t* p, uint32_t length)
{
    if (length == 0)
        return KV_ERR_WRONG_TYPE;
    const uint32_t n = p[0];
    if (n > KV_MAX_DESCRIPTOR_TYPES || length != 7 * n + 1)
        return KV_ERR_MALFORMED;
    // A second list would add its sizes to desc_bytes once more.
    if (s.types_seen)
        return KV_ERR_MALFORMED;
    const kv_descriptor_type* types[KV_MAX_DESCRIPTOR_TYPES] = {};
    uint32_t ids = 0, bytes = 0;
    for (uint32_t t = 0; t < n; ++t) {
        const uint8_t* e = p + 1 + 7 * t;
        const uint32_t id = kv_get_be16(e);
        const kv_descriptor_type* type = kv_descriptor_type_by_id(id);
        // Type 128 has no operations; a type named twice, or two types of
        // one record slot, cannot both be stored.
        if (!type || !type->size || (ids & id) || !kv_descriptor_mask_usable(ids | id))
            return KV_ERR_MALFORMED;
        if (e[2] != type->size() || kv_get_be32(e + 3) != type->pattern())
            return KV_ERR_MALFORMED;
        ids |= id;
        bytes += type->size();
        types[t] = type;
    }
    kv_keypoint_set* set = s.set;
    std::memcpy(set->types, types, sizeof types);
    set->n_types = int32_t(n);
    set->desc_bytes += bytes;
    s.types_seen = true;
    return KV_OK;
}

kv_status read_class(parse_state& s, const uint8_t* p, uint32_t length)
{
    if (length < 5)
        return KV_ERR_WRONG_TYPE;
    kv_keypoint_set* set = s.set;
    const uint8_t c = p[0];
    const uint32_t first = kv_get_be16(p + 1);
    const uint32_t k = kv_get_be16(p + 3);
    if (!run_fits(set, first, k))
        return KV_ERR_MALFORMED;
    if (uint64_t{length} != 5 + uint64_t{k} * (3 + set->desc_bytes))
        return KV_ERR_WRONG_TYPE;
    if (skipped_class(s, c))
        return KV_OK;
    const uint8_t* q = p + 5;
    const uint8_t* end = p + length;
    for (uint32_t i = 0; i < k; ++i) {
        kv_keypoint* r = record(s, first + i);
        r->x = q[0];
        r->y = q[1];
        r->angle = q[2];
        r->cls = c;
        q += 3;
        for (int32_t t = 0; t < set->n_types; ++t)
            q += set->types[t]->read(q, uint32_t(end - q), r);
    }
    return KV_OK;
}

kv_status read_projection(parse_state& s, const uint8_t* p, uint32_t length)
{
    if (length != sizeof s.set->projection_counts)
        return KV_ERR_MALFORMED;
    std::memcpy(s.set->projection_counts, p, length);
    return KV_OK;
}

// The opening of a per-record run: the first record and the count, two
// bytes each; too short is the wrong type, a run past the records malformed.
kv_status read_run(const parse_state& s, const uint8_t* p, uint32_t length, uint32_t& first, uint32_t& k)
{
    if (length < 4)
        return KV_ERR_WRONG_TYPE;
    first = kv_get_be16(p);
    k = kv_get_be16(p + 2);
    if (!run_fits(s.set, first, k))
        return KV_ERR_MALFORMED;
    return KV_OK;
}

kv_status read_attributes(parse_state& s, const uint8_t* p, uint32_t length)
{
    uint32_t first = 0, k = 0;
    const kv_status opened = read_run(s, p, length, first, k);
    if (opened != KV_OK)
        return opened;
    if (length != k + 4)
        return KV_ERR_WRONG_TYPE;
    for (uint32_t i = 0; i < k; ++i)
        record(s, first + i)->attr = p[4 + i];
    return KV_OK;
}

kv_status read_flags(parse_state& s, const uint8_t* p, uint32_t length)
{
    uint32_t first = 0, k = 0;
    const kv_status opened = read_run(s, p, length, first, k);
    if (opened != KV_OK)
        return opened;
    if (length != bitmap_bytes(k) + 4)
        return KV_ERR_WRONG_TYPE;
    for (uint32_t i = 0; i < k; ++i)
        record(s, first + i)->flag = uint8_t((p[4 + i / 8] >> (i % 8)) & 1);
    return KV_OK;
}

kv_status read_extras(parse_state& s, const uint8_t* p, uint32_t length)
{
    if (length < 6)
        return KV_ERR_WRONG_TYPE;
    kv_keypoint_set* set = s.set;
    const uint8_t c = p[0];
    const uint32_t t = p[1];
    if (t >= uint32_t(set->n_types) || !set->types[t]->read_extra)
        return KV_ERR_MALFORMED;
    const uint32_t first = kv_get_be16(p + 2);
    const uint32_t k = kv_get_be16(p + 4);
    if (!run_fits(set, first, k))
        return KV_ERR_MALFORMED;
    if (skipped_class(s, c))
        return KV_OK;
    if (length < bitmap_bytes(k) + 6)
        return KV_ERR_WRONG_TYPE;
    const kv_descriptor_type* type = set->types[t];
    const uint8_t* bitmap = p + 6;
    const uint8_t* q = bitmap + bitmap_bytes(k);
    const uint8_t* end = p + length;
    for (uint32_t i = 0; i < k; ++i) {
        kv_keypoint* r = record(s, first + i);
        if ((bitmap[i / 8] >> (i % 8)) & 1) {
            const uint32_t n = type->read_extra(q, uint32_t(end - q), r);
            // An extra announced by the bitmap but cut short by the block.
            if (n == 0)
                return KV_ERR_WRONG_TYPE;
            q += n;
        } else {
            type->read_extra(nullptr, 0, r);
        }
    }
    return KV_OK;
}

// Every block must have its header and payload inside the body.
bool blocks_fit(const uint8_t* body, uint32_t length)
{
    uint32_t at = 2;
    while (at < length) {
        if (length - at < 4)
            return false;
        const uint32_t payload = kv_get_be16(body + at + 2);
        if (length - at - 4 < payload)
            return false;
        at += 4 + payload;
    }
    return true;
}

kv_status read_blocks(parse_state& s, const uint8_t* body, uint32_t length)
{
    uint32_t at = 2;
    while (at < length) {
        const uint32_t id = kv_get_be16(body + at);
        const uint32_t payload = kv_get_be16(body + at + 2);
        const uint8_t* p = body + at + 4;
        kv_status st = KV_OK;
        switch (id) {
        case 0x1234: st = read_header(s, p, payload); break;
        case 1: st = read_class(s, p, payload); break;
        case 3: st = read_projection(s, p, payload); break;
        case 4: st = read_attributes(s, p, payload); break;
        case 5: st = read_flags(s, p, payload); break;
        case 6: st = read_types(s, p, payload); break;
        case 7: st = read_extras(s, p, payload); break;
        default: break;  // blocks of other ids are skipped
        }
        if (st != KV_OK)
            return st;
        at += 4 + payload;
    }
    return KV_OK;
}

// Drops the records that no keypoint block filled (class 0, or never
// written), keeping the order of the others; a record already in its place
// is not copied onto itself.
void drop_unfilled(const parse_state& s)
{
    kv_keypoint_set* set = s.set;
    int32_t kept = 0;
    for (int32_t k = 0; k < set->count; ++k)
        if (written(s, uint32_t(k)) && set->records[k].cls != 0) {
            if (kept != k)
                set->records[kept] = set->records[k];
            ++kept;
        }
    set->count = kept;
}

kv_status parse_blocks(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                       kv_keypoint_set** out, bool plain)
{
    if ((length > 2 && length < 6) || !blocks_fit(body, length))
        return KV_ERR_MALFORMED;
    auto* set = static_cast<kv_keypoint_set*>(kv_calloc(1, sizeof(kv_keypoint_set)));
    if (!set)
        return KV_ERR_NO_MEMORY;
    parse_state s{set, skip_valley, false, false, plain, nullptr};
    const kv_status st = read_blocks(s, body, length);
    if (st == KV_OK)
        drop_unfilled(s);
    kv_free(s.touched);
    if (st != KV_OK) {
        kv_keypoints_free(set);
        return st;
    }
    kv_keypoints_recount(set);
    if (maximum > 0 && maximum < set->count)
        kv_keypoints_sort_and_bucket(set, maximum);
    *out = set;
    return KV_OK;
}

}  // namespace

namespace {

kv_status parse(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum, kv_keypoint_set** out,
                bool plain)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!body)
        return KV_ERR_RANGE;
    if (length < 2)
        return KV_ERR_WRONG_TYPE;
    if (kv_get_be16(body) < KV_KEYPOINT_BODY_VERSION)
        return kv_keypoints_parse_fixed(body, length, skip_valley, maximum, out);
    return parse_blocks(body, length, skip_valley, maximum, out, plain);
}

}  // namespace

kv_status kv_keypoints_parse(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                             kv_keypoint_set** out)
{
    return parse(body, length, skip_valley, maximum, out, false);
}

kv_status kv_keypoints_parse_plain(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                                   kv_keypoint_set** out)
{
    return parse(body, length, skip_valley, maximum, out, true);
}

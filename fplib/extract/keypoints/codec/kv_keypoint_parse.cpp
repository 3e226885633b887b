// The parser: the version-6 block readers, and the dispatch to the fixed
// layouts of older versions. The blocks are walked once, with the same
// checks and statuses, into one of two record stores: the whole records of
// a keypoint set, or only the class, angle and strength of each record that
// the pre-alignment reads (the brief form).
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"

namespace {

// What the block readers share whatever they store: the once-only blocks
// seen, the records the header announced, the descriptor types in block
// order and the projection counts.
struct block_state {
    int skip_valley = 0;
    bool header_seen = false;
    bool types_seen = false;
    uint32_t count = 0;
    uint32_t types_mask = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    int32_t n_types = 0;
    uint32_t desc_bytes = 0;
    const kv_descriptor_type* types[KV_MAX_DESCRIPTOR_TYPES] = {};
    uint8_t projection_counts[12] = {};
};

// Whole records, as a keypoint set holds them. The records are allocated
// without zeroing; each is zeroed when a block first writes to it (touched[i]
// then 1), so a record every block leaves alone is never read (it is
// dropped as unfilled, class 0), and a written one holds exactly what
// zero-filled records would. plain: the records are zero-filled at
// allocation instead (the form kept for the tests).
struct full_store {
    bool plain;
    kv_keypoint* records = nullptr;
    uint8_t* touched = nullptr;  // one byte per record; null when plain or no records

    ~full_store() { kv_free(touched); }

    kv_status allocate(uint32_t count)
    {
        records = static_cast<kv_keypoint*>(plain ? kv_calloc(count, sizeof(kv_keypoint))
                                                  : kv_malloc(count * sizeof(kv_keypoint)));
        if (!records)
            return KV_ERR_NO_MEMORY;
        if (!plain) {
            touched = static_cast<uint8_t*>(kv_calloc(count, 1));
            if (!touched)
                return KV_ERR_NO_MEMORY;
        }
        return KV_OK;
    }

    // Record i, zeroed on its first write.
    kv_keypoint* at(uint32_t i)
    {
        kv_keypoint* r = &records[i];
        if (touched && !touched[i]) {
            std::memset(static_cast<void*>(r), 0, sizeof(kv_keypoint));
            touched[i] = 1;
        }
        return r;
    }

    // Whether record i holds a value (always in the plain form).
    bool written(uint32_t i) const { return !touched || touched[i]; }

    // A keypoint of a class block: position, angle and class from p, then
    // the descriptors in block order, exactly desc_bytes of them (the block's
    // length was checked against them).
    void keypoint(uint32_t i, const uint8_t* p, uint8_t cls, const uint8_t* end, const block_state& s)
    {
        kv_keypoint* r = at(i);
        r->x = p[0];
        r->y = p[1];
        r->angle = p[2];
        r->cls = cls;
        const uint8_t* q = p + 3;
        for (int32_t t = 0; t < s.n_types; ++t)
            q += s.types[t]->read(q, uint32_t(end - q), r);
    }
    void attribute(uint32_t i, uint8_t a) { at(i)->attr = a; }
    void flag(uint32_t i, uint8_t f) { at(i)->flag = f; }
    // An extra of the type for record i (q null: none); the bytes it takes.
    uint32_t extra(uint32_t i, const kv_descriptor_type* type, const uint8_t* q, uint32_t remaining)
    {
        return type->read_extra(q, remaining, at(i));
    }

    // Drops the records that no keypoint block filled (class 0, or never
    // written), keeping the order of the others; a record already in its
    // place is not copied onto itself. The number kept.
    int32_t drop_unfilled(uint32_t count)
    {
        int32_t kept = 0;
        for (uint32_t k = 0; k < count; ++k)
            if (written(k) && records[k].cls != 0) {
                if (uint32_t(kept) != k)
                    records[kept] = records[k];
                ++kept;
            }
        return kept;
    }
};

// The brief form: per record only whether a block wrote it, its class, its
// angle and its strength, each zero until written as in a whole record.
struct brief_store {
    struct entry {
        uint8_t touched;
        uint8_t cls;
        uint8_t angle;
        uint8_t attr;
    };
    entry* records = nullptr;
    kv_keypoint scratch;  // where the extras are read; their values are not kept

    ~brief_store() { kv_free(records); }

    kv_status allocate(uint32_t count)
    {
        records = static_cast<entry*>(kv_calloc(count, sizeof(entry)));
        return records ? KV_OK : KV_ERR_NO_MEMORY;
    }
    entry& at(uint32_t i)
    {
        entry& e = records[i];
        e.touched = 1;
        return e;
    }
    void keypoint(uint32_t i, const uint8_t* p, uint8_t cls, const uint8_t*, const block_state&)
    {
        entry& e = at(i);
        e.angle = p[2];
        e.cls = cls;
    }
    void attribute(uint32_t i, uint8_t a) { at(i).attr = a; }
    void flag(uint32_t i, uint8_t) { at(i); }
    uint32_t extra(uint32_t i, const kv_descriptor_type* type, const uint8_t* q, uint32_t remaining)
    {
        at(i);
        return type->read_extra(q, remaining, &scratch);
    }

    // Packs the {angle, attr} pairs of the records a parse keeps (written
    // by a block and of a class) to the front of the entries, in order, and
    // hands them over; entries are four bytes and pairs two, so a pair
    // overtakes no entry still to be read. Sets *kept to their number.
    uint8_t (*pack_filled(uint32_t count, int32_t* kept))[2]
    {
        auto* pairs = reinterpret_cast<uint8_t(*)[2]>(records);
        *kept = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const entry e = records[k];
            if (e.touched && e.cls != 0) {
                pairs[*kept][0] = e.angle;
                pairs[*kept][1] = e.attr;
                ++*kept;
            }
        }
        records = nullptr;
        return pairs;
    }
};

uint32_t bitmap_bytes(uint32_t k)
{
    return (k + 7) / 8;
}

bool skipped_class(const block_state& s, uint8_t c)
{
    return s.skip_valley && (c & 3) == 1;
}

// A run {first, k} must lie inside the records the header allocated.
bool run_fits(const block_state& s, uint32_t first, uint32_t k)
{
    return first + k <= s.count;
}

template <typename Store>
kv_status read_header(block_state& s, Store& store, const uint8_t* p, uint32_t length)
{
    if (length != 8)
        return KV_ERR_WRONG_TYPE;
    // A second header would replace the records the blocks read so far.
    if (s.header_seen)
        return KV_ERR_MALFORMED;
    const uint32_t mask = kv_get_be16(p);
    if (!kv_descriptor_mask_usable(mask))
        return KV_ERR_MALFORMED;
    const uint32_t count = kv_get_be16(p + 6);
    if (count > 0)
        if (const kv_status st = store.allocate(count))
            return st;
    s.types_mask = mask;
    s.width = uint16_t(kv_get_be16(p + 2));
    s.height = uint16_t(kv_get_be16(p + 4));
    s.count = count;
    s.header_seen = true;
    return KV_OK;
}

kv_status read_types(block_state& s, const uint8_t* p, uint32_t length)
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
    std::memcpy(s.types, types, sizeof types);
    s.n_types = int32_t(n);
    s.desc_bytes += bytes;
    s.types_seen = true;
    return KV_OK;
}

template <typename Store>
kv_status read_class(block_state& s, Store& store, const uint8_t* p, uint32_t length)
{
    if (length < 5)
        return KV_ERR_WRONG_TYPE;
    const uint8_t c = p[0];
    const uint32_t first = kv_get_be16(p + 1);
    const uint32_t k = kv_get_be16(p + 3);
    if (!run_fits(s, first, k))
        return KV_ERR_MALFORMED;
    if (uint64_t{length} != 5 + uint64_t{k} * (3 + s.desc_bytes))
        return KV_ERR_WRONG_TYPE;
    if (skipped_class(s, c))
        return KV_OK;
    const uint8_t* q = p + 5;
    const uint8_t* end = p + length;
    for (uint32_t i = 0; i < k; ++i, q += 3 + s.desc_bytes)
        store.keypoint(first + i, q, c, end, s);
    return KV_OK;
}

kv_status read_projection(block_state& s, const uint8_t* p, uint32_t length)
{
    if (length != sizeof s.projection_counts)
        return KV_ERR_MALFORMED;
    std::memcpy(s.projection_counts, p, length);
    return KV_OK;
}

// The opening of a per-record run: the first record and the count, two
// bytes each; too short is the wrong type, a run past the records malformed.
kv_status read_run(const block_state& s, const uint8_t* p, uint32_t length, uint32_t& first, uint32_t& k)
{
    if (length < 4)
        return KV_ERR_WRONG_TYPE;
    first = kv_get_be16(p);
    k = kv_get_be16(p + 2);
    if (!run_fits(s, first, k))
        return KV_ERR_MALFORMED;
    return KV_OK;
}

template <typename Store>
kv_status read_attributes(const block_state& s, Store& store, const uint8_t* p, uint32_t length)
{
    uint32_t first = 0, k = 0;
    const kv_status opened = read_run(s, p, length, first, k);
    if (opened != KV_OK)
        return opened;
    if (length != k + 4)
        return KV_ERR_WRONG_TYPE;
    for (uint32_t i = 0; i < k; ++i)
        store.attribute(first + i, p[4 + i]);
    return KV_OK;
}

template <typename Store>
kv_status read_flags(const block_state& s, Store& store, const uint8_t* p, uint32_t length)
{
    uint32_t first = 0, k = 0;
    const kv_status opened = read_run(s, p, length, first, k);
    if (opened != KV_OK)
        return opened;
    if (length != bitmap_bytes(k) + 4)
        return KV_ERR_WRONG_TYPE;
    for (uint32_t i = 0; i < k; ++i)
        store.flag(first + i, uint8_t((p[4 + i / 8] >> (i % 8)) & 1));
    return KV_OK;
}

template <typename Store>
kv_status read_extras(const block_state& s, Store& store, const uint8_t* p, uint32_t length)
{
    if (length < 6)
        return KV_ERR_WRONG_TYPE;
    const uint8_t c = p[0];
    const uint32_t t = p[1];
    if (t >= uint32_t(s.n_types) || !s.types[t]->read_extra)
        return KV_ERR_MALFORMED;
    const uint32_t first = kv_get_be16(p + 2);
    const uint32_t k = kv_get_be16(p + 4);
    if (!run_fits(s, first, k))
        return KV_ERR_MALFORMED;
    if (skipped_class(s, c))
        return KV_OK;
    if (length < bitmap_bytes(k) + 6)
        return KV_ERR_WRONG_TYPE;
    const kv_descriptor_type* type = s.types[t];
    const uint8_t* bitmap = p + 6;
    const uint8_t* q = bitmap + bitmap_bytes(k);
    const uint8_t* end = p + length;
    for (uint32_t i = 0; i < k; ++i) {
        if ((bitmap[i / 8] >> (i % 8)) & 1) {
            const uint32_t n = store.extra(first + i, type, q, uint32_t(end - q));
            // An extra announced by the bitmap but cut short by the block.
            if (n == 0)
                return KV_ERR_WRONG_TYPE;
            q += n;
        } else {
            store.extra(first + i, type, nullptr, 0);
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

// The blocks of a body whose lengths blocks_fit has checked.
template <typename Store>
kv_status read_blocks(block_state& s, Store& store, const uint8_t* body, uint32_t length)
{
    uint32_t at = 2;
    while (at < length) {
        const uint32_t id = kv_get_be16(body + at);
        const uint32_t payload = kv_get_be16(body + at + 2);
        const uint8_t* p = body + at + 4;
        kv_status st = KV_OK;
        switch (id) {
        case 0x1234: st = read_header(s, store, p, payload); break;
        case 1: st = read_class(s, store, p, payload); break;
        case 3: st = read_projection(s, p, payload); break;
        case 4: st = read_attributes(s, store, p, payload); break;
        case 5: st = read_flags(s, store, p, payload); break;
        case 6: st = read_types(s, p, payload); break;
        case 7: st = read_extras(s, store, p, payload); break;
        default: break;  // blocks of other ids are skipped
        }
        if (st != KV_OK)
            return st;
        at += 4 + payload;
    }
    return KV_OK;
}

bool short_body(uint32_t length, const uint8_t* body)
{
    return (length > 2 && length < 6) || !blocks_fit(body, length);
}

kv_status parse_blocks(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                       kv_keypoint_set** out, bool plain)
{
    if (short_body(length, body))
        return KV_ERR_MALFORMED;
    auto* set = static_cast<kv_keypoint_set*>(kv_calloc(1, sizeof(kv_keypoint_set)));
    if (!set)
        return KV_ERR_NO_MEMORY;
    block_state s;
    s.skip_valley = skip_valley;
    full_store store{plain};
    const kv_status st = read_blocks(s, store, body, length);
    set->records = store.records;
    if (st != KV_OK) {
        kv_keypoints_free(set);
        return st;
    }
    set->types_mask = s.types_mask;
    set->width = s.width;
    set->height = s.height;
    std::memcpy(set->types, s.types, sizeof s.types);
    set->n_types = s.n_types;
    set->desc_bytes = s.desc_bytes;
    std::memcpy(set->projection_counts, s.projection_counts, sizeof s.projection_counts);
    set->count = store.drop_unfilled(s.count);
    kv_keypoints_recount(set);
    if (maximum > 0 && maximum < set->count)
        kv_keypoints_sort_and_bucket(set, maximum);
    *out = set;
    return KV_OK;
}

// The checks every reader makes before the version's layout.
kv_status check_body(const uint8_t* body, uint32_t length)
{
    if (!body)
        return KV_ERR_RANGE;
    if (length < 2)
        return KV_ERR_WRONG_TYPE;
    return KV_OK;
}

kv_status parse(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum, kv_keypoint_set** out,
                bool plain)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (const kv_status st = check_body(body, length))
        return st;
    if (kv_get_be16(body) < KV_KEYPOINT_BODY_VERSION)
        return kv_keypoints_parse_fixed(body, length, skip_valley, maximum, out);
    return parse_blocks(body, length, skip_valley, maximum, out, plain);
}

// The brief form of a set: its kept records' angles and strengths.
kv_status brief_of_set(const kv_keypoint_set* set, kv_keypoint_brief* out)
{
    if (set->count > 0) {
        out->pairs = static_cast<uint8_t(*)[2]>(kv_malloc(size_t(set->count) * 2));
        if (!out->pairs)
            return KV_ERR_NO_MEMORY;
    }
    for (int32_t k = 0; k < set->count; ++k) {
        out->pairs[k][0] = set->records[k].angle;
        out->pairs[k][1] = set->records[k].attr;
    }
    out->count = set->count;
    std::memcpy(out->projection_counts, set->projection_counts, sizeof out->projection_counts);
    return KV_OK;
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

kv_status kv_keypoints_parse_brief(const uint8_t* body, uint32_t length, kv_keypoint_brief* out)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = {};
    if (const kv_status st = check_body(body, length))
        return st;
    if (kv_get_be16(body) < KV_KEYPOINT_BODY_VERSION) {
        // The old fixed layouts are read whole.
        kv_keypoint_set* set = nullptr;
        kv_status st = kv_keypoints_parse_fixed(body, length, 0, 0, &set);
        if (st == KV_OK)
            st = brief_of_set(set, out);
        kv_keypoints_free(set);
        if (st != KV_OK)
            kv_keypoint_brief_free(out);
        return st;
    }
    if (short_body(length, body))
        return KV_ERR_MALFORMED;
    block_state s;
    brief_store store;
    if (const kv_status st = read_blocks(s, store, body, length))
        return st;
    out->pairs = store.pack_filled(s.count, &out->count);
    std::memcpy(out->projection_counts, s.projection_counts, sizeof s.projection_counts);
    return KV_OK;
}

void kv_keypoint_brief_free(kv_keypoint_brief* brief)
{
    if (!brief)
        return;
    kv_free(brief->pairs);
    *brief = {};
}

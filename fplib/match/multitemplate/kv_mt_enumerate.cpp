// Read-only walks over a multi-template's entries: which are active, where
// they lie and which group they belong to.
#include <cstdint>

#include "core/formats/kv_bit.h"
#include "core/kv_blob.h"
#include "core/kv_bytes.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

// The entry's placement record when it is complete (6 bytes or more), else null.
const std::uint8_t* placement_of(const kv_mt_store* store, const kv_mt_item* it)
{
    std::uint16_t length = 0;
    const std::uint8_t* p = kv_mt_store_lookup(store, it->key, KV_MT_ATTR_PLACEMENT, &length);
    // A complete placement holds big-endian i16 dx and dy, an angle byte and, at offset 5, the
    // flags byte.
    return (p && length >= KV_MT_PLACEMENT_SIZE) ? p : nullptr;
}

std::uint8_t flags_of(const kv_mt_store* store, const kv_mt_item* it)
{
    const std::uint8_t* p = placement_of(store, it);
    // An entry with no complete placement reads as flags 0, which counts as active and not in
    // update mode.
    return p ? p[5] : 0;
}

bool is_active(const kv_mt_store* store, const kv_mt_item* it)
{
    return (flags_of(store, it) & KV_MT_FLAG_INACTIVE) == 0;
}

std::uint8_t group_of(const kv_mt_store* store, const kv_mt_item* it)
{
    std::uint16_t length = 0;
    const std::uint8_t* g = kv_mt_store_lookup(store, it->key, KV_MT_ATTR_GROUP, &length);
    // A missing or empty group record gives KV_MT_NO_GROUP, and only the record's first byte is
    // used.
    return (g && length > 0) ? g[0] : KV_MT_NO_GROUP;
}

// The placement as a new transform; the identity for a short or missing record.
kv_transform* transform_of(const kv_mt_store* store, const kv_mt_item* it)
{
    const std::uint8_t* p = placement_of(store, it);
    if (!p) return kv_transform_create(0, 0, 0);
    // Casting the u16 to int16_t restores negative offsets; for example, bytes FF FE give dx -2.
    const auto dx = static_cast<std::int16_t>(kv_get_be16(p));
    const auto dy = static_cast<std::int16_t>(kv_get_be16(p + 2));
    return kv_transform_create(dx, dy, p[4]);
}

}  // namespace

std::uint32_t kv_multitemplate_count_active(const kv_multitemplate* mt)
{
    if (!mt || !mt->store) return 0;
    std::uint32_t n = 0;
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next)
        if (is_active(mt->store, it)) ++n;
    return n;
}

std::uint32_t kv_multitemplate_count_flagged(const kv_mt_store* store, std::uint8_t mask)
{
    if (!store) return 0;
    std::uint32_t n = 0;
    for (const kv_mt_item* it = store->entries; it; it = it->next)
        if (flags_of(store, it) & mask) ++n;
    return n;
}

std::uint32_t kv_multitemplate_count_inactive(const kv_multitemplate* mt)
{
    return mt ? kv_multitemplate_count_flagged(mt->store, KV_MT_FLAG_INACTIVE) : 0;
}

kv_status kv_multitemplate_list_active(const kv_multitemplate* mt, std::uint32_t* keys, std::uint32_t* count)
{
    if (count) *count = 0;
    if (!mt || !mt->store || !keys || !count) return KV_ERR_BAD_ARGUMENT;
    std::uint32_t n = 0;
    // At most KV_MT_MAX_ENTRIES keys are stored, so keys needs no more slots than that.
    for (const kv_mt_item* it = mt->store->entries; it && n < KV_MT_MAX_ENTRIES; it = it->next)
        if (is_active(mt->store, it)) keys[n++] = it->key;
    *count = n;
    return KV_OK;
}

std::uint32_t kv_multitemplate_active_percent(const kv_multitemplate* mt)
{
    if (!mt || mt->capacity == 0) return 0;
    // The percentage is rounded down; for example, 3 active entries of capacity 8 give 37.
    return kv_multitemplate_count_active(mt) * 100 / mt->capacity;
}

kv_template* kv_multitemplate_get_nth_active(const kv_multitemplate* mt, std::uint32_t n,
                                             kv_transform** transform_out, std::uint8_t* group_out)
{
    if (transform_out) *transform_out = nullptr;
    if (group_out) *group_out = KV_MT_NO_GROUP;
    if (!mt || !mt->store) return nullptr;
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next) {
        // Unlike kv_multitemplate_count_active, this also skips entries in update mode, so n
        // counts only entries that are neither inactive nor in update mode.
        if (flags_of(mt->store, it) & (KV_MT_FLAG_INACTIVE | KV_MT_FLAG_UPDATE_MODE)) continue;
        // The post-decrement makes n = 0 select the first qualifying entry and n = 2 the third.
        if (n-- > 0) continue;
        if (transform_out) {
            *transform_out = transform_of(mt->store, it);
            // If the transform cannot be created, null is returned and the template is not
            // retained.
            if (!*transform_out) return nullptr;
        }
        if (group_out) *group_out = group_of(mt->store, it);
        // The caller receives its own reference and must release it.
        return kv_template_retain(it->tpl);
    }
    return nullptr;
}

kv_transform* kv_multitemplate_find_template(const kv_multitemplate* mt, const kv_template* tpl,
                                             std::uint8_t* group_out)
{
    if (group_out) *group_out = KV_MT_NO_GROUP;
    if (!mt || !mt->store || !tpl) return nullptr;
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next) {
        // Entries are matched by pointer identity, not by content.
        if (it->tpl != tpl) continue;
        kv_transform* t = transform_of(mt->store, it);
        // The group is reported only when the transform was created.
        if (t && group_out) *group_out = group_of(mt->store, it);
        return t;
    }
    return nullptr;
}

kv_status kv_template_blob_dimensions(const kv_template* tpl, const std::uint8_t** pixels, std::uint16_t* rows,
                                      std::uint16_t* columns)
{
    if (pixels) *pixels = nullptr;
    if (rows) *rows = 0;
    if (columns) *columns = 0;
    if (!tpl || !pixels || !rows || !columns) return KV_ERR_BAD_ARGUMENT;
    const std::uint32_t type = kv_template_get_type(tpl);
    const std::uint8_t* blob = kv_template_get_data(tpl);
    std::uint32_t size = kv_template_get_size(tpl);
    // For the variant type, the packed image object is first found inside the template, and its
    // value becomes the blob that is read.
    if (type == KV_TEMPLATE_COMPOSITE_VARIANT) {
        // The blob is the template's packed image object.
        kv_tlv_item image{};
        const kv_status s = kv_bit_parse(blob, size, nullptr, nullptr, &image, nullptr);
        if (s != KV_OK) return s;
        if (!image.value) return KV_ERR_FORMAT;
        blob = image.value;
        size = image.length;
    } else if (type != KV_TEMPLATE_IMAGE_BLOB) {
        return static_cast<kv_status>(type);
    }
    // Sizes are handed out only with the pixels they describe.
    const std::uint8_t* px = nullptr;
    std::uint16_t r = 0;
    std::uint16_t c = 0;
    const kv_status s = kv_image_blob_read(blob, size, &px, &r, &c, nullptr, nullptr, nullptr);
    // On failure the outputs keep the null and zero values set on entry.
    if (s != KV_OK) return s;
    *pixels = px;
    *rows = r;
    *columns = c;
    return KV_OK;
}

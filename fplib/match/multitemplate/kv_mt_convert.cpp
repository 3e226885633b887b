// Conversion of a multi-template into one of composite card sub-templates
// only, for matchers that read nothing else.
#include <cstdlib>

#include "core/formats/kv_bit.h"
#include "core/kv_kept.h"
#include "core/kv_template.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

// Entries of the update mode and inactive entries stay behind.
bool taken(const kv_mt_store* store, const kv_mt_item* it)
{
    std::uint16_t length = 0;
    const std::uint8_t* p = kv_mt_store_lookup(store, it->key, KV_MT_ATTR_PLACEMENT, &length);
    if (!p || length < KV_MT_PLACEMENT_SIZE) return true;
    return (p[5] & (KV_MT_FLAG_INACTIVE | KV_MT_FLAG_UPDATE_MODE)) == 0;
}

// The sub-template as type 67: a copy of a type-67 one, a type-72 one without
// its packed image. 1 for any other type, 3 when the image cannot be taken out.
kv_status as_composite(const kv_template* sub, kv_template** out)
{
    *out = nullptr;
    const std::uint32_t type = kv_template_get_type(sub);
    if (type == KV_TEMPLATE_COMPOSITE) {
        *out = kv_template_copy(sub);
        return *out ? KV_OK : KV_ERR_NO_MEMORY;
    }
    if (type != KV_TEMPLATE_COMPOSITE_VARIANT) return KV_ERR_WRONG_TYPE;
    std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    const kv_status s = kv_bit_remove_c2(kv_template_get_data(sub), kv_template_get_size(sub), &bytes, &size);
    if (s == KV_ERR_NO_MEMORY) return s;
    if (s != KV_OK) return KV_ERR_MALFORMED;
    *out = kv_template_adopt(KV_TEMPLATE_COMPOSITE, bytes, size, 1, nullptr, nullptr);
    if (!*out) {
        kv_free(bytes);
        return KV_ERR_NO_MEMORY;
    }
    return KV_OK;
}

kv_status convert(const kv_mt_store* from, kv_mt_store* to)
{
    kv_status s = kv_mt_store_copy_attribute(from, to, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_HEADER);
    if (s != KV_OK) return s;
    for (const kv_mt_item* it = from->entries; it; it = it->next) {
        if (!taken(from, it)) continue;
        kv_template* sub = nullptr;
        if ((s = as_composite(it->tpl, &sub)) != KV_OK) return s;
        std::uint32_t key = 0;
        s = kv_mt_store_add_entry_auto(to, sub, &key);
        kv_template_release(sub);
        if (s != KV_OK) return s;
        // Records are prepended: the group first, so the placement leads.
        const std::uint16_t ids[2] = {KV_MT_ATTR_GROUP, KV_MT_ATTR_PLACEMENT};
        for (std::uint16_t id : ids) {
            std::uint16_t length = 0;
            const std::uint8_t* data = kv_mt_store_lookup(from, it->key, id, &length);
            if (data && (s = kv_mt_store_add(to, key, id, data, length)) != KV_OK) return s;
        }
    }
    return KV_OK;
}

}  // namespace

kv_status kv_multitemplate_convert_to_minutiae(const kv_template* tpl, std::uint32_t type, kv_template** out)
{
    if (!out) return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (type != KV_TEMPLATE_COMPOSITE) return KV_ERR_WRONG_TYPE;
    kv_mt_store* from = nullptr;
    kv_status s = kv_mt_store_parse(tpl, &from);
    if (s != KV_OK) return s == KV_ERR_NO_MEMORY ? s : KV_ERR_MALFORMED;
    kv_mt_store* to = kv_mt_store_create();
    if (!to) {
        kv_mt_store_free(from);
        return KV_ERR_NO_MEMORY;
    }
    s = convert(from, to);
    if (s == KV_OK) s = kv_multitemplate_serialize(to, out);
    kv_mt_store_free(to);
    kv_mt_store_free(from);
    return s;
}

// Writes the outcome of a selection back into the multi-template's store:
// entries removed, kept active or inactive, new entries added, and every kept
// entry's placement and group records rewritten.
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/update/kv_mt_update.h"

namespace {

enum Action : std::uint8_t { kRemove = 0, kActive = 1, kInactive = 2 };

Action action_of(const kv_mt_entry* r, std::uint32_t flags)
{
    if (r->state == KV_MT_STATE_DROPPED || r->state == KV_MT_STATE_WAITING)
        return kRemove;
    if ((flags & KV_MT_UPDATE_MAIN_GROUP_ONLY) && r->group != 0)
        return (flags & KV_MT_UPDATE_REMOVE_OUTSIDE) ? kRemove : kInactive;
    return kActive;
}

// Placement {dx, dy big-endian i16, byte angle, flags} and group. A record
// without group transform is written at the origin; its flag bits are
// written all the same, so a locked entry stays locked and an inactive one
// inactive.
kv_status write_attributes(kv_mt_store* store, const kv_mt_entry* r, Action action)
{
    std::uint8_t placement[KV_MT_PLACEMENT_SIZE] = {};
    if (const kv_transform* g = r->group_transform) {
        const auto dx = static_cast<std::uint16_t>(static_cast<std::int16_t>(kv_transform_get_dx(g)));
        const auto dy = static_cast<std::uint16_t>(static_cast<std::int16_t>(kv_transform_get_dy(g)));
        placement[0] = static_cast<std::uint8_t>(dx >> 8);
        placement[1] = static_cast<std::uint8_t>(dx);
        placement[2] = static_cast<std::uint8_t>(dy >> 8);
        placement[3] = static_cast<std::uint8_t>(dy);
        placement[4] = static_cast<std::uint8_t>(kv_transform_get_angle(g));
    }
    placement[5] = static_cast<std::uint8_t>((action == kInactive ? KV_MT_FLAG_INACTIVE : 0) |
                                             (r->locked ? KV_MT_FLAG_LOCKED : 0) |
                                             (r->mode_flag ? KV_MT_FLAG_UPDATE_MODE : 0));
    kv_mt_store_remove(store, r->key, KV_MT_ATTR_PLACEMENT);
    kv_mt_store_remove(store, r->key, KV_MT_ATTR_GROUP);
    kv_status s = kv_mt_store_add(store, r->key, KV_MT_ATTR_PLACEMENT, placement, KV_MT_PLACEMENT_SIZE);
    if (s == KV_OK)
        s = kv_mt_store_add(store, r->key, KV_MT_ATTR_GROUP, &r->group, 1);
    return s;
}

kv_status failure(kv_status s)
{
    return s == KV_ERR_NO_MEMORY ? s : KV_ERR_FAILURE;
}

}  // namespace

kv_status kv_mt_store_rewrite(kv_mt_store* store, kv_mt_entry** records, std::uint32_t n, std::uint32_t flags,
                              std::uint32_t* updated)
{
    if (!store || (!records && n))
        return KV_ERR_BAD_ARGUMENT;
    bool added_active = false;
    bool added_inactive = false;
    bool existing = false;
    kv_status s = KV_OK;
    for (std::uint32_t i = 0; i < n && s == KV_OK; ++i) {
        kv_mt_entry* r = records[i];
        if (!r)
            return KV_ERR_BAD_ARGUMENT;
        const Action action = action_of(r, flags);
        if (r->kind == KV_MT_KIND_NEW) {
            if (action == kRemove)
                continue;
            if (action == kActive && (flags & KV_MT_UPDATE_LOCK_NEW))
                r->locked = 1;
            std::uint32_t key = 0;
            if ((s = kv_mt_store_add_entry_auto(store, r->tpl, &key)) != KV_OK)
                break;
            r->key = key;
            s = write_attributes(store, r, action);
            (action == kActive ? added_active : added_inactive) = true;
            continue;
        }
        if (r->kind != KV_MT_KIND_PLACED && r->kind != KV_MT_KIND_INACTIVE)
            return KV_ERR_FAILURE;
        existing = true;
        if (action == kRemove) {
            s = kv_mt_store_remove_entry(store, r->key);
            continue;
        }
        // A template swapped during the update is stored again under its key.
        if (r->replaced) {
            if ((s = kv_mt_store_remove_entry(store, r->key)) != KV_OK)
                break;
            const std::uint32_t next_key = store->next_key;
            if ((s = kv_mt_store_add_entry(store, r->key, r->tpl)) != KV_OK)
                break;
            // Storing an old key again must not wind the next free key back.
            if (next_key > store->next_key)
                store->next_key = next_key;
        }
        s = write_attributes(store, r, action);
    }
    if (s != KV_OK)
        return failure(s);
    if (updated) {
        if (added_active)
            *updated = KV_MT_UPDATED_ACTIVE;
        else if (added_inactive)
            *updated = KV_MT_UPDATED_INACTIVE;
        else if (existing)
            *updated = KV_MT_UPDATED_REWRITTEN;
    }
    return KV_OK;
}

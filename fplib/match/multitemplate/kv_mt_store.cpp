/*
 * Keeps a multi-template's entries as a singly linked list of items, each owning one template
 * reference and its own linked list of attribute records, beside a separate list of global
 * records. Every key-taking operation resolves its list through one lookup, which maps the
 * reserved global key to the global list and any other key to an entry's list. Entries are
 * appended at the tail and records are prepended, so key enumeration follows insertion order while
 * attribute enumeration runs newest first. All memory goes through kv_calloc, kv_malloc and
 * kv_free.
 */
#include "core/kv_kept.h"
#include "match/multitemplate/kv_mt_store.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_template.h"

namespace {

// Frees the given record and every record linked after it, so a caller removing a single record
// must cut it from the chain first.
void free_attrs(kv_mt_attr* a)
{
    while (a) {
        kv_mt_attr* next = a->next;
        kv_free(a->data);
        kv_free(a);
        a = next;
    }
}

// Callers unlink the item before this; its template reference and its whole record list go with
// it.
void free_item(kv_mt_item* item)
{
    kv_template_release(item->tpl);
    free_attrs(item->attrs);
    kv_free(item);
}

kv_mt_attr* find_attr(kv_mt_attr* list, std::uint32_t id)
{
    for (; list; list = list->next)
        if (list->id == id) return list;
    return nullptr;
}

kv_mt_attr* new_attr(std::uint32_t id, const void* data, std::uint16_t length)
{
    auto* a = static_cast<kv_mt_attr*>(kv_calloc(1, sizeof(kv_mt_attr)));
    if (!a) return nullptr;
    // A zero length leaves data null; a null source with a positive length yields zero-filled
    // bytes.
    if (length) {
        a->data = static_cast<std::uint8_t*>(kv_malloc(length));
        if (!a->data) {
            kv_free(a);
            return nullptr;
        }
        if (data) std::memcpy(a->data, data, length);
        else std::memset(a->data, 0, length);
    }
    a->id = id;
    a->length = length;
    return a;
}

kv_mt_attr* const* const_list_of(const kv_mt_store* store, std::uint32_t key)
{
    // The reserved key always resolves to the global list, even in an empty store.
    if (key == KV_MT_GLOBAL_KEY) return &store->globals;
    kv_mt_item* item = kv_mt_store_find_item(store, key);
    return item ? &item->attrs : nullptr;
}

}  // namespace

kv_mt_store* kv_mt_store_create(void)
{
    auto* s = static_cast<kv_mt_store*>(kv_calloc(1, sizeof(kv_mt_store)));
    // Automatic keys start at 1.
    if (s) s->next_key = 1;
    return s;
}

void kv_mt_store_free(kv_mt_store* store)
{
    if (!store) return;
    // Clearing leaves the global records, so they are freed separately.
    kv_mt_store_clear(store);
    free_attrs(store->globals);
    kv_free(store);
}

kv_status kv_mt_store_clear(kv_mt_store* store)
{
    if (!store) return KV_OK;
    while (store->entries) {
        kv_mt_item* next = store->entries->next;
        free_item(store->entries);
        store->entries = next;
    }
    store->count = 0;
    return KV_OK;
}

kv_mt_item* kv_mt_store_find_item(const kv_mt_store* store, std::uint32_t key)
{
    // The reserved key is never searched, so it can never match an entry.
    if (!store || key == KV_MT_GLOBAL_KEY) return nullptr;
    for (kv_mt_item* it = store->entries; it; it = it->next)
        if (it->key == key) return it;
    return nullptr;
}

kv_mt_attr** kv_mt_store_list_of(kv_mt_store* store, std::uint32_t key)
{
    if (!store) return nullptr;
    return const_cast<kv_mt_attr**>(const_list_of(store, key));
}

kv_status kv_mt_store_add_entry(kv_mt_store* store, std::uint32_t key, kv_template* tpl)
{
    if (!store || !tpl || key == KV_MT_GLOBAL_KEY || kv_mt_store_find_item(store, key))
        return KV_ERR_BAD_ARGUMENT;
    // count is a byte, so the 255 limit keeps it from wrapping.
    if (store->count >= KV_MT_MAX_ENTRIES) return KV_ERR_WRONG_TYPE;
    auto* item = static_cast<kv_mt_item*>(kv_calloc(1, sizeof(kv_mt_item)));
    if (!item) return KV_ERR_NO_MEMORY;
    item->key = key;
    item->tpl = kv_template_retain(tpl);
    // Walking to the tail keeps the list in insertion order, which key enumeration and get_nth
    // expose.
    kv_mt_item** tail = &store->entries;
    while (*tail) tail = &(*tail)->next;
    *tail = item;
    ++store->count;
    // next_key follows the most recently added key, even when that key is lower than earlier ones.
    store->next_key = key + 1;
    return KV_OK;
}

kv_status kv_mt_store_add_entry_auto(kv_mt_store* store, kv_template* tpl, std::uint32_t* key_out)
{
    if (key_out) *key_out = 0;
    if (!store) return KV_ERR_BAD_ARGUMENT;
    // Keys are compared as signed values, so the in-memory key 0xFFFFFFFF
    // (-1) never pushes the automatic key past the reserved 0x80000000.
    std::int32_t key = static_cast<std::int32_t>(store->next_key);
    for (const kv_mt_item* it = store->entries; it; it = it->next) {
        const std::int32_t k = static_cast<std::int32_t>(it->key);
        // Skipping INT32_MAX keeps k + 1 from overflowing. Example: next_key 1 with keys 5 and
        // 0xFFFFFFFF gives max(1, 6, 0) = 6.
        if (k != INT32_MAX && k + 1 > key) key = k + 1;
    }
    const kv_status s = kv_mt_store_add_entry(store, static_cast<std::uint32_t>(key), tpl);
    if (s == KV_OK && key_out) *key_out = static_cast<std::uint32_t>(key);
    return s;
}

kv_status kv_mt_store_remove_entry(kv_mt_store* store, std::uint32_t key)
{
    if (!store) return KV_ERR_BAD_ARGUMENT;
    // Walking the link pointers lets the head and inner items be unlinked the same way.
    for (kv_mt_item** p = &store->entries; *p; p = &(*p)->next) {
        if ((*p)->key != key) continue;
        kv_mt_item* item = *p;
        *p = item->next;
        free_item(item);
        --store->count;
        return KV_OK;
    }
    return KV_MT_NO_SUCH;
}

kv_status kv_mt_store_replace_template(kv_mt_store* store, kv_template* tpl, std::uint32_t key)
{
    if (!store || !tpl) return KV_ERR_BAD_ARGUMENT;
    kv_mt_item* item = kv_mt_store_find_item(store, key);
    if (!item) return KV_MT_NO_SUCH;
    // Retaining before releasing keeps the template alive when tpl is already the entry's
    // template.
    kv_template_retain(tpl);
    kv_template_release(item->tpl);
    item->tpl = tpl;
    return KV_OK;
}

kv_status kv_mt_store_add(kv_mt_store* store, std::uint32_t key, std::uint32_t id, const void* data,
                          std::uint16_t length)
{
    if (!store) return KV_ERR_BAD_ARGUMENT;
    kv_mt_attr** list = kv_mt_store_list_of(store, key);
    if (!list) return KV_MT_NO_SUCH;
    // Ids are unique within one list; a duplicate is refused, not replaced.
    if (find_attr(*list, id)) return KV_ERR_BAD_ARGUMENT;
    kv_mt_attr* a = new_attr(id, data, length);
    if (!a) return KV_ERR_NO_MEMORY;
    // Prepending makes next_attribute list ids newest first.
    a->next = *list;
    *list = a;
    return KV_OK;
}

kv_status kv_mt_store_copy_attribute(const kv_mt_store* from, kv_mt_store* to, std::uint32_t key,
                                     std::uint32_t id)
{
    if (!from || !to) return KV_ERR_BAD_ARGUMENT;
    kv_mt_attr* const* src = const_list_of(from, key);
    const kv_mt_attr* a = src ? find_attr(*src, id) : nullptr;
    // A missing source record is not an error, and the target is left unchanged.
    if (!a) return KV_OK;
    return kv_mt_store_add(to, key, id, a->data, a->length);
}

kv_status kv_mt_store_remove(kv_mt_store* store, std::uint32_t key, std::uint32_t id)
{
    kv_mt_attr** list = kv_mt_store_list_of(store, key);
    if (!list) return KV_MT_NO_SUCH;
    for (kv_mt_attr** p = list; *p; p = &(*p)->next) {
        if ((*p)->id != id) continue;
        kv_mt_attr* a = *p;
        *p = a->next;
        // Cut off from the rest of the chain so free_attrs frees only this record.
        a->next = nullptr;
        free_attrs(a);
        return KV_OK;
    }
    return KV_MT_NO_SUCH;
}

const std::uint8_t* kv_mt_store_lookup(const kv_mt_store* store, std::uint32_t key, std::uint32_t id,
                                       std::uint16_t* length_out)
{
    if (length_out) *length_out = 0;
    if (!store) return nullptr;
    kv_mt_attr* const* list = const_list_of(store, key);
    const kv_mt_attr* a = list ? find_attr(*list, id) : nullptr;
    if (!a) return nullptr;
    if (length_out) *length_out = a->length;
    // A record of length 0 still reads as present.
    static const std::uint8_t kEmpty = 0;
    // kEmpty gives zero-length records a non-null pointer so callers can tell them from absent
    // ones; with length_out at 0, none of its bytes belong to the record.
    return a->data ? a->data : &kEmpty;
}

int kv_mt_store_next_key(const kv_mt_store* store, std::uint32_t* key)
{
    if (!store || !key) return 0;
    const kv_mt_item* next;
    if (*key == KV_MT_GLOBAL_KEY) {
        // The reserved key stands before the first entry, so a walk starts from it; an empty store
        // ends at once.
        next = store->entries;
    } else {
        const kv_mt_item* item = kv_mt_store_find_item(store, *key);
        // A key with no entry ends the walk instead of restarting it.
        next = item ? item->next : nullptr;
    }
    if (!next) return 0;
    *key = next->key;
    return 1;
}

int kv_mt_store_next_attribute(const kv_mt_store* store, std::uint32_t key, std::uint32_t* id)
{
    if (!store || !id) return 0;
    kv_mt_attr* const* list = const_list_of(store, key);
    if (!list) return 0;
    const kv_mt_attr* next;
    if (*id == 0) {
        // Id 0 starts the walk at the newest record of the list.
        next = *list;
    } else {
        const kv_mt_attr* a = find_attr(*list, *id);
        next = a ? a->next : nullptr;
    }
    if (!next) return 0;
    *id = next->id;
    return 1;
}

kv_template* kv_mt_store_get_nth(const kv_mt_store* store, std::uint32_t n, std::uint32_t* key_out)
{
    if (key_out) *key_out = 0;
    if (!store) return nullptr;
    const kv_mt_item* it = store->entries;
    // Walks n links from the head: n 0 gives the first entry, and n at or past the count gives
    // null.
    for (; it && n > 0; --n) it = it->next;
    if (!it) return nullptr;
    if (key_out) *key_out = it->key;
    // The caller owns the returned reference and must release it.
    return kv_template_retain(it->tpl);
}

kv_template* kv_mt_store_find_retain(const kv_mt_store* store, std::uint32_t key)
{
    const kv_mt_item* item = kv_mt_store_find_item(store, key);
    return item ? kv_template_retain(item->tpl) : nullptr;
}

std::uint32_t kv_mt_store_count(const kv_mt_store* store)
{
    return store ? store->count : 0;
}

/*
 * Keeps a reference-counted context as a chain of items, at most one per kind. Each item may own
 * its value through an item_destroy callback, which runs when the item is replaced, removed or the
 * context is destroyed. Settings are key/value node lists: a context's own list lives in it as the
 * kind-8 item, created on its first setting, and one process-wide list sits in g_process_params.
 * Reads try the context's list, then the process list, then the caller's default; writes and
 * removals touch only the named holder's list.
 */
#include "core/kv_context.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "core/kv_settings.h"

namespace {

// The process-wide parameter list: null until the first setting without a
// context, null again after kv_params_clear(nullptr).
kv_param_list* g_process_params = nullptr;

// A null context gives null, so callers can pass a null context straight through.
kv_context_item* find_item(const kv_context* context, std::uint32_t kind)
{
    if (!context)
        return nullptr;
    for (kv_context_item* item = context->first; item; item = item->next)
        if (item->kind == kind)
            return item;
    return nullptr;
}

// Null for a null context, since find_item returns null.
kv_param_list* own_list(const kv_context* context)
{
    return static_cast<kv_param_list*>(kv_context_get_item(context, KV_ITEM_PARAMS));
}

kv_param_node* find_node(const kv_param_list* list, const char* key)
{
    if (!list)
        return nullptr;
    for (kv_param_node* node = list->first; node; node = node->next)
        if (std::strcmp(node->key, key) == 0)
            return node;
    return nullptr;
}

// A node holding a copy of the key, not yet on a list; null when out of memory.
kv_param_node* new_node(const char* key, std::int32_t value)
{
    const std::size_t length = std::strlen(key) + 1;
    auto* node = static_cast<kv_param_node*>(kv_malloc(sizeof(kv_param_node)));
    auto* copy = static_cast<char*>(kv_malloc(length));
    // Both allocations are checked together; if either failed, null comes back and nothing is
    // linked.
    if (kv_check_allocs(node, copy, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != KV_OK)
        return nullptr;
    std::memcpy(copy, key, length);
    node->next = nullptr;
    node->prev = nullptr;
    node->key = copy;
    node->value = value;
    return node;
}

void free_node(kv_param_node* node)
{
    kv_free(node->key);
    kv_free(node);
}

}  // namespace

// ---------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------

kv_context* kv_context_create(void)
{
    // The context is zeroed so its item chain starts empty.
    auto* context = static_cast<kv_context*>(kv_calloc(1, sizeof(kv_context)));
    return context ? kv_object_init(context, kv_context_destroy) : nullptr;
}

kv_context* kv_context_retain_or_create(kv_context* context)
{
    // Either way the caller ends up holding one reference to release.
    return context ? kv_context_retain(context) : kv_context_create();
}

kv_context* kv_context_retain(kv_context* context)
{
    return kv_object_retain(context);
}

void kv_context_release(kv_context* context)
{
    kv_object_release(context);
}

void kv_context_destroy(kv_context* context)
{
    if (!context)
        return;
    // Each pass takes the current first item, so the most recently set item goes first, until the
    // chain is empty.
    while (kv_context_item* item = context->first) {
        kv_chain_unlink(context, item);
        if (item->item_destroy)
            item->item_destroy(item->value);
        kv_free(item);
    }
    kv_free(context);
}

kv_status kv_context_set_item_using(kv_context* context, void* value, std::uint32_t kind,
                                    kv_item_destroy_fn item_destroy, void* (*alloc)(std::size_t))
{
    // A null context stores nothing and leaves value with the caller.
    if (!context)
        return KV_OK;
    // The new item is allocated before the old one goes, so that a failure
    // leaves the context as it was instead of without its item.
    auto* item = static_cast<kv_context_item*>(alloc(sizeof(kv_context_item)));
    if (!item)
        return KV_ERR_NO_MEMORY;
    // Every set removes the earlier item of its kind, so at most one can exist.
    if (kv_context_item* old = find_item(context, kind)) {
        kv_chain_unlink(context, old);
        // Setting the value the item already holds must not destroy it.
        if (old->item_destroy && old->value != value)
            old->item_destroy(old->value);
        kv_free(old);
    }
    // When the same value is set again, its fate now follows the new item_destroy.
    item->kind = kind;
    item->value = value;
    item->item_destroy = item_destroy;
    kv_chain_prepend(context, item);
    return KV_OK;
}

kv_status kv_context_set_item(kv_context* context, void* value, std::uint32_t kind,
                              kv_item_destroy_fn item_destroy)
{
    return kv_context_set_item_using(context, value, kind, item_destroy, kv_malloc);
}

void* kv_context_get_item(const kv_context* context, std::uint32_t kind)
{
    const kv_context_item* item = find_item(context, kind);
    return item ? item->value : nullptr;
}

void* kv_context_get_algorithm(const kv_context* context)
{
    return kv_context_get_item(context, KV_ITEM_ALGORITHM);
}

void kv_context_remove_item(kv_context* context, std::uint32_t kind)
{
    kv_context_item* item = find_item(context, kind);
    if (!item)
        return;
    kv_chain_unlink(context, item);
    if (item->item_destroy)
        item->item_destroy(item->value);
    kv_free(item);
}

void kv_param_list_destroy(void* list_ptr)
{
    auto* list = static_cast<kv_param_list*>(list_ptr);
    if (!list)
        return;
    while (kv_param_node* node = list->first) {
        kv_chain_unlink(list, node);
        free_node(node);
    }
    kv_free(list);
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

std::int32_t kv_params_get_int(const kv_context* context, const char* key, std::int32_t default_value)
{
    // A null key reads as the default. With a null context, own_list is null and only the process
    // list is searched. A key set in both lists reads the context's value.
    if (!key)
        return default_value;
    if (const kv_param_node* node = find_node(own_list(context), key))
        return node->value;
    if (const kv_param_node* node = find_node(g_process_params, key))
        return node->value;
    return default_value;
}

kv_status kv_params_set_int(kv_context* context, const char* key, std::int32_t value)
{
    if (!key)
        return KV_ERR_BAD_ARGUMENT;
    kv_param_list* list = context ? own_list(context) : g_process_params;
    if (kv_param_node* node = find_node(list, key)) {
        // An existing key is updated in place and keeps its position in the list.
        node->value = value;
        return KV_OK;
    }
    // The node is made before any list, so a failure here changes nothing.
    kv_param_node* node = new_node(key, value);
    if (!node)
        return KV_ERR_NO_MEMORY;
    if (list) {
        kv_chain_prepend(list, node);
        return KV_OK;
    }
    // First setting of this holder: a new list, attached only once complete.
    list = static_cast<kv_param_list*>(kv_calloc(1, sizeof(kv_param_list)));
    if (!list) {
        free_node(node);
        return KV_ERR_NO_MEMORY;
    }
    kv_chain_prepend(list, node);
    // The process list needs no attaching; the global simply takes it.
    if (!context) {
        g_process_params = list;
        return KV_OK;
    }
    const kv_status status = kv_context_set_item(context, list, KV_ITEM_PARAMS, kv_param_list_destroy);
    // If attaching fails, the list is destroyed together with its only node, so nothing stays
    // stored.
    if (status != KV_OK)
        kv_param_list_destroy(list);
    return status;
}

kv_status kv_params_pin_int(kv_context* context, const char* key, std::int32_t default_value)
{
    // Example: with no own value and slice_rows = 128 in the process list, the context gets its
    // own 128, and later process-wide changes no longer reach it.
    return kv_params_set_int(context, key, kv_params_get_int(context, key, default_value));
}

void kv_params_remove(kv_context* context, const char* key)
{
    if (!key)
        return;
    // After removal, a context's reads fall back to the process value or the default.
    kv_param_list* list = context ? own_list(context) : g_process_params;
    if (kv_param_node* node = find_node(list, key)) {
        kv_chain_unlink(list, node);
        free_node(node);
    }
}

void kv_params_clear(kv_context* context)
{
    if (context) {
        // This runs kv_param_list_destroy on the list, and the next setting creates a fresh one.
        kv_context_remove_item(context, KV_ITEM_PARAMS);
        return;
    }
    kv_param_list_destroy(g_process_params);
    // Resetting to null makes the next process-wide setting build a new list.
    g_process_params = nullptr;
}

// ---------------------------------------------------------------------------
// Named settings
// ---------------------------------------------------------------------------

namespace {
}  // namespace

// Each getter passes its own default, and each setter writes only to the context's list, or to the
// process list for a null context.
std::int32_t kv_params_get_algorithm_360(const kv_context* context)
{
    return kv_params_get_int(context, KV_KEY_ALGORITHM_360, 1);
}

kv_status kv_params_set_algorithm_360(kv_context* context, std::int32_t value)
{
    return kv_params_set_int(context, KV_KEY_ALGORITHM_360, value);
}

std::int32_t kv_params_get_sensor_size(const kv_context* context)
{
    return kv_params_get_int(context, KV_KEY_SENSOR_SIZE, 0);
}

kv_status kv_params_set_sensor_size(kv_context* context, std::int32_t value)
{
    return kv_params_set_int(context, KV_KEY_SENSOR_SIZE, value);
}

std::int32_t kv_params_get_sensor_type(const kv_context* context)
{
    return kv_params_get_int(context, KV_KEY_SENSOR_TYPE, 0);
}

kv_status kv_params_set_sensor_type(kv_context* context, std::int32_t value)
{
    return kv_params_set_int(context, KV_KEY_SENSOR_TYPE, value);
}

std::int32_t kv_params_get_slice_rows(const kv_context* context)
{
    return kv_params_get_int(context, KV_KEY_SLICE_ROWS, KV_DEFAULT_SLICE_ROWS);
}

kv_status kv_params_set_slice_rows(kv_context* context, std::int32_t value)
{
    return kv_params_set_int(context, KV_KEY_SLICE_ROWS, value);
}

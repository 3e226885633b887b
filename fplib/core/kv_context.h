// The parameter context of an algorithm: a reference-counted list of typed
// items (its parameter list, an enrolment session, the algorithm object) by
// which the parts of one algorithm find each other and their settings.
//
// Settings are string-keyed signed 32-bit values. A key is looked up in the
// context's own list first, then in the one process-wide list, and then the
// reader's default applies. The process-wide list is unlocked global state:
// change it only while no other thread is inside the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kv_kit.h"

// Item kinds.
inline constexpr std::uint32_t KV_ITEM_PARAMS = 8;      // the context's kv_param_list, owned
inline constexpr std::uint32_t KV_ITEM_ENROLMENT = 9;   // an enrolment session, not owned
inline constexpr std::uint32_t KV_ITEM_ALGORITHM = 11;  // the owning algorithm, not owned

typedef void (*kv_item_destroy_fn)(void* value);

struct kv_context_item {
    std::uint32_t kind;
    void* value;
    kv_item_destroy_fn item_destroy;  // null when the context does not own the value
    kv_context_item* next;
    kv_context_item* prev;
};

struct kv_context {
    std::uint32_t refcount;
    kv_context_item* first;
    kv_context_item* last;
    std::uint32_t count;
    void (*destroy_fn)(kv_context*);
};
KV_ASSERT_COUNTED(kv_context);

struct kv_param_node {
    kv_param_node* next;
    kv_param_node* prev;
    char* key;  // the node's own copy
    std::int32_t value;
};

// A plain list owned by its holder; a key appears at most once, new keys at
// the front, keys compared exactly (case-sensitive).
struct kv_param_list {
    kv_param_node* first;
    kv_param_node* last;
    std::uint32_t count;
};

// Context.
kv_context* kv_context_create(void);  // empty, one reference; null when out of memory
// Retains and returns the context, or creates one when it is null.
kv_context* kv_context_retain_or_create(kv_context* context);
kv_context* kv_context_retain(kv_context* context);
void kv_context_release(kv_context* context);
// Owner of one reference.
using kv_context_ptr = std::unique_ptr<kv_context, kv_release_deleter<kv_context_release>>;
// Destroys every item (calling its item_destroy when it has one), then the context.
void kv_context_destroy(kv_context* context);
// Attaches value as the item of that kind, at the front, replacing (and
// destroying) an earlier item of the kind. 9 when the new item cannot be
// allocated: the earlier item then stays. A null context does nothing (0).
kv_status kv_context_set_item(kv_context* context, void* value, std::uint32_t kind,
                              kv_item_destroy_fn item_destroy);
// The same with the item allocated by alloc (a seam for tests of the
// out-of-memory path).
kv_status kv_context_set_item_using(kv_context* context, void* value, std::uint32_t kind,
                                    kv_item_destroy_fn item_destroy, void* (*alloc)(std::size_t));
void* kv_context_get_item(const kv_context* context, std::uint32_t kind);  // value or null
void* kv_context_get_algorithm(const kv_context* context);                 // kind 11
// Unlinks the item of that kind and destroys its value when it owns it.
void kv_context_remove_item(kv_context* context, std::uint32_t kind);

// Frees every node with its key copy, then the list head; null passes. The
// item_destroy of kind-8 items.
void kv_param_list_destroy(void* list);

// Settings. A null context selects the process-wide list.
std::int32_t kv_params_get_int(const kv_context* context, const char* key, std::int32_t default_value);
// Stores the value in the context's own list (created and attached as the
// kind-8 item on first use) or, for a null context, in the process-wide list.
// 9 when memory runs out (nothing is stored), 2 for a null key.
kv_status kv_params_set_int(kv_context* context, const char* key, std::int32_t value);
// Makes the value in effect for the context (its own, the process-wide one or
// the default) the context's own.
kv_status kv_params_pin_int(kv_context* context, const char* key, std::int32_t default_value);
// Removes the key from the context's own list (the process-wide list for a
// null context); the other list is not touched.
void kv_params_remove(kv_context* context, const char* key);
// Drops the context's whole list, or for a null context the process-wide one.
void kv_params_clear(kv_context* context);

// Named settings.
std::int32_t kv_params_get_algorithm_360(const kv_context* context);  // "kv.algorithm.360", 1
kv_status kv_params_set_algorithm_360(kv_context* context, std::int32_t value);
std::int32_t kv_params_get_sensor_size(const kv_context* context);  // "kv.algorithm.sensor_size", 0
kv_status kv_params_set_sensor_size(kv_context* context, std::int32_t value);
std::int32_t kv_params_get_sensor_type(const kv_context* context);  // "kv.algorithm.sensor_type", 0
kv_status kv_params_set_sensor_type(kv_context* context, std::int32_t value);
std::int32_t kv_params_get_slice_rows(const kv_context* context);  // "slice_rows", 96
kv_status kv_params_set_slice_rows(kv_context* context, std::int32_t value);

/*
 * Builds, copies and frees the counted quality record, identifier key and identifier reference
 * declared in kv_results.h. Each object is zero-allocated, filled, then handed to kv_object_init
 * with its destroy function; a copy is a new object, not a shared one. A reference holds a counted
 * key, and a null key stands for the static kv_default_id_key everywhere, so getters, equality and
 * destroy all resolve it the same way. Key and reference counts go through the _static helpers,
 * while quality uses the plain ones.
 */
#include "core/kv_kept.h"
#include "core/kv_results.h"

#include <cstdlib>

// ---------------------------------------------------------------------------
// Quality result
// ---------------------------------------------------------------------------

kv_quality* kv_quality_create(uint8_t quality, uint16_t area, uint8_t condition)
{
    auto* q = static_cast<kv_quality*>(kv_calloc(1, sizeof(kv_quality)));
    if (!q)
        return nullptr;
    q->quality = quality;
    q->area = area;
    q->condition = condition;
    return kv_object_init(q, kv_quality_destroy);
}

kv_quality* kv_quality_copy(const kv_quality* q)
{
    // A null source gives null; otherwise the copy is a new object with its own count, not a
    // second reference to q.
    return q ? kv_quality_create(q->quality, q->area, q->condition) : nullptr;
}

void kv_quality_destroy(kv_quality* q)
{
    // Frees the struct alone, because a quality record holds no other object.
    kv_free(q);
}

kv_quality* kv_quality_retain(kv_quality* q) { return kv_object_retain(q); }
void kv_quality_release(kv_quality* q) { kv_object_release(q); }

uint8_t kv_quality_get_quality(const kv_quality* q) { return q->quality; }
uint16_t kv_quality_get_area(const kv_quality* q) { return q->area; }
uint8_t kv_quality_get_condition(const kv_quality* q) { return q->condition; }

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------

kv_id_key kv_default_id_key = {0, 0, 0, 0, nullptr};
// Its null key makes every getter and the destroy path resolve to kv_default_id_key, so this
// reference names number 0 on key id 0 with value 0.
kv_id_ref kv_default_template_options = {0, 0, nullptr, 0, nullptr};

kv_id_key* kv_id_key_create(uint32_t id)
{
    return kv_id_key_create_full(id, 0, 0);
}

kv_id_key* kv_id_key_create_full(uint32_t id, uint16_t sub, uint32_t extra)
{
    auto* key = static_cast<kv_id_key*>(kv_calloc(1, sizeof(kv_id_key)));
    if (!key)
        return nullptr;
    key->id = id;
    key->sub = sub;
    key->extra = extra;
    return kv_object_init(key, kv_id_key_destroy);
}

kv_id_key* kv_id_key_copy(const kv_id_key* key)
{
    return key ? kv_id_key_create_full(key->id, key->sub, key->extra) : nullptr;
}

void kv_id_key_destroy(kv_id_key* key)
{
    kv_free(key);
}

// Retain and release go through the _static helpers; kv_id_ref_destroy hands release the
// kv_default_id_key, whose destroy_fn is null.
kv_id_key* kv_id_key_retain(kv_id_key* key) { return kv_object_retain_static(key); }
void kv_id_key_release(kv_id_key* key) { kv_object_release_static(key); }

uint32_t kv_id_key_get_id(const kv_id_key* key) { return key->id; }
uint16_t kv_id_key_get_sub(const kv_id_key* key) { return key->sub; }
uint32_t kv_id_key_get_extra(const kv_id_key* key) { return key->extra; }

// Only id is compared, so keys {id 7, sub 1, extra 0} and {id 7, sub 2, extra 9} count as equal.
int kv_id_key_equal(const kv_id_key* a, const kv_id_key* b)
{
    return a->id == b->id ? 1 : 0;
}

kv_id_ref* kv_id_ref_create(uint32_t number, kv_id_key* key)
{
    return kv_id_ref_create_with_value(number, key, 0);
}

kv_id_ref* kv_id_ref_create_with_value(uint32_t number, kv_id_key* key, uint32_t value)
{
    auto* ref = static_cast<kv_id_ref*>(kv_calloc(1, sizeof(kv_id_ref)));
    if (!ref)
        return nullptr;
    ref->number = number;
    // The reference holds its own count on the key, which kv_id_ref_destroy drops.
    ref->key = kv_id_key_retain(key);
    ref->value = value;
    return kv_object_init(ref, kv_id_ref_destroy);
}

kv_id_ref* kv_id_ref_copy(const kv_id_ref* ref)
{
    if (!ref)
        return nullptr;
    // Without a copy of the key the new reference falls back on the default key.
    kv_id_key* key = kv_id_key_copy(kv_id_ref_get_key(ref));
    kv_id_ref* copy = kv_id_ref_create_with_value(ref->number, key, ref->value);
    kv_id_key_release(key);  // the copy holds its own reference
    return copy;
}

void kv_id_ref_destroy(kv_id_ref* ref)
{
    if (!ref)
        return;
    // A null key releases kv_default_id_key, matching what kv_id_ref_get_key reports for that
    // reference.
    kv_id_key_release(ref->key ? ref->key : &kv_default_id_key);
    kv_free(ref);
}

kv_id_ref* kv_id_ref_retain(kv_id_ref* ref) { return kv_object_retain_static(ref); }
void kv_id_ref_release(kv_id_ref* ref) { kv_object_release_static(ref); }

uint32_t kv_id_ref_get_number(const kv_id_ref* ref) { return ref->number; }
uint32_t kv_id_ref_get_value(const kv_id_ref* ref) { return ref->value; }

kv_id_key* kv_id_ref_get_key(const kv_id_ref* ref)
{
    return ref->key ? ref->key : &kv_default_id_key;
}

uint32_t kv_id_ref_get_key_id(const kv_id_ref* ref)
{
    return kv_id_ref_get_key(ref)->id;
}

uint64_t kv_id_ref_get_full(const kv_id_ref* ref)
{
    // The key id goes in the high 32 bits and the number in the low 32 bits, so key id 3 with
    // number 5 gives 0x0000000300000005.
    return (static_cast<uint64_t>(kv_id_ref_get_key_id(ref)) << 32) | ref->number;
}

int kv_id_ref_equal(const kv_id_ref* a, const kv_id_ref* b)
{
    if (!a || !b)
        return 0;
    // Keys are compared by id alone, with sub and extra ignored. A null key counts as id 0, so it
    // equals an explicit key whose id is 0.
    return a->value == b->value && a->number == b->number &&
                   kv_id_ref_get_key_id(a) == kv_id_ref_get_key_id(b)
               ? 1
               : 0;
}

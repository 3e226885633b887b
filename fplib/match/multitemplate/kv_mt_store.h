// The attribute store of a multi-template: up to 255 entries, each a
// sub-template under a 32-bit key with its list of attribute records, plus one
// list of global records. The reserved key 0x80000000 names the global list in
// every operation that takes a key; it is never an entry key.
//
// Attribute records of an entry:
//   id 1, 6 bytes  placement: dx, dy as big-endian i16 (whole pixels at
//                  500 dpi), byte angle, flags (bit 0 inactive, bit 1 locked,
//                  bit 2 added under the update mode)
//   id 2, 1 byte   group number (0 = the main group); absent or empty = none
// Global records:
//   id 1, 21 bytes the multi-template header (older forms 7 or 9 bytes)
//   id 3, 4 bytes  next_key, big-endian
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_template;

inline constexpr std::uint32_t KV_MT_GLOBAL_KEY = 0x80000000u;
inline constexpr std::uint32_t KV_MT_MAX_ENTRIES = 255;

inline constexpr std::uint32_t KV_MT_ATTR_PLACEMENT = 1;
inline constexpr std::uint32_t KV_MT_ATTR_GROUP = 2;
inline constexpr std::uint32_t KV_MT_GLOBAL_HEADER = 1;
inline constexpr std::uint32_t KV_MT_GLOBAL_NEXT_KEY = 3;

inline constexpr std::uint32_t KV_MT_PLACEMENT_SIZE = 6;
inline constexpr std::uint8_t KV_MT_FLAG_INACTIVE = 0x01;
inline constexpr std::uint8_t KV_MT_FLAG_LOCKED = 0x02;
inline constexpr std::uint8_t KV_MT_FLAG_UPDATE_MODE = 0x04;

// Status of an operation on a key or id that the store does not hold.
inline constexpr kv_status KV_MT_NO_SUCH = 6;

struct kv_mt_attr {
    kv_mt_attr* next;
    std::uint32_t id;      // one byte in the file
    std::uint16_t length;
    std::uint8_t* data;    // owned copy of length bytes (null when 0)
};

struct kv_mt_item {
    kv_mt_item* next;
    std::uint32_t key;
    kv_template* tpl;      // one reference held
    kv_mt_attr* attrs;
};

struct kv_mt_store {
    std::uint8_t count;
    kv_mt_item* entries;   // insertion (or file) order
    kv_mt_attr* globals;
    std::uint32_t next_key;
};

// A new empty store (next_key 1); null when out of memory.
kv_mt_store* kv_mt_store_create(void);
// Releases every entry's template, frees all records and the store; null passes.
void kv_mt_store_free(kv_mt_store* store);
// Removes every entry; the global records stay. Returns 0.
kv_status kv_mt_store_clear(kv_mt_store* store);

// Appends an entry holding one more reference to tpl. 2 when the key exists,
// is 0x80000000 or tpl is null, 1 when the store is full, 9; next_key becomes
// key + 1.
kv_status kv_mt_store_add_entry(kv_mt_store* store, std::uint32_t key, kv_template* tpl);
// The same under the key max(next_key, largest key + 1), compared as signed
// values; key_out (optional) receives it.
kv_status kv_mt_store_add_entry_auto(kv_mt_store* store, kv_template* tpl, std::uint32_t* key_out);
// Removes the entry with its records and releases its template; 6 when absent.
kv_status kv_mt_store_remove_entry(kv_mt_store* store, std::uint32_t key);
// The entry holds tpl (retained) instead of its template (released). 2 for a
// null template, 6 when no entry has that key.
kv_status kv_mt_store_replace_template(kv_mt_store* store, kv_template* tpl, std::uint32_t key);

// Prepends a record holding a copy of the data to the list of key. 6 when the
// key has no entry, 2 when the id is already in that list, 9.
kv_status kv_mt_store_add(kv_mt_store* store, std::uint32_t key, std::uint32_t id, const void* data,
                          std::uint16_t length);
// Copies record id of key from one store into the other: 0 (doing nothing)
// when the source has no such record, 6 when the target has no such key, 2
// when the target list already has the id, 9.
kv_status kv_mt_store_copy_attribute(const kv_mt_store* from, kv_mt_store* to, std::uint32_t key,
                                     std::uint32_t id);
// Removes one record; 6 when absent.
kv_status kv_mt_store_remove(kv_mt_store* store, std::uint32_t key, std::uint32_t id);
// The record's data (null when absent) and its length (0 when absent).
const std::uint8_t* kv_mt_store_lookup(const kv_mt_store* store, std::uint32_t key, std::uint32_t id,
                                       std::uint16_t* length_out);

// Key enumeration: 0x80000000 in gives the first key; otherwise the key after
// the given one. 0 at the end or when the given key has no entry, else 1.
int kv_mt_store_next_key(const kv_mt_store* store, std::uint32_t* key);
// Id enumeration of one list: 0 in gives the first id, otherwise the id after
// the given one. 0 at the end (or for an unknown key or id), else 1.
int kv_mt_store_next_attribute(const kv_mt_store* store, std::uint32_t key, std::uint32_t* id);
// The n-th entry's template (retained) and key (optional output, cleared
// first); null beyond the end.
kv_template* kv_mt_store_get_nth(const kv_mt_store* store, std::uint32_t n, std::uint32_t* key_out);
// The template of an entry (retained); null when absent.
kv_template* kv_mt_store_find_retain(const kv_mt_store* store, std::uint32_t key);
// Number of entries; 0 for null.
std::uint32_t kv_mt_store_count(const kv_mt_store* store);

// The entry of a key (null when absent) and the list a key names (the global
// list for 0x80000000; null when there is no such entry).
kv_mt_item* kv_mt_store_find_item(const kv_mt_store* store, std::uint32_t key);
kv_mt_attr** kv_mt_store_list_of(kv_mt_store* store, std::uint32_t key);

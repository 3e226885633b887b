// The template container: the bytes of a type-84 template, up to ten parts
// (each a template body with its type code as id) with CRC-32 protection.
//
// Layout, big-endian:
//   "VELMORA\0"  CRC flag (1 byte)  count (1 byte)  [header CRC, 4 bytes]
//   count x { id (2)  length (4)  [CRC of the payload (4)]  payload }
//   ["FOOF" trailer]
// The bracketed fields are present only when the CRC flag is non-zero; the
// writer always sets it to 1. The header CRC covers a 114-byte block: the flag,
// the count and the first ten bytes of each entry, zero-padded.
//
// Every operation that changes a container parses it, changes the table and
// writes a new template; the input is never modified. Lookups that hand out a
// payload check the header CRC and the payload's CRC first and report damaged
// data as malformed (3).
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_template.h"

inline constexpr int KV_CONTAINER_MAX_ENTRIES = 10;
inline constexpr uint32_t KV_CONTAINER_HEADER_BLOCK = 114;
inline constexpr uint32_t KV_CONTAINER_EMPTY_SIZE = 18;

struct kv_container_entry {
    uint16_t id;
    uint32_t length;
    const uint8_t* data;   // into the parsed template's bytes, or a caller's buffer
    uint32_t crc;          // 0 when read from a container without CRCs
};

// A parsed container; plain structure, freed with free().
struct kv_container {
    uint8_t crc_flag;
    uint8_t count;
    uint32_t header_crc;
    kv_container_entry entries[KV_CONTAINER_MAX_ENTRIES];
};

kv_container* kv_container_parse(const kv_template* tpl);
kv_template* kv_container_write(const kv_container* table);

kv_status kv_container_get_entry(const kv_template* tpl, uint16_t id, const uint8_t** data, uint32_t* size);
int kv_container_has_entry(const kv_template* tpl, uint16_t id);
kv_template* kv_container_put_entry(const kv_template* tpl, uint16_t id, const void* data, uint32_t size);
kv_template* kv_container_take_entry(const kv_template* tpl, uint16_t id, const uint8_t** data, uint32_t* size);
kv_template* kv_container_remove_entry(const kv_template* tpl, uint16_t id);
int kv_container_is_empty(const kv_template* tpl);
int kv_container_validate(const kv_template* tpl, int level);

kv_template* kv_template_combine(kv_template* a, kv_template* b);

// For the part lookup: parses the bytes into `table` (no allocation) and finds
// the first entry with the id whose header and payload CRCs hold. 0 with the
// entry's index, 3 when the bytes are no container or the entry is damaged,
// 6 when no entry has the id.
bool kv_container_parse_bytes(const uint8_t* data, uint32_t size, kv_container* table);
kv_status kv_container_find_intact(const kv_container* table, uint16_t id, int* index);
// The same for a table parsed from a template's bytes, which never change:
// *intact holds the entries found intact before (bit i: entry i), whose CRCs
// are not checked again, and gains the entry found now. An entry that fails
// is never marked, so each lookup of it fails as the first one did.
kv_status kv_container_find_intact_kept(const kv_container* table, uint16_t id, int* index, uint16_t* intact);

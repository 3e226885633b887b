// Biometric information templates: the kit's card-style templates in BER-TLV.
//
//   template  7F2E { A1 header { 81|90 minutiae, 91..95 card objects }
//                    A2 payload { 82 quality, C1 grids, C2 image, C3 size, C5.. } }
//   group     E1 { 7F2E ... , C1, C2, C3 }   (the data objects beside the template)
//
// The header's card objects may also stand at the template's top level, and
// so may 0x82. Every reader takes the number of bytes it may read and never
// reads past them; builders return a new buffer (malloc'ed, the caller frees
// it) and leave their inputs as they were when they fail.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_kit.h"
#include "core/kv_tlv.h"

inline constexpr uint16_t KV_BIT_TEMPLATE = 0x7F2E;
inline constexpr uint16_t KV_BIT_GROUP = 0xE1;
inline constexpr uint16_t KV_BIT_HEADER = 0xA1;
inline constexpr uint16_t KV_BIT_PAYLOAD = 0xA2;
inline constexpr uint16_t KV_BIT_MINUTIAE = 0x81;        // card minutiae, written from version 3.0 records
inline constexpr uint16_t KV_BIT_MINUTIAE_V20 = 0x90;    // the same, written from version 2.0 records
inline constexpr uint16_t KV_BIT_CORES = 0x92;
inline constexpr uint16_t KV_BIT_DELTAS = 0x93;
inline constexpr uint16_t KV_BIT_ZONAL_QUALITY = 0x94;
inline constexpr uint16_t KV_BIT_QUALITY = 0x82;
inline constexpr uint16_t KV_BIT_GRIDS = 0xC1;
inline constexpr uint16_t KV_BIT_IMAGE = 0xC2;
inline constexpr uint16_t KV_BIT_IMAGE_INFO = 0xC3;

// Status of the finders when the template or the object is not there.
inline constexpr kv_status KV_BIT_NOT_FOUND = 4;

// Finding. The buffer holds the template at its start (size bytes in all).
// The encoded size of that element when it is a whole template, else 0.
uint32_t kv_bit_is_template(const uint8_t* buffer, uint32_t size);
// With in_header set: the tag at the template's top level, then in its header.
// Without: 0x82 at the top level, then in the payload; any other tag in the
// payload only. 0 with the item, or 4.
kv_status kv_bit_find_data_object(const uint8_t* buffer, uint32_t size, int in_header, uint16_t tag,
                                  kv_tlv_item* item);
// The card minutiae: 0x81 at the top level, in the header, then 0x90 likewise.
kv_status kv_bit_find_minutiae(const uint8_t* buffer, uint32_t size, kv_tlv_item* item);
// A path of tags through the template's content.
kv_status kv_bit_find_path(const uint8_t* buffer, uint32_t size, const uint16_t* tags, uint32_t count,
                           kv_tlv_item* item);

// Checking and splitting. The buffer must be exactly one template or one group
// whose content starts with a template; else 5. The template output gets the
// template's whole encoding (tag 0, total size, start); each data object
// output the first 0xC1, 0xC2, 0xC3 in the template's payload or at the
// group's top level. Every output may be null and is cleared first.
kv_status kv_bit_parse(const uint8_t* buffer, uint32_t size, kv_tlv_item* tpl, kv_tlv_item* grids,
                       kv_tlv_item* image, kv_tlv_item* image_info);
// The template or group re-encoded without its packed image 0xC2, in a new
// buffer. 0; 5 when malformed or without 0xC2; 9 out of memory.
kv_status kv_bit_remove_c2(const uint8_t* buffer, uint32_t size, uint8_t** out, uint32_t* out_size);

// The unpacking operations of the template part lookup (body, its size, the
// table's tag, out data, out size): the outputs point into the body. 0 or 3.
kv_status kv_payload_raw(const uint8_t* body, uint32_t size, uint16_t tag, const uint8_t** data, uint32_t* out_size);
kv_status kv_payload_bit_template(const uint8_t* body, uint32_t size, uint16_t tag, const uint8_t** data,
                                  uint32_t* out_size);
kv_status kv_payload_bit_c1(const uint8_t* body, uint32_t size, uint16_t tag, const uint8_t** data,
                            uint32_t* out_size);
kv_status kv_payload_bit_tag(const uint8_t* body, uint32_t size, uint16_t tag, const uint8_t** data,
                             uint32_t* out_size);
kv_status kv_payload_bit_c5(const uint8_t* body, uint32_t size, uint16_t tag, const uint8_t** data,
                            uint32_t* out_size);

// Building.
// Appends a primitive data object to the first payload 0xA2. 5 when the
// buffer does not parse, 14 when it has no payload.
kv_status kv_bit_add_data_object(const uint8_t* buffer, uint32_t size, uint16_t tag, const uint8_t* value,
                                 uint32_t length, uint8_t** out, uint32_t* out_size);
// Replaces *buffer (size bytes, a template) by a template of its card objects
// and the per-minutia quality object 0x82 of the record; the old buffer is
// freed only on success. 4 when the buffer holds no template.
kv_status kv_bit_add_quality(uint8_t** buffer, uint32_t size, const kv_minutiae_record* record,
                             uint32_t* out_size);
// A group 0xE1 of the template and an 0xC1 of both grids in plain form.
// 5 when the buffer does not parse; 3 for grids without cells or of
// different sizes.
kv_status kv_bit_group_with_grid(const uint8_t* buffer, uint32_t size, const kv_cell_map* a,
                                 const kv_cell_map* b, uint8_t** out, uint32_t* out_size);
// A new template with the input's card objects and quality object, the grids
// (when b is given and both have the same cells), the pixels packed as 0xC2
// (when given) and the image size 0xC3 (when rows x columns >= 1). 14 when the
// grids are too large for their extended form.
kv_status kv_bit_rebuild_ex(const uint8_t* buffer, uint32_t size, const kv_cell_map* a, const kv_cell_map* b,
                            const uint8_t* pixels, uint16_t rows, uint16_t columns, uint32_t impression,
                            uint8_t flags, uint8_t** out, uint32_t* out_size);
kv_status kv_bit_rebuild(const uint8_t* buffer, uint32_t size, const kv_cell_map* a, const kv_cell_map* b,
                         uint16_t rows, uint16_t columns, uint8_t flags, uint8_t** out, uint32_t* out_size);

// The content of an 0xC1 built from two grids: plain, or extended with the
// neighbourhood codes when both grids have an extension. Internal to the
// builders; exposed for tests. 0; 3 for grids without cells or of different
// sizes; 14 when the extended form's lengths do not fit; 9 out of memory.
kv_status kv_bit_grid_content(const kv_cell_map* a, const kv_cell_map* b, int extended, uint8_t** out,
                              uint32_t* out_size);

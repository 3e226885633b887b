// Finger minutiae records: a kv_minutiae_record written as and read from the
// four stored shapes, version 2.0 and 3.0 each in layout A (16-bit record
// length, product identifier, angles in 2-degree units) and layout B (32-bit
// record length, angles as bytes). One finger view at 197 pixels per
// centimetre; every other resolution is refused.
//
// Writers allocate the record (malloc; the caller frees it). Readers take the
// number of bytes they may read, refuse a record that runs past them or
// cannot hold its minutiae, and fill the caller's record only on success.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_kit.h"

// Status of a record that is not of the expected shape, too short, or longer
// than its buffer.
inline constexpr kv_status KV_FMR_BAD_RECORD = 4;
// Status of a record whose resolution is not 197 or whose x and y differ.
inline constexpr kv_status KV_FMR_BAD_RESOLUTION = 13;

// Layout B version 2.0 records carry no product identifier; reading gives this.
inline constexpr uint32_t KV_FMR_B_PRODUCT_ID = 0x01030000;

// Writers. 0; 5 when `resolution` is not 197 (not for the _raw forms);
// 9 out of memory. The size of a layout B record is its length field.
kv_status kv_fmr_write_v20_a(const kv_minutiae_record* record, uint8_t** out, uint32_t* size);
kv_status kv_fmr_write_checked(const kv_minutiae_record* record, uint8_t** out, uint32_t* size);
kv_status kv_fmr_write_v30_a(const kv_minutiae_record* record, uint8_t** out, uint32_t* size);
kv_status kv_fmr_write_v20_b(const kv_minutiae_record* record, uint8_t** out);
kv_status kv_fmr_write_v20_b_alt(const kv_minutiae_record* record, uint8_t** out);
kv_status kv_fmr_write_v20_b_raw(const kv_minutiae_record* record, uint8_t** out);
kv_status kv_fmr_write_v30_b(const kv_minutiae_record* record, uint8_t** out);
kv_status kv_fmr_write_v30_b_raw(const kv_minutiae_record* record, uint8_t** out);

// Readers (bytes, their number, record). 0; 4 for a record of another shape,
// too short for its minutiae or running past the bytes (a version 3.0 layout
// B record with minutia entries shorter than 5 bytes included); 13 for a
// resolution other than 197. They fill the minutiae, count, size,
// resolution, product identifier, finger position, impression and finger
// quality and leave the rest of the record alone.
kv_status kv_fmr_read_v20_a(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);
kv_status kv_fmr_read_v30_a(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);
kv_status kv_fmr_read_a(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);
kv_status kv_fmr_read_v20_b(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);
// Reads the version 3.0 layout B fields without looking at the identifier.
kv_status kv_fmr_read_v30_b(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);
kv_status kv_fmr_read_v30_b_alt(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);
kv_status kv_fmr_read_b(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record);

// A layout A record re-written as layout B with at most `limit` minutiae.
// The readers' 4 and 13, 5, 9.
kv_status kv_fmr_a_to_v20_b(const uint8_t* bytes, uint32_t length, uint8_t limit, uint8_t** out);
kv_status kv_fmr_a_to_v30_b(const uint8_t* bytes, uint32_t length, uint8_t limit, uint8_t** out);

// Inspection of layout B records.
// 0 when the bytes are exactly one layout B record (length field equal to
// length; for version 3.0 representations that fill it exactly); else 4.
kv_status kv_fmr_check_header(const uint8_t* bytes, uint32_t length);
// The record length field of a layout B record of version 2.0 or 3.0, else 0.
uint32_t kv_fmr_get_record_length(const uint8_t* bytes, uint32_t length);
// The position of the 16-bit extended data length: 28 + 6n for version 2.0,
// behind the minutiae of the first representation for anything else. 0, or 4
// when the record does not hold it.
kv_status kv_fmr_find_extended_length(const uint8_t* bytes, uint32_t length, uint32_t* offset);
// Adds the amount to the extended data length (16 bits, wrapping).
kv_status kv_fmr_add_extended_length(uint8_t* bytes, uint32_t length, uint16_t amount);

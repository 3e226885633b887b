// Card minutiae conversions: between layout B minutiae records (with their
// core/delta and zonal quality blocks) and compact card templates, whose
// minutiae take three bytes each with positions in tenths of a millimetre.
//
//   card minutia   x (0.1 mm), y (0.1 mm), type in bits 7-6 and direction in
//                  64ths of a turn in bits 5-0
//   0x92 / 0x93    the core / delta part of a core/delta block, positions in 0.1 mm
//   0x94           cell size code s (cells of 1970 / s pixels), columns, rows,
//                  bits per cell, the packed codes of a zonal quality block
//
// A card keeps positions in one byte, so each axis is shifted by an offset
// when the minutiae fit 492 pixels but lie beyond them. Positions that still
// do not fit a byte (a spread of 493 pixels or more) are clipped to 255;
// cores and deltas left of or above the offsets are put at 0.
//
// Every conversion takes the number of bytes it may read and returns a new
// buffer (malloc; the caller frees it).
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_kit.h"

inline constexpr uint32_t KV_CARD_MAX_MINUTIAE = 128;
// Status of a record or template that is not of the expected kind.
inline constexpr kv_status KV_CARD_NOT_EXPECTED = 4;

// Unit conversions at 197 pixels per centimetre.
uint32_t kv_card_from_pixels(uint32_t pixels, uint32_t offset);   // 0 left of the offset
uint32_t kv_card_to_pixels(uint32_t tenths);
uint8_t kv_card_direction(uint8_t angle);                          // 256 to a turn -> 64 to a turn
// The axis offset of a set of positions: the largest less 492 when the
// largest passes 492 and the spread is below 493, else 0.
uint32_t kv_card_axis_offset(uint32_t smallest, uint32_t largest);

// Record to card: the first min(count, limit, 128) minutiae. 0; 4 for a
// buffer that is not a layout B record of one finger view or representation
// (or does not hold its minutiae); 13 for a resolution other than 197; 5 for
// a core/delta or zonal quality block that describes no card object; 9.
kv_status kv_fmr_to_card(const uint8_t* record, uint32_t length, uint8_t limit, uint8_t** out, uint32_t* out_size);
kv_status kv_fmr_v20_to_card(const uint8_t* record, uint32_t length, uint8_t limit, uint8_t** out,
                             uint32_t* out_size);
kv_status kv_fmr_v30_to_card(const uint8_t* record, uint32_t length, uint8_t limit, uint8_t** out,
                             uint32_t* out_size);
// Builds the card template of a record around its card minutiae: under a
// header 0xA1 as 0x90 for version 2.0, at the top level as 0x81 otherwise,
// with the record's cores, deltas and zonal quality.
kv_status kv_fmr_to_card_tree(const uint8_t* record, uint32_t length, const uint8_t* minutiae,
                              uint32_t minutiae_length, uint32_t x_offset, uint32_t y_offset, uint8_t** out,
                              uint32_t* out_size);
// The record written as version 2.0 (or 3.0) layout B and converted. 5 when
// the resolution is not 197.
kv_status kv_minutiae_record_to_card(const kv_minutiae_record* record, uint8_t limit, uint8_t** out,
                                     uint32_t* out_size);
kv_status kv_minutiae_record_to_card_alt(const kv_minutiae_record* record, uint8_t limit, uint8_t** out,
                                         uint32_t* out_size);
kv_status kv_minutiae_record_to_card_v30(const kv_minutiae_record* record, uint8_t limit, uint8_t** out,
                                         uint32_t* out_size);

// Card to record: a layout B record of the card's minutiae (positions in
// pixels, quality 0) with its cores, deltas and zonal quality; size out may
// be null (the record's length field holds it). 0; 4 when the template has
// no minutiae object, its length is not a multiple of 3 or it holds more than
// 255 minutiae; 5 for a core, delta or zonal quality object that is malformed
// or describes no grid; 9.
kv_status kv_card_to_fmr_v20(const uint8_t* tpl, uint32_t size, uint8_t** record, uint32_t* record_size);
kv_status kv_card_to_fmr(const uint8_t* tpl, uint32_t size, uint8_t** record, uint32_t* record_size);
kv_status kv_card_to_fmr_v30(const uint8_t* tpl, uint32_t size, uint8_t** record, uint32_t* record_size);
// The card's minutiae read into a kv_minutiae_record (changed only on success).
kv_status kv_card_to_minutiae_record(const uint8_t* tpl, uint32_t size, kv_minutiae_record* record);
// The same for a buffer that is exactly one template or one group holding
// one; 5 otherwise.
kv_status kv_bit_read_minutiae(const uint8_t* bytes, uint32_t size, kv_minutiae_record* record);
kv_status kv_bit_to_minutiae_record(const uint8_t* bytes, uint32_t size, kv_minutiae_record* record);

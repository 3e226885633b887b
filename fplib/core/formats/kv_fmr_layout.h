// Field positions of layout B minutiae records, shared by the record reader,
// the extended data blocks and the card conversions, with the kit's byte
// order helpers.
#pragma once

#include <cstdint>

#include "core/kv_bytes.h"
#include "core/kv_kit.h"

inline constexpr int KV_FMR_V20 = 20;
inline constexpr int KV_FMR_V30 = 30;

// 20 or 30 when the bytes start with the format identifier and a version
// this kit reads (a blank or a '0' in the version's first byte), else 0.
int kv_fmr_version(const uint8_t* bytes, uint32_t length);

// Where the fields of a layout B record lie. For version 2.0 `base` is 24
// (finger position), for version 3.0 it is the position P of the first
// representation's finger position behind its quality blocks and
// certification record.
struct kv_fmr_layout {
    int version;
    uint32_t record_length;    // the length field, never more than the buffer
    uint32_t base;
    uint32_t width_at;         // width, then height
    uint32_t count;            // number of minutiae
    uint32_t entry_size;       // bytes per minutia
    uint32_t minutiae_at;      // first minutia
    uint32_t extended_at;      // extended data length; extended data follow it
};

// Locates the fields of a record of the given version (the identifier is not
// looked at): the record length field must lie within the bytes, and the
// record must hold its header, its minutiae and the extended data length.
// Version 3.0 records need entries of at least 5 bytes. 0, or 4.
kv_status kv_fmr_locate_v20(const uint8_t* bytes, uint32_t length, kv_fmr_layout* layout);
kv_status kv_fmr_locate_v30(const uint8_t* bytes, uint32_t length, kv_fmr_layout* layout);
// Checks the identifier and locates a record of either version. 0, or 4.
kv_status kv_fmr_locate(const uint8_t* bytes, uint32_t length, kv_fmr_layout* layout);

// Field positions of layout B minutiae records, shared by the record reader,
// the extended data blocks and the card conversions, and the big-endian
// helpers of the record formats.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

inline uint32_t kv_get_be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t kv_get_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint8_t* kv_put_be16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}
inline uint8_t* kv_put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return p + 4;
}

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

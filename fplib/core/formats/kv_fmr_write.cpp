// Writers of the four minutiae record shapes.
#include <cstdlib>
#include <cstring>

#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_layout.h"
#include "core/kv_kept.h"

namespace {

enum class shape { v20_a, v30_a, v20_b, v30_b };

// The identifier and version bytes; version 2.0 has a blank in byte 4, version 3.0 a '0', and
// kv_fmr_version accepts both.
constexpr uint8_t kV20[8] = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
constexpr uint8_t kV30[8] = {'F', 'M', 'R', 0, '0', '3', '0', 0};
constexpr uint32_t kResolution = KV_RECORD_RESOLUTION;
// Written into bytes 35-36, behind the quality byte of the single quality block.
constexpr uint16_t kQualityVendor = 0x000B;

// Bytes in front of the minutiae; every shape ends with a 2-byte extended
// data length of 0.
uint32_t header_size(shape s)
{
    switch (s) {
    case shape::v20_a: return 30;
    case shape::v30_a: return 38;
    case shape::v20_b: return 28;
    // The default is v30_b: 34 bytes plus one 5-byte quality block gives P = 39, and 13 finger
    // header bytes later the minutiae start at 52, the same offset kv_fmr_locate_v30 finds.
    default: return 52;
    }
}

// Layout A entries take their angle in 2-degree units.
bool layout_a(shape s) { return s == shape::v20_a || s == shape::v30_a; }

// Positions are 14 bits wide; the type takes the top two bits of x's byte.
uint8_t* put_entry(uint8_t* p, const kv_minutia& m, bool in_degrees)
{
    // Bits of x and y above the 14th are dropped. The angle below is rounded: 128 (half a turn)
    // gives (128 × 180 + 128) >> 8 = 90, which reads back as 128, and 255 gives 179.
    p[0] = static_cast<uint8_t>(((m.type & 3u) << 6) | ((m.x >> 8) & 0x3Fu));
    p[1] = static_cast<uint8_t>(m.x);
    p[2] = static_cast<uint8_t>((m.y >> 8) & 0x3Fu);
    p[3] = static_cast<uint8_t>(m.y);
    // Layout A counts in 2-degree units, 0..179.
    p[4] = in_degrees ? static_cast<uint8_t>((m.angle * 180u + 128u) >> 8) : m.angle;
    p[5] = m.quality;
    return p + 6;
}

void put_header(uint8_t* p, shape s, const kv_minutiae_record& r, uint32_t total)
{
    // Header bytes not written here stay 0, because write's buffer comes zeroed from kv_calloc.
    switch (s) {
    case shape::v20_a:
        std::memcpy(p, kV20, 8);
        // A 16-bit length field; the largest total, 30 + 6 × 255 + 2 = 1562, fits.
        kv_put_be16(p + 8, total);
        kv_put_be32(p + 10, r.product_id);
        kv_put_be16(p + 16, r.width);
        kv_put_be16(p + 18, r.height);
        kv_put_be16(p + 20, kResolution);
        kv_put_be16(p + 22, kResolution);
        p[24] = 1;  // finger views
        p[26] = r.finger_position;
        p[27] = r.impression & 15u;  // view number 0 in the high nibble
        p[28] = r.finger_quality;
        p[29] = r.count;
        break;
    case shape::v30_a:
        std::memcpy(p, kV30, 8);
        // A 32-bit length field, of which read_v30_a reads only the low half at bytes 10-11.
        kv_put_be32(p + 8, total);
        kv_put_be32(p + 12, r.product_id);
        p[19] = 1;
        p[21] = r.finger_position;
        p[23] = r.impression;
        p[24] = r.finger_quality;
        p[26] = 11;
        kv_put_be16(p + 29, r.width);
        kv_put_be16(p + 31, r.height);
        kv_put_be16(p + 33, kResolution);
        kv_put_be16(p + 35, kResolution);
        p[37] = r.count;
        break;
    case shape::v20_b:
        std::memcpy(p, kV20, 8);
        kv_put_be32(p + 8, total);
        kv_put_be16(p + 14, r.width);
        kv_put_be16(p + 16, r.height);
        kv_put_be16(p + 18, kResolution);
        kv_put_be16(p + 20, kResolution);
        p[22] = 1;  // finger views
        p[24] = r.finger_position;
        p[25] = r.impression & 15u;
        p[26] = r.finger_quality;
        p[27] = r.count;
        break;
    case shape::v30_b:
        std::memcpy(p, kV30, 8);
        // Byte 14 stays 0, so there is no certification record and kv_fmr_locate_v30 finds P at
        // 39.
        kv_put_be32(p + 8, total);
        kv_put_be16(p + 12, 1);           // one finger representation
        // kv_fmr_check_header needs the representations to end exactly at total: 15 + (total -
        // 15).
        kv_put_be32(p + 15, total - 15);  // its length
        std::memset(p + 19, 0xFF, 9);     // capture date and time not recorded
        kv_put_be32(p + 29, r.product_id);
        p[33] = 1;  // one quality block
        p[34] = r.finger_quality;
        kv_put_be16(p + 35, kQualityVendor);
        p[39] = r.finger_position;
        kv_put_be16(p + 41, kResolution);
        kv_put_be16(p + 43, kResolution);
        p[45] = r.impression;
        kv_put_be16(p + 46, r.width);
        kv_put_be16(p + 48, r.height);
        p[50] = 0x60;  // 6-byte minutia entries
        p[51] = r.count;
        break;
    }
}

kv_status write(const kv_minutiae_record* r, shape s, bool check_resolution, uint8_t** out, uint32_t* size)
{
    if (out) *out = nullptr;
    if (size) *size = 0;
    // Both outputs are cleared first, so every failure leaves them null and 0.
    if (!r || !out) return KV_ERR_BAD_ARGUMENT;
    // The raw writers skip this check but still write 197 into both resolution fields.
    if (check_resolution && r->resolution != KV_RECORD_RESOLUTION) return KV_ERR_FORMAT;
    // Every shape uses 6-byte entries; v20_b with 10 minutiae needs 28 + 60 + 2 = 90 bytes.
    const uint32_t total = header_size(s) + 6u * r->count + 2;
    // Zeroed, so the trailing extended data length and every header byte not written are 0.
    auto* p = static_cast<uint8_t*>(kv_calloc(1, total));
    if (!p) return KV_ERR_NO_MEMORY;
    put_header(p, s, *r, total);
    uint8_t* e = p + header_size(s);
    for (int i = 0; i < r->count; ++i) e = put_entry(e, r->minutiae[i], layout_a(s));
    *out = p;
    if (size) *size = total;
    return 0;
}

}  // namespace

kv_status kv_fmr_write_v20_a(const kv_minutiae_record* record, uint8_t** out, uint32_t* size)
{
    return write(record, shape::v20_a, true, out, size);
}

// Writes exactly what kv_fmr_write_v20_a writes.
kv_status kv_fmr_write_checked(const kv_minutiae_record* record, uint8_t** out, uint32_t* size)
{
    return kv_fmr_write_v20_a(record, out, size);
}

kv_status kv_fmr_write_v30_a(const kv_minutiae_record* record, uint8_t** out, uint32_t* size)
{
    return write(record, shape::v30_a, true, out, size);
}

kv_status kv_fmr_write_v20_b(const kv_minutiae_record* record, uint8_t** out)
{
    return write(record, shape::v20_b, true, out, nullptr);
}

// Writes exactly what kv_fmr_write_v20_b writes.
kv_status kv_fmr_write_v20_b_alt(const kv_minutiae_record* record, uint8_t** out)
{
    return kv_fmr_write_v20_b(record, out);
}

// Like kv_fmr_write_v20_b, but without the resolution check.
kv_status kv_fmr_write_v20_b_raw(const kv_minutiae_record* record, uint8_t** out)
{
    return write(record, shape::v20_b, false, out, nullptr);
}

kv_status kv_fmr_write_v30_b(const kv_minutiae_record* record, uint8_t** out)
{
    return write(record, shape::v30_b, true, out, nullptr);
}

kv_status kv_fmr_write_v30_b_raw(const kv_minutiae_record* record, uint8_t** out)
{
    return write(record, shape::v30_b, false, out, nullptr);
}

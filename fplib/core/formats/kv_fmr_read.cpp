// Readers of the four minutiae record shapes and the re-encoding of layout A
// records as layout B. Every reader decodes into a copy of the caller's
// record and hands it over only when the whole record was read.
#include <cstdlib>

#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_layout.h"

namespace {

// How an entry's angle byte is stored: layout A in 2-degree units, layout B as a byte of 256 to a
// turn.
enum class angles { degrees, bytes };
// How an entry's sixth byte becomes the minutia quality: kept, set to 0 when above 100, or not
// read at all.
enum class quality { as_stored, capped, none };

constexpr uint8_t kReaderKind = 5;

// A quality above 100 counts as unknown: 100 stays 100, 101 becomes 0.
uint8_t cap(uint8_t q) { return q > 100 ? 0 : q; }

// Decodes n entries stride bytes apart into the record; the caller must already have checked that
// all of them lie inside the buffer, and n comes from a byte in every caller, so it fits the
// 255-entry array. A stored angle of 90 (half a turn) becomes (90 × 256 + 90) / 180 = 128.
void read_entries(const uint8_t* p, uint32_t n, uint32_t stride, angles a, quality q, kv_minutiae_record& r)
{
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        kv_minutia& m = r.minutiae[i];
        // The type is the top two bits of byte 0, x the 14 bits below them plus byte 1; y ignores
        // the top two bits of byte 2.
        m.type = p[0] >> 6;
        m.x = static_cast<uint16_t>(((p[0] & 0x3Fu) << 8) | p[1]);
        m.y = static_cast<uint16_t>(((p[2] & 0x3Fu) << 8) | p[3]);
        // 2-degree units back to bytes: a round trip moves an angle by at
        // most one unit.
        m.angle = a == angles::degrees ? static_cast<uint8_t>((p[4] * 256u + 90u) / 180u) : p[4];
        m.quality = q == quality::none ? 0 : q == quality::capped ? cap(p[5]) : p[5];
        m.kind = kReaderKind;
    }
    r.count = static_cast<uint8_t>(n);
}

// Both resolutions 197 pixels per centimetre.
bool resolution_ok(const uint8_t* x, const uint8_t* y)
{
    // Both raw field pairs must match byte for byte before the value is compared.
    return x[0] == y[0] && x[1] == y[1] && kv_get_be16(x) == KV_RECORD_RESOLUTION;
}

kv_status read_v20_a(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    // The 16-bit length field at bytes 8-9 must be readable.
    if (length < 10) return KV_FMR_BAD_RECORD;
    const uint32_t rec = kv_get_be16(b + 8);
    // The short-circuit order matters: the minutiae count in byte 29 is read only once the record
    // is known to reach it. The record needs 30 header bytes, 6 per minutia and 2 for the extended
    // data length, so 10 minutiae need at least 92.
    if (rec > length || rec < 30 || rec < 32 + 6u * b[29]) return KV_FMR_BAD_RECORD;
    if (!resolution_ok(b + 20, b + 22)) return KV_FMR_BAD_RESOLUTION;
    r.product_id = kv_get_be32(b + 10);
    r.width = static_cast<uint16_t>(kv_get_be16(b + 16));
    r.height = static_cast<uint16_t>(kv_get_be16(b + 18));
    r.finger_position = b[26];
    r.impression = b[27] & 15u;
    r.finger_quality = b[28];
    read_entries(b + 30, b[29], 6, angles::degrees, quality::as_stored, r);
    return 0;
}

kv_status read_v30_a(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    if (length < 12) return KV_FMR_BAD_RECORD;
    const uint32_t rec = kv_get_be16(b + 10);  // only the low 16 bits count
    // Same rule with the count in byte 37 and minutiae from byte 38; 10 minutiae need at least 100
    // bytes.
    if (rec > length || rec < 38 || rec < 40 + 6u * b[37]) return KV_FMR_BAD_RECORD;
    if (!resolution_ok(b + 33, b + 35)) return KV_FMR_BAD_RESOLUTION;
    r.product_id = kv_get_be32(b + 12);
    r.finger_position = b[21];
    r.impression = b[23] & 15u;
    r.finger_quality = cap(b[24]);
    r.width = static_cast<uint16_t>(kv_get_be16(b + 29));
    r.height = static_cast<uint16_t>(kv_get_be16(b + 31));
    read_entries(b + 38, b[37], 6, angles::degrees, quality::capped, r);
    return 0;
}

kv_status read_v20_b(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    kv_fmr_layout l;
    const kv_status s = kv_fmr_locate_v20(b, length, &l);
    if (s != 0) return s;
    if (!resolution_ok(b + 18, b + 20)) return KV_FMR_BAD_RESOLUTION;
    // No product id is read from a version 2.0 layout B record; the kit's fixed value is stored
    // instead.
    r.product_id = KV_FMR_B_PRODUCT_ID;
    r.width = static_cast<uint16_t>(kv_get_be16(b + 14));
    r.height = static_cast<uint16_t>(kv_get_be16(b + 16));
    r.finger_position = b[24];
    r.impression = b[25] & 15u;
    r.finger_quality = b[26];
    // kv_fmr_locate_v20 has already checked that all entries lie inside the record.
    read_entries(b + l.minutiae_at, l.count, 6, angles::bytes, quality::as_stored, r);
    return 0;
}

kv_status read_v30_b(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    kv_fmr_layout l;
    const kv_status s = kv_fmr_locate_v30(b, length, &l);
    if (s != 0) return s;
    // P is the first representation's finger position; its resolutions follow at P + 2 and P + 4.
    const uint32_t p = l.base;
    if (!resolution_ok(b + p + 2, b + p + 4)) return KV_FMR_BAD_RESOLUTION;
    // Byte 29 lies inside the 49 bytes the locator requires.
    r.product_id = kv_get_be32(b + 29);
    // The first quality block's quality; a record without quality blocks
    // has none.
    r.finger_quality = b[33] ? cap(b[34]) : 0;
    r.finger_position = b[p];
    // The whole byte is kept here, where the layout A readers keep only its low nibble.
    r.impression = b[p + 6];
    r.width = static_cast<uint16_t>(kv_get_be16(b + p + 7));
    r.height = static_cast<uint16_t>(kv_get_be16(b + p + 9));
    // Only 6-byte entries have their sixth byte read as quality; 5-byte entries and longer ones
    // give 0, and the stride steps over any extra bytes.
    read_entries(b + l.minutiae_at, l.count, l.entry_size, angles::bytes,
                 l.entry_size == 6 ? quality::capped : quality::none, r);
    return 0;
}

using reader = kv_status (*)(const uint8_t*, uint32_t, kv_minutiae_record&);

// Decodes into a copy of the record; the caller's record changes only on success.
kv_status read_into(reader read, const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    if (!bytes || !record) return KV_ERR_BAD_ARGUMENT;
    // Starting from the caller's record keeps its header, extractor bytes and any minutiae past
    // the new count.
    kv_minutiae_record r = *record;
    const kv_status s = read(bytes, length, r);
    if (s != 0) return s;
    // Every reader rejected records whose resolutions were not both 197, so that value is stored.
    r.resolution = KV_RECORD_RESOLUTION;
    *record = r;
    return 0;
}

kv_status read_a(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    switch (kv_fmr_version(b, length)) {
    case KV_FMR_V20: return read_v20_a(b, length, r);
    case KV_FMR_V30: return read_v30_a(b, length, r);
    default: return KV_FMR_BAD_RECORD;
    }
}

kv_status read_b(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    switch (kv_fmr_version(b, length)) {
    case KV_FMR_V20: return read_v20_b(b, length, r);
    case KV_FMR_V30: return read_v30_b(b, length, r);
    default: return KV_FMR_BAD_RECORD;
    }
}

kv_status read_v20_a_checked(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    // The version check also guarantees 8 readable bytes before any field is read.
    return kv_fmr_version(b, length) == KV_FMR_V20 ? read_v20_a(b, length, r) : KV_FMR_BAD_RECORD;
}

kv_status read_v30_a_checked(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    return kv_fmr_version(b, length) == KV_FMR_V30 ? read_v30_a(b, length, r) : KV_FMR_BAD_RECORD;
}

kv_status read_v20_b_checked(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    return kv_fmr_version(b, length) == KV_FMR_V20 ? read_v20_b(b, length, r) : KV_FMR_BAD_RECORD;
}

kv_status read_v30_b_checked(const uint8_t* b, uint32_t length, kv_minutiae_record& r)
{
    return kv_fmr_version(b, length) == KV_FMR_V30 ? read_v30_b(b, length, r) : KV_FMR_BAD_RECORD;
}

kv_status a_to_b(const uint8_t* bytes, uint32_t length, uint8_t limit, bool v30, uint8_t** out)
{
    if (out) *out = nullptr;
    if (!out) return KV_ERR_BAD_ARGUMENT;
    // Zeroed, so fields the reader does not set start at 0.
    kv_minutiae_record r{};
    const kv_status s = kv_fmr_read_a(bytes, length, &r);
    if (s != 0) return s;
    // The first limit minutiae are kept in stored order; a limit of 0 writes a record with none.
    if (r.count > limit) r.count = limit;
    // read_into set the resolution to 197, so the writers' resolution check passes; the new buffer
    // belongs to the caller.
    return v30 ? kv_fmr_write_v30_b(&r, out) : kv_fmr_write_v20_b(&r, out);
}

}  // namespace

kv_status kv_fmr_read_v20_a(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    return read_into(read_v20_a_checked, bytes, length, record);
}

kv_status kv_fmr_read_v30_a(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    return read_into(read_v30_a_checked, bytes, length, record);
}

kv_status kv_fmr_read_a(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    return read_into(read_a, bytes, length, record);
}

kv_status kv_fmr_read_v20_b(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    return read_into(read_v20_b_checked, bytes, length, record);
}

kv_status kv_fmr_read_v30_b(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    // The unchecked reader: only kv_fmr_locate_v30 judges the bytes, and it does not compare the
    // identifier, unlike kv_fmr_read_v30_b_alt.
    return read_into(read_v30_b, bytes, length, record);
}

kv_status kv_fmr_read_v30_b_alt(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    return read_into(read_v30_b_checked, bytes, length, record);
}

// Either version, chosen by the identifier bytes.
kv_status kv_fmr_read_b(const uint8_t* bytes, uint32_t length, kv_minutiae_record* record)
{
    return read_into(read_b, bytes, length, record);
}

kv_status kv_fmr_a_to_v20_b(const uint8_t* bytes, uint32_t length, uint8_t limit, uint8_t** out)
{
    return a_to_b(bytes, length, limit, false, out);
}

kv_status kv_fmr_a_to_v30_b(const uint8_t* bytes, uint32_t length, uint8_t limit, uint8_t** out)
{
    return a_to_b(bytes, length, limit, true, out);
}

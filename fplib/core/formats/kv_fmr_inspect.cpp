// Locating the fields of layout B records and checking their headers.
#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_layout.h"

namespace {

// The four bytes every record starts with; kv_fmr_version compares all four, so the zero byte
// counts too.
constexpr uint8_t kIdentifier[4] = {'F', 'M', 'R', 0};
constexpr uint32_t kLengthField = 8;   // 32-bit record length at bytes 8-11

// True only when the buffer holds the 4-byte length field at bytes 8-11 and that length does not
// exceed the buffer, so any bound later checked against the record length also holds for the
// buffer. The field is stored even when it is too large.
bool has_length_field(const uint8_t* bytes, uint32_t length, uint32_t* record_length)
{
    if (!bytes || length < kLengthField + 4) return false;
    *record_length = kv_get_be32(bytes + kLengthField);
    return *record_length <= length;
}

}  // namespace

int kv_fmr_version(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length < 8) return 0;
    for (int i = 0; i < 4; ++i)
        if (bytes[i] != kIdentifier[i]) return 0;
    // The bytes F, M, R, 0, blank, '2', '0', 0 give 20; with '0', '3', '0' in bytes 4-6 they give
    // 30; any other byte 5 gives 0.
    if ((bytes[4] != ' ' && bytes[4] != '0') || bytes[6] != '0' || bytes[7] != 0) return 0;
    if (bytes[5] == '2') return KV_FMR_V20;
    if (bytes[5] == '3') return KV_FMR_V30;
    return 0;
}

kv_status kv_fmr_locate_v20(const uint8_t* bytes, uint32_t length, kv_fmr_layout* layout)
{
    uint32_t rec;
    // 28 bytes reach the minutiae count in byte 27.
    if (!has_length_field(bytes, length, &rec) || rec < 28) return KV_FMR_BAD_RECORD;
    const uint32_t n = bytes[27];
    // n entries of 6 bytes from byte 28, then the 2-byte extended data length; 10 minutiae fill
    // bytes 28-87 and put the length at 88-89, so rec must be at least 90.
    if (rec < 30 + 6 * n) return KV_FMR_BAD_RECORD;
    *layout = {KV_FMR_V20, rec, 24, 14, n, 6, 28, 28 + 6 * n};
    return 0;
}

kv_status kv_fmr_locate_v30(const uint8_t* bytes, uint32_t length, kv_fmr_layout* layout)
{
    uint32_t rec;
    // 49 bytes cover the certification flag in byte 14 and the quality block count in byte 33.
    if (!has_length_field(bytes, length, &rec) || rec < 49) return KV_FMR_BAD_RECORD;
    // Quality blocks take 5 bytes each from byte 34; one block gives P = 39.
    uint32_t p = 34 + 5 * uint32_t{bytes[33]};
    if (bytes[14] != 0) {  // certification record: a count, then 3 bytes a block
        // The certification block count at P must itself lie inside the record before it is read.
        if (p >= rec) return KV_FMR_BAD_RECORD;
        p += 1 + 3 * uint32_t{bytes[p]};
    }
    // 15 bytes from P reach the minutiae count at P + 12 and the extended data length of a record
    // with no minutiae; with P = 39 the entry size nibble is in byte 50, the count in 51 and the
    // minutiae start at 52.
    if (rec < p + 15) return KV_FMR_BAD_RECORD;
    const uint32_t m = bytes[p + 11] >> 4;
    const uint32_t n = bytes[p + 12];
    // Entries shorter than the 5 bytes of position, type and angle would
    // overlap each other; such a record describes no minutiae.
    if (m < 5 || rec < p + 15 + m * n) return KV_FMR_BAD_RECORD;
    *layout = {KV_FMR_V30, rec, p, p + 7, n, m, p + 13, p + 13 + m * n};
    return 0;
}

// Only the two versions kv_fmr_version recognises are located; everything else is a bad record.
kv_status kv_fmr_locate(const uint8_t* bytes, uint32_t length, kv_fmr_layout* layout)
{
    switch (kv_fmr_version(bytes, length)) {
    case KV_FMR_V20: return kv_fmr_locate_v20(bytes, length, layout);
    case KV_FMR_V30: return kv_fmr_locate_v30(bytes, length, layout);
    default: return KV_FMR_BAD_RECORD;
    }
}

kv_status kv_fmr_check_header(const uint8_t* bytes, uint32_t length)
{
    const int version = kv_fmr_version(bytes, length);
    // Stricter than the locators: the length field must equal the buffer length exactly, not
    // merely fit inside it.
    if (version == 0 || length < 12 || kv_get_be32(bytes + kLengthField) != length) return KV_FMR_BAD_RECORD;
    if (version == KV_FMR_V20) return 0;
    if (length < 47) return KV_FMR_BAD_RECORD;
    const uint32_t representations = kv_get_be16(bytes + 12);
    if (representations < 1 || representations > 8192) return KV_FMR_BAD_RECORD;
    // Representations start at byte 15, each with its own 4-byte length in front.
    uint32_t pos = 15;
    for (uint32_t i = 0; i < representations; ++i) {
        if (length - pos < 4) return KV_FMR_BAD_RECORD;
        const uint32_t size = kv_get_be32(bytes + pos);
        // Because each size fits in what remains, pos never passes length and length - pos never
        // wraps; every representation spans at least 34 bytes.
        if (size < 34 || size > length - pos) return KV_FMR_BAD_RECORD;
        pos += size;
    }
    // The representations must fill the record exactly; one representation of total - 15 bytes
    // starting at 15 ends at total.
    return pos == length ? 0 : KV_FMR_BAD_RECORD;
}

uint32_t kv_fmr_get_record_length(const uint8_t* bytes, uint32_t length)
{
    // 0 doubles as failure; the field is returned as stored, without comparing it to the buffer
    // length.
    if (kv_fmr_version(bytes, length) == 0 || length < 12) return 0;
    return kv_get_be32(bytes + kLengthField);
}

kv_status kv_fmr_find_extended_length(const uint8_t* bytes, uint32_t length, uint32_t* offset)
{
    // The offset stays 0 whenever the record cannot be located.
    if (offset) *offset = 0;
    kv_fmr_layout layout;
    const kv_status s = kv_fmr_version(bytes, length) == KV_FMR_V20 ? kv_fmr_locate_v20(bytes, length, &layout)
                                                                     : kv_fmr_locate_v30(bytes, length, &layout);
    if (s != 0) return s;
    if (offset) *offset = layout.extended_at;
    return 0;
}

kv_status kv_fmr_add_extended_length(uint8_t* bytes, uint32_t length, uint16_t amount)
{
    uint32_t at;
    const kv_status s = kv_fmr_find_extended_length(bytes, length, &at);
    if (s != 0) return s;
    // Only these two bytes change; the sum wraps modulo 65536 because kv_put_be16 writes the low
    // 16 bits, and the record length field is left as it is.
    kv_put_be16(bytes + at, kv_get_be16(bytes + at) + amount);
    return 0;
}

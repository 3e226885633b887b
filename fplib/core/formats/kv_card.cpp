/*
 * Converts both ways between version 2.0 and 3.0 minutiae records and card-style 7F2E templates.
 * Towards the card, record_to_card keeps at most limit minutiae, offsets each axis so the points
 * fit a byte and packs three bytes per minutia. to_card_tree then adds converted core/delta and
 * zonal quality objects and encodes them, inside an A1 header under 0x90 for version 2.0, or at
 * the top level under 0x81 for 3.0. Back from the card, card_to_record builds a minutiae record
 * from the card objects, writes it raw and appends the core/delta and zonal blocks. The public
 * entry points run inside guarded, which turns bad_alloc into 9.
 */
#include "core/formats/kv_card.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_blocks.h"
#include "core/formats/kv_fmr_layout.h"
#include "core/kv_tlv.h"

namespace {

using bytes = std::vector<uint8_t>;

using record_ptr = kv_malloc_ptr<uint8_t>;

constexpr uint32_t kCardCellPixels = 1970;   // 10 x 197 pixels per centimetre
constexpr uint32_t kMaxSpan = 492;           // pixels that fit 255 tenths of a millimetre
// Positions in core and delta entries take 14 bits. card_to_record holds converted values to this
// mask so that convert_part does not cut off their high bits.
constexpr uint32_t kCoordinateMask = 0x3FFF;

// A null content gives an empty node, used for the A1 header that the objects are then put into.
bool add(kv_tlv_node* parent, uint16_t tag, const bytes* content = nullptr)
{
    kv_tlv_node* node = content ? kv_tlv_node_create(tag, static_cast<uint32_t>(content->size()), content->data())
                                : kv_tlv_node_create(tag, 0, nullptr);
    if (!node) return false;
    kv_tlv_append_child(parent, node);
    return true;
}

// Rewrites the positions of the entries of a core or delta part that
// kv_fmr_singular_part_size accepted; flag bits and angles stay.
template <typename ConvertX, typename ConvertY>
bytes convert_part(const uint8_t* part, uint32_t size, int deltas, ConvertX convert_x, ConvertY convert_y)
{
    // Part layout: the low four bits of byte 0 count the entries. Each entry has two flag bits and
    // a 14-bit x, then two flag bits and a 14-bit y. When the first flag bits are non-zero, one
    // extra byte follows for cores or three for deltas. Example: 0x41 0x2C gives flags 01 and x =
    // 300.
    bytes out(part, part + size);
    const uint32_t count = out[0] & 0x0F;
    uint32_t at = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = out.data() + at;
        // The upper bits of the count byte and all flag bits are copied unchanged. Converted
        // values keep only their low 14 bits.
        const uint32_t x = convert_x(((e[0] & 0x3Fu) << 8) | e[1]);
        const uint32_t y = convert_y(((e[2] & 0x3Fu) << 8) | e[3]);
        e[0] = static_cast<uint8_t>((e[0] & 0xC0u) | ((x >> 8) & 0x3Fu));
        e[1] = static_cast<uint8_t>(x);
        e[2] = static_cast<uint8_t>((e[2] & 0xC0u) | ((y >> 8) & 0x3Fu));
        e[3] = static_cast<uint8_t>(y);
        // The step reads the flag bits back from e[0], which the write above kept, so the next
        // entry is found as it was in the input.
        at += 4 + ((e[0] >> 6) ? (deltas ? 3u : 1u) : 0u);
    }
    return out;
}

// The core and delta parts of a core/delta block, checked: sizes 0 when the
// block is missing. False for a malformed block.
bool split_core_delta(const kv_fmr_block& block, uint32_t* core_size, uint32_t* delta_size)
{
    *core_size = kv_fmr_singular_part_size(block.data, block.length, 0);
    *delta_size = *core_size ? kv_fmr_singular_part_size(block.data + *core_size, block.length - *core_size, 1) : 0;
    // The delta size is computed only after a non-zero core size. So a true result means both
    // parts parsed, with the delta part starting right after the core part.
    return *delta_size != 0;
}

// Rounds up: 400 pixels in cells of 16 give 25, and 401 give 26.
uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The 0x94 content of a zonal quality block: s, columns, rows, bits, codes.
kv_status card_zonal(const uint8_t* record, const kv_fmr_layout& l, const kv_fmr_block& block, bytes& out)
{
    const uint32_t skip = l.version == KV_FMR_V30 ? 4 : 0;  // vendor and algorithm
    if (block.length < skip + 3) return KV_ERR_FORMAT;
    const uint8_t* d = block.data + skip;
    // After the skipped bytes come the cell width, the cell height and the bits per cell, then the
    // packed cell values.
    const uint32_t cell_width = d[0], cell_height = d[1], bits = d[2];
    if (cell_width == 0 || cell_height == 0 || bits < 1 || bits > 8) return KV_ERR_FORMAT;
    // The x resolution sits at a fixed offset in a version 2.0 record, and two bytes past the base
    // in a 3.0 record.
    const uint32_t x_resolution = kv_get_be16(record + (l.version == KV_FMR_V30 ? l.base + 2 : 18));
    // s comes from the cell width alone. Example: resolution 197 and cells 16 wide give s = 1970 /
    // 16 = 123. With 16 x 16 cells, a 400 x 400 image then gives 25 columns and 25 rows.
    const uint32_t s = x_resolution * 10 / cell_width;
    const uint32_t columns = ceil_div(kv_get_be16(record + l.width_at), cell_width);
    const uint32_t rows = ceil_div(kv_get_be16(record + l.width_at + 2), cell_height);
    // The card keeps each in a byte, and a record keeps the cell size 1970 / s
    // read back in a byte: cells of fewer than 8 or more than 246 pixels, or
    // grids of more than 255 cells a side, have no card form.
    if (s < 8 || s > 255 || columns > 255 || rows > 255) return KV_ERR_FORMAT;
    const uint32_t packed = block.length - skip - 3;
    // The block must hold every cell: 25 x 25 cells of 2 bits are 1250 bits, so at least 157
    // bytes. Every byte after the header is copied, even beyond that.
    if (packed < ((rows * columns * bits + 7) >> 3)) return KV_ERR_FORMAT;
    out = {static_cast<uint8_t>(s), static_cast<uint8_t>(columns), static_cast<uint8_t>(rows),
           static_cast<uint8_t>(bits)};
    out.insert(out.end(), d + 3, d + 3 + packed);
    return 0;
}

kv_status to_card_tree(const uint8_t* record, uint32_t length, const uint8_t* minutiae, uint32_t minutiae_length,
                       uint32_t x_offset, uint32_t y_offset, uint8_t** out, uint32_t* out_size)
{
    kv_fmr_layout l;
    // A record that cannot be located is reported as not expected rather than as malformed.
    if (kv_fmr_locate(record, length, &l) != 0) return KV_CARD_NOT_EXPECTED;
    const bytes card(minutiae, minutiae + minutiae_length);
    bytes cores, deltas, zonal;

    kv_fmr_block block;
    // A negative result means a malformed block list, and zero means the block is absent.
    int found = kv_fmr_find_block(record, length, KV_FMR_BLOCK_CORE_DELTA, &block);
    if (found < 0) return KV_ERR_FORMAT;
    if (found) {
        uint32_t core_size, delta_size;
        if (!split_core_delta(block, &core_size, &delta_size)) return KV_ERR_FORMAT;
        // Left of or above the offsets a position has no card value: 0.
        const auto card_x = [x_offset](uint32_t p) { return kv_card_from_pixels(p, x_offset); };
        const auto card_y = [y_offset](uint32_t p) { return kv_card_from_pixels(p, y_offset); };
        // A part is converted only when its count is non-zero. data[core_size] is the delta part's
        // count byte, right after the core part.
        if (block.data[0] & 0x0F) cores = convert_part(block.data, core_size, 0, card_x, card_y);
        if (block.data[core_size] & 0x0F)
            deltas = convert_part(block.data + core_size, delta_size, 1, card_x, card_y);
    }
    found = kv_fmr_find_block(record, length, KV_FMR_BLOCK_ZONAL_QUALITY, &block);
    if (found < 0) return KV_ERR_FORMAT;
    if (found) {
        const kv_status s = card_zonal(record, l, block, zonal);
        if (s != 0) return s;
    }

    kv_tlv_ptr root(kv_tlv_node_create(KV_BIT_TEMPLATE, 0, nullptr));
    if (!root) return KV_ERR_NO_MEMORY;
    kv_tlv_node* target = root.get();
    // Version 2.0 templates hold their card objects in an A1 header. Version 3.0 puts them at the
    // template's top level.
    if (l.version == KV_FMR_V20) {
        if (!add(root.get(), KV_BIT_HEADER)) return KV_ERR_NO_MEMORY;
        target = kv_tlv_get_last_child(root.get());
    }
    // The objects go in this order: minutiae, cores, deltas, zonal quality. Empty parts are left
    // out.
    if (!add(target, l.version == KV_FMR_V20 ? KV_BIT_MINUTIAE_V20 : KV_BIT_MINUTIAE, &card)) return KV_ERR_NO_MEMORY;
    if (!cores.empty() && !add(target, KV_BIT_CORES, &cores)) return KV_ERR_NO_MEMORY;
    if (!deltas.empty() && !add(target, KV_BIT_DELTAS, &deltas)) return KV_ERR_NO_MEMORY;
    if (!zonal.empty() && !add(target, KV_BIT_ZONAL_QUALITY, &zonal)) return KV_ERR_NO_MEMORY;
    uint32_t size = 0;
    const kv_status s = kv_tlv_encode(root.get(), out, &size);
    if (s == 0 && out_size) *out_size = size;
    return s;
}

kv_status record_to_card(const uint8_t* record, uint32_t length, uint8_t limit, int version, uint8_t** out,
                         uint32_t* out_size)
{
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    if (!out) return KV_ERR_BAD_ARGUMENT;
    kv_fmr_layout l;
    // The record must be of the version asked for and must locate cleanly; either failure is
    // reported as not expected.
    if (kv_fmr_version(record, length) != version || kv_fmr_locate(record, length, &l) != 0)
        return KV_CARD_NOT_EXPECTED;
    if (version == KV_FMR_V20 && record[22] != 1) return KV_CARD_NOT_EXPECTED;  // one finger view
    if (version == KV_FMR_V30 &&
        (kv_get_be16(record + 12) != 1 || kv_get_be32(record + 15) > l.record_length - 15))
        return KV_CARD_NOT_EXPECTED;  // one representation that fits
    kv_minutiae_record r{};
    const kv_status s = kv_fmr_read_b(record, length, &r);
    if (s != 0) return s;

    // The first n minutiae in record order are kept, with n bounded by limit and by the card's
    // maximum.
    uint32_t n = r.count;
    if (n > limit) n = limit;
    if (n > KV_CARD_MAX_MINUTIAE) n = KV_CARD_MAX_MINUTIAE;
    // The bounding box of the kept points decides each axis offset. With no minutiae, both offsets
    // stay 0.
    uint32_t min_x = 0xFFFF, max_x = 0, min_y = 0xFFFF, max_y = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const kv_minutia& m = r.minutiae[i];
        if (m.x < min_x) min_x = m.x;
        if (m.x > max_x) max_x = m.x;
        if (m.y < min_y) min_y = m.y;
        if (m.y > max_y) max_y = m.y;
    }
    const uint32_t x_offset = n ? kv_card_axis_offset(min_x, max_x) : 0;
    const uint32_t y_offset = n ? kv_card_axis_offset(min_y, max_y) : 0;
    uint8_t card[3 * KV_CARD_MAX_MINUTIAE];
    for (uint32_t i = 0; i < n; ++i) {
        const kv_minutia& m = r.minutiae[i];
        // Positions beyond a byte (a spread of 493 pixels or more) are clipped.
        const uint32_t x = kv_card_from_pixels(m.x, x_offset), y = kv_card_from_pixels(m.y, y_offset);
        card[3 * i] = static_cast<uint8_t>(x > 255 ? 255 : x);
        card[3 * i + 1] = static_cast<uint8_t>(y > 255 ? 255 : y);
        // The third byte holds the minutia type in its top two bits and the direction in its low
        // six.
        card[3 * i + 2] = static_cast<uint8_t>(((m.type & 3u) << 6) | kv_card_direction(m.angle));
    }
    // This goes through the public tree builder, which clears the outputs again and guards
    // allocation.
    return kv_fmr_to_card_tree(record, length, card, 3 * n, x_offset, y_offset, out, out_size);
}

kv_status minutiae_record_to_card(const kv_minutiae_record* record, uint8_t limit, bool v30, uint8_t** out,
                                  uint32_t* out_size)
{
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    if (!record || !out) return KV_ERR_BAD_ARGUMENT;
    // Only records at the kit resolution are converted. The record is first written as a raw
    // record of the chosen version, then converted like any other.
    if (record->resolution != KV_RECORD_RESOLUTION) return KV_ERR_FORMAT;
    uint8_t* written = nullptr;
    kv_status s = v30 ? kv_fmr_write_v30_b_raw(record, &written) : kv_fmr_write_v20_b_raw(record, &written);
    if (s != 0) return s;
    record_ptr rec(written);
    // The written record's total length is read as a big-endian 32-bit value at offset 8. rec
    // frees the record after the conversion.
    const uint32_t length = kv_get_be32(written + 8);
    return v30 ? kv_fmr_v30_to_card(written, length, limit, out, out_size)
               : kv_fmr_v20_to_card(written, length, limit, out, out_size);
}

// A card object found in the template's top level or header, or none.
bool card_object(const uint8_t* tpl, uint32_t size, uint16_t tag, kv_tlv_item* item)
{
    // With in_header set to 1, the top level is searched first, then the A1 header.
    return kv_bit_find_data_object(tpl, size, 1, tag, item) == 0;
}

// Appends a block to the record the owner holds; the grown record replaces
// the old one in the owner, which keeps the old one on failure.
kv_status append_owned(record_ptr& owned, uint16_t type, const uint8_t* data, uint32_t length)
{
    uint8_t* record = owned.release();
    // The call may replace record with a grown copy, so owned takes back whichever pointer it
    // leaves.
    const kv_status s = kv_fmr_append_block(&record, type, data, length);
    owned.reset(record);
    return s;
}

kv_status card_to_record(const uint8_t* tpl, uint32_t size, bool v30, uint8_t** record, uint32_t* record_size)
{
    if (record) *record = nullptr;
    if (record_size) *record_size = 0;
    if (!record) return KV_ERR_BAD_ARGUMENT;
    kv_tlv_item minutiae;
    // Minutiae come from 0x81, or else from 0x90. Each minutia is three bytes, so any other length
    // is not a card.
    if (kv_bit_find_minutiae(tpl, size, &minutiae) != 0 || minutiae.length % 3 != 0) return KV_CARD_NOT_EXPECTED;
    // A record counts its minutiae in a byte; a longer object is no card.
    if (minutiae.length / 3 > KV_MAX_MINUTIAE) return KV_CARD_NOT_EXPECTED;
    const uint32_t n = minutiae.length / 3;

    kv_tlv_item cores{}, deltas{}, zonal{};
    const bool has_cores = card_object(tpl, size, KV_BIT_CORES, &cores);
    const bool has_deltas = card_object(tpl, size, KV_BIT_DELTAS, &deltas);
    const bool has_zonal = card_object(tpl, size, KV_BIT_ZONAL_QUALITY, &zonal);
    // A core or delta object must hold exactly one part, with no bytes left over.
    const auto exact_part = [](const kv_tlv_item& item, int is_delta) {
        return item.length > 0 && kv_fmr_singular_part_size(item.value, item.length, is_delta) == item.length;
    };
    if ((has_cores && !exact_part(cores, 0)) || (has_deltas && !exact_part(deltas, 1))) return KV_ERR_FORMAT;

    kv_minutiae_record r{};
    r.count = static_cast<uint8_t>(n);
    r.resolution = KV_RECORD_RESOLUTION;
    r.product_id = KV_FMR_B_PRODUCT_ID;
    uint32_t max_x = 0, max_y = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* c = minutiae.value + 3 * i;
        kv_minutia& m = r.minutiae[i];
        // Example: card x 250 maps to (250 x 1576 / 100 + 4) >> 3 = 493 pixels.
        m.x = static_cast<uint16_t>(kv_card_to_pixels(c[0]));
        m.y = static_cast<uint16_t>(kv_card_to_pixels(c[1]));
        m.type = c[2] >> 6;
        // The angle is the low six bits times 4, because the type bits shift out of the byte.
        // Direction 63 gives angle 252.
        m.angle = static_cast<uint8_t>(c[2] << 2);
        if (m.x > max_x) max_x = m.x;
        if (m.y > max_y) max_y = m.y;
    }
    // The image size is the largest coordinate plus 2, rounded down to even, so a largest x of 493
    // gives a width of 494. With no minutiae the size is 2.
    r.width = static_cast<uint16_t>(n ? (max_x + 2) & ~1u : 2);
    r.height = static_cast<uint16_t>(n ? (max_y + 2) & ~1u : 2);

    bytes zonal_block;
    if (has_zonal) {
        const uint8_t* z = zonal.value;
        // s of 8 or more gives cells of at most 246 pixels, which fit their byte.
        if (zonal.length < 4 || z[0] < 8 || z[3] < 1 || z[3] > 8) return KV_ERR_FORMAT;
        // Example: s 123 gives cells of 1970 / 123 = 16 pixels, used for both width and height.
        const uint32_t cell = kCardCellPixels / z[0];
        if (zonal.length - 4 < ((uint32_t{z[1]} * z[2] * z[3] + 7) >> 3)) return KV_ERR_FORMAT;
        // Version 3.0 blocks get the four leading bytes that card_zonal skips when reading.
        if (v30) zonal_block = {0x00, 0x0B, 0x00, 0x00};
        zonal_block.insert(zonal_block.end(), {static_cast<uint8_t>(cell), static_cast<uint8_t>(cell), z[3]});
        zonal_block.insert(zonal_block.end(), z + 4, z + zonal.length);
        // With a zonal grid, the image size becomes the grid's extent and replaces the size from
        // the minutiae. For example, 25 columns of 16 give 400. Even 246 x 255 still fits in 16
        // bits.
        r.width = static_cast<uint16_t>(cell * z[1]);
        r.height = static_cast<uint16_t>(cell * z[2]);
    }

    uint8_t* written = nullptr;
    kv_status s = v30 ? kv_fmr_write_v30_b_raw(&r, &written) : kv_fmr_write_v20_b_raw(&r, &written);
    if (s != 0) return s;
    // Owned while the blocks below are built, which may run out of memory.
    record_ptr owned(written);
    if (has_cores || has_deltas) {
        // Card values beyond the 14-bit field would lose their high bits in convert_part, so they
        // are held at 0x3FFF.
        const auto to_pixels = [](uint32_t v) {
            const uint32_t p = kv_card_to_pixels(v);
            return p > kCoordinateMask ? kCoordinateMask : p;
        };
        // A missing part is written as a lone zero count byte, so the block still holds a core
        // part followed by a delta part.
        bytes block = has_cores ? convert_part(cores.value, cores.length, 0, to_pixels, to_pixels) : bytes{0};
        const bytes d = has_deltas ? convert_part(deltas.value, deltas.length, 1, to_pixels, to_pixels) : bytes{0};
        block.insert(block.end(), d.begin(), d.end());
        s = append_owned(owned, KV_FMR_BLOCK_CORE_DELTA, block.data(), static_cast<uint32_t>(block.size()));
    }
    if (s == 0 && has_zonal)
        s = append_owned(owned, KV_FMR_BLOCK_ZONAL_QUALITY, zonal_block.data(),
                         static_cast<uint32_t>(zonal_block.size()));
    // A range error from appending is reported as a format error.
    if (s != 0) return s == KV_ERR_RANGE ? KV_ERR_FORMAT : s;
    written = owned.release();
    *record = written;
    // The record's length is read from its big-endian field at offset 8.
    if (record_size) *record_size = kv_get_be32(written + 8);
    return 0;
}

kv_status card_to_minutiae_record(const uint8_t* tpl, uint32_t size, kv_minutiae_record* record)
{
    if (!record) return KV_ERR_BAD_ARGUMENT;
    uint8_t* written = nullptr;
    uint32_t length = 0;
    // This goes through a version 2.0 record and reads it back. rec frees that record.
    const kv_status s = card_to_record(tpl, size, false, &written, &length);
    if (s != 0) return s;
    record_ptr rec(written);
    return kv_fmr_read_b(written, length, record);
}

// Turns a bad_alloc thrown by the vectors into 9, so that it does not leave the public functions.
template <typename F>
kv_status guarded(F f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

}  // namespace

// Converts pixels to tenths of a millimetre at 197 pixels per centimetre, rounded: (p x 800 / 197
// + 4) >> 3. Example: 197 pixels give 804 >> 3 = 100. Positions below the offset give 0.
uint32_t kv_card_from_pixels(uint32_t pixels, uint32_t offset)
{
    if (pixels < offset) return 0;
    return ((pixels - offset) * 800 / 197 + 4) >> 3;
}

// The inverse, at about 1.97 pixels per tenth: 100 gives (1576 + 4) >> 3 = 197.
uint32_t kv_card_to_pixels(uint32_t tenths) { return (tenths * 1576 / 100 + 4) >> 3; }

uint8_t kv_card_direction(uint8_t angle)
{
    // The angle is divided by 4 and rounded. 253 gives 63, while 254 and 255 round to 64 and wrap
    // to 0.
    const uint32_t d = (angle + 2u) >> 2;
    return static_cast<uint8_t>(d < 64 ? d : 0);
}

uint32_t kv_card_axis_offset(uint32_t smallest, uint32_t largest)
{
    // An axis is shifted only when its largest value is past 492 and the whole spread fits in 492.
    // Example: x from 300 to 700 gives an offset of 208, so the card holds 47 to 250. Wider
    // spreads keep an offset of 0 and are clipped later.
    return largest > kMaxSpan && largest - smallest < kMaxSpan + 1 ? largest - kMaxSpan : 0;
}

kv_status kv_fmr_to_card(const uint8_t* record, uint32_t length, uint8_t limit, uint8_t** out, uint32_t* out_size)
{
    // Dispatches on the record's version. Any other version clears the outputs and is reported as
    // not expected.
    switch (kv_fmr_version(record, length)) {
    case KV_FMR_V20: return kv_fmr_v20_to_card(record, length, limit, out, out_size);
    case KV_FMR_V30: return kv_fmr_v30_to_card(record, length, limit, out, out_size);
    default:
        if (out) *out = nullptr;
        if (out_size) *out_size = 0;
        return KV_CARD_NOT_EXPECTED;
    }
}

kv_status kv_fmr_v20_to_card(const uint8_t* record, uint32_t length, uint8_t limit, uint8_t** out,
                             uint32_t* out_size)
{
    return guarded([&] { return record_to_card(record, length, limit, KV_FMR_V20, out, out_size); });
}

kv_status kv_fmr_v30_to_card(const uint8_t* record, uint32_t length, uint8_t limit, uint8_t** out,
                             uint32_t* out_size)
{
    return guarded([&] { return record_to_card(record, length, limit, KV_FMR_V30, out, out_size); });
}

kv_status kv_fmr_to_card_tree(const uint8_t* record, uint32_t length, const uint8_t* minutiae,
                              uint32_t minutiae_length, uint32_t x_offset, uint32_t y_offset, uint8_t** out,
                              uint32_t* out_size)
{
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    if (!out || (minutiae_length && !minutiae)) return KV_ERR_BAD_ARGUMENT;
    return guarded(
        [&] { return to_card_tree(record, length, minutiae, minutiae_length, x_offset, y_offset, out, out_size); });
}

kv_status kv_minutiae_record_to_card(const kv_minutiae_record* record, uint8_t limit, uint8_t** out,
                                     uint32_t* out_size)
{
    // Writes a version 2.0 record along the way. The _alt variant below makes the same call.
    return minutiae_record_to_card(record, limit, false, out, out_size);
}

kv_status kv_minutiae_record_to_card_alt(const kv_minutiae_record* record, uint8_t limit, uint8_t** out,
                                         uint32_t* out_size)
{
    return kv_minutiae_record_to_card(record, limit, out, out_size);
}

kv_status kv_minutiae_record_to_card_v30(const kv_minutiae_record* record, uint8_t limit, uint8_t** out,
                                         uint32_t* out_size)
{
    return minutiae_record_to_card(record, limit, true, out, out_size);
}

kv_status kv_card_to_fmr_v20(const uint8_t* tpl, uint32_t size, uint8_t** record, uint32_t* record_size)
{
    return guarded([&] { return card_to_record(tpl, size, false, record, record_size); });
}

kv_status kv_card_to_fmr(const uint8_t* tpl, uint32_t size, uint8_t** record, uint32_t* record_size)
{
    // The same as the version 2.0 conversion.
    return kv_card_to_fmr_v20(tpl, size, record, record_size);
}

kv_status kv_card_to_fmr_v30(const uint8_t* tpl, uint32_t size, uint8_t** record, uint32_t* record_size)
{
    return guarded([&] { return card_to_record(tpl, size, true, record, record_size); });
}

kv_status kv_card_to_minutiae_record(const uint8_t* tpl, uint32_t size, kv_minutiae_record* record)
{
    return guarded([&] { return card_to_minutiae_record(tpl, size, record); });
}

kv_status kv_bit_read_minutiae(const uint8_t* bytes, uint32_t size, kv_minutiae_record* record)
{
    kv_tlv_item tpl;
    // kv_bit_parse hands back the template's whole encoding, with its start and total size, so a
    // group E1 also yields its inner template. The card finders then read inside it.
    if (kv_bit_parse(bytes, size, &tpl, nullptr, nullptr, nullptr) != 0) return KV_ERR_FORMAT;
    return kv_card_to_minutiae_record(tpl.value, tpl.length, record);
}

kv_status kv_bit_to_minutiae_record(const uint8_t* bytes, uint32_t size, kv_minutiae_record* record)
{
    // The same as kv_bit_read_minutiae.
    return kv_bit_read_minutiae(bytes, size, record);
}

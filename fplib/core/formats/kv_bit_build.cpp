// Builders of biometric information templates: the quality object, the
// group with grids, added data objects and the rebuilt template.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/formats/kv_bit.h"
#include "core/kv_blob.h"
#include "core/kv_bytes.h"
#include "core/kv_kept.h"

namespace {

using bytes_ptr = kv_malloc_ptr<uint8_t>;

// Appends a new node; false when memory runs out.
bool add(kv_tlv_node* parent, uint16_t tag, uint32_t length = 0, const uint8_t* value = nullptr)
{
    // A node the parent did not take is freed here before false is returned.
    kv_tlv_node* node = kv_tlv_node_create(tag, length, value);
    if (!node) return false;
    if (kv_tlv_append_child(parent, node) != 0) {
        kv_tlv_free(node);
        return false;
    }
    return true;
}

// Used for the empty A1 and A2 containers. The node just appended is the parent's last child, so
// it is returned for children to be added to it, or null when creating or appending it failed.
kv_tlv_node* add_constructed(kv_tlv_node* parent, uint16_t tag)
{
    return add(parent, tag) ? kv_tlv_get_last_child(parent) : nullptr;
}

// Copies the tag, length and value pointer of a found item into a new child. That value points
// into the buffer it was found in, so kv_bit_add_quality drops its tree before freeing that
// buffer.
bool add_copy(kv_tlv_node* parent, const kv_tlv_item& item) { return add(parent, item.tag, item.length, item.value); }

// *out comes from kv_tlv_encode. The size is written only when encoding succeeded, so after a
// failure a cleared out_size stays 0.
kv_status encode(const kv_tlv_node* tree, uint8_t** out, uint32_t* out_size)
{
    uint32_t size = 0;
    const kv_status s = kv_tlv_encode(tree, out, &size);
    if (s == 0 && out_size) *out_size = size;
    return s;
}

// The builders with out parameters call this first, so on any failure the caller sees a null
// buffer and a size of 0.
void clear_out(uint8_t** out, uint32_t* out_size)
{
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
}

// Minutia quality 0..100 in the high nibble: quality x 16 / 100, held at 15 so
// that the best quality does not wrap to 0.
uint8_t quality_byte(const kv_minutia& m)
{
    // Example: quality 50 and kind 2 give 50 x 16 / 100 = 8, so the byte is 0x82. Quality 100
    // gives 16, which is held at 15, so the byte is 0xF0 | kind. Only the low four bits of the
    // kind are kept.
    unsigned q = m.quality * 16u / 100u;
    if (q > 15) q = 15;
    return static_cast<uint8_t>((q << 4) | (m.kind & 15u));
}

// Four bytes that open every quality object, ahead of its one byte per minutia.
constexpr uint8_t kQualityMarker[4] = {0x98, 0xEC, 0x15, 0xE1};
// The card objects that kv_bit_add_quality gathers. rebuild copies a shorter list that leaves out
// 0x91 and 0x95.
constexpr uint16_t kCardObjects[] = {0x81, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95};

// Two grids pair up only when both exist, have equal rows and columns, hold at least one cell and
// both have cell arrays. grid_content relies on this to read n cells from each.
bool same_grid(const kv_cell_map* a, const kv_cell_map* b)
{
    return a && b && a->rows == b->rows && a->columns == b->columns && a->rows * a->columns >= 1 && a->cells &&
           b->cells;
}

// The code of a difference between an outer byte of a cell's 3 x 3 block and
// the cell: small differences (|d| <= 5) give -1, 0 or 1, larger ones -2 or 2.
int neighbour_code(int d)
{
    // Traced: a magnitude of 0 or 1 gives (2..3) >> 2 = 0, 2 to 5 gives (4..7) >> 2 = 1, and above
    // 5 gives 2. So d = -4 yields -1 and d = 9 yields 2.
    const int magnitude = d < 0 ? -d : d;
    const int code = magnitude <= 5 ? (magnitude + 2) >> 2 : 2;
    return d < 0 ? -code : code;
}

// Neighbourhood codes, most significant bit first.
using bit_writer = kv_bit_writer;

void put_code(bit_writer& w, int code)
{
    // This is a prefix code. None of the two-bit codes 00, 01 and 11 begins with 10, so the
    // three-bit codes 101 (for 2) and 100 (for -2) stay readable. The default case takes -2, the
    // only other value neighbour_code yields.
    switch (code) {
    case 0: w.put(0b00, 2); break;
    case 1: w.put(0b01, 2); break;
    case -1: w.put(0b11, 2); break;
    case 2: w.put(0b101, 3); break;
    default: w.put(0b100, 3); break;
    }
}

std::vector<uint8_t> neighbourhood_codes(const kv_cell_map& map)
{
    std::vector<uint8_t> out;
    bit_writer w(out);
    // The extension holds a 3 x 3 block of bytes per cell, so one of its rows is three times the
    // column count wide. The block of cell (r, c) starts 3r rows down and 3c bytes across.
    // Example: 2 columns give a width of 6, and cell (1, 1) starts at 21.
    const unsigned width = 3u * map.columns;
    for (unsigned r = 0; r < map.rows; ++r) {
        for (unsigned c = 0; c < map.columns; ++c) {
            const int cell = map.cells[r * map.columns + c];
            const uint8_t* block = map.extension + 3 * r * width + 3 * c;
            // The eight outer bytes of each block are taken in row order and compared with the
            // cell's own value. That gives eight codes of two or three bits, so 16 to 24 bits per
            // cell.
            for (unsigned i = 0; i < 9; ++i) {
                if (i == 4) continue;  // the centre
                put_code(w, neighbour_code(block[(i / 3) * width + i % 3] - cell));
            }
        }
    }
    return out;
}

kv_status grid_content(const kv_cell_map* a, const kv_cell_map* b, bool extended, std::vector<uint8_t>& out)
{
    if (!same_grid(a, b)) return KV_ERR_MALFORMED;
    const uint32_t n = uint32_t{a->rows} * a->columns;
    // The plain form is five header bytes from a, then one byte of a and one of b per cell, so 5 +
    // 2n bytes. A 2 x 3 grid gives 17.
    const uint32_t plain = 5 + 2 * n;
    // The extended form first writes 00 00 and the plain length as two big-endian bytes. That
    // length is checked before anything is written.
    if (extended) {
        if (plain > 0xFFFF) return KV_ERR_RANGE;
        out.insert(out.end(), {0x00, 0x00});
        kv_append_be16(out, plain);
    }
    // Only a's header bytes are written, since same_grid made b's rows and columns equal to a's.
    out.insert(out.end(), {a->cell_height, static_cast<uint8_t>(a->param_b), a->rows,
                           static_cast<uint8_t>(a->param_a), a->columns});
    for (uint32_t i = 0; i < n; ++i) out.insert(out.end(), {a->cells[i], b->cells[i]});
    if (!extended) return 0;

    // The extended tail is 0x02, then a total of both code lengths plus the four bytes of their
    // own length fields, then each grid's length and codes. A failed check here returns with out
    // partly filled, and the callers drop it on a non-zero status.
    const std::vector<uint8_t> codes_a = neighbourhood_codes(*a);
    const std::vector<uint8_t> codes_b = neighbourhood_codes(*b);
    const size_t total = codes_a.size() + codes_b.size() + 4;
    if (total > 0xFFFF) return KV_ERR_RANGE;
    out.push_back(0x02);
    kv_append_be16(out, static_cast<uint32_t>(total));
    kv_append_be16(out, static_cast<uint32_t>(codes_a.size()));
    out.insert(out.end(), codes_a.begin(), codes_a.end());
    kv_append_be16(out, static_cast<uint32_t>(codes_b.size()));
    out.insert(out.end(), codes_b.begin(), codes_b.end());
    return 0;
}

kv_status rebuild(const uint8_t* buffer, uint32_t size, const kv_cell_map* a, const kv_cell_map* b,
                  const uint8_t* pixels, uint16_t rows, uint16_t columns, uint32_t impression, uint8_t flags,
                  uint8_t** out, uint32_t* out_size)
{
    // root owns the whole tree, so every early return frees it. The header A1 is made before the
    // payload A2, and the payload is made only when the header exists.
    kv_tlv_ptr root(kv_tlv_node_create(KV_BIT_TEMPLATE, 0, nullptr));
    if (!root) return KV_ERR_NO_MEMORY;
    kv_tlv_node* header = add_constructed(root.get(), KV_BIT_HEADER);
    kv_tlv_node* payload = header ? add_constructed(root.get(), KV_BIT_PAYLOAD) : nullptr;
    if (!payload) return KV_ERR_NO_MEMORY;

    // With in_header set, each tag is looked up at the input's top level and then in its header,
    // and the copy always goes into the new header. A missing object is skipped.
    for (uint16_t tag : {uint16_t{0x81}, uint16_t{0x90}, uint16_t{0x92}, uint16_t{0x93}, uint16_t{0x94}}) {
        kv_tlv_item item;
        if (kv_bit_find_data_object(buffer, size, 1, tag, &item) == 0 && !add_copy(header, item))
            return KV_ERR_NO_MEMORY;
    }
    kv_tlv_item quality;
    // The quality object is looked for at the top level and then in the payload, and it goes into
    // the new payload.
    if (kv_bit_find_data_object(buffer, size, 0, KV_BIT_QUALITY, &quality) == 0 && !add_copy(payload, quality))
        return KV_ERR_NO_MEMORY;

    std::vector<uint8_t> grids;
    // Grids that do not pair up are left out without an error. The extended form is asked for only
    // when both grids carry an extension.
    if (b && same_grid(a, b)) {
        const kv_status s = grid_content(a, b, a->extension && b->extension, grids);
        if (s != 0) return s;
        if (!add(payload, KV_BIT_GRIDS, static_cast<uint32_t>(grids.size()), grids.data())) return KV_ERR_NO_MEMORY;
    }
    const bool has_size = rows != 0 && columns != 0;
    bytes_ptr blob;
    // A failed packing just leaves 0xC2 out. blob holds the packed bytes until the function
    // returns, which is after the tree has been encoded.
    if (pixels && has_size) {
        uint8_t* packed = nullptr;
        uint32_t packed_size = 0;
        if (kv_image_blob_write(pixels, rows, columns, 500, 500, impression, &packed, &packed_size) == 0) {
            blob.reset(packed);
            if (!add(payload, KV_BIT_IMAGE, packed_size, packed)) return KV_ERR_NO_MEMORY;
        }
    }
    // The image size object is 0x01, then rows and columns as little-endian pairs, then the flags.
    // Example: 400 rows give 0x90, 0x01.
    const uint8_t info[6] = {0x01,
                             static_cast<uint8_t>(rows),
                             static_cast<uint8_t>(rows >> 8),
                             static_cast<uint8_t>(columns),
                             static_cast<uint8_t>(columns >> 8),
                             flags};
    // This object is added only when both rows and columns are non-zero.
    if (has_size && !add(payload, KV_BIT_IMAGE_INFO, sizeof info, info)) return KV_ERR_NO_MEMORY;
    return encode(root.get(), out, out_size);
}

}  // namespace

kv_status kv_bit_grid_content(const kv_cell_map* a, const kv_cell_map* b, int extended, uint8_t** out,
                              uint32_t* out_size)
{
    clear_out(out, out_size);
    if (!out) return KV_ERR_BAD_ARGUMENT;
    try {
        // The content is built in a vector and then copied into a kv_malloc'ed buffer that the
        // caller frees. An allocation failure inside the vector surfaces as bad_alloc and becomes
        // 9.
        std::vector<uint8_t> content;
        const kv_status s = grid_content(a, b, extended != 0, content);
        if (s != 0) return s;
        *out = static_cast<uint8_t*>(kv_malloc(content.size()));
        if (!*out) return KV_ERR_NO_MEMORY;
        std::memcpy(*out, content.data(), content.size());
        if (out_size) *out_size = static_cast<uint32_t>(content.size());
        return 0;
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

kv_status kv_bit_add_data_object(const uint8_t* buffer, uint32_t size, uint16_t tag, const uint8_t* value,
                                 uint32_t length, uint8_t** out, uint32_t* out_size)
{
    clear_out(out, out_size);
    if (!out) return KV_ERR_BAD_ARGUMENT;
    kv_tlv_node* parsed = nullptr;
    // Parse failures other than running out of memory are reported as format errors. From the next
    // line on, the tree owns the parsed nodes.
    const kv_status s = kv_tlv_parse(buffer, size, &parsed);
    if (s != 0) return s == KV_ERR_NO_MEMORY ? s : KV_ERR_FORMAT;
    kv_tlv_ptr tree(parsed);
    // The new object goes last in the first A2 found, and the rest of the parsed input is encoded
    // again around it.
    kv_tlv_node* payload = kv_tlv_find(tree.get(), KV_BIT_PAYLOAD);
    if (!payload) return KV_ERR_RANGE;
    if (!add(payload, tag, length, value)) return KV_ERR_NO_MEMORY;
    return encode(tree.get(), out, out_size);
}

kv_status kv_bit_add_quality(uint8_t** buffer, uint32_t size, const kv_minutiae_record* record, uint32_t* out_size)
{
    if (out_size) *out_size = 0;
    if (!buffer || !record) return KV_ERR_BAD_ARGUMENT;
    kv_tlv_item tpl;
    // Only the first element is read, bounded by size. A zero result, or a first tag other than
    // 7F2E, means there is no template, and *buffer is left alone.
    if (!*buffer || kv_tlv_read_item_bounded(*buffer, &tpl, size) == 0 || tpl.tag != KV_BIT_TEMPLATE)
        return KV_BIT_NOT_FOUND;
    try {
        // The quality object is the marker, then one byte per minutia in the record's order.
        std::vector<uint8_t> quality(kQualityMarker, kQualityMarker + sizeof kQualityMarker);
        for (int i = 0; i < record->count; ++i) quality.push_back(quality_byte(record->minutiae[i]));

        // The card objects the input holds, each at its top level or else in its header.
        std::vector<kv_tlv_item> objects;
        for (uint16_t tag : kCardObjects) {
            kv_tlv_item item;
            if (kv_bit_find_data_object(*buffer, size, 1, tag, &item) == 0) objects.push_back(item);
        }
        kv_tlv_item header;
        // held counts the card objects found, plus one when the template's content has an A1
        // header.
        const size_t held = objects.size() + (kv_tlv_find_tag_in_buffer(tpl.value, tpl.length, KV_BIT_HEADER, &header) ? 1 : 0);

        kv_tlv_ptr root(kv_tlv_node_create(KV_BIT_TEMPLATE, 0, nullptr));
        if (!root) return KV_ERR_NO_MEMORY;
        kv_tlv_node* target = root.get();
        // With more than one held item, the objects go into a new A1 header; otherwise they stand
        // at the top level. Example: a lone 0x81 at the top level gives 7F2E { 81, 82 }, while
        // 0x81 inside an A1 gives held 2 and 7F2E { A1 { 81 }, 82 }. The input's payload is not
        // carried over.
        if (held > 1 && !(target = add_constructed(root.get(), KV_BIT_HEADER))) return KV_ERR_NO_MEMORY;
        for (const kv_tlv_item& item : objects)
            if (!add_copy(target, item)) return KV_ERR_NO_MEMORY;
        // The quality object always stands at the template's top level.
        if (!add(root.get(), KV_BIT_QUALITY, static_cast<uint32_t>(quality.size()), quality.data()))
            return KV_ERR_NO_MEMORY;

        uint8_t* rebuilt = nullptr;
        uint32_t rebuilt_size = 0;
        // Encoding happens before anything is freed, so any failure up to here leaves *buffer
        // holding the caller's old template.
        const kv_status s = encode(root.get(), &rebuilt, &rebuilt_size);
        if (s != 0) return s;
        root.reset();  // its values point into the old buffer
        kv_free(*buffer);
        *buffer = rebuilt;
        if (out_size) *out_size = rebuilt_size;
        return 0;
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

kv_status kv_bit_group_with_grid(const uint8_t* buffer, uint32_t size, const kv_cell_map* a,
                                 const kv_cell_map* b, uint8_t** out, uint32_t* out_size)
{
    clear_out(out, out_size);
    if (!out) return KV_ERR_BAD_ARGUMENT;
    kv_tlv_node* parsed = nullptr;
    const kv_status s = kv_tlv_parse(buffer, size, &parsed);
    if (s != 0) return s == KV_ERR_NO_MEMORY ? s : KV_ERR_FORMAT;
    kv_tlv_ptr tree(parsed);
    try {
        std::vector<uint8_t> grids;
        // The grids are built before the group takes the parsed tree, so after a grid failure the
        // tree is still owned by tree. Every failure from here, running out of memory included,
        // returns KV_ERR_MALFORMED.
        if (grid_content(a, b, false, grids) != 0) return KV_ERR_MALFORMED;
        kv_tlv_ptr group(kv_tlv_node_create(KV_BIT_GROUP, 0, nullptr));
        if (!group) return KV_ERR_MALFORMED;
        // The whole parsed input becomes the group's first child, and the plain 0xC1 follows it.
        kv_tlv_append_child(group.get(), tree.release());
        if (!add(group.get(), KV_BIT_GRIDS, static_cast<uint32_t>(grids.size()), grids.data()))
            return KV_ERR_MALFORMED;
        return encode(group.get(), out, out_size);
    } catch (const std::bad_alloc&) {
        return KV_ERR_MALFORMED;
    }
}

kv_status kv_bit_rebuild_ex(const uint8_t* buffer, uint32_t size, const kv_cell_map* a, const kv_cell_map* b,
                            const uint8_t* pixels, uint16_t rows, uint16_t columns, uint32_t impression,
                            uint8_t flags, uint8_t** out, uint32_t* out_size)
{
    clear_out(out, out_size);
    if (!out) return KV_ERR_BAD_ARGUMENT;
    // The try block turns a bad_alloc from rebuild's vectors into 9. On the way out, the tree and
    // the packed image are freed by their owners.
    try {
        return rebuild(buffer, size, a, b, pixels, rows, columns, impression, flags, out, out_size);
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

kv_status kv_bit_rebuild(const uint8_t* buffer, uint32_t size, const kv_cell_map* a, const kv_cell_map* b,
                         uint16_t rows, uint16_t columns, uint8_t flags, uint8_t** out, uint32_t* out_size)
{
    // The same rebuild with no pixels, so no 0xC2 is written.
    return kv_bit_rebuild_ex(buffer, size, a, b, nullptr, rows, columns, 0, flags, out, out_size);
}

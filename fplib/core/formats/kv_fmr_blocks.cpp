// Extended data blocks: building and appending them, finding and reading them.
#include "core/formats/kv_fmr_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_layout.h"
#include "core/kv_kept.h"

namespace {

using bytes = std::vector<uint8_t>;

// Starts a block with its type and a zero length that end_block later overwrites. end_block writes
// at offset 2, so the buffer must be empty when this is called.
void begin_block(bytes& b, uint16_t type)
{
    kv_append_be16(b, type);
    kv_append_be16(b, 0);  // length, set by end_block
}

// The block length counts only the data after the 4-byte type and length. For example, a 2 x 3
// grid has 7 header bytes and 6 cells, so the buffer holds 17 bytes and the field is 13.
void end_block(bytes& b) { kv_put_be16(b.data() + 2, static_cast<uint32_t>(b.size() - 4)); }

// Appends a built block to the record in *record: a new buffer with the
// lengths raised, the old one freed.
kv_status append_block(uint8_t** record, const bytes& block)
{
    if (!record || !*record) return KV_ERR_BAD_ARGUMENT;
    uint8_t* old = *record;
    kv_fmr_layout l;
    // The record's own length field is used as the readable size, so this only works on records
    // whose length field equals their buffer size.
    if (kv_fmr_locate(old, kv_get_be32(old + 8), &l) != 0) return KV_FMR_BAD_RECORD;
    const uint32_t extended = kv_get_be16(old + l.extended_at);
    // The block goes at the end of the record, so the extended data must end it.
    if (l.extended_at + 2 + extended != l.record_length) return KV_FMR_BAD_RECORD;
    const auto size = static_cast<uint32_t>(block.size());
    // The extended data length is a 16-bit field. An extended area of 65,000 bytes plus a 600-byte
    // block is refused and the record is left as it was.
    if (extended + size > 0xFFFF) return KV_ERR_RANGE;
    auto* grown = static_cast<uint8_t*>(kv_malloc(l.record_length + size));
    if (!grown) return KV_ERR_NO_MEMORY;
    std::memcpy(grown, old, l.record_length);
    std::memcpy(grown + l.record_length, block.data(), size);
    kv_put_be32(grown + 8, l.record_length + size);
    // Version 3.0 records carry a second 32-bit length at offset 15, and it must grow by the same
    // amount as the record length.
    if (l.version == KV_FMR_V30) kv_put_be32(grown + 15, kv_get_be32(grown + 15) + size);
    kv_put_be16(grown + l.extended_at, extended + size);
    // The old buffer is freed only after every step has succeeded, so any earlier return leaves
    // the caller's buffer untouched.
    kv_free(old);
    *record = grown;
    return 0;
}

// Runs a builder into a fresh vector and appends the result. An empty block means there is nothing
// to add, so the call returns 0 without touching the record. A bad_alloc thrown while the vector
// grows becomes the out-of-memory status.
template <typename Build>
kv_status add(uint8_t** record, Build build)
{
    try {
        bytes block;
        const kv_status s = build(block);
        if (s != 0) return s;
        return block.empty() ? 0 : append_block(record, block);
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

// A map is usable when it exists and either has a cells array or describes an empty grid.
bool has_cells(const kv_cell_map* map)
{
    return map && (map->rows * map->columns == 0 || map->cells);
}

// Grid blocks: cell height, the two parameters (negative ones as 0), columns,
// rows, one byte a cell.
kv_status build_grid(bytes& b, uint16_t type, const kv_cell_map* map)
{
    if (!has_cells(map)) return KV_ERR_RANGE;
    begin_block(b, type);
    b.push_back(map->cell_height);
    // The parameters are written as unsigned 16-bit values, so a negative parameter is stored as 0
    // rather than wrapping.
    kv_append_be16(b, map->param_a < 0 ? 0 : static_cast<uint32_t>(map->param_a));
    kv_append_be16(b, map->param_b < 0 ? 0 : static_cast<uint32_t>(map->param_b));
    b.push_back(map->columns);
    b.push_back(map->rows);
    const uint32_t n = uint32_t{map->rows} * map->columns;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = map->cells[i];
        // Frequency cells are clipped to 32, so a cell of 40 is written as 32.
        if (type == KV_FMR_BLOCK_FREQUENCY)
            b.push_back(v > 32 ? 32 : v);
        else  // orientation: 0 as 0x80, others mirrored about 191
            b.push_back(v == 0 ? 0x80 : static_cast<uint8_t>(191 - v));
    }
    end_block(b);
    return 0;
}

// Writes a count byte, then 4 bytes per entry: the angle flag 0x40 with the top 6 bits of x, the
// low byte of x, the top 6 bits of y and the low byte of y. The `angles` bytes follow only when
// the flag is set. For example, x = 300 with an angle gives 0x41 then 0x2C. A null list still
// writes a count of 0, so the delta part always follows the core part.
void put_singular(bytes& b, const kv_singular_list* list, int angles)
{
    const int count = list ? list->count : 0;
    b.push_back(static_cast<uint8_t>(count));
    for (int i = 0; i < count; ++i) {
        const kv_singular_point& p = list->entries[i];
        b.push_back(static_cast<uint8_t>((p.has_angle ? 0x40u : 0u) | ((p.x >> 8) & 0x3Fu)));
        b.push_back(static_cast<uint8_t>(p.x));
        b.push_back(static_cast<uint8_t>((p.y >> 8) & 0x3Fu));
        b.push_back(static_cast<uint8_t>(p.y));
        if (p.has_angle) b.insert(b.end(), p.angles, p.angles + angles);
    }
}

// Zonal quality codes of b bits: (v - 1) / d + 1 with d = (m + 99) / m,
// m = 2^b - 1, truncating toward zero, held at m so that no code spills into
// its neighbour's bits.
uint32_t zonal_code(uint8_t v, uint32_t m)
{
    // With 2 bits, m = 3 and d = 34. Then 50 gives 49 / 34 + 1 = 2, 100 gives 3, and 0 gives -1 /
    // 34 + 1 = 1. With 1 bit, m = 1 and d = 100, so 255 would give 3 and is held at 1.
    const int d = static_cast<int>((m + 99) / m);
    const int code = (static_cast<int>(v) - 1) / d + 1;
    return code > static_cast<int>(m) ? m : static_cast<uint32_t>(code);
}

// Rounds the total bit count up to whole bytes. For example, 10 cells of 3 bits are 30 bits, which
// take 4 bytes.
uint32_t packed_size(uint32_t cells, uint32_t bits) { return (cells * bits + 7) >> 3; }

// Codes packed from the least significant bit of the first byte on.
void pack_codes(bytes& b, const kv_cell_map& map, uint32_t bits)
{
    const uint32_t n = uint32_t{map.rows} * map.columns;
    const uint32_t m = (1u << bits) - 1;
    const size_t start = b.size();
    // resize zero-fills the new bytes, so the loop only has to OR in the one bits. Codes run on
    // across byte edges: with 3 bits, cell 2 takes bits 6 and 7 of byte 0 and bit 0 of byte 1.
    b.resize(start + packed_size(n, bits), 0);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t code = zonal_code(map.cells[i], m);
        for (uint32_t k = 0; k < bits; ++k, ++pos)
            if ((code >> k) & 1u) b[start + (pos >> 3)] = static_cast<uint8_t>(b[start + (pos >> 3)] | (1u << (pos & 7)));
    }
}

// This is the inverse of pack_codes. It reads up to the byte holding bit (index + 1) * bits - 1,
// so the caller must have checked packed_size against the block length.
uint32_t unpack_code(const uint8_t* packed, uint32_t index, uint32_t bits)
{
    uint32_t code = 0;
    uint32_t pos = index * bits;
    for (uint32_t k = 0; k < bits; ++k, ++pos) code |= ((packed[pos >> 3] >> (pos & 7)) & 1u) << k;
    return code;
}

kv_status get_grid(const uint8_t* record, uint32_t length, uint16_t type, kv_cell_map* map)
{
    if (!map) return KV_ERR_BAD_ARGUMENT;
    // Setting cells to null first keeps it null on every failure return.
    map->cells = nullptr;
    kv_fmr_block block;
    // The block must be found (a result of 1) and hold the 7 header bytes: cell height, two 16-bit
    // parameters, columns and rows.
    if (kv_fmr_find_block(record, length, type, &block) != 1 || block.length < 7) return KV_ERR_FORMAT;
    const uint8_t* d = block.data;
    const uint32_t columns = d[5], rows = d[6];
    const uint32_t n = rows * columns;
    if (block.length < 7 + n) return KV_ERR_FORMAT;
    // At least one byte is allocated, so an empty grid still yields a pointer the caller can free.
    auto* cells = static_cast<uint8_t*>(kv_malloc(n ? n : 1));
    if (!cells) return KV_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = d[7 + i];
        if (type == KV_FMR_BLOCK_FREQUENCY)
            cells[i] = v;
        else
            cells[i] = v < 128 ? static_cast<uint8_t>(191 - v) : 0;
    }
    map->cell_height = d[0];
    map->param_a = static_cast<int16_t>(kv_get_be16(d + 1));
    map->param_b = static_cast<int16_t>(kv_get_be16(d + 3));
    map->columns = static_cast<uint8_t>(columns);
    map->rows = static_cast<uint8_t>(rows);
    map->cells = cells;
    return 0;
}

// Reads a core or delta part that kv_fmr_singular_part_size accepted.
void read_singular(const uint8_t* part, int angles, kv_singular_list* list)
{
    // The count comes from the low 4 bits, and any of the top two bits marks an angle, as
    // kv_fmr_singular_part_size assumes. Each entry is zero-initialised first, so an entry without
    // an angle keeps zero angles.
    list->count = part[0] & 0x0F;
    const uint8_t* p = part + 1;
    for (int i = 0; i < list->count; ++i) {
        kv_singular_point& e = list->entries[i];
        e = kv_singular_point{};
        e.has_angle = p[0] >> 6;
        e.x = static_cast<uint16_t>(((p[0] & 0x3Fu) << 8) | p[1]);
        e.y = static_cast<uint16_t>(((p[2] & 0x3Fu) << 8) | p[3]);
        p += 4;
        if (e.has_angle) {
            std::memcpy(e.angles, p, static_cast<size_t>(angles));
            p += angles;
        }
    }
}

}  // namespace

uint32_t kv_fmr_singular_part_size(const uint8_t* part, uint32_t available, int deltas)
{
    // size never exceeds available, so available - size cannot underflow. For example, a delta
    // part counting one entry with its flag set measures 1 + 4 + 3 = 8 bytes.
    if (!part || available < 1) return 0;
    const uint32_t count = part[0] & 0x0F;
    if (count > KV_MAX_SINGULAR) return 0;
    const uint32_t angles = deltas ? 3 : 1;
    uint32_t size = 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (available - size < 4) return 0;
        const uint32_t entry = 4 + ((part[size] >> 6) ? angles : 0);
        if (available - size < entry) return 0;
        size += entry;
    }
    return size;
}

int kv_fmr_find_block(const uint8_t* record, uint32_t length, uint16_t type, kv_fmr_block* block)
{
    kv_fmr_layout l;
    if (kv_fmr_locate(record, length, &l) != 0) return -1;
    const uint32_t extended = kv_get_be16(record + l.extended_at);
    const uint32_t start = l.extended_at + 2;
    // The extended data must fit inside the record's length field; otherwise the record counts as
    // malformed.
    if (extended > l.record_length - start) return -1;
    const uint32_t end = start + extended;
    for (uint32_t pos = start; pos < end;) {
        if (end - pos < 4) return -1;
        const uint32_t size = kv_get_be16(record + pos + 2);
        // A block whose stated data runs past the extended area makes the whole walk fail rather
        // than being skipped. An empty extended area returns 0.
        if (end - pos - 4 < size) return -1;
        if (kv_get_be16(record + pos) == type) {
            if (block) *block = {type, size, record + pos + 4};
            return 1;
        }
        pos += 4 + size;
    }
    return 0;
}

kv_status kv_fmr_append_block(uint8_t** record, uint16_t type, const uint8_t* data, uint32_t length)
{
    // Data longer than 65,535 bytes cannot be described by the 16-bit block length.
    if (length > 0xFFFF || (length && !data)) return KV_ERR_RANGE;
    return add(record, [&](bytes& b) {
        begin_block(b, type);
        b.insert(b.end(), data, data + length);
        end_block(b);
        return kv_status{0};
    });
}

kv_status kv_fmr_add_block_edff(uint8_t** record, const kv_cell_map* map)
{
    return add(record, [&](bytes& b) { return build_grid(b, KV_FMR_BLOCK_FREQUENCY, map); });
}

kv_status kv_fmr_add_block_ed0f(uint8_t** record, const kv_cell_map* map)
{
    return add(record, [&](bytes& b) { return build_grid(b, KV_FMR_BLOCK_ORIENTATION, map); });
}

kv_status kv_fmr_add_core_delta(uint8_t** record, const kv_singular_list* cores, const kv_singular_list* deltas)
{
    return add(record, [&](bytes& b) -> kv_status {
        const int nc = cores ? cores->count : 0;
        const int nd = deltas ? deltas->count : 0;
        if (nc > KV_MAX_SINGULAR || nd > KV_MAX_SINGULAR) return KV_ERR_RANGE;
        // When both lists are empty, an empty block is returned and add leaves the record alone.
        if (nc == 0 && nd == 0) return 0;
        begin_block(b, KV_FMR_BLOCK_CORE_DELTA);
        put_singular(b, cores, 1);
        put_singular(b, deltas, 3);
        end_block(b);
        return 0;
    });
}

kv_status kv_fmr_add_zonal_quality(uint8_t** record, const kv_cell_map* map, int bits)
{
    // All arguments are checked before the version is read from the record's first 12 bytes.
    if (bits < 1 || bits > 8 || !has_cells(map) || map->cell_width == 0 || map->cell_height == 0)
        return KV_ERR_RANGE;
    if (!record || !*record) return KV_ERR_BAD_ARGUMENT;
    const int version = kv_fmr_version(*record, 12);
    return add(record, [&](bytes& b) {
        begin_block(b, KV_FMR_BLOCK_ZONAL_QUALITY);
        // The 4 bytes written here for version 3.0 are the ones kv_fmr_get_zonal_quality skips.
        if (version == KV_FMR_V30) b.insert(b.end(), {0x00, 0x0B, 0x00, 0x00});  // vendor, algorithm
        b.insert(b.end(), {map->cell_width, map->cell_height, static_cast<uint8_t>(bits)});
        pack_codes(b, *map, static_cast<uint32_t>(bits));
        end_block(b);
        return kv_status{0};
    });
}

kv_status kv_fmr_get_block_edff(const uint8_t* record, uint32_t length, kv_cell_map* map)
{
    return get_grid(record, length, KV_FMR_BLOCK_FREQUENCY, map);
}

kv_status kv_fmr_get_block_ed0f(const uint8_t* record, uint32_t length, kv_cell_map* map)
{
    return get_grid(record, length, KV_FMR_BLOCK_ORIENTATION, map);
}

kv_status kv_fmr_get_core_delta(const uint8_t* record, uint32_t length, kv_singular_list* cores,
                                kv_singular_list* deltas)
{
    if (!cores || !deltas) return KV_ERR_BAD_ARGUMENT;
    // The counts are zeroed first, so a record without the block reports no cores and no deltas.
    cores->count = 0;
    deltas->count = 0;
    kv_fmr_layout l;
    if (kv_fmr_locate(record, length, &l) != 0) return KV_FMR_BAD_RECORD;
    kv_fmr_block block;
    const int found = kv_fmr_find_block(record, length, KV_FMR_BLOCK_CORE_DELTA, &block);
    if (found < 0) return KV_ERR_FORMAT;
    if (found == 0) return 0;
    const uint32_t core_size = kv_fmr_singular_part_size(block.data, block.length, 0);
    const uint32_t delta_size =
        core_size ? kv_fmr_singular_part_size(block.data + core_size, block.length - core_size, 1) : 0;
    if (delta_size == 0) return KV_ERR_FORMAT;
    // Both lists are read into copies and written back together once both parts have been read.
    kv_singular_list c = *cores, d = *deltas;
    read_singular(block.data, 1, &c);
    read_singular(block.data + core_size, 3, &d);
    *cores = c;
    *deltas = d;
    return 0;
}

kv_status kv_fmr_get_zonal_quality(const uint8_t* record, uint32_t length, kv_cell_map* map)
{
    if (!map) return KV_ERR_BAD_ARGUMENT;
    kv_fmr_layout l;
    if (kv_fmr_locate(record, length, &l) != 0) return KV_FMR_BAD_RECORD;
    kv_fmr_block block;
    const int found = kv_fmr_find_block(record, length, KV_FMR_BLOCK_ZONAL_QUALITY, &block);
    if (found < 0) return KV_ERR_FORMAT;
    if (found == 0) {
        // Even without a block, a one-byte allocation is returned so the caller can free cells
        // uniformly. The cell width and height are left as they were.
        auto* none = static_cast<uint8_t*>(kv_malloc(1));
        if (!none) return KV_ERR_NO_MEMORY;
        map->rows = 0;
        map->columns = 0;
        map->cells = none;
        return 0;
    }
    const uint32_t skip = l.version == KV_FMR_V30 ? 4 : 0;  // vendor and algorithm
    if (block.length < skip + 3) return KV_ERR_FORMAT;
    const uint8_t* d = block.data + skip;
    const uint32_t cell_width = d[0], cell_height = d[1], bits = d[2];
    if (cell_width == 0 || cell_height == 0 || bits < 1 || bits > 8) return KV_ERR_FORMAT;
    // The grid comes from the record's image width and height. For example, a width of 300 with
    // 16-pixel cells gives 19 columns, and a height of 400 gives 25 rows.
    const uint32_t width = kv_get_be16(record + l.width_at), height = kv_get_be16(record + l.width_at + 2);
    const uint32_t columns = (width + cell_width - 1) / cell_width;
    const uint32_t rows = (height + cell_height - 1) / cell_height;
    if (columns > 255 || rows > 255) return KV_ERR_FORMAT;
    const uint32_t n = rows * columns;
    // The length was already checked to be at least skip + 3, so this subtraction cannot
    // underflow.
    if (block.length - skip - 3 < packed_size(n, bits)) return KV_ERR_FORMAT;
    auto* cells = static_cast<uint8_t*>(kv_malloc(n ? n : 1));
    if (!cells) return KV_ERR_NO_MEMORY;
    // v is roughly code x 100 / m in sixteenths. With 2 bits the step is 533, so code 2 gives 1066
    // >> 4 = 66 and code 3 gives 99. Any result above 100 becomes 0.
    const uint32_t step = 1600 / ((1u << bits) - 1);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = (unpack_code(d + 3, i, bits) * step) >> 4;
        cells[i] = v > 100 ? 0 : static_cast<uint8_t>(v);
    }
    map->cell_width = static_cast<uint8_t>(cell_width);
    map->cell_height = static_cast<uint8_t>(cell_height);
    map->rows = static_cast<uint8_t>(rows);
    map->columns = static_cast<uint8_t>(columns);
    map->cells = cells;
    return 0;
}

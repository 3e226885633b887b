/*
 * Reads and writes the container bytes as a kv_container table whose entries point into the parsed
 * bytes rather than holding copies. Lookups check CRCs through kv_container_find_intact_kept. Each
 * editing call (put, take, remove, combine) parses its input, edits the table in place and passes
 * it to kv_container_write, which builds fresh bytes as a new container template. The input
 * template is left unchanged. Entries read without CRCs gain them on rewrite, because the writer
 * accepts only a CRC flag of 1.
 */
#include "core/kv_container.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_bytes.h"
#include "core/kv_kept.h"

namespace {

constexpr uint8_t kMagic[8] = {'V', 'E', 'L', 'M', 'O', 'R', 'A', 0};
constexpr uint8_t kTrailer[4] = {0x46, 0x4F, 0x4F, 0x46};
// An empty container with CRCs is 8 magic + flag + count + 4 header CRC + 4 trailer = 18 bytes,
// which is KV_CONTAINER_EMPTY_SIZE.
constexpr uint32_t kHeadWithCrc = 10;     // id, length, CRC
constexpr uint32_t kHeadWithoutCrc = 6;   // id, length

// Builds both the header CRC block and the written heads, so the two always agree byte for byte.
uint8_t* put_entry_head(uint8_t* p, const kv_container_entry& e)
{
    p = kv_put_be16(p, e.id);
    p = kv_put_be32(p, e.length);
    return kv_put_be32(p, e.crc);
}

// CRC-32 of the block that protects the container's header and entry heads.
uint32_t header_crc(const kv_container& t)
{
    // The block is zeroed so that everything after the last head stays 0. With 3 entries, bytes
    // 2..31 hold heads and 32..113 are padding. Ten heads take 2 + 100 = 102 bytes, which fits.
    uint8_t block[KV_CONTAINER_HEADER_BLOCK] = {};
    block[0] = t.crc_flag;
    block[1] = t.count;
    uint8_t* p = block + 2;
    // Heads always take the 10-byte form here, so the header CRC also covers each stored payload
    // CRC.
    for (int i = 0; i < t.count; ++i) p = put_entry_head(p, t.entries[i]);
    return kv_crc32(block, KV_CONTAINER_HEADER_BLOCK);
}

uint32_t payload_crc(const kv_container_entry& e) { return kv_crc32(e.data, e.length); }

// Clearing first means every failure path leaves null and 0 behind; null output pointers are
// skipped.
void clear_outputs(const uint8_t** data, uint32_t* size)
{
    if (data) *data = nullptr;
    if (size) *size = 0;
}

// The table of a template: its parse, or an empty table for a template without
// bytes (also a null one).
bool table_of(const kv_template* tpl, kv_container* table)
{
    // Null data parses as an empty table. The template's type is not checked here, so any
    // template's bytes are tried as a container.
    return kv_container_parse_bytes(tpl ? tpl->data : nullptr, kv_template_get_size(tpl), table);
}

// The first match wins, so a duplicate id in parsed bytes is never reached.
int find_entry(const kv_container& t, uint16_t id)
{
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].id == id) return i;
    return -1;
}

// An entry read from a container without CRCs gets its CRC computed when the
// container is written again, so every entry the kit writes is protected.
void fill_missing_crcs(kv_container* t)
{
    // Only a flag of 0 means the CRC fields were absent. Any other value keeps the stored CRCs and
    // becomes 1, the only flag kv_container_write accepts.
    if (t->crc_flag == 0)
        for (int i = 0; i < t->count; ++i) t->entries[i].crc = payload_crc(t->entries[i]);
    t->crc_flag = 1;
}

kv_template* write_with_image(kv_container* table, kv_image* image)
{
    fill_missing_crcs(table);
    kv_template* out = kv_container_write(table);
    // The input's image is set on the new template only when the write succeeded.
    if (out && image) kv_template_set_image(out, image);
    return out;
}

// Removes entry i: the last entry moves into its place.
void drop_entry(kv_container* t, int i)
{
    // Order is not kept: removing index 1 from [A,B,C,D] gives [A,D,C]. The vacated last slot is
    // zeroed so no stale pointer stays past count.
    t->entries[i] = t->entries[t->count - 1];
    t->entries[t->count - 1] = kv_container_entry{};
    --t->count;
}

// The table of one side of a combine: a container's own table, or one entry
// holding a template of another type whole.
bool combine_table(const kv_template* tpl, kv_container* table)
{
    const uint32_t type = kv_template_get_type(tpl);
    // For example, a 200-byte template of type 5 becomes entry id 5 with length 200 and a freshly
    // computed CRC.
    if (type == KV_TEMPLATE_CONTAINER) return table_of(tpl, table);
    if (type == 0 || type > 0xFFFF) return false;  // no entry id can name it
    *table = kv_container{};
    table->crc_flag = 1;
    table->count = 1;
    kv_container_entry& e = table->entries[0];
    e.id = static_cast<uint16_t>(type);
    e.length = tpl->size;
    e.data = tpl->data;
    e.crc = payload_crc(e);
    return true;
}

}  // namespace

// count is set only at the very end, so a failed parse leaves an empty table. Null data or size 0
// is a valid empty container. pos never passes size, because each step checks that the head and
// payload fit before advancing, so size - pos cannot wrap.
bool kv_container_parse_bytes(const uint8_t* data, uint32_t size, kv_container* table)
{
    *table = kv_container{};
    if (!data || size == 0) return true;
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
    if (size < 10) return false;
    table->crc_flag = data[8];
    const uint8_t count = data[9];
    uint32_t pos = 10;
    const bool crcs = table->crc_flag != 0;
    if (crcs) {
        if (size < 14) return false;
        table->header_crc = kv_get_be32(data + 10);
        pos = 14;
    }
    // The count is checked before any entry is read, so entries[] is never overrun.
    if (count > KV_CONTAINER_MAX_ENTRIES) return false;
    const uint32_t head = crcs ? kHeadWithCrc : kHeadWithoutCrc;
    for (int i = 0; i < count; ++i) {
        if (size - pos < head) return false;
        kv_container_entry& e = table->entries[i];
        e.id = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
        e.length = kv_get_be32(data + pos + 2);
        e.crc = crcs ? kv_get_be32(data + pos + 6) : 0;
        // Example: 33 bytes holding one 5-byte entry. Here pos goes 14 → 29 after the entry, and
        // the trailer brings it to 33 = size.
        if (e.id == 0 || e.length > size - pos - head) return false;
        e.data = data + pos + head;
        pos += head + e.length;
    }
    if (crcs) {
        if (size - pos < sizeof kTrailer || std::memcmp(data + pos, kTrailer, sizeof kTrailer) != 0) return false;
        pos += sizeof kTrailer;
    }
    // Extra bytes after the last payload or trailer make the parse fail.
    if (pos != size) return false;
    table->count = count;
    return true;
}

kv_status kv_container_find_intact(const kv_container* table, uint16_t id, int* index)
{
    return kv_container_find_intact_kept(table, id, index, nullptr);
}

// With intact non-null, a bit per entry index remembers entries already verified. The header CRC
// is checked before the payload CRC because the header covers the stored payload CRC. A zero CRC
// flag returns the entry unchecked.
kv_status kv_container_find_intact_kept(const kv_container* table, uint16_t id, int* index, uint16_t* intact)
{
    *index = -1;
    const int i = find_entry(*table, id);
    if (i < 0) return KV_TEMPLATE_NO_PART;
    // The index is below 10, so the bit fits in 16 bits.
    const uint16_t bit = static_cast<uint16_t>(1u << i);
    if (table->crc_flag != 0 && !(intact && (*intact & bit))) {
        const kv_container_entry& e = table->entries[i];
        // A CRC field of 0 marks an entry stored without one; the header CRC
        // still vouches for the field itself.
        if (header_crc(*table) != table->header_crc) return KV_ERR_MALFORMED;
        if (e.crc != 0 && payload_crc(e) != e.crc) return KV_ERR_MALFORMED;
        if (intact) *intact = static_cast<uint16_t>(*intact | bit);
    }
    *index = i;
    return 0;
}

// A kv_malloc copy of the table whose entries still point into tpl's bytes, so tpl must outlive
// it. Null when parsing fails or memory runs out.
kv_container* kv_container_parse(const kv_template* tpl)
{
    kv_container table;
    if (!table_of(tpl, &table)) return nullptr;
    auto* out = static_cast<kv_container*>(kv_malloc(sizeof(kv_container)));
    if (out) *out = table;
    return out;
}

kv_template* kv_container_write(const kv_container* table)
{
    // Sizes are summed in 64 bits so that payload lengths cannot wrap before the 32-bit limit
    // check.
    if (!table || table->crc_flag != 1 || table->count > KV_CONTAINER_MAX_ENTRIES) return nullptr;
    uint64_t total = KV_CONTAINER_EMPTY_SIZE;
    for (int i = 0; i < table->count; ++i) {
        const kv_container_entry& e = table->entries[i];
        if (e.id == 0 || (e.length > 0 && !e.data)) return nullptr;
        total += kHeadWithCrc + uint64_t{e.length};
    }
    if (total > 0xFFFFFFFFu) return nullptr;

    kv_malloc_ptr<uint8_t> buf(static_cast<uint8_t*>(kv_malloc(total)));
    if (!buf) return nullptr;
    uint8_t* p = buf.get();
    std::memcpy(p, kMagic, sizeof kMagic);
    p += sizeof kMagic;
    *p++ = 1;
    *p++ = table->count;
    // The header CRC is recomputed from the table; table->header_crc is not used.
    p = kv_put_be32(p, header_crc(*table));
    for (int i = 0; i < table->count; ++i) {
        const kv_container_entry& e = table->entries[i];
        p = put_entry_head(p, e);
        // Empty payloads skip the copy, since their data may be null.
        if (e.length) std::memcpy(p, e.data, e.length);
        p += e.length;
    }
    std::memcpy(p, kTrailer, sizeof kTrailer);
    return kv_template_create(KV_TEMPLATE_CONTAINER, buf.get(), static_cast<uint32_t>(total));
}

// The template's intact_entries bits carry verified entries between calls, so only the first
// successful lookup of each entry pays for the CRCs.
kv_status kv_container_get_entry(const kv_template* tpl, uint16_t id, const uint8_t** data, uint32_t* size)
{
    clear_outputs(data, size);
    kv_container table;
    if (!table_of(tpl, &table)) return KV_ERR_MALFORMED;
    int i;
    const kv_status s = kv_container_find_intact_kept(&table, id, &i, tpl ? &tpl->intact_entries : nullptr);
    if (s != 0) return s;
    if (data) *data = table.entries[i].data;
    if (size) *size = table.entries[i].length;
    return 0;
}

int kv_container_has_entry(const kv_template* tpl, uint16_t id)
{
    // A damaged entry, or a template that does not parse, counts as having no entry.
    return kv_container_get_entry(tpl, id, nullptr, nullptr) == 0;
}

kv_template* kv_container_put_entry(const kv_template* tpl, uint16_t id, const void* data, uint32_t size)
{
    // An existing id keeps its slot and takes the new payload; otherwise the entry is appended.
    // The payload pointer is read by kv_container_write, not copied here.
    if (id == 0 || (size > 0 && !data)) return nullptr;
    kv_container table;
    if (!table_of(tpl, &table)) return nullptr;
    if (table.count >= KV_CONTAINER_MAX_ENTRIES) return nullptr;
    int i = find_entry(table, id);
    if (i < 0) i = table.count++;
    kv_container_entry& e = table.entries[i];
    e.id = id;
    e.length = size;
    e.data = static_cast<const uint8_t*>(data);
    e.crc = payload_crc(e);
    return write_with_image(&table, kv_template_get_image(tpl));
}

kv_template* kv_container_take_entry(const kv_template* tpl, uint16_t id, const uint8_t** data, uint32_t* size)
{
    // Only an intact entry can be taken. The returned data points into tpl's bytes, not the new
    // template's, and is set only when the rewrite succeeds.
    clear_outputs(data, size);
    kv_container table;
    if (!table_of(tpl, &table)) return nullptr;
    int i;
    if (kv_container_find_intact(&table, id, &i) != 0) return nullptr;
    const kv_container_entry taken = table.entries[i];
    drop_entry(&table, i);
    kv_template* out = write_with_image(&table, kv_template_get_image(tpl));
    if (out) {
        if (data) *data = taken.data;
        if (size) *size = taken.length;
    }
    return out;
}

kv_template* kv_container_remove_entry(const kv_template* tpl, uint16_t id)
{
    // Unlike the other editors, this one requires a container template and checks no CRCs, so a
    // damaged entry can still be dropped. An absent id gives null.
    if (!tpl || kv_template_get_type(tpl) != KV_TEMPLATE_CONTAINER) return nullptr;
    kv_container table;
    if (!table_of(tpl, &table)) return nullptr;
    const int i = find_entry(table, id);
    if (i < 0) return nullptr;
    drop_entry(&table, i);
    return write_with_image(&table, kv_template_get_image(tpl));
}

int kv_container_is_empty(const kv_template* tpl)
{
    kv_container table;
    // A null template or bytes that do not parse both count as empty.
    if (!table_of(tpl, &table)) return 1;
    return table.count == 0;
}

// Levels: 0 checks only the magic and trailer, a negative level adds a full parse, 1 adds the
// header CRC, and 2 or more adds every payload CRC. Unlike find_intact, a stored CRC of 0 gets no
// pass here.
int kv_container_validate(const kv_template* tpl, int level)
{
    const uint8_t* data = tpl ? tpl->data : nullptr;
    const uint32_t size = kv_template_get_size(tpl);
    if (!data || size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return 0;
    if (std::memcmp(data + size - sizeof kTrailer, kTrailer, sizeof kTrailer) != 0) return 0;
    if (level == 0) return 1;
    kv_container table;
    if (!kv_container_parse_bytes(data, size, &table)) return 0;
    if (level < 0) return 1;
    if (header_crc(table) != table.header_crc) return 0;
    if (level >= 2)
        for (int i = 0; i < table.count; ++i)
            if (payload_crc(table.entries[i]) != table.entries[i].crc) return 0;
    return 1;
}

kv_template* kv_template_combine(kv_template* a, kv_template* b)
{
    // A null side yields a new reference to the other side.
    if (!a) return kv_template_retain(b);
    if (!b) return kv_template_retain(a);
    kv_container ta;
    kv_container tb;
    if (!combine_table(a, &ta) || !combine_table(b, &tb)) return nullptr;
    fill_missing_crcs(&ta);
    fill_missing_crcs(&tb);
    for (int i = 0; i < tb.count; ++i) {
        // For example, a = {1,2} and b = {2,5} gives {1,2,5} with a's entry 2. Going past 10
        // entries fails the whole combine.
        if (find_entry(ta, tb.entries[i].id) >= 0) continue;  // a's part wins
        if (ta.count >= KV_CONTAINER_MAX_ENTRIES) return nullptr;
        ta.entries[ta.count++] = tb.entries[i];
    }
    kv_template* out = kv_container_write(&ta);
    // The result takes b's image when b has one, otherwise a's.
    if (out) kv_template_set_image(out, kv_template_get_image(b) ? kv_template_get_image(b) : kv_template_get_image(a));
    return out;
}

/*
 * Reads and writes the KVMT byte form of a multi-template store. kv_mt_store_parse checks the
 * header and hands a fresh store to parse_into. parse_into moves a bounded Cursor through the
 * global records and the entries, in the order the version sets, building sub-templates with
 * sub_template and record lists with read_records. kv_multitemplate_write first refreshes the
 * next_key global record and checks that counts and total size fit the file's fields. It then asks
 * the writer to open a buffer of exactly serialized_size64 bytes and streams the header, globals
 * and entries through an Emitter, which stops writing after the first failure. The filled buffer
 * is adopted into a KV_TEMPLATE_MULTI template, and every failure after open calls the writer's
 * release function.
 */
#include "core/kv_kept.h"
#include "match/multitemplate/kv_kvmt.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_bytes.h"
#include "core/kv_template.h"
#include "image/kv_raster_util.h"

namespace {

// The signature is compared with memcmp over all five bytes, the trailing NUL included.
constexpr std::uint8_t kMagic[5] = {'K', 'V', 'M', 'T', 0};
// The writer stores in-memory key 0xFFFFFFFF as this file key and the reader maps it back, so in
// version 3 the file key 0xFFFFFFFF stays free to mark the end of the entries.
constexpr std::uint32_t kFileKeyOfMinusOne = 0x80000000u;  // in-memory key 0xFFFFFFFF
constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;           // version 3 only

// Bounded cursor over the serialised bytes.
struct Cursor {
    const std::uint8_t* data;
    // pos never passes size, because every advance is first checked against left(); that is why
    // left() cannot wrap.
    std::uint32_t size;
    std::uint32_t pos;
    std::uint32_t left() const { return size - pos; }
    const std::uint8_t* at() const { return data + pos; }
};

// Reads n records into the list (appended in file order). A record whose id
// is already in the list replaces the earlier one and goes last.
kv_status read_records(Cursor& c, std::uint32_t n, kv_mt_attr** list)
{
    // A count of zero reads nothing, even at the very end of the data; any other count needs at
    // least one 3-byte record head left.
    if (n == 0) return KV_OK;
    if (c.left() < 3) return KV_ERR_MALFORMED;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (c.left() < 3) return KV_ERR_MALFORMED;
        // The head is an id byte and a big-endian u16 length; for example, bytes 01 00 04 give id
        // 1 with 4 data bytes.
        const std::uint32_t id = c.at()[0];
        const std::uint16_t length = kv_get_be16(c.at() + 1);
        c.pos += 3;
        if (length > c.left()) return KV_ERR_MALFORMED;
        // The record is zero-filled, so next is null and data stays null for a zero-length record.
        auto* a = static_cast<kv_mt_attr*>(kv_calloc(1, sizeof(kv_mt_attr)));
        if (!a) return KV_ERR_NO_MEMORY;
        if (length) {
            a->data = static_cast<std::uint8_t*>(kv_malloc(length));
            if (!a->data) {
                kv_free(a);
                return KV_ERR_NO_MEMORY;
            }
            std::memcpy(a->data, c.at(), length);
        }
        a->id = id;
        a->length = length;
        c.pos += length;

        // The walk keeps a pointer to each link. It unlinks and frees every record with the same
        // id, then appends the new record at the tail, so ids stay unique within a list and the
        // later record wins.
        kv_mt_attr** p = list;
        while (*p) {
            if ((*p)->id == id) {
                kv_mt_attr* dropped = *p;
                *p = dropped->next;
                kv_free(dropped->data);
                kv_free(dropped);
                // p is not advanced, because it now points at the link that held the dropped
                // record.
                continue;
            }
            p = &(*p)->next;
        }
        *p = a;
    }
    return KV_OK;
}

// This is the release callback passed to kv_template_adopt; it drops the view's retain on the
// source.
void release_source(void* tpl)
{
    kv_template_release(static_cast<kv_template*>(tpl));
}

// A sub-template over bytes of the serialised template: a view that keeps the
// source alive when the source does not own its bytes (its owner keeps them),
// a private copy otherwise.
kv_template* sub_template(const kv_template* source, std::uint32_t type, const std::uint8_t* bytes,
                          std::uint32_t length)
{
    if (kv_template_owns_data(source)) return kv_template_create(type, bytes, length);
    auto* src = const_cast<kv_template*>(source);
    // This retain is balanced by release_source, and it is undone at once if adopting fails.
    kv_template_retain(src);
    kv_template* sub = kv_template_adopt(type, bytes, length, 0, release_source, src);
    if (!sub) kv_template_release(src);
    return sub;
}

kv_status parse_entries(const kv_template* tpl, Cursor& c, std::uint8_t version, std::uint32_t count,
                        kv_mt_store* store, std::uint32_t* read_out)
{
    // The entry head holds a 4-byte key, a count byte, a type byte and a length of 2 bytes in
    // version 1 or 4 bytes otherwise.
    const std::uint32_t head = version == 1 ? 8 : 10;
    std::uint32_t n = 0;
    while (n < count) {
        // In version 3, running out of data before a whole head ends the entries, which lets a
        // count of 255 stop without an end marker. Versions 1 and 2 must hold every counted entry.
        if (c.left() < head) {
            if (version == 3) break;
            return KV_ERR_MALFORMED;
        }
        std::uint32_t key = kv_get_be32(c.at());
        // The earlier head check already guarantees the 4 bytes of the key, so the end marker can
        // be tested first.
        if (version == 3 && key == kEndMarker) {
            c.pos += 4;
            break;
        }
        const std::uint32_t attr_count = c.at()[4];
        const std::uint32_t type = c.at()[5];
        const std::uint32_t length = version == 1 ? kv_get_be16(c.at() + 6) : kv_get_be32(c.at() + 6);
        c.pos += head;
        // The length is compared with what remains, never added to the offset.
        if (length > c.left()) return KV_ERR_MALFORMED;
        if (key == kFileKeyOfMinusOne) key = 0xFFFFFFFFu;

        // The sub-template is built on bytes still inside tpl; sub_template either copies them or
        // keeps tpl retained.
        kv_template* sub = sub_template(tpl, type, c.at(), length);
        if (!sub) return KV_ERR_NO_MEMORY;
        c.pos += length;
        const kv_status s = kv_mt_store_add_entry(store, key, sub);
        // This reference is dropped whatever the add returned; on success the store is relied on
        // to keep its own.
        kv_template_release(sub);
        // A key that is already taken cannot come from the writer.
        if (s == KV_ERR_BAD_ARGUMENT) return KV_ERR_MALFORMED;
        if (s != KV_OK) return s;
        // The entry was just added under key, and its records are read straight into that entry's
        // list.
        const kv_status rs = read_records(c, attr_count, &kv_mt_store_find_item(store, key)->attrs);
        if (rs != KV_OK) return rs;
        ++n;
    }
    *read_out = n;
    return KV_OK;
}

kv_status parse_into(const kv_template* tpl, kv_mt_store* store)
{
    const std::uint8_t* d = kv_template_get_data(tpl);
    // Parsing starts right after the 8-byte header, whose presence kv_mt_store_parse has already
    // checked.
    Cursor c{d, kv_template_get_size(tpl), KV_KVMT_HEADER_SIZE};
    const std::uint8_t version = d[5];
    const std::uint32_t count = d[6];
    const std::uint32_t globals = d[7];

    kv_status s;
    if (version == 3 && (s = read_records(c, globals, &store->globals)) != KV_OK) return s;
    std::uint32_t read = 0;
    if ((s = parse_entries(tpl, c, version, count, store, &read)) != KV_OK) return s;
    if (version != 3) {
        if ((s = read_records(c, globals, &store->globals)) != KV_OK) return s;
    } else {
        // Every byte left after the entries must be 0xFF padding.
        for (std::uint32_t i = c.pos; i < c.size; ++i)
            if (d[i] != 0xFF) return KV_ERR_MALFORMED;
        // A count of 255 accepts any number of entries, and any other count must match exactly;
        // for example, count 2 with one entry before the end marker is malformed.
        if (count != 255 && read != count) return KV_ERR_MALFORMED;
    }

    std::uint16_t length = 0;
    const std::uint8_t* next = kv_mt_store_lookup(store, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_NEXT_KEY, &length);
    // next_key comes from global record 3 only when that record is exactly 4 bytes long; otherwise
    // it starts at 1.
    store->next_key = (next && length == 4) ? kv_get_be32(next) : 1;
    return KV_OK;
}

std::uint64_t records_size(const kv_mt_attr* a)
{
    std::uint64_t n = 0;
    for (; a; a = a->next) n += 3u + a->length;
    return n;
}

std::uint64_t serialized_size64(const kv_mt_store* store)
{
    std::uint64_t n = KV_KVMT_HEADER_SIZE + records_size(store->globals);
    for (const kv_mt_item* it = store->entries; it; it = it->next)
        n += 10u + kv_template_get_size(it->tpl) + records_size(it->attrs);
    return n;
}

std::uint32_t records_count(const kv_mt_attr* a)
{
    std::uint32_t n = 0;
    for (; a; a = a->next) ++n;
    return n;
}

class Emitter {
public:
    Emitter(const kv_mt_writer* w, void* ctx) : w_(w), ctx_(ctx) {}
    kv_status status() const { return s_; }
    void bytes(const void* p, std::uint32_t n)
    {
        // Once a write fails, later calls do nothing, so status() keeps the first failure.
        if (s_ == KV_OK) s_ = w_->write(ctx_, p, n);
    }
    void record(const kv_mt_attr* a)
    {
        const std::uint8_t head[3] = {static_cast<std::uint8_t>(a->id), static_cast<std::uint8_t>(a->length >> 8),
                                      static_cast<std::uint8_t>(a->length)};
        bytes(head, 3);
        if (a->length) bytes(a->data, a->length);
    }
    // The records of one list with the ids `first` and `second` ahead of the
    // others, which follow in list order.
    void records(const kv_mt_attr* list, std::uint32_t first, std::uint32_t second)
    {
        // There are three passes over the list. With distinct first and second ids and unique ids
        // in the list, each record is written exactly once.
        for (const kv_mt_attr* a = list; a; a = a->next)
            if (a->id == first) record(a);
        for (const kv_mt_attr* a = list; a; a = a->next)
            if (a->id == second) record(a);
        for (const kv_mt_attr* a = list; a; a = a->next)
            if (a->id != first && a->id != second) record(a);
    }

private:
    const kv_mt_writer* w_;
    void* ctx_;
    kv_status s_ = KV_OK;
};

kv_status memory_open(void* ctx, std::uint32_t size, std::uint8_t** buffer, int* owned,
                      void (**free_fn)(void*), void** free_arg)
{
    auto* sink = static_cast<kv_mt_memory_sink*>(ctx);
    // At least one byte is allocated, so a zero size still gets a buffer.
    auto* b = static_cast<std::uint8_t*>(kv_malloc(size ? size : 1));
    if (!b) return KV_ERR_NO_MEMORY;
    sink->buffer = b;
    sink->size = size;
    sink->used = 0;
    *buffer = b;
    *owned = 1;
    *free_fn = kv_mt_writer_free;
    *free_arg = b;
    return KV_OK;
}

kv_status memory_write(void* ctx, const void* bytes, std::uint32_t n)
{
    auto* sink = static_cast<kv_mt_memory_sink*>(ctx);
    // Room is compared as size - used, so used + n is never formed; writing past the size fails.
    if (n > sink->size - sink->used) return KV_ERR_FAILURE;
    if (n) std::memcpy(sink->buffer + sink->used, bytes, n);
    sink->used += n;
    return KV_OK;
}

}  // namespace

const kv_mt_writer kv_mt_memory_writer = {memory_open, memory_write};

kv_status kv_mt_store_parse(const kv_template* tpl, kv_mt_store** store_out)
{
    if (!store_out) return KV_ERR_BAD_ARGUMENT;
    *store_out = nullptr;
    if (!tpl) return KV_ERR_BAD_ARGUMENT;
    if (kv_template_get_type(tpl) != KV_TEMPLATE_MULTI) return KV_ERR_WRONG_TYPE;
    const std::uint8_t* d = kv_template_get_data(tpl);
    const std::uint32_t size = kv_template_get_size(tpl);
    // The header must be complete, start with the signature and name version 1 to 3 before any
    // parsing begins.
    if (size < KV_KVMT_HEADER_SIZE || !d || std::memcmp(d, kMagic, sizeof kMagic) != 0 || d[5] < 1 || d[5] > 3)
        return KV_ERR_MALFORMED;

    kv_mt_store* store = kv_mt_store_create();
    if (!store) return KV_ERR_NO_MEMORY;
    const kv_status s = parse_into(tpl, store);
    // A partly filled store is freed, so the caller's output stays null.
    if (s != KV_OK) {
        kv_mt_store_free(store);
        return s;
    }
    *store_out = store;
    return KV_OK;
}

std::uint32_t kv_multitemplate_serialized_size(const kv_mt_store* store)
{
    if (!store) return 0;
    const std::uint64_t n = serialized_size64(store);
    // Sizes past 32 bits saturate instead of wrapping.
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

std::uint8_t kv_kvmt_get_version(const std::uint8_t* bytes, std::uint32_t length)
{
    return (bytes && length >= 6) ? bytes[5] : 0;
}

kv_status kv_multitemplate_write(kv_mt_store* store, kv_template** out, const kv_mt_writer* writer,
                                 void* writer_ctx)
{
    if (out) *out = nullptr;
    if (!store || !out || !writer || !writer->open || !writer->write) return KV_ERR_BAD_ARGUMENT;

    // Global record 3 carries next_key; the new one goes first in the list.
    // There is never a second one to keep: ids are unique within a list (the
    // add refuses a taken id, the reader keeps the later of two).
    kv_mt_store_remove(store, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_NEXT_KEY);
    std::uint8_t next[4];
    kv_put_be32(next, store->next_key);
    kv_status s = kv_mt_store_add(store, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_NEXT_KEY, next, 4);
    if (s != KV_OK) return s;

    // Counts are single bytes in the file: more records than a byte can
    // count would make a file that does not read back.
    const std::uint32_t global_count = records_count(store->globals);
    if (global_count > 255) return KV_ERR_RANGE;
    for (const kv_mt_item* it = store->entries; it; it = it->next)
        if (records_count(it->attrs) > 255) return KV_ERR_RANGE;
    const std::uint64_t size64 = serialized_size64(store);
    // The exact total must fit the u32 size that open receives.
    if (size64 > 0xFFFFFFFFu) return KV_ERR_RANGE;
    const auto size = static_cast<std::uint32_t>(size64);

    std::uint8_t* buffer = nullptr;
    int owned = 0;
    void (*free_fn)(void*) = nullptr;
    void* free_arg = nullptr;
    // open may set free_fn even when it fails, so the release function is called to free anything
    // already taken.
    s = writer->open(writer_ctx, size, &buffer, &owned, &free_fn, &free_arg);
    if (s != KV_OK) {
        if (free_fn) free_fn(free_arg);
        return s;
    }

    Emitter e(writer, writer_ctx);
    const std::uint8_t head[8] = {kMagic[0], kMagic[1], kMagic[2], kMagic[3], kMagic[4],
                                  KV_KVMT_WRITE_VERSION, 255, static_cast<std::uint8_t>(global_count)};
    e.bytes(head, sizeof head);
    // Global records go out as 3 (next_key), 1 (header), then any others;
    // an entry's records as 1 (placement), 2 (group), then any others.
    e.records(store->globals, KV_MT_GLOBAL_NEXT_KEY, KV_MT_GLOBAL_HEADER);
    for (const kv_mt_item* it = store->entries; it; it = it->next) {
        std::uint8_t eh[10];
        // Key 0xFFFFFFFF would read back as the end marker, so it is written as 0x80000000.
        kv_put_be32(eh, it->key == 0xFFFFFFFFu ? kFileKeyOfMinusOne : it->key);
        eh[4] = static_cast<std::uint8_t>(records_count(it->attrs));
        eh[5] = static_cast<std::uint8_t>(it->tpl->type);
        const std::uint32_t length = kv_template_get_size(it->tpl);
        // The length is always a u32, matching the 10-byte head that serialized_size64 counts.
        kv_put_be32(eh + 6, length);
        e.bytes(eh, sizeof eh);
        if (length) e.bytes(kv_template_get_data(it->tpl), length);
        e.records(it->attrs, KV_MT_ATTR_PLACEMENT, KV_MT_ATTR_GROUP);
    }
    e.bytes(nullptr, 0);
    if (e.status() != KV_OK) {
        if (free_fn) free_fn(free_arg);
        return e.status();
    }

    // On success the template takes over the buffer, the ownership flag and the release function.
    kv_template* t = kv_template_adopt(KV_TEMPLATE_MULTI, buffer, size, owned, free_fn, free_arg);
    if (!t) {
        // Without a release function, an owned buffer is freed directly.
        if (free_fn) free_fn(free_arg);
        else if (owned) kv_free(buffer);
        return KV_ERR_NO_MEMORY;
    }
    *out = t;
    return KV_OK;
}

kv_status kv_multitemplate_serialize(kv_mt_store* store, kv_template** out)
{
    kv_mt_memory_sink sink{};
    // The sink starts zero-filled, as the memory writer requires, and open fills it in.
    return kv_multitemplate_write(store, out, &kv_mt_memory_writer, &sink);
}

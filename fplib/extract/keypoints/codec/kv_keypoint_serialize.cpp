// The version-6 writer: every block writer reports the bytes its block takes
// (header included) and writes them when given a buffer; the body is sized
// with a first pass over the writers and written with a second.
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/kv_keypoint_sort.h"

namespace {

// A block's payload length is stored in 16 bits, so write_blocks rejects any block whose size,
// minus its 4-byte header, goes above this.
constexpr uint32_t kMaxPayload = 0xFFFF;
// The keypoint count is stored as a 16-bit field in the header, attribute and flag blocks.
constexpr uint32_t kMaxKeypoints = 0xFFFF;
// Class blocks store x and y as single bytes.
constexpr uint32_t kMaxPosition = 0xFF;

uint32_t bitmap_bytes(uint32_t k)
{
    // Rounds up to whole bytes, for example k = 9 gives 2 and k = 0 gives 0.
    return (k + 7) / 8;
}

// Writes the block header when given a buffer; returns the payload's start.
uint8_t* block_header(uint8_t* buf, uint32_t id, uint32_t payload)
{
    // A null buffer means a sizing pass, so callers skip their writes and only return their size.
    if (!buf)
        return nullptr;
    kv_put_be16(buf, id);
    kv_put_be16(buf + 2, payload);
    return buf + 4;
}

uint32_t write_header_block(const kv_keypoint_set* set, uint8_t* buf)
{
    // Payload: the low 16 bits of the types mask, then width, height and count, each as a
    // big-endian 16-bit value.
    if (uint8_t* p = block_header(buf, 0x1234, 8)) {
        kv_put_be16(p, set->types_mask & 0xFFFF);
        kv_put_be16(p + 2, set->width);
        kv_put_be16(p + 4, set->height);
        kv_put_be16(p + 6, uint32_t(set->count));
    }
    return 4 + 8;
}

uint32_t write_types_block(const kv_keypoint_set* set, uint8_t* buf)
{
    const uint32_t n = uint32_t(set->n_types);
    // Payload: one count byte plus 7 bytes per type (2 id, 1 size, 4 pattern), so 3 types give 22
    // bytes and a 26-byte block.
    if (uint8_t* p = block_header(buf, 6, 1 + 7 * n)) {
        *p++ = uint8_t(n);
        for (uint32_t t = 0; t < n; ++t) {
            const kv_descriptor_type* type = set->types[t];
            p = kv_put_be16(p, kv_descriptor_type_id(type));
            *p++ = uint8_t(type->size());
            p = kv_put_be32(p, type->pattern());
        }
    }
    return 4 + 1 + 7 * n;
}

// Descriptor bytes per keypoint of the set's type list.
uint32_t descriptor_bytes(const kv_keypoint_set* set)
{
    uint32_t d = 0;
    for (int32_t t = 0; t < set->n_types; ++t)
        d += set->types[t]->size();
    return d;
}

uint32_t write_class_block(const kv_keypoint_set* set, int c, uint8_t* buf)
{
    // Reads records first to first + k - 1, so it needs the sort and recount that
    // kv_keypoints_serialize runs before any writer.
    const uint32_t first = uint32_t(set->class_start[c]);
    const uint32_t k = uint32_t(set->class_count[c]);
    // Payload: class byte, 16-bit first index, 16-bit count, then x, y and angle plus every type's
    // descriptor bytes per keypoint. For example, 10 keypoints with 32 descriptor bytes give 5 +
    // 10 * 35 = 355.
    const uint32_t payload = 5 + k * (3 + descriptor_bytes(set));
    if (uint8_t* p = block_header(buf, 1, payload)) {
        *p++ = uint8_t(c);
        p = kv_put_be16(p, first);
        p = kv_put_be16(p, k);
        for (uint32_t i = 0; i < k; ++i) {
            const kv_keypoint* r = &set->records[first + i];
            *p++ = uint8_t(r->x);
            *p++ = uint8_t(r->y);
            *p++ = r->angle;
            for (int32_t t = 0; t < set->n_types; ++t)
                p += set->types[t]->write(r, p);
        }
    }
    return 4 + payload;
}

uint32_t write_attribute_block(const kv_keypoint_set* set, uint8_t* buf)
{
    const uint32_t k = uint32_t(set->count);
    // Payload: a zero start, the count, then one attribute byte per record, over all records.
    if (uint8_t* p = block_header(buf, 4, 4 + k)) {
        p = kv_put_be16(p, 0);
        p = kv_put_be16(p, k);
        for (uint32_t i = 0; i < k; ++i)
            p[i] = set->records[i].attr;
    }
    return 4 + 4 + k;
}

uint32_t write_flag_block(const kv_keypoint_set* set, uint8_t* buf)
{
    const uint32_t k = uint32_t(set->count);
    if (uint8_t* p = block_header(buf, 5, 4 + bitmap_bytes(k))) {
        p = kv_put_be16(p, 0);
        p = kv_put_be16(p, k);
        // Bits are only ORed in, so the bitmap is cleared first. Record i uses bit i % 8 of byte i
        // / 8, so record 10 is bit 2 of byte 1.
        std::memset(p, 0, bitmap_bytes(k));
        for (uint32_t i = 0; i < k; ++i)
            if (set->records[i].flag)
                p[i / 8] = uint8_t(p[i / 8] | (1u << (i % 8)));
    }
    return 4 + 4 + bitmap_bytes(k);
}

uint32_t write_extras_block(const kv_keypoint_set* set, int c, int32_t t, uint8_t* buf)
{
    const kv_descriptor_type* type = set->types[t];
    const uint32_t first = uint32_t(set->class_start[c]);
    const uint32_t k = uint32_t(set->class_count[c]);
    uint32_t extras = 0;
    // With a null buffer, write_extra is called only for its byte count, as the block writers are.
    for (uint32_t i = 0; i < k; ++i)
        extras += type->write_extra(&set->records[first + i], nullptr);
    // Payload: class byte, type index byte, 16-bit first index, 16-bit count, a presence bitmap,
    // then the extras.
    const uint32_t payload = 6 + bitmap_bytes(k) + extras;
    if (uint8_t* p = block_header(buf, 7, payload)) {
        *p++ = uint8_t(c);
        *p++ = uint8_t(t);
        p = kv_put_be16(p, first);
        p = kv_put_be16(p, k);
        uint8_t* bitmap = p;
        std::memset(bitmap, 0, bitmap_bytes(k));
        p += bitmap_bytes(k);
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t n = type->write_extra(&set->records[first + i], p);
            // A record that writes no extra bytes gets no bit, so the bitmap shows which records
            // have extras.
            if (n > 0)
                bitmap[i / 8] = uint8_t(bitmap[i / 8] | (1u << (i % 8)));
            p += n;
        }
    }
    return 4 + payload;
}

// Runs every writer in the body's block order (sizing only when buf is
// null). Returns the body size, or 0 when a block's payload would not fit
// its 16-bit length.
uint32_t write_blocks(const kv_keypoint_set* set, uint8_t* buf)
{
    // The 2 bytes reserved here hold the version. at() places each block at the running total,
    // directly after the one before it.
    uint32_t total = 2;
    bool fits = true;
    auto add = [&](uint32_t bytes) {
        // Every writer's size includes the 4-byte header. One oversized block makes fits false,
        // but the total is still added up.
        fits = fits && bytes - 4 <= kMaxPayload;
        total += bytes;
    };
    auto at = [&]() { return buf ? buf + total : nullptr; };
    if (buf)
        kv_put_be16(buf, KV_KEYPOINT_BODY_VERSION);
    add(write_header_block(set, at()));
    add(write_types_block(set, at()));
    // Class 0 and empty classes get no block.
    for (int c = 1; c < KV_KEYPOINT_CLASSES; ++c)
        if (set->class_count[c] > 0)
            add(write_class_block(set, c, at()));
    add(write_attribute_block(set, at()));
    add(write_flag_block(set, at()));
    // Extras blocks come after the flag block, one per non-empty class and per type that has
    // write_extra.
    for (int c = 1; c < KV_KEYPOINT_CLASSES; ++c) {
        if (set->class_count[c] == 0)
            continue;
        for (int32_t t = 0; t < set->n_types; ++t)
            if (set->types[t]->write_extra)
                add(write_extras_block(set, c, t, at()));
    }
    return fits ? total : 0;
}

// What the body's fields can hold: the count and every written position.
bool fits_body(const kv_keypoint_set* set)
{
    // Records must exist whenever the count is positive.
    if (set->count < 0 || uint32_t(set->count) > kMaxKeypoints || (set->count > 0 && !set->records))
        return false;
    if (set->n_types < 0 || set->n_types > KV_MAX_DESCRIPTOR_TYPES)
        return false;
    for (int32_t t = 0; t < set->n_types; ++t)
        if (!set->types[t] || !set->types[t]->write)
            return false;
    for (int32_t k = 0; k < set->count; ++k) {
        const kv_keypoint& r = set->records[k];
        // Only records of classes 1 and up are written, so only their positions must fit a byte.
        const bool written = r.cls >= 1 && r.cls < KV_KEYPOINT_CLASSES;
        if (written && (r.x > kMaxPosition || r.y > kMaxPosition))
            return false;
    }
    return true;
}

}  // namespace

kv_status kv_keypoints_serialize(kv_keypoint_set* set, uint8_t** out_body, uint32_t* out_size)
{
    // The outputs are cleared first, so every failure leaves a null body and a size of 0.
    if (out_body)
        *out_body = nullptr;
    if (out_size)
        *out_size = 0;
    if (!set || !out_body || !out_size)
        return KV_ERR_BAD_ARGUMENT;
    if (!fits_body(set))
        return KV_ERR_WRONG_TYPE;
    // The sizing pass and the writing pass must see the same order and class counts, so sorting
    // and recounting come first.
    kv_keypoints_sort_class_attribute(set->records, uint32_t(set->count));
    kv_keypoints_recount(set);
    const uint32_t size = write_blocks(set, nullptr);
    if (size == 0)
        return KV_ERR_WRONG_TYPE;
    auto* body = static_cast<uint8_t*>(kv_malloc(size));
    if (!body)
        return KV_ERR_NO_MEMORY;
    // The second pass fills exactly size bytes. The caller owns the kv_malloc buffer.
    write_blocks(set, body);
    *out_body = body;
    *out_size = size;
    return KV_OK;
}

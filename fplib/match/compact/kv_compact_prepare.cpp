// The prepared reference of record A: its header and one block of neighbour
// relative angles and neighbour bitmap per minutia, written through a writer
// callback; and the checks a prepared record must pass before it is used.
#include <algorithm>
#include <cstring>

#include "match/compact/kv_compact.h"

namespace {

int popcount8(uint8_t v)
{
    int bits = 0;
    for (; v; v &= static_cast<uint8_t>(v - 1))
        ++bits;
    return bits;
}

// Block of minutia i: neighbour count, relative angles in order of the
// neighbour index, bitmap of the neighbours.
void write_block(const kv_compact_minutia* minutiae, int count, int i, uint8_t* block)
{
    kv_compact_neighbour entries[KV_COMPACT_MAX_NEIGHBOURS];
    const int listed = kv_compact_nearest(minutiae, count, i, entries);
    kv_compact_sort_by_index(entries, listed);
    std::memset(block, 0, KV_COMPACT_BLOCK_SIZE);
    block[0] = static_cast<uint8_t>(listed);
    for (int k = 0; k < listed; ++k) {
        block[KV_COMPACT_BLOCK_ANGLES + k] = entries[k].relative;
        block[KV_COMPACT_BLOCK_BITMAP + entries[k].index / 8] |= static_cast<uint8_t>(1u << (entries[k].index % 8));
    }
}

}  // namespace

kv_status kv_compact_prepare(uint8_t* work, uint32_t work_size, const uint8_t* record, uint32_t length,
                             void* writer_context, uint32_t capacity, uint32_t* length_out,
                             kv_compact_writer writer)
{
    if (capacity < KV_COMPACT_PREPARED_SIZE) {
        if (length_out)
            *length_out = KV_COMPACT_PREPARED_SIZE;
        return KV_COMPACT_NO_CAPACITY;
    }
    if (!work || work_size < KV_COMPACT_WORK_MIN)
        return KV_COMPACT_TOO_SMALL;
    if (!writer)
        return KV_ERR_BAD_ARGUMENT;

    // Header: count, 64 minutiae (unused ones zero), quality flag.
    std::memset(work, 0, KV_COMPACT_HEADER_SIZE);
    kv_compact_minutia minutiae[KV_COMPACT_MAX_MINUTIAE];
    uint8_t count = 0;
    uint8_t flag = 0;
    const kv_status status = kv_compact_parse(record, length, KV_COMPACT_MAX_MINUTIAE, minutiae, &count, &flag);
    if (status != KV_OK)
        return status;
    work[0] = count;
    std::memcpy(work + 1, minutiae, sizeof(kv_compact_minutia) * count);
    work[KV_COMPACT_OFFSET_FLAG] = flag;
    if (writer(writer_context, 0, work, KV_COMPACT_HEADER_SIZE) != 0)
        return KV_COMPACT_WRITE_REFUSED;

    // Blocks, gathered behind the header part as many at a time as fit.
    const uint32_t per_batch =
        std::min<uint32_t>((work_size - KV_COMPACT_HEADER_SIZE) / KV_COMPACT_BLOCK_SIZE, KV_COMPACT_MAX_MINUTIAE);
    uint8_t* blocks = work + KV_COMPACT_HEADER_SIZE;
    for (uint32_t first = 0; first < count; first += per_batch) {
        const uint32_t batch = std::min<uint32_t>(per_batch, count - first);
        for (uint32_t k = 0; k < batch; ++k)
            write_block(minutiae, count, static_cast<int>(first + k), blocks + KV_COMPACT_BLOCK_SIZE * k);
        if (writer(writer_context, KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * first, blocks,
                   KV_COMPACT_BLOCK_SIZE * batch) != 0)
            return KV_COMPACT_WRITE_REFUSED;
    }
    if (length_out)
        *length_out = KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * count;
    return KV_OK;
}

int kv_compact_ref_write(void* buffer, uint32_t offset, const uint8_t* data, uint32_t length)
{
    if (!buffer || offset > KV_COMPACT_PREPARED_SIZE || length > KV_COMPACT_PREPARED_SIZE - offset)
        return 1;
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, data, length);
    return 0;
}

kv_status kv_compact_check_prepared(const uint8_t* prepared, uint32_t length)
{
    if (!prepared || length < KV_COMPACT_HEADER_SIZE)
        return KV_COMPACT_BAD_PREPARED;
    const uint32_t count = prepared[0];
    if (count > KV_COMPACT_MAX_MINUTIAE || length < KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * count)
        return KV_COMPACT_BAD_PREPARED;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* block = prepared + KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * i;
        int bits = 0;
        for (int k = 0; k < 8; ++k)
            bits += popcount8(block[KV_COMPACT_BLOCK_BITMAP + k]);
        if (block[0] > KV_COMPACT_MAX_NEIGHBOURS || bits != block[0])
            return KV_COMPACT_BAD_PREPARED;
    }
    return KV_OK;
}

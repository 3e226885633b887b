/*
 * Packs an 8-bit image into one byte string and unpacks it again. The blob is a 15-byte big-endian
 * header (magic, a zero byte, version, rows, columns, vertical then horizontal resolution,
 * impression type) followed by the pixels row by row. The writer allocates the blob and hands it
 * to the caller. The reader checks it in place and returns a pointer into it, accepting only a
 * blob whose size is exactly the header plus rows times columns.
 */
#include "core/kv_blob.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_bytes.h"
#include "core/kv_kept.h"

namespace {

// The first four bytes of every blob; the reader compares all four before looking at anything
// else.
constexpr uint8_t kMagic[4] = {'K', 'V', 'I', 'T'};

}  // namespace

kv_status kv_image_blob_write(const uint8_t* pixels, uint16_t rows, uint16_t columns,
                              uint16_t horizontal_resolution, uint16_t vertical_resolution,
                              uint32_t impression_type, uint8_t** blob_out, uint32_t* size_out)
{
    if (blob_out)
        *blob_out = nullptr;
    if (size_out)
        *size_out = 0;
    // Two 16-bit factors always fit in 32 bits: 65535 × 65535 = 4294836225.
    const uint32_t count = uint32_t{rows} * columns;
    // Pixels may be null only for an empty image (zero rows or columns), which gives a blob of the
    // 15 header bytes alone.
    if (!blob_out || !size_out || (count && !pixels) ||
        count > UINT32_MAX - KV_IMAGE_BLOB_HEADER)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t size = KV_IMAGE_BLOB_HEADER + count;
    auto* blob = static_cast<uint8_t*>(kv_malloc(size));
    if (!blob)
        return KV_ERR_NO_MEMORY;
    std::memcpy(blob, kMagic, sizeof kMagic);
    blob[4] = 0;
    blob[5] = KV_IMAGE_BLOB_VERSION;
    kv_put_be16(blob + 6, rows);
    kv_put_be16(blob + 8, columns);
    // The stored order is vertical before horizontal, the reverse of the parameter order.
    kv_put_be16(blob + 10, vertical_resolution);
    kv_put_be16(blob + 12, horizontal_resolution);
    // Only the low byte is kept; an impression type of 0x105 is stored as 5.
    blob[14] = static_cast<uint8_t>(impression_type);
    if (count)
        std::memcpy(blob + KV_IMAGE_BLOB_HEADER, pixels, count);
    *blob_out = blob;
    *size_out = size;
    return KV_OK;
}

kv_status kv_image_blob_read(const uint8_t* blob, uint32_t size, const uint8_t** pixels_out,
                             uint16_t* rows_out, uint16_t* columns_out,
                             uint16_t* horizontal_resolution_out,
                             uint16_t* vertical_resolution_out, uint32_t* impression_type_out)
{
    if (pixels_out)
        *pixels_out = nullptr;
    if (rows_out)
        *rows_out = 0;
    if (columns_out)
        *columns_out = 0;
    // The three required outputs are cleared before this check; the optional ones are left
    // untouched on every failure.
    if (!pixels_out || !rows_out || !columns_out)
        return KV_ERR_BAD_ARGUMENT;
    if (!blob || size < KV_IMAGE_BLOB_HEADER || std::memcmp(blob, kMagic, sizeof kMagic) != 0 ||
        blob[4] != 0 || blob[5] != KV_IMAGE_BLOB_VERSION)
        return KV_ERR_FORMAT;
    *rows_out = kv_get_be16(blob + 6);
    *columns_out = kv_get_be16(blob + 8);
    if (vertical_resolution_out)
        *vertical_resolution_out = kv_get_be16(blob + 10);
    if (horizontal_resolution_out)
        *horizontal_resolution_out = kv_get_be16(blob + 12);
    if (impression_type_out)
        *impression_type_out = blob[14];
    // 64-bit arithmetic keeps the product from wrapping; a 2 × 3 image needs a blob of exactly 15
    // + 6 = 21 bytes.
    if (uint64_t{size} != KV_IMAGE_BLOB_HEADER + uint64_t{*rows_out} * *columns_out)
        return KV_ERR_FORMAT;
    *pixels_out = blob + KV_IMAGE_BLOB_HEADER;
    return KV_OK;
}

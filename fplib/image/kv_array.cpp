/*
 * Creates, clears, addresses and frees kv_array matrices whose header and element area come from
 * one kv_malloc block, with the elements starting kHeaderBytes after the header. Both creation
 * paths check sizes in 64 bits before allocating.
 */
#include "core/kv_kept.h"
#include "image/kv_array.h"

#include <cstdlib>
#include <cstring>

namespace {
// Header rounded up so that the elements after it keep the allocator's
// alignment for every element type.
constexpr size_t kHeaderBytes = (sizeof(kv_array) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}  // namespace

kv_array* kv_array_create(int32_t rows, int32_t cols, int32_t elem_size)
{
    // rows is checked in kv_array_create_strided; cols and elem_size must be checked here, before
    // the stride is formed.
    if (cols < 0 || elem_size < 0)
        return nullptr;
    const int64_t stride = int64_t{cols} * elem_size;
    // A stride beyond INT32_MAX could not be passed as the int32_t stride argument.
    if (stride > INT32_MAX)
        return nullptr;
    return kv_array_create_strided(rows, cols, elem_size, static_cast<int32_t>(stride));
}

kv_array* kv_array_create_strided(int32_t rows, int32_t cols, int32_t elem_size, int32_t stride)
{
    // The row-length test is done in 64 bits so that a large cols * elem_size cannot wrap below
    // the stride.
    if (rows < 0 || cols < 0 || elem_size < 0 || int64_t{stride} < int64_t{cols} * elem_size)
        return nullptr;
    // The element area is addressed with 32-bit offsets: refuse what would wrap.
    const uint64_t bytes = uint64_t(uint32_t(stride)) * uint32_t(rows);
    if (bytes > UINT32_MAX)
        return nullptr;
    auto* array = static_cast<kv_array*>(kv_malloc(kHeaderBytes + size_t(bytes)));
    if (!array)
        return nullptr;
    array->data = reinterpret_cast<uint8_t*>(array) + kHeaderBytes;
    array->rows = uint32_t(rows);
    array->cols = uint32_t(cols);
    array->stride = uint32_t(stride);
    array->elem_size = uint32_t(elem_size);
    return array;
}

void kv_array_clear(kv_array* array)
{
    std::memset(array->data, 0, size_t(array->stride) * array->rows);
}

size_t kv_array_offset(const kv_array* array, uint32_t row, uint32_t col)
{
    // Offsets are formed in size_t. For example, stride 40 and elem_size 4 put row 2, column 3 at
    // 80 + 12 = 92 bytes.
    return size_t(row) * array->stride + size_t(col) * array->elem_size;
}

void* kv_array_element(const kv_array* array, uint32_t row, uint32_t col)
{
    return array->data + kv_array_offset(array, row, col);
}

void kv_array_free(kv_array* array)
{
    kv_free(array);
}

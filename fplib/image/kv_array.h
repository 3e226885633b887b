// Typed two-dimensional arrays: the work matrices of the image operations,
// the extractors and the matchers. Header and elements share one allocation,
// so one free releases both.
#ifndef KV_ARRAY_H
#define KV_ARRAY_H

#include <cstddef>
#include <cstdint>

struct kv_array {
    uint8_t* data;       // first element, right behind this header
    uint32_t rows;
    uint32_t cols;
    uint32_t stride;     // bytes from one row's start to the next
    uint32_t elem_size;  // bytes per element
};

// A new array with stride cols * elem_size, elements not initialised; null
// for a negative argument, an element area beyond 32 bits or no memory.
kv_array* kv_array_create(int32_t rows, int32_t cols, int32_t elem_size);
// The same with a given stride, which must hold a row of elements.
kv_array* kv_array_create_strided(int32_t rows, int32_t cols, int32_t elem_size, int32_t stride);
// Sets every byte of the element area (stride * rows) to 0.
void kv_array_clear(kv_array* array);
size_t kv_array_offset(const kv_array* array, uint32_t row, uint32_t col);
void* kv_array_element(const kv_array* array, uint32_t row, uint32_t col);
// Releases header and elements; null does nothing.
void kv_array_free(kv_array* array);

#endif

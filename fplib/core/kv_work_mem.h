// Work memory and the row walk shared by the neighbourhood filters.
//
// The 3x3 filters produce their output row by row from the top down while
// holding copies of the two source rows above the output row: row r is
// computed from the copy of row r-1, the copy of row r and row r+1 read
// straight from the source, which is still unchanged there. So the output
// may be the source itself. All work memory is allocated up front through an
// allocation function (kv_malloc, or a failing one in tests), before
// anything is written, and freed with kv_free.
#ifndef KV_WORK_MEM_H
#define KV_WORK_MEM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/kv_kept.h"
#include "core/kv_kit.h"

// Allocation seam of the image operations; kv_malloc in the library.
using kv_alloc_fn = void* (*)(std::size_t);

// Makes room for one more element in a growing array of trivially copyable
// T: when it is full, a buffer `step` elements larger is allocated (alloc,
// or kv_malloc), the elements copied over and the old buffer freed. 9, and
// the array unchanged, when the buffer cannot be had.
template <typename T>
kv_status kv_array_make_room(T*& items, std::uint32_t count, std::uint32_t& capacity, std::uint32_t step,
                             kv_alloc_fn alloc)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (count < capacity)
        return KV_OK;
    if (capacity > UINT32_MAX - step)
        return KV_ERR_NO_MEMORY;
    const std::uint32_t grown = capacity + step;
    auto* bigger = static_cast<T*>((alloc ? alloc : kv_malloc)(std::size_t(grown) * sizeof(T)));
    if (!bigger)
        return KV_ERR_NO_MEMORY;
    if (count)
        std::memcpy(bigger, items, std::size_t(count) * sizeof(T));
    kv_free(items);
    items = bigger;
    capacity = grown;
    return KV_OK;
}

// Up to eight blocks of work memory, all released together.
class kv_work_mem {
public:
    explicit kv_work_mem(kv_alloc_fn alloc) : alloc_(alloc ? alloc : kv_malloc) {}
    ~kv_work_mem()
    {
        for (int i = 0; i < count_; ++i)
            kv_free(blocks_[i]);
    }
    kv_work_mem(const kv_work_mem&) = delete;
    kv_work_mem& operator=(const kv_work_mem&) = delete;

    // count elements of T, or null (and failed() from then on) when the
    // block cannot be allocated or its size does not fit a size_t.
    template <typename T>
    T* take(std::size_t count)
    {
        if (failed_ || count_ == kMaxBlocks || count > SIZE_MAX / sizeof(T)) {
            failed_ = true;
            return nullptr;
        }
        void* block = alloc_(count ? count * sizeof(T) : 1);
        if (!block) {
            failed_ = true;
            return nullptr;
        }
        blocks_[count_++] = block;
        return static_cast<T*>(block);
    }
    bool failed() const { return failed_; }

private:
    static constexpr int kMaxBlocks = 8;
    kv_alloc_fn alloc_;
    void* blocks_[kMaxBlocks] = {};
    int count_ = 0;
    bool failed_ = false;
};

// Calls row(up, mid, down, r, out) for r = 0 .. rows-1, top down: up is the
// copy of source row r-1 (null for the first row), mid the copy of row r,
// down source row r+1 (null for the last row), out the output row r. The
// output may be the source. 9 when the two work rows cannot be allocated,
// before anything is written; an empty raster does nothing.
template <typename T, typename Out, typename RowFn>
kv_status kv_walk_rows3(const T* src, uint32_t rows, uint32_t cols, Out* dst, kv_alloc_fn alloc, RowFn row)
{
    if (rows == 0 || cols == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    T* prev = work.take<T>(cols);
    T* cur = work.take<T>(cols);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const std::size_t n = cols;
    for (uint32_t r = 0; r < rows; ++r) {
        std::swap(prev, cur);
        std::memcpy(cur, src + std::size_t(r) * n, n * sizeof(T));
        const T* down = r + 1 < rows ? src + std::size_t(r + 1) * n : nullptr;
        row(r > 0 ? static_cast<const T*>(prev) : nullptr, static_cast<const T*>(cur), down, r,
            dst + std::size_t(r) * n);
    }
    return KV_OK;
}

// Copies rows x cols elements unless the destination is the source.
template <typename T>
void kv_copy_raster(const T* src, uint32_t rows, uint32_t cols, T* dst)
{
    if (dst != src && rows && cols)
        std::memmove(dst, src, std::size_t(rows) * cols * sizeof(T));
}

// Sum type of the typed filters: exact 32-bit sums for 8- and 16-bit
// elements, 64-bit for 32-bit elements. Dividing a sum of unsigned values
// takes the floor, of signed values truncates toward zero, as C++ division
// does.
template <typename T>
using kv_sum_t = std::conditional_t<(sizeof(T) >= 4), int64_t, int32_t>;

#endif

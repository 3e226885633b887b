/*
 * Cleans 16-bit fields held in 1/256 units, where 0 marks a cell with no value. kv_filter_u16
 * makes one cross-filter pass that reads a snapshot copy and writes the field.
 * kv_field_fill_gaps_u16 runs that pass once, or twice when an output raster is given. With an
 * output raster it then spreads the non-zero area into the zero cells pass by pass, smooths the
 * field with kv_filter_smooth3x3 and rounds each cell to whole units. Each step takes its own work
 * copy through the caller's allocator and returns 9 when it gets none.
 */
#include "image/filters/kv_field_fill.h"

#include <algorithm>
#include <cstring>

#include "image/filters/kv_smooth3x3.h"

kv_status kv_filter_u16(uint16_t* field, uint32_t rows, uint32_t cols, kv_alloc_fn alloc)
{
    if (rows == 0 || cols == 0)
        return KV_OK;
    // Computed in size_t, so rows * cols cannot wrap in 32 bits.
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    uint16_t* copy = work.take<uint16_t>(n);
    if (!copy)
        return KV_ERR_NO_MEMORY;
    // Every neighbour is read from this snapshot, so a cell rewritten earlier in the scan never
    // feeds a later cell's result.
    std::memcpy(copy, field, n * sizeof(uint16_t));
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const std::size_t i = std::size_t(r) * cols + c;
            const uint32_t own = copy[i];
            if (own == 0)
                continue;
            // The cell's own value always counts. At most five 16-bit values are summed, so 32
            // bits cannot overflow.
            uint32_t sum = own, lo = own, hi = own, count = 1;
            const auto take = [&](uint32_t v) {
                if (v == 0)
                    return;
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                ++count;
            };
            if (r > 0)
                take(copy[i - cols]);
            if (c > 0)
                take(copy[i - 1]);
            if (c + 1 < cols)
                take(copy[i + 1]);
            if (r + 1 < rows)
                take(copy[i + cols]);
            if (count == 1)
                field[i] = 0;
            else if (count == 2)
                field[i] = uint16_t(sum >> 1);
            else
                field[i] = uint16_t((sum - hi - lo) / (count - 2));
        }
    return KV_OK;
}

kv_status kv_field_fill_gaps_u16(uint16_t* field, uint32_t rows, uint32_t cols, uint8_t* out, kv_alloc_fn alloc)
{
    kv_status status = kv_filter_u16(field, rows, cols, alloc);
    if (status != KV_OK || !out || rows == 0 || cols == 0)
        return status;
    // The second pass works on the output of the first, so cells that the first pass left without
    // non-zero neighbours are now dropped.
    if ((status = kv_filter_u16(field, rows, cols, alloc)) != KV_OK)
        return status;
    const std::size_t n = std::size_t(rows) * cols;
    // Both passes can zero every cell. The fill below then finds no non-zero neighbour anywhere
    // and would leave the field all 0; the seed gives it one cell to spread from.
    if (std::all_of(field, field + n, [](uint16_t v) { return v == 0; }))
        field[0] = 2560;

    {
        kv_work_mem work(alloc);
        uint16_t* copy = work.take<uint16_t>(n);
        if (!copy)
            return KV_ERR_NO_MEMORY;
        // Each pass grows the valid area by one cell in every direction.
        for (bool filled = true; filled;) {
            filled = false;
            // A fresh snapshot each pass means a cell filled in this pass does not feed others
            // until the next pass. The loop ends on a pass that fills nothing, which on a
            // connected grid with a non-zero cell means every cell is set.
            std::memcpy(copy, field, n * sizeof(uint16_t));
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c) {
                    const std::size_t i = std::size_t(r) * cols + c;
                    if (copy[i] != 0)
                        continue;
                    uint32_t sum = 0, count = 0;
                    for (uint32_t y = r > 0 ? r - 1 : 0; y <= std::min(r + 1, rows - 1); ++y)
                        for (uint32_t x = c > 0 ? c - 1 : 0; x <= std::min(c + 1, cols - 1); ++x) {
                            const uint16_t v = copy[std::size_t(y) * cols + x];
                            if (v) {
                                sum += v;
                                ++count;
                            }
                        }
                    if (count) {
                        // The mean of values of at least 1 is at least 1, so a filled cell never
                        // returns to 0. For example, neighbours 512 and 1024 give 768.
                        field[i] = uint16_t(sum / count);
                        filled = true;
                    }
                }
        }
    }
    // Smooths in place, with the field as both source and destination.
    if ((status = kv_filter_smooth3x3(field, rows, cols, field, kv_smooth_kernel::binomial, alloc)) != KV_OK)
        return status;
    // Whole units, to the nearest; a cell of 255.5 units or more would need
    // a ninth bit and is written as 255 rather than wrapping to 0.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = uint8_t(std::min((field[i] + 128u) >> 8, 255u));
    return KV_OK;
}

/*
 * Estimates how far each block of B pixels along a row sits above or below its neighbours,
 * subtracts three quarters of that offset, and repeats while the total keeps shrinking. Column
 * variants turn the raster a quarter turn into a work raster, flatten its rows and turn it back.
 * The blockiness test compares steps across every B-th pixel boundary with steps inside blocks.
 */
#include "image/raster/stats/kv_offsets.h"

#include <algorithm>
#include <cstdlib>

#include "core/kv_image_raster.h"
#include "image/kv_raster_util.h"

namespace {

constexpr int kMaxFlattenIterations = 8;
constexpr uint32_t kBlockinessMode = 1;
constexpr uint32_t kBlockinessLimit = 19;  // in 1/16 of the interior steps

// The offset removal on img (rows x width) in place.
kv_status flatten(uint8_t* img, uint32_t rows, uint32_t width, uint32_t B, kv_alloc_fn alloc)
{
    if (B == 0)
        return KV_ERR_RANGE;
    const uint32_t n = width / B;
    if (rows == 0 || n == 0)
        return KV_OK;
    // A lone block in a lone row has no neighbour on any side, so den would stay 0.
    if (rows == 1 && n == 1)
        return KV_ERR_RANGE;
    // Left and right steps together weigh about B, as much as one neighbouring row: B = 8 gives 4,
    // B = 1 gives 1.
    const int64_t h = std::max<uint32_t>(1, B / 2);
    kv_work_mem work(alloc);
    int16_t* offsets = work.take<int16_t>(std::size_t(rows) * n);
    if (!offsets)
        return KV_ERR_NO_MEMORY;
    const std::size_t W = width;
    // The largest possible total (|t| <= 255 per block); each pass applies its shifts before the
    // test.
    int64_t prev = int64_t(255) * n * rows;
    for (int iteration = 0; iteration < kMaxFlattenIterations; ++iteration) {
        int64_t total = 0;
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t* row = img + y * W;
            const bool above = y > 0, below = y + 1 < rows;
            // The neighbouring rows, formed only where they exist (row - W
            // of the first row would point before the raster).
            const uint8_t* up = above ? row - W : nullptr;
            const uint8_t* down = below ? row + W : nullptr;
            for (uint32_t k = 0; k < n; ++k) {
                const std::size_t first = std::size_t(k) * B;
                int64_t num = 0, den = 0;
                if (k > 0) {
                    // Example, B = 4 (h = 2), a block 10 above everything around it: num = 20 + 20
                    // + 40 + 40 = 120, den = 2 + 2 + 8 = 12, t = 10.
                    num += (int64_t(row[first]) - row[first - 1]) * h;
                    den += h;
                }
                if (k + 1 < n) {
                    num += (int64_t(row[first + B - 1]) - row[first + B]) * h;
                    den += h;
                }
                for (std::size_t x = first; x < first + B; ++x) {
                    if (above)
                        num += int64_t(row[x]) - up[x];
                    if (below)
                        num += int64_t(row[x]) - down[x];
                }
                den += (int64_t(above) + int64_t(below)) * B;
                const int64_t t = num / den;
                // All offsets of a pass come from the image before any shift, so block order does
                // not matter.
                offsets[std::size_t(y) * n + k] = int16_t(t);
                total += t < 0 ? -t : t;
            }
        }
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* row = img + y * W;
            for (uint32_t k = 0; k < n; ++k) {
                // Truncates toward zero: t = 10 shifts by 7, t = -5 by -3, and |t| = 1 not at all.
                const int32_t shift = 3 * offsets[std::size_t(y) * n + k] / 4;
                for (std::size_t x = std::size_t(k) * B; x < std::size_t(k + 1) * B; ++x)
                    row[x] = kv_clamp_u8(row[x] - shift);
            }
        }
        // Stops once a pass lowers the total by less than one per block: 2 rows of 3 blocks need a
        // drop of 6.
        if (total > prev - int64_t(n) * rows)
            break;
        prev = total;
    }
    return KV_OK;
}

// Rotates src (rows x cols) a quarter turn into a work raster, flattens its
// rows in blocks of B and turns the result back into dst.
kv_status flatten_turned(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint8_t* dst,
                         kv_alloc_fn alloc)
{
    kv_work_mem work(alloc);
    uint8_t* turned = work.take<uint8_t>(std::size_t(rows) * cols);
    if (!turned)
        return KV_ERR_NO_MEMORY;
    // After the turn the raster has cols rows of rows pixels, so original columns are flattened as
    // rows.
    kv_raster_reorient(src, int32_t(rows), int32_t(cols), KV_REORIENT_CW, turned);
    const kv_status status = flatten(turned, cols, rows, B, alloc);
    if (status != KV_OK)
        return status;
    kv_raster_reorient(turned, int32_t(cols), int32_t(rows), KV_REORIENT_CCW, dst);
    return KV_OK;
}

bool blockiness_args_ok(uint32_t rows, uint32_t length, uint32_t B, uint32_t mode)
{
    return mode == kBlockinessMode && B >= 2 && length >= 1 && length >= B && rows >= 1;
}

uint8_t blockiness_flag(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B)
{
    uint64_t boundary = 0, interior = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* row = src + std::size_t(y) * cols;
        for (uint32_t i = 1; i < cols; ++i) {
            const uint64_t d = uint64_t(std::abs(int32_t(row[i]) - row[i - 1]));
            // There is one boundary step per B - 1 interior steps, so the weight compares the
            // average steps.
            if (i % B == 0)
                boundary += uint64_t(B - 1) * d;
            else
                interior += d;
        }
    }
    // The + 1 keeps the division defined when interior steps are all 0. Example, B = 8, 16 pixels,
    // 14 interior steps of 1: a boundary step of 2 gives 16 * 14 / 15 = 14, flag 0; a step of 3
    // gives 16 * 21 / 15 = 22, flag 1.
    return 16 * boundary / (interior + 1) > kBlockinessLimit;
}

}  // namespace

kv_status kv_raster_remove_offsets(const uint8_t* src, uint32_t rows, uint32_t width, uint32_t B, uint8_t* dst,
                                   kv_alloc_fn alloc)
{
    // Stricter than flatten: one row without a whole block is refused here rather than left
    // unchanged.
    if (B == 0 || (rows == 1 && width / B < 2))
        return KV_ERR_RANGE;
    kv_copy_raster(src, rows, width, dst);
    return flatten(dst, rows, width, B, alloc);
}

kv_status kv_raster_flatten_rows(uint8_t* raster, uint32_t rows, uint32_t cols, kv_alloc_fn alloc)
{
    if (cols < 1 || rows < 2)
        return KV_ERR_RANGE;
    // B = cols makes each row one block with no left or right neighbour, so only the rows above
    // and below count.
    return flatten(raster, rows, cols, cols, alloc);
}

kv_status kv_raster_flatten_columns(uint8_t* raster, uint32_t rows, uint32_t cols, kv_alloc_fn alloc)
{
    if (rows < 1 || cols < 2)
        return KV_ERR_RANGE;
    // B = rows makes each original column one block of the turned raster.
    return flatten_turned(raster, rows, cols, rows, raster, alloc);
}

kv_status kv_raster_flatten_row_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint8_t* dst,
                                       kv_alloc_fn alloc)
{
    if (B < 1 || B > cols)
        return KV_ERR_RANGE;
    return kv_raster_remove_offsets(src, rows, cols, B, dst, alloc);
}

kv_status kv_raster_flatten_column_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B,
                                          uint8_t* dst, kv_alloc_fn alloc)
{
    // The last test mirrors the one-row rule for the turned raster, which has cols rows.
    if (B < 1 || B > rows || (cols == 1 && rows / B < 2))
        return KV_ERR_RANGE;
    return flatten_turned(src, rows, cols, B, dst, alloc);
}

kv_status kv_raster_blockiness_rows(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint32_t mode,
                                    uint8_t* flag)
{
    // flag is zeroed before the argument check, so it reads 0 on a range error.
    if (!flag)
        return KV_ERR_RANGE;
    *flag = 0;
    if (!blockiness_args_ok(rows, cols, B, mode))
        return KV_ERR_RANGE;
    *flag = blockiness_flag(src, rows, cols, B);
    return KV_OK;
}

kv_status kv_raster_blockiness(const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t B, uint32_t mode,
                               uint8_t* flag, kv_alloc_fn alloc)
{
    if (!flag)
        return KV_ERR_RANGE;
    *flag = 0;
    // Swapped because the turned raster has cols rows of rows pixels.
    if (!blockiness_args_ok(cols, rows, B, mode))
        return KV_ERR_RANGE;
    kv_work_mem work(alloc);
    uint8_t* turned = work.take<uint8_t>(std::size_t(rows) * cols);
    if (!turned)
        return KV_ERR_NO_MEMORY;
    kv_raster_reorient(src, int32_t(rows), int32_t(cols), KV_REORIENT_CW, turned);
    *flag = blockiness_flag(turned, cols, rows, B);
    return KV_OK;
}

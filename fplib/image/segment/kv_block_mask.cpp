/*
 * Works on block masks stored row by row, one byte per cell: it marks and tests boundary cells,
 * finds the foreground centroid in pixels, tests a four-point window and copies masked blocks.
 * kv_mask_mark_boundary writes KV_MASK_BOUNDARY into the mask itself, so a test here that checks
 * only for non-zero still sees marked cells as foreground.
 */
#include "image/segment/kv_block_mask.h"

#include <cstddef>
#include <cstring>

void kv_mask_mark_boundary(uint8_t* mask, uint32_t rows, uint32_t cols)
{
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = mask + std::size_t(y) * cols;
        for (uint32_t x = 0; x < cols; ++x) {
            if (!row[x])
                continue;
            // Frame cells are decided first; the short-circuit keeps the neighbour reads below to
            // inner cells, whose four neighbours all exist.
            const bool frame = y == 0 || y + 1 == rows || x == 0 || x + 1 == cols;
            // Marking only adds a bit to non-zero cells, so zero tests are not
            // disturbed by cells marked before.
            const uint8_t* cell = row + x;
            if (frame || !cell[-1] || !cell[1] || !cell[-std::ptrdiff_t(cols)] || !cell[cols])
                row[x] |= KV_MASK_BOUNDARY;
        }
    }
}

int kv_mask_cell_is_boundary(const uint8_t* mask, uint32_t rows, uint32_t cols, uint32_t row, uint32_t col,
                             uint32_t flags)
{
    // An out-of-range position gives 0 instead of a read outside the map.
    if (row >= rows || col >= cols)
        return 0;
    const uint8_t* cell = mask + std::size_t(row) * cols + col;
    const bool up = row > 0, down = row + 1 < rows, left = col > 0, right = col + 1 < cols;
    if (*cell) {
        if (!(flags & 2))
            return 0;
        // A set cell on the frame is reported before any neighbour is read.
        if (!up || !down || !left || !right)
            return 1;
        return !cell[-1] || !cell[1] || !cell[-std::ptrdiff_t(cols)] || !cell[cols];
    }
    if (!(flags & 4))
        return 0;
    // A neighbour is read only when its direction flag shows that it exists.
    return (up && cell[-std::ptrdiff_t(cols)]) || (down && cell[cols]) || (left && cell[-1]) ||
           (right && cell[1]);
}

void kv_raster_centroid(const uint8_t* map, uint32_t brows, uint32_t bcols, uint32_t B, uint32_t rows,
                        uint32_t cols, uint32_t* row_out, uint32_t* col_out)
{
    uint64_t count = 0;
    uint64_t sum_r = 0;
    uint64_t sum_c = 0;
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j)
            if (map[std::size_t(i) * bcols + j]) {
                ++count;
                sum_r += i;
                sum_c += j;
            }
    // Without set cells the image centre is returned. Otherwise, for example, set cells in block
    // rows 2 and 3 with B = 16 give a row of 5 * 16 / 2 + 8 = 48.
    if (!count) {
        *row_out = rows / 2;
        *col_out = cols / 2;
        return;
    }
    *row_out = uint32_t(sum_r * B / count + B / 2);
    *col_out = uint32_t(B * sum_c / count + B / 2);
}

int kv_block_window_inside(const uint32_t* point, const uint8_t* mask, uint32_t B, uint32_t size, uint32_t rows,
                           uint32_t cols, uint8_t scale)
{
    if (scale == 0 || B == 0)
        return 0;
    // Example: size 12 and scale 2 give h = 8, so the point must lie more than 8 pixels inside
    // each edge. The strict bounds also keep the four probe points inside the image.
    const int64_t h = (int64_t{size} + 4) / scale;
    const int64_t row = point[0];
    const int64_t col = point[1];
    if (!(h < row && row < int64_t{rows} - 1 - h && h < col && col < int64_t{cols} - 1 - h))
        return 0;
    // Mask rows are taken as cols / B cells wide, and each probe maps to its cell by integer
    // division by B.
    const int64_t width = cols / B;
    const auto set = [&](int64_t y, int64_t x) { return mask[(y / B) * width + x / B] != 0; };
    return set(row, col - h) && set(row, col + h) && set(row - h, col) && set(row + h, col);
}

void kv_raster_copy_masked_blocks(const uint8_t* mask, uint32_t brows, uint32_t bcols, uint32_t B,
                                  const uint8_t* source, uint32_t, uint32_t stride, uint8_t* destination)
{
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j) {
            const bool keep = mask[std::size_t(i) * bcols + j] != 0;
            for (uint32_t y = 0; y < B; ++y) {
                // stride is the row length of both images; memmove allows source and destination
                // to be the same buffer.
                const std::size_t at = (std::size_t(i) * B + y) * stride + std::size_t(j) * B;
                if (keep)
                    std::memmove(destination + at, source + at, B);
                else
                    std::memset(destination + at, 255, B);
            }
        }
}

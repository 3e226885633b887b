#include "image/orient/kv_orient_blocks.h"

#include <algorithm>
#include <cstring>

#include "core/kv_clones.h"
#include "core/kv_fixed.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/raster/neighbourhood/kv_gradients.h"

namespace {

// Window of a block after the mask has shrunk it, clipped to the image:
// rows [r0, r1) and columns [c0, c1).
struct block_window {
    uint32_t r0, r1, c0, c1;
};

block_window window_of(const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols, uint32_t block,
                       uint32_t rows, uint32_t cols, uint32_t i, uint32_t j)
{
    block_window w{i * block, i * block + block, j * block, j * block + block};
    if (block_mask) {
        const auto background = [&](uint32_t bi, uint32_t bj) {
            return block_mask[std::size_t(bi) * block_cols + bj] == 0;
        };
        if (j > 0 && background(i, j - 1))
            ++w.c0;
        if (j + 1 < block_cols && background(i, j + 1))
            --w.c1;
        if (i > 0 && background(i - 1, j))
            ++w.r0;
        if (i + 1 < block_rows && background(i + 1, j))
            --w.r1;
    }
    w.r1 = std::min(w.r1, rows);
    w.c1 = std::min(w.c1, cols);
    return w;
}

// Adds one row of gradients to the column sums of the strong pixels
// (gx^2 + gy^2 > 255): gx * gy, gx^2, gy^2 and their count. Baseline and
// AVX2 builds, chosen at load time; the same integers.
KV_AVX2_CLONES void add_strong_row(const int8_t* __restrict rx, const int8_t* __restrict ry, uint32_t width,
                                   int32_t* __restrict cxy, int32_t* __restrict cxx, int32_t* __restrict cyy,
                                   int32_t* __restrict ck)
{
    for (uint32_t c = 0; c < width; ++c) {
        const int32_t x = rx[c], y = ry[c];
        const int32_t x2 = x * x, y2 = y * y;
        const int32_t strong = -int32_t(x2 + y2 > 255);
        cxy[c] += (x * y) & strong;
        cxx[c] += x2 & strong;
        cyy[c] += y2 & strong;
        ck[c] -= strong;
    }
}

// As add_strong_row, into column sums not yet set: the first row of a band
// writes them, which spares clearing them.
KV_AVX2_CLONES void set_strong_row(const int8_t* __restrict rx, const int8_t* __restrict ry, uint32_t width,
                                   int32_t* __restrict cxy, int32_t* __restrict cxx, int32_t* __restrict cyy,
                                   int32_t* __restrict ck)
{
    for (uint32_t c = 0; c < width; ++c) {
        const int32_t x = rx[c], y = ry[c];
        const int32_t x2 = x * x, y2 = y * y;
        const int32_t strong = -int32_t(x2 + y2 > 255);
        cxy[c] = (x * y) & strong;
        cxx[c] = x2 & strong;
        cyy[c] = y2 & strong;
        ck[c] = -strong;
    }
}

// Block b's means of the three tensor terms over its k > 0 strong pixels,
// and k.
inline void put_means(std::size_t b, int64_t xy, int64_t xx, int64_t yy, int32_t k, int32_t* sxy, int32_t* sxx,
                      int32_t* syy, int16_t* count)
{
    sxy[b] = int32_t(xy / k);
    sxx[b] = int32_t(xx / k);
    syy[b] = int32_t(yy / k);
    count[b] = int16_t(k);
}

// Column sums of the four tensor terms (gx gy, gx^2, gy^2, count, each a
// plane of `cols`) over rows [r0, r1) of the gradient planes, r0 < r1,
// columns [0, width).
void band_column_sums(const int8_t* gx, const int8_t* gy, uint32_t cols, uint64_t r0, uint64_t r1, uint32_t width,
                      int32_t* sums)
{
    int32_t* cxy = sums;
    int32_t* cxx = cxy + cols;
    int32_t* cyy = cxx + cols;
    int32_t* ck = cyy + cols;
    set_strong_row(gx + std::size_t(r0) * cols, gy + std::size_t(r0) * cols, width, cxy, cxx, cyy, ck);
    for (uint64_t r = r0 + 1; r < r1; ++r)
        add_strong_row(gx + std::size_t(r) * cols, gy + std::size_t(r) * cols, width, cxy, cxx, cyy, ck);
}

}  // namespace

// Without a mask the windows are the blocks themselves: their sums are taken
// column by column over a block row first (whole rows at a time, which
// vectorises), then over each block's columns. With a mask and blocks of
// three rows or more, a window keeps the middle rows of its block and loses
// the first or last row only where the mask shrinks it: the column sums of a
// block row are kept apart for its first row, its middle rows and its last
// row (rows past the image add nothing), and a window adds the parts it
// keeps over its columns. A column of at most 4096 rows sums below 2^31
// (|g| <= 128). Other masked windows are summed without a branch per pixel,
// a row at a time in 32 bits (a row of up to 2^16 products fits) and added
// up in 64 bits. The sums are the same integers as the plain form's. The
// work memory is that of the plain form (whole-image planes) plus the column
// sums.
kv_status kv_orient_block_tensor(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* block_mask,
                                 uint32_t block_rows, uint32_t block_cols, uint32_t block, int32_t* sxy,
                                 int32_t* sxx, int32_t* syy, int16_t* count, int32_t smoothing, kv_alloc_fn alloc)
{
    // A block of 0, or a grid whose row numbers pass 32 bits, makes windows
    // wrap around (a shrunk window of block 0 spans the whole image): the
    // plain form handles those as it always did.
    if (block == 0 || uint64_t{block_rows} * block > UINT32_MAX)
        return kv_orient_block_tensor_plain(image, rows, cols, block_mask, block_rows, block_cols, block, sxy, sxx,
                                            syy, count, smoothing, alloc);
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    uint8_t* smoothed = smoothing == 1 ? work.take<uint8_t>(n) : nullptr;
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    const bool banded = block <= 4096 && (!block_mask || block >= 3);
    int32_t* column_sums = banded ? work.take<int32_t>((block_mask ? 12 : 4) * std::size_t(cols)) : nullptr;
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const uint8_t* source = image;
    if (smoothed) {
        const kv_status st =
            kv_filter_smooth3x3<uint8_t>(image, rows, cols, smoothed, kv_smooth_kernel::box, alloc);
        if (st != KV_OK)
            return st;
        source = smoothed;
    }
    kv_raster_gradients(source, rows, cols, gx, gy);

    const std::size_t blocks = std::size_t(block_rows) * block_cols;
    std::memset(sxy, 0, blocks * sizeof(int32_t));
    std::memset(sxx, 0, blocks * sizeof(int32_t));
    std::memset(syy, 0, blocks * sizeof(int32_t));
    std::memset(count, 0, blocks * sizeof(int16_t));

    if (column_sums && block_mask) {
        const uint32_t used = uint32_t(std::min<uint64_t>(uint64_t{block_cols} * block, cols));
        const std::size_t set = 4 * std::size_t(cols);
        int32_t* first = column_sums;
        int32_t* middle = first + set;
        int32_t* last = middle + set;
        for (uint32_t i = 0; i < block_rows; ++i) {
            // Windows of block rows at or past the image's end are empty.
            const uint64_t r0 = uint64_t{i} * block;
            if (r0 >= rows)
                break;
            const uint64_t r_last = r0 + block - 1;
            band_column_sums(gx, gy, cols, r0, r0 + 1, used, first);
            const uint64_t middle_end = std::min<uint64_t>(r_last, rows);
            if (r0 + 1 < middle_end)
                band_column_sums(gx, gy, cols, r0 + 1, middle_end, used, middle);
            else
                std::memset(middle, 0, set * sizeof(int32_t));
            if (r_last < rows)
                band_column_sums(gx, gy, cols, r_last, r_last + 1, used, last);
            else
                std::memset(last, 0, set * sizeof(int32_t));
            for (uint32_t j = 0; j < block_cols; ++j) {
                const block_window w = window_of(block_mask, block_rows, block_cols, block, rows, cols, i, j);
                const bool keep_first = w.r0 == r0;
                const bool keep_last =
                    !(i + 1 < block_rows && block_mask[std::size_t(i + 1) * block_cols + j] == 0);
                int64_t xy = 0, xx = 0, yy = 0;
                int32_t k = 0;
                auto add = [&](const int32_t* part) {
                    for (uint32_t c = w.c0; c < w.c1; ++c) {
                        xy += part[c];
                        xx += part[cols + c];
                        yy += part[2 * std::size_t(cols) + c];
                        k += part[3 * std::size_t(cols) + c];
                    }
                };
                add(middle);
                if (keep_first)
                    add(first);
                if (keep_last)
                    add(last);
                if (k == 0)
                    continue;
                put_means(std::size_t(i) * block_cols + j, xy, xx, yy, k, sxy, sxx, syy, count);
            }
        }
        return KV_OK;
    }
    if (column_sums) {
        const uint32_t used = uint32_t(std::min<uint64_t>(uint64_t{block_cols} * block, cols));
        int32_t* cxy = column_sums;
        int32_t* cxx = cxy + cols;
        int32_t* cyy = cxx + cols;
        int32_t* ck = cyy + cols;
        for (uint32_t i = 0; i < block_rows; ++i) {
            const uint64_t r0 = uint64_t{i} * block, r1 = std::min<uint64_t>(r0 + block, rows);
            if (r0 >= r1)
                break;
            band_column_sums(gx, gy, cols, r0, r1, used, column_sums);
            for (uint32_t j = 0; j < block_cols; ++j) {
                const uint64_t c0 = uint64_t{j} * block, c1 = std::min<uint64_t>(c0 + block, cols);
                if (c0 >= c1)
                    break;
                int64_t xy = 0, xx = 0, yy = 0;
                int32_t k = 0;
                for (uint64_t c = c0; c < c1; ++c) {
                    xy += cxy[c];
                    xx += cxx[c];
                    yy += cyy[c];
                    k += ck[c];
                }
                if (k == 0)
                    continue;
                put_means(std::size_t(i) * block_cols + j, xy, xx, yy, k, sxy, sxx, syy, count);
            }
        }
        return KV_OK;
    }
    for (uint32_t i = 0; i < block_rows; ++i)
        for (uint32_t j = 0; j < block_cols; ++j) {
            const block_window w = window_of(block_mask, block_rows, block_cols, block, rows, cols, i, j);
            int64_t xy = 0, xx = 0, yy = 0;
            int32_t k = 0;
            for (uint32_t r = w.r0; r < w.r1; ++r) {
                const int8_t* rx = gx + std::size_t(r) * cols;
                const int8_t* ry = gy + std::size_t(r) * cols;
                int32_t rxy = 0, rxx = 0, ryy = 0, rk = 0;
                for (uint32_t c = w.c0; c < w.c1; ++c) {
                    const int32_t x = rx[c], y = ry[c];
                    const int32_t x2 = x * x, y2 = y * y;
                    const int32_t strong = -int32_t(x2 + y2 > 255);
                    rxy += (x * y) & strong;
                    rxx += x2 & strong;
                    ryy += y2 & strong;
                    rk -= strong;
                }
                xy += rxy;
                xx += rxx;
                yy += ryy;
                k += rk;
            }
            if (k == 0)
                continue;
            put_means(std::size_t(i) * block_cols + j, xy, xx, yy, k, sxy, sxx, syy, count);
        }
    return KV_OK;
}

// The tensor as first written, with gradient planes of the whole image and a
// branch per pixel: the reference of the equality test.
kv_status kv_orient_block_tensor_plain(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* block_mask,
                                 uint32_t block_rows, uint32_t block_cols, uint32_t block, int32_t* sxy,
                                 int32_t* sxx, int32_t* syy, int16_t* count, int32_t smoothing, kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    uint8_t* smoothed = smoothing == 1 ? work.take<uint8_t>(n) : nullptr;
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const uint8_t* source = image;
    if (smoothed) {
        const kv_status st =
            kv_filter_smooth3x3<uint8_t>(image, rows, cols, smoothed, kv_smooth_kernel::box, alloc);
        if (st != KV_OK)
            return st;
        source = smoothed;
    }
    kv_raster_gradients(source, rows, cols, gx, gy);

    const std::size_t blocks = std::size_t(block_rows) * block_cols;
    std::memset(sxy, 0, blocks * sizeof(int32_t));
    std::memset(sxx, 0, blocks * sizeof(int32_t));
    std::memset(syy, 0, blocks * sizeof(int32_t));
    std::memset(count, 0, blocks * sizeof(int16_t));

    for (uint32_t i = 0; i < block_rows; ++i)
        for (uint32_t j = 0; j < block_cols; ++j) {
            const block_window w = window_of(block_mask, block_rows, block_cols, block, rows, cols, i, j);
            int64_t xy = 0, xx = 0, yy = 0;
            int32_t k = 0;
            for (uint32_t r = w.r0; r < w.r1; ++r) {
                const int8_t* rx = gx + std::size_t(r) * cols;
                const int8_t* ry = gy + std::size_t(r) * cols;
                for (uint32_t c = w.c0; c < w.c1; ++c) {
                    const int32_t x = rx[c], y = ry[c];
                    if (x * x + y * y > 255) {
                        xy += x * y;
                        xx += x * x;
                        yy += y * y;
                        ++k;
                    }
                }
            }
            if (k == 0)
                continue;
            put_means(std::size_t(i) * block_cols + j, xy, xx, yy, k, sxy, sxx, syy, count);
        }
    return KV_OK;
}

uint8_t kv_orient_tensor_coherence(int32_t sxy, int32_t sxx, int32_t syy)
{
    const int64_t energy = int64_t{sxx} + syy;
    if (energy < 1)
        return 0;
    const int64_t d = int64_t{sxx} - syy;
    const int64_t e = 2 * int64_t{sxy};
    const uint64_t v = uint64_t(d * d) + uint64_t(e * e);
    // The root's argument is taken below 2^30; a larger one means a root above
    // 32767, more than any energy of signed-byte gradients, so it is coherent.
    if (v >= (uint64_t{1} << 30))
        return 255;
    const int64_t c = int64_t{kv_isqrt_round(uint32_t(v))} * 255 / energy;
    return uint8_t(std::min<int64_t>(c, 255));
}

kv_status kv_orient_block_coherence(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* coherence,
                                    const uint8_t* block_mask, uint32_t block_rows, uint32_t block_cols,
                                    uint32_t block, int32_t smoothing, kv_alloc_fn alloc, bool background_zero)
{
    const std::size_t blocks = std::size_t(block_rows) * block_cols;
    kv_work_mem work(alloc);
    int32_t* sxy = work.take<int32_t>(blocks);
    int32_t* sxx = work.take<int32_t>(blocks);
    int32_t* syy = work.take<int32_t>(blocks);
    int16_t* count = work.take<int16_t>(blocks);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    const kv_status st = kv_orient_block_tensor(image, rows, cols, block_mask, block_rows, block_cols, block, sxy,
                                                sxx, syy, count, smoothing, alloc);
    if (st != KV_OK)
        return st;
    const int32_t enough = int32_t(uint64_t{block} * block * 5 / 100);
    // The tensor is measured for background blocks too.
    const bool gate = background_zero && block_mask;
    for (std::size_t b = 0; b < blocks; ++b)
        coherence[b] = (!gate || block_mask[b]) && count[b] > enough
                           ? kv_orient_tensor_coherence(sxy[b], sxx[b], syy[b])
                           : 0;
    return kv_filter_smooth3x3<uint8_t>(coherence, block_rows, block_cols, coherence, kv_smooth_kernel::box, alloc);
}

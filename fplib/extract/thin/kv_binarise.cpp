// Block-percentile binarisation of the enhanced ridge signal, the frame
// around the maps and the clean-up of single-pixel irregularities.
#include "extract/thin/kv_binarise.h"

#include <algorithm>
#include <cstring>

#include "core/kv_clones.h"
#include "image/filters/kv_smooth3x3.h"

int8_t kv_block_percentile_threshold(const int8_t* block, uint32_t columns, uint32_t B, uint32_t percentile)
{
    uint32_t histogram[256] = {};
    for (uint32_t r = 0; r < B; ++r) {
        const int8_t* row = block + std::size_t(r) * columns;
        for (uint32_t c = 0; c < B; ++c)
            ++histogram[row[c] + 128];
    }
    const uint32_t area = B * B;
    // count * 100 / area > percentile (floor division) holds exactly when
    // count * 100 >= (percentile + 1) * area, that is when the count reaches
    // needed = ceil((percentile + 1) * area / 100): no division per bin.
    // The counts grow bin by bin, so eight bins whose total leaves the count
    // short of it hold no answer and are passed at once.
    const uint64_t reach = (uint64_t(percentile) + 1) * area;
    const uint64_t needed = reach / 100 + (reach % 100 != 0);
    uint64_t count = 0;
    for (uint32_t bin = 0; bin < 256; bin += 8) {
        const uint64_t eight = uint64_t(histogram[bin]) + histogram[bin + 1] + histogram[bin + 2] +
                               histogram[bin + 3] + histogram[bin + 4] + histogram[bin + 5] +
                               histogram[bin + 6] + histogram[bin + 7];
        if (count + eight < needed) {
            count += eight;
            continue;
        }
        for (uint32_t k = bin;; ++k) {
            count += histogram[k];
            if (count >= needed)
                return int8_t(int32_t(k) - 128);
        }
    }
    return 127;
}

namespace {

// One row of the split: where `kept` is 1 the pixel goes to the ridge map
// (1) at or above its threshold and to the valley map below it; where it is
// 0 both maps hold 1.
KV_AVX2_CLONES void split_row(const int8_t* __restrict image, const int8_t* __restrict threshold,
                              const uint8_t* __restrict kept, uint32_t count, uint8_t* __restrict ridge,
                              uint8_t* __restrict valley)
{
    // kept is 0 or 1: ridge = 1 - kept (1 - above), valley = 1 - kept above.
    for (uint32_t c = 0; c < count; ++c) {
        const uint8_t above = uint8_t(image[c] >= threshold[c]), k = kept[c];
        ridge[c] = uint8_t(1 - (k & (above ^ 1)));
        valley[c] = uint8_t(1 - (k & above));
    }
}

// Both binarisations begin alike: ridge and valley maps all background,
// then the thresholds of the foreground blocks (a gr x gc grid, 0 elsewhere)
// smoothed by the binomial filter.
kv_status start_binarise(const int8_t* image, uint32_t rows, uint32_t columns, const uint8_t* block_map, uint32_t B,
                         uint32_t percentile, int8_t* threshold, uint8_t* ridge, uint8_t* valley)
{
    const uint32_t gr = B ? rows / B : 0, gc = B ? columns / B : 0;
    std::memset(threshold, 0, std::size_t(gr) * gc);
    std::memset(ridge, 1, std::size_t(rows) * columns);
    std::memset(valley, 1, std::size_t(rows) * columns);
    if (gr == 0 || gc == 0)
        return KV_OK;
    for (uint32_t br = 0; br < gr; ++br)
        for (uint32_t bc = 0; bc < gc; ++bc)
            if (block_map[br * gc + bc])
                threshold[br * gc + bc] = kv_block_percentile_threshold(
                    image + (std::size_t(br) * columns + bc) * B, columns, B, percentile);
    return kv_filter_binomial3x3_i8u8(threshold, gr, gc, threshold);
}

}  // namespace

// As the plain form below, the split a row at a time: each block row's
// thresholds and foreground flags spread over its pixel columns once, then
// every row of it split in one loop over its whole blocks. Every pixel gets
// the value the block-by-block split gives it.
kv_status kv_minutiae_binarise(const int8_t* image, const uint8_t*, uint32_t rows, uint32_t columns,
                               const uint8_t* block_map, uint32_t B, uint32_t percentile, uint8_t* ridge,
                               uint8_t* valley, kv_alloc_fn alloc)
{
    const uint32_t gr = B ? rows / B : 0, gc = B ? columns / B : 0;
    kv_work_mem work(alloc);
    int8_t* threshold = work.take<int8_t>(std::size_t(gr) * gc + 2 * std::size_t(columns));
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    int8_t* row_threshold = threshold + std::size_t(gr) * gc;
    uint8_t* row_kept = reinterpret_cast<uint8_t*>(row_threshold + columns);
    if (kv_status st = start_binarise(image, rows, columns, block_map, B, percentile, threshold, ridge, valley))
        return st;
    if (gr == 0 || gc == 0)
        return KV_OK;

    const uint32_t width = gc * B;
    for (uint32_t br = 0; br < gr; ++br) {
        for (uint32_t bc = 0; bc < gc; ++bc) {
            std::memset(row_threshold + std::size_t(bc) * B, threshold[br * gc + bc], B);
            std::memset(row_kept + std::size_t(bc) * B, block_map[br * gc + bc] != 0, B);
        }
        for (uint32_t r = br * B; r < br * B + B; ++r) {
            const std::size_t base = std::size_t(r) * columns;
            split_row(image + base, row_threshold, row_kept, width, ridge + base, valley + base);
        }
    }
    return KV_OK;
}

// The binarisation as first written, block by block: the reference of the
// equality test.
kv_status kv_minutiae_binarise_plain(const int8_t* image, const uint8_t*, uint32_t rows, uint32_t columns,
                                     const uint8_t* block_map, uint32_t B, uint32_t percentile,
                                     uint8_t* ridge, uint8_t* valley, kv_alloc_fn alloc)
{
    const uint32_t gr = B ? rows / B : 0, gc = B ? columns / B : 0;
    kv_work_mem work(alloc);
    int8_t* threshold = work.take<int8_t>(std::size_t(gr) * gc);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    if (kv_status st = start_binarise(image, rows, columns, block_map, B, percentile, threshold, ridge, valley))
        return st;
    if (gr == 0 || gc == 0)
        return KV_OK;

    for (uint32_t br = 0; br < gr; ++br)
        for (uint32_t bc = 0; bc < gc; ++bc) {
            if (!block_map[br * gc + bc])
                continue;
            const int8_t t = threshold[br * gc + bc];
            for (uint32_t r = br * B; r < br * B + B; ++r) {
                const std::size_t base = std::size_t(r) * columns;
                for (uint32_t c = bc * B; c < bc * B + B; ++c) {
                    const uint8_t above = image[base + c] >= t ? 1 : 0;
                    ridge[base + c] = above;
                    valley[base + c] = uint8_t(1 - above);
                }
            }
        }
    return KV_OK;
}

void kv_minutiae_binary_frame(uint8_t* ridge, uint8_t* valley, uint32_t rows, uint32_t columns, uint32_t left,
                              uint32_t right, uint32_t top, uint32_t bottom)
{
    auto set = [&](uint32_t r, uint32_t c0, uint32_t c1) {
        if (c0 >= c1)
            return;
        std::memset(ridge + std::size_t(r) * columns + c0, 1, c1 - c0);
        std::memset(valley + std::size_t(r) * columns + c0, 1, c1 - c0);
    };
    const uint32_t left_end = left < columns ? left : columns;
    const uint32_t right_start = right < columns ? columns - right : 0;
    for (uint32_t r = 0; r < rows; ++r) {
        if (r < top || r + bottom >= rows) {
            set(r, 0, columns);
        } else {
            set(r, 0, left_end);
            set(r, right_start, columns);
        }
    }
}

namespace {

// Flips the pixel when it disagrees with more than two of its four direct
// neighbours in the ridge map.
inline void cleanup_pixel(uint8_t* ridge, uint8_t* valley, const uint8_t* quality, uint32_t columns, uint32_t r,
                          uint32_t c)
{
    const std::size_t i = std::size_t(r) * columns + c;
    if (quality[i] <= 15)
        return;
    const uint8_t v = ridge[i];
    const int differ = (ridge[i - 1] != v) + (ridge[i + 1] != v) + (ridge[i - columns] != v) +
                       (ridge[i + columns] != v);
    if (differ > 2) {
        ridge[i] = uint8_t(1 - v);
        valley[i] = uint8_t(1 - valley[i]);
    }
}

}  // namespace

namespace {

// True when some pixel of the stretch i .. i + n - 1 of one row would flip
// with the map as it is now.
inline bool any_flip(const uint8_t* ridge, const uint8_t* quality, uint32_t columns, std::size_t i, uint32_t n)
{
    uint32_t any = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const std::size_t j = i + k;
        const uint8_t v = ridge[j];
        const uint32_t differ = uint32_t(ridge[j - 1] != v) + uint32_t(ridge[j + 1] != v) +
                                uint32_t(ridge[j - columns] != v) + uint32_t(ridge[j + columns] != v);
        any |= uint32_t(quality[j] > 15) & uint32_t(differ > 2);
    }
    return any != 0;
}

}  // namespace

// The two sweeps by stretches of 32 pixels: a stretch in which no pixel
// would flip with the map as it is is left as it is, which is what the
// pixel-by-pixel sweep does with it (no pixel flips, so none changes what
// the next one sees); a stretch with a flip is swept pixel by pixel in the
// sweep's direction.
KV_AVX2_CLONES void kv_minutiae_binary_cleanup(uint8_t* ridge, uint8_t* valley, const uint8_t* quality,
                                               uint32_t rows, uint32_t columns)
{
    if (rows < 3 || columns < 3)
        return;
    constexpr uint32_t kStretch = 32;
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < columns;) {
            const uint32_t n = std::min(kStretch, columns - 1 - c);
            if (any_flip(ridge, quality, columns, std::size_t(r) * columns + c, n))
                for (uint32_t k = 0; k < n; ++k)
                    cleanup_pixel(ridge, valley, quality, columns, r, c + k);
            c += n;
        }
    for (uint32_t r = rows - 2; r >= 1; --r)
        for (uint32_t c = columns - 2; c >= 1;) {
            const uint32_t n = std::min(kStretch, c);
            const uint32_t low = c + 1 - n;
            if (any_flip(ridge, quality, columns, std::size_t(r) * columns + low, n))
                for (uint32_t k = 0; k < n; ++k)
                    cleanup_pixel(ridge, valley, quality, columns, r, c - k);
            c -= n;
        }
}

void kv_minutiae_binary_cleanup_plain(uint8_t* ridge, uint8_t* valley, const uint8_t* quality, uint32_t rows,
                                      uint32_t columns)
{
    if (rows < 3 || columns < 3)
        return;
    for (uint32_t r = 1; r + 1 < rows; ++r)
        for (uint32_t c = 1; c + 1 < columns; ++c)
            cleanup_pixel(ridge, valley, quality, columns, r, c);
    for (uint32_t r = rows - 2; r >= 1; --r)
        for (uint32_t c = columns - 2; c >= 1; --c)
            cleanup_pixel(ridge, valley, quality, columns, r, c);
}

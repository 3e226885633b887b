/*
 * Converts 16-bit frames to 8-bit images in two steps. kv_window_stats_u16 counts a window's
 * pixels into 4096 bins of 16 grey levels each. kv_raw16_map turns that histogram into a low and a
 * high level with window_level and maps every pixel linearly between them into a new image.
 * kv_raw16_to_8bit checks size and alignment, takes the histogram from the centred window of up to
 * 81 x 81 pixels and clips nothing; kv_raw16_to_8bit_aligned takes the caller's histogram and
 * clipping share.
 */
#include "image/kv_convert16.h"

#include <algorithm>
#include <array>

namespace {
using Raw16Histogram = std::array<uint16_t, KV_RAW16_BINS>;

// Impression type of the converted images.
constexpr uint32_t kConvertedImpression = 0;

bool is_odd_address(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 1) != 0;
}

// First and last index of the centred window on a side of n pixels: 81 of
// them when the side is that long, else the whole side.
struct Span {
    int32_t first;
    int32_t last;
};

Span centre_window(int32_t n)
{
    const int32_t half = KV_RAW16_WINDOW / 2;
    // With half = 40, a side of 100 gives 10..90 (81 pixels), a side of 50 gives 0..49, and a side
    // of 0 gives 0..-1, an empty span.
    return {std::max(0, (n - 2 * half) / 2), std::min(n - 1, (n + 2 * half) / 2)};
}

// Grey levels mapped to 0 and 255: the first bin from each end whose running
// count exceeds cut.
struct Level {
    uint32_t low;
    uint32_t high;
};

Level window_level(const uint16_t* histogram, uint32_t per_mille)
{
    uint64_t total = 0;
    for (int b = 0; b < KV_RAW16_BINS; ++b)
        total += histogram[b];
    // cut is how many pixels may lie beyond each level; with per_mille 0 it is 0, so each scan
    // stops at the first occupied bin.
    const uint64_t cut = total * per_mille / 1000;

    uint64_t running = 0;
    int low_bin = -1;
    for (int b = 0; b < KV_RAW16_BINS && low_bin < 0; ++b) {
        running += histogram[b];
        if (running > cut)
            low_bin = b;
    }
    // Reached for an empty histogram or for a cut of at least the total (per_mille 1000 or more);
    // {0, 1} keeps the mapping's range at 1.
    if (low_bin < 0)
        return {0, 1};
    const uint32_t low = uint32_t(low_bin) << KV_RAW16_BIN_SHIFT;

    running = 0;
    for (int b = KV_RAW16_BINS - 1; b >= 0; --b) {
        running += histogram[b];
        if (running > cut)
            return {low, std::max(low + 1, uint32_t(b) << KV_RAW16_BIN_SHIFT)};
    }
    return {low, low + 1};
}
}  // namespace

kv_status kv_window_stats_u16(kv_context*, const uint16_t* source, uint16_t rows, uint16_t cols, int32_t first_col,
                              int32_t first_row, int32_t last_col, int32_t last_row, uint16_t* histogram)
{
    std::fill_n(histogram, KV_RAW16_BINS, uint16_t{0});
    if (rows == 0 || cols == 0)
        return KV_OK;
    const int32_t r0 = std::clamp(first_row, 0, rows - 1);
    const int32_t r1 = std::clamp(last_row, 0, rows - 1);
    const int32_t c0 = std::clamp(first_col, 0, cols - 1);
    const int32_t c1 = std::clamp(last_col, 0, cols - 1);
    for (int32_t r = r0; r <= r1; ++r) {
        const uint16_t* row = source + size_t(r) * cols;
        for (int32_t c = c0; c <= c1; ++c)
            ++histogram[row[c] >> KV_RAW16_BIN_SHIFT];
    }
    return KV_OK;
}

kv_status kv_raw16_map(const uint16_t* source, uint16_t rows, uint16_t cols, uint16_t dpi, const uint16_t* histogram,
                       uint32_t per_mille, kv_image** out)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!source || !histogram)
        return KV_ERR_BAD_ARGUMENT;
    const Level level = window_level(histogram, per_mille);

    // The image starts with its own buffer, which the mapping fills in place.
    kv_image* image = kv_image_create(rows, cols, dpi, dpi, nullptr, kConvertedImpression);
    uint8_t* pixels = image ? kv_image_get_pixels(image) : nullptr;
    const size_t count = size_t{rows} * cols;
    if (!image || (!pixels && count)) {
        kv_image_release(image);
        return KV_ERR_NO_MEMORY;
    }
    // range is at least 1 and v at most high in the last branch, so the product fits 32 bits and
    // the result lies in 0..255; with levels 160 and 3200, v = 1680 gives 1520 * 255 / 3040 = 127.
    const uint32_t range = level.high - level.low;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = source[i];
        if (v < level.low)
            pixels[i] = 0;
        else if (v > level.high)
            pixels[i] = 255;
        else
            pixels[i] = uint8_t((v - level.low) * 255 / range);
    }
    *out = image;
    return KV_OK;
}

kv_status kv_raw16_to_8bit_aligned(kv_context*, const uint16_t* source, uint16_t rows, uint16_t cols, uint16_t dpi,
                                   const uint16_t* histogram, uint32_t per_mille, kv_image** out)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (is_odd_address(source))
        return KV_ERR_BAD_ARGUMENT;
    return kv_raw16_map(source, rows, cols, dpi, histogram, per_mille, out);
}

kv_status kv_raw16_to_8bit(kv_context* context, const uint16_t* source, uint32_t byte_count, uint16_t rows,
                           uint16_t cols, uint16_t dpi, kv_image** out)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    // The size check runs in 64 bits so 2 * rows * cols cannot wrap; a rows or cols of 0 needs a
    // byte_count of 0.
    if (!source || uint64_t{byte_count} != 2 * uint64_t{rows} * cols || is_odd_address(source))
        return KV_ERR_BAD_ARGUMENT;
    const Span row_span = centre_window(rows);
    const Span col_span = centre_window(cols);
    Raw16Histogram histogram;
    kv_window_stats_u16(context, source, rows, cols, col_span.first, row_span.first, col_span.last, row_span.last,
                        histogram.data());
    return kv_raw16_map(source, rows, cols, dpi, histogram.data(), 0, out);
}

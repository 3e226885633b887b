/*
 * Pixel operations on 16-bit row-major images: strip correction of rows or columns, sharpening,
 * histogram equalisation, inversion, emboss, bad-pixel removal and binarisation. Rows and columns
 * share one StripCorrect through LineAxis, which describes a line by its stride and step, so a
 * column is walked with a step of the width. The neighbour filters read an unchanged copy (in, a)
 * and write separately (out, b), so every result is computed from values that no other result has
 * changed, and Clamp16 limits results to 0..65535. Most entry points return without change on a
 * null buffer or a non-positive size.
 */
#include "pixelops.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace zel {

namespace {

constexpr int kMaxPixel = 65535;

// Takes int64 so that shifted or convolved values outside 0..65535 are clipped instead of wrapped.
std::uint16_t Clamp16(std::int64_t v)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, kMaxPixel));
}

std::size_t At(int x, int y, int width)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// Strip correction along one axis. A "line" is a row (for rows) or a column
// (for columns); line l holds `length` pixels at pixels[first(l) + k * step].
// Every line is shifted by the mean of the block of four lines starting at it
// minus its own mean; keyed pixels (when masked) take no part and stay.
struct LineAxis {
    int lines;       // number of lines
    int length;      // pixels per line
    std::size_t lineStride;  // distance between the first pixels of two lines
    std::size_t step;        // distance between two pixels of one line
};

// Kept as a sum and a count rather than a value, so that several lines can be pooled pixel by
// pixel into one block mean.
struct Mean {
    std::int64_t sum = 0;
    std::int64_t count = 0;
};

// When masked, pixels equal to key are skipped; a line whose pixels all equal key gets a count of
// 0.
Mean LineMean(const LineAxis& a, const std::uint16_t* pixels, int line, bool masked, int key)
{
    Mean m;
    const std::uint16_t* p = pixels + static_cast<std::size_t>(line) * a.lineStride;
    for (int k = 0; k < a.length; ++k, p += a.step) {
        if (masked && *p == key)
            continue;
        m.sum += *p;
        ++m.count;
    }
    return m;
}

void StripCorrect(const LineAxis& a, std::uint16_t* pixels, bool masked, int key)
{
    if (a.lines <= 0 || a.length <= 0)
        return;
    constexpr int kBlockLines = 4;
    // Means of the original lines; each block and each line's own mean is
    // taken before anything is shifted.
    std::vector<Mean> lineMeans(static_cast<std::size_t>(a.lines));
    for (int l = 0; l < a.lines; ++l)
        lineMeans[static_cast<std::size_t>(l)] = LineMean(a, pixels, l, masked, key);

    const int lastBlock = std::max(0, a.lines - kBlockLines);
    std::vector<std::int64_t> shifts(static_cast<std::size_t>(a.lines), 0);
    for (int l = 0; l < a.lines; ++l) {
        const int first = std::min(l, lastBlock);
        const int end = std::min(first + kBlockLines, a.lines);
        Mean block;
        for (int b = first; b < end; ++b) {
            block.sum += lineMeans[static_cast<std::size_t>(b)].sum;
            block.count += lineMeans[static_cast<std::size_t>(b)].count;
        }
        // The reference pools the block's pixels, so it is weighted by pixel count and truncated;
        // when the block has no counted pixel, the key is used. Example: four equal lines with
        // means 1000, 1000, 1000 and 1040 give 1010, so the fourth line shifts by -30 and the
        // others by +10.
        const std::int64_t reference = block.count > 0 ? block.sum / block.count : key;
        const Mean& own = lineMeans[static_cast<std::size_t>(l)];
        // A line with no counted pixel is not shifted.
        shifts[static_cast<std::size_t>(l)] = own.count > 0 ? reference - own.sum / own.count : 0;
    }
    for (int l = 0; l < a.lines; ++l) {
        const std::int64_t shift = shifts[static_cast<std::size_t>(l)];
        std::uint16_t* p = pixels + static_cast<std::size_t>(l) * a.lineStride;
        for (int k = 0; k < a.length; ++k, p += a.step) {
            // Keyed pixels keep their value, so spike replacements stay at the mean.
            if (masked && *p == key)
                continue;
            *p = Clamp16(*p + shift);
        }
    }
}

LineAxis RowsOf(int width, int height)
{
    // Rows are height lines of width pixels each, consecutive in memory.
    return {height, width, static_cast<std::size_t>(std::max(width, 0)), 1};
}

LineAxis ColumnsOf(int width, int height)
{
    // Columns are width lines that start one pixel apart and step a whole row at a time.
    return {width, height, 1, static_cast<std::size_t>(std::max(width, 0))};
}

// Kernels of the sharpening combo, row by row.
constexpr std::array<int, 9> kKernel3Weak = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
// Each kernel's weights sum to zero, so a flat area convolves to 0, and sharpening leaves it
// unchanged.
constexpr std::array<int, 25> kKernel5Strong = {
    -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1,  //
    -1, -1, 24, -1, -1,  //
    -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1,
};
constexpr std::array<int, 25> kKernel5Weak = {
    -1, 0,  -1, 0,  -1,  //
    0,  -1, 0,  -1, 0,   //
    -1, 0,  12, 0,  -1,  //
    0,  -1, 0,  -1, 0,   //
    -1, 0,  -1, 0,  -1,
};

bool Valid(int width, int height, const void* pixels)
{
    return width > 0 && height > 0 && pixels != nullptr;
}

}  // namespace

void StripCorrectRows(int width, int height, std::uint16_t* pixels)
{
    if (Valid(width, height, pixels))
        StripCorrect(RowsOf(width, height), pixels, false, 0);
}

void StripCorrectRowsMasked(int width, int height, std::uint16_t* pixels, int key)
{
    if (Valid(width, height, pixels))
        StripCorrect(RowsOf(width, height), pixels, true, key);
}

void StripCorrectColumns(int width, int height, std::uint16_t* pixels)
{
    if (Valid(width, height, pixels))
        StripCorrect(ColumnsOf(width, height), pixels, false, 0);
}

void StripCorrectColumnsMasked(int width, int height, std::uint16_t* pixels, int key)
{
    if (Valid(width, height, pixels))
        StripCorrect(ColumnsOf(width, height), pixels, true, key);
}

// There is no bounds check: x and y must be at least kernelSize / 2 from every edge, which
// SharpenFrame ensures. The int32 sum stays within 48 x 65535 in magnitude.
std::int32_t ConvolveAt(int kernelSize, const int* kernel, int x, int y, int width, const std::uint16_t* pixels)
{
    const int half = kernelSize / 2;
    std::int32_t sum = 0;
    for (int i = 0; i < kernelSize; ++i)
        for (int j = 0; j < kernelSize; ++j)
            sum += kernel[i * kernelSize + j] * static_cast<std::int32_t>(pixels[At(x - half + j, y - half + i, width)]);
    return sum;
}

void SharpenFrame(int height, std::uint16_t* pixels, int width, int kernelIndex)
{
    const int* kernel = nullptr;
    int size = 0;
    // An index that matches none of the three kernels leaves the frame unchanged.
    switch (kernelIndex) {
    case kSharpen3Weak:
        kernel = kKernel3Weak.data();
        size = 3;
        break;
    case kSharpen5Strong:
        kernel = kKernel5Strong.data();
        size = 5;
        break;
    case kSharpen5Weak:
        kernel = kKernel5Weak.data();
        size = 5;
        break;
    default:
        return;
    }
    if (!Valid(width, height, pixels))
        return;
    const int half = size / 2;
    // A frame no larger than the kernel in some dimension has no inner pixel. The border of width
    // half is never changed.
    if (width <= 2 * half || height <= 2 * half)
        return;
    const std::vector<std::uint16_t> in(pixels, pixels + At(0, height, width));
    // A third of the kernel's response is added, truncated toward zero. Example with the 3 x 3
    // kernel: 1300 among eight 1000s gives a response of 2400, so 800 is added and the pixel
    // becomes 2100.
    for (int y = half; y < height - half; ++y)
        for (int x = half; x < width - half; ++x)
            pixels[At(x, y, width)] =
                Clamp16(in[At(x, y, width)] + ConvolveAt(size, kernel, x, y, width, in.data()) / 3);
}

void EqualizeHistogram(const std::uint16_t* in, std::size_t count, std::uint16_t* out)
{
    if (count == 0 || in == nullptr || out == nullptr)
        return;
    // Each output is 65535 times the share of pixels at or below its input value: the inputs 10,
    // 10, 20, 30 map to 32767, 32767, 49151, 65535. in and out may be the same buffer, because
    // out[i] depends only on in[i].
    std::vector<std::uint64_t> histogram(65536, 0);
    for (std::size_t i = 0; i < count; ++i)
        ++histogram[in[i]];
    std::vector<std::uint16_t> table(65536);
    std::uint64_t atOrBelow = 0;
    for (std::size_t v = 0; v < table.size(); ++v) {
        atOrBelow += histogram[v];
        table[v] = static_cast<std::uint16_t>(kMaxPixel * atOrBelow / count);
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

void InvertFrame(std::uint16_t* pixels, std::size_t count)
{
    // 65535 minus any 16-bit value is never negative, so no clamp is needed.
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<std::uint16_t>(kMaxPixel - pixels[i]);
}

void EmbossFrame(int width, int height, std::uint16_t* pixels)
{
    if (!Valid(width, height, pixels))
        return;
    // The zero-filled output leaves the last row and the first column at 0, because neither has
    // the lower-left neighbour that the difference needs.
    std::vector<std::uint16_t> out(At(0, height, width), 0);
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 1; x < width; ++x)
            out[At(x, y, width)] =
                Clamp16(std::int64_t{pixels[At(x, y, width)]} - pixels[At(x - 1, y + 1, width)] + kEmbossBias);
    std::copy(out.begin(), out.end(), pixels);
}

void CorrectBadPixels(int width, int height, std::uint16_t* pixels, int threshold)
{
    // Two pixels of margin on each side leave nothing to test below 5 x 5;
    // such a frame is kept rather than replaced by an empty one.
    if (!Valid(width, height, pixels) || width < 5 || height < 5)
        return;
    std::vector<std::uint16_t> out(At(0, height, width), 0);
    // Only pixels at least two pixels from every edge are tested.
    for (int y = 2; y <= height - 3; ++y) {
        for (int x = 2; x <= width - 3; ++x) {
            std::array<std::uint16_t, 9> n;
            int k = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    n[static_cast<std::size_t>(k++)] = pixels[At(x + dx, y + dy, width)];
            // nth_element puts the fifth smallest of the nine values, the median, at index 4.
            std::nth_element(n.begin(), n.begin() + 4, n.end());
            const int median = n[4];
            const int p = pixels[At(x, y, width)];
            // Only bright outliers are replaced. With a threshold of 300 and a median of 1000, a
            // pixel of 1400 becomes 1000, while 1250 or any darker pixel stays.
            out[At(x, y, width)] = static_cast<std::uint16_t>(median + threshold < p ? median : p);
        }
    }
    // Margins: rows first (inner columns only), then whole columns.
    for (int x = 2; x <= width - 3; ++x) {
        out[At(x, 0, width)] = out[At(x, 1, width)] = out[At(x, 2, width)];
        out[At(x, height - 2, width)] = out[At(x, height - 1, width)] = out[At(x, height - 3, width)];
    }
    // The column pass runs after the row pass, so the corners copy values the row pass has already
    // filled: (0, 0) takes the value at (2, 2).
    for (int y = 0; y < height; ++y) {
        out[At(0, y, width)] = out[At(1, y, width)] = out[At(2, y, width)];
        out[At(width - 2, y, width)] = out[At(width - 1, y, width)] = out[At(width - 3, y, width)];
    }
    std::copy(out.begin(), out.end(), pixels);
}

void BinarizeFrame(int width, int height, std::uint16_t* pixels)
{
    if (!Valid(width, height, pixels))
        return;
    constexpr int kBlock = 8;
    constexpr int kBlockStep = 4;
    constexpr int kMargin = 100;
    const std::size_t size = At(0, height, width);
    std::vector<std::uint16_t> a(size, kMaxPixel);
    // Blocks of 8 x 8 start every 4 pixels and overlap, clipped at the right and bottom edges. A
    // later block's decision overwrites an earlier one, and a pixel equal to its block's limit
    // keeps the earlier decision. A pixel that no block reaches stays white. For 10 rows, blocks
    // start at rows 0 and 4 and cover rows 0 to 7 and 4 to 9.
    for (int y0 = 0; y0 < height - kBlockStep; y0 += kBlockStep) {
        for (int x0 = 0; x0 < width - kBlockStep; x0 += kBlockStep) {
            const int y1 = std::min(y0 + kBlock, height);
            const int x1 = std::min(x0 + kBlock, width);
            std::int64_t sum = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    sum += pixels[At(x, y, width)];
            // The limit is the block's mean in the original frame plus 100. The loop bounds give
            // every block at least one row and one column, so the divisor is never zero.
            const std::int64_t limit = sum / ((y1 - y0) * (x1 - x0)) + kMargin;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const std::int64_t v = pixels[At(x, y, width)];
                    if (v > limit)
                        a[At(x, y, width)] = kMaxPixel;
                    else if (v < limit)
                        a[At(x, y, width)] = 0;
                }
            }
        }
    }
    // Clean-up of the centre pixel of every inner 3 x 3 neighbourhood of A:
    // a black pixel with at least three white 4-neighbours turns white; a
    // white pixel turns black when it has no white pixel on at least one side
    // of each of its two diagonals.
    std::vector<std::uint16_t> b = a;
    // The clean-up reads only a and writes b, so each decision uses the thresholded image before
    // any clean-up.
    auto white = [&](int x, int y) { return a[At(x, y, width)] != 0; };
    // The outermost rows and columns are not cleaned.
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            const bool e = white(x + 1, y), ne = white(x + 1, y - 1), n = white(x, y - 1), nw = white(x - 1, y - 1);
            const bool w = white(x - 1, y), sw = white(x - 1, y + 1), s = white(x, y + 1), se = white(x + 1, y + 1);
            const std::uint16_t c = a[At(x, y, width)];
            if (c == 0 && int{e} + int{n} + int{w} + int{s} > 2) {
                b[At(x, y, width)] = kMaxPixel;
            } else if (c == kMaxPixel) {
                // (N + NW + W) * (NE + S + SE) + (E + NE + N) * (W + SW + S) == 0
                const bool first = (n || nw || w) && (ne || s || se);
                const bool second = (e || ne || n) && (w || sw || s);
                // Example: a white pixel whose only white neighbours are N and E turns black,
                // while one with white N and S stays white.
                if (!first && !second)
                    b[At(x, y, width)] = 0;
            }
        }
    }
    std::copy(b.begin(), b.end(), pixels);
}

}  // namespace zel

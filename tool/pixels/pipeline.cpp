/*
 * Cuts the effective window out of the raw frame, filters it and writes it back; also holds the
 * row-baseline levelling and the small averaging and spike filters. ProcessCutWindow checks the
 * buffers against the geometry and copies the window row by row into the window buffer. It saves
 * that buffer and takes the unfiltered crop, then runs FilterWindow, which does averaging, then
 * strip or spike-plus-strip correction, then sharpening. Finally it copies the rows back into the
 * raw frame and takes the filtered crop. Every index goes through At.
 */
#include "pipeline.h"

#include <algorithm>

#include "imagefile.h"
#include "pixelops.h"

namespace zel {

namespace {

// Row-major index, computed in size_t so that large frames do not overflow int.
std::size_t At(int x, int y, int width)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

constexpr int kSpikeBlock = 5;

// The current effective window lies inside the current frame, and the raw
// frame buffer holds that frame.
bool WindowInFrame(const ModelGeometry& g, std::size_t rawSize)
{
    const bool inside = g.frameWidth > 0 && g.frameHeight > 0 && g.windowWidth > 0 && g.windowHeight > 0 &&
                        g.windowX >= 0 && g.windowY >= 0 && g.windowX + g.windowWidth <= g.frameWidth &&
                        g.windowY + g.windowHeight <= g.frameHeight;
    // At(0, frameHeight, frameWidth) is frameWidth x frameHeight, the pixel count of the whole
    // frame.
    return inside && rawSize >= At(0, g.frameHeight, g.frameWidth);
}

}  // namespace

void LevelRowBaseline(std::uint16_t* frame, int frameWidth, int windowX, int windowY, int windowWidth,
                      int windowHeight)
{
    // A width of at least 2 is needed for the four edge pixels read below. The window's bounds are
    // not checked here; the span overload checks them before calling.
    if (frame == nullptr || frameWidth < 2)
        return;
    for (int r = 0; r < windowHeight; ++r) {
        std::uint16_t* row = frame + At(0, windowY + r, frameWidth);
        // m comes from the frame row's own edges, outside the window: edge pixels of 1000, 1002,
        // 998 and 1000 give m = 1000.
        const int m = (row[0] + row[1] + row[frameWidth - 2] + row[frameWidth - 1]) / 4;
        // With m = 1000, add is 3500 and a pixel of 1200 becomes 4700. With m = 5000, add is
        // 65036, and 5200 + 65036 wraps to 4700.
        const auto add = static_cast<std::uint16_t>(kRowBaselineLevel - m);
        for (int c = 0; c < windowWidth; ++c)
            row[windowX + c] = static_cast<std::uint16_t>(row[windowX + c] + add);
    }
}

void LevelRowBaseline(const ModelGeometry& g, std::span<std::uint16_t> raw)
{
    if (WindowInFrame(g, raw.size()))
        LevelRowBaseline(raw.data(), g.frameWidth, g.windowX, g.windowY, g.windowWidth, g.windowHeight);
}

void AverageRowPairs(int rows, std::uint16_t* values, int columns)
{
    // In ascending order, row i + 1 is still unaveraged when row i reads it. The sum is an int, so
    // two pixels of 65535 give 65535 without overflow.
    for (int i = 0; i + 1 < rows; ++i)
        for (int c = 0; c < columns; ++c)
            values[At(c, i, columns)] =
                static_cast<std::uint16_t>((values[At(c, i, columns)] + values[At(c, i + 1, columns)]) / 2);
}

void AverageColumnPairs(int rows, std::uint16_t* values, int columns)
{
    // Column c + 1 is read before it is overwritten: a row of 10, 20, 40 becomes 15, 30, 40.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c)
            values[At(c, r, columns)] =
                static_cast<std::uint16_t>((values[At(c, r, columns)] + values[At(c + 1, r, columns)]) / 2);
}

SpikeRemoval RemoveSpikes(int width, std::uint16_t* values, int height)
{
    SpikeRemoval result;
    if (values == nullptr || width <= 0 || height <= 0)
        return result;
    // The centre block, clipped to the image for images under 5 pixels.
    const int y0 = std::max(0, (height - kSpikeBlock) / 2), y1 = std::min(height, (height + kSpikeBlock) / 2);
    const int x0 = std::max(0, (width - kSpikeBlock) / 2), x1 = std::min(width, (width + kSpikeBlock) / 2);
    // For a window of 20 rows, y0 = 7 and y1 = 12, which gives five rows. For a window of 3 rows,
    // y0 = 0 and y1 = 3.
    int brightest = 0;
    int sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            brightest = std::max<int>(brightest, values[At(x, y, width)]);
            sum += values[At(x, y, width)];
        }
    result.mean = sum / (kSpikeBlock * kSpikeBlock);
    const std::size_t count = At(0, height, width);
    for (std::size_t i = 0; i < count; ++i) {
        // Example: if the brightest centre pixel is 6000, every pixel above 8500 is a spike and
        // becomes the mean.
        if (values[i] > brightest + kSpikeMargin) {
            values[i] = static_cast<std::uint16_t>(result.mean);
            ++result.count;
        }
    }
    return result;
}

void CropFinger(const std::uint16_t* window, int width, int height, FingerCrop16& crop)
{
    // A missing or empty window gives an all-zero crop.
    if (window == nullptr || width <= 0 || height <= 0) {
        crop.fill(0);
        return;
    }
    const int top = (height - kFingerSide) / 2;
    const int left = (width - kFingerSide) / 2;
    for (int k = 0; k < kFingerSide; ++k) {
        // Clamping repeats the edge rows. For 95 rows, top = -2, so crop rows 0 and 1 copy window
        // row 0, and crop rows 97 to 99 copy row 94.
        const int y = std::clamp(top + k, 0, height - 1);
        for (int c = 0; c < kFingerSide; ++c) {
            const int x = std::clamp(left + c, 0, width - 1);
            crop[At(c, k, kFingerSide)] = window[At(x, y, width)];
        }
    }
}

void FilterWindow(const PipelineSwitches& switches, bool partPattern, std::uint16_t* window, int width, int height,
                  int& spikeCount)
{
    if (window == nullptr || width <= 0 || height <= 0)
        return;
    // The averages run before the strip corrections, so those corrections see the smoothed window;
    // sharpening comes last.
    if (switches.twoRows)
        AverageRowPairs(height, window, width);
    if (switches.twoColumns)
        AverageColumnPairs(height, window, width);
    if (!partPattern) {
        if (switches.stripRows)
            StripCorrectRows(width, height, window);
        if (switches.stripColumns)
            StripCorrectColumns(width, height, window);
    } else if (switches.stripRows || switches.stripColumns) {
        const SpikeRemoval spikes = RemoveSpikes(width, window, height);
        spikeCount = spikes.count;
        if (switches.stripRows)
            StripCorrectRowsMasked(width, height, window, spikes.mean);
        if (switches.stripColumns)
            StripCorrectColumnsMasked(width, height, window, spikes.mean);
    }
    if (switches.sharpen)
        SharpenFrame(height, window, width, switches.sharpenKernel);
}

PipelineResult ProcessCutWindow(const PipelineSwitches& switches, const ModelGeometry& g, FrameBuffers& buffers,
                                const std::filesystem::path& startFolder, FingerCrop16& fingerImageOrg16,
                                FingerCrop16& fingerImage16, int& spikeCount)
{
    PipelineResult result;
    // The window buffer must hold windowWidth x windowHeight values. On a mismatch processed stays
    // false, and no buffer or crop is touched.
    if (!WindowInFrame(g, buffers.raw.size()) || buffers.window.size() < At(0, g.windowHeight, g.windowWidth))
        return result;
    result.processed = true;
    const int w = g.windowWidth, h = g.windowHeight;
    std::uint16_t* window = buffers.window.data();
    for (int r = 0; r < h; ++r)
        std::copy_n(buffers.raw.begin() + static_cast<std::ptrdiff_t>(At(g.windowX, g.windowY + r, g.frameWidth)), w,
                    window + At(0, r, w));
    // The file is written before filtering, so it holds the window as cut. A failed write is only
    // reported in cutImage, and the pipeline goes on.
    result.cutImage = WriteRawFrame(startFolder / kCutImageFile, w, h, buffers.window);
    CropFinger(window, w, h, fingerImageOrg16);
    // Any capture pattern other than whole is treated as part.
    FilterWindow(switches, g.capturePattern != kPatternWhole, window, w, h, spikeCount);
    // Only the window's rows are written back; the frame outside the window stays as captured.
    for (int r = 0; r < h; ++r)
        std::copy_n(window + At(0, r, w), w,
                    buffers.raw.begin() + static_cast<std::ptrdiff_t>(At(g.windowX, g.windowY + r, g.frameWidth)));
    CropFinger(window, w, h, fingerImage16);
    return result;
}

}  // namespace zel

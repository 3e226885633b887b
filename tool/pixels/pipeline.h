// The per-frame pipeline: after a frame has been captured and corrected, the
// effective window is cut out of the raw frame, filtered as the panel's
// "ImageSetting" switches ask, put back, and cropped twice to the 100 x 100
// centre that the test bench uses (before and after the filters). Also the
// row-baseline levelling that runs right after a capture. Plain buffers, no
// widgets: the view reads its check boxes into PipelineSwitches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "models.h"
#include "mydib.h"

namespace zel {

// The 100 x 100 centre crops (FingerImageOrg16, FingerImage16), rows
// top-down.
inline constexpr int kFingerSide = 100;
inline constexpr std::size_t kFingerPixels = std::size_t{kFingerSide} * kFingerSide;
using FingerCrop16 = std::array<std::uint16_t, kFingerPixels>;

// The working file the pipeline writes the cut window to, in the start
// folder.
inline constexpr std::string_view kCutImageFile = "cutimage.raw";

// Level every window row is moved to by the row-baseline levelling.
inline constexpr int kRowBaselineLevel = 4500;

// A pixel more than this above the brightest pixel of the centre 5 x 5 block
// is a spike.
inline constexpr int kSpikeMargin = 2500;

// Row-baseline levelling of the raw frame inside its effective window: every
// window row gets 4500 minus the mean of its frame row's two first and two
// last pixels added, modulo 65536 (it wraps, by design: the levelling only
// moves a row, it does not clip it).
void LevelRowBaseline(std::uint16_t* frame, int frameWidth, int windowX, int windowY, int windowWidth,
                      int windowHeight);
// The same on the raw frame with the current geometry ("Dark-L"); nothing
// happens when the buffer does not hold the frame.
void LevelRowBaseline(const ModelGeometry& g, std::span<std::uint16_t> raw);

// "Two-L": row i := (row i + row i + 1) / 2 for i = 0 .. rows - 2 in order;
// the last row is unchanged.
void AverageRowPairs(int rows, std::uint16_t* values, int columns);

// "Two-C": in every row, p[c] := (p[c] + p[c + 1]) / 2 for c = 0 .. columns
// - 2 in order; the last column is unchanged.
void AverageColumnPairs(int rows, std::uint16_t* values, int columns);

// Spike removal: every pixel more than 2500 above the brightest pixel of the
// centre 5 x 5 block becomes that block's mean (sum / 25). Returns the mean
// and the number of pixels replaced.
struct SpikeRemoval {
    int mean = 0;
    int count = 0;
};
SpikeRemoval RemoveSpikes(int width, std::uint16_t* values, int height);

// The 100 x 100 crop of a window at row (height - 100) / 2 and column
// (width - 100) / 2 (truncated toward zero). A window smaller than 100 in a
// dimension (TQB has 95 rows) gives a negative origin: rows and columns
// outside the window repeat its nearest row or column, so the crop never
// reads outside the window and stays centred.
void CropFinger(const std::uint16_t* window, int width, int height, FingerCrop16& crop);

// The panel's switches that the pipeline reads at every call.
struct PipelineSwitches {
    bool twoRows = false;       // 1044 "Two-L"
    bool twoColumns = false;    // 1045 "Two-C"
    bool stripRows = false;     // 1157 "strip-L"
    bool stripColumns = false;  // 1158 "strip-C"
    bool sharpen = false;       // 1040 "Sharp"
    int sharpenKernel = 0;      // combo 1155
};

// The filters of the pipeline on the window: neighbour averaging, strip
// corrections (in the "part" pattern after a spike removal whose mean is the
// strip corrections' key) and sharpening. spikeCount is set only when a
// spike removal runs.
void FilterWindow(const PipelineSwitches& switches, bool partPattern, std::uint16_t* window, int width, int height,
                  int& spikeCount);

// What one pass of the pipeline did: processed is false (and nothing
// changed) when the buffers do not match the geometry; cutImage is the
// outcome of writing the working file (its message is the view's to show).
struct PipelineResult {
    bool processed = false;
    IoResult cutImage;
};

// The pipeline (CZelViewView::ProcessCutWindow) on the view's buffers: cut
// the effective window out of the raw frame, write it to "cutimage.raw" in
// the start folder, crop FingerImageOrg16, filter the window as the switches
// and the capture pattern ask, put it back into the raw frame and crop
// FingerImage16.
PipelineResult ProcessCutWindow(const PipelineSwitches& switches, const ModelGeometry& g, FrameBuffers& buffers,
                                const std::filesystem::path& startFolder, FingerCrop16& fingerImageOrg16,
                                FingerCrop16& fingerImage16, int& spikeCount);

}  // namespace zel

// Operations on 16-bit frames: the strip corrections and the sharpening of
// the per-frame pipeline, and the image menu's equalisation, inversion,
// emboss, bad-pixel correction and binarisation. Every function works on a
// plain buffer of unsigned 16-bit pixels, rows top-down without gaps, with
// its width and height; results are clamped to 0..65535 and written back in
// place unless a function says otherwise. No widgets: the view's handlers
// call these and show the texts below.
#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

// Texts of the image commands.
inline constexpr std::string_view kMsgOpenImageFirst = "请先打开图像文件！\n";
inline constexpr std::string_view kLogEqualizeDone = "直方图均衡化完成\r\n";
inline constexpr std::string_view kLogSharpenDone = "图像锐化完成\r\n";
inline constexpr std::string_view kLogEmbossDone = "图像浮雕处理完成\r\n";
inline constexpr std::string_view kLogBadPixelsDone = "坏点校正完成\r\n";
inline constexpr std::string_view kLogBinarizeDone = "图像二值化完成\r\n";

// The sharpening kernels, in the order of the panel's combo box 1155.
inline constexpr std::string_view kSharpenLabel = "锐化：";
inline constexpr int kSharpen3Weak = 0;
inline constexpr int kSharpen5Strong = 1;
inline constexpr int kSharpen5Weak = 2;
inline constexpr std::string_view kSharpenKernelNames[] = {"3 weak", "5 strong", "5 weak"};

// The bad-pixel dialog's threshold: offered as 200, accepted in 0..65535.
inline constexpr int kBadPixelDefaultThreshold = 200;
inline constexpr int kBadPixelThresholdMin = 0;
inline constexpr int kBadPixelThresholdMax = 65535;

// Added to every embossed difference, so a flat frame becomes mid-grey.
inline constexpr int kEmbossBias = 1800;

// Row strip correction: every row is shifted by the mean of the block of
// four rows starting at it (the last three rows use the last block) minus
// its own mean. A frame of fewer than four rows uses all its rows as the
// block.
void StripCorrectRows(int width, int height, std::uint16_t* pixels);

// As StripCorrectRows, but pixels equal to key take no part in either mean
// and are not changed. A block without other pixels has the key as its mean;
// a row without other pixels is not shifted.
void StripCorrectRowsMasked(int width, int height, std::uint16_t* pixels, int key);

// Column strip correction: the same with columns in place of rows.
void StripCorrectColumns(int width, int height, std::uint16_t* pixels);
void StripCorrectColumnsMasked(int width, int height, std::uint16_t* pixels, int key);

// The sum of kernel x pixels over the kernelSize x kernelSize square centred
// at (x, y); the square must lie inside the image.
std::int32_t ConvolveAt(int kernelSize, const int* kernel, int x, int y, int width, const std::uint16_t* pixels);

// Adds a third of the chosen kernel's response (truncated toward zero) to
// every pixel whose kernel lies inside the image; the border keeps its
// values. A kernel index outside 0..2 leaves the image unchanged.
void SharpenFrame(int height, std::uint16_t* pixels, int width, int kernelIndex);

// Histogram equalisation of count pixels into out (out may not be in):
// value i maps to 65535 x (pixels <= i) / count, truncated.
void EqualizeHistogram(const std::uint16_t* in, std::size_t count, std::uint16_t* out);

// Every pixel p becomes 65535 - p.
void InvertFrame(std::uint16_t* pixels, std::size_t count);

// out(x, y) = p(x, y) - p(x - 1, y + 1) + 1800, clamped; column 0 and the
// last row, which have no lower-left neighbour, become 0.
void EmbossFrame(int width, int height, std::uint16_t* pixels);

// Replaces every pixel brighter than the median of its 3 x 3 neighbourhood
// plus threshold by that median (pixels within two of the border are not
// tested), then fills the two-pixel margin from the nearest tested row and
// column. A frame smaller than 5 x 5 has no tested pixel and is left as it
// is.
void CorrectBadPixels(int width, int height, std::uint16_t* pixels, int threshold);

// Block binarisation to 0 and 65535 against the mean of overlapping 8 x 8
// blocks plus 100, then a clean-up of single pixels from their 3 x 3
// neighbourhoods.
void BinarizeFrame(int width, int height, std::uint16_t* pixels);

}  // namespace zel

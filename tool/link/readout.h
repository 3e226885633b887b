// Frame capture pages and the read-out order of the modules' frames.
//
// A module digitises its sensor through several converter channels whose bits
// arrive interleaved: a read-out row of 512 pixels comes as four quarters of
// 256 bytes, one of 640 pixels as five. Rebuilding a frame takes a bit
// de-interleave of each read-out row, then a per-model order of columns and
// rows. The capture type is the model index (0 "TQA" .. 8 "TQH").
//
// Pure functions: the USB transactions that move these pages and bytes stand
// on the link's transport.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol.h"

namespace zel {

inline constexpr int kCaptureTypeCount = 9;

// Command codes of the capture pages (family kFamilyMeasure).
inline constexpr std::uint8_t kCmdCaptureWholeFrame = 0x03;
inline constexpr std::uint8_t kCmdCaptureWindow = 0x04;

// Chunk lengths of a whole-frame capture.
inline constexpr std::size_t kLargeChunkBytes = 128000;
inline constexpr std::size_t kSmallChunkBytes = 102400;
// The assembly area holds whole chunks of the largest frame (640 x 1340:
// 14 chunks of 128,000 bytes), more than the frame's own 1,715,200 bytes.
inline constexpr std::size_t kFrameAssemblyBytes = 14 * kLargeChunkBytes;

// Log texts of the captures (the first a printf format).
inline constexpr std::string_view kLogCaptureCurrentFormat = "CaptureCurrent:%d μA";
inline constexpr std::string_view kLogCaptureInterrupted = "Transmission interruption!";

// --- Bit interleave -------------------------------------------------------

// Where one bit of a rearranged row's byte comes from: quarter (0 = a,
// 1 = b, ...) and bit of the read-out byte in the same byte column.
struct BitSource {
    std::uint8_t quarter;
    std::uint8_t bit;
};

// Output byte k (E0..E3, or E0..E4), bits 0..7.
extern const std::array<std::array<BitSource, 8>, 4> kFourQuarterBits;
extern const std::array<std::array<BitSource, 8>, 5> kFiveQuarterBits;

// The bit sources of a row of 4 or 5 quarters (nullptr-free span; empty for
// any other count).
std::span<const std::array<BitSource, 8>> QuarterBitSources(int quarters);

inline constexpr std::size_t kQuarterBytes = 256;

// De-interleaves one read-out row of quarters x 256 bytes (4 or 5) into the
// rearranged row E0 E1 .. of the same length, whose bytes read as
// little-endian 16-bit read-out pixels. The two may not overlap.
void DeinterleaveRow(const std::uint8_t* readoutRow, int quarters, std::uint8_t* rearranged);

// --- Per-model order --------------------------------------------------------

// Read-out pixels a row of this capture type carries (512 or 640), and the
// frame width it is re-ordered into (384, 512 or 640); 0 for unknown types.
int ReadoutRowPixels(int captureType);
int OutputRowPixels(int captureType);

// Output column x takes read-out pixel ColumnMap(type)[x]; empty for unknown
// types. Read-out pixels no column takes are dropped.
std::span<const std::uint16_t> ColumnMap(int captureType);

// Types 1 and 3: frame row y is read-out row height - 1 - y.
bool RowsBottomUp(int captureType);
// Types 5 and 6: the module sends the frame's two halves in separate chunks.
bool SendsSplitHalves(int captureType);

// --- Whole-frame capture --------------------------------------------------

struct WholeFramePlan {
    int captureType = 0;
    int frameWidth = 0;    // output width
    int frameHeight = 0;
    int readoutWidth = 0;  // pixels per read-out row on the wire
    std::size_t totalBytes = 0;  // height x readout width x 2
    std::size_t chunkBytes = 0;  // 128,000 when totalBytes > 127,999, else 102,400
    int chunkCount = 0;          // ceil(totalBytes / chunkBytes)

    // Bytes the chunks occupy in the assembly area.
    std::size_t AssemblyBytes() const { return chunkBytes * static_cast<std::size_t>(chunkCount); }
    std::size_t ChunkOffset(int chunkIndex) const { return chunkBytes * static_cast<std::size_t>(chunkIndex); }
};

// The transfer of a whole frame; nothing for an unknown type, a width that is
// not the type's frame width, or a frame whose chunks would not fit the
// assembly area.
std::optional<WholeFramePlan> PlanWholeFrame(int captureType, int frameWidth, int frameHeight);

// The 0xEC 0x03 page asking for chunk chunkNumber (from 1). The capture
// argument is sent as its low 16 bits.
Page BuildWholeFrameCapturePage(const WholeFramePlan& plan, int chunkNumber, int captureArgument);

// Types 5 and 6: moves the second half (frame width x height bytes at the
// start of chunk 2) to follow the first half. Does nothing for other types.
// False when the assembly area is too small.
bool JoinSplitHalves(const WholeFramePlan& plan, std::span<std::uint8_t> assembly);

// Rebuilds the frame from the assembled read-out rows (after
// JoinSplitHalves): width x height pixels, rows top-down. False, with dest
// untouched, when either buffer is too small.
bool ReorderWholeFrame(const WholeFramePlan& plan, std::span<const std::uint8_t> assembly,
                       std::span<std::uint16_t> dest);

// --- Window capture ---------------------------------------------------------

// Bytes of a window capture's answer: width x height x 2.
constexpr std::size_t WindowCaptureBytes(int width, int height)
{
    return width <= 0 || height <= 0 ? 0 : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
}

// The 0xEC 0x04 page: capture type, byte count, capture argument and the
// touch window origin (big-endian, twice).
Page BuildWindowCapturePage(int captureType, int frameWidth, int frameHeight, int captureArgument, int touchX,
                            int touchY);

// A window answer is received straight into the raw frame. Types 1 and 3 send
// it big-endian and bottom-up: through the work copy, every pixel gets its
// bytes swapped and its row mirrored. Other types are left as received.
// Does nothing when a buffer holds fewer than width x height pixels.
void ReorderWindowFrame(int captureType, std::span<std::uint16_t> raw, std::span<std::uint16_t> work, int width,
                        int height);

// Swaps the two bytes of every pixel (frames that arrive big-endian).
void SwapFrameBytes(std::span<std::uint16_t> pixels);

// --- Supply current -----------------------------------------------------------

// The supply current in µA measured during the capture: bytes 2..5 of the
// status page that opens the answer, little-endian.
std::int32_t SupplyCurrentFromStatusPage(const Page& statusPage);
// The same read from the reply copy a data transaction hands back, which
// holds the status page's bytes 2..511 from its byte 0.
std::int32_t SupplyCurrentFromDataReply(const Page& reply);

// "CaptureCurrent:%d μA".
std::string CaptureCurrentText(std::int32_t microamps);

}  // namespace zel

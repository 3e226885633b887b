// The module's side of a capture: turns a scene (the frame a capture should
// produce, width x height pixels, rows top-down) into the bytes a module
// sends, the inverse of the read-out order. Used by the emulated module to
// produce frames and by tests to round-trip the read-out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "readout.h"

namespace zel {

// Interleaves one rearranged row (E0 E1 .., quarters x 256 bytes) into the
// read-out row the module sends: the inverse of DeinterleaveRow.
void InterleaveRow(const std::uint8_t* rearranged, int quarters, std::uint8_t* readoutRow);

// The read-out rows of a whole frame, back to back (plan.totalBytes bytes):
// inverse column map (read-out pixels no column takes are 0), inverse row
// order, inverse bit interleave. Empty when the scene is smaller than the
// frame.
std::vector<std::uint8_t> EncodeReadoutRows(const WholeFramePlan& plan, std::span<const std::uint16_t> scene);

// The answer to the capture page of chunk chunkNumber (from 1): chunkBytes
// bytes, padded with padding after the frame's end. Types 5 and 6 send the
// first half of the frame in chunk 1 and the second half from the start of
// chunk 2. Empty for a chunk number outside 1..chunkCount.
std::vector<std::uint8_t> EncodeWholeFrameChunk(const WholeFramePlan& plan, std::span<const std::uint8_t> readoutRows,
                                                int chunkNumber, std::uint8_t padding = 0xFF);

// The answer to a window capture page: width x height pixels, little-endian
// rows top-down; types 1 and 3 big-endian with the rows bottom-up.
std::vector<std::uint8_t> EncodeWindowFrame(int captureType, int width, int height,
                                            std::span<const std::uint16_t> scene);

// The status page that opens a capture's answer: 0xF0 0x00 and the supply
// current in µA at bytes 2..5, little-endian.
Page MakeCaptureStatusPage(std::int32_t microamps);

}  // namespace zel

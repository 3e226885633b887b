// Frame capture on the module link: the whole-frame capture, which asks for
// the frame chunk by chunk and gathers the chunks in the frame assembly
// buffer before re-ordering the read-out, and the window capture, which
// receives one answer straight into the raw frame. Both read the supply
// current the module measured during the capture from the answer's status
// page and log it.
//
// The frame assembly buffer is process-wide and holds whole chunks of the
// largest frame (TQE: 14 chunks of 128,000 bytes); a capture holds it for
// its whole transfer, so two captures never share it.
#pragma once

#include <cstdint>
#include <span>

#include "module_link.h"
#include "readout.h"

namespace zel {

// Whole-frame transfer: sends one 0xEC 0x03 page per chunk and receives each
// chunk's data answer into the assembly buffer, joins the halves of types 5
// and 6, then re-orders the read-out into dest (frameWidth x frameHeight
// pixels, rows top-down). current receives the supply current in µA from the
// last chunk's status page. False on the first failed chunk (no further
// page is sent), or, before any page, when the frame size does not fit the
// capture type or dest; dest and current are then left as they were. Does
// not log.
bool CaptureFrameChunked(ModuleLink& link, int frameHeight, int captureType, int frameWidth,
                         std::span<std::uint16_t> dest, int captureArgument, std::int32_t& current);

// The whole-frame capture of the capture worker: CaptureFrameChunked into the
// raw frame, then logs "CaptureCurrent:%d μA" or, on failure,
// "Transmission interruption!" (each with "\r\n").
bool CaptureFrame(ModuleLink& link, int captureArgument, int captureType, int frameWidth, int frameHeight,
                  std::span<std::uint16_t> raw);

// Where a window capture puts its answer: the raw frame of the current frame
// size, the whole-frame work copy (scratch for types 1 and 3), and the touch
// window origin sent to the module.
struct WindowCaptureTarget {
    int frameWidth = 0;
    int frameHeight = 0;
    std::span<std::uint16_t> raw;
    std::span<std::uint16_t> work;
    int touchX = 0;
    int touchY = 0;
};

// Window capture: sends the 0xEC 0x04 page and receives width x height x 2
// bytes into the raw frame; types 1 and 3 are then byte-swapped and mirrored
// through the work copy. Logs "CaptureCurrent:%d μA" on success and
// "Transmission interruption\r\n" on failure, each followed by "\r\n". A
// failed answer leaves the raw frame as it was. A buffer smaller than the
// frame fails the same way before any page is sent.
bool CaptureFrameWithCurrent(ModuleLink& link, int captureArgument, int captureType,
                             const WindowCaptureTarget& target);

}  // namespace zel

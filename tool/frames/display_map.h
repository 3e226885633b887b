// Mapping of a 16-bit frame to the 8-bit display bitmap with a window width
// and level, the round mask, and the geometry of the fitted, zoomed and
// panned picture that the pixel read-out under the mouse uses. No widgets:
// the view paints, zooms and pans.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zel {

// Window width and level clamped to 1..65535, with whether each had to be
// clamped (the view then resets that value's drag offset).
struct WindowLevel {
    int width = 1;
    int level = 1;
    bool widthClamped = false;
    bool levelClamped = false;
};
WindowLevel ClampWindowLevel(int windowWidth, int windowLevel);

// Grey of one 16-bit value: 0 below low = (2 WL - WW) / 2 + 0.5, 255 above
// high = (2 WL + WW) / 2 + 0.5, else (v - low) * 255 / WW truncated.
// WW and WL must already be clamped.
std::uint8_t MapGrey(std::uint16_t value, int windowWidth, int windowLevel);

// Copies the display region (x, y, width, height) of a frame of frameWidth
// columns into displayCopy, row by row. False (nothing copied) when the region
// does not lie inside the frame or a buffer is too small.
bool CopyDisplayRegion(std::span<const std::uint16_t> frame, int frameWidth, int frameHeight, int x, int y,
                       int width, int height, std::span<std::uint16_t> displayCopy);

// Maps width x height pixels (rows top-down) into the 8-bit bitmap: frame row
// y goes to bitmap row height - 1 - y, stride bytes a row. With roundMask,
// every pixel farther than height / 2 from (width / 2, height / 2) becomes
// 255. WW and WL are clamped first; the clamped values are returned. Maps
// nothing when a buffer is too small or stride < width.
WindowLevel MapWindowLevel(std::span<const std::uint16_t> pixels, int width, int height, int windowWidth,
                           int windowLevel, bool roundMask, std::span<std::uint8_t> bitmap, int stride);

// The automatic window level: the mean of the window (x, y, width, height)
// of a frame of frameWidth x frameHeight pixels, a 64-bit sum divided by the
// pixel count, truncated. 0 when the window is empty or does not lie inside
// the frame, or the frame holds fewer pixels than that.
int WindowMean(std::span<const std::uint16_t> frame, int frameWidth, int frameHeight, int x, int y, int width,
               int height);

// The picture fitted into the client area: the scale and the fitted size.
struct FittedPicture {
    float scale = 0;
    float width = 0;
    float height = 0;
};
FittedPicture FitPicture(int clientWidth, int clientHeight, int bitmapWidth, int bitmapHeight);

// How the picture sits in the view.
struct PictureView {
    int clientWidth = 0, clientHeight = 0;
    FittedPicture fit;
    bool fitted = true;  // fit flag: centred at the fitted size, zoom and pan ignored
    float zoom = 0;      // 0: not zoomed
    int panX = 0, panY = 0;
};

// Where the picture is drawn: left, top, width, height in client pixels.
struct PictureRect {
    int left = 0, top = 0, width = 0, height = 0;
};
PictureRect PlacePicture(const PictureView& view);

// The zoom after one wheel step: 0 (not zoomed) first becomes 1; a positive
// delta adds 0.2 (at most 120), any other subtracts 0.1 (at least 0.2).
float WheelZoom(float zoom, int wheelDelta);

// The display pixel (column, row) under the mouse, or nothing when the mouse
// is outside a displayWidth x displayHeight picture.
struct PixelPos {
    int column = 0;
    int row = 0;
};
std::optional<PixelPos> PixelUnderMouse(const PictureView& view, int mouseX, int mouseY, int displayWidth,
                                        int displayHeight);

// "Pos( X:%d Y:%d ) Value:%d,%d": column, row, the display grey and the raw
// 16-bit value there.
std::string PixelReadoutText(PixelPos pos, std::uint8_t grey, std::uint16_t rawValue);

}  // namespace zel

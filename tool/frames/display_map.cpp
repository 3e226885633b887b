/*
 * Turns 16-bit frames into the 8-bit picture the view draws and maps mouse positions back to
 * pixels. Window width and level are clamped to 1..65535 and set a linear grey ramp, which
 * MapWindowLevel writes into a bottom-up bitmap, optionally whitening outside a centre disc.
 * PlacePicture and PixelUnderMouse share the margin and zoom arithmetic, so the rectangle drawn
 * and the pixel read back agree.
 */
#include "display_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zel {

WindowLevel ClampWindowLevel(int windowWidth, int windowLevel)
{
    WindowLevel wl;
    wl.width = std::clamp(windowWidth, 1, 65535);
    wl.level = std::clamp(windowLevel, 1, 65535);
    // The flags report whether the caller's values were changed; a width of 0, for example,
    // becomes 1 with widthClamped set.
    wl.widthClamped = wl.width != windowWidth;
    wl.levelClamped = wl.level != windowLevel;
    return wl;
}

namespace {

struct GreyRamp {
    double low, high, scale;

    // Since high - low equals ww, scale is 255 / ww. For example, ww 100 and wl 1000 give low
    // 950.5, high 1050.5 and scale 2.55, so a value of 1000 maps to 126.
    GreyRamp(int ww, int wl)
        : low((2.0 * wl - ww) * 0.5 + 0.5), high((2.0 * wl + ww) * 0.5 + 0.5), scale(255.0 / (high - low))
    {
    }

    std::uint8_t operator()(std::uint16_t v) const
    {
        if (v < low)
            return 0;
        if (v > high)
            return 255;
        const double g = (v - low) * scale;
        return g > 255.0 ? 255 : static_cast<std::uint8_t>(g);
    }
};

}  // namespace

std::uint8_t MapGrey(std::uint16_t value, int windowWidth, int windowLevel)
{
    return GreyRamp(windowWidth, windowLevel)(value);
}

bool CopyDisplayRegion(std::span<const std::uint16_t> frame, int frameWidth, int frameHeight, int x, int y,
                       int width, int height, std::span<std::uint16_t> displayCopy)
{
    // The region must lie inside the frame; a zero width or height copies nothing and still
    // succeeds.
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > frameWidth || y + height > frameHeight)
        return false;
    const auto fw = static_cast<std::size_t>(frameWidth);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (frame.size() < fw * static_cast<std::size_t>(frameHeight) || displayCopy.size() < w * h)
        return false;
    for (std::size_t row = 0; row < h; ++row)
        std::memcpy(displayCopy.data() + row * w, frame.data() + (row + static_cast<std::size_t>(y)) * fw + x,
                    w * sizeof(std::uint16_t));
    return true;
}

WindowLevel MapWindowLevel(std::span<const std::uint16_t> pixels, int width, int height, int windowWidth,
                           int windowLevel, bool roundMask, std::span<std::uint8_t> bitmap, int stride)
{
    const WindowLevel wl = ClampWindowLevel(windowWidth, windowLevel);
    // Bad sizes leave the bitmap untouched, but the clamped window is still returned.
    if (width <= 0 || height <= 0 || stride < width)
        return wl;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const auto s = static_cast<std::size_t>(stride);
    if (pixels.size() < w * h || bitmap.size() < s * h)
        return wl;

    const GreyRamp ramp(wl.width, wl.level);
    const int cx = width / 2;
    const int cy = height / 2;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint16_t* src = pixels.data() + y * w;
        // Source row y goes to bitmap row h - 1 - y, which gives bottom-up rows. Bytes of a row
        // beyond width are left as they were.
        std::uint8_t* dst = bitmap.data() + (h - 1 - y) * s;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t grey = ramp(src[x]);
            if (roundMask) {
                // Distance from single-precision squares; outside the disc
                // of radius height / 2 the picture is white.
                const float dx = static_cast<float>(static_cast<int>(x) - cx);
                const float dy = static_cast<float>(static_cast<int>(y) - cy);
                // In a 100 x 100 image the centre is (50, 50), so the corner pixel (0, 0) lies
                // about 70.7 away and turns white.
                if (std::sqrt(dx * dx + dy * dy) > static_cast<float>(cy))
                    grey = 255;
            }
            dst[x] = grey;
        }
    }
    return wl;
}

int WindowMean(std::span<const std::uint16_t> frame, int frameWidth, int frameHeight, int x, int y, int width,
               int height)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > frameWidth || y + height > frameHeight)
        return 0;
    const auto fw = static_cast<std::size_t>(frameWidth);
    if (frame.size() < fw * static_cast<std::size_t>(frameHeight))
        return 0;
    std::uint64_t sum = 0;
    for (int row = y; row < y + height; ++row) {
        const std::uint16_t* p = frame.data() + static_cast<std::size_t>(row) * fw + static_cast<std::size_t>(x);
        for (int col = 0; col < width; ++col)
            sum += p[col];
    }
    return static_cast<int>(sum / (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)));
}

FittedPicture FitPicture(int clientWidth, int clientHeight, int bitmapWidth, int bitmapHeight)
{
    FittedPicture fit;
    if (bitmapWidth <= 0 || bitmapHeight <= 0)
        return fit;
    const float cw = static_cast<float>(clientWidth);
    const float ch = static_cast<float>(clientHeight);
    const float bw = static_cast<float>(bitmapWidth);
    const float bh = static_cast<float>(bitmapHeight);
    // Fitting to the width is tried first and kept only when the resulting height is strictly
    // below the client's. A 100 x 100 bitmap in an 800 x 600 client fails that test and gets scale
    // 6 and 600 x 600.
    fit.scale = cw / bw;
    if (fit.scale * bh < ch) {
        fit.width = cw;
        fit.height = fit.scale * bh;
    } else {
        fit.scale = ch / bh;
        fit.width = fit.scale * bw;
        fit.height = ch;
    }
    return fit;
}

namespace {

// Half the free room beside and above the fitted picture, truncated.
float MarginX(const PictureView& v) { return std::trunc((static_cast<float>(v.clientWidth) - v.fit.width) * 0.5f); }
float MarginY(const PictureView& v) { return std::trunc((static_cast<float>(v.clientHeight) - v.fit.height) * 0.5f); }

// Top-left corner of the picture zoomed by z about the client area's centre.
int ZoomedLeft(const PictureView& v, float z)
{
    // Gives the fitted left edge scaled about the client centre, plus the pan. With client width
    // 800 and fitted width 600 the margin is 100, and zoom 2 gives 200 - 400 = -200 before
    // panning, so the 1200-wide picture stays centred at 400.
    return static_cast<int>(z * MarginX(v) + (1 - z) * static_cast<float>(v.clientWidth / 2) +
                            static_cast<float>(v.panX));
}
int ZoomedTop(const PictureView& v, float z)
{
    return static_cast<int>(z * MarginY(v) + (1 - z) * static_cast<float>(v.clientHeight / 2) +
                            static_cast<float>(v.panY));
}

}  // namespace

PictureRect PlacePicture(const PictureView& view)
{
    PictureRect r;
    const int fw = static_cast<int>(view.fit.width);
    const int fh = static_cast<int>(view.fit.height);
    // A zoom of 0 means unzoomed but still panned, while a fitted view ignores the pan.
    if (view.fitted || view.zoom == 0.0f) {
        r.width = fw;
        r.height = fh;
        r.left = (view.clientWidth - fw) / 2 + (view.fitted ? 0 : view.panX);
        r.top = (view.clientHeight - fh) / 2 + (view.fitted ? 0 : view.panY);
        return r;
    }
    r.left = ZoomedLeft(view, view.zoom);
    r.top = ZoomedTop(view, view.zoom);
    r.width = static_cast<int>(view.fit.width * view.zoom);
    r.height = static_cast<int>(view.fit.height * view.zoom);
    return r;
}

float WheelZoom(float zoom, int wheelDelta)
{
    // Zoom 0 starts from 1. Each notch up adds 0.2, up to 120, and each notch down subtracts 0.1,
    // down to 0.2, so 1 becomes 1.2 or 0.9.
    if (zoom == 0.0f)
        zoom = 1.0f;
    if (wheelDelta > 0)
        return std::min(zoom + 0.2f, 120.0f);
    return std::max(zoom - 0.1f, 0.2f);
}

std::optional<PixelPos> PixelUnderMouse(const PictureView& view, int mouseX, int mouseY, int displayWidth,
                                        int displayHeight)
{
    const float s = view.fit.scale;
    // A non-positive scale gives no pixel, which also keeps the divisions below from dividing by
    // zero.
    if (s <= 0.0f)
        return std::nullopt;
    const float z = view.zoom;
    PixelPos pos;
    if (z == 0.0f || z == 1.0f) {
        pos.column = static_cast<int>(static_cast<float>(mouseX - view.panX - static_cast<int>(MarginX(view))) / s);
        pos.row = static_cast<int>(static_cast<float>(mouseY - view.panY - static_cast<int>(MarginY(view))) / s);
    } else {
        // Dividing by z * s, the on-screen size of one display pixel, turns the offset from the
        // zoomed corner into a column or a row.
        pos.column = static_cast<int>(static_cast<float>(mouseX - ZoomedLeft(view, z)) / (z * s));
        pos.row = static_cast<int>(static_cast<float>(mouseY - ZoomedTop(view, z)) / (z * s));
    }
    if (pos.column < 0 || pos.column >= displayWidth || pos.row < 0 || pos.row >= displayHeight)
        return std::nullopt;
    return pos;
}

std::string PixelReadoutText(PixelPos pos, std::uint8_t grey, std::uint16_t rawValue)
{
    char text[96];
    std::snprintf(text, sizeof text, "Pos( X:%d Y:%d ) Value:%d,%d", pos.column, pos.row, grey, rawValue);
    return text;
}

}  // namespace zel

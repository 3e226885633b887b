/*
 * Tests how 16-bit frame values map to 8-bit greys through a window width and level, and how both
 * are clamped. Also covers filling a bottom-up bitmap with padded rows and an optional round mask,
 * copying a sub-rectangle of a frame, and the view geometry that fits, zooms and pans the picture
 * and finds the pixel under the mouse.
 */
#include <gtest/gtest.h>

#include <vector>

#include "display_map.h"
#include "models.h"

using namespace zel;

TEST(WindowLevel, GreyEdges)
{
    struct Case {
        int ww, wl;
        std::uint16_t value;
        std::uint8_t grey;
    } cases[] = {
        // WL 23500, WW 1500: low 22750.5, high 24250.5.
        {1500, 23500, 0, 0},
        {1500, 23500, 22750, 0},
        {1500, 23500, 22751, 0},
        {1500, 23500, 23500, 127},
        {1500, 23500, 24250, 254},
        {1500, 23500, 24251, 255},
        {1500, 23500, 65535, 255},
        // WW 1: everything above the level is white.
        {1, 23500, 23499, 0},
        {1, 23500, 23500, 0},
        {1, 23500, 23501, 255},
        // The widest window.
        {65535, 32768, 0, 0},
        {65535, 32768, 1, 0},
        {65535, 32768, 32768, 127},
        {65535, 32768, 65535, 254},
    };
    // 24250 lies 1499.5 above the low edge, just under the full 1500, and maps to 254. The value
    // 255 is reached only beyond the high edge.
    for (const Case& c : cases)
        EXPECT_EQ(MapGrey(c.value, c.ww, c.wl), c.grey) << c.ww << " " << c.wl << " " << c.value;
}

TEST(WindowLevel, ClampsToOneThrough65535)
{
    struct Case {
        int ww, wl, width, level;
        bool widthClamped, levelClamped;
    } cases[] = {
        {1500, 23500, 1500, 23500, false, false},
        {0, 23500, 1, 23500, true, false},
        {70000, 23500, 65535, 23500, true, false},
        {1500, -5, 1500, 1, false, true},
        {-1, 65536, 1, 65535, true, true},
        {1, 65535, 1, 65535, false, false},
    };
    for (const Case& c : cases) {
        // Both values are forced into 1..65535, and each flag reports whether its value was
        // changed.
        const WindowLevel wl = ClampWindowLevel(c.ww, c.wl);
        EXPECT_EQ(wl.width, c.width);
        EXPECT_EQ(wl.level, c.level);
        EXPECT_EQ(wl.widthClamped, c.widthClamped);
        EXPECT_EQ(wl.levelClamped, c.levelClamped);
    }
}

TEST(WindowLevel, MapsRowsBottomUpAndKeepsThePadding)
{
    // DisplayStride rounds a row up to a multiple of 4 bytes: 6 becomes 8.
    const int w = 6, h = 3, stride = DisplayStride(w);
    ASSERT_EQ(stride, 8);
    std::vector<std::uint16_t> frame(w * h, 0);
    for (int x = 0; x < w; ++x)
        frame[x] = 65535;  // top row white
    std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(stride) * h, 0xAB);
    // Width 0 is clamped to 1 and the returned WindowLevel reports it. With level 100, value 0
    // maps to black and 65535 to white.
    const WindowLevel used = MapWindowLevel(frame, w, h, 0, 100, false, bitmap, stride);
    EXPECT_EQ(used.width, 1);
    EXPECT_TRUE(used.widthClamped);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(bitmap[2 * stride + x], 255);  // frame row 0 is the last bitmap row
        EXPECT_EQ(bitmap[x], 0);
    }
    // Bytes 6 and 7 are the first bitmap row's padding. They keep their 0xAB.
    EXPECT_EQ(bitmap[6], 0xAB);
    EXPECT_EQ(bitmap[7], 0xAB);
    // Too small a bitmap maps nothing.
    std::vector<std::uint8_t> small(stride * h - 1, 0xAB);
    MapWindowLevel(frame, w, h, 1500, 23500, false, small, stride);
    // The bitmap is one byte short of stride * height, so nothing is written at all.
    EXPECT_EQ(small[0], 0xAB);
}

TEST(WindowLevel, RoundMaskWhitensOutsideTheDisc)
{
    // 512 x 250: disc of radius 125 about (256, 125).
    const ModelGeometry g = SelectModelGeometry(0);
    // Every pixel sits at the level, so inside the disc each maps to 127.
    std::vector<std::uint16_t> frame(512 * 250, 23500);
    std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(g.displayStride) * 250);
    MapWindowLevel(frame, 512, 250, 1500, 23500, true, bitmap, g.displayStride);
    // Frame row y is bitmap row 249 - y because the bitmap is bottom-up. Model 0's display stride
    // is 512, so row offsets use 512.
    auto grey = [&](int x, int y) { return bitmap[static_cast<std::size_t>(249 - y) * 512 + x]; };
    EXPECT_EQ(grey(256, 125), 127);
    EXPECT_EQ(grey(381, 125), 127);  // distance exactly 125 keeps its grey
    EXPECT_EQ(grey(256, 0), 127);
    EXPECT_EQ(grey(131, 125), 127);
    EXPECT_EQ(grey(382, 125), 255);
    EXPECT_EQ(grey(0, 0), 255);
    EXPECT_EQ(grey(256 + 89, 125 + 89), 255);  // 125.87 away
    EXPECT_EQ(grey(256 + 88, 125 + 88), 127);  // 124.45 away
}

TEST(WindowLevel, CopiesTheDisplayRegion)
{
    std::vector<std::uint16_t> frame(4 * 3);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint16_t> copy(4);
    // A 2 x 2 region at (1, 1) in a 4-wide frame covers indices 1*4+1 = 5, 6, 9 and 10.
    ASSERT_TRUE(CopyDisplayRegion(frame, 4, 3, 1, 1, 2, 2, copy));
    EXPECT_EQ(copy, (std::vector<std::uint16_t>{5, 6, 9, 10}));
    // x = 3 with width 2 runs past the frame width of 4.
    EXPECT_FALSE(CopyDisplayRegion(frame, 4, 3, 3, 0, 2, 2, copy));
    // The whole 4 x 3 frame is 12 values, more than the 4-element destination holds.
    EXPECT_FALSE(CopyDisplayRegion(frame, 4, 3, 0, 0, 4, 3, copy));
}

TEST(PictureGeometry, FitPlaceAndReadOut)
{
    // A 512 x 250 bitmap in a 1024 x 768 client area: scale 2, 1024 x 500,
    // 134 pixels above and below.
    PictureView view;
    view.clientWidth = 1024;
    view.clientHeight = 768;
    view.fit = FitPicture(1024, 768, 512, 250);
    EXPECT_FLOAT_EQ(view.fit.scale, 2.0f);
    EXPECT_FLOAT_EQ(view.fit.width, 1024.0f);
    EXPECT_FLOAT_EQ(view.fit.height, 500.0f);
    const PictureRect r = PlacePicture(view);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 134);
    EXPECT_EQ(r.width, 1024);
    EXPECT_EQ(r.height, 500);

    // Column 21 / 2 = 10. Row (175 - 134) / 2 = 20.5, which truncates to 20.
    auto pos = PixelUnderMouse(view, 21, 175, 512, 250);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->column, 10);
    EXPECT_EQ(pos->row, 20);
    EXPECT_EQ(PixelReadoutText(*pos, 127, 23500), "Pos( X:10 Y:20 ) Value:127,23500");
    EXPECT_FALSE(PixelUnderMouse(view, 10, 100, 512, 250));  // above the picture
    // y = 700 is below the picture's bottom edge at 134 + 500 = 634.
    EXPECT_FALSE(PixelUnderMouse(view, 1023, 700, 512, 250));

    // Zoom 2 about the centre, panned by (0, 10).
    view.fitted = false;
    view.zoom = 2.0f;
    view.panY = 10;
    // Scale becomes 2 x 2 = 4, giving 2048 x 1000. Left is (1024 - 2048) / 2 = -512, and top is
    // (768 - 1000) / 2 + 10 = -106.
    const PictureRect z = PlacePicture(view);
    EXPECT_EQ(z.left, -512);
    EXPECT_EQ(z.top, -106);
    EXPECT_EQ(z.width, 2048);
    EXPECT_EQ(z.height, 1000);
    // Column (532 + 512) / 4 = 261 and row (34 + 106) / 4 = 35.
    pos = PixelUnderMouse(view, 532, 34, 512, 250);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->column, 261);
    EXPECT_EQ(pos->row, 35);

    // A tall client area fits the height.
    const FittedPicture tall = FitPicture(400, 1000, 512, 250);
    EXPECT_FLOAT_EQ(tall.width, 400.0f);
    // Here the height limits the fit: 500 / 250 = 2 is smaller than 2000 / 512.
    const FittedPicture wide = FitPicture(2000, 500, 512, 250);
    EXPECT_FLOAT_EQ(wide.scale, 2.0f);
    EXPECT_FLOAT_EQ(wide.width, 1024.0f);
    EXPECT_FLOAT_EQ(wide.height, 500.0f);
}

TEST(PictureGeometry, WheelZoomSteps)
{
    // A positive delta zooms in, and a zero or negative delta zooms out. From a zoom of 0 the
    // steps land on 1.2 and 0.9, and stepping in from 119.9 stops at 120.
    EXPECT_FLOAT_EQ(WheelZoom(0.0f, 120), 1.2f);
    EXPECT_FLOAT_EQ(WheelZoom(0.0f, -120), 0.9f);
    EXPECT_FLOAT_EQ(WheelZoom(0.0f, 0), 0.9f);
    EXPECT_FLOAT_EQ(WheelZoom(0.25f, -120), 0.2f);
    EXPECT_FLOAT_EQ(WheelZoom(119.9f, 120), 120.0f);
}

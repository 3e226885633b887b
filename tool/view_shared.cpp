// The display and capture state the image commands, the per-frame pipeline
// and the calibration share with the display and the capture worker: the
// committed window width and level with their drag offsets, and the window/
// level mapping of the raw frame or the work copy into the display bitmap.
// Kept minimal: the display's redisplay and the capture worker take it over.
#include "display_map.h"
#include "res/resource.h"
#include "view.h"

void CZelViewView::SetWindowLevel(int width, int level, int widthDrag, int levelDrag)
{
    window_width_ = width;
    window_level_ = level;
    width_drag_ = widthDrag;
    level_drag_ = levelDrag;
}

void CZelViewView::MapPixels(std::span<const std::uint16_t> pixels, int windowWidth, int windowLevel,
                             bool roundMask)
{
    const zel::WindowLevel wl = zel::ClampWindowLevel(windowWidth, windowLevel);
    // A value out of range becomes the committed one, without its drag.
    if (wl.widthClamped) {
        window_width_ = wl.width;
        width_drag_ = 0;
    }
    if (wl.levelClamped) {
        window_level_ = wl.level;
        level_drag_ = 0;
    }
    Panel().SetText(IDC_WW, std::to_string(wl.width));
    Panel().SetText(IDC_WL, std::to_string(wl.level));
    const zel::ModelGeometry& g = geometry_;
    zel::MapWindowLevel(pixels, g.displayWidth, g.displayHeight, wl.width, wl.level, roundMask, buffers_.display,
                        g.displayStride);
}

void CZelViewView::MapWindowLevelRoi(int windowWidth, int windowLevel)
{
    const zel::ModelGeometry& g = geometry_;
    if (!zel::CopyDisplayRegion(buffers_.raw, g.frameWidth, g.frameHeight, g.displayX, g.displayY, g.displayWidth,
                                g.displayHeight, buffers_.displayCopy))
        return;
    MapPixels(buffers_.displayCopy, windowWidth, windowLevel, round_mask_);
}

void CZelViewView::MapWindowLevelFrame(int windowWidth, int windowLevel)
{
    MapPixels(buffers_.work, windowWidth, windowLevel, false);
}

/*
 * Plain helpers for the capture and automatic-gain runs: a check of the touch-window origin
 * against a model row, printf formatting into a bounded buffer, the numbered paths of one
 * collected image and the two reference paths. Two buffer operations average frames that lie back
 * to back and cut a window out of a frame. Neither of them writes to out unless all its checks
 * pass.
 */
#include "capture_run.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace zel {

TouchOriginCheck CheckTouchOrigin(const ModelRow& model, int x, int y)
{
    if (x < 0 || y < 0)
        return TouchOriginCheck::Negative;
    const std::string_view name = model.name;
    // If the window is 192 wide, x must be below 64, so x=64 gives OutOfLimit. For "TQB" and "TQD"
    // the y limit is 1, so only y=0 passes.
    const int yLimit = (name == "TQB" || name == "TQD") ? 1 : model.windowHeight - kTouchWindowSide;
    if (x >= model.windowWidth - kTouchWindowSide || y >= yLimit)
        return TouchOriginCheck::OutOfLimit;
    return TouchOriginCheck::Ok;
}

std::string FormatRunText(const char* format, int value)
{
    // snprintf cuts off output longer than 159 characters; the format must take exactly the int
    // arguments passed.
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormatRunText(const char* format, int first, int second)
{
    char text[160];
    std::snprintf(text, sizeof text, format, first, second);
    return text;
}

CollectedImageFiles CollectedFiles(const std::filesystem::path& startFolder, int counter)
{
    char number[16];
    // Counter 7 gives "00007" and the files Capture/ORG00007.raw, 00007.raw, 10000007.raw,
    // ORG10000007.raw and 00007.bmp.
    std::snprintf(number, sizeof number, "%05d", counter);
    const std::filesystem::path folder = startFolder / kCaptureFolder;
    const std::string n = number;
    return {folder / ("ORG" + n + ".raw"), folder / (n + ".raw"), folder / ("100" + n + ".raw"),
            folder / ("ORG100" + n + ".raw"), folder / (n + ".bmp")};
}

std::filesystem::path DarkReferenceFile(const std::filesystem::path& startFolder)
{
    return startFolder / "RawImages" / "RL.raw";
}

std::filesystem::path BrightReferenceFile(const std::filesystem::path& startFolder)
{
    return startFolder / "RawImages" / "RH.raw";
}

bool AverageFrames(std::span<const std::uint16_t> frames, std::size_t framePixels, int count,
                   std::span<std::uint16_t> out)
{
    if (count <= 0 || framePixels == 0 || out.size() < framePixels ||
        frames.size() / framePixels < static_cast<std::size_t>(count))
        return false;
    for (std::size_t i = 0; i < framePixels; ++i) {
        // The sum is kept in 32 bits. Frames are counted from the start of the span, so averaging
        // from a later frame needs a span that starts at that frame.
        std::uint32_t sum = 0;
        for (int f = 0; f < count; ++f)
            sum += frames[static_cast<std::size_t>(f) * framePixels + i];
        out[i] = static_cast<std::uint16_t>(sum / static_cast<std::uint32_t>(count));
    }
    return true;
}

bool CutWindow(std::span<const std::uint16_t> frame, int frameWidth, int frameHeight, int x, int y, int width,
               int height, std::span<std::uint16_t> out)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > frameWidth || y + height > frameHeight ||
        frame.size() < static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(frameHeight) ||
        out.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return false;
    for (int r = 0; r < height; ++r) {
        // Row r of the window starts at (y+r)*frameWidth+x: with frameWidth 200 and (x, y) = (10,
        // 5), row 0 starts at element 1010.
        const std::size_t from = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(frameWidth) +
                                 static_cast<std::size_t>(x);
        const std::size_t to = static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(from), width,
                    out.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return true;
}

}  // namespace zel

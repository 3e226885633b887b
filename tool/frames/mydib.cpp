/*
 * Builds an 8-bit greyscale BMP in memory and writes it to disk. The constructor copies the
 * bottom-up pixel rows and fills an info block: the 40-byte-style header fields followed by a grey
 * palette. FileBytes prefixes the 'BM' file header and SaveFile writes the result whole. A
 * rejected size or pixel buffer leaves the info empty, and both FileBytes and SaveFile check
 * HasInfo first.
 */
#include "mydib.h"

#include <algorithm>

#include "imagefile.h"
#include "protocol.h"

namespace zel {

MyDib::MyDib(int width, int height, std::span<const std::uint8_t> pixels)
{
    if (width <= 0 || height <= 0)
        return;
    const std::size_t imageSize = RowBytes(width) * static_cast<std::size_t>(height);
    // Too few pixels, or an image too large for a positive 32-bit size field, leaves the bitmap
    // empty.
    if (pixels.size() < imageSize || imageSize > 0x7FFFFFFF)
        return;
    width_ = width;
    height_ = height;
    // Only imageSize bytes are kept; any extra pixels are ignored.
    bits_.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(imageSize));

    info_.assign(kInfoBytes, 0);
    std::uint8_t* h = info_.data();
    PutLe32(h + 0, static_cast<std::uint32_t>(kInfoHeaderBytes));
    PutLe32(h + 4, static_cast<std::uint32_t>(width));
    PutLe32(h + 8, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    PutLe16(h + 12, 1);                                   // planes
    PutLe16(h + 14, 8);                                   // bits per pixel
    PutLe32(h + 16, 0);                                   // no compression
    PutLe32(h + 20, static_cast<std::uint32_t>(imageSize));
    PutLe32(h + 24, kPixelsPerMetre);
    PutLe32(h + 28, kPixelsPerMetre);
    PutLe32(h + 32, kPaletteEntries);  // colours used
    PutLe32(h + 36, kPaletteEntries);  // important colours
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        std::uint8_t* entry = h + kInfoHeaderBytes + 4 * i;
        // Entry i is grey i, so a pixel value v is shown as grey v and 255 as white.
        entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);  // blue, green, red
        entry[3] = 0;
    }
}

std::vector<std::uint8_t> MyDib::FileBytes() const
{
    if (!HasInfo())
        return {};
    // The file size is the pixel offset plus the pixel bytes, and both go into the header.
    std::vector<std::uint8_t> file(kPixelOffset + bits_.size());
    std::uint8_t* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    PutLe32(p + 2, static_cast<std::uint32_t>(file.size()));
    // The two reserved fields are zero.
    PutLe32(p + 6, 0);
    PutLe32(p + 10, static_cast<std::uint32_t>(kPixelOffset));
    std::copy(info_.begin(), info_.end(), p + kFileHeaderBytes);
    std::copy(bits_.begin(), bits_.end(), p + kPixelOffset);
    return file;
}

IoResult MyDib::SaveFile(const std::filesystem::path& path) const
{
    if (!HasInfo())
        return IoResult::Failure(kMsgDibInfoMissing);
    if (!WriteWholeFile(path, FileBytes()))
        return IoResult::Failure(kMsgBmpCreateFailed);
    return IoResult::Success();
}

IoResult SaveBitmapFile(const std::filesystem::path& path, std::span<const std::uint8_t> pixels, int height,
                        int width)
{
    // height and width are taken in that order and passed on to the constructor as width, height.
    return MyDib(width, height, pixels).SaveFile(path);
}

}  // namespace zel

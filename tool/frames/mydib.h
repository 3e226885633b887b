// MyDib: the 8-bit grey bitmap of the display and of BMP files. Rows are
// stored bottom-up (last picture row first), each padded to 4 bytes; the
// palette holds 256 grey entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace zel {

// Outcome of a file operation: on failure, the text the view shows.
struct IoResult {
    bool ok = true;
    std::string_view message;

    explicit operator bool() const { return ok; }
    static IoResult Success() { return {}; }
    static IoResult Failure(std::string_view text) { return {false, text}; }
};

inline constexpr std::string_view kMsgDibInfoMissing = "DIB信息不存在！";
inline constexpr std::string_view kMsgBmpCreateFailed = "建立文件失败！";

class MyDib {
public:
    static constexpr std::size_t kInfoHeaderBytes = 40;
    static constexpr std::size_t kPaletteEntries = 256;
    static constexpr std::size_t kInfoBytes = kInfoHeaderBytes + kPaletteEntries * 4;
    static constexpr std::size_t kFileHeaderBytes = 14;
    static constexpr std::size_t kPixelOffset = kFileHeaderBytes + kInfoBytes;  // 1078
    static constexpr std::int32_t kPixelsPerMetre = 3780;

    // Bytes per stored row: ((8 * width + 31) / 32) * 4.
    static constexpr std::size_t RowBytes(int width)
    {
        return static_cast<std::size_t>((8 * static_cast<long long>(width) + 31) / 32 * 4);
    }

    // An empty bitmap: no info block, nothing to save.
    MyDib() = default;
    // Copies RowBytes(width) * height bytes of pixels that are already laid
    // out bottom-up with 4-byte-aligned rows. A size that is not positive, or
    // fewer pixel bytes than that, leaves the bitmap empty.
    MyDib(int width, int height, std::span<const std::uint8_t> pixels);

    bool HasInfo() const { return !info_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::size_t Stride() const { return RowBytes(width_); }
    std::size_t ImageSize() const { return bits_.size(); }
    // Info header (40 bytes) followed by the palette (256 x blue, green, red, 0).
    std::span<const std::uint8_t> Info() const { return info_; }
    // Pixel rows, bottom-up.
    std::span<const std::uint8_t> Bits() const { return bits_; }

    // The whole BMP file: file header, info header, palette, pixel rows.
    std::vector<std::uint8_t> FileBytes() const;

    // Writes the BMP file. Fails with "DIB信息不存在！" for an empty bitmap and
    // "建立文件失败！" when the file cannot be created or written (a partly
    // written file is removed).
    IoResult SaveFile(const std::filesystem::path& path) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> info_;
    std::vector<std::uint8_t> bits_;
};

// Wraps pixels (bottom-up rows of RowBytes(width) bytes; width a multiple of
// 4 for plain unpadded rows) in a MyDib and saves it as a BMP file.
IoResult SaveBitmapFile(const std::filesystem::path& path, std::span<const std::uint8_t> pixels, int height,
                        int width);

}  // namespace zel

/*
 * Reads and writes headerless 16-bit raw frames, counts the frames a raw file holds, works out the
 * frame stepping for the previous/next buttons, and encodes the display bitmap as JPEG through Qt.
 * Every raw path sizes a frame with RawFrameBytes, so a zero or negative width or height makes any
 * write, scan or read fail. Pixel buffers go to and from disk as plain bytes, which the
 * static_assert ties to a little-endian host. Whole-file writes go through WriteWholeFile, which
 * removes a file it could not finish; frame numbers count from 1.
 */
#include "imagefile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace zel {

// Raw files are little-endian and are written and read straight from the
// pixel buffers.
static_assert(std::endian::native == std::endian::little, "raw frames are read and written in host order");

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes all bytes; closes the file and reports whether everything reached it.
bool WriteAndClose(std::FILE* f, std::span<const std::uint8_t> bytes)
{
    // An empty span skips fwrite, so writing zero bytes still succeeds and leaves an empty file.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Flush and close run even after a failed write so the handle is always released; ok sits
    // after the call so && cannot skip it.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::span<const std::uint8_t> AsBytes(std::span<const std::uint16_t> pixels, std::uint64_t count)
{
    // count is in 16-bit values and the span is twice that in bytes, e.g. a 512 x 250 frame is
    // 128000 values, 256000 bytes.
    return {reinterpret_cast<const std::uint8_t*>(pixels.data()), static_cast<std::size_t>(count) * 2};
}

bool HoldsFrame(std::span<const std::uint16_t> pixels, int width, int height)
{
    const std::uint64_t bytes = RawFrameBytes(width, height);
    // A 0-byte frame (non-positive size) is never held; otherwise pixels needs width x height
    // values, e.g. 21904 for 148 x 148.
    return bytes != 0 && pixels.size() >= bytes / 2;
}

}  // namespace

bool WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    if (!WriteAndClose(f, bytes)) {
        std::error_code ec;
        // The error_code overload keeps a failed remove from throwing; the write is reported
        // failed either way.
        std::filesystem::remove(path, ec);
        return false;
    }
    return true;
}


IoResult WriteRawFrame(const std::filesystem::path& path, int width, int height,
                       std::span<const std::uint16_t> pixels)
{
    if (!HoldsFrame(pixels, width, height))
        return IoResult::Failure(kMsgRawWriteFailed);
    // HoldsFrame has just shown pixels holds this many values, so the byte span stays inside the
    // buffer.
    if (!WriteWholeFile(path, AsBytes(pixels, RawFrameBytes(width, height) / 2)))
        return IoResult::Failure(kMsgRawWriteFailed);
    return IoResult::Success();
}

bool AppendRawFrame(const std::filesystem::path& path, int width, int height,
                    std::span<const std::uint16_t> pixels)
{
    if (!HoldsFrame(pixels, width, height))
        return false;
    // "ab" creates a missing file; unlike WriteWholeFile nothing is removed when the append fails.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    return f && WriteAndClose(f, AsBytes(pixels, RawFrameBytes(width, height) / 2));
}

RawFileScan ScanRawFile(const std::filesystem::path& path, int width, int height)
{
    RawFileScan scan;
    std::error_code ec;
    // A missing path or a directory is not a regular file, and the temporary ifstream checks the
    // file can actually be opened.
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const std::uint64_t size = regular ? std::filesystem::file_size(path, ec) : 0;
    if (!regular || ec || !std::ifstream(path, std::ios::binary)) {
        scan.result = IoResult::Failure(kMsgFileReadFailed);
        return scan;
    }
    const std::uint64_t frameBytes = RawFrameBytes(width, height);
    // E.g. 512 x 250 frames are 256000 bytes: a 768000-byte file holds 3 frames, a 700000-byte one
    // is a size mismatch, an empty one holds 0.
    if (frameBytes == 0 || size % frameBytes != 0) {
        scan.result = IoResult::Failure(kMsgRawSizeMismatch);
        return scan;
    }
    scan.frameCount = size / frameBytes;
    return scan;
}

IoResult ReadRawFrame(const std::filesystem::path& path, int width, int height, std::uint64_t frameNumber,
                      std::span<std::uint16_t> dest)
{
    const std::uint64_t frameBytes = RawFrameBytes(width, height);
    // Frame 0 does not exist since numbering starts at 1.
    if (frameBytes == 0 || frameNumber == 0 || dest.size() < frameBytes / 2)
        return IoResult::Failure(kMsgFileReadFailed);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    // The frame must lie inside the file (checked without overflowing).
    if (ec || frameNumber > size / frameBytes)
        return IoResult::Failure(kMsgFileReadFailed);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return IoResult::Failure(kMsgFileReadFailed);
    // Read into a scratch frame so that a short read leaves dest as it was.
    std::vector<std::uint16_t> frame(frameBytes / 2);
    // Frame n starts (n - 1) whole frames in, e.g. frame 3 of 256000-byte frames at byte 512000.
    in.seekg(static_cast<std::streamoff>((frameNumber - 1) * frameBytes));
    in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameBytes));
    // gcount also catches a file that shrank after its size was read.
    if (!in || static_cast<std::uint64_t>(in.gcount()) != frameBytes)
        return IoResult::Failure(kMsgFileReadFailed);
    // dest is written only here, after a full frame has arrived.
    std::memcpy(dest.data(), frame.data(), frameBytes);
    return IoResult::Success();
}

namespace {

// A frame below 1 gives the default step with ok false, e.g. NextFrameStep(0, 0) reaches Step(0,
// ...) and fails.
FrameStep Step(long long frame, std::optional<bool> previous, std::optional<bool> next)
{
    FrameStep step;
    if (frame < 1)
        return step;
    step.ok = true;
    step.frame = static_cast<std::uint64_t>(frame);
    step.previousEnabled = previous;
    step.nextEnabled = next;
    return step;
}

}  // namespace

FrameStep PreviousFrameStep(long long typed, std::uint64_t frameCount)
{
    const auto count = static_cast<long long>(frameCount);
    // From frame 1 the previous button is disabled and the next button left as it was.
    if (typed == 1)
        return Step(1, false, std::nullopt);
    // Typed 2..count loads the frame before it and enables both buttons; anything else, including
    // above count, fails.
    if (typed >= 2 && typed <= count)
        return Step(typed - 1, true, true);
    return {};
}

FrameStep NextFrameStep(long long typed, std::uint64_t frameCount)
{
    const auto count = static_cast<long long>(frameCount);
    // Reaching the last frame disables the next button, e.g. typed 5 of 5 reloads frame 5.
    if (typed == count)
        return Step(count, true, false);
    // With 5 frames, typed 0 loads frame 1 and typed -3 gives -2, which Step rejects.
    if (typed < count)
        return Step(typed + 1, true, true);
    return {};
}

std::vector<std::uint8_t> EncodeJpeg(const MyDib& dib)
{
    if (!dib.HasInfo())
        return {};
    const int w = dib.Width();
    const int h = dib.Height();
    const std::size_t stride = dib.Stride();
    // A null image means the grey image could not be allocated.
    QImage image(w, h, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    // The bitmap's rows are bottom-up; the image's are top-down.
    const auto bits = dib.Bits();
    // Only w bytes of each row are copied; the bitmap's stride may add padding the image row does
    // not hold.
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), bits.data() + static_cast<std::size_t>(h - 1 - y) * stride,
                    static_cast<std::size_t>(w));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    // The encoder writes into encoded through the in-memory buffer, so no file is touched here.
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.write(image))
        return {};
    return {reinterpret_cast<const std::uint8_t*>(encoded.constData()),
            reinterpret_cast<const std::uint8_t*>(encoded.constData()) + encoded.size()};
}

IoResult ExportJpeg(const MyDib& dib, const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(dib);
    // An empty encoding and a failed file write give the same message.
    if (jpeg.empty() || !WriteWholeFile(path, jpeg))
        return IoResult::Failure(kMsgJpegFailed);
    return IoResult::Success();
}

}  // namespace zel

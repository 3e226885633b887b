/*
 * Turns a top-down scene of 16-bit pixels into the bytes a module would send, so tests can feed
 * the read-out path and compare what comes back. EncodeReadoutRows builds the frame's read-out
 * rows; each row is placed by the column map, then spread across quarters by InterleaveRow.
 * EncodeWholeFrameChunk then cuts those rows into the padded chunks the capture pages answer with.
 * Window captures skip the interleave and only order rows and bytes. MakeCaptureStatusPage builds
 * the page that comes before the data.
 */
#include "support/frame_encode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zel {

void InterleaveRow(const std::uint8_t* rearranged, int quarters, std::uint8_t* readoutRow)
{
    const auto sources = QuarterBitSources(quarters);
    // The output row is cleared first because the loop below only sets bits with OR and never
    // clears them.
    std::memset(readoutRow, 0, sources.size() * kQuarterBytes);
    for (std::size_t k = 0; k < sources.size(); ++k) {
        for (std::size_t i = 0; i < kQuarterBytes; ++i) {
            const std::uint8_t e = rearranged[k * kQuarterBytes + i];
            for (unsigned outBit = 0; outBit < 8; ++outBit) {
                // Each set bit of a rearranged byte goes to the same byte offset i, but in the
                // quarter and bit that sources[k][outBit] names.
                if (e >> outBit & 1u) {
                    const BitSource s = sources[k][outBit];
                    readoutRow[s.quarter * kQuarterBytes + i] |= static_cast<std::uint8_t>(1u << s.bit);
                }
            }
        }
    }
}

std::vector<std::uint8_t> EncodeReadoutRows(const WholeFramePlan& plan, std::span<const std::uint16_t> scene)
{
    const auto width = static_cast<std::size_t>(plan.frameWidth);
    const auto height = static_cast<std::size_t>(plan.frameHeight);
    // Two bytes per read-out pixel.
    const auto rowBytes = static_cast<std::size_t>(plan.readoutWidth) * 2;
    const auto map = ColumnMap(plan.captureType);
    // Returns empty when the scene is too small or when the map does not give exactly one read-out
    // position per frame column.
    if (scene.size() < width * height || map.size() != width)
        return {};
    std::vector<std::uint8_t> rows(plan.totalBytes);
    // Bytes that no column reaches stay 0 because of the fill before each row.
    std::array<std::uint8_t, 1280> rearranged;
    for (std::size_t r = 0; r < height; ++r) {
        // Output row r takes scene row y; when rows go bottom-up with height 3, r = 0 reads y = 2.
        const std::size_t y = RowsBottomUp(plan.captureType) ? height - 1 - r : r;
        rearranged.fill(0);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = map[x];
            const std::uint16_t v = scene[y * width + x];
            // The pixel goes to read-out position p, low byte first.
            rearranged[2 * p] = static_cast<std::uint8_t>(v);
            rearranged[2 * p + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        InterleaveRow(rearranged.data(), static_cast<int>(rowBytes / kQuarterBytes), rows.data() + r * rowBytes);
    }
    return rows;
}

std::vector<std::uint8_t> EncodeWholeFrameChunk(const WholeFramePlan& plan, std::span<const std::uint8_t> readoutRows,
                                                int chunkNumber, std::uint8_t padding)
{
    if (chunkNumber < 1 || chunkNumber > plan.chunkCount || readoutRows.size() < plan.totalBytes)
        return {};
    std::vector<std::uint8_t> chunk(plan.chunkBytes, padding);
    // Where the chunk's data starts in the frame's bytes and how far it goes.
    std::size_t begin = plan.ChunkOffset(chunkNumber - 1);
    std::size_t end = begin + plan.chunkBytes;
    if (SendsSplitHalves(plan.captureType)) {
        const std::size_t half = plan.totalBytes / 2;
        // In split mode, chunk 1 holds [0, half), and chunk n ≥ 2 starts at half + ChunkOffset(n -
        // 2).
        begin = chunkNumber == 1 ? 0 : half + plan.ChunkOffset(chunkNumber - 2);
        end = chunkNumber == 1 ? half : begin + plan.chunkBytes;
    }
    // A last chunk that runs past the frame is cut short, and the rest keeps the padding; a chunk
    // that starts at or past the end is all padding.
    end = std::min(end, plan.totalBytes);
    if (begin < end)
        std::copy(readoutRows.begin() + static_cast<std::ptrdiff_t>(begin),
                  readoutRows.begin() + static_cast<std::ptrdiff_t>(end), chunk.begin());
    return chunk;
}

std::vector<std::uint8_t> EncodeWindowFrame(int captureType, int width, int height,
                                            std::span<const std::uint16_t> scene)
{
    // A negative size counts as 0, so the result is an empty frame rather than a huge allocation.
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
    if (scene.size() < w * h)
        return {};
    std::vector<std::uint8_t> bytes(w * h * 2);
    const bool bigEndianBottomUp = RowsBottomUp(captureType);
    for (std::size_t i = 0; i < h; ++i) {
        // Output row i reads scene row y, which is reversed for the bottom-up types.
        const std::size_t y = bigEndianBottomUp ? h - 1 - i : i;
        for (std::size_t j = 0; j < w; ++j) {
            const std::uint16_t v = scene[y * w + j];
            std::uint8_t* out = bytes.data() + (i * w + j) * 2;
            if (bigEndianBottomUp)
                PutBe16(out, v);
            else
                PutLe16(out, v);
        }
    }
    return bytes;
}

Page MakeCaptureStatusPage(std::int32_t microamps)
{
    // Value-initialised, so every byte after the current field is 0.
    Page page{};
    page[0] = kStatusMark;
    page[1] = 0x00;
    // A negative current is stored as its two's-complement bit pattern.
    PutLe32(&page[2], static_cast<std::uint32_t>(microamps));
    return page;
}

}  // namespace zel

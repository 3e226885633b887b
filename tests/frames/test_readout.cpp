/*
 * Tests the frame read-out path end to end: bit-level row interleaving, the column and row order
 * that a whole-frame reorder gives for each capture type, chunk planning and capture page bytes,
 * round trips of encoded frames and windows, and reading the supply current from a status page.
 * The helpers fill frames with values that name their own position, so a misplaced pixel shows
 * where it came from. Whole-frame data goes through PlanWholeFrame first. The plan then sizes the
 * assembly area, the chunk offsets and the input to ReorderWholeFrame, and JoinSplitHalves runs on
 * the assembled chunks before the reorder. Window frames skip the plan and are reordered in place
 * with a work buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "models.h"
#include "readout.h"
#include "support/frame_encode.h"

using namespace zel;

namespace {

// Reads pixel p of a rearranged row as little-endian 16 bits from bytes 2p and 2p+1, so pixel 386
// is bytes 772 (low) and 773 (high).
std::uint16_t PixelOf(const std::vector<std::uint8_t>& rearranged, int p)
{
    return static_cast<std::uint16_t>(rearranged[2 * p] | rearranged[2 * p + 1] << 8);
}

}  // namespace

TEST(Deinterleave, SingleBits)
{
    // One bit set in a read-out row lights exactly one bit of one read-out pixel.
    struct Case {
        int quarters;
        int quarter, column, bit;  // the bit set: quarter Qq, byte column, bit
        int pixel;
        std::uint16_t value;
    } cases[] = {
        {4, 1, 0, 0, 0, 0x0010},    // b0 -> E0 bit 4
        {4, 0, 0, 1, 128, 0x0001},  // a1 -> E1 bit 0
        {4, 0, 0, 6, 0, 0x0008},    // a6 -> E0 bit 3
        {4, 3, 5, 7, 386, 0x8000},  // d7 -> E3 bit 7, odd byte column: high byte
        {4, 2, 255, 6, 383, 0x0800},
        {5, 2, 0, 6, 0, 0x0020},    // c6 -> E0 bit 5
        {5, 0, 1, 7, 128, 0x2000},  // a7 -> E1 bit 5
        {5, 1, 4, 4, 2, 0x0002},    // b4 -> E0 bit 1
        {5, 3, 3, 3, 385, 0x0400},  // d3 -> E3 bit 2
        {5, 4, 2, 0, 513, 0x0010},  // e0 -> E4 bit 4
        {5, 1, 255, 7, 255, 0x8000},  // b7 -> E1 bit 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quarters << " quarters, Q" << c.quarter << "[" << c.column << "] bit "
                                        << c.bit);
        // Each quarter is 256 bytes, so 4 quarters give 1,024 bytes or 512 pixels, and 5 quarters
        // give 1,280 bytes or 640 pixels.
        const std::size_t bytes = static_cast<std::size_t>(c.quarters) * 256;
        // The output starts as 0xAA, so any byte that DeinterleaveRow leaves unwritten fails the
        // all-zero check below.
        std::vector<std::uint8_t> in(bytes, 0), out(bytes, 0xAA);
        // Quarters sit back to back in the read-out row. For example, case {4, 3, 5, 7} sets
        // in[773] to 0x80.
        in[static_cast<std::size_t>(c.quarter * 256 + c.column)] = static_cast<std::uint8_t>(1u << c.bit);
        DeinterleaveRow(in.data(), c.quarters, out.data());
        // Every pixel is checked, not just the expected one, so a bit that lands twice or in the
        // wrong place is caught.
        for (int p = 0; p < c.quarters * 128; ++p)
            ASSERT_EQ(PixelOf(out, p), p == c.pixel ? c.value : 0) << "pixel " << p;
    }
}

TEST(Deinterleave, InterleaveIsItsInverse)
{
    // Both row widths used elsewhere are covered: 4 quarters and 5 quarters.
    for (int quarters : {4, 5}) {
        const std::size_t bytes = static_cast<std::size_t>(quarters) * 256;
        std::vector<std::uint8_t> rearranged(bytes), readout(bytes), back(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            rearranged[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8) * 11 + 5);
        InterleaveRow(rearranged.data(), quarters, readout.data());
        DeinterleaveRow(readout.data(), quarters, back.data());
        EXPECT_EQ(back, rearranged) << quarters;
    }
}

namespace {

// Decodes one frame whose read-out row r carries read-out pixel P = value
// base(r) + P, so each output pixel tells where it came from.
std::vector<std::uint16_t> DecodeLabelledReadout(const WholeFramePlan& plan, int rowWeight)
{
    // Each read-out pixel takes two bytes, so a 512-pixel read-out row is 1,024 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(plan.readoutWidth) * 2;
    // Zero-filled to the plan's assembly size, which can exceed frameHeight rows; the rows written
    // below fill only the front of it.
    std::vector<std::uint8_t> assembly(plan.AssemblyBytes(), 0);
    std::vector<std::uint8_t> rearranged(rowBytes);
    for (int r = 0; r < plan.frameHeight; ++r) {
        for (int p = 0; p < plan.readoutWidth; ++p)
            PutLe16(&rearranged[2 * static_cast<std::size_t>(p)], static_cast<std::uint16_t>(r * rowWeight + p));
        // The quarter count follows from the row size: 1,024 / 256 = 4, and 1,280 / 256 = 5.
        InterleaveRow(rearranged.data(), static_cast<int>(rowBytes / 256),
                      assembly.data() + static_cast<std::size_t>(r) * rowBytes);
    }
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(plan.frameWidth) * plan.frameHeight);
    // The result is checked inside the helper, so a refused reorder fails the calling test while
    // the zeroed frame is still returned.
    EXPECT_TRUE(ReorderWholeFrame(plan, assembly, frame));
    return frame;
}

}  // namespace

TEST(ReadoutOrder, ColumnsComeFromTheirReadoutPixels)
{
    struct Case {
        int type, x, p;
    } cases[] = {
        {0, 0, 18},    {0, 10, 0},    {0, 28, 127},  {0, 29, 128},  {0, 30, 255},  {0, 31, 28},   {0, 129, 126},
        {0, 130, 129}, {0, 381, 382}, {0, 382, 385}, {0, 481, 256}, {0, 483, 384}, {0, 484, 494}, {0, 511, 493},
        {1, 0, 127},   {1, 14, 113},  {1, 15, 0},    {1, 16, 255},  {1, 17, 112},  {1, 128, 1},   {1, 129, 254},
        {1, 255, 382}, {1, 367, 128}, {1, 368, 383}, {1, 369, 270}, {1, 383, 256}, {2, 0, 384},   {2, 127, 511},
        {2, 128, 256}, {2, 511, 127}, {3, 0, 126},   {3, 4, 122},   {3, 5, 127},   {3, 6, 121},   {3, 127, 0},
        {3, 128, 255}, {3, 256, 383}, {3, 377, 262}, {3, 378, 256}, {3, 383, 257}, {4, 0, 514},   {4, 5, 512},
        {4, 7, 519},   {4, 127, 639}, {4, 128, 384}, {4, 384, 128}, {4, 512, 0},   {4, 632, 120}, {4, 633, 126},
        {4, 635, 121}, {4, 639, 125}, {5, 300, 300}, {6, 0, 0},     {7, 511, 511}, {8, 5, 512},   {8, 639, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " x " << c.x);
        const ModelRow& m = ModelRowAt(c.type);
        const auto plan = PlanWholeFrame(c.type, m.frameWidth, 4);
        ASSERT_TRUE(plan);
        // With rowWeight 0, every output value is just the read-out pixel index, so frame[x] in
        // row 0 names the source pixel of column x.
        const auto frame = DecodeLabelledReadout(*plan, 0);
        EXPECT_EQ(frame[static_cast<std::size_t>(c.x)], c.p);
    }
}

TEST(ReadoutOrder, TqbAndTqdComeOutUpsideDown)
{
    for (int type = 0; type < kCaptureTypeCount; ++type) {
        SCOPED_TRACE(type);
        const ModelRow& m = ModelRowAt(type);
        const auto plan = PlanWholeFrame(type, m.frameWidth, 6);
        ASSERT_TRUE(plan);
        // With rowWeight 1000, a value v came from read-out row v / 1000 and pixel v % 1000, as
        // long as pixel indices stay under 1000.
        const auto frame = DecodeLabelledReadout(*plan, 1000);
        const bool flipped = type == 1 || type == 3;
        for (int y = 0; y < 6; ++y) {
            // Column 0 of frame row y, divided by 1000, gives the read-out row it came from. For
            // types 1 and 3, row 0 comes from read-out row 5.
            const int readoutRow = frame[static_cast<std::size_t>(y * m.frameWidth)] / 1000;
            EXPECT_EQ(readoutRow, flipped ? 5 - y : y);
        }
    }
}

TEST(WholeFrameCapture, ChunkPlanOfEveryModel)
{
    struct Case {
        int type;
        std::size_t total, chunk;
        int chunks;
    } cases[] = {
        {0, 256000, 128000, 2},  {1, 97280, 102400, 1},    {2, 256000, 128000, 2},
        {3, 122880, 102400, 2},  {4, 1715200, 128000, 14}, {5, 253952, 128000, 2},
        {6, 233472, 128000, 2},  {7, 299008, 128000, 3},   {8, 838400, 128000, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ModelRow& m = ModelRowAt(c.type);
        const auto plan = PlanWholeFrame(c.type, m.frameWidth, m.frameHeight);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->totalBytes, c.total);
        EXPECT_EQ(plan->chunkBytes, c.chunk);
        EXPECT_EQ(plan->chunkCount, c.chunks);
        // Every model's chunks must fit the fixed assembly area, including padding up to a whole
        // chunk.
        EXPECT_LE(plan->AssemblyBytes(), kFrameAssemblyBytes);
        for (int k = 1; k <= c.chunks; ++k) {
            // Chunk numbers on the page are 1-based; ChunkOffset elsewhere takes the 0-based k -
            // 1.
            const Page page = BuildWholeFrameCapturePage(*plan, k, 1480);
            EXPECT_EQ(page[0], 0xEC);
            EXPECT_EQ(page[1], 0x03);
            EXPECT_EQ(page[2], c.type);
            EXPECT_EQ(page[3], k);
            // The total is little-endian 32 bits at bytes 4..7, and the requested size is
            // little-endian 16 bits at bytes 8..9.
            EXPECT_EQ(GetLe32(&page[4]), c.total);
            EXPECT_EQ(GetLe16(&page[8]), 1480);
            EXPECT_EQ(page[10], 0x00);
            EXPECT_EQ(page[11], 0x01);
            for (std::size_t i = 12; i < kPageSize; ++i)
                ASSERT_EQ(page[i], 0xFF) << i;
        }
    }
    // The largest frame's chunks take more room than the frame itself.
    EXPECT_EQ(kFrameAssemblyBytes, 1792000u);
}

TEST(WholeFrameCapture, PageBytesOfTqb)
{
    const auto plan = PlanWholeFrame(1, 384, 95);
    ASSERT_TRUE(plan);
    const Page page = BuildWholeFrameCapturePage(*plan, 1, 0x12345);  // only the low 16 bits are sent
    // Bytes 4..7 hold 0x00017C00 = 97,280, which is 95 rows × 1,024 bytes; bytes 8..9 hold 0x2345,
    // little-endian.
    const std::uint8_t head[] = {0xEC, 0x03, 0x01, 0x01, 0x00, 0x7C, 0x01, 0x00, 0x45, 0x23, 0x00, 0x01, 0xFF};
    for (std::size_t i = 0; i < sizeof head; ++i)
        EXPECT_EQ(page[i], head[i]) << i;
}

TEST(WholeFrameCapture, PlansRefuseWhatCannotBeReordered)
{
    EXPECT_FALSE(PlanWholeFrame(9, 512, 250));
    EXPECT_FALSE(PlanWholeFrame(-1, 512, 250));
    EXPECT_FALSE(PlanWholeFrame(1, 512, 95));   // TQB frames are 384 wide
    EXPECT_FALSE(PlanWholeFrame(0, 148, 148));  // a window-mode frame
    EXPECT_FALSE(PlanWholeFrame(0, 512, 0));
    // 1,500 rows of 1,280 bytes come to 1,920,000 bytes, which needs 15 chunks of 128,000 while
    // the area holds 14.
    EXPECT_FALSE(PlanWholeFrame(4, 640, 1500));  // more chunks than the assembly area holds

    const auto plan = PlanWholeFrame(0, 512, 250);
    ASSERT_TRUE(plan);
    // One byte short of totalBytes is refused.
    std::vector<std::uint8_t> assembly(plan->totalBytes - 1);
    std::vector<std::uint16_t> frame(512 * 250, 7);
    EXPECT_FALSE(ReorderWholeFrame(*plan, assembly, frame));
    assembly.resize(plan->totalBytes);
    // With a full assembly, a frame one pixel short is also refused.
    frame.resize(512 * 250 - 1);
    EXPECT_FALSE(ReorderWholeFrame(*plan, assembly, frame));
    // A refused reorder leaves the output untouched: the 7 written before the call is still there.
    EXPECT_EQ(frame[0], 7);
}

namespace {

// A scene that names each pixel by column, by row, or by both.
std::vector<std::uint16_t> Scene(int width, int height, int kind)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Kind 0 names the column and kind 1 the row, each with a high bit set so the value
            // differs from zero fill. Kind 2 mixes both, so row and column mistakes both show.
            const int v = kind == 0 ? 0x8000 + x : kind == 1 ? 0x4000 + y : (y * 7919 + x * 31) & 0xFFFF;
            s[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(v);
        }
    }
    return s;
}

}  // namespace

TEST(WholeFrameCapture, EncodedFramesRoundTripForEveryModel)
{
    for (int type = 0; type < kCaptureTypeCount; ++type) {
        const ModelRow& m = ModelRowAt(type);
        const auto plan = PlanWholeFrame(type, m.frameWidth, m.frameHeight);
        ASSERT_TRUE(plan);
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "type " << type << " scene " << kind);
            const auto scene = Scene(m.frameWidth, m.frameHeight, kind);
            const auto rows = EncodeReadoutRows(*plan, scene);
            ASSERT_EQ(rows.size(), plan->totalBytes);
            // Chunks land whole in an assembly area of exactly their size.
            std::vector<std::uint8_t> assembly(plan->AssemblyBytes());
            for (int k = 1; k <= plan->chunkCount; ++k) {
                // The 0x5A fill marks the padding at the end of a chunk; a passing round trip
                // means the padding never reaches the reordered frame.
                const auto chunk = EncodeWholeFrameChunk(*plan, rows, k, 0x5A);
                ASSERT_EQ(chunk.size(), plan->chunkBytes);
                // Each chunk is copied to the plan's offset for its 0-based index, the way
                // received chunks fill the assembly area.
                std::copy(chunk.begin(), chunk.end(), assembly.begin() + static_cast<std::ptrdiff_t>(plan->ChunkOffset(k - 1)));
            }
            // This must run before the reorder; type 5 sends its halves in separate chunks with
            // padding between them.
            ASSERT_TRUE(JoinSplitHalves(*plan, assembly));
            std::vector<std::uint16_t> frame(scene.size());
            ASSERT_TRUE(ReorderWholeFrame(*plan, assembly, frame));
            ASSERT_EQ(frame, scene);
        }
    }
}

TEST(WholeFrameCapture, TqfSendsItsHalvesInSeparateChunks)
{
    const auto plan = PlanWholeFrame(5, 512, 248);
    ASSERT_TRUE(plan);
    const auto scene = Scene(512, 248, 1);
    const auto rows = EncodeReadoutRows(*plan, scene);
    const auto first = EncodeWholeFrameChunk(*plan, rows, 1, 0xEE);
    const auto second = EncodeWholeFrameChunk(*plan, rows, 2, 0xEE);
    // Rows 0..123 fill chunk 1 up to 126,976 bytes, then 1,024 bytes of padding;
    // rows 124..247 start chunk 2.
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 126976, first.begin()));
    // The padding covers 126,976 through 127,999, the last byte of the 128,000-byte chunk.
    EXPECT_EQ(first[126976], 0xEE);
    EXPECT_EQ(first[127999], 0xEE);
    EXPECT_TRUE(std::equal(rows.begin() + 126976, rows.end(), second.begin()));
    // Chunk numbers past chunkCount give an empty result; no padding-only chunk is produced. The
    // call leaves out the fill byte.
    EXPECT_TRUE(EncodeWholeFrameChunk(*plan, rows, 3).empty());
}

TEST(WindowCapture, PageBytes)
{
    const Page page = BuildWindowCapturePage(4, 132, 128, 1480, 300, 2);
    const std::uint8_t head[] = {0xEC, 0x04, 0x01, 0x04, 0x00, 0x84, 0x00, 0x00, 0xC8, 0x05,
                                 0x01, 0x2C, 0x00, 0x02, 0x01, 0x2C, 0x00, 0x02, 0x00, 0x01};
    for (std::size_t i = 0; i < sizeof head; ++i)
        EXPECT_EQ(page[i], head[i]) << i;
    for (std::size_t i = sizeof head; i < kPageSize; ++i)
        ASSERT_EQ(page[i], 0xFF) << i;
    // 132 × 128 pixels × 2 bytes = 33,792 bytes.
    EXPECT_EQ(WindowCaptureBytes(132, 128), 33792u);
}

TEST(WindowCapture, EncodedWindowsRoundTripForEveryModel)
{
    for (int type = 0; type < kCaptureTypeCount; ++type) {
        ModelGeometry g = SelectModelGeometry(type);
        ApplyCapturePattern(g, kPatternPart);
        FrameBuffers b;
        b.Reallocate(g);
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "type " << type << " scene " << kind);
            const auto scene = Scene(g.frameWidth, g.frameHeight, kind);
            const auto bytes = EncodeWindowFrame(type, g.frameWidth, g.frameHeight, scene);
            ASSERT_EQ(bytes.size(), WindowCaptureBytes(g.frameWidth, g.frameHeight));
            // The answer lands byte for byte in the raw frame.
            std::memcpy(b.raw.data(), bytes.data(), bytes.size());
            // Reorders raw in place, with work as scratch of at least the same size.
            ReorderWindowFrame(type, b.raw, b.work, g.frameWidth, g.frameHeight);
            ASSERT_EQ(b.raw, scene);
        }
    }
}

TEST(WindowCapture, TqbWindowIsByteSwappedAndMirrored)
{
    std::vector<std::uint16_t> raw = {0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600};
    std::vector<std::uint16_t> work(6);
    ReorderWindowFrame(1, raw, work, 3, 2);
    // For type 1, each value is byte-swapped (0x0100 becomes 1) and the two rows change places;
    // the order of columns within a row stays the same.
    EXPECT_EQ(raw, (std::vector<std::uint16_t>{4, 5, 6, 1, 2, 3}));
    // Other types keep the answer as received.
    ReorderWindowFrame(0, raw, work, 3, 2);
    EXPECT_EQ(raw, (std::vector<std::uint16_t>{4, 5, 6, 1, 2, 3}));
    // Swapping the bytes again brings 4 back to 0x0400, so the swap is its own inverse.
    SwapFrameBytes(raw);
    EXPECT_EQ(raw[0], 0x0400);
}

TEST(SupplyCurrent, ReadFromTheStatusPage)
{
    const Page status = MakeCaptureStatusPage(12345);
    EXPECT_EQ(status[0], 0xF0);
    EXPECT_EQ(status[1], 0x00);
    // 12345 is 0x3039, stored little-endian in bytes 2..3 after the 0xF0 0x00 lead.
    EXPECT_EQ(status[2], 0x39);
    EXPECT_EQ(status[3], 0x30);
    EXPECT_EQ(SupplyCurrentFromStatusPage(status), 12345);
    // A data transaction hands back the status bytes 2..511 from byte 0.
    Page reply;
    reply.fill(0xFF);
    std::copy(status.begin() + 2, status.end(), reply.begin());
    // Here the current is read from reply bytes 0..1, because the reply begins at status byte 2.
    EXPECT_EQ(SupplyCurrentFromDataReply(reply), 12345);
    EXPECT_EQ(CaptureCurrentText(12345), "CaptureCurrent:12345 μA");
}

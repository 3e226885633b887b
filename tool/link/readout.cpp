/*
 * Turns the module's capture answers into pixel frames and builds the capture command pages that
 * ask for them. A whole-frame capture goes through PlanWholeFrame for its sizes and chunking, one
 * BuildWholeFrameCapturePage per chunk, JoinSplitHalves on the assembled bytes, then
 * ReorderWholeFrame. ReorderWholeFrame deinterleaves each read-out row through the quarter bit
 * tables, picks pixels by the capture type's column map and flips the rows of bottom-up types.
 * Window answers go through ReorderWindowFrame, which flips and byte-swaps bottom-up types in
 * place. The supply-current helpers read one little-endian field either from a status page or from
 * TransactData's shifted reply.
 */
#include "readout.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zel {

// --- Bit interleave -------------------------------------------------------

namespace {
// Quarter indices 0 to 4 of a read-out row, used as the quarter half of each BitSource below.
constexpr std::uint8_t A = 0, B = 1, C = 2, D = 3, E = 4;
}  // namespace

// Row k says, for each bit of output byte k, which quarter and bit it comes from. Output byte 0
// takes the even bits of quarters 0 and 1 and byte 1 their odd bits; bytes 2 and 3 do the same
// with quarters 2 and 3. Each input bit is used exactly once.
const std::array<std::array<BitSource, 8>, 4> kFourQuarterBits{{
    {{{A, 0}, {A, 4}, {A, 2}, {A, 6}, {B, 0}, {B, 4}, {B, 2}, {B, 6}}},
    {{{A, 1}, {A, 5}, {A, 3}, {A, 7}, {B, 1}, {B, 5}, {B, 3}, {B, 7}}},
    {{{C, 0}, {C, 4}, {C, 2}, {C, 6}, {D, 0}, {D, 4}, {D, 2}, {D, 6}}},
    {{{C, 1}, {C, 5}, {C, 3}, {C, 7}, {D, 1}, {D, 5}, {D, 3}, {D, 7}}},
}};

// Quarters 0 to 2 are spread over output bytes 0 to 2, and quarters 3 and 4 over bytes 3 and 4.
// Each of the 40 input bits still feeds exactly one output bit.
const std::array<std::array<BitSource, 8>, 5> kFiveQuarterBits{{
    {{{A, 4}, {B, 4}, {A, 5}, {B, 5}, {C, 4}, {C, 6}, {C, 5}, {C, 7}}},
    {{{A, 1}, {B, 1}, {A, 3}, {B, 3}, {C, 1}, {A, 7}, {C, 3}, {B, 7}}},
    {{{A, 0}, {B, 0}, {A, 2}, {B, 2}, {C, 0}, {A, 6}, {C, 2}, {B, 6}}},
    {{{D, 1}, {D, 5}, {D, 3}, {D, 7}, {E, 1}, {E, 5}, {E, 3}, {E, 7}}},
    {{{D, 0}, {D, 4}, {D, 2}, {D, 6}, {E, 0}, {E, 4}, {E, 2}, {E, 6}}},
}};

// Any count other than 4 or 5 gives an empty span.
std::span<const std::array<BitSource, 8>> QuarterBitSources(int quarters)
{
    if (quarters == 4)
        return kFourQuarterBits;
    if (quarters == 5)
        return kFiveQuarterBits;
    return {};
}

namespace {

// Lookup tables: Table[k][q][v] holds the bits that read-out byte v of
// quarter q contributes to output byte k of the same byte column.
template <std::size_t Q>
using InterleaveTable = std::array<std::array<std::array<std::uint8_t, 256>, Q>, Q>;

// Precomputes the bits that each byte value of each quarter adds to each output byte, so a column
// costs one lookup per quarter instead of eight bit tests. Example with four quarters: byte 0x10
// in quarter 0 has bit 4 set, which row 0 places at output bit 1, so t[0][0][0x10] is 0x02.
template <std::size_t Q>
InterleaveTable<Q> MakeInterleaveTable(const std::array<std::array<BitSource, 8>, Q>& sources)
{
    InterleaveTable<Q> t{};
    for (std::size_t k = 0; k < Q; ++k) {
        for (unsigned v = 0; v < 256; ++v) {
            for (unsigned outBit = 0; outBit < 8; ++outBit) {
                const BitSource s = sources[k][outBit];
                if (v >> s.bit & 1u)
                    t[k][s.quarter][v] = static_cast<std::uint8_t>(t[k][s.quarter][v] | 1u << outBit);
            }
        }
    }
    return t;
}

const InterleaveTable<4> kFourQuarterTable = MakeInterleaveTable(kFourQuarterBits);
const InterleaveTable<5> kFiveQuarterTable = MakeInterleaveTable(kFiveQuarterBits);

// The row is Q consecutive quarters of kQuarterBytes each. Byte column i gathers byte i of every
// quarter and yields byte i of every output quarter, so the layout stays the same. The ORs never
// collide because each output bit has a single source.
template <std::size_t Q>
void Deinterleave(const InterleaveTable<Q>& t, const std::uint8_t* in, std::uint8_t* out)
{
    for (std::size_t i = 0; i < kQuarterBytes; ++i) {
        std::array<std::uint8_t, Q> column;
        for (std::size_t q = 0; q < Q; ++q)
            column[q] = in[q * kQuarterBytes + i];
        for (std::size_t k = 0; k < Q; ++k) {
            unsigned byte = 0;
            for (std::size_t q = 0; q < Q; ++q)
                byte |= t[k][q][column[q]];
            out[k * kQuarterBytes + i] = static_cast<std::uint8_t>(byte);
        }
    }
}

}  // namespace

// Quarter counts other than 4 or 5 write nothing to rearranged.
void DeinterleaveRow(const std::uint8_t* readoutRow, int quarters, std::uint8_t* rearranged)
{
    if (quarters == 4)
        Deinterleave(kFourQuarterTable, readoutRow, rearranged);
    else if (quarters == 5)
        Deinterleave(kFiveQuarterTable, readoutRow, rearranged);
}

// --- Per-model order --------------------------------------------------------

namespace {

// Output columns x0..x1 take read-out pixels p0..p1 in that order (p1 < p0
// counts down).
struct ColumnRun {
    int x0, x1, p0, p1;
};

// Example: the run {0, 14, 127, 113} counts down, so column 0 takes pixel 127 and column 14 takes
// pixel 113. A column that no run names would stay 0; the ValidRuns asserts below reject such
// tables.
template <std::size_t Width, std::size_t N>
constexpr std::array<std::uint16_t, Width> BuildColumnMap(const ColumnRun (&runs)[N])
{
    std::array<std::uint16_t, Width> map{};
    for (const ColumnRun& r : runs) {
        const int step = r.p1 >= r.p0 ? 1 : -1;
        for (int x = r.x0; x <= r.x1; ++x)
            map[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(r.p0 + step * (x - r.x0));
    }
    return map;
}

// Every output column is given exactly once, each run takes as many pixels as
// it has columns, and no read-out pixel is taken twice.
template <std::size_t N>
constexpr bool ValidRuns(const ColumnRun (&runs)[N], int width, int readoutWidth)
{
    // Both widths are bounded by these 640-entry arrays; a larger width would index past them and
    // fail constant evaluation.
    std::array<bool, 640> column{};
    std::array<bool, 640> pixel{};
    for (const ColumnRun& r : runs) {
        const int step = r.p1 >= r.p0 ? 1 : -1;
        // A run must name as many pixels as it has columns: {0, 9, 18, 27} spans 9 steps on both
        // sides.
        if (r.x1 - r.x0 != (r.p1 - r.p0) * step || r.x0 < 0 || r.x1 >= width)
            return false;
        for (int x = r.x0; x <= r.x1; ++x) {
            const int p = r.p0 + step * (x - r.x0);
            // Pixels outside the read-out row, and any column or pixel already taken, reject the
            // table.
            if (p < 0 || p >= readoutWidth || column[static_cast<std::size_t>(x)] || pixel[static_cast<std::size_t>(p)])
                return false;
            column[static_cast<std::size_t>(x)] = pixel[static_cast<std::size_t>(p)] = true;
        }
    }
    for (int x = 0; x < width; ++x) {
        if (!column[static_cast<std::size_t>(x)])
            return false;
    }
    return true;
}

constexpr ColumnRun kTqaRuns[] = {
    {0, 9, 18, 27},       {10, 27, 0, 17},      {28, 28, 127, 127},   {29, 29, 128, 128}, {30, 30, 255, 255},
    {31, 129, 28, 126},   {130, 255, 129, 254}, {256, 381, 257, 382}, {382, 480, 385, 483},
    {481, 481, 256, 256}, {482, 482, 383, 383}, {483, 483, 384, 384}, {484, 501, 494, 511},
    {502, 511, 484, 493},
};
// Together with kTqdRuns, these map 384 columns only from pixels 0..383, so pixels 384..511 of
// each read-out row are dropped.
constexpr ColumnRun kTqbRuns[] = {
    {0, 14, 127, 113},    {15, 15, 0, 0},       {16, 16, 255, 255},   {17, 128, 112, 1}, {129, 254, 254, 129},
    {255, 366, 382, 271}, {367, 367, 128, 128}, {368, 368, 383, 383}, {369, 383, 270, 256},
};
// Swaps the four 128-pixel blocks end for end: columns 0..127 take pixels 384..511.
constexpr ColumnRun kTqcRuns[] = {
    {0, 127, 384, 511}, {128, 255, 256, 383}, {256, 383, 128, 255}, {384, 511, 0, 127},
};
constexpr ColumnRun kTqdRuns[] = {
    {0, 4, 126, 122},     {5, 5, 127, 127},     {6, 127, 121, 0},     {128, 255, 255, 128},
    {256, 377, 383, 262}, {378, 378, 256, 256}, {379, 383, 261, 257},
};
constexpr ColumnRun kTqeRuns[] = {
    {0, 4, 514, 518},     {5, 6, 512, 513},     {7, 127, 519, 639},   {128, 255, 384, 511}, {256, 383, 256, 383},
    {384, 511, 128, 255}, {512, 632, 0, 120},   {633, 634, 126, 127}, {635, 639, 121, 125},
};
constexpr ColumnRun kIdentityRuns[] = {{0, 511, 0, 511}};

// A wrong run in any table stops the build here instead of silently leaving some column reading
// pixel 0.
static_assert(ValidRuns(kTqaRuns, 512, 512));
static_assert(ValidRuns(kTqbRuns, 384, 512));
static_assert(ValidRuns(kTqcRuns, 512, 512));
static_assert(ValidRuns(kTqdRuns, 384, 512));
static_assert(ValidRuns(kTqeRuns, 640, 640));
static_assert(ValidRuns(kIdentityRuns, 512, 512));

constexpr auto kTqaMap = BuildColumnMap<512>(kTqaRuns);
constexpr auto kTqbMap = BuildColumnMap<384>(kTqbRuns);
constexpr auto kTqcMap = BuildColumnMap<512>(kTqcRuns);
constexpr auto kTqdMap = BuildColumnMap<384>(kTqdRuns);
constexpr auto kTqeMap = BuildColumnMap<640>(kTqeRuns);
constexpr auto kIdentityMap = BuildColumnMap<512>(kIdentityRuns);

bool KnownType(int captureType) { return captureType >= 0 && captureType < kCaptureTypeCount; }

}  // namespace

// Types 4 and 8 share the 640-wide map and types 5 to 7 share the identity map. Other types get an
// empty span, so OutputRowPixels returns 0 for them.
std::span<const std::uint16_t> ColumnMap(int captureType)
{
    switch (captureType) {
    case 0: return kTqaMap;
    case 1: return kTqbMap;
    case 2: return kTqcMap;
    case 3: return kTqdMap;
    case 4:
    case 8: return kTqeMap;
    case 5:
    case 6:
    case 7: return kIdentityMap;
    default: return {};
    }
}

// 640 read-out pixels for types 4 and 8, 512 for the other known types, 0 for unknown ones.
int ReadoutRowPixels(int captureType)
{
    if (!KnownType(captureType))
        return 0;
    return captureType == 4 || captureType == 8 ? 640 : 512;
}

int OutputRowPixels(int captureType) { return static_cast<int>(ColumnMap(captureType).size()); }

// Types 1 and 3 send their last row first; both reorders flip them.
bool RowsBottomUp(int captureType) { return captureType == 1 || captureType == 3; }

// For types 5 and 6, JoinSplitHalves looks for the second half at the start of the second chunk.
bool SendsSplitHalves(int captureType) { return captureType == 5 || captureType == 6; }

// --- Whole-frame capture --------------------------------------------------

std::optional<WholeFramePlan> PlanWholeFrame(int captureType, int frameWidth, int frameHeight)
{
    // The frame width must equal the type's output width, for example 384 for types 1 and 3.
    if (!KnownType(captureType) || frameWidth != OutputRowPixels(captureType) || frameHeight <= 0)
        return std::nullopt;
    WholeFramePlan plan;
    plan.captureType = captureType;
    plan.frameWidth = frameWidth;
    plan.frameHeight = frameHeight;
    plan.readoutWidth = ReadoutRowPixels(captureType);
    plan.totalBytes = static_cast<std::size_t>(frameHeight) * static_cast<std::size_t>(plan.readoutWidth) * 2;
    // Type 4 with 100 rows is 100 × 640 × 2 = 128,000 bytes, just above 127,999, so it takes large
    // chunks; type 0 with 100 rows is 102,400 bytes and takes small ones.
    plan.chunkBytes = plan.totalBytes > 127999 ? kLargeChunkBytes : kSmallChunkBytes;
    // Rounds up, so a partial last chunk counts as a whole one.
    plan.chunkCount = static_cast<int>((plan.totalBytes + plan.chunkBytes - 1) / plan.chunkBytes);
    if (plan.AssemblyBytes() > kFrameAssemblyBytes)
        return std::nullopt;
    // The first half of a split frame must fit its chunk.
    if (SendsSplitHalves(captureType) && plan.totalBytes / 2 > plan.chunkBytes)
        return std::nullopt;
    return plan;
}

// Bytes 2..11 hold the type, the chunk number (only its low 8 bits), the total byte count
// little-endian, the capture argument little-endian, then 00 01; the rest stays 0xFF.
Page BuildWholeFrameCapturePage(const WholeFramePlan& plan, int chunkNumber, int captureArgument)
{
    Page page = MakeCommandPage(kFamilyMeasure, kCmdCaptureWholeFrame);
    page[2] = static_cast<std::uint8_t>(plan.captureType);
    page[3] = static_cast<std::uint8_t>(chunkNumber);
    PutLe32(&page[4], static_cast<std::uint32_t>(plan.totalBytes));
    PutLe16(&page[8], static_cast<std::uint16_t>(captureArgument));
    page[10] = 0x00;
    page[11] = 0x01;
    return page;
}

// Other types return true untouched. For types 5 and 6 the first half sits at the buffer's start
// and the second at the start of the second chunk; the move closes the gap between them. half
// equals totalBytes / 2 because these types read 512 two-byte pixels into a 512-wide frame. The
// ranges overlap when a half is more than half a chunk, hence memmove.
bool JoinSplitHalves(const WholeFramePlan& plan, std::span<std::uint8_t> assembly)
{
    if (!SendsSplitHalves(plan.captureType))
        return true;
    const std::size_t half = static_cast<std::size_t>(plan.frameWidth) * static_cast<std::size_t>(plan.frameHeight);
    if (assembly.size() < plan.chunkBytes + half)
        return false;
    std::memmove(assembly.data() + half, assembly.data() + plan.chunkBytes, half);
    return true;
}

// Example, type 1 with 100 rows: read-out row 0 is deinterleaved and lands in output row 99. Its
// column 0 takes pixel 127, which is bytes 254 and 255 of the rearranged row, low byte first.
bool ReorderWholeFrame(const WholeFramePlan& plan, std::span<const std::uint8_t> assembly,
                       std::span<std::uint16_t> dest)
{
    const std::span<const std::uint16_t> map = ColumnMap(plan.captureType);
    const auto width = static_cast<std::size_t>(plan.frameWidth);
    const auto height = static_cast<std::size_t>(plan.frameHeight);
    const auto rowBytes = static_cast<std::size_t>(plan.readoutWidth) * 2;
    // rowBytes is capped by the 1280-byte row buffer; when any check fails, the function returns
    // false before dest is written.
    if (map.size() != width || rowBytes > 1280 || assembly.size() < height * rowBytes ||
        dest.size() < width * height)
        return false;
    // The quarter count follows from the row length; only 4 or 5 make DeinterleaveRow fill the
    // row.
    const int quarters = static_cast<int>(rowBytes / kQuarterBytes);
    const bool bottomUp = RowsBottomUp(plan.captureType);
    std::array<std::uint8_t, 1280> row;
    for (std::size_t r = 0; r < height; ++r) {
        DeinterleaveRow(assembly.data() + r * rowBytes, quarters, row.data());
        const std::size_t y = bottomUp ? height - 1 - r : r;
        std::uint16_t* out = dest.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = map[x];
            out[x] = static_cast<std::uint16_t>(row[2 * p] | row[2 * p + 1] << 8);
        }
    }
    return true;
}

// --- Window capture ---------------------------------------------------------

// A window answer lands byte for byte in the 16-bit raw frame, whose pixels
// are little-endian.
static_assert(std::endian::native == std::endian::little, "window answers are received in host order");

// The byte count and the argument are little-endian; the touch point is big-endian and is written
// twice, at bytes 10..13 and again at 14..17. Byte 2 is 01 and bytes 18..19 are 00 01.
Page BuildWindowCapturePage(int captureType, int frameWidth, int frameHeight, int captureArgument, int touchX,
                            int touchY)
{
    Page page = MakeCommandPage(kFamilyMeasure, kCmdCaptureWindow);
    page[2] = 0x01;
    page[3] = static_cast<std::uint8_t>(captureType);
    PutLe32(&page[4], static_cast<std::uint32_t>(WindowCaptureBytes(frameWidth, frameHeight)));
    PutLe16(&page[8], static_cast<std::uint16_t>(captureArgument));
    PutBe16(&page[10], static_cast<std::uint16_t>(touchX));
    PutBe16(&page[12], static_cast<std::uint16_t>(touchY));
    PutBe16(&page[14], static_cast<std::uint16_t>(touchX));
    PutBe16(&page[16], static_cast<std::uint16_t>(touchY));
    page[18] = 0x00;
    page[19] = 0x01;
    return page;
}

// 0x1234 becomes 0x3412; the shift happens in int, and the cast drops the upper bits.
static std::uint16_t ByteSwap(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }

// Only bottom-up types are changed. raw is copied into work, then work row i is written
// byte-swapped into raw row h-1-i, so with 3 rows row 0 becomes row 2; work must therefore not
// share memory with raw. Other types, non-positive sizes and short buffers leave raw as it was.
void ReorderWindowFrame(int captureType, std::span<std::uint16_t> raw, std::span<std::uint16_t> work, int width,
                        int height)
{
    if (!RowsBottomUp(captureType) || width <= 0 || height <= 0)
        return;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (raw.size() < w * h || work.size() < w * h)
        return;
    std::copy_n(raw.begin(), w * h, work.begin());
    for (std::size_t i = 0; i < h; ++i) {
        const std::uint16_t* src = work.data() + i * w;
        std::uint16_t* dst = raw.data() + (h - 1 - i) * w;
        for (std::size_t j = 0; j < w; ++j)
            dst[j] = ByteSwap(src[j]);
    }
}

// Swaps each pixel's two bytes in place, for every pixel of the span.
void SwapFrameBytes(std::span<std::uint16_t> pixels)
{
    for (std::uint16_t& p : pixels)
        p = ByteSwap(p);
}

// --- Supply current -----------------------------------------------------------

std::int32_t SupplyCurrentFromStatusPage(const Page& statusPage)
{
    // Bytes 2..5 of the status page, little-endian, read as signed: FF FF FF FF gives -1.
    return static_cast<std::int32_t>(GetLe32(&statusPage[2]));
}

// TransactData's reply holds status bytes 2..511 at 0..509, so bytes 0..3 here are the same field
// as bytes 2..5 of a status page.
std::int32_t SupplyCurrentFromDataReply(const Page& reply) { return static_cast<std::int32_t>(GetLe32(&reply[0])); }

// Example: -12 gives "CaptureCurrent:-12 μA"; 48 bytes hold any int plus the multibyte μ.
std::string CaptureCurrentText(std::int32_t microamps)
{
    char text[48];
    std::snprintf(text, sizeof text, "CaptureCurrent:%d μA", static_cast<int>(microamps));
    return text;
}

}  // namespace zel

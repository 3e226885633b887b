// Card minutiae records as the compact matcher reads them, and the prepared
// reference with its writer and its checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kv_fixed.h"
#include "fplib/match/compact/compact_records.h"
#include "match/compact/kv_compact.h"

namespace {

using namespace compact_test;

struct Parsed {
    kv_status status;
    std::vector<kv_compact_minutia> minutiae;
    uint8_t flag;
};

Parsed parse(const Bytes& bytes)
{
    const Exact exact(bytes);
    kv_compact_minutia out[KV_COMPACT_MAX_MINUTIAE];
    std::memset(out, 0xAB, sizeof(out));
    uint8_t count = 0xEE;
    uint8_t flag = 0xEE;
    Parsed p{
        kv_compact_parse(exact.data(), exact.size(), KV_COMPACT_MAX_MINUTIAE, out, &count, &flag), {}, flag};
    if (p.status == KV_OK)
        p.minutiae.assign(out, out + count);
    else
        EXPECT_TRUE(count == 0xEE && flag == 0xEE && out[0].x == 0xAB) << "outputs touched on failure";
    return p;
}

const std::vector<CardMinutia> kThree = {{10, 20, 0x41}, {30, 40, 0x3F}, {50, 60, 0xC5}};

TEST(CompactParse, ElementsAndQuality)
{
    Bytes three_quality{0x12, 0x27, 0x63};
    const struct {
        const char* what;
        CardRecord record;
        kv_status status;
        uint8_t flag;
        uint8_t first_quality;
    } cases[] = {
        {"7F2E/81", {kThree, std::nullopt, false, 0x81}, 0, 0, 240},
        {"7F2E/A1/81 with 7F2E/A2/82", {kThree, three_quality, true, 0x81}, 0, 1, 0x12},
        {"7F2E/90 with 7F2E/82", {kThree, three_quality, false, 0x90}, 0, 1, 0x12},
        {"7F2E/A1/90", {kThree, std::nullopt, true, 0x90}, 0, 0, 240},
        {"no minutiae element", {kThree, std::nullopt, false, 0x83}, 4, 0, 0},
        {"quality one byte short", {kThree, Bytes{1, 2}, false, 0x81}, 4, 0, 0},
        {"quality one byte long", {kThree, Bytes{1, 2, 3, 4}, false, 0x81}, 4, 0, 0},
        {"no minutiae", {{}, std::nullopt, false, 0x81}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(write_card(c.record));
        ASSERT_EQ(p.status, c.status) << c.what;
        if (c.status != 0)
            continue;
        EXPECT_EQ(p.flag, c.flag) << c.what;
        ASSERT_EQ(p.minutiae.size(), c.record.minutiae.size()) << c.what;
        if (p.minutiae.empty())
            continue;
        // Directions are the low six bits times four; the type bits drop.
        EXPECT_EQ(p.minutiae[0].x, 10);
        EXPECT_EQ(p.minutiae[0].y, 20);
        EXPECT_EQ(p.minutiae[0].angle, 4);
        EXPECT_EQ(p.minutiae[1].angle, 252);
        EXPECT_EQ(p.minutiae[2].angle, 20);
        EXPECT_EQ(p.minutiae[0].quality, c.first_quality) << c.what;
    }
}

// A quality element without the marker, or of three bytes or fewer, does not
// count: no flag, default quality, whatever its length.
TEST(CompactParse, QualityWithoutMarkerIsIgnored)
{
    for (const Bytes& content : {Bytes{0x98, 0xEC, 0x15}, Bytes{0x98, 0xEC, 0x15, 0xE0, 1, 2, 3}, Bytes{1}}) {
        Bytes record = write_card({kThree, std::nullopt, false, 0x81});
        // Append 82 <content> inside the 7F2E element (short lengths only).
        record.push_back(0x82);
        record.push_back(static_cast<uint8_t>(content.size()));
        record.insert(record.end(), content.begin(), content.end());
        record[2] = static_cast<uint8_t>(record.size() - 3);
        const Parsed p = parse(record);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.flag, 0);
        EXPECT_EQ(p.minutiae[1].quality, 240);
    }
}

TEST(CompactParse, ElementsThatRunPastTheLengthAreNotFound)
{
    Bytes record = write_card({kThree, std::nullopt, false, 0x81});
    const Parsed whole = parse(record);
    ASSERT_EQ(whole.status, 0);
    for (size_t cut = 0; cut < record.size(); ++cut)
        EXPECT_EQ(parse(Bytes(record.begin(), record.begin() + static_cast<long>(cut))).status, 4) << cut;
    const Exact exact(record);
    kv_compact_minutia out[KV_COMPACT_MAX_MINUTIAE];
    uint8_t count = 0, flag = 0;
    EXPECT_EQ(kv_compact_parse(nullptr, 10, 64, out, &count, &flag), 4);
}

// With more minutiae than the matcher keeps, a window on the positions and
// the pair marks choose: repeats go first, then minutiae far from the middle
// of the x range or far below the top, then those of broken or doubled ridges.
TEST(CompactParse, CrowdedRecordIsReducedTo64)
{
    std::vector<CardMinutia> minutiae = scatter(7, 90, 60, 20, 140, 150);
    // Ten doubled ridge endings: partners 3 units away, same direction.
    for (int k = 0; k < 5; ++k) {
        const CardMinutia m = minutiae[static_cast<size_t>(10 * k)];
        minutiae.push_back({static_cast<uint8_t>(m.x + 3), m.y, m.direction});
    }
    minutiae.push_back(minutiae[3]);    // a repeat
    minutiae.push_back({250, 100, 5});  // far right of the x window
    minutiae.push_back({5, 100, 5});    // far left
    minutiae.push_back({120, 255, 5});  // too far below
    minutiae.push_back(minutiae[20]);   // another repeat
    ASSERT_EQ(minutiae.size(), 100u);

    const Parsed p = parse(write_card({minutiae, std::nullopt, false, 0x81}));
    ASSERT_EQ(p.status, 0);
    ASSERT_EQ(p.minutiae.size(), 64u);
    auto kept = [&p](uint8_t x, uint8_t y) {
        return std::any_of(p.minutiae.begin(), p.minutiae.end(),
                           [&](const kv_compact_minutia& m) { return m.x == x && m.y == y; });
    };
    EXPECT_FALSE(kept(250, 100));
    EXPECT_FALSE(kept(5, 100));
    EXPECT_FALSE(kept(120, 255));
    for (int k = 0; k < 5; ++k) {
        const CardMinutia m = minutiae[static_cast<size_t>(10 * k)];
        EXPECT_FALSE(kept(m.x, m.y) && kept(static_cast<uint8_t>(m.x + 3), m.y)) << "doubled ending " << k;
    }
    // The unmarked ones come first, in their order.
    EXPECT_EQ(p.minutiae[0].x, minutiae[1].x);
    EXPECT_EQ(p.minutiae[0].y, minutiae[1].y);
    for (size_t i = 0; i < p.minutiae.size(); ++i) {
        for (size_t j = i + 1; j < p.minutiae.size(); ++j)
            EXPECT_FALSE(p.minutiae[i].x == p.minutiae[j].x && p.minutiae[i].y == p.minutiae[j].y);
    }
}

// The base value of the y limit comes from the y values inside the x window
// only: with fewer of them than the position asks for, the last one serves.
TEST(CompactParse, FewMinutiaeInTheWindowKeepTheirOwnBase)
{
    std::vector<CardMinutia> minutiae;
    for (int k = 0; k < 62; ++k) {
        minutiae.push_back({0, static_cast<uint8_t>(k), 1});
        minutiae.push_back({255, static_cast<uint8_t>(k), 1});
    }
    // The window is 52..202; these four lie low in it, far from y = 0.
    for (uint8_t y : {230, 200, 220, 210})
        minutiae.push_back({static_cast<uint8_t>(80 + y / 10), y, 7});
    const Parsed p = parse(write_card({minutiae, std::nullopt, false, 0x81}));
    ASSERT_EQ(p.status, 0);
    ASSERT_EQ(p.minutiae.size(), 4u);
    EXPECT_EQ(p.minutiae[0].y, 230);
    EXPECT_EQ(p.minutiae[3].y, 210);
}

// Beyond 128 minutiae only the first 128 are read; the quality element's
// length counts the minutiae modulo 256, and one that does not reach every
// minutia read is refused rather than read past.
TEST(CompactParse, LongElementsAndTheQualityCountModulo256)
{
    // The first 128 lie in the window; those behind them would all be cut
    // away by it, were they read.
    std::vector<CardMinutia> many = scatter(3, 128, 60, 20, 140, 150);
    many.resize(260, CardMinutia{250, 250, 0});
    const Parsed p = parse(write_card({many, std::nullopt, false, 0x81}));
    ASSERT_EQ(p.minutiae.size(), 64u);
    for (const kv_compact_minutia& m : p.minutiae)
        EXPECT_NE(m.x, 250);
    // 260 minutiae: a quality element of 4 + 4 bytes passes the modulo test
    // but covers only four of them.
    EXPECT_EQ(parse(write_card({many, Bytes(4, 0xF0), false, 0x81})).status, 4);
    EXPECT_EQ(parse(write_card({many, Bytes(260, 0xF0), false, 0x81})).status, 4);
}

// ---------------------------------------------------------------------------
// Prepared reference
// ---------------------------------------------------------------------------

struct Prepared {
    kv_status status;
    uint32_t length;
    Bytes bytes;
};

Prepared prepare(const Bytes& record, uint32_t work_size = KV_COMPACT_WORK_MIN)
{
    const Exact exact(record);
    std::vector<uint8_t> work(work_size);
    Prepared p{0, 0xDEAD, Bytes(KV_COMPACT_PREPARED_SIZE, 0)};
    p.status = kv_compact_prepare(work.data(), work_size, exact.data(), exact.size(), p.bytes.data(),
                                  KV_COMPACT_PREPARED_SIZE, &p.length, kv_compact_ref_write);
    return p;
}

TEST(CompactPrepare, LayoutOfTheReference)
{
    // Four minutiae: three close together, one out of reach of them all.
    const std::vector<CardMinutia> four = {{100, 100, 0}, {110, 100, 16}, {100, 120, 32}, {10, 250, 48}};
    const Prepared p = prepare(write_card({four, Bytes{0x11, 0x22, 0x33, 0x44}, false, 0x81}));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.length, 258u + 33 * 4);
    EXPECT_EQ(p.bytes[0], 4);
    EXPECT_EQ(p.bytes[1 + 4 * 1 + 0], 110);
    EXPECT_EQ(p.bytes[1 + 4 * 1 + 2], 64);
    EXPECT_EQ(p.bytes[1 + 4 * 3 + 3], 0x44);
    EXPECT_EQ(p.bytes[1 + 4 * 4], 0) << "unused minutia slots are zero";
    EXPECT_EQ(p.bytes[257], 1);

    // Minutia 0: neighbours 1 (10 units along +x) and 2 (20 units along +y),
    // relative angles 0 - atan2(dx, dy) in order of the neighbour index.
    const uint8_t* block = &p.bytes[258];
    EXPECT_EQ(block[0], 2);
    EXPECT_EQ(block[1], static_cast<uint8_t>(0 - kv_compact_atan2(-10, 0)));
    EXPECT_EQ(block[2], static_cast<uint8_t>(0 - kv_compact_atan2(0, -20)));
    EXPECT_EQ(block[25], 0x06);
    // Minutia 3 has none.
    EXPECT_EQ(p.bytes[258 + 33 * 3], 0);
    EXPECT_EQ(kv_compact_check_prepared(p.bytes.data(), p.length), 0);
}

// More than 24 candidates: the 24 nearest stay, a tie with the farthest
// listed replaces it, and the result does not depend on how many blocks the
// work buffer holds at a time.
TEST(CompactPrepare, NearestTwentyFourAndBatches)
{
    const std::vector<CardMinutia> crowd = scatter(11, 60, 40, 40, 120, 120);
    const Bytes record = write_card({crowd, std::nullopt, false, 0x81});
    const Prepared small = prepare(record, KV_COMPACT_WORK_MIN);
    const Prepared large = prepare(record, KV_COMPACT_PREPARED_SIZE);
    ASSERT_EQ(small.status, 0);
    EXPECT_EQ(small.bytes, large.bytes);
    EXPECT_EQ(kv_compact_check_prepared(small.bytes.data(), small.length), 0);
    for (int i = 0; i < 60; ++i) {
        const uint8_t* block = &small.bytes[258 + 33 * static_cast<size_t>(i)];
        // Every listed neighbour is at least as near as every candidate left out.
        int farthest_in = 0;
        int nearest_out = 1 << 30;
        int candidates = 0;
        for (int j = 0; j < 60; ++j) {
            const int dx = crowd[static_cast<size_t>(i)].x - crowd[static_cast<size_t>(j)].x;
            const int dy = crowd[static_cast<size_t>(i)].y - crowd[static_cast<size_t>(j)].y;
            const int d2 = dx * dx + dy * dy;
            if (d2 < 31 || d2 > 12209)
                continue;
            ++candidates;
            const int d = static_cast<int>(kv_isqrt16(static_cast<uint32_t>(d2)));
            if (block[25 + j / 8] & (1 << (j % 8)))
                farthest_in = std::max(farthest_in, d);
            else
                nearest_out = std::min(nearest_out, d);
        }
        EXPECT_EQ(block[0], std::min(candidates, 24)) << i;
        EXPECT_LE(farthest_in, nearest_out) << i;
    }
}

int refuse(void*, uint32_t, const uint8_t*, uint32_t)
{
    return 1;
}

// Refuses the blocks but takes the header.
int refuse_blocks(void* buffer, uint32_t offset, const uint8_t* data, uint32_t length)
{
    return offset == 0 ? kv_compact_ref_write(buffer, offset, data, length) : 1;
}

TEST(CompactPrepare, BuffersWriterAndRecordErrors)
{
    const Exact record(write_card({kThree, std::nullopt, false, 0x81}));
    std::vector<uint8_t> work(KV_COMPACT_WORK_MIN);
    Bytes out(KV_COMPACT_PREPARED_SIZE, 0);
    const struct {
        const char* what;
        uint32_t work_size;
        uint32_t capacity;
        kv_compact_writer writer;
        kv_status status;
        uint32_t length;
    } cases[] = {
        {"capacity below 2370", KV_COMPACT_WORK_MIN, 2369, kv_compact_ref_write, 26, 2370},
        {"capacity checked first", 10, 0, kv_compact_ref_write, 26, 2370},
        {"work buffer of 1025 bytes", 1025, 2370, kv_compact_ref_write, 25, 0xDEAD},
        {"refusing writer", KV_COMPACT_WORK_MIN, 2370, refuse, 27, 0xDEAD},
        {"writer refusing blocks", KV_COMPACT_WORK_MIN, 2370, refuse_blocks, 27, 0xDEAD},
        {"fits", KV_COMPACT_WORK_MIN, 2370, kv_compact_ref_write, 0, 258 + 3 * 33},
    };
    for (const auto& c : cases) {
        uint32_t length = 0xDEAD;
        EXPECT_EQ(kv_compact_prepare(work.data(), c.work_size, record.data(), record.size(), out.data(),
                                     c.capacity, &length, c.writer),
                  c.status)
            << c.what;
        EXPECT_EQ(length, c.length) << c.what;
    }
    const Exact bad(write_card({kThree, Bytes{1}, false, 0x81}));
    uint32_t length = 0xDEAD;
    EXPECT_EQ(kv_compact_prepare(work.data(), KV_COMPACT_WORK_MIN, bad.data(), bad.size(), out.data(), 2370,
                                 &length, kv_compact_ref_write),
              4);
    EXPECT_EQ(length, 0xDEADu);
}

TEST(CompactPrepare, WriterKeepsToTheReference)
{
    Bytes buffer(KV_COMPACT_PREPARED_SIZE, 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(kv_compact_ref_write(buffer.data(), 2366, data, 4), 0);
    EXPECT_EQ(buffer[2369], 4);
    EXPECT_EQ(kv_compact_ref_write(buffer.data(), 2367, data, 4), 1);
    EXPECT_EQ(kv_compact_ref_write(buffer.data(), 0xFFFFFFFEu, data, 4), 1);
}

TEST(CompactPrepare, ChecksOfAPreparedRecord)
{
    const Prepared good = prepare(write_card({scatter(5, 30, 50, 50, 100, 100), std::nullopt, false, 0x81}));
    ASSERT_EQ(good.status, 0);
    const size_t block = 258 + 33 * 7;
    const struct {
        const char* what;
        void (*spoil)(Bytes&, size_t);
        uint32_t length_cut;
        kv_status status;
    } cases[] = {
        {"intact", [](Bytes&, size_t) {}, 0, 0},
        {"bitmap holds 25 bits",
         [](Bytes& b, size_t k) {
             b[k] = 25;
             std::memset(&b[k + 25], 0, 8);
             for (int j = 0; j < 25; ++j)
                 b[k + 25 + static_cast<size_t>(j / 8)] |= static_cast<uint8_t>(1 << (j % 8));
         },
         0, 28},
        {"bitmap one bit short of the count",
         [](Bytes& b, size_t k) { b[k] = static_cast<uint8_t>(b[k] + 1); }, 0, 28},
        {"count above 64", [](Bytes& b, size_t) { b[0] = 65; }, 0, 28},
        {"shorter than its count", [](Bytes&, size_t) {}, 1, 28},
    };
    for (const auto& c : cases) {
        Bytes b = good.bytes;
        c.spoil(b, block);
        EXPECT_EQ(kv_compact_check_prepared(b.data(), good.length - c.length_cut), c.status) << c.what;
    }
}

}  // namespace

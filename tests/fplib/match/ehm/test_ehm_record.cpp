// Cell-grid records: building from grid elements, the correction-stream
// decoder, reading, the size query and the histogram comparison.
#include <gtest/gtest.h>

#include <string>

#include "fplib/match/ehm/ehm_records.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

using namespace ehm_test;

// Writes the low 16 bits of v high byte first, so 0x1234 gives {0x12, 0x34}; the callers use it
// for the frame and extension length fields.
Bytes be16(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Joins the parts in the order given; the tests use it to put headers, bodies and tails together.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Body of a grid element: header and cells of the given width (2 or 3 bytes;
// a third byte of 0xEE that the builder must drop).
Bytes body(uint8_t cell, int8_t voff, int8_t hoff, const Grid& g, int width)
{
    // The header order is cell size, vertical offset, row count, horizontal offset, column count.
    // The signed offsets are stored as two's complement, so -3 becomes 0xFD; the builder must
    // report it back as -3.
    Bytes b = {cell, static_cast<uint8_t>(voff), static_cast<uint8_t>(g.h), static_cast<uint8_t>(hoff),
               static_cast<uint8_t>(g.w)};
    // Each cell copies its two bytes from g.cells, in index order. With width 3, the filler byte
    // 0xEE lets the tests check that the builder infers the cell width from the byte count and
    // drops the third byte.
    for (uint32_t i = 0; i < g.w * g.h; ++i) {
        b.push_back(g.cells[2 * i]);
        b.push_back(g.cells[2 * i + 1]);
        if (width == 3)
            b.push_back(0xEE);
    }
    return b;
}

// A framed element starts with two zero bytes and then the big-endian body length. A nonzero
// second byte is refused with status 4, and a length that runs past the input is refused with
// status 5.
Bytes framed(const Bytes& b)
{
    return cat({{0, 0}, be16(static_cast<uint32_t>(b.size())), b});
}

// An extension after a framed body is a kind byte, a 16-bit length and that many data bytes.
Bytes extension(uint8_t kind, const Bytes& data)
{
    return cat({{kind}, be16(static_cast<uint32_t>(data.size())), data});
}

// The outputs start at sentinels (-99, 999) so a test can tell whether the call wrote them. The
// refusal cases expect 0, so a failing build must still reset offsets and rows.
struct Built {
    kv_status status;
    Bytes record;
    int32_t voff = -99, hoff = -99;
    uint16_t rows = 999, columns = 999;
};

Built build(const Bytes& element, int coarse_only = 0, const uint8_t* flag = nullptr,
            const uint8_t* summary = nullptr)
{
    Exact in(element);
    // rec starts as a dummy non-null pointer and len as 77, so the checks below prove that a
    // failing call writes nullptr and 0 back.
    uint8_t* rec = reinterpret_cast<uint8_t*>(1);
    uint16_t len = 77;
    Built b{};
    b.status = kv_ehm_record_from_type66(in.get(), in.size, &rec, &len, &b.voff, &b.hoff, &b.rows, &b.columns,
                                         coarse_only, flag, summary);
    if (b.status != KV_OK) {
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(len, 0);
    }
    b.record = take(rec, len);
    return b;
}

Grid sample_grid()
{
    // Three columns and two rows. Cell i sits at column i % 3, row i / 3, with first byte 10i+1.
    // Cell 4 (column 1, row 1) gets a zero second byte and the others get 50+i; the histogram test
    // treats a zero second byte as a cell that is not counted.
    Grid g(3, 2);
    for (uint32_t i = 0; i < 6; ++i)
        g.set(i % 3, i / 3, static_cast<uint8_t>(10 * i + 1), static_cast<uint8_t>(i == 4 ? 0 : 50 + i));
    return g;
}

TEST(EhmRecordBuild, HeaderCellsAndTails)
{
    const Grid g = sample_grid();
    const uint8_t summary[4] = {1, 2, 3, 4};
    const uint8_t flag = 77;
    // The cell byte 0x38 comes back as 8 in the header, so only its low four bits are kept; 0x10
    // (low bits 0) is refused in Refusals. The 3-byte cells check that the filler bytes are
    // stripped.
    const Built b = build(body(0x38, -3, 5, g, 3), 0, &flag, summary);
    ASSERT_EQ(b.status, KV_OK);
    // Bytes 0-1 are the magic, byte 2 the version, byte 3 the cell size, bytes 4-5 the resolution
    // 0x01F4 = 500, then columns 3, rows 2 and two zero check bytes. After these come the cells,
    // the 4-byte summary and the flag last.
    const Bytes expected = cat({{0x5B, 0xDA, 0x02, 0x08, 0x01, 0xF4, 3, 2, 0, 0}, g.cells, {1, 2, 3, 4, 77}});
    EXPECT_EQ(b.record, expected);
    EXPECT_EQ(b.voff, -3);
    EXPECT_EQ(b.hoff, 5);
    EXPECT_EQ(b.rows, 2);
    EXPECT_EQ(b.columns, 3);

    // Without a record pointer: checks and reports the geometry only.
    const Bytes element = framed(body(8, 4, -7, g, 2));
    int32_t voff = 0, hoff = 0;
    uint16_t rows = 0, columns = 0, len = 5;
    EXPECT_EQ(kv_ehm_record_from_type66(element.data(), uint32_t(element.size()), nullptr, &len, &voff, &hoff,
                                        &rows, &columns, 0, nullptr, nullptr),
              KV_OK);
    EXPECT_EQ(voff, 4);
    EXPECT_EQ(hoff, -7);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(len, 0);
}

TEST(EhmRecordBuild, LayoutsAndExtensions)
{
    const Grid g = sample_grid();
    // The fine grid has three times the coarse columns and rows: 9 x 6 cells of 2 bytes gives 108
    // bytes, the size the other tests use for fine data (18 * 6).
    Grid fine(9, 6);
    for (uint32_t i = 0; i < fine.cells.size(); ++i)
        fine.cells[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes coarse_record = cat({{0x5B, 0xDA, 2, 8, 0x01, 0xF4, 3, 2, 0, 0}, g.cells});
    const Bytes fine_record = cat({coarse_record, fine.cells});

    struct Case {
        const char* what;
        Bytes element;
        int coarse_only;
        Bytes expected;
    };
    // These cases show the builder's tolerances. One or two stray bytes after a framed body are
    // ignored. A kind 1 extension is appended only when its length matches the fine grid and
    // coarse_only is 0. An unknown kind is skipped over.
    const Case cases[] = {
        {"raw element of 5 bytes", {8, 0, 0, 0, 0}, 0, {0x5B, 0xDA, 2, 8, 0x01, 0xF4, 0, 0, 0, 0}},
        {"framed element without cells",
         framed({8, 0, 0, 0, 0}),
         0,
         {0x5B, 0xDA, 2, 8, 0x01, 0xF4, 0, 0, 0, 0}},
        {"raw, 3-byte cells", body(8, 0, 0, g, 3), 0, coarse_record},
        {"raw, 2-byte cells", body(8, 0, 0, g, 2), 0, coarse_record},
        {"framed, nothing after the body", framed(body(8, 0, 0, g, 2)), 0, coarse_record},
        {"framed, one byte after the body", cat({framed(body(8, 0, 0, g, 2)), {1}}), 0, coarse_record},
        {"framed, two bytes after the body", cat({framed(body(8, 0, 0, g, 2)), {1, 0}}), 0, coarse_record},
        {"kind 1", cat({framed(body(8, 0, 0, g, 3)), extension(1, fine.cells)}), 0, fine_record},
        {"kind 1 of the wrong length",
         cat({framed(body(8, 0, 0, g, 3)), extension(1, Bytes(fine.cells.begin(), fine.cells.end() - 2))}), 0,
         coarse_record},
        {"kind 1, coarse only", cat({framed(body(8, 0, 0, g, 3)), extension(1, fine.cells)}), 1,
         coarse_record},
        {"unknown kind", cat({framed(body(8, 0, 0, g, 3)), extension(7, fine.cells)}), 0, coarse_record},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Built b = build(c.element, c.coarse_only);
        ASSERT_EQ(b.status, KV_OK);
        EXPECT_EQ(b.record, c.expected);
    }
}

TEST(EhmRecordBuild, CodedFineGrid)
{
    // One cell (orientation 254, frequency 1); corrections chosen to wrap
    // both bytes: sub-cells get o + 4 d1 and v + 4 d2 modulo 256.
    Grid g(1, 1);
    g.set(0, 0, 254, 1);
    // stream 1: +1 +2 -1 -2 0 0 0 +1 = 01 101 11 100 00 00 00 01
    //   0110 1111 0000 0000 01(00 0000)
    const Bytes s1 = {0x6F, 0x00, 0x40};
    // stream 2: -1 -1 -1 -1 -1 -1 -1 +2 = 11 x7, 101 -> 1111 1111 1111 1110 1(000 0000)
    const Bytes s2 = {0xFF, 0xFE, 0x80};
    // The kind 2 payload is a length-prefixed stream 1 followed by a length-prefixed stream 2.
    // Each stream supplies the eight sub-cells around each coarse cell's centre.
    const Bytes ext = cat({be16(3), s1, be16(3), s2});
    const Built b = build(cat({framed(body(8, 0, 0, g, 2)), extension(2, ext)}));
    ASSERT_EQ(b.status, KV_OK);
    // Sub-cells go row-major, skipping the centre, which keeps the coarse bytes. For example,
    // (0,0) has d1 = +1 and d2 = -1: 254 + 4 = 258 becomes 2, and 1 - 4 = -3 becomes 253. For
    // (2,2), 254 + 4 gives 2 and 1 + 8 gives 9.
    const uint8_t expected_fine[18] = {
        2,   253, 6,   253, 250, 253,  // row 0: (0,0) (0,1) (0,2)
        246, 253, 254, 1,   254, 253,  // row 1: (1,0) centre (1,2)
        254, 253, 254, 253, 2,   9,    // row 2: (2,0) (2,1) (2,2)
    };
    // 10 header bytes, plus 2 bytes for the single coarse cell, plus 9 sub-cells of 2 bytes.
    ASSERT_EQ(b.record.size(), 10u + 2 + 18);
    EXPECT_EQ(Bytes(b.record.begin() + 12, b.record.end()), Bytes(expected_fine, expected_fine + 18));
}

TEST(EhmRecordBuild, Refusals)
{
    const Grid g = sample_grid();
    const Bytes good_body = body(8, 0, 0, g, 2);
    // 255 x 255 cells of 2 bytes make 130,050 cell bytes, so the record would not fit the 16-bit
    // length and is refused with status 1.
    Bytes big = {8, 0, 255, 0, 255};
    big.resize(5 + 2 * 255 * 255, 0x11);
    const Bytes fine_ok(18 * 6, 0x22);
    struct Case {
        const char* what;
        Bytes element;
        kv_status status;
    };
    // Status 1 covers malformed headers, cell widths and sizes; 4 a nonzero second frame byte; 5 a
    // body that runs past the input; 6 any extension or kind 2 stream that is cut short. The last
    // case supplies only four zero codes, while six cells need 48 per stream.
    const Case cases[] = {
        {"shorter than 4 bytes", {8, 0, 0}, 1},
        {"raw body shorter than 5 bytes", {8, 0, 0, 0}, 1},
        {"framed body shorter than 5 bytes", {0, 0, 0, 4, 8, 0, 0, 0}, 1},
        {"no cell width fits", cat({good_body, {0}}), 1},
        {"cell size with low bits 0", body(0x10, 0, 0, g, 2), 1},
        {"framed, cell size 0", framed(body(0, 0, 0, g, 2)), 1},
        {"record above 65,535 bytes", big, 1},
        {"framed, second byte set", {0, 1, 0, 5, 8, 0, 0, 0, 0}, 4},
        {"framed body past the input", {0, 0, 0, 6, 8, 0, 0, 0, 0}, 5},
        {"extension past the input", cat({framed(good_body), {1}, be16(200), fine_ok}), 6},
        {"unknown kind past the input", cat({framed(good_body), {9}, be16(1)}), 6},
        {"kind 2 without its first length", cat({framed(good_body), extension(2, {0})}), 6},
        {"kind 2, stream 1 past the extension", cat({framed(good_body), extension(2, {0, 9, 0, 0})}), 6},
        {"kind 2, no second length", cat({framed(good_body), extension(2, {0, 1, 0})}), 6},
        {"kind 2, stream 2 past the extension", cat({framed(good_body), extension(2, {0, 0, 0, 3, 0})}), 6},
        {"kind 2, streams run out", cat({framed(good_body), extension(2, {0, 1, 0, 0, 1, 0})}), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Built b = build(c.element);
        EXPECT_EQ(b.status, c.status);
        // Even a refused build must write zero geometry over the sentinels set in Built.
        EXPECT_EQ(b.voff, 0);
        EXPECT_EQ(b.rows, 0);
    }
    // Kind 2 is refused even though a coarse-only build would succeed.
    EXPECT_EQ(build(cat({framed(good_body), extension(2, {0, 1, 0, 0, 1, 0})}), 1).status, KV_OK);
}

TEST(EhmBitcode, CodesAndEndings)
{
    struct Case {
        Bytes stream;
        uint32_t wanted;
        int result;
        std::vector<int> values;
    };
    // 00 01 11 100 101 | 0000 = 0001 1110 0101 0000
    const Case cases[] = {
        {{0x1E, 0x50}, 5, 0, {0, 1, -1, -2, 2}},
        {{0x1E, 0x50}, 6, 0, {0, 1, -1, -2, 2, 0}},
        {{0x1E, 0x50}, 8, -1, {0, 1, -1, -2, 2, 0, 0}},
        {{0x1E, 0x50, 0x00}, 5, 1, {0, 1, -1, -2, 2}},
        {{0x02}, 4, -1, {0, 0, 0}},  // 00 00 00, then "10" and nothing: incomplete
        {{}, 0, 0, {}},
        {{0x00, 0x00}, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wanted " << c.wanted << ", " << c.stream.size() << " bytes");
        Exact in(c.stream);
        int8_t out[16];
        // The output is prefilled with 0x55 so that values the decoder never wrote cannot pass as
        // zeros.
        std::memset(out, 0x55, sizeof out);
        uint32_t decoded = 99;
        EXPECT_EQ(kv_bitcode_decode(in.get(), in.size, c.wanted, out, &decoded), c.result);
        ASSERT_EQ(decoded, c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(out[i], c.values[i]) << i;
    }
}

TEST(EhmRecordParse, OptionalPartsByLength)
{
    const Grid g = sample_grid();
    const Bytes base = record(g);
    const Bytes fine(18 * 6, 0x33);
    struct Case {
        const char* what;
        Bytes tail;
        bool valid, fine, summary;
        uint8_t flag;
    };
    // The tail after the coarse cells is told apart by its length alone. Allowed are 0, a 1-byte
    // flag, a 4-byte summary, both (5 bytes), and the same four options after a full fine grid.
    // Any other length, such as 2, 3 or 6, is refused.
    const Case cases[] = {
        {"nothing", {}, true, false, false, 0},
        {"summary", {1, 2, 3, 4}, true, false, true, 0},
        {"summary and flag", {1, 2, 3, 4, 9}, true, false, true, 9},
        {"flag", {9}, true, false, false, 9},
        {"two bytes", {1, 2}, false, false, false, 0},
        {"three bytes", {1, 2, 3}, false, false, false, 0},
        {"six bytes", {1, 2, 3, 4, 5, 6}, false, false, false, 0},
        {"fine grid", fine, true, true, false, 0},
        {"fine grid, summary and flag", cat({fine, {1, 2, 3, 4, 7}}), true, true, true, 7},
        {"fine grid and two bytes", cat({fine, {1, 2}}), false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact in(cat({base, c.tail}));
        // The 0xAA sentinels show that a refused record leaves every output untouched.
        uint8_t columns = 0xAA, rows = 0xAA, cell = 0xAA, flag = 0xAA;
        uint16_t res = 0xAAAA;
        const uint8_t* coarse = nullptr;
        // The non-null dummies prove that the parser writes nullptr when no fine grid or summary
        // is present.
        const uint8_t* fine_p = reinterpret_cast<const uint8_t*>(1);
        const uint8_t* summary = reinterpret_cast<const uint8_t*>(1);
        const kv_status s = kv_ehm_record_parse(in.get(), in.size, &columns, &rows, &cell, &res, &coarse,
                                                &fine_p, &flag, &summary);
        if (!c.valid) {
            EXPECT_EQ(s, 1);
            EXPECT_EQ(columns, 0xAA);  // nothing written
            EXPECT_EQ(flag, 0xAA);
            continue;
        }
        ASSERT_EQ(s, KV_OK);
        EXPECT_EQ(columns, 3);
        EXPECT_EQ(rows, 2);
        EXPECT_EQ(cell, 8);
        EXPECT_EQ(res, 500);
        EXPECT_EQ(coarse, in.get() + 10);
        // The fine grid starts at offset 22: the 10 header bytes plus 6 coarse cells of 2 bytes.
        EXPECT_EQ(fine_p, c.fine ? in.get() + 22 : nullptr);
        EXPECT_EQ(summary != nullptr, c.summary);
        if (c.summary) {
            EXPECT_EQ(summary[0], 1);
        }
        EXPECT_EQ(flag, c.flag);
    }

    // Without cells there is no fine grid: four more bytes are the summary.
    Exact empty(record(Grid(0, 0), {}));
    // With zero cells the fine grid would be empty, so a 4-byte tail counts as the summary at
    // offset 10. Null output pointers are accepted for the fields not wanted.
    Bytes with_tail = record(Grid(0, 0), {});
    with_tail.insert(with_tail.end(), {5, 6, 7, 8});
    Exact tail(with_tail);
    const uint8_t* fine_p = nullptr;
    const uint8_t* summary = nullptr;
    ASSERT_EQ(kv_ehm_record_parse(tail.get(), tail.size, nullptr, nullptr, nullptr, nullptr, nullptr, &fine_p,
                                  nullptr, &summary),
              KV_OK);
    EXPECT_EQ(fine_p, nullptr);
    EXPECT_EQ(summary, tail.get() + 10);
}

TEST(EhmRecordParse, HeaderAndCheckBytes)
{
    const Grid g = sample_grid();
    const Bytes base = record(g);
    // x is the XOR of the record with both check bytes still zero. Storing x in either check byte
    // makes the XOR of the whole record zero, which the reader accepts. When both check bytes are
    // zero, the content is not checked at all.
    uint8_t x = 0;
    for (uint8_t b : base)
        x ^= b;

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool valid;
    };
    const Case cases[] = {
        {"check bytes 0 and 0, any content", 12, 0x99, true},
        {"check byte 1 balancing the XOR", 8, x, true},
        {"check byte 2 balancing the XOR", 9, x, true},
        {"check byte not balancing", 8, static_cast<uint8_t>(x ^ 1), false},
        {"magic", 1, 0xDB, false},
        {"version", 2, 3, false},
        {"cell size 0", 3, 0, false},
        {"resolution 0", 4, 0, false},  // with byte 5 cleared below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes r = base;
        r[c.offset] = c.value;
        // Bytes 4-5 together hold the resolution (500 = 0x01F4), so both must be cleared to make
        // it zero.
        if (c.offset == 4)
            r[5] = 0;
        Exact in(r);
        EXPECT_EQ(kv_ehm_record_read(in.get(), in.size, nullptr), c.valid ? KV_OK : 1);
    }
    // Shorter than the header or than its coarse cells.
    Exact header(Bytes(base.begin(), base.begin() + 9));
    EXPECT_EQ(kv_ehm_record_read(header.get(), header.size, nullptr), 1);
    Exact cut(Bytes(base.begin(), base.end() - 1));
    EXPECT_EQ(kv_ehm_record_read(cut.get(), cut.size, nullptr), 1);
}

TEST(EhmRecordSize, At500Dpi)
{
    struct Case {
        const char* what;
        Bytes rec;
        kv_status status;
        uint32_t width, height;
    };
    Bytes r24x20 = record(Grid(24, 20));
    Bytes r250 = record(Grid(24, 20), {8, 250});
    Bytes r0 = record(Grid(24, 20));
    r0[4] = r0[5] = 0;
    Bytes bad_magic = r24x20;
    bad_magic[0] = 0x5C;
    Bytes bad_version = r24x20;
    bad_version[2] = 1;
    // The size is columns times cell size, scaled by 500 over the resolution: 24 x 8 = 192 and 20
    // x 8 = 160, doubled to 384 x 320 at 250 dpi. A zero resolution returns status 0. Both that
    // case and every refusal (4 for a short input, 13 for magic or version) leave 192 in each
    // output.
    const Case cases[] = {
        {"500 dpi, cell 8, 24 x 20", r24x20, 0, 192, 160},
        {"250 dpi", r250, 0, 384, 320},
        {"resolution 0", r0, 0, 192, 192},
        {"length 9", Bytes(r24x20.begin(), r24x20.begin() + 9), 4, 192, 192},
        {"bad magic", bad_magic, 13, 192, 192},
        {"bad version", bad_version, 13, 192, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact in(c.rec);
        uint32_t w = 1, h = 1;
        EXPECT_EQ(kv_ehm_record_size_500dpi(in.get(), in.size, &w, &h), c.status);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(EhmRecordHistograms, Comparison)
{
    const Grid g = random_grid(7, 5, 3);
    Grid holes = g;
    // Setting the second byte to 0 makes these two cells uncounted. Comparing the record with
    // itself then gives the count of the remaining cells in both outputs.
    holes.set(1, 1, 30, 0);
    holes.set(4, 2, 200, 0);
    const Bytes rec = record(holes);
    Exact a(rec);
    uint16_t out[2] = {7, 7};
    ASSERT_EQ(kv_ehm_record_compare_histograms(a.get(), a.size, a.get(), a.size, out), KV_OK);
    EXPECT_EQ(out[0], holes.valid());
    EXPECT_EQ(out[1], holes.valid());

    // Orientation bins (o + 10) / 21 compared under circular shifts; frequency
    // bins (2f - 114) / 21 kept within 0..11, compared as they are.
    Grid ga(4, 1), gb(4, 1);
    ga.set(0, 0, 0, 1);     // orientation bin 0, frequency bin 0 (clamped)
    ga.set(1, 0, 250, 57);  // bin 12 folded to 0; frequency bin 0
    ga.set(2, 0, 11, 200);  // bin 1; frequency bin 11 (clamped)
    ga.set(3, 0, 99, 0);    // not counted
    gb.set(0, 0, 53, 68);   // bin 3; frequency bin 1
    gb.set(1, 0, 60, 1);    // bin 3; frequency bin 0
    gb.set(2, 0, 74, 255);  // bin 4; frequency bin 11
    gb.set(3, 0, 200, 0);
    Exact ra(record(ga)), rb(record(gb));
    ASSERT_EQ(kv_ehm_record_compare_histograms(ra.get(), ra.size, rb.get(), rb.size, out), KV_OK);
    // A fills orientation bins 0,0,1 and B fills 3,3,4, so a shift of 3 overlaps all three: 3. On
    // frequency, A has bins 0,0,11 and B has 1,0,11, so the summed per-bin minima are 1 + 1 = 2.
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 2);

    // A without cells: (0, 0); an invalid record A or B: 1.
    Exact empty(record(Grid(0, 3)));
    out[0] = out[1] = 5;
    EXPECT_EQ(kv_ehm_record_compare_histograms(empty.get(), empty.size, a.get(), a.size, out), KV_OK);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // Two bytes short of its cells, the record is refused whichever side of the comparison it is
    // on.
    Exact broken(Bytes(rec.begin(), rec.end() - 2));
    EXPECT_EQ(kv_ehm_record_compare_histograms(broken.get(), broken.size, a.get(), a.size, out), 1);
    EXPECT_EQ(kv_ehm_record_compare_histograms(a.get(), a.size, broken.get(), broken.size, out), 1);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extract/thin/kv_thinning.h"

namespace {

// A map drawn as text: '#' an object pixel (0), anything else background (1).
struct Map {
    uint32_t rows = 0, columns = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t*> row_pointers;

    explicit Map(const std::vector<std::string>& art)
        : rows(uint32_t(art.size())), columns(uint32_t(art[0].size())), pixels(rows * columns, 1)
    {
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c)
                if (art[r][c] == '#')
                    pixels[r * columns + c] = 0;
        for (uint32_t r = 0; r < rows; ++r)
            row_pointers.push_back(&pixels[r * columns]);
    }
    Map(const Map& other) : rows(other.rows), columns(other.columns), pixels(other.pixels)
    {
        for (uint32_t r = 0; r < rows; ++r)
            row_pointers.push_back(&pixels[r * columns]);
    }
    Map& operator=(const Map&) = delete;
    std::vector<std::string> art() const
    {
        std::vector<std::string> out;
        for (uint32_t r = 0; r < rows; ++r) {
            std::string line;
            for (uint32_t c = 0; c < columns; ++c) {
                const uint8_t v = pixels[r * columns + c];
                line += v == 0 ? '#' : v == 1 ? '.' : '?';
            }
            out.push_back(line);
        }
        return out;
    }
    kv_status thin(kv_alloc_fn alloc = nullptr)
    {
        return kv_skeleton_thin(row_pointers.data(), rows, columns, alloc);
    }
};

std::vector<std::string> thinned(const std::vector<std::string>& art)
{
    Map m(art);
    EXPECT_EQ(m.thin(), KV_OK);
    return m.art();
}

TEST(Thinning, DecisionTables)
{
    int deletions = 0;
    for (uint8_t v : kv_thinning_table.deletion)
        deletions += v;
    EXPECT_EQ(deletions, 66);
    // Every restore code has exactly two object neighbours, and they do not
    // touch each other (not side by side, nor a corner next to a side).
    const int row[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, col[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    int restores = 0;
    for (int code = 0; code < 256; ++code) {
        if (!kv_thinning_table.restore[code])
            continue;
        ++restores;
        std::vector<int> set;
        for (int bit = 0; bit < 8; ++bit)
            if (code & (0x80 >> bit))
                set.push_back(bit);
        ASSERT_EQ(set.size(), 2u) << code;
        EXPECT_GT(std::abs(row[set[0]] - row[set[1]]) + std::abs(col[set[0]] - col[set[1]]), 1) << code;
        EXPECT_FALSE(std::abs(row[set[0]] - row[set[1]]) <= 1 && std::abs(col[set[0]] - col[set[1]]) <= 1)
            << code;
    }
    EXPECT_EQ(restores, 10);
    // Line pixels and isolated pixels are never deleted.
    for (int code : {0, 2, 64, 66, 129, 36})
        EXPECT_EQ(kv_thinning_table.deletion[code], 0) << code;
}

TEST(Thinning, NeighbourCodeBitsAndBorder)
{
    Map m({"#.#", "#.#", "..#"});
    // north-west, west; north-east, east, south-east
    EXPECT_EQ(kv_neighbour_code(m.row_pointers.data(), 3, 3, 1, 1), 0x80 | 0x10 | 0x20 | 0x08 | 0x01);
    // Outside the map counts as background.
    EXPECT_EQ(kv_neighbour_code(m.row_pointers.data(), 3, 3, 0, 0), 0x02);
    EXPECT_FALSE(kv_is_one_pixel_hole(m.row_pointers.data(), 3, 3, 0, 0));
    Map lone({"...", ".#.", "..."});
    EXPECT_TRUE(kv_is_one_pixel_hole(lone.row_pointers.data(), 3, 3, 1, 1));
    EXPECT_FALSE(kv_is_one_pixel_hole(lone.row_pointers.data(), 3, 3, 0, 0));
}

// Plain forms of the neighbour code and of the clockwise contour sweep, read
// neighbour by neighbour, for comparison with the library's fast paths.
uint8_t plain_value(const Map& m, int32_t r, int32_t c)
{
    return r < 0 || c < 0 || r >= int32_t(m.rows) || c >= int32_t(m.columns) ? 1
                                                                             : m.pixels[r * m.columns + c];
}

uint8_t plain_code(const Map& m, int32_t r, int32_t c)
{
    // bit 7 .. 0: north-west, north, north-east, west, east, south-west,
    // south, south-east
    const int dr[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, dc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    uint8_t code = 0;
    for (int k = 0; k < 8; ++k)
        code = uint8_t(code << 1 | (plain_value(m, r + dr[k], c + dc[k]) != 1));
    return code;
}

std::vector<uint8_t> plain_trace(Map& m, int32_t row, int32_t column, int backtrack, size_t capacity)
{
    const int dr[8] = {-1, -1, -1, 0, 1, 1, 1, 0}, dc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    const int after[8] = {5, 7, 7, 1, 1, 3, 3, 5};
    auto next = [&](int32_t r, int32_t c, int b) {
        for (int i = 1; i <= 8; ++i)
            if (plain_value(m, r + dr[(b + i) & 7], c + dc[(b + i) & 7]) != 1)
                return (b + i) & 7;
        return -1;
    };
    std::vector<uint8_t> chain{KV_CHAIN_OPEN};
    m.pixels[row * m.columns + column] = 2;
    int d = next(row, column, backtrack);
    if (d < 0)
        return chain;
    const int32_t first_row = row + dr[d], first_column = column + dc[d];
    const int first_backtrack = after[d];
    for (int32_t r = row, c = column;;) {
        if (chain.size() >= capacity)
            return chain;  // a start inside the object need not come back
        chain.push_back(uint8_t((dc[d] + 1) * 4 + dr[d] + 1));
        r += dr[d];
        c += dc[d];
        m.pixels[r * m.columns + c] = 2;
        d = next(r, c, after[d]);
        if (r == row && c == column && r + dr[d] == first_row && c + dc[d] == first_column &&
            after[d] == first_backtrack) {
            chain.pop_back();
            return chain;
        }
    }
}

TEST(Thinning, CodesAndTracesMatchThePlainSweepOnRandomMaps)
{
    uint32_t state = 12345;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t rows = 1 + random() % 12, columns = 1 + random() % 12;
        std::vector<std::string> art(rows, std::string(columns, '.'));
        for (auto& line : art)
            for (char& ch : line)
                ch = random() % 3 ? '#' : '.';
        Map m(art);
        // Marked and stray values count as object pixels as 0 does.
        for (uint8_t& v : m.pixels)
            if (v == 0 && random() % 4 == 0)
                v = uint8_t(random() % 2 ? 2 : 200);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c)
                ASSERT_EQ(kv_neighbour_code(m.row_pointers.data(), rows, columns, int32_t(r), int32_t(c)),
                          plain_code(m, int32_t(r), int32_t(c)))
                    << trial << " " << r << " " << c;
        // Trace from every object pixel with each backtrack.
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c) {
                if (m.pixels[r * columns + c] == 1)
                    continue;
                for (kv_backtrack b :
                     {KV_BACKTRACK_NORTH, KV_BACKTRACK_EAST, KV_BACKTRACK_SOUTH, KV_BACKTRACK_WEST}) {
                    Map library = m, plain = m;
                    std::vector<uint8_t> chain(8 * rows * columns + 8);
                    uint32_t offset = 0;
                    kv_contour_trace(library.row_pointers.data(), rows, columns, int32_t(r), int32_t(c), b,
                                     uint32_t(chain.size()), chain.data(), &offset);
                    chain.resize(offset);
                    const auto expected = plain_trace(plain, int32_t(r), int32_t(c), b, chain.size());
                    ASSERT_EQ(chain, expected) << trial << " " << r << " " << c;
                    ASSERT_EQ(library.pixels, plain.pixels);
                }
            }
    }
}

// The thinning with kept codes against the plain form, on random maps of
// blobs and strokes (edge sizes included), with stray object values.
TEST(Thinning, KeptCodesThinLikeThePlainForm)
{
    uint32_t state = 2024;
    auto random = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const uint32_t sizes[][2] = {{4, 1}, {4, 4}, {5, 2}, {1, 9}, {7, 3}, {16, 16}, {33, 47}, {64, 64}, {97, 120}};
    for (int trial = 0; trial < 120; ++trial) {
        const uint32_t rows = trial < 9 ? sizes[trial][0] : 4 + random() % 90;
        const uint32_t columns = trial < 9 ? sizes[trial][1] : 1 + random() % 90;
        // Smoothed noise thresholded: thick objects with holes and borders.
        std::vector<int> noise(rows * columns);
        for (int& v : noise)
            v = int(random() % 256);
        Map m(std::vector<std::string>(rows, std::string(columns, '.')));
        const int radius = int(random() % 3), level = 100 + int(random() % 60);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c) {
                int sum = 0, n = 0;
                for (int dr = -radius; dr <= radius; ++dr)
                    for (int dc = -radius; dc <= radius; ++dc) {
                        const int y = int(r) + dr, x = int(c) + dc;
                        if (y >= 0 && x >= 0 && y < int(rows) && x < int(columns)) {
                            sum += noise[y * columns + x];
                            ++n;
                        }
                    }
                uint8_t v = sum / n > level ? 0 : 1;
                if (v == 0 && random() % 16 == 0)
                    v = uint8_t(random() % 2 ? 2 : 200);
                m.pixels[r * columns + c] = v;
            }
        Map plain = m;
        ASSERT_EQ(kv_skeleton_thin(m.row_pointers.data(), rows, columns),
                  kv_skeleton_thin_plain(plain.row_pointers.data(), rows, columns));
        ASSERT_EQ(m.pixels, plain.pixels) << trial << " " << rows << "x" << columns;
    }
}

TEST(Thinning, TracesAFivePixelLineOutAndBack)
{
    Map m({".......", ".#####.", "......."});
    std::vector<uint8_t> chain(21, 0);
    uint32_t offset = 0;
    kv_contour_trace(m.row_pointers.data(), 3, 7, 1, 1, KV_BACKTRACK_WEST, 21, chain.data(), &offset);
    const uint8_t east = 2 * 4 + 1, west = 0 * 4 + 1;
    EXPECT_EQ(std::vector<uint8_t>(chain.begin(), chain.begin() + offset),
              (std::vector<uint8_t>{KV_CHAIN_OPEN, east, east, east, east, west, west, west}));
    for (uint32_t c = 1; c <= 5; ++c)
        EXPECT_EQ(m.pixels[7 + c], 2);

    // A lone pixel gives the opening code alone; a full buffer nothing.
    Map lone({"...", ".#.", "..."});
    offset = 0;
    kv_contour_trace(lone.row_pointers.data(), 3, 3, 1, 1, KV_BACKTRACK_WEST, 9, chain.data(), &offset);
    EXPECT_EQ(offset, 1u);
    offset = 9;
    kv_contour_trace(lone.row_pointers.data(), 3, 3, 1, 1, KV_BACKTRACK_WEST, 9, chain.data(), &offset);
    EXPECT_EQ(offset, 9u);
    // The trace stops when the buffer is full.
    Map again({".......", ".#####.", "......."});
    offset = 0;
    kv_contour_trace(again.row_pointers.data(), 3, 7, 1, 1, KV_BACKTRACK_WEST, 3, chain.data(), &offset);
    EXPECT_EQ(offset, 3u);
}

TEST(Thinning, ShapesThatStay)
{
    const std::vector<std::vector<std::string>> cases = {
        // an isolated pixel
        {".....", ".....", "..#..", ".....", "....."},
        // a vertical line one pixel wide
        {".......", "...#...", "...#...", "...#...", "...#...", "...#...", "......."},
        // a diagonal line one pixel wide
        {"........", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.", "........"},
        // objects only in odd rows start no contour
        {".......", ".#####.", ".......", ".##.##.", ".......", "......."},
        // three rows are never thinned
        {".#####.", ".#####.", ".#####."},
    };
    for (const auto& art : cases)
        EXPECT_EQ(thinned(art), art) << art[1];
}

TEST(Thinning, ShapesThatThin)
{
    struct Case {
        std::vector<std::string> in, out;
    };
    const std::vector<Case> cases = {
        {{".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.", "......."},
         {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
        // rows 2 to 4, columns 2 to 9
        {{"............", "............", "..########..", "..########..", "..########..", "............",
          "............"},
         {"............", "............", "............", "...######...", "............", "............",
          "............"}},
        // rows 2 and 3, columns 2 to 9
        {{"............", "............", "..########..", "..########..", "............", "............"},
         {"............", "............", "............", "..#######...", "............", "............"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(thinned(k.in), k.out);
}

TEST(Thinning, RingTwoWideClosesOnePixelWide)
{
    // A 7 x 7 square ring two pixels wide becomes a closed ring one pixel
    // wide (8-connected), which a second thinning leaves as it is.
    const std::vector<std::string> ring = {".........", ".#######.", ".#######.", ".##...##.", ".##...##.",
                                           ".##...##.", ".#######.", ".#######.", "........."};
    const std::vector<std::string> closed = {".........", ".........", "...###...", "..#...#..", "..#...#..",
                                             "..#...#..", "...###...", ".........", "........."};
    EXPECT_EQ(thinned(ring), closed);
    EXPECT_EQ(thinned(closed), closed);
}

void* fail_second(std::size_t n)
{
    static int calls = 0;
    return ++calls % 2 == 0 ? nullptr : std::malloc(n);
}

void* fail_all(std::size_t)
{
    return nullptr;
}

TEST(Thinning, OutOfMemoryLeavesNoMarkedPixel)
{
    Map m({".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.", "......."});
    const auto before = m.art();
    EXPECT_EQ(m.thin(fail_all), KV_ERR_NO_MEMORY);
    EXPECT_EQ(m.art(), before);
    // The chain buffer is granted, the first contour node is not: the traced
    // contour is turned back into object pixels.
    EXPECT_EQ(m.thin(fail_second), KV_ERR_NO_MEMORY);
    EXPECT_EQ(m.art(), before);
}

}  // namespace

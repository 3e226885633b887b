#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <vector>

#include "extract/trace/kv_ridge_tracer.h"
#include "extract/trace/kv_segment.h"

namespace {

using Node = std::array<int, 3>;  // column, row, direction
using Slots = std::map<int, std::vector<Node>>;

struct Raster {
    uint32_t rows, columns;
    std::vector<uint8_t> skeleton, blocks;
    kv_minutiae_context* context = kv_minutiae_context_create();
    Raster(uint32_t r, uint32_t c) : rows(r), columns(c), skeleton(r * c, 1), blocks((r / 12) * (c / 12), 1)
    {}
    ~Raster() { kv_minutiae_context_free(context); }
    void set(int r, int c) { skeleton[size_t(r) * columns + size_t(c)] = 0; }
    kv_status trace(uint32_t base = 0, kv_alloc_fn alloc = nullptr)
    {
        const kv_raster_desc desc = {nullptr, rows, columns};
        return kv_minutiae_trace_ridges_ex(&desc, skeleton.data(), blocks.data(), 12, 0, context, base,
                                           alloc);
    }
    std::vector<uint8_t> summary() const
    {
        return {context->curvature_summary, context->curvature_summary + 4};
    }
    Slots slots() const
    {
        Slots s;
        for (int i = 0; i < KV_CURVATURE_ENTRIES; ++i) {
            const kv_curvature_entry& e = context->curvature[i];
            if (e.length == 0)
                continue;
            EXPECT_EQ(e.length % 3, 0u) << i;
            for (uint32_t k = 0; k + 2 < e.length; k += 3)
                s[i].push_back({e.data[k], e.data[k + 1], e.data[k + 2]});
        }
        return s;
    }
};

// A Y: a stem from (b, b) straight down for `stem` pixels and two exact
// diagonals up-left and up-right for `arm` steps.
void draw_y(Raster& r, int b, int stem, int arm)
{
    for (int k = 0; k <= stem; ++k)
        r.set(b + k, b);
    for (int k = 0; k <= arm; ++k) {
        r.set(b - k, b - k);
        r.set(b - k, b + k);
    }
}

const std::vector<uint8_t> kEmpty = {0, 128, 0, 255};

TEST(RidgeTracer, SmallY)
{
    Raster r(72, 72);
    draw_y(r, 36, 26, 22);
    ASSERT_EQ(r.trace(), KV_OK);
    const Slots expected = {
        {2, {{36, 36, 160}}}, {3, {{36, 36, 224}}},
        {4, {{36, 36, 64}}},  {5, {{36, 62, 192}, {58, 14, 96}, {14, 14, 32}}},
        {6, {{27, 27, 160}}}, {7, {{45, 27, 224}}},
        {8, {{36, 48, 64}}},  {9, {{36, 50, 192}, {49, 23, 96}, {23, 23, 32}}},
    };
    EXPECT_EQ(r.slots(), expected);
    EXPECT_EQ(r.summary(), kEmpty);

    // The valley skeleton's classes go 28 entries further.
    Raster valley(72, 72);
    draw_y(valley, 36, 26, 22);
    ASSERT_EQ(valley.trace(28), KV_OK);
    Slots shifted;
    for (const auto& [id, nodes] : expected)
        shifted[id + 28] = nodes;
    EXPECT_EQ(valley.slots(), shifted);
}

TEST(RidgeTracer, LargeY)
{
    Raster r(150, 150);
    draw_y(r, 75, 64, 59);
    ASSERT_EQ(r.trace(), KV_OK);
    const Slots s = r.slots();
    for (int id = 2; id <= 17; ++id)
        EXPECT_EQ(s.count(id), 1u) << id;
    EXPECT_EQ(s.at(2), (std::vector<Node>{{75, 75, 160}}));
    EXPECT_EQ(s.at(3), (std::vector<Node>{{75, 75, 224}}));
    EXPECT_EQ(s.at(4), (std::vector<Node>{{75, 75, 64}}));
    EXPECT_EQ(s.at(5), (std::vector<Node>{{75, 139, 192}, {134, 16, 96}, {16, 16, 32}}));
    // Samples at 12, 24 and 36 path units: 9, 18 and 26 diagonal steps
    // along the arms, 12, 24 and 36 pixels along the stem; each points to
    // the next sample.
    EXPECT_EQ(s.at(6), (std::vector<Node>{{66, 66, 160}}));
    EXPECT_EQ(s.at(10), (std::vector<Node>{{57, 57, 160}}));
    EXPECT_EQ(s.at(14), (std::vector<Node>{{49, 49, 160}}));
    EXPECT_EQ(s.at(7), (std::vector<Node>{{84, 66, 224}}));
    EXPECT_EQ(s.at(11), (std::vector<Node>{{93, 57, 224}}));
    EXPECT_EQ(s.at(15), (std::vector<Node>{{101, 49, 224}}));
    EXPECT_EQ(s.at(8), (std::vector<Node>{{75, 87, 64}}));
    EXPECT_EQ(s.at(12), (std::vector<Node>{{75, 99, 64}}));
    EXPECT_EQ(s.at(16), (std::vector<Node>{{75, 111, 64}}));
    EXPECT_EQ(s.at(9), (std::vector<Node>{{75, 127, 192}, {125, 25, 96}, {25, 25, 32}}));
    EXPECT_EQ(s.at(13), (std::vector<Node>{{75, 115, 192}, {116, 34, 96}, {34, 34, 32}}));
    EXPECT_EQ(s.at(17), (std::vector<Node>{{75, 103, 192}, {108, 42, 96}, {42, 42, 32}}));
    EXPECT_EQ(s.at(18), (std::vector<Node>{{75, 75, 160}}));
    EXPECT_EQ(s.at(22), (std::vector<Node>{{75, 75, 160}}));
    EXPECT_EQ(
        s.at(19),
        (std::vector<Node>{
            {75, 123, 64}, {118, 32, 224}, {91, 59, 224}, {32, 32, 160}, {59, 59, 160}, {75, 75, 160}}));
    EXPECT_EQ(s.size(), 19u);
    EXPECT_EQ(r.summary(), kEmpty);
}

TEST(RidgeTracer, LinesFreeAtBothEnds)
{
    // A short line (fewer than 2B records) free at both ends: a node at
    // each end and one more at the far end pointing over half the line; no
    // samples. A long one: samples from both ends, and its straight middle
    // files its first turning position (the last one shares its row).
    const struct {
        int first, last;
        Slots expected;
    } cases[] = {
        {30, 40, {{5, {{30, 36, 0}, {40, 36, 128}, {40, 36, 128}}}}},
        {10,
         60,
         {{5, {{10, 36, 0}, {60, 36, 128}}},
          {9, {{22, 36, 0}, {48, 36, 128}}},
          {13, {{34, 36, 0}, {36, 36, 128}}},
          {17, {{46, 36, 0}, {24, 36, 128}}},
          {19, {{26, 36, 128}}}}},
    };
    for (const auto& k : cases) {
        Raster r(72, 72);
        for (int c = k.first; c <= k.last; ++c)
            r.set(36, c);
        ASSERT_EQ(r.trace(), KV_OK);
        EXPECT_EQ(r.slots(), k.expected) << k.first;
    }
}

TEST(RidgeTracer, RightAngleBend)
{
    // A line running up from (66, 40) to (37, 40) and on west from
    // (36, 39): the opening is smallest (67) with the window's middle at
    // the last pixel going up and at the first going west. Both are the
    // sharpest bend (narrow and wide), pointing back along the line; the
    // bend's last falling position is its node in 22 and 23. The straight
    // stretch up to the corner ends at its peak, the first position (24).
    Raster r(72, 72);
    for (int row = 66; row >= 37; --row)
        r.set(row, 40);
    for (int c = 39; c >= 10; --c)
        r.set(36, c);
    ASSERT_EQ(r.trace(), KV_OK);
    const Slots s = r.slots();
    const std::vector<Node> sharpest = {{40, 37, 64}, {39, 36, 61}};
    EXPECT_EQ(s.at(18), sharpest);
    EXPECT_EQ(s.at(19), sharpest);
    EXPECT_EQ(s.at(22), (std::vector<Node>{{40, 37, 64}}));
    EXPECT_EQ(s.at(23), (std::vector<Node>{{40, 37, 64}}));
    EXPECT_EQ(s.at(24), (std::vector<Node>{{40, 50, 64}}));
    EXPECT_EQ(s.at(5), (std::vector<Node>{{40, 66, 192}, {10, 36, 0}}));
}

TEST(RidgeTracer, CompactNeighbourhoodsAreNoBranchPoints)
{
    // Bits clockwise from north: N, NE, E, SE, S, SW, W, NW.
    enum : uint8_t { N = 1, NE = 2, E = 4, SE = 8, S = 16, SW = 32, W = 64, NW = 128 };
    const struct {
        uint8_t neighbours;
        bool excluded;
    } cases[] = {
        {N | NE | E, true},   {NE | E | SE, true}, {E | SE | S, true},   {SE | S | SW, true},
        {S | SW | W, true},   {SW | W | NW, true}, {W | NW | N, true},   {NW | N | NE, true},
        {NW | NE | S, false},  // the Y
        {N | E | S, false},   {N | NE | S, false}, {NW | E | SW, false}, {N | SE | W, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(kv_branch_point_excluded(k.neighbours), k.excluded) << int(k.neighbours);
}

// Fails the allocation numbered `fail_at` (counted from 0), then succeeds.
int g_calls = 0, g_fail_at = -1;
void* failing(std::size_t n)
{
    return g_calls++ == g_fail_at ? nullptr : std::malloc(n);
}

TEST(RidgeTracer, MemoryShortageFreesEverything)
{
    // Every allocation of the large Y fails in turn: 9, no entry written,
    // nothing leaked; once all succeed the entries are there.
    for (g_fail_at = 0;; ++g_fail_at) {
        Raster r(150, 150);
        draw_y(r, 75, 64, 59);
        g_calls = 0;
        const kv_status st = r.trace(0, failing);
        if (g_fail_at >= g_calls) {
            ASSERT_EQ(st, KV_OK);
            EXPECT_EQ(r.slots().size(), 19u);
            break;
        }
        ASSERT_EQ(st, KV_ERR_NO_MEMORY) << g_fail_at;
        EXPECT_TRUE(r.slots().empty()) << g_fail_at;
    }
    EXPECT_GT(g_fail_at, 20);
}

TEST(RidgeTracer, BadArguments)
{
    Raster r(72, 72);
    const kv_raster_desc desc = {nullptr, 72, 72};
    EXPECT_EQ(
        kv_minutiae_trace_ridges(nullptr, r.skeleton.data(), r.blocks.data(), 12, 0, nullptr, r.context, 0),
        KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_minutiae_trace_ridges(&desc, r.skeleton.data(), r.blocks.data(), 12, 0, nullptr, nullptr, 0),
              KV_ERR_BAD_ARGUMENT);
    // Class 28 of an entry base above 28 would fall outside the 57 entries.
    EXPECT_EQ(
        kv_minutiae_trace_ridges(&desc, r.skeleton.data(), r.blocks.data(), 12, 0, nullptr, r.context, 29),
        KV_ERR_RANGE);
    // A raster too small for the window, or no blocks: the empty summary.
    const kv_raster_desc tiny = {nullptr, 3, 3};
    EXPECT_EQ(
        kv_minutiae_trace_ridges(&tiny, r.skeleton.data(), r.blocks.data(), 12, 0, nullptr, r.context, 0),
        KV_OK);
    EXPECT_EQ(r.summary(), kEmpty);
    EXPECT_TRUE(r.slots().empty());
}

TEST(RidgeTracer, LinesTouchingTheEdge)
{
    // Lines running off every edge and a partial block row and column: every
    // walk stays inside the raster and nothing counts as inside near the
    // edge.
    Raster r(75, 77);
    for (int c = 0; c < 77; ++c)
        r.set(74, c);
    for (int k = 0; k < 75; ++k)
        r.set(k, k);
    for (int row = 0; row < 75; ++row)
        r.set(row, 76);
    ASSERT_EQ(r.trace(), KV_OK);
    for (const auto& [id, nodes] : r.slots())
        for (const Node& n : nodes) {
            EXPECT_LT(n[0], 77) << id;
            EXPECT_LT(n[1], 75) << id;
        }
}

TEST(SegmentList, MergeAndFree)
{
    kv_trace_list a = {}, b = {}, joined = {};
    kv_trace_record ra[3] = {{5, 5, 0, {}, 4}, {4, 4, 0, {}, 5}, {3, 3, 0, {}, 5}};
    kv_trace_record rb[3] = {{5, 5, 0, {}, 4}, {6, 5, 0, {}, 5}, {7, 5, 0, {}, 5}};
    a.records = ra;
    a.count = 3;
    b.records = rb;
    b.count = 3;
    ASSERT_EQ(kv_segment_list_merge(&a, &b, &joined, nullptr), KV_OK);
    ASSERT_EQ(joined.count, 5u);
    const uint32_t rows[5] = {3, 4, 5, 6, 7};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(joined.records[i].row, rows[i]) << i;
    EXPECT_EQ(joined.capacity, 100u);
    EXPECT_EQ(kv_segment_list_merge(&a, &b, &joined, [](std::size_t) -> void* { return nullptr; }), KV_OK);
    kv_trace_list_free(&joined);
    EXPECT_EQ(kv_segment_list_merge(&a, &b, &joined, [](std::size_t) -> void* { return nullptr; }),
              KV_ERR_NO_MEMORY);

    // Classes are created in order of first use; freeing the last node of
    // class 4 drops the class.
    kv_segment_classes classes = {};
    ASSERT_EQ(kv_segment_list_append(&classes, 9, 1, 2, 3), KV_OK);
    ASSERT_EQ(kv_segment_list_append(&classes, 4, 4, 5, 6), KV_OK);
    ASSERT_EQ(kv_segment_list_append(&classes, 9, 7, 8, 9), KV_OK);
    ASSERT_NE(classes.first, nullptr);
    EXPECT_EQ(classes.first->id, 9u);
    EXPECT_EQ(classes.first->count, 2u);
    EXPECT_EQ(classes.first->last->direction, 7);
    kv_segment_class* branch = kv_segment_list_class(&classes, 4);
    ASSERT_NE(branch, nullptr);
    kv_minutiae_list_node_free(&classes, branch->first);
    EXPECT_EQ(kv_segment_list_class(&classes, 4), nullptr);
    EXPECT_EQ(classes.last, classes.first);
    classes.alloc = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(kv_segment_list_append(&classes, 9, 0, 0, 0), KV_ERR_NO_MEMORY);
    EXPECT_EQ(classes.first->count, 2u);
    kv_segment_list_free(&classes);
    EXPECT_EQ(classes.first, nullptr);
}

}  // namespace

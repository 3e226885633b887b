// The cell-grid matcher: rendering, pose scores, the 27 scores, entropy and
// median, the search, and the verifier slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/kv_fixed.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "fplib/extract/cellgrid/cell_grids.h"
#include "match/cellgrid/kv_cell_match.h"
#include "match/ehm/kv_ehm_match.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"

namespace {

using namespace cell_test;

// Every cell valid, non-zero frequency, dominance at least 4.
Cell uniform_valid(int r, int c)
{
    Cell v = textured(r, c);
    // A dominance of 100 sits far above the minimum the pose scores require; the low-dominance
    // test further down sets 3 and every score drops to 0.
    v.dominance = 100;
    return v;
}

// Holds everything one call of kv_minutiae_match_body reports: its status, up to
// KV_CELL_SCORE_COUNT scores, the count written back and the alignment it ends on.
struct Match {
    kv_status status;
    uint16_t scores[KV_CELL_SCORE_COUNT];
    uint8_t count;
    kv_cell_alignment alignment;
};

// Runs the body matcher on copies of both bodies, so the caller's Bytes stay as they are whatever
// the call does with its buffers; params defaults to the variant set, so every caller that omits
// it is scored with the variant.
Match match(const Bytes& reference, const Bytes& probe, kv_cell_alignment start,
            const kv_cell_match_params* params = &kv_cell_match_variant)
{
    Match m{};
    // count goes in as the capacity of scores; the statuses test shows 26 is refused and a
    // malformed body sends back 0.
    m.count = KV_CELL_SCORE_COUNT;
    // alignment goes in as the starting pose and comes back as the chosen one; when a body is
    // malformed the start is returned unchanged (d1 stays 6 in the statuses test).
    m.alignment = start;
    Bytes a(reference), b(probe);
    m.status = kv_minutiae_match_body(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), m.scores,
                                      &m.count, &m.alignment, params);
    return m;
}

TEST(CellEntropy, HistogramsInGroups)
{
    struct Case {
        std::vector<uint32_t> bins;
        uint32_t group;
        uint16_t entropy;
    };
    // Group g adds each run of g neighbouring bins before the entropy is taken. So {9, 6, 1, 1} in
    // pairs becomes {15, 2} and gives the same 51, and {15, 2} in groups of 5 becomes a single
    // group and gives 0. Two equal shares give 100, while one non-zero bin or no bins at all give
    // 0.
    const Case cases[] = {
        {std::vector<uint32_t>(32, 5), 1, 480},
        {std::vector<uint32_t>(32, 5), 4, 296},
        {{7, 7}, 1, 100},
        {{0, 0, 9, 0}, 1, 0},
        {std::vector<uint32_t>(22, 3), 1, 440},
        {{}, 1, 0},
        // Shares 882 and 117 per mille: 882 lies between the knots 800 and
        // 900, where this logarithm has -152 (the record matcher's -153 would
        // give 52).
        {{15, 2}, 1, 51},
        {{9, 6, 1, 1}, 2, 51},
        {{15, 2}, 5, 0},
    };
    // The failure message names the bin count and the group size, so a failing row of the table
    // can be found.
    for (const Case& k : cases)
        EXPECT_EQ(kv_cell_grid_entropy(k.bins.data(), uint32_t(k.bins.size()), k.group), k.entropy)
            << k.bins.size() << " bins, groups of " << k.group;
}

// Big unsigned integers, just enough to compare powers exactly.
using Big = std::vector<uint32_t>;  // little-endian 32-bit limbs

// Multiplies in place by m, one limb at a time from the lowest. Each limb keeps the low 32 bits of
// limb * m + carry and passes the high 32 bits on. The sum never exceeds (2^32 - 1)^2 + 2^32 - 1 =
// 2^64 - 2^32, so it fits in 64 bits.
void multiply(Big& a, uint32_t m)
{
    uint64_t carry = 0;
    for (uint32_t& limb : a) {
        const uint64_t v = uint64_t{limb} * m + carry;
        limb = uint32_t(v);
        carry = v >> 32;
    }
    // A carry left over after the top limb becomes a new top limb, so the number never loses
    // digits.
    if (carry)
        a.push_back(uint32_t(carry));
}

// Uses exponent plain multiplications; 1000^2000 takes 2000 steps and ends near 19932 bits, about
// 623 limbs.
Big power(uint32_t base, uint32_t exponent)
{
    Big a{1};
    for (uint32_t i = 0; i < exponent; ++i)
        multiply(a, base);
    return a;
}

// Multiplies by 2^bits. Whole 32-bit limbs of zeros go in at the low end, since the limbs are
// little-endian, and the remaining bits come from repeated doubling; for example, 37 bits means
// one zero limb and then five doublings.
Big shifted(Big a, uint32_t bits)
{
    a.insert(a.begin(), bits / 32, 0u);
    for (uint32_t i = 0; i < bits % 32; ++i)
        multiply(a, 2);
    return a;
}

// Compares by value, not by storage: the size lambda ignores zero limbs at the top, so numbers
// with different limb counts still compare correctly. Numbers of equal significant length are
// compared from the most significant limb down.
bool less(const Big& a, const Big& b)
{
    auto size = [](const Big& v) {
        size_t n = v.size();
        while (n && v[n - 1] == 0)
            --n;
        return n;
    };
    const size_t na = size(a), nb = size(b);
    if (na != nb)
        return na < nb;
    for (size_t i = na; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

TEST(CellEntropy, KnotsAreTheExactlyRoundedLogarithm)
{
    // The value k at a knot p must be round(1000 log2(p / 1000)):
    // k - 1/2 < 1000 log2(p / 1000) < k + 1/2, that is, with s = -2k,
    // 1000^2000 < p^2000 2^(s + 1) and p^2000 2^s < 2 * 1000^2000 (no
    // logarithm is ever a tie). Checked in exact integers.
    const Big thousand = power(1000, 2000);
    // 2 * 1000^2000, the right-hand side of the upper bound.
    const Big twice_thousand = shifted(thousand, 1);
    // These are the table's knots. Between them the logarithm is interpolated, so the exact
    // rounding is checked only here.
    for (uint32_t p : {1u, 10u, 20u, 40u, 80u, 120u, 200u, 300u, 400u, 500u, 600u, 700u, 800u, 900u, 1000u}) {
        const int32_t k = kv_cell_log2_permille(int32_t(p));
        // Every knot lies at or below 1000 per mille, so k is never positive; this keeps s = -2k a
        // valid shift count.
        ASSERT_LE(k, 0) << p;
        const uint32_t s = uint32_t(-2 * k);
        const Big share = power(p, 2000);
        // Example: p = 900 with k = -152 gives s = 304, so this checks that 1000^2000 < 900^2000 *
        // 2^305.
        EXPECT_TRUE(less(thousand, shifted(share, s + 1))) << p << ": " << k << " is too high";
        EXPECT_TRUE(less(shifted(share, s), twice_thousand)) << p << ": " << k << " is too low";
    }
    EXPECT_EQ(kv_cell_log2_permille(900), -152);
    // 1000 log2(1/1000) is about -9965.8, which rounds to -9966.
    EXPECT_EQ(kv_cell_log2_permille(1), -9966);
    // Between knots the value is interpolated: (820 * -152) / 1000 + (-322 *
    // 180) / 1000 at 882.
    EXPECT_EQ(kv_cell_log2_permille(882), -124 - 57);
    // The record matcher keeps its own table, -153 at 900.
    const uint32_t h[2] = {15, 2};
    // The record matcher uses -153 at 900 where this table uses -152, which is why the same {15,
    // 2} histogram gives 52 there and 51 in the cell matcher.
    EXPECT_EQ(kv_histogram_entropy(h, 2), 52u);
}

TEST(CellMedian, SixteenthsOfABin)
{
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        uint16_t median;
    };
    // Medians count in sixteenths of a bin, so bin b starts at 16 b; {3: 10} lands at 56, eight
    // sixteenths into bin 3, which starts at 48.
    const Case cases[] = {
        {{{3, 10}}, 56},         {{{3, 1}}, 48}, {{}, 0},
        {{{0, 5}, {21, 5}}, 16},  // half reached in bin 0: 16 * (5 - 0) / 5
        {{{2, 2}, {4, 3}}, 64},   // the halved total lies at bin 4's start
    };
    for (const Case& k : cases) {
        // 22 bins, the size of the difference and agreement histograms that the pose scores fill.
        uint32_t h[22] = {};
        for (auto [bin, n] : k.bins)
            h[bin] = n;
        EXPECT_EQ(kv_cell_histogram_median(h), k.median);
    }
}

TEST(CellRender, IdentityReproducesTheGridAndTurnsAddToOrientations)
{
    GridPtr g = make_grid(5, 7, textured);
    // A 7-column render has a row stride of 8 entries, and each entry holds two bytes:
    // orientation, then frequency.
    const uint32_t stride = kv_cell_render_stride(7);
    EXPECT_EQ(stride, 8u);
    // 0xEE marks every entry as not yet written, so any entry the rendering leaves alone fails the
    // comparisons below.
    std::vector<uint8_t> entries(stride * 2 * 5, 0xEE);
    // The four bounds start at -1; the rendering must overwrite them (last_row 4, last_column 6
    // under the identity).
    kv_cell_render array{entries.data(), 5, 7, stride, -1, -1, -1, -1};
    kv_cell_grid_render(g.get(), 0, 0, 0, &array);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) {
            const uint8_t* cell = kv_cell_grid_cell(g.get(), r, c);
            // Entry (r, c) is found at byte (r * stride + c) * 2 for its orientation and one byte
            // later for its frequency.
            EXPECT_EQ(entries[(r * stride + c) * 2], cell[KV_CELL_ORIENTATION]);
            EXPECT_EQ(entries[(r * stride + c) * 2 + 1], cell[KV_CELL_FREQUENCY]);
        }
    EXPECT_EQ(array.last_row, 4);
    EXPECT_EQ(array.last_column, 6);

    // A half turn (256 in 1/512) maps cell (r, c) onto (4 - r, 6 - c) and adds
    // 256, that is nothing, to the doubled orientation.
    kv_cell_grid_render(g.get(), 256, 0, 0, &array);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) {
            const uint8_t* cell = kv_cell_grid_cell(g.get(), 4 - r, 6 - c);
            EXPECT_EQ(entries[(r * stride + c) * 2], cell[KV_CELL_ORIENTATION]);
            EXPECT_EQ(entries[(r * stride + c) * 2 + 1], cell[KV_CELL_FREQUENCY]);
        }
    // A quarter turn of the ridges (128) adds 128 to every orientation.
    GridPtr square = make_grid(5, 5, textured);
    std::vector<uint8_t> sq(kv_cell_render_stride(5) * 2 * 5);
    kv_cell_render sa{sq.data(), 5, 5, kv_cell_render_stride(5), 0, 0, 0, 0};
    kv_cell_grid_render(square.get(), 128, 0, 0, &sa);
    // Under a turn the centre cell (2, 2) of a 5 by 5 grid stays where it is, so only the added
    // 128 is checked there, wrapped to a byte.
    EXPECT_EQ(sq[(2 * sa.stride + 2) * 2], uint8_t(kv_cell_grid_cell(square.get(), 2, 2)[0] + 128));
}

// The rendering as first written, every entry's source cell tested against
// the grid: the reference the rendering must match.
void plain_render(const kv_cell_grid* grid, int32_t a, int32_t t1, int32_t t2, kv_cell_render* array)
{
    // The coefficients give the grid position, in the fixed point that kv_cell_round rounds, of
    // array entry (0, 0) as x0 and y0. They also give the steps c and s for the two axes.
    kv_cell_pose_coeffs k;
    kv_cell_pose_coefficients(a, t1, t2, array->rows, array->columns, grid->rows, grid->columns, &k);
    const int32_t gr = grid->rows, gc = grid->columns;
    for (uint32_t i = 0; i < array->rows; ++i) {
        uint8_t* row = array->entries + std::size_t(i) * array->stride * 2;
        // Row i begins at (x0 + s i, y0 + c i); each column step then adds c to x and subtracts s
        // from y, which is a rotation of the array axes.
        int32_t x = k.x0 + k.s * int32_t(i);
        int32_t y = k.y0 + k.c * int32_t(i);
        for (uint32_t j = 0; j < array->columns; ++j, x += k.c, y -= k.s) {
            const int32_t cx = kv_cell_round(x), cy = kv_cell_round(y);
            // An entry whose rounded position falls outside the grid gets zero orientation and
            // zero frequency.
            if (cx >= 0 && cx < gc && cy >= 0 && cy < gr) {
                const uint8_t* cell = kv_cell_grid_cell(grid, uint32_t(cy), uint32_t(cx));
                // The angle is added to the orientation and wrapped to a byte, so a = 256 or a =
                // -256 changes nothing, as the half-turn test shows.
                row[2 * j] = uint8_t(cell[KV_CELL_ORIENTATION] + a);
                row[2 * j + 1] = cell[KV_CELL_FREQUENCY];
            } else {
                row[2 * j] = 0;
                row[2 * j + 1] = 0;
            }
        }
    }
    // The reference always reports the whole array as its extent, and the random test compares the
    // fast rendering's bounds with these, so the fast rendering must report the same.
    array->first_row = 0;
    array->last_row = int32_t(array->rows) - 1;
    array->first_column = 0;
    array->last_column = int32_t(array->columns) - 1;
}

TEST(CellRender, MatchesThePlainRenderingAtRandomPoses)
{
    // A fixed seed makes every failing round reproducible from the round number in the message.
    std::mt19937 rng(4931);
    uint32_t partly = 0;
    for (int round = 0; round < 1500; ++round) {
        // Grids and arrays from empty and single lines to the largest sides,
        // the largest rarely; poses mostly near the grid, some far off.
        auto side = [&] {
            const uint32_t shape = rng() % 40;
            // One side in 40 is 0 to 2, one in 40 is 200 to 255, and the rest are 1 to 70.
            return uint8_t(shape == 0 ? rng() % 3 : shape == 1 ? 200 + rng() % 56 : 1 + rng() % 70);
        };
        const uint8_t gr = side(), gc = side();
        GridPtr g = make_grid(gr, gc, [&](int, int) {
            Cell v{};
            v.orientation = uint8_t(rng());
            v.frequency = uint8_t(rng() % 4 ? rng() : 0);
            v.valid = uint8_t(rng() % 2);
            return v;
        });
        const uint32_t rows = side(), columns = side(), stride = kv_cell_render_stride(columns);
        const int32_t a = int32_t(rng() % 2048) - 1024;
        // Translations use 32 units per cell, as the >> 5 in the pose scores shows. Every fifth
        // round reaches 400 cells out instead of 64.
        const int32_t range = round % 5 ? 64 * 32 : 400 * 32;
        const int32_t t1 = int32_t(rng() % uint32_t(2 * range + 1)) - range;
        const int32_t t2 = int32_t(rng() % uint32_t(2 * range + 1)) - range;
        // One spare byte after the last row, and the 0xA5 fill in both buffers, mean that writes
        // into stride padding or past the end also cause a mismatch.
        std::vector<uint8_t> fast(std::size_t(stride) * 2 * rows + 1, 0xA5), plain(fast);
        kv_cell_render f{fast.data(), rows, columns, stride, -7, -7, -7, -7};
        kv_cell_render p{plain.data(), rows, columns, stride, -7, -7, -7, -7};
        kv_cell_grid_render(g.get(), a, t1, t2, &f);
        plain_render(g.get(), a, t1, t2, &p);
        ASSERT_EQ(fast, plain) << round;
        ASSERT_EQ(f.first_row, p.first_row);
        ASSERT_EQ(f.last_row, p.last_row);
        ASSERT_EQ(f.first_column, p.first_column);
        ASSERT_EQ(f.last_column, p.last_column);
        // Rows that hold both inside and outside entries are met often.
        for (uint32_t i = 0; i < rows; ++i) {
            bool in = false, out = false;
            for (uint32_t j = 0; j < columns; ++j)
                (plain[(i * stride + j) * 2 + 1] ? in : out) = true;
            partly += in && out;
        }
    }
    EXPECT_GT(partly, 2000u);
}

TEST(CellRenderCache, GivesWhatAFreshRenderingGives)
{
    GridPtr g = make_grid(9, 11, textured);
    const uint32_t side = 11, stride = kv_cell_render_stride(side);
    // The cache holds renderings of one grid into square arrays of the given side.
    kv_cell_render_cache* cache = kv_cell_render_cache_create(g.get(), side);
    ASSERT_NE(cache, nullptr);
    std::vector<uint8_t> fresh(stride * 2 * side);
    kv_cell_render expected{fresh.data(), side, side, stride, 0, 0, 0, 0};
    // More distinct keys than entries, visited twice, so that entries are
    // dropped and rendered again; whole cells of a translation share one
    // rendering.
    uint32_t calls = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int a = -3; a <= 3; ++a)
            for (int t = -48; t <= 48; t += 16) {
                // The cache is asked with translation t + 64 on one axis and t on the other.
                const kv_cell_render* got = kv_cell_render_cache_get(cache, a, t + 64, t);
                ++calls;
                // The expected rendering uses only the part of each translation below a whole
                // cell. For example, t = -48 gives (16 & 31, -48 & 31) = (16, 16), and t = -32
                // gives (0, 0).
                kv_cell_grid_render(g.get(), a, (t + 64) & 31, t & 31, &expected);
                // Only the side * 2 bytes of each row are compared; stride padding is outside what
                // the cache promises.
                for (uint32_t i = 0; i < side; ++i)
                    ASSERT_EQ(
                        std::memcmp(got->entries + i * stride * 2, fresh.data() + i * stride * 2, side * 2),
                        0)
                        << a << " " << t;
            }
    uint32_t hits = 0, misses = 0;
    kv_cell_render_cache_counters(cache, &hits, &misses);
    // Every get counts once, either as a hit or as a miss; the second pass repeats keys, so some
    // hits must occur.
    EXPECT_EQ(hits + misses, calls);
    EXPECT_GT(hits, 0u);
    kv_cell_render_cache_free(cache);

    kv_cell_pose_ring ring{};
    // The ring reports whether a pose was already recorded: 0 the first time, when it is recorded,
    // and 1 on a repeat.
    EXPECT_EQ(kv_cell_pose_seen(&ring, 1, 16, -32), 0);
    EXPECT_EQ(kv_cell_pose_seen(&ring, 1, 16, -32), 1);
    EXPECT_EQ(kv_cell_pose_seen(&ring, 0, 0, 0), 0);  // never taken for an empty slot
    for (int i = 0; i < 16; ++i)
        kv_cell_pose_seen(&ring, 2, 16 * i, 0);
    // After sixteen newer distinct poses the first is gone, so the ring holds no more than sixteen
    // poses.
    EXPECT_EQ(kv_cell_pose_seen(&ring, 1, 16, -32), 0);  // pushed out by sixteen newer poses
}

TEST(CellPoseScore, OverlapOfOneRowOrColumnCountsAsEmpty)
{
    GridPtr g = make_grid(6, 6, textured);
    const uint32_t stride = kv_cell_render_stride(6);
    std::vector<uint8_t> e(stride * 2 * 6);
    kv_cell_render a{e.data(), 6, 6, stride, 0, 0, 0, 0};
    // Both sides of every pose score below are this one identity rendering of a 6 by 6 grid.
    kv_cell_grid_render(g.get(), 0, 0, 0, &a);
    struct Case {
        int32_t t1, t2;
        uint32_t count;
    };
    // A shift of 5 cells leaves one shared column, which counts as empty. A shift of 4 leaves two
    // columns of 6, which gives 12 pairs; 6 cells on both axes leaves nothing.
    const Case cases[] = {
        {0, 0, 36},      {5 * 32, 0, 0},   {0, 5 * 32, 0},      {-5 * 32, 0, 0},
        {4 * 32, 0, 12}, {0, -4 * 32, 12}, {6 * 32, 6 * 32, 0},
    };
    for (const Case& k : cases) {
        // 99 shows that the call writes count even when nothing overlaps.
        uint32_t count = 99;
        const uint32_t score = kv_cell_pose_score(&a, &a, k.t1, k.t2, &count);
        EXPECT_EQ(count, k.count) << k.t1 << " " << k.t2;
        if (!k.count) {
            EXPECT_EQ(score, 0u);
        }
    }
    // Perfect agreement over 36 cells: (32768 * 441 * 36 / (441 * 36)) >> 1
    // times sqrt(sqrt(4096 * 36) * 59) = sqrt(384 * 59) = 150.
    uint32_t count = 0;
    // 16384 * 150 = 2457600.
    EXPECT_EQ(kv_cell_pose_score(&a, &a, 0, 0, &count), 16384u * 150u);
}

// The 27 scores as first written, every term computed per pair: the
// reference the pose scores must match.
int32_t at_least_zero(int32_t v)
{
    return v > 0 ? v : 0;
}

int32_t orientation_distance(uint8_t p, uint8_t r)
{
    const int32_t d = int8_t(uint8_t(p - r));
    return d < 0 ? -d : d;
}

void plain_pose_scores(const kv_cell_grid* reference, const kv_cell_grid* probe, int32_t a, int32_t t1,
                         int32_t t2, const kv_cell_match_params* w, uint16_t* scores)
{
    for (int i = 0; i < KV_CELL_SCORE_COUNT; ++i)
        scores[i] = 0;
    // The reference is rendered into an m by m square, m being its longer side, and this reference
    // reproduces that frame.
    const uint32_t m = std::max(reference->rows, reference->columns);
    kv_cell_pose_coeffs k;
    kv_cell_pose_coefficients(a, t1, t2, m, m, reference->rows, reference->columns, &k);
    // The whole-cell part of the translation (t >> 5, flooring, so -40 gives -2) minus half the
    // size difference centres the probe in the square. For example, m = 30, 20 probe columns and
    // t1 = 70 give 2 - 5 = -3.
    const int32_t ox = (t1 >> 5) - (int32_t(m) - probe->columns) / 2;
    const int32_t oy = (t2 >> 5) - (int32_t(m) - probe->rows) / 2;

    kv_cell_score_sums sums;
    for (int32_t r = 0; r < probe->rows; ++r) {
        const int32_t i = r - oy;
        for (int32_t c = 0; c < probe->columns; ++c) {
            const int32_t j = c - ox;
            // This is the same mapping as the rendering: x0 + c j + s i across and y0 - s j + c i
            // down, rounded to a reference cell.
            const int32_t rx = kv_cell_round(k.x0 + k.c * j + k.s * i);
            const int32_t ry = kv_cell_round(k.y0 - k.s * j + k.c * i);
            // Probe cells that land off the reference add nothing to any sum.
            if (rx < 0 || rx >= reference->columns || ry < 0 || ry >= reference->rows)
                continue;
            const uint8_t* p = kv_cell_grid_cell(probe, uint32_t(r), uint32_t(c));
            const uint8_t* q = kv_cell_grid_cell(reference, uint32_t(ry), uint32_t(rx));
            // A pair is skipped if either cell is invalid, has zero frequency or is below
            // min_dominance; no tolerance is applied to skipped pairs.
            if (!p[KV_CELL_VALID] || !q[KV_CELL_VALID] || !p[KV_CELL_FREQUENCY] || !q[KV_CELL_FREQUENCY] ||
                p[KV_CELL_DOMINANCE] < w->min_dominance || q[KV_CELL_DOMINANCE] < w->min_dominance)
                continue;
            // The reference orientation is taken in the probe's frame, turned
            // by the pose, for its differences and its histogram alike, so
            // that both orientation histograms describe one frame.
            const uint8_t q_orientation = uint8_t(q[KV_CELL_ORIENTATION] + a);
            const int32_t df = std::abs(int32_t(p[KV_CELL_FREQUENCY]) - q[KV_CELL_FREQUENCY]);
            const int32_t dori = orientation_distance(p[KV_CELL_ORIENTATION], q_orientation);
            // Each similarity is its tolerance minus the difference, clamped at 0. A tolerance of
            // 0 or below therefore always scores 0.
            const int32_t so = at_least_zero(w->orientation_tolerance - dori);
            const int32_t sf = at_least_zero(w->frequency_tolerance - df);
            const uint32_t sof = uint32_t(so * sf);
            const int32_t sd =
                at_least_zero(w->dominance_tolerance - std::abs(int32_t(p[KV_CELL_DOMINANCE]) - q[KV_CELL_DOMINANCE]));
            const int32_t sc =
                at_least_zero(w->coherence_tolerance - std::abs(int32_t(p[KV_CELL_COHERENCE]) - q[KV_CELL_COHERENCE]));
            // The square root of 4096 x is about 64 sqrt(x); for example, a clamped strength
            // similarity of 9 gives isqrt(36864) = 192.
            const uint32_t se = kv_isqrt(4096u * uint32_t(at_least_zero(
                w->strength_tolerance - std::abs(int32_t(p[KV_CELL_STRENGTH]) - q[KV_CELL_STRENGTH]))));
            const int32_t sk =
                at_least_zero(w->contrast_tolerance - std::abs(int32_t(p[KV_CELL_CONTRAST]) - q[KV_CELL_CONTRAST]));
            ++sums.n;
            sums.s_of += sof;
            sums.s_o_f += uint32_t(so + sf);
            sums.d_fo += uint32_t(df * dori);
            sums.s_o += uint32_t(so);
            sums.s_f += uint32_t(sf);
            sums.s_d += uint32_t(sd);
            sums.s_c += uint32_t(sc);
            sums.s_e += se;
            sums.s_k += uint32_t(sk);
            // Each product of the two cells' values is weighted by the orientation-frequency
            // agreement and scaled down by 256 per pair before it is added.
            sums.d_d += (uint64_t{p[KV_CELL_DOMINANCE]} * q[KV_CELL_DOMINANCE] * sof) >> 8;
            sums.e_e += (uint64_t{p[KV_CELL_STRENGTH]} * q[KV_CELL_STRENGTH] * sof) >> 8;
            sums.k_k += (uint64_t{p[KV_CELL_CONTRAST]} * q[KV_CELL_CONTRAST] * sof) >> 8;
            sums.c_c += (uint64_t{p[KV_CELL_COHERENCE]} * q[KV_CELL_COHERENCE] * sof) >> 8;
            // 256 orientations in steps of 8 give the 32 bins whose entropy is taken.
            ++sums.hist_probe[p[KV_CELL_ORIENTATION] >> 3];
            ++sums.hist_ref[q_orientation / 8];
            // A difference is spread over 22 bins as (d * 22) >> 8; for example, a frequency
            // difference of 100 gives 2200 >> 8 = 8.
            ++sums.hist_df[std::min(df * 22 >> 8, 21)];
            ++sums.hist_do[std::min(dori * 22 >> 8, 21)];
            // The agreement fits 22 bins with the default tolerances; larger
            // tolerances pile up in the last bin.
            ++sums.hist_of[std::min(sof / 21, 21u)];
        }
    }
    // Only the summing is written out here; both paths turn their sums into the 27 scores through
    // the same library call, so the test checks kv_cell_pose_scores's sums.
    kv_cell_scores_from_sums(sums, w, scores);
}

// A grid of random cells: some invalid, some with frequency 0, dominance
// around the minimum.
GridPtr random_grid(std::mt19937& rng, uint8_t rows, uint8_t columns)
{
    return make_grid(rows, columns, [&](int, int) {
        Cell v{};
        v.orientation = uint8_t(rng());
        // One cell in eight has frequency 0; the rest have frequencies from 10 to 69.
        v.frequency = uint8_t(rng() % 8 ? 10 + rng() % 60 : 0);
        v.dominance = uint8_t(rng() % 12);
        v.coherence = uint8_t(rng());
        // Three cells in four get a strength from 20 to 59, close enough for the strength
        // tolerance to matter; the rest get any byte.
        v.strength = uint8_t(rng() % 4 ? 20 + rng() % 40 : rng());
        v.contrast = uint8_t(rng());
        v.valid = uint8_t(rng() % 6 != 0);
        return v;
    });
}

TEST(CellScores, MatchThePlainScoresAtRandomPoses)
{
    std::mt19937 rng(4912);
    int scored = 0;
    for (int round = 0; round < 600; ++round) {
        // Every fiftieth round uses grids only 1 to 3 cells on a side.
        const auto side = [&] { return uint8_t(round % 50 == 0 ? 1 + rng() % 3 : 5 + rng() % 60); };
        GridPtr ref = random_grid(rng, side(), side());
        GridPtr prb = random_grid(rng, side(), side());
        kv_cell_match_params w = round % 3 == 0 ? kv_cell_match_defaults : kv_cell_match_variant;
        if (round % 3 == 2) {
            // The eleven consecutive int16_t fields starting at min_dominance are written as one
            // array with values from -30 to 299, so negative tolerances and minimums are also
            // covered.
            int16_t* words = &w.min_dominance;
            for (int i = 0; i < 11; ++i)
                words[i] = int16_t(int(rng() % 330) - 30);
            w.min_overlap = int16_t(rng() % 40);
        }
        const int32_t a = int32_t(rng() % 1024) - 512;
        const int32_t t1 = int32_t(rng() % 4000) - 2000, t2 = int32_t(rng() % 4000) - 2000;
        // Mostly near the centre, where the grids overlap.
        const int32_t s1 = round % 4 ? t1 % 300 : t1, s2 = round % 4 ? t2 % 300 : t2;
        uint16_t fast[KV_CELL_SCORE_COUNT], plain[KV_CELL_SCORE_COUNT];
        kv_cell_pose_scores(ref.get(), prb.get(), a, s1, s2, &w, fast);
        plain_pose_scores(ref.get(), prb.get(), a, s1, s2, &w, plain);
        ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << round;
        // s[1] is the number of compared pairs, as the pair-count test shows; the final check
        // makes sure the rounds mostly compare non-empty overlaps.
        scored += plain[1] != 0;
    }
    EXPECT_GT(scored, 300);
}

// Translation bounds under the search's smallest step (16) leave the start
// the only pose evaluated, through the whole search with its renderings and
// quick scores; bounds of 0 leave the search out. Both give the same scores
// and alignment.
TEST(CellMatch, NoSearchGivesWhatASearchThatCannotMoveGives)
{
    std::mt19937 rng(4953);
    int scored = 0;
    for (int round = 0; round < 300; ++round) {
        const auto side = [&] { return uint8_t(round % 40 == 0 ? 1 + rng() % 3 : 5 + rng() % 60); };
        GridPtr ref = random_grid(rng, side(), side());
        GridPtr prb = random_grid(rng, side(), side());
        // Non-zero offsets on the reference rows and the probe columns have to be handled alike by
        // both paths.
        ref->row_offset = int8_t(rng() % 32);
        prb->column_offset = int8_t(rng() % 32);
        kv_cell_match_params still = kv_cell_match_variant, bounded = kv_cell_match_variant;
        // still gets an angle range and a translation bound of 0 or -1, both of which turn the
        // search off.
        still.angle_range = int16_t(-int(rng() % 2));
        still.translation_bound = int16_t(-int(rng() % 2));
        // bounded allows 1 to 15, which is below the search's smallest step of 16.
        bounded.translation_bound = int16_t(1 + rng() % 15);
        const kv_cell_alignment start{uint8_t(rng()), int32_t(rng() % 201) - 100, int32_t(rng() % 201) - 100};
        uint16_t a[KV_CELL_SCORE_COUNT], b[KV_CELL_SCORE_COUNT];
        uint8_t na = KV_CELL_SCORE_COUNT, nb = KV_CELL_SCORE_COUNT;
        kv_cell_alignment ea = start, eb = start;
        // Each probe starts without a rendering; only a search allocates one, and the caller
        // releases it with std::free.
        kv_cell_probe pa{prb.get(), {}}, pb{prb.get(), {}};
        ASSERT_EQ(kv_minutiae_match_prepared(ref.get(), &pa, a, &na, &ea, &still), KV_OK);
        ASSERT_EQ(kv_minutiae_match_prepared(ref.get(), &pb, b, &nb, &eb, &bounded), KV_OK);
        EXPECT_EQ(pa.render.entries, nullptr);
        ASSERT_NE(pb.render.entries, nullptr);
        std::free(pb.render.entries);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << round;
        ASSERT_EQ(ea.angle, eb.angle) << round;
        ASSERT_EQ(ea.d1, eb.d1) << round;
        ASSERT_EQ(ea.d2, eb.d2) << round;
        scored += a[1] != 0;
    }
    EXPECT_GT(scored, 100);
}

TEST(CellScores, SelfMatchAtTheIdentity)
{
    GridPtr g = make_grid(25, 25, uniform_valid);
    const Bytes body = encode(g.get());
    // Identity start with the variant parameters: 625 pairs, one for each of the 25 by 25 cells.
    const Match m = match(body, body, {0, 0, 0});
    ASSERT_EQ(m.status, KV_OK);
    EXPECT_EQ(m.count, KV_CELL_SCORE_COUNT);
    const std::pair<int, uint16_t> expected[] = {
        {0, 19648}, {1, 625},   {2, 441},   {15, 441},  {3, 10752}, {4, 0},      {5, 0},
        {16, 0},    {9, 0},     {10, 0},    {11, 0},    {12, 7},    {13, 7},     {14, 343},
        {17, 5376}, {18, 5376}, {19, 5376}, {20, 4096}, {21, 362},  {22, 16384},
    };
    for (auto [index, value] : expected)
        EXPECT_EQ(m.scores[index], value) << "index " << index;
    EXPECT_GT(m.scores[6], 0);
    EXPECT_EQ(m.alignment.angle, 0);
    EXPECT_EQ(m.alignment.d1, 0);
    EXPECT_EQ(m.alignment.d2, 0);
}

// The mean at index 2 uses integer division: 441 * 10 / 20 = 220.
TEST(CellScores, OverallScoreByPairCount)
{
    // n compared pairs of identical cells; fewer than 20 divide by 20 but
    // the overall score takes n itself inside its roots.
    struct Case {
        uint8_t side;
        int valid;
        uint16_t overall;
        uint16_t mean;  // index 2: 441 n / max(n, 20)
    };
    const Case cases[] = {{51, 2601, 28032, 441}, {25, 20, 8256, 441}, {25, 10, 3488, 220}};
    for (const Case& k : cases) {
        GridPtr g = make_grid(k.side, k.side, [&](int r, int c) {
            Cell v = uniform_valid(r, c);
            // The first k.valid cells in row-major order are valid, so a self match compares
            // exactly that many pairs.
            v.valid = r * k.side + c < k.valid;
            return v;
        });
        uint16_t s[KV_CELL_SCORE_COUNT];
        kv_cell_pose_scores(g.get(), g.get(), 0, 0, 0, &kv_cell_match_defaults, s);
        EXPECT_EQ(s[1], k.valid);
        EXPECT_EQ(s[0], k.overall) << k.valid;
        EXPECT_EQ(s[2], k.mean) << k.valid;
    }
}

TEST(CellScores, LowDominanceAndBelowMinimumOverlapScoreNothing)
{
    GridPtr g = make_grid(5, 5, [](int r, int c) {
        Cell v = uniform_valid(r, c);
        // Dominance 3 on every cell; under the defaults all 27 scores stay 0, the pair count
        // included.
        v.dominance = 3;
        return v;
    });
    uint16_t s[KV_CELL_SCORE_COUNT];
    kv_cell_pose_scores(g.get(), g.get(), 0, 0, 0, &kv_cell_match_defaults, s);
    for (uint16_t v : s)
        EXPECT_EQ(v, 0);
}

TEST(CellMatch, DisjointGridsGiveZerosAndTheStartAlignment)
{
    GridPtr g = make_grid(10, 10, uniform_valid);
    const Bytes body = encode(g.get());
    for (const kv_cell_match_params* p : {&kv_cell_match_variant, &kv_cell_match_defaults}) {
        // A start of (1000, -600) leaves the 10 by 10 grid with no overlap; both parameter sets
        // return all zeros and keep the start.
        const Match m = match(body, body, {0, 1000, -600}, p);
        ASSERT_EQ(m.status, KV_OK);
        EXPECT_EQ(m.count, KV_CELL_SCORE_COUNT);
        for (uint16_t v : m.scores)
            EXPECT_EQ(v, 0);
        EXPECT_EQ(m.alignment.angle, 0);
        EXPECT_EQ(m.alignment.d1, 1000);
        EXPECT_EQ(m.alignment.d2, -600);
    }
}

TEST(CellMatch, SearchFindsAOneCellShift)
{
    GridPtr ref = make_grid(20, 20, uniform_valid);
    // The probe shows the reference moved one cell to the right.
    GridPtr probe = make_grid(20, 20, [](int r, int c) { return uniform_valid(r, c - 1); });
    // The start is scored with the variant parameters, the default of match, while the search
    // below uses the defaults.
    const Match start = match(encode(ref.get()), encode(probe.get()), {0, 0, 0});
    const Match m = match(encode(ref.get()), encode(probe.get()), {0, 0, 0}, &kv_cell_match_defaults);
    ASSERT_EQ(m.status, KV_OK);
    EXPECT_EQ(m.alignment.angle, 0);
    EXPECT_EQ(m.alignment.d1, 4);  // one cell of 4 pixels
    EXPECT_EQ(m.alignment.d2, 0);
    // The shift leaves 19 shared columns of 20 rows, so 380 pairs.
    EXPECT_EQ(m.scores[1], 19 * 20);
    EXPECT_GT(m.scores[0], start.scores[0]);
}

TEST(CellMatch, StatusesOfTheMatcher)
{
    GridPtr g = make_grid(6, 6, uniform_valid);
    const Bytes body = encode(g.get());
    // The fourth argument gives a different cell size, 3, which the matcher refuses to pair with
    // the first grid.
    GridPtr other = make_grid(6, 6, uniform_valid, 3);
    const Bytes other_body = encode(other.get());

    uint16_t scores[KV_CELL_SCORE_COUNT];
    kv_cell_alignment a{0, 0, 0};
    // A capacity of 26 is refused before params is looked at, even though params is null.
    uint8_t count = 26;
    EXPECT_EQ(kv_minutiae_match_body(body.data(), uint32_t(body.size()), body.data(), uint32_t(body.size()),
                                     scores, &count, &a, nullptr),
              KV_ERR_UNSUPPORTED);
    count = 27;
    EXPECT_EQ(kv_minutiae_match_body(body.data(), uint32_t(body.size()), body.data(), uint32_t(body.size()),
                                     nullptr, &count, &a, nullptr),
              KV_ERR_UNSUPPORTED);
    EXPECT_EQ(match(body, other_body, {0, 0, 0}).status, KV_ERR_UNSUPPORTED);
    Bytes bad = body;
    // Zeroing the first byte makes the body unreadable; cutting it to 12 bytes, below, does the
    // same.
    bad[0] = 0;
    EXPECT_EQ(match(body, bad, {0, 0, 0}).status, KV_ERR_MALFORMED);
    EXPECT_EQ(match(Bytes(body.begin(), body.begin() + 12), body, {0, 0, 0}).status, KV_ERR_MALFORMED);
    // On failure count comes back 0 and the alignment keeps the start, d1 = 6.
    const Match m = match(body, bad, {5, 6, 7});
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.alignment.d1, 6);
}

// Templates of type 77 over the bodies, released at the end.
struct Templates {
    kv_template* reference;
    kv_template* probe;
    // Both templates wrap their bodies with the cell-grid type.
    Templates(const Bytes& r, const Bytes& p)
        : reference(kv_template_create(KV_TEMPLATE_CELL_GRID, r.data(), uint32_t(r.size()))),
          probe(kv_template_create(KV_TEMPLATE_CELL_GRID, p.data(), uint32_t(p.size())))
    {}
    // Each template is released exactly once, when the pair goes out of scope.
    ~Templates()
    {
        kv_template_release(reference);
        kv_template_release(probe);
    }
};

TEST(CellVerify, VariantReturnsTheGivenAlignment)
{
    GridPtr g = make_grid(25, 25, uniform_valid);
    Templates t(encode(g.get()), encode(g.get()));
    // The variant is expected to hand this pose back unchanged: dx -3, dy 5, angle 0.
    kv_transform* alignment = kv_transform_create_at(-3, 5, 0, 500);
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    // On success the verifier allocates 27 scores, which the caller releases with std::free.
    ASSERT_EQ(kv_minutiae_verify_variant(nullptr, t.reference, t.probe, &scores, &count, &alignment), KV_OK);
    ASSERT_NE(scores, nullptr);
    EXPECT_EQ(count, 27);
    int16_t dx = 0, dy = 0;
    // Starting angle at 9 shows that the read writes it.
    uint8_t angle = 9;
    kv_transform_get_at(alignment, &dx, &dy, &angle, 500);
    EXPECT_EQ(dx, -3);
    EXPECT_EQ(dy, 5);
    EXPECT_EQ(angle, 0);
    std::free(scores);
    kv_transform_release(alignment);

    // The full search from the identity finds a shift of one cell (4 pixels).
    GridPtr shifted = make_grid(25, 25, [](int r, int c) { return uniform_valid(r, c - 1); });
    Templates moved(encode(g.get()), encode(shifted.get()));
    alignment = kv_transform_create(0, 0, 0);
    // From the identity, the full search moves one cell, 4 pixels, in dx.
    ASSERT_EQ(kv_minutiae_verify(nullptr, moved.reference, moved.probe, &scores, &count, &alignment), KV_OK);
    kv_transform_get_at(alignment, &dx, &dy, &angle, 500);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(angle, 0);
    std::free(scores);
    kv_transform_release(alignment);

    // From the identity the full search stays there on a self match.
    alignment = kv_transform_create(0, 0, 0);
    ASSERT_EQ(kv_minutiae_verify(nullptr, t.reference, t.probe, &scores, &count, &alignment), KV_OK);
    EXPECT_EQ(scores[0], 19648);
    EXPECT_EQ(kv_transform_get_dx(alignment), 0);
    EXPECT_EQ(kv_transform_get_dy(alignment), 0);
    std::free(scores);
    kv_transform_release(alignment);
}

// Makes every transform creation fail, so the verifier's out-of-memory path can be reached.
kv_transform* no_transform(int16_t, int16_t, int32_t, int16_t)
{
    return nullptr;
}

TEST(CellVerify, Statuses)
{
    GridPtr g = make_grid(6, 6, uniform_valid);
    GridPtr other = make_grid(6, 6, uniform_valid, 3);
    const Bytes body = encode(g.get());
    Bytes bad = body;
    // Zeroing the second byte breaks the body for the verifier, which reports failure as the magic
    // case below.
    bad[1] = 0;
    Templates same(body, body), sizes(body, encode(other.get())), magic(body, bad),
        cut(body, Bytes(body.begin(), body.begin() + 10));

    // Preset to junk values so the test sees the verifier reset the pointer to null and the count
    // to 0.
    uint16_t* scores = reinterpret_cast<uint16_t*>(8);
    uint8_t count = 9;
    // A missing alignment pointer, and a pointer to a null transform below, are both refused as
    // the wrong type.
    EXPECT_EQ(kv_minutiae_verify(nullptr, same.reference, same.probe, &scores, &count, nullptr),
              KV_ERR_WRONG_TYPE);
    EXPECT_EQ(scores, nullptr);
    EXPECT_EQ(count, 0);
    kv_transform* none = nullptr;
    EXPECT_EQ(kv_minutiae_verify(nullptr, same.reference, same.probe, &scores, &count, &none),
              KV_ERR_WRONG_TYPE);

    struct Case {
        const char* what;
        const Templates* t;
        kv_status status;
    };
    // The verifier reports differing cell sizes as wrong type and unreadable bodies as failure,
    // where the body matcher gave UNSUPPORTED and MALFORMED.
    const Case cases[] = {{"cell sizes", &sizes, KV_ERR_WRONG_TYPE},
                          {"magic", &magic, KV_ERR_FAILURE},
                          {"truncated", &cut, KV_ERR_FAILURE}};
    for (const Case& k : cases) {
        kv_transform* alignment = kv_transform_create(0, 0, 0);
        EXPECT_EQ(kv_minutiae_verify(nullptr, k.t->reference, k.t->probe, &scores, &count, &alignment),
                  k.status)
            << k.what;
        EXPECT_EQ(scores, nullptr);
        EXPECT_EQ(count, 0);
        kv_transform_release(alignment);
    }

    // The new transform cannot be made: no scores, no transform.
    kv_transform* alignment = kv_transform_create(0, 0, 0);
    // When the new transform cannot be made, the scores stay null, the alignment is set to null
    // and the count is 0.
    EXPECT_EQ(kv_minutiae_verify_with(nullptr, same.reference, same.probe, &scores, &count, &alignment,
                                      &kv_cell_match_variant, no_transform),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(scores, nullptr);
    EXPECT_EQ(alignment, nullptr);
    EXPECT_EQ(count, 0);

    // A template without a type-77 part: the lookup's status as it is.
    kv_template* other_type = kv_template_create(79, body.data(), uint32_t(body.size()));
    alignment = kv_transform_create(0, 0, 0);
    EXPECT_NE(kv_minutiae_verify(nullptr, other_type, same.probe, &scores, &count, &alignment), KV_OK);
    kv_transform_release(alignment);
    kv_template_release(other_type);

    uint16_t score = 77;
    // Called with nothing at all, the link slot's score returns 1 and writes a score of 0.
    EXPECT_EQ(kv_slot_minutiae_link.score(nullptr, nullptr, nullptr, nullptr, 0, nullptr, &score), 1);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(kv_slot_minutiae_link_variant.verify, &kv_minutiae_verify_variant);
}

// Templates keep their decoded grids (the probe also its rendering) between
// comparisons: every comparison, in either slot and from any alignment,
// gives what fresh templates give (status, scores and alignment), a template
// compared with itself too, and a bad reference fails as before.
TEST(CellVerify, KeptFormsGiveWhatFreshTemplatesGive)
{
    GridPtr pg = make_grid(23, 27, uniform_valid);
    const Bytes probe_body = encode(pg.get());
    std::vector<Bytes> references;
    for (int k = 0; k < 6; ++k) {
        // Six references of growing height and shrinking width, with shifted content and every
        // cell invalid where (7r + 3c + k) % 11 is 0.
        GridPtr g = make_grid(uint8_t(20 + 3 * k), uint8_t(30 - 2 * k), [k](int r, int c) {
            Cell v = uniform_valid(r + k % 3, c - k / 2);
            v.valid = uint8_t((r * 7 + c * 3 + k) % 11 != 0);
            return v;
        });
        g->row_offset = int8_t(k - 3);
        g->column_offset = int8_t(2 * k);
        references.push_back(encode(g.get()));
    }
    // Three bodies that must fail are added: another cell size, a zeroed second byte and a 20-byte
    // truncation, at indexes 6 to 8.
    references.push_back(encode(make_grid(10, 10, uniform_valid, 3).get()));  // other cell size
    Bytes bad = references[0];
    bad[1] = 0;
    references.push_back(bad);
    references.push_back(Bytes(references[1].begin(), references[1].begin() + 20));

    // The kept probe template, and the kept references, live across all three rounds and so carry
    // whatever they kept from earlier comparisons.
    kv_template* kept = kv_template_create(KV_TEMPLATE_CELL_GRID, probe_body.data(), uint32_t(probe_body.size()));
    std::vector<kv_template*> kept_refs;
    for (const Bytes& r : references)
        kept_refs.push_back(kv_template_create(KV_TEMPLATE_CELL_GRID, r.data(), uint32_t(r.size())));
    int scored = 0;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i <= references.size(); ++i) {
            // The last one compares each template with itself.
            const bool self = i == references.size();
            const Bytes& body = self ? probe_body : references[i];
            kv_template* ref = kv_template_create(KV_TEMPLATE_CELL_GRID, body.data(), uint32_t(body.size()));
            // fresh starts as a second template of the same body, which is what the self case
            // needs; otherwise it is replaced by a new probe template.
            kv_template* fresh =
                kv_template_create(KV_TEMPLATE_CELL_GRID, body.data(), uint32_t(body.size()));
            if (!self) {
                kv_template_release(fresh);
                fresh = kv_template_create(KV_TEMPLATE_CELL_GRID, probe_body.data(), uint32_t(probe_body.size()));
            }
            // In the self case the kept probe is compared with itself, one template on both sides.
            kv_template* kept_ref = self ? kept : kept_refs[i];
            // The slot alternates with the parity of i + round, so across rounds each pair meets
            // both verifiers.
            const auto verify = (i + round) % 2 ? kv_minutiae_verify : kv_minutiae_verify_variant;
            const int16_t dx = int16_t(int(i) * 3 - 7), dy = int16_t(5 - int(i) * 2);
            const uint8_t angle = uint8_t(i * 5 + round);
            kv_transform* a_kept = kv_transform_create_at(dx, dy, angle, 500);
            kv_transform* a_fresh = kv_transform_create_at(dx, dy, angle, 500);
            uint16_t* s_kept = nullptr;
            uint16_t* s_fresh = nullptr;
            uint8_t n_kept = 0, n_fresh = 0;
            // The kept pair and the fresh pair start from equal transforms, so any difference in
            // their results comes from what the templates kept.
            const kv_status st_kept = verify(nullptr, kept_ref, kept, &s_kept, &n_kept, &a_kept);
            const kv_status st_fresh = verify(nullptr, ref, fresh, &s_fresh, &n_fresh, &a_fresh);
            ASSERT_EQ(st_kept, st_fresh) << i;
            ASSERT_EQ(n_kept, n_fresh) << i;
            // Scores and alignments are compared only on success; failing references must still
            // agree on status and count.
            if (st_kept == KV_OK) {
                scored += s_kept[0] != 0;
                EXPECT_EQ(std::memcmp(s_kept, s_fresh, n_kept * sizeof(uint16_t)), 0) << i;
                // The two sides start from different values, so equal values mean that both reads
                // wrote them.
                int16_t x1 = 0, y1 = 0, x2 = 1, y2 = 1;
                uint8_t t1 = 0, t2 = 1;
                kv_transform_get_at(a_kept, &x1, &y1, &t1, 500);
                kv_transform_get_at(a_fresh, &x2, &y2, &t2, 500);
                EXPECT_EQ(x1, x2) << i;
                EXPECT_EQ(y1, y2) << i;
                EXPECT_EQ(t1, t2) << i;
            }
            std::free(s_kept);
            std::free(s_fresh);
            kv_transform_release(a_kept);
            kv_transform_release(a_fresh);
            kv_template_release(fresh);
            kv_template_release(ref);
        }
    EXPECT_GE(scored, 15);
    // After the comparisons, the kept templates still hand out their decoded grids.
    EXPECT_NE(kv_template_get_decoded(kept, KV_DECODED_CELL_GRID), nullptr);
    EXPECT_NE(kv_template_get_decoded(kept_refs[0], KV_DECODED_CELL_GRID), nullptr);
    kv_template_release(kept);
    for (kv_template* r : kept_refs)
        kv_template_release(r);

    // One new template as both sides: kept once, the same scores each time.
    kv_template* lone = kv_template_create(KV_TEMPLATE_CELL_GRID, probe_body.data(), uint32_t(probe_body.size()));
    std::vector<uint16_t> first;
    for (int k = 0; k < 3; ++k) {
        kv_transform* alignment = kv_transform_create_at(2, -3, 4, 500);
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        // The same template on both sides, three times over, must give identical scores and a
        // non-zero pair count.
        ASSERT_EQ(kv_minutiae_verify(nullptr, lone, lone, &scores, &count, &alignment), KV_OK);
        const std::vector<uint16_t> got(scores, scores + count);
        if (k == 0)
            first = got;
        EXPECT_EQ(got, first);
        EXPECT_NE(got[1], 0);
        std::free(scores);
        kv_transform_release(alignment);
    }
    kv_template_release(lone);

    // A malformed probe is refused every time and nothing is kept.
    kv_template* broken = kv_template_create(KV_TEMPLATE_CELL_GRID, bad.data(), uint32_t(bad.size()));
    kv_template* ref =
        kv_template_create(KV_TEMPLATE_CELL_GRID, references[0].data(), uint32_t(references[0].size()));
    for (int k = 0; k < 2; ++k) {
        kv_transform* alignment = kv_transform_create(0, 0, 0);
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        EXPECT_EQ(kv_minutiae_verify_variant(nullptr, ref, broken, &scores, &count, &alignment), KV_ERR_FAILURE);
        kv_transform_release(alignment);
    }
    // A probe that failed to decode leaves no decoded grid behind.
    EXPECT_EQ(kv_template_get_decoded(broken, KV_DECODED_CELL_GRID), nullptr);
    kv_template_release(broken);
    kv_template_release(ref);
}

}  // namespace

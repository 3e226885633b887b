#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "extract/thin/kv_ridge_curvature.h"
#include "extract/minutiae/kv_minutiae_flags.h"
#include "extract/thin/kv_thinning.h"
#include "extract/trace/kv_ridge_tracer.h"

namespace {

// An 8-connected arc without corner pixels: points of the circle rounded to
// pixels, repeated and corner pixels (whose two neighbours on the arc touch)
// left out.
std::vector<std::pair<int, int>> arc(double cr, double cc, double radius, double from, double to)
{
    std::vector<std::pair<int, int>> p;
    for (double t = from; t <= to; t += 0.001) {
        const std::pair<int, int> q = {int(std::floor(cr - radius * std::sin(t))),
                                       int(std::floor(cc + radius * std::cos(t)))};
        if (p.empty() || p.back() != q)
            p.push_back(q);
    }
    for (size_t i = 1; i + 1 < p.size();) {
        if (std::abs(p[i - 1].first - p[i + 1].first) <= 1 &&
            std::abs(p[i - 1].second - p[i + 1].second) <= 1)
            p.erase(p.begin() + long(i));
        else
            ++i;
    }
    return p;
}

// The upper half of a circle of radius 40 about (75, 59.5), mirrored from
// its left quarter so that the pixels are symmetric: 2 x 59 records.
std::vector<std::pair<int, int>> upper_semicircle()
{
    auto left = arc(75, 59.5, 40, 1.5707963, 3.1415926);
    std::vector<std::pair<int, int>> all(left.rbegin(), left.rend());
    for (auto [r, c] : left)
        all.push_back({r, 119 - c});
    return all;
}

struct Raster {
    uint32_t rows, columns;
    std::vector<uint8_t> skeleton, blocks;
    kv_minutiae_context* context = kv_minutiae_context_create();
    Raster(uint32_t r, uint32_t c) : rows(r), columns(c), skeleton(r * c, 1), blocks((r / 12) * (c / 12), 1)
    {}
    ~Raster() { kv_minutiae_context_free(context); }
    kv_status trace(uint32_t selector = 0, kv_ridge_tracer tracer = kv_minutiae_trace_ridges_lite)
    {
        const kv_raster_desc desc = {nullptr, rows, columns};
        return tracer(&desc, skeleton.data(), blocks.data(), 12, selector, nullptr, context, 0);
    }
    std::vector<uint8_t> summary() const
    {
        return {context->curvature_summary, context->curvature_summary + 4};
    }
};

const std::vector<uint8_t> kEmpty = {0, 128, 0, 255};

TEST(RidgeCurvature, NoLineEndGivesTheEmptySummary)
{
    Raster empty(48, 48);
    ASSERT_EQ(empty.trace(), KV_OK);
    EXPECT_EQ(empty.summary(), kEmpty);

    // A closed ring has no free end; a straight line is shorter than the
    // window (24) or does not bend.
    Raster ring(48, 48);
    for (auto [r, c] : arc(24, 24, 10, 0, 6.3))
        ring.skeleton[r * 48 + c] = 0;
    ASSERT_EQ(ring.trace(), KV_OK);
    EXPECT_EQ(ring.summary(), kEmpty);

    Raster line(48, 48);
    for (int c = 4; c < 44; ++c)
        line.skeleton[20 * 48 + c] = 0;
    ASSERT_EQ(line.trace(), KV_OK);
    EXPECT_EQ(line.summary(), kEmpty);
    EXPECT_EQ(line.skeleton[20 * 48 + 10], 255);  // traced
    EXPECT_EQ(line.skeleton[1 * 48 + 1], 1);      // margin 0: not excluded

    // Selector 4 excludes four pixels along the edge.
    Raster margin(48, 48);
    ASSERT_EQ(margin.trace(4), KV_OK);
    EXPECT_EQ(margin.skeleton[1 * 48 + 1], 255);
    EXPECT_EQ(margin.skeleton[4 * 48 + 20], 255);
    EXPECT_EQ(margin.skeleton[5 * 48 + 20], 1);

    // Background blocks are excluded: nothing is traced there.
    Raster hidden(48, 48);
    std::fill(hidden.blocks.begin(), hidden.blocks.end(), 0);
    for (auto [r, c] : arc(40, 24, 20, 0.2, 2.9))
        hidden.skeleton[r * 48 + c] = 0;
    ASSERT_EQ(hidden.trace(), KV_OK);
    EXPECT_EQ(hidden.summary(), kEmpty);
}

TEST(RidgeCurvature, UpwardArcBendsDown)
{
    // Radius 40, about 125 pixels long, bulging upwards: the bends point
    // from the arc to its centre below it, for both tracers.
    const auto pixels = upper_semicircle();
    ASSERT_EQ(pixels.size() % 2, 0u);
    for (kv_ridge_tracer tracer : {kv_minutiae_trace_ridges_lite, kv_minutiae_trace_ridges}) {
        Raster r(120, 120);
        for (auto [y, x] : pixels)
            r.skeleton[y * 120 + x] = 0;
        ASSERT_EQ(r.trace(0, tracer), KV_OK);
        const auto s = r.summary();
        EXPECT_EQ(s[0], 64);
        EXPECT_GT(s[2], 0);
        // The same arc bulging downwards bends up.
        Raster d(120, 120);
        for (auto [y, x] : pixels)
            d.skeleton[(120 - 1 - y) * 120 + x] = 0;
        ASSERT_EQ(d.trace(0, tracer), KV_OK);
        EXPECT_EQ(d.summary()[0], 192);
    }
}

TEST(RidgeCurvature, TurnTestWindows)
{
    // A right angle: 30 records east, then 30 south; window 40, step 1.
    std::vector<kv_trace_record> records;
    for (uint32_t c = 0; c < 30; ++c)
        records.push_back({10, 10 + c, 0, {}, 5});
    for (uint32_t r = 1; r <= 30; ++r)
        records.push_back({10 + r, 39, 0, {}, 5});
    kv_curvature_list list = {};
    ASSERT_EQ(kv_segment_turn_test(records.data(), uint32_t(records.size()), 40, 1, &list), KV_OK);
    // 21 windows; those whose bend reaches 256 are left out.
    ASSERT_GT(list.count, 10u);
    ASSERT_LT(list.count, 21u);
    for (uint32_t i = 0; i < list.count; ++i) {
        // Towards the inside of the corner: down and to the left.
        EXPECT_GT(list.samples[i].row, 0) << i;
        EXPECT_LT(list.samples[i].column, 0) << i;
        EXPECT_EQ(list.samples[i].kind, 5u);
    }
    uint8_t summary[4];
    kv_curvature_summary(&list, summary);
    EXPECT_EQ(summary[0], 96);
    kv_curvature_list_free(&list);

    // At step 2 every chord (at most 31) is too short for 36.
    ASSERT_EQ(kv_segment_turn_test(records.data(), uint32_t(records.size()), 40, 2, &list), KV_OK);
    EXPECT_EQ(list.count, 0u);
    // Fewer records than the window: nothing.
    ASSERT_EQ(kv_segment_turn_test(records.data(), 39, 40, 1, &list), KV_OK);
    EXPECT_EQ(list.count, 0u);
    // The list cannot grow: 9.
    EXPECT_EQ(kv_segment_turn_test(records.data(), uint32_t(records.size()), 40, 1, &list,
                                   [](std::size_t) -> void* { return nullptr; }),
              KV_ERR_NO_MEMORY);
    kv_curvature_list_free(&list);
}

// What the hooks saw, in order; the hooks answer 9 from call `fail_at` on.
struct HookLog {
    std::vector<uint32_t> calls;
    uint32_t made = 0, fail_at = UINT32_MAX;
    kv_status next() { return ++made >= fail_at ? KV_ERR_NO_MEMORY : KV_OK; }
};

kv_status log_line(void* user, kv_trace_list* line)
{
    auto* log = static_cast<HookLog*>(user);
    log->calls.push_back(1000000 + line->count);
    for (uint32_t i = 0; i < line->count; ++i) {
        log->calls.push_back(line->records[i].row);
        log->calls.push_back(line->records[i].col);
        log->calls.push_back(line->records[i].kind);
    }
    return log->next();
}

kv_status log_junction(void* user, uint32_t row, uint32_t column, uint8_t neighbours)
{
    auto* log = static_cast<HookLog*>(user);
    log->calls.insert(log->calls.end(), {2000000, row, column, neighbours});
    return log->next();
}

TEST(RidgeCurvature, RingScanMatchesThePlainScanOnRandomSkeletons)
{
    std::mt19937 rng(4901);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int round = 0; round < 600; ++round) {
        const uint32_t rows = pick(1, 70), columns = pick(1, 70), block = pick(0, 13);
        const uint32_t selector = pick(0, 3) ? pick(0, 9) : pick(10, 40);
        // Thinned random blobs: lines with ends, junctions and loops; then
        // a few pixels of other values.
        std::vector<uint8_t> skeleton(std::size_t(rows) * columns, 1);
        const uint32_t blobs = pick(0, 12);
        for (uint32_t b = 0; b < blobs; ++b) {
            const int cr = int(pick(0, rows - 1)), cc = int(pick(0, columns - 1)), radius = int(pick(1, 9));
            for (int r = cr - radius; r <= cr + radius; ++r)
                for (int c = cc - radius; c <= cc + radius; ++c)
                    if (r >= 0 && c >= 0 && r < int(rows) && c < int(columns) &&
                        (r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius && pick(0, 15))
                        skeleton[std::size_t(r) * columns + std::size_t(c)] = 0;
        }
        std::vector<uint8_t*> table(rows);
        for (uint32_t r = 0; r < rows; ++r)
            table[r] = skeleton.data() + std::size_t(r) * columns;
        ASSERT_EQ(kv_skeleton_thin(table.data(), rows, columns, nullptr), KV_OK);
        for (uint32_t k = pick(0, 8); k > 0; --k)
            skeleton[pick(0, rows * columns - 1)] = uint8_t(pick(0, 2) == 0 ? 255 : pick(0, 255));
        const uint32_t grid = block ? (rows / block) * (columns / block) : 0;
        std::vector<uint8_t> blocks(grid + 1);
        const uint32_t holes = pick(0, 4);
        for (uint8_t& b : blocks)
            b = pick(0, 9) < holes ? 0 : uint8_t(pick(1, 3));

        kv_minutiae_context* contexts[2] = {kv_minutiae_context_create(), kv_minutiae_context_create()};
        std::vector<uint8_t> skeletons[2] = {skeleton, skeleton};
        HookLog logs[2];
        const int hooked = int(pick(0, 2));
        const uint32_t fail_at = pick(0, 2) ? UINT32_MAX : pick(1, 6);
        const bool half_scale = pick(0, 1);
        kv_status status[2];
        for (int fast = 0; fast < 2; ++fast) {
            if (half_scale)
                contexts[fast]->flags |= KV_MX_HALF_SCALE;
            logs[fast].fail_at = fail_at;
            const kv_ridge_scan_hooks hooks = {&logs[fast], hooked != 1 ? log_line : nullptr,
                                               hooked != 2 ? log_junction : nullptr};
            const kv_raster_desc desc = {nullptr, rows, columns};
            status[fast] = (fast ? kv_ridge_ring_scan : kv_ridge_ring_scan_plain)(
                &desc, skeletons[fast].data(), blocks.data(), block, selector, contexts[fast], nullptr,
                hooked ? &hooks : nullptr);
        }
        EXPECT_EQ(status[0], status[1]) << round;
        EXPECT_EQ(skeletons[0], skeletons[1]) << round;
        EXPECT_EQ(logs[0].calls, logs[1].calls) << round;
        EXPECT_EQ(std::vector<uint8_t>(contexts[0]->curvature_summary, contexts[0]->curvature_summary + 4),
                  std::vector<uint8_t>(contexts[1]->curvature_summary, contexts[1]->curvature_summary + 4))
            << round;
        kv_minutiae_context_free(contexts[0]);
        kv_minutiae_context_free(contexts[1]);
    }
}

}  // namespace

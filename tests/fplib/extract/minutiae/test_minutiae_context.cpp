#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "extract/minutiae/kv_minutiae_context.h"

namespace {

struct ContextDeleter {
    void operator()(kv_minutiae_context* c) const { kv_minutiae_context_free(c); }
};
using Context = std::unique_ptr<kv_minutiae_context, ContextDeleter>;

// A grid of rows x columns cells numbered row * columns + column.
void set_grid(kv_cell_map& grid, uint8_t rows, uint8_t columns, uint8_t cell)
{
    grid.rows = rows;
    grid.columns = columns;
    grid.cell_height = grid.cell_width = cell;
    grid.cells = static_cast<uint8_t*>(std::malloc(std::size_t(rows) * columns));
    for (int i = 0; i < rows * columns; ++i)
        grid.cells[i] = uint8_t(i);
}

Context with_minutiae(uint16_t height, uint16_t width, const std::vector<std::pair<int, int>>& yx)
{
    Context c(kv_minutiae_context_create());
    c->record.height = height;
    c->record.width = width;
    for (const auto& [y, x] : yx) {
        kv_minutia& m = c->record.minutiae[c->record.count++];
        m.y = uint16_t(y);
        m.x = uint16_t(x);
    }
    return c;
}

TEST(MinutiaeContext, CreateZeroesAndFreeReleasesEverything)
{
    kv_minutiae_context* c = kv_minutiae_context_create();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->record.count, 0);
    EXPECT_EQ(c->work, nullptr);
    set_grid(c->orientation, 2, 2, 12);
    set_grid(c->frequency, 2, 2, 12);
    c->orientation.extension = static_cast<uint8_t*>(std::malloc(36));
    c->zonal_quality.cells = static_cast<uint8_t*>(std::malloc(4));
    c->work = static_cast<uint8_t*>(std::malloc(16));
    // The curvature data belong to the context too (the leak checker fails
    // this test when they are left behind).
    c->curvature[0] = {3, static_cast<uint8_t*>(std::malloc(3))};
    c->curvature[56] = {1, static_cast<uint8_t*>(std::malloc(1))};
    kv_minutiae_context_free(c);
    kv_minutiae_context_free(nullptr);
}

TEST(MinutiaeContext, BoundingBoxSpreadTooWideOrFittingChangesNothing)
{
    // x from 10 to 520 spreads over more than a card holds.
    Context wide = with_minutiae(400, 600, {{100, 10}, {200, 520}});
    set_grid(wide->orientation, 33, 50, 12);
    EXPECT_EQ(kv_context_bounding_box(wide.get()), KV_OK);
    EXPECT_EQ(wide->record.minutiae[0].x, 10);
    EXPECT_EQ(wide->record.minutiae[1].x, 520);
    EXPECT_EQ(wide->record.width, 600);
    EXPECT_EQ(wide->orientation.columns, 50);

    // A context no larger than the card is left alone whatever its minutiae.
    Context small = with_minutiae(492, 492, {{0, 0}, {491, 491}});
    EXPECT_EQ(kv_context_bounding_box(small.get()), KV_OK);
    EXPECT_EQ(small->record.minutiae[1].x, 491);

    Context empty = with_minutiae(600, 600, {});
    EXPECT_EQ(kv_context_bounding_box(empty.get()), KV_OK);
    EXPECT_EQ(empty->record.width, 600);
    EXPECT_EQ(kv_context_bounding_box(nullptr), KV_ERR_BAD_ARGUMENT);
}

TEST(MinutiaeContext, BoundingBoxShiftsOnlyTheAxisPastTheLimit)
{
    struct Case {
        int max_y;
        int max_x;
        int dy;
        int dx;
    };
    // Cell 12: x up to 500 moves by one cell; y up to 480 stays; y up to 485,
    // less than one cell below the limit, stays too (no minutia may be pushed
    // below 0 for an axis that already fits); x up to 505 moves two cells.
    const Case cases[] = {{480, 500, 0, 12}, {485, 500, 0, 12}, {480, 505, 0, 24}, {500, 480, 12, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.max_y << " " << k.max_x);
        Context c = with_minutiae(520, 540, {{20, 100}, {k.max_y, k.max_x}, {40, 300}});
        set_grid(c->orientation, 43, 45, 12);
        set_grid(c->frequency, 43, 45, 12);
        c->cores.count = 1;
        c->cores.entries[0].y = 200;
        c->cores.entries[0].x = 210;
        c->deltas.count = 1;
        c->deltas.entries[0].y = 300;
        c->deltas.entries[0].x = 310;
        ASSERT_EQ(kv_context_bounding_box(c.get()), KV_OK);
        EXPECT_EQ(int16_t(c->record.minutiae[0].y), 20 - k.dy);
        EXPECT_EQ(int16_t(c->record.minutiae[0].x), 100 - k.dx);
        EXPECT_EQ(c->record.minutiae[1].y, k.max_y - k.dy);
        EXPECT_EQ(c->record.minutiae[1].x, k.max_x - k.dx);
        EXPECT_EQ(c->cores.entries[0].x, 210 - k.dx);
        EXPECT_EQ(c->deltas.entries[0].y, 300 - k.dy);
        EXPECT_EQ(c->record.height, 520 - k.dy);
        EXPECT_EQ(c->record.width, 540 - k.dx);
        const int sy = k.dy / 12, sx = k.dx / 12;
        for (kv_cell_map* g : {&c->orientation, &c->frequency}) {
            EXPECT_EQ(g->rows, 43 - sy);
            EXPECT_EQ(g->columns, 45 - sx);
            // The first kept cell is the old cell (sy, sx); rows stay aligned.
            EXPECT_EQ(g->cells[0], uint8_t(sy * 45 + sx));
            EXPECT_EQ(g->cells[g->columns], uint8_t((sy + 1) * 45 + sx));
        }
    }
}

TEST(MinutiaeContext, BoundingBoxWithoutGridMovesByPixels)
{
    Context c = with_minutiae(600, 600, {{10, 100}, {20, 500}});
    ASSERT_EQ(kv_context_bounding_box(c.get()), KV_OK);
    EXPECT_EQ(c->record.minutiae[1].x, 491);
    EXPECT_EQ(c->record.minutiae[0].x, 91);
    EXPECT_EQ(c->record.width, 591);
    EXPECT_EQ(c->record.height, 600);
}

}  // namespace

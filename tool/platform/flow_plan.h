// Where the groups of a flowing panel go (platform-internal; no Qt): the
// groups keep their order and run top to bottom in as many columns, left to
// right, as the height asks for; one box (the log) takes the room left,
// below the last columns or beside them. Plain arithmetic on sizes, so the
// choices can be tested without widgets.
#pragma once

#include <span>
#include <vector>

namespace zel::ui {

struct FlowSize {
    int width = 0;
    int height = 0;
};

// The box that takes the room left: never narrower or lower than its
// minimum; it asks for its wanted width (the log: a whole page line).
struct FlowFill {
    int minWidth = 0;
    int wantWidth = 0;
    int minHeight = 0;
};

struct FlowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct FlowPlan {
    std::vector<FlowRect> boxes;  // one a group, in their order
    FlowRect fill;
    bool fits = false;  // everything inside the width and height given
    int width = 0;      // width and height used (more than given when it does not fit)
    int height = 0;
};

// Places the groups (at their wanted sizes; a column is as wide as its widest
// group) and the fill box in width x height, gap pixels apart. Columns are
// filled as a newspaper's are: a column ends only where its next group would
// not fit above the bottom or the fill box. Of the arrangements that fit, the
// one whose fill box comes nearest its wanted width, then is highest, then
// has the fewest columns; width left over widens the columns above the fill
// box (or the fill box beside them). When none fits, the lowest arrangement
// no wider than width (or the narrowest one), larger than the room given:
// the caller scrolls.
FlowPlan PlanFlow(std::span<const FlowSize> groups, const FlowFill& fill, int width, int height, int gap);

// The least width, at most maxWidth, at which everything fits in height with
// the fill box at its wanted width; maxWidth when there is none (the fill box
// then gets what is left). Never less than the widest group.
int FlowWidth(std::span<const FlowSize> groups, const FlowFill& fill, int height, int maxWidth, int gap);

// The least height at which everything fits in width (or, when nothing is
// narrow enough, the height of the narrowest arrangement).
int FlowHeight(std::span<const FlowSize> groups, const FlowFill& fill, int width, int gap);

}  // namespace zel::ui

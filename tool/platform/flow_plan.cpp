#include "flow_plan.h"

#include <algorithm>
#include <climits>
#include <functional>

namespace zel::ui {

namespace {

// One split of the groups into columns: column j holds groups
// [starts[j], starts[j + 1]).
struct Columns {
    std::vector<int> starts;
    std::vector<int> widths;
    std::vector<int> heights;
    int total = 0;  // the columns' width with the gaps between them
};

// Where the fill box goes: below the last `under` columns (1..count), or
// beside all of them (under == 0).
struct Place {
    int under = 0;
};

struct Need {
    int fillX = 0;
    int top = 0;  // fill box's top edge
    int width = 0;   // least width with the fill box at the width asked for
    int height = 0;  // least height
};

Need Measure(const Columns& c, Place p, const FlowFill& fill, int fillWidth, int gap)
{
    const int count = static_cast<int>(c.widths.size());
    const int highest = count > 0 ? *std::max_element(c.heights.begin(), c.heights.end()) : 0;
    Need n;
    if (p.under == 0) {
        n.fillX = count > 0 ? c.total + gap : 0;
        n.top = 0;
        n.width = n.fillX + fillWidth;
        n.height = std::max(highest, fill.minHeight);
        return n;
    }
    const int first = count - p.under;
    for (int j = 0; j < first; ++j)
        n.fillX += c.widths[static_cast<std::size_t>(j)] + gap;
    for (int j = first; j < count; ++j)
        n.top = std::max(n.top, c.heights[static_cast<std::size_t>(j)] + gap);
    n.width = std::max(c.total, n.fillX + fillWidth);
    n.height = std::max(highest, n.top + fill.minHeight);
    return n;
}

// Calls visit for every split of the groups into columns, in order (a dozen
// groups make about two thousand splits). A column higher than maxHeight is
// not tried.
void EachSplit(std::span<const FlowSize> groups, int gap, int maxHeight, const std::function<void(const Columns&)>& visit)
{
    const int n = static_cast<int>(groups.size());
    Columns c;
    std::function<void(int)> from = [&](int start) {
        if (start == n) {
            visit(c);
            return;
        }
        int width = 0, height = -gap;
        for (int end = start + 1; end <= n; ++end) {
            const FlowSize& g = groups[static_cast<std::size_t>(end - 1)];
            width = std::max(width, g.width);
            height += gap + g.height;
            if (height > maxHeight && end > start + 1)
                break;
            const int before = c.total;
            c.starts.push_back(start);
            c.widths.push_back(width);
            c.heights.push_back(height);
            c.total += (c.widths.size() > 1 ? gap : 0) + width;
            from(end);
            c.starts.pop_back();
            c.widths.pop_back();
            c.heights.pop_back();
            c.total = before;
        }
    };
    from(0);
}

// Whether the columns are filled as the columns of a newspaper page are: a
// column ends only where its next group would not fit under it, whether
// beneath it is the bottom (height) or the fill box.
bool Natural(std::span<const FlowSize> groups, const Columns& c, Place p, int top, int height, int gap)
{
    const int count = static_cast<int>(c.widths.size());
    for (int j = 0; j + 1 < count; ++j) {
        const int ceiling = p.under > 0 && j >= count - p.under ? top - gap : height;
        const int next = groups[static_cast<std::size_t>(c.starts[static_cast<std::size_t>(j) + 1])].height;
        if (c.heights[static_cast<std::size_t>(j)] + gap + next <= ceiling)
            return false;
    }
    return true;
}

// Every place of the fill box for a split.
template <class Fn>
void EachPlace(const Columns& c, Fn fn)
{
    for (int under = 0; under <= static_cast<int>(c.widths.size()); ++under)
        fn(Place{under});
}

FlowPlan Lay(std::span<const FlowSize> groups, const Columns& c, Place p, const FlowFill& fill, int width, int height,
             int gap)
{
    const Need need = Measure(c, p, fill, fill.minWidth, gap);
    FlowPlan plan;
    plan.fits = need.width <= width && need.height <= height;
    plan.width = std::max(width, need.width);
    plan.height = std::max(height, need.height);

    // Width left over goes to the columns above the fill box, or to the fill
    // box beside them.
    const int count = static_cast<int>(c.widths.size());
    std::vector<int> widths = c.widths;
    if (p.under > 0) {
        int spare = std::max(0, plan.width - c.total);
        for (int j = count - p.under, left = p.under; j < count; ++j, --left) {
            const int share = spare / left;
            widths[static_cast<std::size_t>(j)] += share;
            spare -= share;
        }
    }
    plan.boxes.resize(groups.size());
    int x = 0;
    for (int j = 0; j < count; ++j) {
        const int end = j + 1 < count ? c.starts[static_cast<std::size_t>(j) + 1] : static_cast<int>(groups.size());
        int y = 0;
        for (int i = c.starts[static_cast<std::size_t>(j)]; i < end; ++i) {
            const int h = groups[static_cast<std::size_t>(i)].height;
            plan.boxes[static_cast<std::size_t>(i)] = FlowRect{x, y, widths[static_cast<std::size_t>(j)], h};
            y += h + gap;
        }
        x += widths[static_cast<std::size_t>(j)] + gap;
    }
    plan.fill.x = need.fillX;
    plan.fill.y = need.top;
    plan.fill.width = plan.width - need.fillX;
    plan.fill.height = plan.height - need.top;
    return plan;
}

}  // namespace

FlowPlan PlanFlow(std::span<const FlowSize> groups, const FlowFill& fill, int width, int height, int gap)
{
    // The best arrangement that fits: its fill box nearest the wanted width,
    // then highest, then in the fewest columns.
    struct Best {
        Columns columns;
        Place place;
        int fillWidth = -1, fillHeight = -1, count = 0;
        bool found = false;
    } best;
    EachSplit(groups, gap, height, [&](const Columns& c) {
        EachPlace(c, [&](Place p) {
            const Need need = Measure(c, p, fill, fill.minWidth, gap);
            if (need.width > width || need.height > height || !Natural(groups, c, p, need.top, height, gap))
                return;
            const int fw = std::min(width - need.fillX, fill.wantWidth);
            const int fh = height - need.top;
            const int count = static_cast<int>(c.widths.size());
            const bool better = !best.found || fw > best.fillWidth || (fw == best.fillWidth && fh > best.fillHeight) ||
                                (fw == best.fillWidth && fh == best.fillHeight && count < best.count);
            if (better)
                best = Best{c, p, fw, fh, count, true};
        });
    });
    if (best.found)
        return Lay(groups, best.columns, best.place, fill, width, height, gap);

    // Nothing fits: the lowest arrangement no wider than width, else the
    // narrowest one.
    Need pick{0, 0, INT_MAX, INT_MAX};
    Columns chosen;
    Place place;
    bool narrowEnough = false;
    EachSplit(groups, gap, INT_MAX, [&](const Columns& c) {
        EachPlace(c, [&](Place p) {
            const Need need = Measure(c, p, fill, fill.minWidth, gap);
            const bool fitsWidth = need.width <= width;
            const bool better = fitsWidth ? (!narrowEnough || need.height < pick.height)
                                          : (!narrowEnough && (need.width < pick.width ||
                                                               (need.width == pick.width && need.height < pick.height)));
            if (better) {
                pick = need;
                chosen = c;
                place = p;
                narrowEnough = narrowEnough || fitsWidth;
            }
        });
    });
    return Lay(groups, chosen, place, fill, width, height, gap);
}

int FlowWidth(std::span<const FlowSize> groups, const FlowFill& fill, int height, int maxWidth, int gap)
{
    int least = INT_MAX;
    EachSplit(groups, gap, height, [&](const Columns& c) {
        EachPlace(c, [&](Place p) {
            const Need need = Measure(c, p, fill, fill.wantWidth, gap);
            if (need.height <= height && Natural(groups, c, p, need.top, height, gap))
                least = std::min(least, need.width);
        });
    });
    return least <= maxWidth ? least : maxWidth;
}

int FlowHeight(std::span<const FlowSize> groups, const FlowFill& fill, int width, int gap)
{
    // The lowest arrangement filled as a newspaper is, else the lowest one.
    int least = INT_MAX, leastNatural = INT_MAX;
    int narrowest = INT_MAX, narrowestHeight = 0;
    EachSplit(groups, gap, INT_MAX, [&](const Columns& c) {
        EachPlace(c, [&](Place p) {
            const Need need = Measure(c, p, fill, fill.minWidth, gap);
            if (need.width <= width) {
                least = std::min(least, need.height);
                if (Natural(groups, c, p, need.top, need.height, gap))
                    leastNatural = std::min(leastNatural, need.height);
            }
            if (need.width < narrowest || (need.width == narrowest && need.height < narrowestHeight)) {
                narrowest = need.width;
                narrowestHeight = need.height;
            }
        });
    });
    if (leastNatural != INT_MAX)
        return leastNatural;
    return least != INT_MAX ? least : narrowestHeight;
}

}  // namespace zel::ui

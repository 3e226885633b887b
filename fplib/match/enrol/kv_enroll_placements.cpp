// The placement stage of the MPU enrolment: the pose forest of the overlapping
// links, every sample's rectangle in its tree's root frame, the coverage
// progress of the largest tree and the coverage canvas.
#include "core/kv_kept.h"
#include "match/enrol/kv_enroll_placements.h"

#include <algorithm>
#include <cstdlib>

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "image/canvas/kv_canvas.h"
#include "image/contrast/kv_stretch.h"
#include "image/draw/kv_draw.h"
#include "match/enrol/kv_enroll_mpu.h"
#include "match/enrol/kv_enroll_slots.h"
#include "match/multitemplate/pose/kv_mt_link.h"
#include "match/multitemplate/pose/kv_pose.h"

namespace {

// Turns the session's links into a pose forest, gives every sample a rectangle in its tree's root
// frame, and from the first tree redraws the coverage canvas and measures progress.
// kv_enroll_place_samples drives the stage. build_forest reads the previous stage's trees in
// s->trees so that roots stay where they were. fill_placements walks each tree with
// kv_enroll_placement_corners. draw_canvas and measure_progress then use only the first tree's
// records. The canvas offset, last_progress and the stored trees carry over between calls, and the
// trees and first_root are replaced only when every step succeeded.
constexpr std::uint32_t kCanvasLighten = 75;    // percent
// Value written for pixels inside a placement that lie in the canvas border, beyond the reference
// image.
constexpr std::uint8_t kOutsideImage = 254;
// Grey level given to kv_raster_draw_line for each quadrilateral edge.
constexpr std::uint8_t kEdge = 0;
// Passed unchanged as the last argument of kv_image_create for the canvas.
constexpr std::uint32_t kImpressionUnknown = 29;
// draw_canvas tests the first tree's node count modulo this, so counts 5, 10 and 15 refresh the
// offset; a changed root refreshes it at any count.
constexpr std::uint32_t kOffsetRefresh = 5;     // the offset follows the first tree every 5 samples

// The cast treats the list node's address as the item's, so chain must sit at the start of
// kv_pose_tree_item, where add_single appends it from.
kv_pose_tree* tree_of(kv_list_node* n) { return reinterpret_cast<kv_pose_tree_item*>(n)->tree; }

// A sample's id is its template's address, compared against link ends and pose ids alike.
std::uintptr_t identity(const kv_template* t) { return reinterpret_cast<std::uintptr_t>(t); }

// Linear scan of the link list: true as soon as either end of any link is the sample.
bool is_linked(const kv_list* links, std::uintptr_t id)
{
    for (const kv_list_node* n = links->first; n; n = n->next) {
        const kv_mt_link* l = reinterpret_cast<const kv_mt_link_node*>(n)->link;
        if (l->id_a == id || l->id_b == id) return true;
    }
    return false;
}

// A one-node tree for a sample that no link joins.
kv_status add_single(kv_list* trees, std::uintptr_t id)
{
    // All three allocations are tried before any check, so a single failure branch hands all three
    // to their release calls; the root node records the tree's address as its second argument.
    auto* item = static_cast<kv_pose_tree_item*>(kv_calloc(1, sizeof(kv_pose_tree_item)));
    kv_pose_tree* tree = kv_pose_tree_create();
    kv_pose_node* root = tree ? kv_pose_node_create(id, reinterpret_cast<std::uintptr_t>(tree), nullptr) : nullptr;
    if (!item || !tree || !root) {
        kv_free(item);
        kv_pose_tree_release(tree);
        kv_pose_node_free(root);
        return KV_ERR_NO_MEMORY;
    }
    tree->root = root;
    item->tree = tree;
    kv_list_append(trees, &item->chain);
    return KV_OK;
}

// Uses the first history entry holding the template; a sample missing from the history counts as
// not rejected.
bool is_rejected(const kv_enroll_mpu* s, std::uintptr_t id)
{
    for (const kv_list_node* n = s->history.first; n; n = n->next) {
        const auto* h = reinterpret_cast<const kv_enroll_history_node*>(n);
        if (identity(h->tpl) == id) return h->rejected != 0;
    }
    return false;
}

// The forest of the links plus a tree for every unlinked sample, largest
// first, each re-rooted where a tree of the previous stage had its root.
kv_status build_forest(kv_enroll_mpu* s, kv_list* trees)
{
    // Linked trees are merged and sorted before the one-node trees are appended, so unlinked
    // samples come after every linked tree in the list.
    kv_status status = kv_pose_tree_merge(s->link_list, trees);
    if (status != KV_OK) return status;
    kv_pose_tree_list_sort(trees);
    // Every unlinked history sample, rejected ones included, gets a one-node tree of its own.
    for (const kv_list_node* n = s->history.first; n; n = n->next) {
        const std::uintptr_t id = identity(reinterpret_cast<const kv_enroll_history_node*>(n)->tpl);
        if (!is_linked(s->link_list, id) && (status = add_single(trees, id)) != KV_OK) return status;
    }
    // Old trees are visited last to first, so when several old roots land in one new tree, the
    // root of the earliest old tree is applied last and wins. For example, with old trees A then B
    // merged into one, B's root is set first and then A's replaces it.
    for (kv_list_node* old = s->trees.last; old; old = old->prev) {
        const std::uintptr_t root_id = kv_pose_get_id(kv_pose_tree_get_root_pose(tree_of(old)));
        for (kv_list_node* t = trees->first; t; t = t->next) {
            kv_pose_node** root = kv_pose_tree_root_ref(tree_of(t));
            kv_pose_node* found = kv_pose_tree_find(root, root_id);
            // The old root is not in this tree, so the next tree is tried; only the first new tree
            // holding it is re-rooted.
            if (!found) continue;
            if ((status = kv_pose_tree_reroot(root, found)) != KV_OK) return status;
            break;
        }
    }
    return KV_OK;
}

// Owns the placement list until release(). The destructor frees it with its count on every early
// return, and release() nulls the pointer so that a list handed to the callback is not freed here.
struct Placements {
    kv_enroll_placement_list* list = nullptr;
    std::uint32_t count = 0;
    ~Placements() { kv_enroll_free_placements(list, count); }
    kv_enroll_placement_list* release()
    {
        kv_enroll_placement_list* l = list;
        list = nullptr;
        return l;
    }
};

kv_status fill_placements(kv_enroll_mpu* s, kv_list* trees, std::uintptr_t newest, Placements& out)
{
    // At least one entry is allocated, so an empty forest still yields a non-null list; count
    // stays the real tree count, which is 0 in that case.
    out.list = static_cast<kv_enroll_placement_list*>(kv_calloc(std::max<std::uint32_t>(trees->count, 1),
                                                                  sizeof(kv_enroll_placement_list)));
    if (!out.list) return KV_ERR_NO_MEMORY;
    out.count = trees->count;
    std::uint32_t t = 0;
    for (kv_list_node* n = trees->first; n; n = n->next, ++t) {
        const std::uint32_t nodes = kv_pose_tree_count(tree_of(n));
        // Sized by the tree's node count, with at least one record so that the allocation is never
        // zero-sized.
        auto* records = static_cast<kv_enroll_placement*>(kv_calloc(std::max<std::uint32_t>(nodes, 1),
                                                                      sizeof(kv_enroll_placement)));
        if (!records) return KV_ERR_NO_MEMORY;
        // Stored before the walk, so the Placements destructor frees it if the walk fails.
        out.list[t].records = records;
        // Capacity equals the node count, so the visitor stops writing once it has filled that
        // many records.
        kv_enroll_corner_walk walk{s, records, 0, nodes};
        const kv_status status = kv_pose_tree_walk(kv_pose_tree_root_ref(tree_of(n)), kv_enroll_placement_corners,
                                                   &walk);
        if (status != KV_OK) return status;
        out.list[t].count = static_cast<std::uint8_t>(walk.index);
        // Flags are set after the walk because the visitor leaves them at 0; a record can be both
        // newest and rejected.
        for (std::uint32_t r = 0; r < walk.index; ++r) {
            if (is_rejected(s, records[r].id)) records[r].flags |= KV_PLACEMENT_REJECTED;
            if (records[r].id == newest) records[r].flags |= KV_PLACEMENT_NEWEST;
        }
    }
    return KV_OK;
}

// The canvas again: the offset follows the first tree when it has grown by
// five samples or changed its root, then every sample of the first tree is
// drawn, the newest last.
kv_status draw_canvas(kv_enroll_mpu* s, const kv_enroll_placement_list& first, std::uint32_t first_nodes,
                      std::uintptr_t first_root)
{
    const std::int32_t cols = kv_image_get_columns(s->reference);
    const std::int32_t rows = kv_image_get_rows(s->reference);
    const std::int32_t w = s->sample_width;
    const std::int32_t h = s->sample_height;
    // The offset is recomputed only for a non-empty first tree whose node count is a multiple of
    // kOffsetRefresh or whose root differs from the one at the last refresh; otherwise the
    // previous offset is kept.
    if (first.count && (first_nodes % kOffsetRefresh == 0 || first_root != s->canvas_root)) {
        std::int16_t min_x = first.records[0].corners[0].x, max_x = min_x;
        std::int16_t min_y = first.records[0].corners[0].y, max_y = min_y;
        for (std::uint32_t r = 0; r < first.count; ++r)
            for (const kv_point& p : first.records[r].corners) {
                min_x = std::min(min_x, p.x);
                max_x = std::max(max_x, p.x);
                min_y = std::min(min_y, p.y);
                max_y = std::max(max_y, p.y);
            }
        // Centres the bounding box of the first tree's corners on the padded canvas. With 200
        // reference columns, w = 100 and corners spanning x 0..100, (300 − 100) / 2 − (50 − 50) =
        // 100, so the sample is drawn at canvas columns 100..200 of 300.
        s->canvas_x = ((cols + 2 * KV_ENROLL_CANVAS_BORDER) - w) / 2 - ((max_x + min_x) / 2 - w / 2);
        s->canvas_y = ((rows + 2 * KV_ENROLL_CANVAS_BORDER) - h) / 2 - ((max_y + min_y) / 2 - h / 2);
        s->canvas_root = first_root;
    }
    // A fresh canvas is made on every call, so only the current first tree appears on it; the old
    // canvas is released only after the new one exists, so a failed allocation leaves the old
    // canvas in place.
    kv_image* canvas = kv_enroll_padded_canvas(s->reference);
    if (!canvas) return KV_ERR_NO_MEMORY;
    kv_image_release(s->canvas);
    s->canvas = canvas;
    // Index of the last record flagged newest; when the first tree lacks the newest sample it
    // stays 0, so record 0 is drawn last.
    std::uint32_t last = 0;
    for (std::uint32_t r = 0; r < first.count; ++r)
        if (first.records[r].flags & KV_PLACEMENT_NEWEST) last = r;
    for (std::uint32_t r = 0; r < first.count; ++r)
        if (r != last) kv_enroll_draw_placement(s, &first.records[r]);
    // The newest sample is drawn after the others, so its unlightened pixels and its edges lie on
    // top.
    if (first.count) kv_enroll_draw_placement(s, &first.records[last]);
    kv_enroll_send_canvas(&s->head, s->canvas);
    return KV_OK;
}

// Area of the hull of the first tree's accepted corners, as a percentage of
// the full area; it never falls below what was reported before.
kv_status measure_progress(kv_enroll_mpu* s, const kv_enroll_placement_list& first, std::uint8_t* progress)
{
    // Room for four corners per record, and at least four points, so the allocation is never
    // zero-sized.
    auto* points = static_cast<kv_point*>(kv_calloc(std::max<std::uint32_t>(first.count, 1) * 4u, sizeof(kv_point)));
    if (!points) return KV_ERR_NO_MEMORY;
    std::int32_t n = 0;
    for (std::uint32_t r = 0; r < first.count; ++r) {
        // Rejected samples still appear on the canvas but add no coverage.
        if (first.records[r].flags & KV_PLACEMENT_REJECTED) continue;
        for (const kv_point& p : first.records[r].corners) points[n++] = p;
    }
    kv_polygon hull{};
    kv_convex_hull(&hull, points, n);
    kv_free(points);
    // A hull of two or more points must have storage, so a null point array here means the hull
    // allocation failed.
    if (n >= 2 && !hull.points) return KV_ERR_NO_MEMORY;
    const std::int64_t area = kv_polygon_area(&hull);
    kv_free(hull.points);
    // Worked example: a hull of 43750 square pixels gives 43750 * 100 / 87500 = 50 %; any area of
    // 87500 or more is capped at 100.
    const auto percent = static_cast<std::uint8_t>(std::min<std::int64_t>(area * 100 / KV_ENROLL_FULL_AREA, 100));
    // Reported progress never decreases, even when the first tree's hull shrinks or another tree
    // becomes first.
    s->last_progress = std::max(s->last_progress, percent);
    *progress = s->last_progress;
    return KV_OK;
}

// Twice the signed area of a, b, p, computed in 64 bits so that products of 16-bit coordinate
// differences cannot overflow; it is zero when p lies on the line through a and b.
std::int64_t cross(kv_point a, kv_point b, kv_point p)
{
    return std::int64_t{b.x - a.x} * (p.y - a.y) - std::int64_t{b.y - a.y} * (p.x - a.x);
}

// The turn of a convex quadrilateral (1 or -1, the sign of every corner's
// cross product); 0 when it is degenerate or not convex.
int convex_turn(const kv_point* q)
{
    // Worked example: for corners (0,0), (10,0), (10,10), (0,10) each of the four products is 100,
    // for instance 10 * 10 − 0 * 10 for the first, so the turn is 1.
    int turn = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int64_t c = cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
        const int t = (c > 0) - (c < 0);
        if (t == 0 || (turn != 0 && t != turn)) return 0;
        turn = t;
    }
    return turn;
}

// What the point-in-polygon test answers for a pixel of a convex
// quadrilateral, when that is sure without running it: 1 inside, 0 outside,
// -1 unsure. The test sums three halved and truncated cross products, so its
// sign of a point against an edge is exact once the cross product is at least
// 4 in size. On a row without corners only the two edges that cross the row
// count; with their signs exact the test finds the point inside exactly when
// it is on the inner side of every edge.
int sure_answer(const kv_point* q, int turn, kv_point p)
{
    // Without a known turn there is no inner side to test against, so the exact test decides.
    if (turn == 0) return -1;
    bool inside = true;
    for (int i = 0; i < 4; ++i) {
        const kv_point& a = q[i];
        const kv_point& b = q[(i + 1) % 4];
        // A corner on the pixel's row makes more edges count than the two crossing ones, so the
        // exact test decides.
        if (a.y == p.y) return -1;
        // Multiplying by the turn makes the inner side positive for either winding.
        const std::int64_t c = cross(a, b, p) * turn;
        const bool crosses = (a.y < p.y) != (b.y < p.y);
        // Worked example: for the square above and p = (15, 5), edge (10,0)→(10,10) crosses row 5
        // with c = −50, well past the threshold, so inside becomes false and the answer is 0
        // without the exact test.
        if (crosses && c > -4 && c < 4) return -1;
        if (c <= 0) inside = false;
    }
    return inside ? 1 : 0;
}

}  // namespace

int kv_enroll_placement_corners(kv_pose_node**, kv_pose_node* node, const kv_transform* placed, void* user)
{
    auto* walk = static_cast<kv_enroll_corner_walk*>(user);
    // Writes nothing without user data or a node, or once capacity is reached, yet returns 0 on
    // every path.
    if (!walk || !node || walk->index >= walk->capacity) return 0;
    kv_enroll_placement& r = walk->records[walk->index++];
    const std::int16_t w = walk->session->sample_width;
    const std::int16_t h = walk->session->sample_height;
    // Listed in this order, the corners trace the rectangle round its edge, which the convexity
    // test and the edge drawing take as given.
    const kv_point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    r.id = kv_pose_get_id(node->pose);
    r.flags = 0;
    for (int c = 0; c < 4; ++c)
        kv_transform_apply_inverse(placed, corners[c].x, corners[c].y, &r.corners[c].x, &r.corners[c].y);
    return 0;
}

kv_image* kv_enroll_padded_canvas(kv_image* image)
{
    if (!image) return nullptr;
    const std::uint32_t rows = kv_image_get_rows(image);
    const std::uint32_t cols = kv_image_get_columns(image);
    const std::uint8_t* pixels = kv_image_get_pixels(image);
    const std::uint32_t out_rows = rows + 2 * KV_ENROLL_CANVAS_BORDER;
    const std::uint32_t out_cols = cols + 2 * KV_ENROLL_CANVAS_BORDER;
    // The sides must fit kv_image_create's 16-bit arguments: a 65500-row image padded to 65600
    // rows is refused.
    if (!pixels || out_rows > 0xFFFF || out_cols > 0xFFFF) return nullptr;
    auto* raster = static_cast<std::uint8_t*>(kv_malloc(std::size_t{out_rows} * out_cols));
    if (!raster) return nullptr;
    kv_raster_paste_into(pixels, rows, cols, raster, out_rows, out_cols, KV_ENROLL_CANVAS_BORDER,
                         KV_ENROLL_CANVAS_BORDER, 255);
    // Lightens in place, with the raster serving as both source and destination.
    kv_raster_lighten(raster, out_rows, out_cols, kCanvasLighten, raster);
    kv_image* canvas = kv_image_create(static_cast<std::uint16_t>(out_rows), static_cast<std::uint16_t>(out_cols),
                                       500, 500, raster, kImpressionUnknown);
    // The raster is freed once kv_image_create has been called; a null result from it is passed to
    // the caller as it is.
    kv_free(raster);
    return canvas;
}

void kv_enroll_draw_placement(kv_enroll_mpu* s, const kv_enroll_placement* record)
{
    if (!s || !record || !s->canvas || !s->reference) return;
    std::uint8_t* canvas = kv_image_get_pixels(s->canvas);
    const std::uint8_t* ref = kv_image_get_pixels(s->reference);
    if (!canvas || !ref) return;
    const std::int32_t rows = kv_image_get_rows(s->canvas);
    const std::int32_t cols = kv_image_get_columns(s->canvas);
    const std::int32_t ref_rows = kv_image_get_rows(s->reference);
    const std::int32_t ref_cols = kv_image_get_columns(s->reference);
    kv_point quad[4];
    // The extremes start inverted so that the first corner sets them. After clipping, a
    // quadrilateral wholly off the canvas gives x0 > x1 or y0 > y1, and the loops draw nothing.
    std::int32_t x0 = cols, x1 = -1, y0 = rows, y1 = -1;
    for (int c = 0; c < 4; ++c) {
        const std::int32_t x = record->corners[c].x + s->canvas_x;
        const std::int32_t y = record->corners[c].y + s->canvas_y;
        quad[c] = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    const bool newest = (record->flags & KV_PLACEMENT_NEWEST) != 0;
    const int turn = convex_turn(quad);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, cols - 1);
    y1 = std::min(y1, rows - 1);
    for (std::int32_t y = y0; y <= y1; ++y)
        for (std::int32_t x = x0; x <= x1; ++x) {
            const kv_point p{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
            const int sure = sure_answer(quad, turn, p);
            // The exact polygon test runs only for pixels that sure_answer cannot settle, near
            // crossing edges or on corner rows.
            if (sure == 0 || (sure < 0 && !kv_point_in_polygon(p, quad, 4))) continue;
            // Canvas coordinates map back to the reference by removing the border.
            const std::int32_t ry = y - KV_ENROLL_CANVAS_BORDER;
            const std::int32_t rx = x - KV_ENROLL_CANVAS_BORDER;
            std::uint8_t v = kOutsideImage;
            if (ry >= 0 && ry < ref_rows && rx >= 0 && rx < ref_cols) {
                v = ref[ry * ref_cols + rx];
                // Moves the value halfway toward white: 100 becomes 100 + 155 / 2 = 177.
                if (!newest) v = static_cast<std::uint8_t>(v + (255 - v) / 2);
            }
            canvas[y * cols + x] = v;
        }
    // Edges are drawn after the fill, so the fill cannot cover them.
    for (int c = 0; c < 4; ++c) {
        const kv_point& a = quad[c];
        const kv_point& b = quad[(c + 1) % 4];
        kv_raster_draw_line(canvas, rows, cols, a.x, a.y, b.x, b.y, kEdge);
    }
}

void kv_enroll_free_placements(kv_enroll_placement_list* list, std::uint32_t count)
{
    if (!list) return;
    // Visits only the first count entries.
    for (std::uint32_t t = 0; t < count; ++t) kv_free(list[t].records);
    kv_free(list);
}

kv_status kv_enroll_place_samples(kv_enroll_mpu* s, std::uint8_t* progress)
{
    kv_list trees{};
    kv_status status = build_forest(s, &trees);
    // The newest sample is the last history entry, accepted or rejected; it is 0 when the history
    // is empty.
    const std::uintptr_t newest =
        s->history.last ? identity(reinterpret_cast<const kv_enroll_history_node*>(s->history.last)->tpl) : 0;
    Placements placed;
    if (status == KV_OK) status = fill_placements(s, &trees, newest, placed);
    // Read from the new forest even after a failed step, but used and stored only while status is
    // still KV_OK.
    const std::uintptr_t first_root = trees.first ? kv_pose_get_id(kv_pose_tree_get_root_pose(tree_of(trees.first))) : 0;
    const std::uint32_t first_nodes = trees.first ? kv_pose_tree_count(tree_of(trees.first)) : 0;
    static const kv_enroll_placement_list kNone{};
    // An empty forest falls back to the record-less kNone, and the canvas is then sent with no
    // placement drawn on it.
    const kv_enroll_placement_list& first = status == KV_OK && placed.count ? placed.list[0] : kNone;
    // The canvas needs a reference image and at least one accepted sample; progress is measured
    // only when the caller asks for it.
    if (status == KV_OK && s->reference && s->accepted_count > 0)
        status = draw_canvas(s, first, first_nodes, first_root);
    if (status == KV_OK && progress) status = measure_progress(s, first, progress);
    if (status == KV_OK && kv_enroll_has_slot(s->head.callbacks, KV_ENROLL_SLOT_PLACEMENTS)) {
        const std::uint32_t count = placed.count;
        // Ownership moves to the callback: the list is released first so that the Placements
        // destructor skips it, and it is freed here only when the callback returns 1.
        kv_enroll_placement_list* list = placed.release();
        if (s->head.callbacks->placements(s->head.context, list, static_cast<std::uint8_t>(count)) == 1)
            kv_enroll_free_placements(list, count);
    }
    // On failure the new forest is freed and the session keeps its previous trees, so the next
    // stage still re-roots against them.
    if (status != KV_OK) {
        kv_pose_tree_list_free(&trees);
        return status;
    }
    // Replaced only here, after build_forest has read the old trees for re-rooting.
    kv_pose_tree_list_free(&s->trees);
    s->trees = trees;
    s->first_root = first_root;
    return KV_OK;
}

// The full ridge tracer: the ring scan, the branch points it meets, the
// lines between branch points, the pairing of the lines at each branch
// point and the class lists written into the context.
#include "core/kv_kept.h"
#include "extract/trace/kv_ridge_tracer.h"

#include <cstdlib>
#include <cstring>

#include "extract/minutiae/kv_minutiae_flags.h"
#include "extract/thin/kv_skeleton.h"
#include "extract/trace/kv_segment.h"

namespace {

constexpr uint32_t kGrowth = 100;
constexpr uint8_t kVisited = 255;

// Neighbours clockwise from north.
constexpr int32_t kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int32_t kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Branch points met by the scan (pixel indices), growing by 100.
struct index_list {
    uint32_t* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    ~index_list() { kv_free(items); }
};

struct tracer {
    kv_segment_classes classes = {};
    kv_segment_frame frame = {};
    index_list branches;
    kv_alloc_fn alloc = kv_malloc;
    ~tracer() { kv_segment_list_free(&classes); }
};

kv_status on_line(void* user, kv_trace_list* line)
{
    auto* t = static_cast<tracer*>(user);
    return kv_segment_classify(&t->classes, line, &t->frame);
}

kv_status on_junction(void* user, uint32_t row, uint32_t column, uint8_t neighbours)
{
    auto* t = static_cast<tracer*>(user);
    if (kv_branch_point_excluded(neighbours))
        return KV_OK;
    index_list& list = t->branches;
    if (kv_status st = kv_array_make_room(list.items, list.count, list.capacity, kGrowth, t->alloc))
        return st;
    list.items[list.count++] = row * t->frame.columns + column;
    return KV_OK;
}

// Traces every line that leaves a branch point through a neighbour that
// continues a line (a skeleton pixel with one skeleton neighbour once the
// branch point is marked); a line of more than 3 records, the branch point
// first, gets the class word 4 at both ends and is classified.
kv_status trace_branches(tracer& t, uint8_t* skeleton)
{
    const uint32_t H = t.frame.rows, W = t.frame.columns;
    kv_trace_list line = {};
    kv_status status = KV_OK;
    for (uint32_t b = 0; b < t.branches.count && status == KV_OK; ++b) {
        const uint32_t at = t.branches.items[b];
        const int32_t row = int32_t(at / W), column = int32_t(at % W);
        skeleton[at] = kVisited;
        for (int k = 0; k < 8 && status == KV_OK; ++k) {
            const int32_t y = row + kDr[k], x = column + kDc[k];
            if (y < 0 || x < 0 || y >= int32_t(H) || x >= int32_t(W))
                continue;
            const uint32_t next = uint32_t(y) * W + uint32_t(x);
            if (skeleton[next] != 0 || kv_skeleton_count(skeleton, H, W, next) != 1)
                continue;
            if (line.capacity == 0) {
                line.records = static_cast<kv_trace_record*>(t.alloc(kGrowth * sizeof(kv_trace_record)));
                if (!line.records) {
                    status = KV_ERR_NO_MEMORY;
                    break;
                }
                line.capacity = kGrowth;
            }
            line.records[0] = {uint32_t(row), uint32_t(column), 0, {}, KV_TRACE_POINT};
            line.count = 1;
            status = kv_skeleton_trace_line(skeleton, H, W, uint32_t(y), uint32_t(x), &line, t.alloc);
            if (status == KV_OK && line.count > 3) {
                line.records[0].kind = KV_TRACE_JUNCTION;
                line.records[line.count - 1].kind = KV_TRACE_JUNCTION;
                status = kv_segment_classify(&t.classes, &line, &t.frame);
            }
        }
    }
    kv_trace_list_free(&line);
    return status;
}

// The lines that start at one branch point (their class-4 nodes): the two
// whose start directions are closest form a pair, sampled into 2/3 and
// 6..15, joined and searched for turning points; the third is sampled into
// 8, 12, 16 and keeps its class-4 node. One or two lines are sampled as a
// pair alone.
kv_status pair_branches(tracer& t)
{
    kv_trace_list joined = {};
    kv_status status = KV_OK;
    const uint32_t W = t.frame.columns;
    for (uint32_t b = 0; b < t.branches.count && status == KV_OK; ++b) {
        const uint32_t row = t.branches.items[b] / W, column = t.branches.items[b] % W;
        kv_segment_node* lines[3] = {};
        uint32_t n = 0;
        if (const kv_segment_class* c = kv_segment_list_class(&t.classes, KV_CLASS_BRANCH))
            for (kv_segment_node* node = c->first; node && n < 3; node = node->next)
                if (node->row == row && node->column == column)
                    lines[n++] = node;
        if (n == 0)
            continue;
        if (n == 1) {
            status = kv_segment_sample_pair(&t.classes, lines[0], nullptr, t.frame.block);
            continue;
        }
        int first = 0, second = 1, third = 2;
        if (n == 3) {
            // Closest start directions; earlier pairs win ties.
            constexpr int kPairs[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
            int32_t best = 256;
            for (const auto& p : kPairs) {
                int32_t d = int32_t(int8_t(uint8_t(lines[p[1]]->direction - lines[p[0]]->direction)));
                d = d < 0 ? -d : d;
                if (d < best) {
                    best = d;
                    first = p[0];
                    second = p[1];
                    third = p[2];
                }
            }
        }
        status = kv_segment_sample_pair(&t.classes, lines[first], lines[second], t.frame.block);
        if (status == KV_OK && n == 3) {
            status = kv_segment_list_merge(&lines[first]->line, &lines[second]->line, &joined, t.alloc);
            if (status == KV_OK)
                status = kv_segment_turning_points(&t.classes, joined.records, joined.count, &t.frame, 1);
            if (status == KV_OK)
                status = kv_segment_sample_third(&t.classes, lines[third], t.frame.block);
        }
        if (status == KV_OK) {
            kv_minutiae_list_node_free(&t.classes, lines[first]);
            kv_minutiae_list_node_free(&t.classes, lines[second]);
        }
    }
    kv_trace_list_free(&joined);
    return status;
}

// Every class list as 3 bytes a node into the entry base + class id; all
// buffers are made before any entry changes.
kv_status write_entries(tracer& t, kv_minutiae_context* context, uint32_t entry_base)
{
    uint8_t* made[KV_SEGMENT_CLASSES] = {};
    uint32_t lengths[KV_SEGMENT_CLASSES] = {};
    const uint32_t S = t.frame.scale;
    for (const kv_segment_class* c = t.classes.first; c; c = c->next) {
        if (c->id >= KV_SEGMENT_CLASSES || c->count == 0 || made[c->id])
            continue;
        uint8_t* data = static_cast<uint8_t*>(t.alloc(std::size_t(c->count) * 3));
        if (!data) {
            for (uint8_t* m : made)
                kv_free(m);
            return KV_ERR_NO_MEMORY;
        }
        uint8_t* out = data;
        for (const kv_segment_node* n = c->first; n; n = n->next) {
            *out++ = uint8_t(n->column * S);
            *out++ = uint8_t(n->row * S);
            *out++ = n->direction;
        }
        made[c->id] = data;
        lengths[c->id] = c->count * 3;
    }
    for (uint32_t id = 0; id < KV_SEGMENT_CLASSES; ++id) {
        if (!made[id])
            continue;
        kv_curvature_entry& e = context->curvature[entry_base + id];
        kv_free(e.data);
        e.data = made[id];
        e.length = lengths[id];
    }
    return KV_OK;
}

}  // namespace

bool kv_branch_point_excluded(uint8_t neighbours)
{
    // Three neighbouring places of the clockwise ring, in any of its eight
    // rotations: N+NE+E, NE+E+SE, ..., NW+N+NE.
    for (int k = 0; k < 8; ++k) {
        const uint32_t run = ((0x7u << k) | (0x7u >> (8 - k))) & 0xFF;
        if (neighbours == run)
            return true;
    }
    return false;
}

kv_status kv_minutiae_trace_ridges_ex(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                      uint32_t block, uint32_t selector, kv_minutiae_context* context,
                                      uint32_t entry_base, kv_alloc_fn alloc)
{
    if (!raster || !skeleton || !block_map || !context)
        return KV_ERR_BAD_ARGUMENT;
    if (entry_base > KV_CURVATURE_ENTRIES - KV_SEGMENT_CLASSES)
        return KV_ERR_RANGE;
    tracer t;
    if (alloc)
        t.alloc = alloc;
    t.classes.alloc = t.alloc;
    t.frame = {block_map, block, selector, raster->rows, raster->columns, (context->flags & KV_MX_HALF_SCALE) ? 2u : 1u};

    const kv_ridge_scan_hooks hooks = {&t, on_line, on_junction};
    kv_status status = kv_ridge_ring_scan(raster, skeleton, block_map, block, selector, context, t.alloc, &hooks);
    if (status == KV_OK)
        status = trace_branches(t, skeleton);
    if (status == KV_OK)
        status = pair_branches(t);
    if (status == KV_OK)
        status = write_entries(t, context, entry_base);
    return status;
}

kv_status kv_minutiae_trace_ridges(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                   uint32_t block, uint32_t selector, const uint8_t*,
                                   kv_minutiae_context* context, uint32_t entry_base)
{
    return kv_minutiae_trace_ridges_ex(raster, skeleton, block_map, block, selector, context, entry_base, nullptr);
}

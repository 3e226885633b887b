// Classifying and sampling traced skeleton lines: nodes at the ends of a
// line, points at fixed path lengths along it, and the lines of a branch
// point sampled in pairs.
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "extract/trace/kv_segment.h"
#include "image/segment/kv_block_mask.h"

namespace {

constexpr uint32_t kGrowth = 100;
// Path length that sets the direction at the far end of a line of at most
// three records, which has no half worth measuring.
constexpr uint32_t kShortLinePath = 20;

uint32_t step_length(const kv_trace_record& a, const kv_trace_record& b)
{
    return (a.row == b.row || a.col == b.col) ? KV_PATH_STRAIGHT : KV_PATH_DIAGONAL;
}

// The record first reached at `units` of path from `from` walking by
// `step`, or -1 when the line ends before.
int64_t reach(const kv_trace_record* records, uint32_t count, uint32_t from, int32_t step, uint64_t units)
{
    uint64_t path = 0;
    for (int64_t i = int64_t(from) + step; i >= 0 && i < int64_t(count); i += step) {
        path += step_length(records[i - step], records[i]);
        if (path >= units)
            return i;
    }
    return -1;
}

uint64_t path_length(const kv_trace_record* records, uint32_t count)
{
    uint64_t path = 0;
    for (uint32_t i = 1; i < count; ++i)
        path += step_length(records[i - 1], records[i]);
    return path;
}

kv_alloc_fn allocator(const kv_segment_classes* classes) { return classes->alloc ? classes->alloc : kv_malloc; }

// Files a node at records[at] whose direction points to records[to]; a
// class-4 node keeps a copy of the line running from it (reversed when it
// sits at the far end).
kv_status file_end(kv_segment_classes* classes, uint32_t id, const kv_trace_record* records, uint32_t count,
                   uint32_t at, uint32_t to)
{
    const uint8_t direction = kv_segment_direction(records[at], records[to]);
    const uint16_t column = uint16_t(records[at].col), row = uint16_t(records[at].row);
    if (id != KV_CLASS_BRANCH)
        return kv_segment_list_append(classes, id, direction, column, row);

    const kv_alloc_fn alloc = allocator(classes);
    auto* node = static_cast<kv_segment_node*>(alloc(sizeof(kv_segment_node)));
    if (!node)
        return KV_ERR_NO_MEMORY;
    *node = {nullptr, nullptr, direction, column, row, {}};
    const uint32_t capacity = (count + kGrowth - 1) / kGrowth * kGrowth;
    node->line.records = static_cast<kv_trace_record*>(alloc(std::size_t(capacity) * sizeof(kv_trace_record)));
    if (!node->line.records) {
        kv_free(node);
        return KV_ERR_NO_MEMORY;
    }
    node->line.capacity = capacity;
    node->line.count = count;
    if (at == 0)
        std::memcpy(node->line.records, records, std::size_t(count) * sizeof(kv_trace_record));
    else
        for (uint32_t i = 0; i < count; ++i)
            node->line.records[i] = records[count - 1 - i];
    return kv_segment_list_find(classes, id, node);
}

constexpr uint32_t kFromEnd[3] = {KV_CLASS_FROM_END, KV_CLASS_FROM_END + 4, KV_CLASS_FROM_END + 8};
constexpr uint32_t kThird[3] = {KV_CLASS_THIRD, KV_CLASS_THIRD + 4, KV_CLASS_THIRD + 8};
constexpr uint32_t kPairSets[2][4] = {
    {KV_CLASS_PAIR_LEFT, KV_CLASS_PAIR_LEFT + 4, KV_CLASS_PAIR_LEFT + 8, KV_CLASS_PAIR_LEFT + 12},
    {KV_CLASS_PAIR_RIGHT, KV_CLASS_PAIR_RIGHT + 4, KV_CLASS_PAIR_RIGHT + 8, KV_CLASS_PAIR_RIGHT + 12},
};

// Class ids are kept below the number of classes whatever a class word holds.
uint32_t class_of(uint32_t word) { return word == KV_TRACE_JUNCTION ? KV_CLASS_BRANCH : KV_CLASS_END; }

}  // namespace

bool kv_segment_inside(const kv_segment_frame* frame, uint32_t row, uint32_t column)
{
    const uint32_t S = frame->scale ? frame->scale : 1;
    const uint64_t w = (uint64_t(frame->selector) + 4) / S;
    const uint32_t B = frame->block;
    if (B == 0 || frame->rows / B == 0 || frame->columns / B == 0)
        return false;
    // The four test points must fall on whole blocks of the map.
    if ((row + w) / B >= frame->rows / B || (column + w) / B >= frame->columns / B)
        return false;
    const uint32_t point[2] = {row, column};
    return kv_block_window_inside(point, frame->block_map, B, frame->selector, frame->rows, frame->columns,
                                  uint8_t(S)) != 0;
}

uint8_t kv_segment_direction(const kv_trace_record& from, const kv_trace_record& to)
{
    return uint8_t(kv_atan2_8(int32_t(to.row) - int32_t(from.row), int32_t(to.col) - int32_t(from.col)));
}

kv_status kv_segment_sample(kv_segment_classes* classes, kv_trace_record* records, uint32_t count, uint32_t from,
                            int32_t step, uint32_t block, const uint32_t ids[3])
{
    // The records first reached at B, 2B, 3B and 4B path units.
    int64_t at[4] = {-1, -1, -1, -1};
    uint64_t path = 0;
    int k = 0;
    const uint64_t unit = uint64_t(block) * KV_PATH_STRAIGHT;
    for (int64_t i = int64_t(from) + step; i >= 0 && i < int64_t(count) && k < 4; i += step) {
        path += step_length(records[i - step], records[i]);
        while (k < 4 && path >= unit * uint64_t(k + 1))
            at[k++] = i;
    }
    for (int s = 0; s < 3 && at[s + 1] >= 0; ++s) {
        kv_trace_record& sample = records[at[s]];
        sample.kind = ids[s];
        if (kv_status st = kv_segment_list_append(classes, ids[s], kv_segment_direction(sample, records[at[s + 1]]),
                                                  uint16_t(sample.col), uint16_t(sample.row)))
            return st;
    }
    return KV_OK;
}

kv_status kv_segment_classify(kv_segment_classes* classes, kv_trace_list* line, const kv_segment_frame* frame)
{
    const uint32_t n = line->count;
    if (n < 3)
        return KV_OK;
    kv_trace_record* r = line->records;
    const uint32_t last = n - 1;
    const bool start_inside = kv_segment_inside(frame, r[0].row, r[0].col);
    const bool end_inside = kv_segment_inside(frame, r[last].row, r[last].col);
    const uint32_t start_class = class_of(r[0].kind), end_class = class_of(r[last].kind);
    const bool long_line = n >= 2 * uint64_t(frame->block);
    const uint64_t unit = uint64_t(frame->block) * KV_PATH_STRAIGHT;

    if (start_inside || start_class == KV_CLASS_BRANCH) {
        const int64_t to = reach(r, n, 0, 1, unit);
        if (kv_status st = file_end(classes, start_class, r, n, 0, to < 0 ? last : uint32_t(to)))
            return st;
        if (start_class == KV_CLASS_END && (!end_inside || end_class == KV_CLASS_BRANCH || long_line))
            if (kv_status st = kv_segment_sample(classes, r, n, 0, 1, frame->block, kFromEnd))
                return st;
    }
    if (end_inside || end_class == KV_CLASS_BRANCH) {
        const int64_t to = reach(r, n, last, -1, unit);
        if (kv_status st = file_end(classes, end_class, r, n, last, to < 0 ? 0 : uint32_t(to)))
            return st;
        if (end_class == KV_CLASS_END) {
            if (!start_inside || start_class == KV_CLASS_BRANCH || long_line) {
                if (kv_status st = kv_segment_sample(classes, r, n, last, -1, frame->block, kFromEnd))
                    return st;
            } else {
                // A short line free at both ends: one more node at the far
                // end, its direction taken over half the line.
                const uint64_t half = n <= 3 ? kShortLinePath : path_length(r, n) / 2;
                const int64_t to_half = reach(r, n, last, -1, half);
                if (kv_status st = file_end(classes, KV_CLASS_END, r, n, last, to_half < 0 ? 0 : uint32_t(to_half)))
                    return st;
            }
        }
    }
    return kv_segment_turning_points(classes, r, n, frame, 0);
}

kv_status kv_segment_sample_pair(kv_segment_classes* classes, kv_segment_node* first, kv_segment_node* second,
                                 uint32_t block)
{
    const int32_t d = second ? int32_t(int8_t(uint8_t(second->direction - first->direction))) : 0;
    kv_segment_node* lines[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        kv_segment_node* node = lines[i];
        if (!node)
            continue;
        const uint32_t* set = kPairSets[(d >= 0) == (i == 0) ? 0 : 1];
        if (kv_status st = kv_segment_list_append(classes, set[0], node->direction, node->column, node->row))
            return st;
        if (kv_status st = kv_segment_sample(classes, node->line.records, node->line.count, 0, 1, block, set + 1))
            return st;
    }
    return KV_OK;
}

kv_status kv_segment_sample_third(kv_segment_classes* classes, kv_segment_node* third, uint32_t block)
{
    return kv_segment_sample(classes, third->line.records, third->line.count, 0, 1, block, kThird);
}

// Class lists of sampled skeleton points and the operations that fill them:
// classifying a traced line (a node at each end, samples along it), sampling
// the lines that leave a branch point, and searching a line for its turning
// points. A node holds a point of the working raster and a byte direction
// (rows counted downwards: 64 points down the raster); class ids 0..28.
#pragma once

#include <cstdint>

#include "core/kv_kept.h"
#include "core/kv_kit.h"
#include "core/kv_work_mem.h"
#include "image/raster/trace/kv_skeleton_trace.h"

inline constexpr uint32_t KV_SEGMENT_CLASSES = 29;

// Class ids.
inline constexpr uint32_t KV_CLASS_PAIR_LEFT = 2;      // start of a paired branch, + 6, 10, 14 along it
inline constexpr uint32_t KV_CLASS_PAIR_RIGHT = 3;     // the other one, + 7, 11, 15
inline constexpr uint32_t KV_CLASS_BRANCH = 4;         // start of a line at a branch point
inline constexpr uint32_t KV_CLASS_END = 5;            // free end of a ridge
inline constexpr uint32_t KV_CLASS_THIRD = 8;          // along the unpaired branch: 8, 12, 16
inline constexpr uint32_t KV_CLASS_FROM_END = 9;       // along a line from its free end: 9, 13, 17
inline constexpr uint32_t KV_CLASS_SHARPEST = 18;      // sharpest bend, opening at most 72
inline constexpr uint32_t KV_CLASS_SHARPEST_WIDE = 19; // sharpest bend, opening at least 56
inline constexpr uint32_t KV_CLASS_BEND = 22;
inline constexpr uint32_t KV_CLASS_BEND_WIDE = 23;
inline constexpr uint32_t KV_CLASS_STRAIGHT = 24;
inline constexpr uint32_t KV_CLASS_ABRUPT = 27;

struct kv_segment_node {
    kv_segment_node* prev;
    kv_segment_node* next;
    uint8_t direction;
    uint16_t column;
    uint16_t row;
    kv_trace_list line;  // copy of the line that starts here (class 4), else empty
};

struct kv_segment_class {
    kv_segment_class* prev;
    kv_segment_class* next;
    kv_segment_node* first;
    kv_segment_node* last;
    uint32_t count;
    uint32_t id;
};

// The classes in order of creation; alloc is the allocation seam of every
// node, class and line copy (kv_malloc when null).
struct kv_segment_classes {
    kv_segment_class* first;
    kv_segment_class* last;
    kv_alloc_fn alloc;
};

// Links a node (taken over: freed when it cannot be filed) at the end of the
// class with the given id, creating the class at the end of the list.
// 0; 9 when the class cannot be created.
kv_status kv_segment_list_find(kv_segment_classes* classes, uint32_t id, kv_segment_node* node);

// Files a new node with the given direction, column and row (no line copy)
// under the class id. 0; 9 when memory is short.
kv_status kv_segment_list_append(kv_segment_classes* classes, uint32_t id, uint8_t direction, uint16_t column,
                                 uint16_t row);

// Joins two lines that start at one point into one: the first reversed,
// then the second without its first record. The output list is emptied
// first and grows by 100 records. 0; 9 when memory is short.
kv_status kv_segment_list_merge(const kv_trace_list* first, const kv_trace_list* second, kv_trace_list* joined,
                                kv_alloc_fn alloc);

// Unlinks a node of class 4, frees it with its line copy and drops the class
// when it becomes empty.
void kv_minutiae_list_node_free(kv_segment_classes* classes, kv_segment_node* node);

// The class with the given id, or null.
kv_segment_class* kv_segment_list_class(const kv_segment_classes* classes, uint32_t id);

// Frees every class, node and line copy and empties the list.
void kv_segment_list_free(kv_segment_classes* classes);

// What classifying a line needs to know of the working raster.
struct kv_segment_frame {
    const uint8_t* block_map;  // one byte a whole block, 0 for background
    uint32_t block;            // block size B
    uint32_t selector;         // margin selector
    uint32_t rows;
    uint32_t columns;
    uint32_t scale;            // S, 1 or 2
};

// A point lies inside when, with w = (selector + 4) / S, it is more than w
// pixels from every edge and the four points w pixels left, right, above and
// below it lie in foreground blocks. Points whose window reaches beyond the
// whole blocks of the map are outside.
bool kv_segment_inside(const kv_segment_frame* frame, uint32_t row, uint32_t column);

// Path length along records from..to (either way): 10 for a straight, 14
// for a diagonal step. Lengths of B path units are B * 10.
inline constexpr uint32_t KV_PATH_STRAIGHT = 10;
inline constexpr uint32_t KV_PATH_DIAGONAL = 14;

// Byte direction from one record to another (kv_atan2_8 of the row and
// column steps, rows counted downwards).
uint8_t kv_segment_direction(const kv_trace_record& from, const kv_trace_record& to);

// Samples a line from record `from` walking forwards (step +1) or backwards
// (step -1): the records first reached at path lengths B, 2B and 3B take the
// class words ids[0..2] and get nodes in those classes whose direction
// points to the next sampled record; a sample whose next one lies beyond the
// line's end, and every sample after it, is left out. 0; 9.
kv_status kv_segment_sample(kv_segment_classes* classes, kv_trace_record* records, uint32_t count, uint32_t from,
                            int32_t step, uint32_t block, const uint32_t ids[3]);

// Classifies a line traced from a free end or from a branch point: nodes at
// its ends that are inside or have the class word 4 (class 4 nodes keep a
// copy of the line running away from them), samples from free ends, and
// the turning points of the line (flag 0). Lines of fewer than 3 records
// get nothing. 0; 9.
kv_status kv_segment_classify(kv_segment_classes* classes, kv_trace_list* line, const kv_segment_frame* frame);

// The lines of a branch point: start nodes in classes 2 and 3 and samples
// at B, 2B, 3B in 6, 10, 14 and 7, 11, 15. With d = direction of the second
// - direction of the first as a signed byte, the first takes 2, 6, 10, 14
// when d >= 0, else 3, 7, 11, 15, and the second the other set. The second
// may be null (d counts as 0). 0; 9.
kv_status kv_segment_sample_pair(kv_segment_classes* classes, kv_segment_node* first, kv_segment_node* second,
                                 uint32_t block);

// The third line of a branch point: samples at B, 2B, 3B in 8, 12, 16. 0; 9.
kv_status kv_segment_sample_third(kv_segment_classes* classes, kv_segment_node* third, uint32_t block);

// Turning points of a line (flag 0 for a line classified from a free end or
// a branch point, 1 for a joined pair): the sharpest bend (18, 19), the
// bends of that opening (22, 23), the straightest stretches (24) and abrupt
// changes of the opening (27). 0; 9.
kv_status kv_segment_turning_points(kv_segment_classes* classes, const kv_trace_record* records, uint32_t count,
                                    const kv_segment_frame* frame, uint32_t flag);

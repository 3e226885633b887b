// Where the samples of an MPU enrolment lie: each sample of each pose tree as
// the four corners of its rectangle in the tree's root frame, the coverage
// progress of the largest tree, and the coverage canvas drawn from a
// reference image.
#pragma once

#include <cstdint>

#include "core/kv_geometry.h"
#include "core/kv_kit.h"

struct kv_image;
struct kv_transform;
struct kv_pose_node;
struct kv_enroll_mpu;

inline constexpr std::uint8_t KV_PLACEMENT_NEWEST = 0x01;
inline constexpr std::uint8_t KV_PLACEMENT_REJECTED = 0x02;

// One sample: its identity (the template's address), corners 0..3 in whole
// pixels at 500 dpi in the root frame, flags (bits above).
struct kv_enroll_placement {
    std::uintptr_t id;
    kv_point corners[4];
    std::uint8_t flags;
};

// One entry per tree, in tree order.
struct kv_enroll_placement_list {
    kv_enroll_placement* records;
    std::uint8_t count;
};

// Area that counts as full coverage, square pixels at 500 dpi.
inline constexpr std::int32_t KV_ENROLL_FULL_AREA = 87500;
// Border around the reference image on the canvas, each side.
inline constexpr std::int32_t KV_ENROLL_CANVAS_BORDER = 50;

// User data of kv_enroll_placement_corners.
struct kv_enroll_corner_walk {
    const kv_enroll_mpu* session;
    kv_enroll_placement* records;
    std::uint32_t index;     // next record
    std::uint32_t capacity;  // records available
};

// Tree-walk visitor: writes the next record (id, the sample's rectangle moved
// by the inverse of the accumulated transform) and advances the index.
int kv_enroll_placement_corners(kv_pose_node** root, kv_pose_node* node, const kv_transform* placed, void* user);
// The canvas of a reference image: white, (columns + 100) x (rows + 100) at
// 500 dpi, the image at row 50, column 50, all lightened by 75 %. Null when
// out of memory.
kv_image* kv_enroll_padded_canvas(kv_image* image);
// Draws one placement onto the session's canvas: the reference pixels inside
// the quadrilateral (lightened by half unless it is the newest sample, 254
// beyond the image), then its edges in black.
void kv_enroll_draw_placement(kv_enroll_mpu* session, const kv_enroll_placement* record);
// Frees each entry's records, then the list; null passes.
void kv_enroll_free_placements(kv_enroll_placement_list* list, std::uint32_t count);

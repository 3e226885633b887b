// The keypoint toolkit: a grid keypoint template of a small image and a map
// of the descriptor differences between two such templates. Nothing in the
// verification chain calls them; they serve to inspect how an image's
// texture changes between two captures.
#ifndef KV_KEYPOINT_TOOLKIT_H
#define KV_KEYPOINT_TOOLKIT_H

#include <cstdint>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_template.h"

// A type-79 template of keypoints on a 5-pixel grid (x = 4, 9, 14, ... below
// the width, y likewise; angle 0, attribute 100, class 3) with type-8
// descriptors of the image stretched to mean 128 and deviation 100. An image
// whose vertical resolution is not 500 dpi is first taken at 500 dpi. 1 for
// a missing output or an image with a side of 256 pixels or more, 2 for a
// missing image, 9 when memory runs out.
kv_status kv_cardo_template_from_small_image(kv_context* context, kv_image* image, kv_template** out);

// Paints, for every keypoint i of the first body, a square tile around its
// position with the type-8 descriptor distance d_i to keypoint i of the
// second body (1 for 0, else min(2 d_i, 255); overlapping tiles average),
// and repeats the innermost painted columns and rows into the margin. Both
// bodies must carry type 8 and as many keypoints, else 13; parse failures
// are returned as they are; 2 for a missing map.
kv_status kv_cardo_difference_map(const uint8_t* first, uint32_t first_size, const uint8_t* second,
                                  uint32_t second_size, uint8_t* map, uint32_t rows, uint32_t columns);

#endif

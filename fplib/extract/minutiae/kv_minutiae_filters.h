// Filters over the detected minutiae: merging an ending and a bifurcation
// that mark the same place, checking each ending against the ridge skeleton,
// checking directions against the orientation field, and dropping masked
// minutiae. Every filter compacts the list in place (later entries move down,
// keeping their order) and returns the new count. Coordinates are working
// pixels read as signed 16-bit values; S is the working scale (1 or 2).
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"

// Label of a ridge-skeleton end in the label raster of the detection.
inline constexpr uint8_t KV_LABEL_RIDGE_END = 1;

// The leading run of minutiae of the first one's type (the endings) is
// matched against every later minutia: the first of the run within an angle
// difference below 14 and a squared distance times S^2 below 64 takes the
// mean position and angle and becomes a bifurcation (type 2); the later
// minutia is removed.
uint32_t kv_minutiae_merge_pairs(kv_minutia* minutiae, uint32_t count, uint32_t scale);

// Each ending (type 1) looks ahead 5/S pixels, takes the nearest ridge end
// of the label raster within 51 pixels of that point (keeping the ending
// when there is none) and probes across its direction up to three times,
// moving back along it: the ending stays when both sides meet the ridge
// skeleton (pixels 0) within three periods, and is removed otherwise.
uint32_t kv_minutiae_check_endings(kv_minutia* minutiae, uint32_t count, const uint8_t* skeleton,
                                   const uint8_t* labels, const uint8_t* period, uint32_t rows, uint32_t columns,
                                   uint32_t scale);

// Removes minutiae whose angle disagrees with the ridge direction at their
// place and 15/S pixels ahead (orientation map of 128 units to half a turn).
uint32_t kv_minutiae_filter_orientation(kv_minutia* minutiae, uint32_t count, const uint8_t* orientation,
                                        uint32_t rows, uint32_t columns, uint32_t scale);

// Removes every minutia whose map byte at its place is 0 (or that lies
// outside the map).
uint32_t kv_minutiae_drop_masked(kv_minutia* minutiae, uint32_t count, const uint8_t* map, uint32_t rows,
                                 uint32_t columns);

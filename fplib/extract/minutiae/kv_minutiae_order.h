// Ordering of a minutiae record by the caller's order code.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"

// Order codes: 1 x ascending (ties by y), 2 y ascending (ties by x), 3 angle,
// 4 squared distance to the centre, 5 quality, each ascending; 17 to 21 the
// same descending (ties descending as well). Any other code leaves the
// record as it is.
inline constexpr uint8_t KV_ORDER_X = 1;
inline constexpr uint8_t KV_ORDER_Y = 2;
inline constexpr uint8_t KV_ORDER_ANGLE = 3;
inline constexpr uint8_t KV_ORDER_DISTANCE = 4;
inline constexpr uint8_t KV_ORDER_QUALITY = 5;
inline constexpr uint8_t KV_ORDER_DESCENDING = 16;

// Stable: minutiae with equal keys keep their order. Coordinates are read
// as signed 16-bit values.
void kv_minutiae_sort(kv_minutiae_record* record, uint8_t order, int32_t centre_y, int32_t centre_x);

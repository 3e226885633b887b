// The flag word of a minutiae extraction: what a call asks the stages for
// and how the input is held. It travels in kv_minutiae_context::flags, so
// every stage that reads the context (thinning, the tracers, the pipeline
// and its writers) reads its bits from here.
#pragma once

#include <cstdint>

// Flag word of a call.
inline constexpr uint16_t KV_MX_CORES = 0x0002;
inline constexpr uint16_t KV_MX_DELTAS = 0x0004;
inline constexpr uint16_t KV_MX_ZONAL_QUALITY = 0x0008;
inline constexpr uint16_t KV_MX_ORIENTATION_GRID = 0x0010;
inline constexpr uint16_t KV_MX_FREQUENCY_GRID = 0x0020;
inline constexpr uint16_t KV_MX_QUALITY_OBJECT = 0x0040;
inline constexpr uint16_t KV_MX_FINE_GRIDS = 0x0080;
inline constexpr uint16_t KV_MX_RIDGE_MAP = 0x0100;
inline constexpr uint16_t KV_MX_CARD_IMAGE = 0x0200;
inline constexpr uint16_t KV_MX_VERSION_30 = 0x0400;
inline constexpr uint16_t KV_MX_REDUCED = 0x0800;
inline constexpr uint16_t KV_MX_HALF_SCALE = 0x1000;
inline constexpr uint16_t KV_MX_OWNS_PIXELS = 0x2000;
inline constexpr uint16_t KV_MX_RIDGE_TRACERS = 0x4000;

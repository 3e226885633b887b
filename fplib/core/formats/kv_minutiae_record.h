// The in-memory records that the minutiae extractor fills and the record and
// card formats read and write: the minutiae record of one finger image, the
// per-cell grids and the lists of cores and deltas.
#pragma once

#include <cstdint>

// One minutia. Positions are pixels at the record's resolution, the angle is
// a byte (256 to a turn); only the low two bits of `type` go into the stored
// formats.
struct kv_minutia {
    uint16_t y;
    uint16_t x;
    uint8_t angle;
    uint8_t type;
    uint8_t quality;
    uint8_t kind;      // the extractor's; the record readers set 5
};
static_assert(sizeof(kv_minutia) == 8);

inline constexpr int KV_MAX_MINUTIAE = 255;
inline constexpr uint16_t KV_RECORD_RESOLUTION = 197;   // pixels per centimetre (500 dpi)

// The minutiae of one finger image with the image's size, resolution and
// capture attributes. The record formats read and write the fields from
// `minutiae` to `finger_quality`; `header` and `extractor` belong to the
// extractor and are never touched by them.
struct kv_minutiae_record {
    uint8_t header[8];
    kv_minutia minutiae[KV_MAX_MINUTIAE];
    uint8_t count;
    uint16_t height;
    uint16_t width;
    uint16_t resolution;           // pixels per centimetre; only 197 is written or read
    uint32_t product_id;
    uint8_t finger_position;
    uint8_t impression;
    uint8_t finger_quality;
    uint8_t extractor[49];
};
static_assert(sizeof(kv_minutiae_record) == 2112);

// A grid of one byte per cell, row by row.
struct kv_cell_map {
    uint32_t flags;                // the extractor's (bit 0: grid wanted)
    uint8_t* cells;                // rows x columns bytes
    uint8_t rows;
    uint8_t columns;
    uint8_t cell_height;           // pixels
    uint8_t cell_width;            // pixels
    int16_t param_a;
    int16_t param_b;
    const uint8_t* extension;      // 3 rows x 3 columns bytes per cell, or null
};

// One core or delta: position in pixels and up to three directions (a core
// uses the first, a delta all three), valid when has_angle is non-zero.
struct kv_singular_point {
    uint16_t y;
    uint16_t x;
    uint8_t angles[3];
    uint32_t has_angle;
};

inline constexpr int KV_MAX_SINGULAR = 4;

// The cores or the deltas of a finger.
struct kv_singular_list {
    uint32_t owner;                // the extractor's
    kv_singular_point entries[KV_MAX_SINGULAR];
    uint8_t count;                 // 0..4
};

// Extended data blocks of layout B minutiae records: cores and deltas, zonal
// quality and the two per-cell grids of this kit.
//
// The extended data follow the minutiae: a 16-bit length of all blocks, then
// the blocks, each a 16-bit type, a 16-bit length of its data and the data
// (all big-endian).
//
// The adders work on records this kit wrote (their length field is their
// size) and replace the caller's buffer by a longer one; a failed addition
// leaves it as it was. The getters take the number of bytes they may read.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_kit.h"

inline constexpr uint16_t KV_FMR_BLOCK_CORE_DELTA = 0x0002;
inline constexpr uint16_t KV_FMR_BLOCK_ZONAL_QUALITY = 0x0003;
inline constexpr uint16_t KV_FMR_BLOCK_FREQUENCY = 0xEDFF;
inline constexpr uint16_t KV_FMR_BLOCK_ORIENTATION = 0xED0F;

// Adders. 0; 4 when the record is not a layout B record of version 2.0 or
// 3.0 whose extended data end it; 14 when the extended data would pass
// 65,535 bytes or the source is unusable; 9 out of memory.
// A grid block of rows x columns + 11 bytes.
kv_status kv_fmr_add_block_edff(uint8_t** record, const kv_cell_map* map);
kv_status kv_fmr_add_block_ed0f(uint8_t** record, const kv_cell_map* map);
// A block of up to four cores and four deltas (either list may be null or
// empty; nothing is added when both are). A list of more than four entries
// is refused with 14.
kv_status kv_fmr_add_core_delta(uint8_t** record, const kv_singular_list* cores, const kv_singular_list* deltas);
// The map's cells quantised to `bits` (1..8) bits each.
kv_status kv_fmr_add_zonal_quality(uint8_t** record, const kv_cell_map* map, int bits);

// Appends a block of the type with the given data, as the adders do.
kv_status kv_fmr_append_block(uint8_t** record, uint16_t type, const uint8_t* data, uint32_t length);

// Getters.
// The first grid block of that type: cell height, parameters, columns, rows
// and a new cells array (malloc; the caller frees it). 0; 5 when there is no
// such block or it is malformed (cells then null); 9 out of memory.
kv_status kv_fmr_get_block_edff(const uint8_t* record, uint32_t length, kv_cell_map* map);
kv_status kv_fmr_get_block_ed0f(const uint8_t* record, uint32_t length, kv_cell_map* map);
// The cores and deltas of the first core/delta block. 0 (also without such a
// block: both counts 0); 4 for a record of another shape; 5 for a block that
// runs past its data or holds more than four of either.
kv_status kv_fmr_get_core_delta(const uint8_t* record, uint32_t length, kv_singular_list* cores,
                                kv_singular_list* deltas);
// The zonal quality by cell (0..100), the grid derived from the record's
// size. 0 (without such a block: no rows, no columns and an empty cells
// allocation); 4 for a record of another shape; 5 for a block too short for
// its codes or without a grid (a cell size or bit count of 0); 9.
kv_status kv_fmr_get_zonal_quality(const uint8_t* record, uint32_t length, kv_cell_map* map);

// One block found in place.
struct kv_fmr_block {
    uint16_t type;
    uint32_t length;
    const uint8_t* data;
};

// The first block of the type: 1 with the block, 0 when there is none, -1
// when the record or its extended data are malformed (run past the record or
// a block past the extended data).
int kv_fmr_find_block(const uint8_t* record, uint32_t length, uint16_t type, kv_fmr_block* block);

// Size of the core part (deltas 0) or delta part (deltas 1) at the start of
// the bytes: its count byte and entries (4 bytes each, plus the angle or the
// three angles when the entry's flag bits are set). 0 when it counts more
// than four entries or runs past `available`.
uint32_t kv_fmr_singular_part_size(const uint8_t* part, uint32_t available, int deltas);

// The minutiae extractor's working context: one extraction call fills it
// (minutiae record, cores and deltas, block grids, the kept ridge map, the
// foreground centre, quality and area, the ridge-curvature data) and the
// record writers and the extractor front read it. Also the card-range
// fitting that moves a context's minutiae and grids into the coordinates a
// compact card can hold.
#pragma once

#include <cstdint>

#include "core/formats/kv_minutiae_record.h"
#include "core/kv_kit.h"

// Byte offsets in the record's header that the entries set and the core reads.
inline constexpr int KV_RECORD_HEADER_MAX_COUNT = 4;
inline constexpr int KV_RECORD_HEADER_ORDER = 5;

// Product identifier the extractor stamps into its records.
inline constexpr uint32_t KV_MINUTIAE_PRODUCT_ID = 0x000B0120;

inline constexpr int KV_CURVATURE_ENTRIES = 57;

// Largest coordinate a compact card can store.
inline constexpr int32_t KV_CARD_COORDINATE_LIMIT = 492;

struct kv_curvature_entry {
    uint32_t length;
    uint8_t* data;        // malloc'ed; owned by the context
};

// Zero-initialised by kv_minutiae_context_create. The request words of the
// lists and grids (their first field) carry bit 0 when the caller asked for
// them; bit 1 of the grids asks for the fine (3 x 3 per block) grids too.
// A grid's cell size is its cell_height (cell_width holds the same);
// param_a is its column offset, param_b its row offset, extension its fine
// grid. Cells, fine grids, the zonal cells, the work buffer and the
// curvature data are malloc'ed and owned by the context.
struct kv_minutiae_context {
    uint16_t flags;  // the flag word, KV_MX_* of kv_minutiae_flags.h
    kv_minutiae_record record;
    kv_singular_list cores;
    kv_singular_list deltas;
    kv_cell_map zonal_quality;
    kv_cell_map orientation;
    kv_cell_map frequency;
    uint32_t ridge_map_flags;            // bit 0: keep the ridge map
    uint8_t* work;                       // padded pixels while running, then the kept ridge map
    uint16_t ridge_rows;
    uint16_t ridge_columns;
    int32_t centre_y;
    int32_t centre_x;
    uint8_t quality;
    uint32_t area;
    uint8_t curvature_summary[4];
    kv_curvature_entry curvature[KV_CURVATURE_ENTRIES];
};

// A new zeroed context, or null when memory is short.
kv_minutiae_context* kv_minutiae_context_create();

// Frees the zonal cells, the cells and fine grids of both grids, the work
// buffer, the curvature entries' data and the context itself, clearing each
// pointer on the way. Null does nothing.
void kv_minutiae_context_free(kv_minutiae_context* context);
using kv_minutiae_context_ptr = std::unique_ptr<kv_minutiae_context, kv_release_deleter<kv_minutiae_context_free>>;

// Moves the minutiae, cores and deltas of a context that is larger than a
// card allows into the card's range by whole grid cells, crops both grids by
// the same cells and shrinks the height and width. Nothing happens when the
// context fits, when the minutiae already fit, or when they spread over more
// than the range. Only an axis whose largest value passes the limit moves.
// 0; 2 for a null context; 9 when the cropped grids cannot be allocated
// (the context is then unchanged).
kv_status kv_context_bounding_box(kv_minutiae_context* context);

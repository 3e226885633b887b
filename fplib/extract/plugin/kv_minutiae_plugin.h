// The strip-wise minutiae extractors: they cut an image into overlapping
// horizontal slices, run the minutiae pipeline on each slice, merge the
// minutiae and block grids of the slices into one record, order it and
// write the template the link asks for.
//
// Slices. "slice_rows" (default 96, at most 96) picks a row of the slice
// table: 48 to 96 give row (setting - 48) / 12, anything else row 4. A
// row gives the slice height, the step from one slice to the next and the
// margin at the slice edges whose minutiae are left to the neighbouring
// slice; the merge distance and angle say when minutiae of neighbouring
// slices are one and the same. All of them are pixels at 500 dpi (the
// half-scale entry works at 250 dpi, with half of each length).
//
// Resolution. Only the vertical resolution v decides: v itself when it
// lies within the tolerance of the base (500, or 250 at half scale; 8 or 4
// dpi), else v / 2 or 2 v when that does, else the base. The image must
// have equal vertical and horizontal resolutions.
//
// Settings (context, then process-wide list, then the default):
//   "slice_rows"          slice height, 96
//   "kv.minutiae_order"   order of the minutiae, 0 (quality first)
//   "kv.max_minutiae"     maximum count of each slice (low byte), 64
//
// Pixels: an image whose flag is set has its pixels dropped once the last
// slice has been extracted.
#ifndef KV_MINUTIAE_PLUGIN_H
#define KV_MINUTIAE_PLUGIN_H

#include <cstdint>

#include "core/kv_kept.h"
#include "core/kv_kit.h"
#include "core/kv_work_mem.h"
#include "extract/kv_extractor.h"
#include "extract/pipeline/kv_minutiae_pipeline.h"

struct kv_context;
struct kv_id_ref;
struct kv_image;
struct kv_template;

// The descriptors: flag words 0, 0x0800 (reduced enhancement) and 0x1000
// (half scale, towards 250 dpi).
extern const kv_extractor kv_extractor_plugin;
extern const kv_extractor kv_extractor_plugin_2048;
extern const kv_extractor kv_extractor_plugin_4096;

kv_status kv_minutiae_plugin_extract(kv_context* context, kv_image* image, kv_id_ref* finger,
                                     uint32_t template_type, kv_template** out);
kv_status kv_minutiae_plugin_extract2048(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out);
kv_status kv_minutiae_plugin_extract4096(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out);

// Resolution operations towards 500 and 250 dpi: both new resolutions are
// the chosen one, rows follow the vertical and columns the horizontal
// resolution (truncating). A zero resolution gives the inputs back.
void kv_minutiae_plugin_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                   uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                   uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns);
void kv_minutiae_plugin_resolution250(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                      uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                      uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns);

// ---------------------------------------------------------------------------
// Slicing
// ---------------------------------------------------------------------------

struct kv_minutiae_slice_row {
    uint32_t height;      // pixels
    uint32_t step;        // pixels from one slice's first row to the next one's
    uint32_t margin;      // pixels at each slice edge left to the neighbour
    int32_t distance2;    // minutiae closer than this (squared pixels) ...
    int32_t angle;        // ... and of directions closer than this (byte angle) merge
};
inline constexpr int KV_SLICE_ROWS = 5;
extern const kv_minutiae_slice_row kv_minutiae_slice_table[KV_SLICE_ROWS];

// The table row of a "slice_rows" setting.
uint32_t kv_minutiae_slice_row_for(int32_t setting);

// The working resolution for a vertical resolution, towards `base` within
// `tolerance`.
uint32_t kv_minutiae_plugin_dpi(uint32_t vertical_dpi, uint32_t base, uint32_t tolerance);

// How one call cuts its image.
struct kv_minutiae_slice_plan {
    uint32_t scale;                     // 2 at half scale, else 1
    const kv_minutiae_slice_row* row;
    uint32_t dpi;                       // working resolution
    uint32_t source_dpi;                // the image's resolution
    uint32_t source_rows;
    uint32_t rows, columns;             // working size of the whole image
    uint32_t slices;
};

// The plan of an image of that size and resolutions for the entry's flag
// word. 0; 1 for a vertical resolution of 0 or resolutions that differ;
// 2 for fewer than 24 rows at the working resolution (12 at half scale),
// no columns, or a working size too large for the record's signed 16-bit
// coordinates.
kv_status kv_minutiae_slice_plan_for(const kv_context* context, uint16_t flags, uint16_t rows, uint16_t columns,
                                     uint16_t vertical_dpi, uint16_t horizontal_dpi, kv_minutiae_slice_plan* plan);

// Slice `index` of a plan: its first source row and its number of source
// rows; and how far down its minutiae move to reach the record's rows.
void kv_minutiae_slice_source(const kv_minutiae_slice_plan& plan, uint32_t index, uint32_t* first_row,
                              uint32_t* rows);
int32_t kv_minutiae_slice_shift(const kv_minutiae_slice_plan& plan, uint32_t first_row);

// ---------------------------------------------------------------------------
// Merging
// ---------------------------------------------------------------------------

// The record the slices are merged into, with its two block grids.
struct kv_minutiae_merged {
    kv_minutiae_record record;
    kv_cell_map orientation;
    kv_cell_map frequency;
    uint32_t orientation_bytes;   // what each grid's cell buffer holds
    uint32_t frequency_bytes;
    int32_t centre_y;
    int32_t centre_x;
};

// A zeroed merged record whose grids hold `grid_bytes` zeroed bytes each,
// or null (with nothing left allocated) when memory is short.
kv_minutiae_merged* kv_minutiae_merged_create(uint32_t grid_bytes, kv_alloc_fn alloc = nullptr);
// Frees the grids and the record; null does nothing.
void kv_minutiae_merged_free(kv_minutiae_merged* merged);

// Adds the minutiae of slice `index` of `slices` (in the slice's rows,
// moved down by `shift`) to the record. The first slice keeps those above
// its lower margin and gives the record its product identifier, finger
// position and impression type; every later slice merges those between its
// margins into the minutiae of the slices before it and appends the ones
// no earlier minutia takes; the last slice also appends those below its
// upper band. The record stops taking minutiae at 255.
void kv_minutiae_merge_slice(kv_minutiae_record* record, const kv_minutiae_record& slice, int32_t shift,
                             uint32_t index, uint32_t slices, const kv_minutiae_slice_row& row);

// Copies the block grids of slice `index` (whose row offsets the caller has
// set to the slice's first record row) into the record's grids, growing
// them as needed. 0; 17 when a slice grid is missing, the two differ in
// row offset or size, or a later slice's grids differ from the record's in
// columns or cell size; 9 when a grid cannot grow (the record is then as
// it was).
kv_status kv_minutiae_merge_grids(kv_minutiae_merged* merged, const kv_minutiae_context& slice, uint32_t index,
                                  kv_alloc_fn alloc = nullptr);

// ---------------------------------------------------------------------------
// The body
// ---------------------------------------------------------------------------

// What the body calls: the pipeline's list entry and the allocator of the
// merged record and its grids (kv_minutiae_extract_list and kv_malloc
// unless a test puts others in their place).
using kv_minutiae_list_fn = decltype(&kv_minutiae_extract_list);
struct kv_minutiae_plugin_hooks {
    kv_minutiae_list_fn pipeline;
    kv_alloc_fn alloc;
};

// The shared body. Statuses: 2 without an image or an output; the plan's 1
// and 2; 13 for a requested type other than 1 to 6, 67 and 73; 9 when a
// slice image, the merged record, its grids or the template cannot be
// made; 17 for missing or inconsistent slice grids; the pipeline's and the
// writers' statuses through kv_status_map. *out is written only on
// success.
kv_status kv_minutiae_plugin_body(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t template_type,
                                  kv_template** out, uint16_t flags, const kv_minutiae_plugin_hooks* hooks = nullptr);

#endif

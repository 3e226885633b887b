// The extraction core: normalisation, whole blocks and segmentation, the
// block fields (orientation, coherence, quality, ridge period), ridge
// enhancement, binarisation and thinning, minutiae detection and filtering,
// the ridge tracers, and the way back to the input image's coordinates.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_image_raster.h"
#include "core/kv_kept.h"
#include "extract/minutiae/fields/kv_orient_field.h"
#include "extract/minutiae/fields/kv_quality_map.h"
#include "extract/minutiae/fields/kv_ridge_period.h"
#include "extract/minutiae/fields/kv_ridge_walk.h"
#include "extract/minutiae/fields/kv_working_raster.h"
#include "extract/minutiae/kv_minutiae_filters.h"
#include "extract/minutiae/kv_minutiae_order.h"
#include "extract/minutiae/singular/kv_singular.h"
#include "extract/pipeline/kv_minutiae_pipeline.h"
#include "extract/thin/kv_binarise.h"
#include "extract/thin/kv_minutiae_detect.h"
#include "extract/thin/kv_thinning.h"
#include "image/canvas/kv_canvas.h"
#include "image/enhance/kv_stft_enhance.h"
#include "image/quality/kv_foreground_boost.h"
#include "image/quality/kv_quality_blocks.h"
#include "image/raster/resample/kv_resample.h"
#include "image/raster/resample/kv_upscale.h"
#include "image/segment/kv_block_filter.h"
#include "image/segment/kv_block_mask.h"
#include "image/segment/kv_block_segment.h"

namespace {

// Largest working raster; larger ones are cut around the foreground centre.
constexpr uint32_t kMaxWorkingRows = 1125;
// With the rows limit above, a cut keeps at most 1116 x 804 pixels at block size 12 (1125 / 12 =
// 93 blocks, 804 / 12 = 67) and 1122 x 804 at block size 6, because both sides are rounded down to
// whole blocks.
constexpr uint32_t kMaxWorkingColumns = 804;
// Passed to the binarisation as its percentile argument.
constexpr uint32_t kPercentile = 47;
// The longest and shortest ridge period go to both period passes, on the block grid and on the
// fine grid.
constexpr uint32_t kLongestPeriod = 18;
constexpr uint32_t kShortestPeriod = 5;
// Mean and deviation targets handed to the block filter of stage 8.
constexpr uint8_t kBlockFilterMean = 150;
constexpr uint32_t kBlockFilterDeviation = 120;
// Capacity of the candidate array in singular_points; the lists keep at most four of each kind.
constexpr uint32_t kMaxSingular = 16;

// The stage buffers of one call: all freed on the way out, each one also
// earlier when its stage is done.
class stage_buffers {
public:
    // A null allocator falls back to kv_malloc. Every buffer the slots hold is later given to
    // kv_free, whichever allocator produced it.
    explicit stage_buffers(kv_alloc_fn alloc) : alloc_(alloc ? alloc : kv_malloc) {}
    // Runs when the extraction ends, after success or after any failing stage, so a stage can
    // return at once without freeing what it took.
    ~stage_buffers()
    {
        for (void* p : blocks_)
            kv_free(p);
    }
    // Not copyable: two copies would hand the same pointers to kv_free twice.
    stage_buffers(const stage_buffers&) = delete;
    stage_buffers& operator=(const stage_buffers&) = delete;

    template <typename T>
    T* take(std::size_t count)
    {
        // A request for zero elements asks for one byte, so no zero-byte request reaches the
        // allocator and the callers' null check still means a failed allocation.
        void* p = alloc_(count ? count * sizeof(T) : 1);
        // Only a non-null result takes a slot; on failure the slots stay as they were and null
        // goes back to the stage.
        if (p)
            keep(p);
        return static_cast<T*>(p);
    }
    // Adopts a buffer malloc'ed elsewhere.
    void keep(void* p)
    {
        // Takes the first empty slot; with all 24 filled the process aborts instead of losing
        // track of a buffer.
        for (void*& slot : blocks_)
            if (!slot) {
                slot = p;
                return;
            }
        std::abort();   // more live buffers than slots: a programming error
    }
    template <typename T>
    void release(T*& p)
    {
        // Frees only a pointer that a slot holds. A null or foreign pointer frees nothing, but the
        // caller's pointer is set to null in every case.
        for (void*& slot : blocks_)
            if (slot && slot == static_cast<void*>(p)) {
                kv_free(slot);
                slot = nullptr;
            }
        p = nullptr;
    }
    // Hands a buffer over to a new owner.
    template <typename T>
    T* detach(T*& p)
    {
        // Empties the slot without freeing, so the destructor leaves the buffer to its new owner.
        for (void*& slot : blocks_)
            if (slot == static_cast<void*>(p))
                slot = nullptr;
        T* out = p;
        p = nullptr;
        return out;
    }
    // Stages pass this on to the functions they call, so their own buffers come from the same
    // allocator.
    kv_alloc_fn alloc() const { return alloc_; }

private:
    kv_alloc_fn alloc_;
    // Fixed table of live buffers; the stages release each buffer once its last user is done,
    // keeping the live count under 24.
    void* blocks_[24] = {};
};

// Copies the rectangle (r0, c0, rows x columns) of a raster with the given
// row length.
void copy_rect(const uint8_t* src, uint32_t src_columns, uint32_t r0, uint32_t c0, uint32_t rows, uint32_t columns,
               uint8_t* dst)
{
    // Row by row from the source row r0 + r, column c0 onward; the rectangle must lie inside the
    // source, which cut_start ensures for the cuts in limit_size.
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(dst + std::size_t(r) * columns, src + std::size_t(r0 + r) * src_columns + c0, columns);
}

// Start of a kept stretch of `kept` lines (a multiple of B) out of `size`
// around the centre, a multiple of B and never past the end.
uint32_t cut_start(uint32_t centre, uint32_t kept, uint32_t size, uint32_t B)
{
    // Centred start rounded down to a multiple of B, moved back if the stretch would pass the end.
    // Example: centre 1200, kept 1116, size 1300, B 12 gives 636, but 636 + 1116 > 1300, so (1300
    // - 1116) / 12 * 12 = 180, ending at 1296. Requires kept <= size.
    uint32_t start = centre > kept / 2 ? (centre - kept / 2) / B * B : 0;
    if (start + kept > size)
        start = (size - kept) / B * B;
    return start;
}

// Zeroes the cells of background blocks (block map 0); the grid must have the block map's layout,
// and a grid without cells is left alone.
void grid_clear_background(kv_cell_map& grid, const uint8_t* block_map, uint32_t cells)
{
    if (!grid.cells)
        return;
    for (uint32_t i = 0; i < cells; ++i)
        if (!block_map[i])
            grid.cells[i] = 0;
}

// Replaces any earlier cells with a zeroed grid of gr x gc bytes plus one. It runs after the size
// limit, so gr is at most 187 and gc at most 134 (block size 6), which the byte-wide dimensions
// can hold.
kv_status new_grid(kv_cell_map& grid, uint32_t gr, uint32_t gc, uint32_t B)
{
    kv_free(grid.cells);
    grid.cells = static_cast<uint8_t*>(kv_calloc(std::size_t(gr) * gc + 1, 1));
    if (!grid.cells)
        return KV_ERR_NO_MEMORY;
    grid.rows = uint8_t(gr);
    grid.columns = uint8_t(gc);
    grid.cell_height = uint8_t(B);
    grid.cell_width = uint8_t(B);
    grid.param_a = 0;
    grid.param_b = 0;
    return KV_OK;
}

// Negative sums become 0; used for positions moved into the input's frame.
int16_t clamp_at_zero(int32_t v) { return int16_t(v < 0 ? 0 : v); }

// Stable insertion sort by quality, highest first.
void sort_by_quality(kv_minutia* m, uint32_t n)
{
    // The strict less-than never moves an element past an equal one, so equal qualities keep their
    // order; quadratic in n.
    for (uint32_t i = 1; i < n; ++i) {
        const kv_minutia key = m[i];
        uint32_t j = i;
        while (j > 0 && m[j - 1].quality < key.quality) {
            m[j] = m[j - 1];
            --j;
        }
        m[j] = key;
    }
}

}  // namespace

// Adds the working raster's offset to every minutia, core and delta, reading minutia positions as
// signed 16-bit values. Example: y 40 with row offset 120 becomes 160; a sum below 0 becomes 0.
void kv_minutiae_move_by_offsets(kv_minutiae_context* ctx, int32_t row_offset, int32_t column_offset)
{
    kv_minutiae_record& record = ctx->record;
    for (uint32_t i = 0; i < record.count; ++i) {
        kv_minutia& m = record.minutiae[i];
        m.y = uint16_t(clamp_at_zero(int16_t(m.y) + row_offset));
        m.x = uint16_t(clamp_at_zero(int16_t(m.x) + column_offset));
    }
    // Cores and deltas are clamped like the minutiae: their 16-bit fields
    // cannot hold a position left of or above the image.
    for (kv_singular_list* list : {&ctx->cores, &ctx->deltas})
        for (uint32_t i = 0; i < list->count && i < KV_MAX_SINGULAR; ++i) {
            // Widened to 32 bits before adding, so the sum of a large position and its offset does
            // not wrap before the clamp.
            kv_singular_point& p = list->entries[i];
            p.y = uint16_t(clamp_at_zero(int32_t(p.y) + row_offset));
            p.x = uint16_t(clamp_at_zero(int32_t(p.x) + column_offset));
        }
}

namespace {

// The state of one extraction as its stages hand it on: the working raster
// (rows x columns at block size B, scale S, reduction D), its offset in the
// input, the block and pixel fields, and the stage buffers that own them.
struct core_run {
    // Members are initialised in declaration order, so S is set before B reads it: half scale
    // gives S 2 and block size 6, otherwise S 1 and block size 12; the reduced mode gives D 2.
    core_run(uint8_t* pixels_, const uint8_t* mask_, uint16_t rows_, uint16_t columns_,
             kv_minutiae_context* ctx_, kv_ridge_tracer tracer_, kv_ridge_tracer second_tracer_,
             kv_alloc_fn alloc)
        : ctx(ctx_), record(ctx_->record), flags(ctx_->flags), pixels(pixels_), mask(mask_), rows(rows_),
          columns(columns_), tracer(tracer_), second_tracer(second_tracer_),
          owned((ctx_->flags & KV_MX_OWNS_PIXELS) ? pixels_ : nullptr),
          S((ctx_->flags & KV_MX_HALF_SCALE) ? 2 : 1), B(S == 2 ? 6 : 12),
          D((ctx_->flags & KV_MX_REDUCED) ? 2 : 1), buf(alloc)
    {}
    // Frees the caller's pixels only when the context owns them, then forgets them, so they are
    // freed at most once.
    void free_owned()
    {
        kv_free(owned);
        owned = nullptr;
    }

    kv_minutiae_context* ctx;
    kv_minutiae_record& record;
    const uint16_t flags;
    uint8_t* pixels;
    const uint8_t* mask;
    const uint16_t rows, columns;  // of the input
    const kv_ridge_tracer tracer, second_tracer;
    uint8_t* owned;  // the caller's pixels when they are ours to free
    // S is the scale factor, B the block size in working pixels, D the reduction of the period
    // image; all fixed for the whole run.
    const uint32_t S, B, D;
    stage_buffers buf;

    uint8_t* normalised = nullptr;
    uint8_t* work = nullptr;  // the working raster
    uint8_t* mask_raster = nullptr;
    // Size of the working raster; a whole number of blocks after stage 5 cuts it.
    uint32_t prows = 0, pcols = 0;
    // Position of the working raster's origin in the input image, added back in stage 30.
    int32_t row_offset = 0, column_offset = 0;
    uint8_t* block_map = nullptr;
    // Block grid size: whole blocks in the working raster.
    uint32_t gr = 0, gc = 0;
    // Foreground centre, in working coordinates until stage 30 and in full-scale input pixels
    // after stage 31.
    int32_t cy = 0, cx = 0;
    // Pixel and block counts, set once the working size is final.
    std::size_t npix = 0, ncells = 0;
    uint8_t* reduced = nullptr;  // for the ridge period
    uint32_t rrows = 0, rcols = 0;
    uint8_t* orientation = nullptr;
    uint8_t* coherence = nullptr;
    uint8_t* orientation_full = nullptr;
    uint8_t finger_quality = 0;
    uint32_t area = 0;
    uint8_t* quality = nullptr;
    uint8_t* smooth = nullptr;
    uint8_t* period = nullptr;
    uint8_t* period_full = nullptr;
    // True only at full scale without reduction; picks the period pass and the enhancement
    // variant.
    bool spectrum32 = false;
    int8_t* enhanced = nullptr;
    uint8_t* ridge = nullptr;
    uint8_t* valley = nullptr;
    uint8_t* labels = nullptr;
    // Minutiae detected, then kept after filtering.
    uint32_t count = 0;
};

// 2. Block normalisation; the caller's pixels are not needed after it.
kv_status normalise_blocks(core_run& r)
{
    // Room for the whole image, one byte per block of a grid one block larger each way, the
    // padding the normaliser asks for and 64 spare bytes. Example: 500 x 400 at block size 12
    // gives 200000 + 42 x 34 = 201428 bytes plus padding and 64.
    const std::size_t norm_size = std::size_t(r.rows) * r.columns +
                                  std::size_t(r.rows / r.B + 1) * (r.columns / r.B + 1) +
                                  kv_raster_block_pad_extra(r.rows, r.columns, r.B, r.S) + 64;
    r.normalised = r.buf.take<uint8_t>(norm_size);
    // On failure the owned pixels are still freed, since no later stage runs to free them.
    if (!r.normalised) {
        r.free_owned();
        return KV_ERR_NO_MEMORY;
    }
    kv_raster_normalise_blocks(r.pixels, r.rows, r.columns, r.normalised, r.B);
    // The input pixels are not read after this; the pointer is cleared so no stage can use them.
    r.free_owned();
    r.pixels = nullptr;
    return KV_OK;
}

// 3. Whole blocks: the working raster and its offset in the input.
kv_status whole_blocks(core_run& r)
{
    // The callee allocates the working raster; it is adopted only after success, so a failure here
    // leaves nothing new in the slots.
    if (kv_status st = kv_raster_process_blocks(r.normalised, r.rows, r.columns, r.B, 0, &r.work, &r.prows,
                                                &r.pcols, &r.row_offset, &r.column_offset, r.buf.alloc()))
        return st;
    r.buf.keep(r.work);
    // The normalised image is done with once the working raster exists.
    r.buf.release(r.normalised);
    // The mask is cut the same way; its size and offset are dropped, and later stages index it
    // with the image's prows and pcols.
    if (r.mask) {
        uint32_t mr = 0, mc = 0;
        int32_t mro = 0, mco = 0;
        if (kv_status st = kv_raster_process_blocks(r.mask, r.rows, r.columns, r.B, 0, &r.mask_raster, &mr,
                                                    &mc, &mro, &mco, r.buf.alloc()))
            return st;
        r.buf.keep(r.mask_raster);
    }
    return KV_OK;
}

// 4. Foreground blocks and their centre.
kv_status foreground_blocks(core_run& r)
{
    // Partial blocks at the right and bottom edges are left out of the grid.
    r.gr = r.prows / r.B;
    r.gc = r.pcols / r.B;
    r.block_map = r.buf.take<uint8_t>(std::size_t(r.gr) * r.gc);
    if (!r.block_map)
        return KV_ERR_NO_MEMORY;
    // Fills the block map; nonzero marks a foreground block, as grid_clear_background and
    // fine_grids read it.
    if (kv_status st = kv_raster_segment_blocks_ex(r.work, r.prows, r.pcols, r.gr, r.gc, r.B, r.block_map,
                                                   int32_t(r.S), r.buf.alloc()))
        return st;
    uint32_t centre_y = 0, centre_x = 0;
    // Centre of the foreground blocks in working pixels.
    kv_raster_centroid(r.block_map, r.gr, r.gc, r.B, r.prows, r.pcols, &centre_y, &centre_x);
    r.cy = int32_t(centre_y);
    r.cx = int32_t(centre_x);
    return KV_OK;
}

// 5. Size limit: a cut around the centre.
kv_status limit_size(core_run& r)
{
    const uint32_t B = r.B;
    // Runs only when a side is over its limit; then both sides are rounded to whole blocks.
    // Example: 1300 x 700 at block size 12 keeps 1116 x 696, and a centre column of 350 gives c0 =
    // 0.
    if (r.prows > kMaxWorkingRows || r.pcols > kMaxWorkingColumns) {
        const uint32_t kr = std::min(r.prows, kMaxWorkingRows) / B * B;
        const uint32_t kc = std::min(r.pcols, kMaxWorkingColumns) / B * B;
        const uint32_t r0 = cut_start(uint32_t(r.cy), kr, r.prows, B);
        const uint32_t c0 = cut_start(uint32_t(r.cx), kc, r.pcols, B);
        uint8_t* cut = r.buf.take<uint8_t>(std::size_t(kr) * kc);
        uint8_t* cut_map = r.buf.take<uint8_t>(std::size_t(kr / B) * (kc / B));
        uint8_t* cut_mask = r.mask_raster ? r.buf.take<uint8_t>(std::size_t(kr) * kc) : nullptr;
        if (!cut || !cut_map || (r.mask_raster && !cut_mask))
            return KV_ERR_NO_MEMORY;
        copy_rect(r.work, r.pcols, r0, c0, kr, kc, cut);
        // Same cut in block units; r0 and c0 are multiples of B, so the blocks line up exactly.
        copy_rect(r.block_map, r.gc, r0 / B, c0 / B, kr / B, kc / B, cut_map);
        if (r.mask_raster) {
            copy_rect(r.mask_raster, r.pcols, r0, c0, kr, kc, cut_mask);
            // Each old buffer is released only after its copy has been taken from it.
            r.buf.release(r.mask_raster);
            r.mask_raster = cut_mask;
        }
        r.buf.release(r.work);
        r.buf.release(r.block_map);
        r.work = cut;
        r.block_map = cut_map;
        r.prows = kr;
        r.pcols = kc;
        r.gr = kr / B;
        r.gc = kc / B;
        // The offset grows by the cut's start, and the centre moves into the cut's frame.
        r.row_offset += int32_t(r0);
        r.column_offset += int32_t(c0);
        r.cy -= int32_t(r0);
        r.cx -= int32_t(c0);
    }
    // Set whether or not a cut happened; every later stage sizes its buffers by these.
    r.npix = std::size_t(r.prows) * r.pcols;
    r.ncells = std::size_t(r.gr) * r.gc;
    // 6. Records are written at 500 dots per inch.
    r.record.resolution = KV_RECORD_RESOLUTION;
    return KV_OK;
}

// 7. The image for the ridge period, halved in the reduced mode.
kv_status period_image(core_run& r)
{
    // Halved in the reduced mode. Example: 1116 x 804 becomes 558 x 402; otherwise a same-size
    // copy.
    r.rrows = r.prows / r.D;
    r.rcols = r.pcols / r.D;
    r.reduced = r.buf.take<uint8_t>(std::size_t(r.rrows) * r.rcols);
    if (!r.reduced)
        return KV_ERR_NO_MEMORY;
    return kv_raster_resize(r.work, r.prows, r.pcols, r.reduced, r.rrows, r.rcols, r.buf.alloc());
}

// 8. Block normalisation of the foreground.
kv_status filter_foreground(core_run& r)
{
    // Filters the working raster in place: input and output are the same buffer.
    return kv_raster_block_filter(r.work, r.prows, r.pcols, r.block_map, r.B, r.gr, r.gc, kBlockFilterMean,
                                  kBlockFilterDeviation, r.work, r.buf.alloc());
}

// 9. - 10. Orientation field and coherence.
kv_status orientation_field(core_run& r)
{
    // The context's orientation grid is made only when its flag bit 0 is set; otherwise whatever
    // cells pointer it holds goes to the orientation stage.
    if (r.ctx->orientation.flags & 1)
        if (kv_status st = new_grid(r.ctx->orientation, r.gr, r.gc, r.B))
            return st;
    r.orientation = r.buf.take<uint8_t>(r.ncells);
    r.coherence = r.buf.take<uint8_t>(r.ncells);
    r.orientation_full = r.buf.take<uint8_t>(r.npix);
    if (!r.orientation || !r.coherence || !r.orientation_full)
        return KV_ERR_NO_MEMORY;
    if (kv_status st = kv_orient_field(r.work, r.prows, r.pcols, r.block_map, r.orientation, r.coherence,
                                       r.gr, r.gc, r.B, r.ctx->orientation.cells, r.S, r.buf.alloc()))
        return st;
    // Block orientations spread to one value per pixel for the walks, the enhancement, the
    // singular points and the detection.
    return kv_raster_upscale_signed_u8(r.orientation, r.gr, r.gc, r.B, r.orientation_full, r.prows, r.pcols,
                                       r.buf.alloc());
}

// 11. Finger quality and area; quality per pixel.
kv_status quality_fields(core_run& r)
{
    // Finger quality and area come from the blocks and the coherence; the pixel dimensions are
    // passed twice, once for the raster and once for the output.
    if (kv_status st = kv_quality_from_blocks(r.work, r.prows, r.pcols, r.gr, r.gc, r.B, r.block_map,
                                              r.coherence, r.prows, r.pcols, &r.finger_quality, &r.area, r.S,
                                              r.buf.alloc()))
        return st;
    r.quality = r.buf.take<uint8_t>(r.npix);
    if (!r.quality)
        return KV_ERR_NO_MEMORY;
    return kv_quality_map(r.coherence, r.block_map, r.gr, r.gc, r.B, r.quality, r.prows, r.pcols,
                          r.buf.alloc());
}

// 12. A copy smoothed along the ridges (full scale only).
kv_status smooth_along_ridges(core_run& r)
{
    // The copy exists in every mode; the two walks smooth it in place only at full scale without
    // reduction.
    r.smooth = r.buf.take<uint8_t>(r.npix);
    if (!r.smooth)
        return KV_ERR_NO_MEMORY;
    std::memcpy(r.smooth, r.work, r.npix);
    if (r.S == 1 && r.D == 1) {
        if (kv_status st = kv_ridge_walk2(r.smooth, r.prows, r.pcols, r.orientation_full, r.smooth,
                                          r.buf.alloc()))
            return st;
        if (kv_status st = kv_ridge_walk3(r.smooth, r.prows, r.pcols, r.orientation_full, r.smooth,
                                          r.buf.alloc()))
            return st;
    }
    return KV_OK;
}

// 13. - 14. Ridge period per block, with the frequency grid.
kv_status ridge_period(core_run& r)
{
    kv_minutiae_context* ctx = r.ctx;
    if (ctx->frequency.flags & 1)
        if (kv_status st = new_grid(ctx->frequency, r.gr, r.gc, r.B))
            return st;
    r.period = r.buf.take<uint8_t>(r.ncells);
    r.period_full = r.buf.take<uint8_t>(r.npix);
    if (!r.period || !r.period_full)
        return KV_ERR_NO_MEMORY;
    // Pass a takes the mask and the full block size; pass b takes B / D, which is 6 both in the
    // reduced mode (12 / 2) and at half scale (6 / 1).
    r.spectrum32 = r.S == 1 && r.D == 1;
    if (r.spectrum32) {
        if (kv_status st = kv_minutiae_pass_a(r.reduced, r.mask_raster, r.rrows, r.rcols, r.B, kLongestPeriod,
                                              kShortestPeriod, r.orientation, r.gr, r.gc, r.coherence,
                                              r.period, ctx->frequency.cells, ctx->orientation.cells,
                                              r.buf.alloc()))
            return st;
    } else {
        if (kv_status st = kv_minutiae_pass_b(
                r.reduced, r.rrows, r.rcols, r.B / r.D, kLongestPeriod, kShortestPeriod, r.orientation, r.gr,
                r.gc, r.coherence, r.period, ctx->frequency.cells, ctx->orientation.cells, r.buf.alloc()))
            return st;
    }
    // The working raster has no later user: the enhancement reads the smoothed copy, and
    // fine_grids reads the period image.
    r.buf.release(r.work);
    kv_raster_upscale_u8(r.period, r.gr, r.gc, r.B, r.period_full, r.prows, r.pcols);
    // Grid cells of background blocks are cleared only after both passes have filled them.
    grid_clear_background(ctx->orientation, r.block_map, uint32_t(r.ncells));
    grid_clear_background(ctx->frequency, r.block_map, uint32_t(r.ncells));
    return KV_OK;
}

// 15. Fine grids: the period stage on cells of a third of a block.
kv_status fine_grids(core_run& r)
{
    kv_minutiae_context* ctx = r.ctx;
    // Needs frequency flag bit 1 and both block grids; otherwise nothing changes.
    if (!((ctx->frequency.flags & 2) && ctx->frequency.cells && ctx->orientation.cells))
        return KV_OK;
    // Three fine cells per block each way; the cell side is B / 3, so 4 pixels at full scale and 2
    // at half scale or in the reduced mode.
    const uint32_t fr = 3 * r.gr, fc = 3 * r.gc;
    // Allocated outside the stage buffers because the context keeps them after the run.
    auto* fine_frequency = static_cast<uint8_t*>(kv_calloc(std::size_t(fr) * fc + 1, 1));
    auto* fine_orientation = static_cast<uint8_t*>(kv_calloc(std::size_t(fr) * fc + 1, 1));
    if (!fine_frequency || !fine_orientation) {
        kv_free(fine_frequency);
        kv_free(fine_orientation);
        return KV_ERR_NO_MEMORY;
    }
    // Earlier fine grids are freed before the new ones replace them.
    kv_free(const_cast<uint8_t*>(ctx->frequency.extension));
    kv_free(const_cast<uint8_t*>(ctx->orientation.extension));
    ctx->frequency.extension = fine_frequency;
    ctx->orientation.extension = fine_orientation;
    const kv_status st = r.spectrum32
                             ? kv_minutiae_pass_a(r.reduced, r.mask_raster, r.rrows, r.rcols, r.B / 3,
                                                  kLongestPeriod, kShortestPeriod, nullptr, fr, fc, nullptr,
                                                  nullptr, fine_frequency, fine_orientation, r.buf.alloc())
                             : kv_minutiae_pass_b(r.reduced, r.rrows, r.rcols, r.B / r.D / 3, kLongestPeriod,
                                                  kShortestPeriod, nullptr, fr, fc, nullptr, nullptr,
                                                  fine_frequency, fine_orientation, r.buf.alloc());
    // The new grids already belong to the context, so a failing pass leaves no buffer without an
    // owner.
    if (st)
        return st;
    // Each background block's 3 x 3 fine cells are zeroed, matching the block grids.
    for (uint32_t br = 0; br < r.gr; ++br)
        for (uint32_t bc = 0; bc < r.gc; ++bc) {
            if (r.block_map[br * r.gc + bc])
                continue;
            for (uint32_t row = 3 * br; row < 3 * br + 3; ++row)
                for (uint32_t c = 3 * bc; c < 3 * bc + 3; ++c) {
                    fine_frequency[std::size_t(row) * fc + c] = 0;
                    fine_orientation[std::size_t(row) * fc + c] = 0;
                }
        }
    return KV_OK;
}

// 16. Ridge enhancement into signed bytes, ridges low.
kv_status enhance_ridges(core_run& r)
{
    // The period image is done with after fine_grids; releasing it first lowers the peak of live
    // buffers.
    r.buf.release(r.reduced);
    r.enhanced = r.buf.take<int8_t>(r.npix);
    if (!r.enhanced)
        return KV_ERR_NO_MEMORY;
    // The variant follows the period pass chosen in stage 13; only the 16 variant gets the
    // reduction factor.
    if (kv_status st = r.spectrum32 ? kv_enhance_stft32(r.smooth, r.prows, r.pcols, r.period_full,
                                                        r.orientation_full, r.block_map, r.quality, r.gr,
                                                        r.gc, r.B, r.enhanced, r.buf.alloc())
                                    : kv_enhance_stft16(r.smooth, r.prows, r.pcols, r.period_full,
                                                        r.orientation_full, r.block_map, r.quality, r.gr,
                                                        r.gc, r.B, r.enhanced, int32_t(r.D), r.buf.alloc()))
        return st;
    // The smoothed copy is done with once the enhanced image exists.
    r.buf.release(r.smooth);
    // The full-size orientation and period stay for the detection: their
    // block fields do not change any more, so they are not upscaled again.
    return KV_OK;
}

// 17. Ridge and valley maps, framed, cleaned at full scale.
kv_status ridge_and_valley_maps(core_run& r)
{
    r.ridge = r.buf.take<uint8_t>(r.npix);
    r.valley = r.buf.take<uint8_t>(r.npix);
    if (!r.ridge || !r.valley)
        return KV_ERR_NO_MEMORY;
    // Splits the enhanced image into a ridge map and a valley map; the enhanced image is then
    // released.
    if (kv_status st = kv_minutiae_binarise(r.enhanced, r.quality, r.prows, r.pcols, r.block_map, r.B,
                                            kPercentile, r.ridge, r.valley, r.buf.alloc()))
        return st;
    r.buf.release(r.enhanced);
    // Frames both maps with a width of 1 on the top and left, and on the bottom and right 1 more
    // than the pixels beyond the last whole block. Example: 700 columns at 58 blocks of 12 leave 4
    // pixels, so a width of 5.
    kv_minutiae_binary_frame(r.ridge, r.valley, r.prows, r.pcols, 1, r.pcols - r.gc * r.B + 1, 1,
                             r.prows - r.gr * r.B + 1);
    // Cleanup at full scale only, the reduced mode included.
    if (r.S == 1)
        kv_minutiae_binary_cleanup(r.ridge, r.valley, r.quality, r.prows, r.pcols);
    return KV_OK;
}

// 19. Cores and deltas; 20. the block fields are done with.
kv_status singular_points(core_run& r)
{
    kv_minutiae_context* ctx = r.ctx;
    // Bit 0 of each list's owner asks for that list; with neither set, the detection is skipped.
    const bool want_cores = ctx->cores.owner & 1, want_deltas = ctx->deltas.owner & 1;
    if (want_cores || want_deltas) {
        kv_singular_candidate candidates[kMaxSingular];
        uint32_t found = 0;
        if (kv_status st = kv_singular_detect(r.orientation_full, r.quality, r.prows, r.pcols, candidates,
                                              &found, kMaxSingular, r.buf.alloc()))
            return st;
        // An unwanted list is passed as null and so gets nothing.
        kv_minutiae_singular_lists(candidates, found, r.pcols, want_cores ? &ctx->cores : nullptr,
                                   want_deltas ? &ctx->deltas : nullptr);
    }
    // The block fields are released whether or not points were asked for; the per-pixel
    // orientation and period stay for the detection.
    r.buf.release(r.orientation);
    r.buf.release(r.period);
    r.buf.release(r.coherence);
    // Finger quality goes into the record here; the context gets it in stage 32.
    r.record.finger_quality = r.finger_quality;
    return KV_OK;
}

// 21. Zonal quality over the input image.
kv_status zonal_quality(core_run& r)
{
    // Built only with bit 0 of its flags, over the input's size, using the working raster's
    // offset.
    if (!(r.ctx->zonal_quality.flags & 1))
        return KV_OK;
    return kv_zonal_quality_grid(r.quality, r.rows, r.columns, r.prows, r.pcols, r.row_offset,
                                 r.column_offset, r.B, r.B, &r.ctx->zonal_quality);
}

// 22. The ridge map in the input's frame.
kv_status keep_ridge_map(core_run& r)
{
    kv_minutiae_context* ctx = r.ctx;
    if (!(ctx->ridge_map_flags & 1))
        return KV_OK;
    // Allocated directly because the context owns it as its work buffer, which the next extraction
    // frees first. Pixels outside the working raster stay 255.
    uint8_t* kept = static_cast<uint8_t*>(kv_malloc(std::size_t(r.rows) * r.columns + 1));
    if (!kept)
        return KV_ERR_NO_MEMORY;
    std::memset(kept, 255, std::size_t(r.rows) * r.columns);
    kv_raster_paste(kept, r.rows, r.columns, r.ridge, uint16_t(r.prows), uint16_t(r.pcols), r.column_offset,
                    r.row_offset, 256);
    ctx->work = kept;
    ctx->ridge_rows = r.rows;
    ctx->ridge_columns = r.columns;
    return KV_OK;
}

// 23. Skeletons.
kv_status skeletons(core_run& r)
{
    // One row table serves both maps in turn; thinning rewrites each map in place through it.
    uint8_t** row_table = r.buf.take<uint8_t*>(r.prows);
    if (!row_table)
        return KV_ERR_NO_MEMORY;
    for (uint8_t* map : {r.ridge, r.valley}) {
        for (uint32_t row = 0; row < r.prows; ++row)
            row_table[row] = map + std::size_t(row) * r.pcols;
        if (kv_status st = kv_skeleton_thin(row_table, r.prows, r.pcols, r.buf.alloc()))
            return st;
    }
    return KV_OK;
}

// 24. Endings on the valley skeleton, bifurcations on the ridge one.
kv_status detect_minutiae(core_run& r)
{
    // The record is sized to the working raster until stage 30 gives it the input's size.
    kv_minutiae_record& record = r.record;
    record.height = uint16_t(r.prows);
    record.width = uint16_t(r.pcols);
    record.count = 0;
    r.labels = r.buf.take<uint8_t>(r.npix);
    if (!r.labels)
        return KV_ERR_NO_MEMORY;
    r.count = 0;
    // Endings from the valley skeleton come first, then bifurcations from the ridge skeleton,
    // appended after them through the shared count and label buffer.
    kv_minutiae_detect(r.valley, r.period_full, r.orientation_full, r.prows, r.pcols, true, r.quality,
                       record.minutiae, &r.count, r.labels, r.S);
    kv_minutiae_detect(r.ridge, r.period_full, r.orientation_full, r.prows, r.pcols, false, r.quality,
                       record.minutiae, &r.count, r.labels, r.S);
    return KV_OK;
}

// 25. - 28. Filters, the local period, the best by quality when there are
// too many, only where the mask is valid.
kv_status filter_minutiae(core_run& r)
{
    kv_minutiae_record& record = r.record;
    uint32_t count = r.count;
    // Each filter returns the new count, and the next filter works on the minutiae it kept.
    count = kv_minutiae_merge_pairs(record.minutiae, count, r.S);
    count = kv_minutiae_check_endings(record.minutiae, count, r.ridge, r.labels, r.period_full, r.prows,
                                      r.pcols, r.S);
    // The orientation filter runs at half scale only.
    if (r.S == 2)
        count = kv_minutiae_filter_orientation(record.minutiae, count, r.orientation_full, r.prows, r.pcols,
                                               r.S);

    for (uint32_t i = 0; i < count; ++i) {
        kv_minutia& m = record.minutiae[i];
        // The kind byte takes the ridge period at the minutia's pixel minus 5. Example: a period
        // of 9 gives 4.
        m.kind = uint8_t(r.period_full[std::size_t(int16_t(m.y)) * r.pcols + int16_t(m.x)] - 5);
    }

    // Only when the header's maximum is exceeded are the minutiae sorted by quality and cut;
    // otherwise detection order stays.
    const uint32_t maximum = record.header[KV_RECORD_HEADER_MAX_COUNT];
    if (count > maximum) {
        sort_by_quality(record.minutiae, count);
        count = maximum;
    }

    if (r.mask_raster) {
        // All mask bits other than 0x80 are cleared before masked minutiae are dropped.
        for (std::size_t i = 0; i < r.npix; ++i)
            r.mask_raster[i] &= 0x80;
        count = kv_minutiae_drop_masked(record.minutiae, count, r.mask_raster, r.prows, r.pcols);
    }
    // The record's count is a single byte.
    record.count = uint8_t(count);
    r.count = count;
    return KV_OK;
}

// 29. Ridge curvature.
kv_status ridge_curvature(core_run& r)
{
    // Tracers run only with their flag set, and each may be absent: the first gets the ridge map,
    // the second the valley map.
    if (!(r.flags & KV_MX_RIDGE_TRACERS))
        return KV_OK;
    const kv_raster_desc desc = {nullptr, r.prows, r.pcols};
    if (r.tracer)
        if (kv_status st = r.tracer(&desc, r.ridge, r.block_map, r.B, 0, r.quality, r.ctx, 0))
            return st;
    if (r.second_tracer)
        if (kv_status st = r.second_tracer(&desc, r.valley, r.block_map, r.B, 4, r.quality, r.ctx, 28))
            return st;
    return KV_OK;
}

// 30. Back to the input image's coordinates; nothing below 0.
kv_status to_input_frame(core_run& r)
{
    // Minutiae, cores and deltas move into the input frame; the grids keep the row offset in
    // param_b and the column offset in param_a.
    kv_minutiae_move_by_offsets(r.ctx, r.row_offset, r.column_offset);
    r.record.height = r.rows;
    r.record.width = r.columns;
    for (kv_cell_map* grid : {&r.ctx->orientation, &r.ctx->frequency}) {
        grid->param_b = int16_t(r.row_offset);
        grid->param_a = int16_t(r.column_offset);
    }
    // The centre moves with them, so the ordering in stage 32 uses the same frame as the minutiae.
    r.cy += r.row_offset;
    r.cx += r.column_offset;
    return KV_OK;
}

// 31. Half scale: back to full-scale pixels.
kv_status to_full_scale(core_run& r)
{
    // Runs after stage 30, so the half-scale offsets stored in the grids are doubled along with
    // the positions. Example: a minutia at y 150 goes to 300.
    if (r.S != 2)
        return KV_OK;
    kv_minutiae_context* ctx = r.ctx;
    kv_minutiae_record& record = r.record;
    for (uint32_t i = 0; i < r.count; ++i) {
        // r.count equals the record's count, as set in stage 28.
        record.minutiae[i].y = uint16_t(record.minutiae[i].y * 2);
        record.minutiae[i].x = uint16_t(record.minutiae[i].x * 2);
    }
    record.height = uint16_t(record.height * 2);
    record.width = uint16_t(record.width * 2);
    for (kv_singular_list* list : {&ctx->cores, &ctx->deltas})
        for (uint32_t i = 0; i < list->count && i < KV_MAX_SINGULAR; ++i) {
            list->entries[i].y = uint16_t(list->entries[i].y * 2);
            list->entries[i].x = uint16_t(list->entries[i].x * 2);
        }
    for (kv_cell_map* grid : {&ctx->orientation, &ctx->frequency}) {
        grid->param_a = int16_t(grid->param_a * 2);
        grid->param_b = int16_t(grid->param_b * 2);
        grid->cell_height = uint8_t(grid->cell_height * 2);
        grid->cell_width = uint8_t(grid->cell_width * 2);
    }
    // Doubled even when no zonal grid was built.
    ctx->zonal_quality.cell_height = uint8_t(ctx->zonal_quality.cell_height * 2);
    ctx->zonal_quality.cell_width = uint8_t(ctx->zonal_quality.cell_width * 2);
    r.cy *= 2;
    r.cx *= 2;
    // Area scales with both sides, so by four.
    r.area *= 4;
    return KV_OK;
}

// 32. Centre, quality and area; the caller's order.
kv_status finish(core_run& r)
{
    // Centre, finger quality and area go to the context; the minutiae are put in the order the
    // record's header asks for, around the final centre.
    kv_minutiae_context* ctx = r.ctx;
    ctx->centre_y = r.cy;
    ctx->centre_x = r.cx;
    ctx->quality = r.finger_quality;
    ctx->area = r.area;
    kv_minutiae_sort(&r.record, r.record.header[KV_RECORD_HEADER_ORDER], r.cy, r.cx);
    return KV_OK;
}

// The stages in their order; the first failure ends the extraction with its
// status (the context keeps what was filled before).
using core_stage = kv_status (*)(core_run&);
// Each stage reads fields that earlier ones set and releases buffers that later ones no longer
// need, so the order cannot change without moving those releases.
constexpr core_stage kStages[] = {
    normalise_blocks,      whole_blocks,      foreground_blocks, limit_size,
    period_image,          filter_foreground, orientation_field, quality_fields,
    smooth_along_ridges,   ridge_period,      fine_grids,        enhance_ridges,
    ridge_and_valley_maps, singular_points,   zonal_quality,
    keep_ridge_map,        skeletons,         detect_minutiae,   filter_minutiae,
    ridge_curvature,       to_input_frame,    to_full_scale,     finish,
};

}  // namespace

// Frees the ridge map kept by an earlier call, refuses the reduced mode at half scale, then runs
// the stages; on any return the run's destructor frees every stage buffer still held.
kv_status kv_minutiae_extract_core(uint8_t* pixels, const uint8_t* mask, uint16_t rows, uint16_t columns,
                                   kv_minutiae_context* ctx, kv_ridge_tracer tracer,
                                   kv_ridge_tracer second_tracer, kv_alloc_fn alloc)
{
    // 1. A fresh start; the reduced mode does not work at half scale.
    kv_free(ctx->work);
    ctx->work = nullptr;
    // The owned pixels are freed here too, since the run that would free them never starts.
    if ((ctx->flags & KV_MX_REDUCED) && (ctx->flags & KV_MX_HALF_SCALE)) {
        if (ctx->flags & KV_MX_OWNS_PIXELS)
            kv_free(pixels);
        return KV_ERR_UNSUPPORTED;
    }
    core_run run(pixels, mask, rows, columns, ctx, tracer, second_tracer, alloc);
    // The first nonzero status ends the run and is returned as is.
    for (core_stage stage : kStages)
        if (kv_status st = stage(run))
            return st;
    return KV_OK;
}

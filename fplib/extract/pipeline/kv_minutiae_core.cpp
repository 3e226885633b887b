// The extraction core: normalisation, whole blocks and segmentation, the
// block fields (orientation, coherence, quality, ridge period), ridge
// enhancement, binarisation and thinning, minutiae detection and filtering,
// the ridge tracers, and the way back to the input image's coordinates.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_image_raster.h"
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
constexpr uint32_t kMaxWorkingColumns = 804;
constexpr uint32_t kPercentile = 47;
constexpr uint32_t kLongestPeriod = 18;
constexpr uint32_t kShortestPeriod = 5;
constexpr uint8_t kBlockFilterMean = 150;
constexpr uint32_t kBlockFilterDeviation = 120;
constexpr uint32_t kMaxSingular = 16;

// The stage buffers of one call: all freed on the way out, each one also
// earlier when its stage is done.
class stage_buffers {
public:
    explicit stage_buffers(kv_alloc_fn alloc) : alloc_(alloc ? alloc : std::malloc) {}
    ~stage_buffers()
    {
        for (void* p : blocks_)
            std::free(p);
    }
    stage_buffers(const stage_buffers&) = delete;
    stage_buffers& operator=(const stage_buffers&) = delete;

    template <typename T>
    T* take(std::size_t count)
    {
        void* p = alloc_(count ? count * sizeof(T) : 1);
        if (p)
            keep(p);
        return static_cast<T*>(p);
    }
    // Adopts a buffer malloc'ed elsewhere.
    void keep(void* p)
    {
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
        for (void*& slot : blocks_)
            if (slot && slot == static_cast<void*>(p)) {
                std::free(slot);
                slot = nullptr;
            }
        p = nullptr;
    }
    // Hands a buffer over to a new owner.
    template <typename T>
    T* detach(T*& p)
    {
        for (void*& slot : blocks_)
            if (slot == static_cast<void*>(p))
                slot = nullptr;
        T* out = p;
        p = nullptr;
        return out;
    }
    kv_alloc_fn alloc() const { return alloc_; }

private:
    kv_alloc_fn alloc_;
    void* blocks_[24] = {};
};

// Copies the rectangle (r0, c0, rows x columns) of a raster with the given
// row length.
void copy_rect(const uint8_t* src, uint32_t src_columns, uint32_t r0, uint32_t c0, uint32_t rows, uint32_t columns,
               uint8_t* dst)
{
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(dst + std::size_t(r) * columns, src + std::size_t(r0 + r) * src_columns + c0, columns);
}

// Start of a kept stretch of `kept` lines (a multiple of B) out of `size`
// around the centre, a multiple of B and never past the end.
uint32_t cut_start(uint32_t centre, uint32_t kept, uint32_t size, uint32_t B)
{
    uint32_t start = centre > kept / 2 ? (centre - kept / 2) / B * B : 0;
    if (start + kept > size)
        start = (size - kept) / B * B;
    return start;
}

void grid_clear_background(kv_cell_map& grid, const uint8_t* block_map, uint32_t cells)
{
    if (!grid.cells)
        return;
    for (uint32_t i = 0; i < cells; ++i)
        if (!block_map[i])
            grid.cells[i] = 0;
}

kv_status new_grid(kv_cell_map& grid, uint32_t gr, uint32_t gc, uint32_t B)
{
    std::free(grid.cells);
    grid.cells = static_cast<uint8_t*>(std::calloc(std::size_t(gr) * gc + 1, 1));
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

int16_t clamp_at_zero(int32_t v) { return int16_t(v < 0 ? 0 : v); }

// Stable insertion sort by quality, highest first.
void sort_by_quality(kv_minutia* m, uint32_t n)
{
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
            kv_singular_point& p = list->entries[i];
            p.y = uint16_t(clamp_at_zero(int32_t(p.y) + row_offset));
            p.x = uint16_t(clamp_at_zero(int32_t(p.x) + column_offset));
        }
}

kv_status kv_minutiae_extract_core(uint8_t* pixels, const uint8_t* mask, uint16_t rows, uint16_t columns,
                                   kv_minutiae_context* ctx, kv_ridge_tracer tracer, kv_ridge_tracer second_tracer,
                                   kv_alloc_fn alloc)
{
    const uint16_t flags = ctx->flags;
    uint8_t* owned = (flags & KV_MX_OWNS_PIXELS) ? pixels : nullptr;
    auto free_owned = [&] {
        std::free(owned);
        owned = nullptr;
    };
    const uint32_t S = (flags & KV_MX_HALF_SCALE) ? 2 : 1;
    const uint32_t B = S == 2 ? 6 : 12;
    const uint32_t D = (flags & KV_MX_REDUCED) ? 2 : 1;
    kv_minutiae_record& record = ctx->record;

    // 1. A fresh start; the reduced mode does not work at half scale.
    std::free(ctx->work);
    ctx->work = nullptr;
    if ((flags & KV_MX_REDUCED) && (flags & KV_MX_HALF_SCALE)) {
        free_owned();
        return KV_ERR_UNSUPPORTED;
    }
    stage_buffers buf(alloc);

    // 2. Block normalisation; the caller's pixels are not needed after it.
    const std::size_t norm_size = std::size_t(rows) * columns + std::size_t(rows / B + 1) * (columns / B + 1) +
                                  kv_raster_block_pad_extra(rows, columns, B, S) + 64;
    uint8_t* normalised = buf.take<uint8_t>(norm_size);
    if (!normalised) {
        free_owned();
        return KV_ERR_NO_MEMORY;
    }
    kv_raster_normalise_blocks(pixels, rows, columns, normalised, B);
    free_owned();
    pixels = nullptr;

    // 3. Whole blocks: the working raster and its offset in the input.
    uint8_t* work = nullptr;
    uint32_t prows = 0, pcols = 0;
    int32_t row_offset = 0, column_offset = 0;
    if (kv_status st = kv_raster_process_blocks(normalised, rows, columns, B, 0, &work, &prows, &pcols, &row_offset,
                                                &column_offset, buf.alloc()))
        return st;
    buf.keep(work);
    buf.release(normalised);
    uint8_t* mask_raster = nullptr;
    if (mask) {
        uint32_t mr = 0, mc = 0;
        int32_t mro = 0, mco = 0;
        if (kv_status st = kv_raster_process_blocks(mask, rows, columns, B, 0, &mask_raster, &mr, &mc, &mro, &mco,
                                                    buf.alloc()))
            return st;
        buf.keep(mask_raster);
    }

    // 4. Foreground blocks and their centre.
    uint32_t gr = prows / B, gc = pcols / B;
    uint8_t* block_map = buf.take<uint8_t>(std::size_t(gr) * gc);
    if (!block_map)
        return KV_ERR_NO_MEMORY;
    if (kv_status st = kv_raster_segment_blocks_ex(work, prows, pcols, gr, gc, B, block_map, int32_t(S), buf.alloc()))
        return st;
    uint32_t centre_y = 0, centre_x = 0;
    kv_raster_centroid(block_map, gr, gc, B, prows, pcols, &centre_y, &centre_x);
    int32_t cy = int32_t(centre_y), cx = int32_t(centre_x);

    // 5. Size limit: a cut around the centre.
    if (prows > kMaxWorkingRows || pcols > kMaxWorkingColumns) {
        const uint32_t kr = std::min(prows, kMaxWorkingRows) / B * B;
        const uint32_t kc = std::min(pcols, kMaxWorkingColumns) / B * B;
        const uint32_t r0 = cut_start(uint32_t(cy), kr, prows, B);
        const uint32_t c0 = cut_start(uint32_t(cx), kc, pcols, B);
        uint8_t* cut = buf.take<uint8_t>(std::size_t(kr) * kc);
        uint8_t* cut_map = buf.take<uint8_t>(std::size_t(kr / B) * (kc / B));
        uint8_t* cut_mask = mask_raster ? buf.take<uint8_t>(std::size_t(kr) * kc) : nullptr;
        if (!cut || !cut_map || (mask_raster && !cut_mask))
            return KV_ERR_NO_MEMORY;
        copy_rect(work, pcols, r0, c0, kr, kc, cut);
        copy_rect(block_map, gc, r0 / B, c0 / B, kr / B, kc / B, cut_map);
        if (mask_raster) {
            copy_rect(mask_raster, pcols, r0, c0, kr, kc, cut_mask);
            buf.release(mask_raster);
            mask_raster = cut_mask;
        }
        buf.release(work);
        buf.release(block_map);
        work = cut;
        block_map = cut_map;
        prows = kr;
        pcols = kc;
        gr = kr / B;
        gc = kc / B;
        row_offset += int32_t(r0);
        column_offset += int32_t(c0);
        cy -= int32_t(r0);
        cx -= int32_t(c0);
    }
    const std::size_t npix = std::size_t(prows) * pcols;
    const std::size_t ncells = std::size_t(gr) * gc;

    // 6. Records are written at 500 dots per inch.
    record.resolution = KV_RECORD_RESOLUTION;

    // 7. The image for the ridge period, halved in the reduced mode.
    const uint32_t rrows = prows / D, rcols = pcols / D;
    uint8_t* reduced = buf.take<uint8_t>(std::size_t(rrows) * rcols);
    if (!reduced)
        return KV_ERR_NO_MEMORY;
    if (kv_status st = kv_raster_resize(work, prows, pcols, reduced, rrows, rcols, buf.alloc()))
        return st;

    // 8. Block normalisation of the foreground.
    if (kv_status st = kv_raster_block_filter(work, prows, pcols, block_map, B, gr, gc, kBlockFilterMean,
                                              kBlockFilterDeviation, work, buf.alloc()))
        return st;

    // 9. - 10. Orientation field and coherence.
    if (ctx->orientation.flags & 1)
        if (kv_status st = new_grid(ctx->orientation, gr, gc, B))
            return st;
    uint8_t* orientation = buf.take<uint8_t>(ncells);
    uint8_t* coherence = buf.take<uint8_t>(ncells);
    uint8_t* orientation_full = buf.take<uint8_t>(npix);
    if (!orientation || !coherence || !orientation_full)
        return KV_ERR_NO_MEMORY;
    if (kv_status st = kv_orient_field(work, prows, pcols, block_map, orientation, coherence, gr, gc, B,
                                       ctx->orientation.cells, S, buf.alloc()))
        return st;
    if (kv_status st =
            kv_raster_upscale_signed_u8(orientation, gr, gc, B, orientation_full, prows, pcols, buf.alloc()))
        return st;

    // 11. Finger quality and area; quality per pixel.
    uint8_t finger_quality = 0;
    uint32_t area = 0;
    if (kv_status st = kv_quality_from_blocks(work, prows, pcols, gr, gc, B, block_map, coherence, prows, pcols,
                                              &finger_quality, &area, S, buf.alloc()))
        return st;
    uint8_t* quality = buf.take<uint8_t>(npix);
    if (!quality)
        return KV_ERR_NO_MEMORY;
    if (kv_status st = kv_quality_map(coherence, block_map, gr, gc, B, quality, prows, pcols, buf.alloc()))
        return st;

    // 12. A copy smoothed along the ridges (full scale only).
    uint8_t* smooth = buf.take<uint8_t>(npix);
    if (!smooth)
        return KV_ERR_NO_MEMORY;
    std::memcpy(smooth, work, npix);
    if (S == 1 && D == 1) {
        if (kv_status st = kv_ridge_walk2(smooth, prows, pcols, orientation_full, smooth, buf.alloc()))
            return st;
        if (kv_status st = kv_ridge_walk3(smooth, prows, pcols, orientation_full, smooth, buf.alloc()))
            return st;
    }

    // 13. - 14. Ridge period per block, with the frequency grid.
    if (ctx->frequency.flags & 1)
        if (kv_status st = new_grid(ctx->frequency, gr, gc, B))
            return st;
    uint8_t* period = buf.take<uint8_t>(ncells);
    uint8_t* period_full = buf.take<uint8_t>(npix);
    if (!period || !period_full)
        return KV_ERR_NO_MEMORY;
    const bool spectrum32 = S == 1 && D == 1;
    if (spectrum32) {
        if (kv_status st = kv_minutiae_pass_a(reduced, mask_raster, rrows, rcols, B, kLongestPeriod,
                                              kShortestPeriod, orientation, gr, gc, coherence, period,
                                              ctx->frequency.cells, ctx->orientation.cells, buf.alloc()))
            return st;
    } else {
        if (kv_status st = kv_minutiae_pass_b(reduced, rrows, rcols, B / D, kLongestPeriod, kShortestPeriod,
                                              orientation, gr, gc, coherence, period, ctx->frequency.cells,
                                              ctx->orientation.cells, buf.alloc()))
            return st;
    }
    buf.release(work);
    kv_raster_upscale_u8(period, gr, gc, B, period_full, prows, pcols);
    grid_clear_background(ctx->orientation, block_map, uint32_t(ncells));
    grid_clear_background(ctx->frequency, block_map, uint32_t(ncells));

    // 15. Fine grids: the period stage on cells of a third of a block.
    if ((ctx->frequency.flags & 2) && ctx->frequency.cells && ctx->orientation.cells) {
        const uint32_t fr = 3 * gr, fc = 3 * gc;
        auto* fine_frequency = static_cast<uint8_t*>(std::calloc(std::size_t(fr) * fc + 1, 1));
        auto* fine_orientation = static_cast<uint8_t*>(std::calloc(std::size_t(fr) * fc + 1, 1));
        if (!fine_frequency || !fine_orientation) {
            std::free(fine_frequency);
            std::free(fine_orientation);
            return KV_ERR_NO_MEMORY;
        }
        std::free(const_cast<uint8_t*>(ctx->frequency.extension));
        std::free(const_cast<uint8_t*>(ctx->orientation.extension));
        ctx->frequency.extension = fine_frequency;
        ctx->orientation.extension = fine_orientation;
        const kv_status st =
            spectrum32 ? kv_minutiae_pass_a(reduced, mask_raster, rrows, rcols, B / 3, kLongestPeriod,
                                            kShortestPeriod, nullptr, fr, fc, nullptr, nullptr, fine_frequency,
                                            fine_orientation, buf.alloc())
                       : kv_minutiae_pass_b(reduced, rrows, rcols, B / D / 3, kLongestPeriod, kShortestPeriod,
                                            nullptr, fr, fc, nullptr, nullptr, fine_frequency, fine_orientation,
                                            buf.alloc());
        if (st)
            return st;
        for (uint32_t br = 0; br < gr; ++br)
            for (uint32_t bc = 0; bc < gc; ++bc) {
                if (block_map[br * gc + bc])
                    continue;
                for (uint32_t r = 3 * br; r < 3 * br + 3; ++r)
                    for (uint32_t c = 3 * bc; c < 3 * bc + 3; ++c) {
                        fine_frequency[std::size_t(r) * fc + c] = 0;
                        fine_orientation[std::size_t(r) * fc + c] = 0;
                    }
            }
    }

    // 16. Ridge enhancement into signed bytes, ridges low.
    buf.release(reduced);
    int8_t* enhanced = buf.take<int8_t>(npix);
    if (!enhanced)
        return KV_ERR_NO_MEMORY;
    if (kv_status st =
            spectrum32 ? kv_enhance_stft32(smooth, prows, pcols, period_full, orientation_full, block_map, quality,
                                           gr, gc, B, enhanced, buf.alloc())
                       : kv_enhance_stft16(smooth, prows, pcols, period_full, orientation_full, block_map, quality,
                                           gr, gc, B, enhanced, int32_t(D), buf.alloc()))
        return st;
    buf.release(smooth);
    buf.release(period_full);
    buf.release(orientation_full);

    // 17. Ridge and valley maps, framed, cleaned at full scale.
    uint8_t* ridge = buf.take<uint8_t>(npix);
    uint8_t* valley = buf.take<uint8_t>(npix);
    if (!ridge || !valley)
        return KV_ERR_NO_MEMORY;
    if (kv_status st = kv_minutiae_binarise(enhanced, quality, prows, pcols, block_map, B, kPercentile, ridge, valley,
                                            buf.alloc()))
        return st;
    buf.release(enhanced);
    kv_minutiae_binary_frame(ridge, valley, prows, pcols, 1, pcols - gc * B + 1, 1, prows - gr * B + 1);
    if (S == 1)
        kv_minutiae_binary_cleanup(ridge, valley, quality, prows, pcols);

    // 18. The block orientation and period at full size again.
    orientation_full = buf.take<uint8_t>(npix);
    period_full = buf.take<uint8_t>(npix);
    if (!orientation_full || !period_full)
        return KV_ERR_NO_MEMORY;
    if (kv_status st =
            kv_raster_upscale_signed_u8(orientation, gr, gc, B, orientation_full, prows, pcols, buf.alloc()))
        return st;
    kv_raster_upscale_u8(period, gr, gc, B, period_full, prows, pcols);

    // 19. Cores and deltas.
    const bool want_cores = ctx->cores.owner & 1, want_deltas = ctx->deltas.owner & 1;
    if (want_cores || want_deltas) {
        kv_singular_candidate candidates[kMaxSingular];
        uint32_t found = 0;
        if (kv_status st = kv_singular_detect(orientation_full, quality, prows, pcols, candidates, &found,
                                              kMaxSingular, buf.alloc()))
            return st;
        kv_minutiae_singular_lists(candidates, found, pcols, want_cores ? &ctx->cores : nullptr,
                                   want_deltas ? &ctx->deltas : nullptr);
    }

    // 20.
    buf.release(orientation);
    buf.release(period);
    buf.release(coherence);
    record.finger_quality = finger_quality;

    // 21. Zonal quality over the input image.
    if (ctx->zonal_quality.flags & 1)
        if (kv_status st = kv_zonal_quality_grid(quality, rows, columns, prows, pcols, row_offset, column_offset, B,
                                                 B, &ctx->zonal_quality))
            return st;

    // 22. The ridge map in the input's frame.
    if (ctx->ridge_map_flags & 1) {
        uint8_t* kept = static_cast<uint8_t*>(std::malloc(std::size_t(rows) * columns + 1));
        if (!kept)
            return KV_ERR_NO_MEMORY;
        std::memset(kept, 255, std::size_t(rows) * columns);
        kv_raster_paste(kept, rows, columns, ridge, uint16_t(prows), uint16_t(pcols), column_offset, row_offset,
                        256);
        ctx->work = kept;
        ctx->ridge_rows = rows;
        ctx->ridge_columns = columns;
    }

    // 23. Skeletons.
    uint8_t** row_table = buf.take<uint8_t*>(prows);
    if (!row_table)
        return KV_ERR_NO_MEMORY;
    for (uint8_t* map : {ridge, valley}) {
        for (uint32_t r = 0; r < prows; ++r)
            row_table[r] = map + std::size_t(r) * pcols;
        if (kv_status st = kv_skeleton_thin(row_table, prows, pcols, buf.alloc()))
            return st;
    }

    // 24. Endings on the valley skeleton, bifurcations on the ridge one.
    record.height = uint16_t(prows);
    record.width = uint16_t(pcols);
    record.count = 0;
    uint8_t* labels = buf.take<uint8_t>(npix);
    if (!labels)
        return KV_ERR_NO_MEMORY;
    uint32_t count = 0;
    kv_minutiae_detect(valley, period_full, orientation_full, prows, pcols, true, quality, record.minutiae, &count,
                       labels, S);
    kv_minutiae_detect(ridge, period_full, orientation_full, prows, pcols, false, quality, record.minutiae, &count,
                       labels, S);

    // 25. Filters.
    count = kv_minutiae_merge_pairs(record.minutiae, count, S);
    count = kv_minutiae_check_endings(record.minutiae, count, ridge, labels, period_full, prows, pcols, S);
    if (S == 2)
        count = kv_minutiae_filter_orientation(record.minutiae, count, orientation_full, prows, pcols, S);

    // 26. The local period.
    for (uint32_t i = 0; i < count; ++i) {
        kv_minutia& m = record.minutiae[i];
        m.kind = uint8_t(period_full[std::size_t(int16_t(m.y)) * pcols + int16_t(m.x)] - 5);
    }

    // 27. The best by quality when there are too many.
    const uint32_t maximum = record.header[KV_RECORD_HEADER_MAX_COUNT];
    if (count > maximum) {
        sort_by_quality(record.minutiae, count);
        count = maximum;
    }

    // 28. Only where the mask is valid.
    if (mask_raster) {
        for (std::size_t i = 0; i < npix; ++i)
            mask_raster[i] &= 0x80;
        count = kv_minutiae_drop_masked(record.minutiae, count, mask_raster, prows, pcols);
    }
    record.count = uint8_t(count);

    // 29. Ridge curvature.
    if (flags & KV_MX_RIDGE_TRACERS) {
        const kv_raster_desc desc = {nullptr, prows, pcols};
        if (tracer)
            if (kv_status st = tracer(&desc, ridge, block_map, B, 0, quality, ctx, 0))
                return st;
        if (second_tracer)
            if (kv_status st = second_tracer(&desc, valley, block_map, B, 4, quality, ctx, 28))
                return st;
    }

    // 30. Back to the input image's coordinates; nothing below 0.
    kv_minutiae_move_by_offsets(ctx, row_offset, column_offset);
    record.height = rows;
    record.width = columns;
    for (kv_cell_map* grid : {&ctx->orientation, &ctx->frequency}) {
        grid->param_b = int16_t(row_offset);
        grid->param_a = int16_t(column_offset);
    }
    cy += row_offset;
    cx += column_offset;

    // 31. Half scale: back to full-scale pixels.
    if (S == 2) {
        for (uint32_t i = 0; i < count; ++i) {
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
        ctx->zonal_quality.cell_height = uint8_t(ctx->zonal_quality.cell_height * 2);
        ctx->zonal_quality.cell_width = uint8_t(ctx->zonal_quality.cell_width * 2);
        cy *= 2;
        cx *= 2;
        area *= 4;
    }

    // 32. Centre, quality and area; the caller's order.
    ctx->centre_y = cy;
    ctx->centre_x = cx;
    ctx->quality = finger_quality;
    ctx->area = area;
    kv_minutiae_sort(&record, record.header[KV_RECORD_HEADER_ORDER], cy, cx);
    return KV_OK;
}

/*
 * Builds the finger-presence picture. The input is cropped to whole 12-pixel blocks, and the block
 * statistics decide whether a finger is there. Only with a finger is the cropped copy segmented,
 * smoothed, normalised on its foreground blocks and resized into the caller's raster. The cropped
 * buffer is held by a kv_malloc_ptr and the foreground map by the work memory. The smoothing and
 * the normalisation both write the cropped copy in place, so their order matters.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/canvas/kv_canvas.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/normalise/kv_block_normalise.h"
#include "image/quality/kv_quality_blocks.h"
#include "image/raster/resample/kv_resample.h"
#include "image/segment/kv_block_segment.h"

namespace {
constexpr uint32_t kBlock = 12;
constexpr uint8_t kPresenceMean = 150;
constexpr uint32_t kPresenceDeviation = 300;
}  // namespace

kv_status kv_quality_evaluate_presence(const uint8_t* pixels, uint32_t rows, uint32_t cols, uint32_t out_rows,
                                       uint32_t out_cols, uint8_t* out, kv_alloc_fn alloc)
{
    if (!pixels || !out)
        return KV_ERR_BAD_ARGUMENT;
    uint8_t* raw = nullptr;
    uint32_t crows = 0, ccols = 0;
    int32_t top = 0, left = 0;
    const kv_status crop = kv_raster_crop_to_blocks(pixels, rows, cols, kBlock, &raw, &crows, &ccols, &top, &left, alloc);
    if (crop != KV_OK)
        return crop;
    const kv_malloc_ptr<uint8_t> cropped(raw);

    // A false block test means no finger: the caller's raster is filled with 255 and the call
    // still returns 0.
    if (!kv_quality_block_stats_ex(cropped.get(), crows, ccols, 1, alloc)) {
        std::memset(out, 255, size_t(out_rows) * out_cols);
        return KV_OK;
    }

    // The crop leaves crows and ccols as multiples of 12, so these divisions lose nothing; e.g.
    // 300 x 396 gives a 25 x 33 block map.
    const uint32_t nb_r = crows / kBlock, nb_c = ccols / kBlock;
    kv_work_mem mem(alloc);
    uint8_t* foreground = mem.take<uint8_t>(size_t(nb_r) * nb_c);
    if (mem.failed())
        return KV_ERR_NO_MEMORY;
    // Each step runs only if the one before returned 0. The segmentation runs first, so it reads
    // the unsmoothed pixels, while the normalisation sees the smoothed ones.
    kv_status st = kv_raster_segment_blocks_ex(cropped.get(), crows, ccols, nb_r, nb_c, kBlock, foreground, 1, alloc);
    if (st == KV_OK)
        st = kv_filter_smooth3x3<uint8_t>(cropped.get(), crows, ccols, cropped.get(), kv_smooth_kernel::box, alloc);
    if (st == KV_OK)
        st = kv_raster_normalise_masked(cropped.get(), crows, ccols, foreground, kBlock, nb_r, nb_c, kPresenceMean,
                                        kPresenceDeviation, cropped.get(), alloc);
    if (st != KV_OK)
        return st;
    // The resize always writes its destination; a reduction that lost its
    // smoothing to a failed allocation is still a picture.
    kv_raster_resize(cropped.get(), crows, ccols, out, out_rows, out_cols, alloc);
    return KV_OK;
}

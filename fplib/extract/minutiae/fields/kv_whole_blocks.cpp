/*
 * Brings a raster to a whole number of blocks in each direction. plan decides per axis whether to
 * keep, cut or pad. kv_raster_process_blocks copies the kept lines into one contiguous buffer when
 * any are cut, then either pads them with one of two canvas routines or returns the copy as it is.
 */
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "extract/minutiae/fields/kv_working_raster.h"
#include "image/canvas/kv_canvas.h"

namespace {

// One direction of the block preparation: the input lines kept (first,
// count), the new size and where the kept lines start in it.
struct axis_plan {
    uint32_t first;
    uint32_t kept;
    uint32_t size;
    uint32_t margin;
    int32_t offset;
};

axis_plan plan(uint32_t n, uint32_t block)
{
    const uint32_t m = n % block;
    if (m == 0)
        return {0, n, n, 0, 0};
    if (m <= block / 4)
        return {m / 2, n - m, n - m, 0, int32_t(m / 2)};
    const uint32_t pad = block - m;
    return {0, n, n + pad, pad / 2, -int32_t(pad / 2)};
}

}  // namespace

kv_status kv_raster_process_blocks(const uint8_t* raster, uint32_t rows, uint32_t columns, uint32_t block,
                                   uint32_t mode, uint8_t** out, uint32_t* out_rows, uint32_t* out_columns,
                                   int32_t* row_offset, int32_t* column_offset, kv_alloc_fn alloc)
{
    *out = nullptr;
    *out_rows = *out_columns = 0;
    *row_offset = *column_offset = 0;
    // The 64-bit products keep 3 B from wrapping for a large block.
    if (block == 0 || rows < 3 * uint64_t{block} || columns < 3 * uint64_t{block} || mode > 1)
        return KV_ERR_RANGE;
    const axis_plan pr = plan(rows, block), pc = plan(columns, block);
    const kv_alloc_fn take = alloc ? alloc : kv_malloc;
    auto* dst = static_cast<uint8_t*>(take(std::size_t(pr.size) * pc.size));
    if (!dst)
        return KV_ERR_NO_MEMORY;

    const bool padded = pr.size > pr.kept || pc.size > pc.kept;
    const bool cut = pr.kept < rows || pc.kept < columns;
    // The kept lines, contiguous: the input itself unless something is cut.
    const uint8_t* kept = raster;
    uint8_t* copy = nullptr;
    if (cut) {
        // Without padding the kept size equals the output size, so the cut lines go straight into
        // dst. With padding they need a separate buffer, which is freed once padding is done.
        copy = padded ? static_cast<uint8_t*>(take(std::size_t(pr.kept) * pc.kept)) : dst;
        if (!copy) {
            kv_free(dst);
            return KV_ERR_NO_MEMORY;
        }
        for (uint32_t r = 0; r < pr.kept; ++r)
            std::memcpy(copy + std::size_t(r) * pc.kept, raster + std::size_t(r + pr.first) * columns + pc.first,
                        pc.kept);
        kept = copy;
    } else if (!padded) {
        std::memcpy(dst, raster, std::size_t(rows) * columns);
    }

    kv_status st = KV_OK;
    if (padded) {
        if (mode == 0)
            kv_raster_pad_extend(kept, pr.kept, pc.kept, pr.size, pc.size, pr.margin, pc.margin, dst);
        else
            st = kv_raster_pad_replicate_max(kept, pr.kept, pc.kept, pr.size, pc.size, pr.margin, pc.margin, dst,
                                             alloc);
        if (copy)
            kv_free(copy);
    }
    // Only mode 1 can fail, and the output pointers then stay cleared.
    if (st != KV_OK) {
        kv_free(dst);
        return st;
    }
    *out = dst;
    *out_rows = pr.size;
    *out_columns = pc.size;
    *row_offset = pr.offset;
    *column_offset = pc.offset;
    return KV_OK;
}

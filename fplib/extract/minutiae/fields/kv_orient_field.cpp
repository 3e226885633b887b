/*
 * Builds block orientation and coherence maps from a raster's gradient structure tensor, and
 * repairs finished orientation maps. kv_orient_field turns each foreground block's tensor sums
 * into a coherence and a doubled angle, smooths the angle as a unit vector in two rounds of 3 x 3
 * means, and halves the result into an orientation code. kv_orient_block_field hands its job to
 * the coherence routine. kv_orient_smooth_row and kv_region_fill read snapshot copies, so a cell
 * changed in a pass does not influence its neighbours during that pass.
 */
#include "extract/minutiae/fields/kv_orient_field.h"

#include <algorithm>
#include <cstring>

#include "core/kv_fixed.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/orient/kv_orient_blocks.h"
#include "image/orient/kv_orient_codes.h"

namespace {

// Gradient samples a block needs: more than 5% of its area.
int32_t enough_samples(uint32_t block) { return int32_t(uint64_t{block} * block * 5 / 100); }

}  // namespace

kv_status kv_orient_field(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* block_map,
                          uint8_t* orientation, uint8_t* coherence, uint32_t gr, uint32_t gc, uint32_t block,
                          uint8_t* grid_cells, uint32_t scale, kv_alloc_fn alloc)
{
    const std::size_t blocks = std::size_t(gr) * gc;
    kv_work_mem work(alloc);
    int32_t* sxy = work.take<int32_t>(blocks);
    int32_t* sxx = work.take<int32_t>(blocks);
    int32_t* syy = work.take<int32_t>(blocks);
    int16_t* count = work.take<int16_t>(blocks);
    int16_t* vc = work.take<int16_t>(blocks);
    int16_t* vs = work.take<int16_t>(blocks);
    int16_t* again = work.take<int16_t>(2 * blocks);
    uint8_t* smooth_coherence = work.take<uint8_t>(blocks);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    kv_status st = kv_orient_block_tensor(raster, rows, columns, block_map, gr, gc, block, sxy, sxx, syy, count,
                                          int32_t(scale), alloc);
    if (st != KV_OK)
        return st;

    // A 16-pixel block needs a count above 256 x 5 / 100 = 12, so at least 13 samples.
    const int32_t enough = enough_samples(block);
    for (uint32_t i = 0; i < gr; ++i)
        for (uint32_t j = 0; j < gc; ++j) {
            const std::size_t b = std::size_t(i) * gc + j;
            // Background blocks get zero coherence and a zero vector, yet their orientation is
            // still written below from their neighbours' smoothed vectors.
            if (!block_map[b]) {
                coherence[b] = 0;
                vc[b] = vs[b] = 0;
                if (grid_cells)
                    grid_cells[b] = 0;
                continue;
            }
            int32_t gxy = sxy[b], gxx = sxx[b], gyy = syy[b];
            uint8_t coh = 0;
            // Without gradient energy or enough samples, coherence stays 0, but the angle still
            // comes from the block's own sums.
            if (int64_t{gxx} + gyy > 0 && count[b] > enough) {
                coh = kv_orient_tensor_coherence(gxy, gxx, gyy);
                if (coh < 128) {
                    // A weak block takes the means of its neighbourhood.
                    int64_t axy = 0, axx = 0, ayy = 0, n = 0;
                    // The window is clipped at the grid edges (4 blocks at a corner, 6 on a side,
                    // 9 inside) and includes background sums; the means replace the block's own
                    // sums, so the angle below uses them too.
                    for (uint32_t r = i ? i - 1 : 0; r <= std::min(i + 1, gr - 1); ++r)
                        for (uint32_t c = j ? j - 1 : 0; c <= std::min(j + 1, gc - 1); ++c) {
                            const std::size_t k = std::size_t(r) * gc + c;
                            axy += sxy[k];
                            axx += sxx[k];
                            ayy += syy[k];
                            ++n;
                        }
                    gxy = int32_t(axy / n);
                    gxx = int32_t(axx / n);
                    gyy = int32_t(ayy / n);
                    coh = int64_t{gxx} + gyy > 0 ? kv_orient_tensor_coherence(gxy, gxx, gyy) : 0;
                }
            }
            coherence[b] = coh;
            // The doubled angle, 256 units to a turn; both arguments are clamped because 2 gxy or
            // gxx - gyy can exceed 32 bits.
            const int32_t theta =
                kv_atan2_8(int32_t(std::clamp<int64_t>(2 * int64_t{gxy}, INT32_MIN, INT32_MAX)),
                           int32_t(std::clamp<int64_t>(int64_t{gxx} - gyy, INT32_MIN, INT32_MAX))) & 0xFF;
            if (grid_cells)
                grid_cells[b] = uint8_t(theta);
            // Turning by 128, half a turn of the doubled angle, turns the orientation by a quarter
            // turn.
            vc[b] = int16_t(kv_cos8(theta - 128));
            vs[b] = int16_t(kv_sin8(theta - 128));
        }

    // Averaging vectors rather than angles lets doubled angles near 255 and near 0 average to near
    // 0, not to 128.
    if ((st = kv_filter_mean3x3_i16(vc, gr, gc, vc)) != KV_OK || (st = kv_filter_mean3x3_i16(vs, gr, gc, vs)) != KV_OK)
        return st;
    // This smoothed copy only chooses where the second smoothing applies; the coherence output
    // itself is smoothed at the return.
    if ((st = kv_filter_mean3x3_u8(coherence, gr, gc, smooth_coherence)) != KV_OK)
        return st;
    int16_t* vc2 = again;
    int16_t* vs2 = again + blocks;
    if ((st = kv_filter_mean3x3_i16(vc, gr, gc, vc2)) != KV_OK ||
        (st = kv_filter_mean3x3_i16(vs, gr, gc, vs2)) != KV_OK)
        return st;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (smooth_coherence[b] <= 95) {
            vc[b] = vc2[b];
            vs[b] = vs2[b];
        }
        // Halving gives 0..127, and adding 64 gives 64..191: a vector at 0 gives 64, and one at
        // 254 gives 191.
        orientation[b] = uint8_t(((kv_atan2_8(vs[b], vc[b]) & 0xFF) >> 1) + 64);
    }
    return kv_filter_mean3x3_u8(coherence, gr, gc, coherence);
}

kv_status kv_orient_block_field(const uint8_t* raster, uint32_t rows, uint32_t columns, uint8_t* coherence,
                                const uint8_t* block_map, uint32_t gr, uint32_t gc, uint32_t block,
                                kv_alloc_fn alloc)
{
    return kv_orient_block_coherence(raster, rows, columns, coherence, block_map, gr, gc, block, 1, alloc, true);
}

kv_status kv_orient_smooth_row(uint8_t* orientation, uint32_t rows, uint32_t columns, uint32_t stride,
                               kv_alloc_fn alloc)
{
    // An empty map returns before the copy, so rows - 1 below cannot wrap.
    if (rows == 0 || columns == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    // The copy runs through the last pixel of the last row, so a padded stride needs no tail after
    // that row.
    const std::size_t n = std::size_t(rows - 1) * stride + columns;
    uint8_t* copy = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memcpy(copy, orientation, n);
    // Takes the mean of a and b when they agree and the pixel stands out.
    const auto straighten = [](uint8_t p, uint8_t a, uint8_t b, uint8_t* out) {
        if (kv_orient_diff128(a, b) >= 17)
            return false;
        const uint8_t m = kv_orient_mean128(a, b);
        if (kv_orient_diff128(p, m) > 20)
            *out = m;
        return true;
    };
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
            const std::size_t k = std::size_t(r) * stride + c;
            // The vertical pair is tried only when the horizontal pair is missing at an edge
            // column or disagrees; an agreeing pair ends the check even if the pixel stays
            // unchanged.
            if (c > 0 && c + 1 < columns && straighten(copy[k], copy[k - 1], copy[k + 1], &orientation[k]))
                continue;
            if (r > 0 && r + 1 < rows)
                straighten(copy[k], copy[k - stride], copy[k + stride], &orientation[k]);
        }
    return KV_OK;
}

kv_status kv_region_fill(uint8_t* orientation, uint8_t* weight, uint8_t* value, uint32_t rows, uint32_t columns,
                         kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * columns;
    kv_work_mem work(alloc);
    uint8_t* w0 = work.take<uint8_t>(n);
    uint8_t* o0 = work.take<uint8_t>(n);
    uint8_t* v0 = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    for (;;) {
        // Snapshots make cells filled in a pass feed only the next pass, so the fill grows one
        // ring per pass.
        std::memcpy(w0, weight, n);
        std::memcpy(o0, orientation, n);
        std::memcpy(v0, value, n);
        bool filled = false, gaps = false;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < columns; ++c) {
                const std::size_t k = std::size_t(r) * columns + c;
                if (w0[k])
                    continue;
                int64_t fw = 0, f = 0, sc = 0, ss = 0, sv = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int64_t rr = int64_t{r} + dr, cc = int64_t{c} + dc;
                        if ((!dr && !dc) || rr < 0 || cc < 0 || rr >= rows || cc >= columns)
                            continue;
                        const std::size_t q = std::size_t(rr) * columns + std::size_t(cc);
                        if (!w0[q])
                            continue;
                        // Example: a side neighbour of weight 100 and a diagonal one of weight 50
                        // give f 3, fw 250 and a weight of 83.
                        const int64_t factor = dr && dc ? 1 : 2;
                        const int64_t fwq = factor * w0[q];
                        f += factor;
                        fw += fwq;
                        // Codes count 128 to half a turn, so 2 o is the doubled angle on the
                        // 256-unit circle.
                        sc += fwq * kv_cos8(2 * o0[q]);
                        ss += fwq * kv_sin8(2 * o0[q]);
                        sv += fwq * v0[q];
                    }
                if (f == 0) {
                    gaps = true;
                    continue;
                }
                weight[k] = uint8_t(std::max<int64_t>(fw / f, 1));
                // Sums stay well inside 32 bits: 8 neighbours x 2 x 255 x 16384.
                orientation[k] = uint8_t((kv_atan2_8(int32_t(ss), int32_t(sc)) & 0xFF) >> 1);
                // fw is positive here, since f > 0 means some neighbour has a non-zero weight.
                value[k] = uint8_t(sv / fw);
                filled = true;
            }
        // A pass that fills nothing means no gap touched a source, as when all weights are 0, so
        // further passes would change nothing.
        if (!filled || !gaps)
            return KV_OK;
    }
}

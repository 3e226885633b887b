// Bends of traced skeleton lines and the lite ridge tracer.
#include "extract/thin/kv_ridge_curvature.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "extract/minutiae/kv_minutiae_flags.h"

namespace {

constexpr uint32_t kGrowth = 100;
constexpr uint8_t kEmptySummary[4] = {0, 128, 0, 255};

kv_status append(kv_curvature_list* list, const kv_curvature_sample& sample, kv_alloc_fn alloc)
{
    if (kv_status st = kv_array_make_room(list->samples, list->count, list->capacity, kGrowth, alloc))
        return st;
    list->samples[list->count++] = sample;
    return KV_OK;
}

// Signed difference of two byte angles, -128..127.
inline int32_t signed_byte(int32_t v) { return int32_t(int8_t(uint8_t(v & 0xFF))); }

}  // namespace

void kv_curvature_list_free(kv_curvature_list* list)
{
    std::free(list->samples);
    *list = {};
}

kv_status kv_segment_turn_test(const kv_trace_record* records, uint32_t count, uint32_t window, uint32_t step,
                               kv_curvature_list* entries, kv_alloc_fn alloc)
{
    if (window == 0 || step == 0 || count < window)
        return KV_OK;
    const int32_t L = int32_t(window);
    const int32_t f = 1800 / L;
    for (uint32_t s = 0; s + window <= count; s += step) {
        int32_t sum_row = 0, sum_column = 0;
        for (uint32_t k = s; k < s + window; ++k) {
            sum_row += int32_t(records[k].row);
            sum_column += int32_t(records[k].col);
        }
        const kv_trace_record& middle = records[s + window / 2];
        const kv_trace_record& first = records[s];
        const kv_trace_record* last = &records[s + window - 1];
        if (last->col == first.col && s + window < count)
            last = &records[s + window];

        const int32_t d_row = sum_row * f / L - f * int32_t(middle.row);
        const int32_t d_column = sum_column * f / L - f * int32_t(middle.col);
        // Bends far beyond the limit are skipped before their square could
        // pass the root's 30-bit range.
        const int64_t c2 = int64_t(d_row) * d_row + int64_t(d_column) * d_column;
        if (c2 >= (int64_t(1) << 30))
            continue;
        const int32_t c = int32_t(kv_isqrt_round(uint32_t(c2)));
        const int32_t chord_row = int32_t(last->row) - int32_t(first.row);
        const int32_t chord_column = int32_t(last->col) - int32_t(first.col);
        const int32_t chord = int32_t(kv_isqrt_round(uint32_t(chord_row * chord_row + chord_column * chord_column)));
        if (c >= 256 || chord <= 18 * int32_t(step))
            continue;

        // The chord's two normals; a vertical chord has the horizontal ones.
        int32_t normal_a, normal_b;
        if (chord_column == 0) {
            normal_a = 0;
            normal_b = 128;
        } else {
            const int32_t k = chord_row * 100 / -chord_column;
            normal_a = kv_atan2_8(100, k);
            normal_b = kv_atan2_8(-100, -k);
        }
        const int32_t bend = kv_atan2_8(d_row, d_column);
        const int32_t da = signed_byte(normal_a - bend), db = signed_byte(normal_b - bend);
        const int32_t angle = (da < 0 ? -da : da) <= (db < 0 ? -db : db) ? normal_a : normal_b;
        const kv_curvature_sample sample = {(kv_sin8(angle) * c) >> 14, (kv_cos8(angle) * c) >> 14, uint8_t(c), 5};
        if (kv_status st = append(entries, sample, alloc))
            return st;
    }
    return KV_OK;
}

void kv_curvature_summary(const kv_curvature_list* entries, uint8_t summary[4])
{
    const uint32_t n = entries->count;
    if (n == 0) {
        std::memcpy(summary, kEmptySummary, 4);
        return;
    }
    int32_t sum_row = 0, sum_column = 0;
    uint32_t sum_magnitude = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum_row += entries->samples[i].row;
        sum_column += entries->samples[i].column;
        sum_magnitude += entries->samples[i].magnitude;
    }
    const int32_t direction = (sum_row == 0 && sum_column == 0) ? 0 : kv_atan2_8(sum_row, sum_column) & 0xFF;
    const uint32_t mean = sum_magnitude / n;
    uint32_t spread_direction = 0, spread_magnitude = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const kv_curvature_sample& e = entries->samples[i];
        const int32_t dd = signed_byte(direction - kv_atan2_8(e.row, e.column));
        const int32_t dm = int32_t(mean) - int32_t(e.magnitude);
        spread_direction += uint32_t(dd * dd);
        spread_magnitude += uint32_t(dm * dm);
    }
    summary[0] = uint8_t(direction);
    summary[1] = uint8_t(kv_isqrt_round(spread_direction / n));
    summary[2] = uint8_t(mean);
    summary[3] = uint8_t(kv_isqrt_round(spread_magnitude / n));
}

kv_status kv_ridge_ring_scan(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                             uint32_t block, uint32_t selector, kv_minutiae_context* context, kv_alloc_fn alloc,
                             const kv_ridge_scan_hooks* hooks)
{
    const uint32_t scale = (context->flags & KV_MX_HALF_SCALE) ? 2 : 1;
    const uint32_t step = 2 / scale;
    const int32_t H = int32_t(raster->rows), W = int32_t(raster->columns);
    const int32_t L = H / 2 < W / 2 ? H / 2 : W / 2;
    const int32_t m = int32_t(selector / scale);
    std::memcpy(context->curvature_summary, kEmptySummary, 4);
    if (L < 2 || block == 0)
        return KV_OK;
    const int32_t gr = H / int32_t(block), gc = W / int32_t(block);

    // The block row of every row and the block column of every column,
    // worked out once: the scan asks for up to five blocks per pixel.
    kv_work_mem work(alloc);
    int32_t* row_block = work.take<int32_t>(std::size_t(H));
    int32_t* column_block = work.take<int32_t>(std::size_t(W));
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    for (int32_t r = 0; r < H; ++r)
        row_block[r] = r / int32_t(block);
    for (int32_t c = 0; c < W; ++c)
        column_block[c] = c / int32_t(block);
    auto foreground = [&](int32_t r, int32_t c) {
        if (r < 0 || c < 0 || r >= H || c >= W)
            return false;
        const int32_t br = row_block[r], bc = column_block[c];
        return br < gr && bc < gc && block_map[br * gc + bc] != 0;
    };
    // The skeleton neighbours clockwise from north as bits 0..7.
    constexpr int32_t kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    constexpr int32_t kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    auto neighbours = [&](int32_t r, int32_t c) {
        uint32_t bits = 0;
        for (int k = 0; k < 8; ++k) {
            const int32_t y = r + kDr[k], x = c + kDc[k];
            if (y >= 0 && x >= 0 && y < H && x < W && skeleton[std::size_t(y) * W + x] == 0)
                bits |= 1u << k;
        }
        return bits;
    };

    kv_trace_list trace = {};
    kv_curvature_list entries = {};
    kv_status status = KV_OK;
    auto visit = [&](int32_t r, int32_t c) {
        uint8_t& pixel = skeleton[std::size_t(r) * W + c];
        if (r <= m || r >= H - 1 - m || c <= m || c >= W - 1 - m || !foreground(r, c) ||
            (m && (!foreground(r - m, c) || !foreground(r + m, c) || !foreground(r, c - m) ||
                   !foreground(r, c + m)))) {
            pixel = 255;
            return;
        }
        if (pixel != 0)
            return;
        const uint32_t bits = neighbours(r, c);
        const int around = __builtin_popcount(bits);
        if (around == 3 && hooks && hooks->junction) {
            status = hooks->junction(hooks->user, uint32_t(r), uint32_t(c), uint8_t(bits));
            return;
        }
        if (around != 1)
            return;
        // A free end: trace the line and measure its bends.
        trace.count = 0;
        status = kv_skeleton_trace_line(skeleton, uint32_t(H), uint32_t(W), uint32_t(r), uint32_t(c), &trace, alloc);
        if (status == KV_OK)
            status = kv_segment_turn_test(trace.records, trace.count, uint32_t(L), step, &entries, alloc);
        if (status == KV_OK && hooks && hooks->line)
            status = hooks->line(hooks->user, &trace);
    };

    // Rings from one pixel inside the edge inwards: left and right columns
    // top down, then the top and bottom rows left to right between them.
    for (int32_t k = 2; k <= L && status == KV_OK; ++k) {
        for (int32_t r = k - 1; r <= H - k && status == KV_OK; ++r)
            visit(r, k - 1);
        for (int32_t r = k - 1; r <= H - k && status == KV_OK; ++r)
            visit(r, W - k);
        for (int32_t c = k; c <= W - k - 1 && status == KV_OK; ++c)
            visit(k - 1, c);
        for (int32_t c = k; c <= W - k - 1 && status == KV_OK; ++c)
            visit(H - k, c);
    }
    if (status == KV_OK)
        kv_curvature_summary(&entries, context->curvature_summary);
    kv_trace_list_free(&trace);
    kv_curvature_list_free(&entries);
    return status;
}

kv_status kv_minutiae_trace_ridges_lite_ex(const kv_raster_desc* raster, uint8_t* skeleton,
                                           const uint8_t* block_map, uint32_t block, uint32_t selector,
                                           kv_minutiae_context* context, kv_alloc_fn alloc)
{
    return kv_ridge_ring_scan(raster, skeleton, block_map, block, selector, context, alloc, nullptr);
}

kv_status kv_minutiae_trace_ridges_lite(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                        uint32_t block, uint32_t selector, const uint8_t*,
                                        kv_minutiae_context* context, uint32_t)
{
    return kv_minutiae_trace_ridges_lite_ex(raster, skeleton, block_map, block, selector, context, nullptr);
}

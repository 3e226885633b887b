// Bends of traced skeleton lines and the lite ridge tracer.
#include "core/kv_kept.h"
#include "extract/thin/kv_ridge_curvature.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "extract/minutiae/kv_minutiae_flags.h"
#include "extract/thin/kv_skeleton.h"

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
    kv_free(list->samples);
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

namespace {

// Excluded pixels of one row's run of n visited pixels: every nonzero one
// (all excluded), or the nonzero ones without the foreground at themselves
// and at distance m along both axes (f: the foreground map at the run's
// first pixel, up: m rows in the map).
void exclude_run(uint8_t* pixels, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        pixels[i] = pixels[i] != 0 ? uint8_t(255) : uint8_t(0);
}
void exclude_unkept_run(uint8_t* pixels, const uint8_t* f, std::ptrdiff_t up, int32_t m, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        const bool kept = (f[i] & f[i - up] & f[i + up] & f[i - m] & f[i + m]) != 0;
        pixels[i] = pixels[i] != 0 && !kept ? uint8_t(255) : pixels[i];
    }
}

}  // namespace

// The scan as below, with the same visits in the same order where they can
// matter. Only the zero pixels decide anything: the neighbour tests, the
// line traces and the hooks look at "is this pixel 0" and nothing else, and
// no step turns a nonzero pixel into 0 (a trace sets to 255 and back to 0
// only pixels that were 0 when it began). A visit of a nonzero pixel only
// sets it to 255 when it is excluded, which no later decision can see. So
// the pixels that are 0 when the scan begins are put in ring order (a
// stable counting sort of the row-major scan by ring and side: each side
// of a ring runs along increasing rows or columns) and visited in that
// order while still 0; the nonzero pixels the plain scan reaches are set
// afterwards in one pass over the rows (on an early stop, in ring order up
// to the visit that stopped it). Whether a pixel is excluded comes from a
// map of its block's foreground bit, built once from the block map.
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
    // Margins and blocks beyond the int range keep the plain form's
    // arithmetic as it stands.
    if (m < 0 || block > uint32_t(INT32_MAX))
        return kv_ridge_ring_scan_plain(raster, skeleton, block_map, block, selector, context, alloc, hooks);
    const int32_t gr = H / int32_t(block), gc = W / int32_t(block);
    const std::size_t stride = std::size_t(W);

    // Ring r (2..L) holds the pixels at distance d = r - 1 from the edge,
    // its sides in the plain order: left column, right column, top row,
    // bottom row. Bucket of a visited pixel: 4 (d - 1) + side.
    auto bucket_of = [&](int32_t r, int32_t c) -> int32_t {
        const int32_t dr = r < H - 1 - r ? r : H - 1 - r, dc = c < W - 1 - c ? c : W - 1 - c;
        const int32_t d = dr < dc ? dr : dc;
        if (d < 1 || d > L - 1)
            return -1;
        const int32_t side = c == d ? 0 : W - 1 - c == d ? 1 : r == d ? 2 : 3;
        return 4 * (d - 1) + side;
    };
    const std::size_t buckets = 4 * std::size_t(L - 1);

    // The bucket starts and the foreground map (1 where the pixel lies in a
    // block of the grid marked in the block map; rows and columns beyond
    // the whole blocks are not) in one block; the zero pixels in another.
    kv_work_mem work(alloc);
    const std::size_t pixels = std::size_t(H) * stride;
    uint32_t* first = work.take<uint32_t>(buckets + 1 + (pixels + 3) / 4);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    uint8_t* foreground = reinterpret_cast<uint8_t*>(first + buckets + 1);

    // Zero pixels in row-major order: f(r, c) for each one at least one from
    // every edge, sixteen pixels of a row read at a time.
    auto zeros = [&](auto f) {
        for (int32_t r = 1; r <= H - 2; ++r) {
            const uint8_t* line = skeleton + std::size_t(r) * stride;
            for (int32_t c = 1; c <= W - 2; c += 16)
                for (uint32_t bits = kv_skeleton_bits16(line + c, uint32_t(std::min(16, W - 1 - c))); bits;
                     bits &= bits - 1)
                    f(r, c + __builtin_ctz(bits));
        }
    };
    std::memset(first, 0, sizeof(uint32_t) * (buckets + 1));
    zeros([&](int32_t r, int32_t c) {
        const int32_t b = bucket_of(r, c);
        if (b >= 0)
            ++first[b + 1];
    });
    for (std::size_t b = 0; b < buckets; ++b)
        first[b + 1] += first[b];
    const uint32_t total = first[buckets];
    uint32_t* order = work.take<uint32_t>(total);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    zeros([&](int32_t r, int32_t c) {
        const int32_t b = bucket_of(r, c);
        if (b >= 0)
            order[first[b]++] = uint32_t(std::size_t(r) * stride + std::size_t(c));
    });

    const int32_t B = int32_t(block);
    for (int32_t r = 0; r < H; ++r) {
        uint8_t* line = foreground + std::size_t(r) * stride;
        const int32_t br = r / B;
        int32_t c = 0;
        if (br < gr)
            for (int32_t bc = 0; bc < gc; ++bc) {
                const uint8_t f = block_map[br * gc + bc] != 0;
                for (int32_t i = 0; i < B; ++i)
                    line[c++] = f;
            }
        std::memset(line + c, 0, std::size_t(W - c));
    }
    // Kept (not excluded): more than m from every edge, and the pixel and
    // the four at distance m along the axes in the foreground. Callers ask
    // only about pixels at least one from every edge.
    const std::ptrdiff_t up = std::ptrdiff_t(m) * std::ptrdiff_t(stride);
    auto kept = [&](int32_t r, int32_t c) {
        if (r <= m || r >= H - 1 - m || c <= m || c >= W - 1 - m)
            return false;
        const uint8_t* f = foreground + std::size_t(r) * stride + std::size_t(c);
        return (f[0] & f[-up] & f[up] & f[-m] & f[m]) != 0;
    };

    kv_trace_list trace = {};
    kv_curvature_list entries = {};
    kv_status status = KV_OK;
    const std::ptrdiff_t s = std::ptrdiff_t(stride);
    // A visit of a pixel that is 0 now; (r, c) is at least one from every
    // edge, so its eight neighbours lie inside.
    auto visit = [&](int32_t r, int32_t c) {
        uint8_t* pixel = skeleton + std::size_t(r) * stride + std::size_t(c);
        if (!kept(r, c)) {
            *pixel = 255;
            return;
        }
        // The skeleton neighbours clockwise from north as bits 0..7.
        const uint32_t bits = uint32_t(pixel[-s] == 0) | uint32_t(pixel[-s + 1] == 0) << 1 |
                              uint32_t(pixel[1] == 0) << 2 | uint32_t(pixel[s + 1] == 0) << 3 |
                              uint32_t(pixel[s] == 0) << 4 | uint32_t(pixel[s - 1] == 0) << 5 |
                              uint32_t(pixel[-1] == 0) << 6 | uint32_t(pixel[-s - 1] == 0) << 7;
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
    uint32_t stopped = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t p = order[i];
        if (skeleton[p] != 0)
            continue;
        visit(int32_t(p / stride), int32_t(p % stride));
        if (status != KV_OK) {
            stopped = p;
            break;
        }
    }

    if (status == KV_OK) {
        // The pixels of rings 2..L: one from every edge, and in the middle
        // rows, which the rings' rows do not cross, only the rings' columns.
        // Within m of an edge every pixel is excluded.
        for (int32_t r = 1; r <= H - 2; ++r) {
            uint8_t* line = skeleton + std::size_t(r) * stride;
            const uint8_t* f = foreground + std::size_t(r) * stride;
            const bool inner = r > m && r < H - 1 - m;
            auto run = [&](int32_t a, int32_t b) {  // columns a..b
                if (a > b)
                    return;
                if (!inner) {
                    exclude_run(line + a, b - a + 1);
                    return;
                }
                const int32_t lo = int32_t(std::max<int64_t>(a, int64_t{m} + 1));
                const int32_t hi = int32_t(std::min<int64_t>(b, int64_t{W} - 2 - m));
                if (lo > hi) {
                    exclude_run(line + a, b - a + 1);
                    return;
                }
                exclude_run(line + a, lo - a);
                exclude_unkept_run(line + lo, f + lo, up, m, hi - lo + 1);
                exclude_run(line + hi + 1, b - hi);
            };
            const int32_t from_edge = r < H - 1 - r ? r : H - 1 - r;
            if (from_edge <= L - 1) {
                run(1, W - 2);
            } else {
                run(1, L - 1);
                run(W - L > L ? W - L : L, W - 2);
            }
        }
        kv_curvature_summary(&entries, context->curvature_summary);
    } else {
        // The plain scan's rings up to the visit that stopped it.
        const int32_t stop_row = int32_t(stopped / stride), stop_column = int32_t(stopped % stride);
        auto exclude = [&](int32_t r, int32_t c) {
            uint8_t& pixel = skeleton[std::size_t(r) * stride + std::size_t(c)];
            if (pixel != 0 && !kept(r, c))
                pixel = 255;
            return r != stop_row || c != stop_column;
        };
        bool going = true;
        for (int32_t k = 2; k <= L && going; ++k) {
            for (int32_t r = k - 1; r <= H - k && going; ++r)
                going = exclude(r, k - 1);
            for (int32_t r = k - 1; r <= H - k && going; ++r)
                going = exclude(r, W - k);
            for (int32_t c = k; c <= W - k - 1 && going; ++c)
                going = exclude(k - 1, c);
            for (int32_t c = k; c <= W - k - 1 && going; ++c)
                going = exclude(H - k, c);
        }
    }
    kv_trace_list_free(&trace);
    kv_curvature_list_free(&entries);
    return status;
}

kv_status kv_ridge_ring_scan_plain(const kv_raster_desc* raster, uint8_t* skeleton, const uint8_t* block_map,
                                   uint32_t block, uint32_t selector, kv_minutiae_context* context,
                                   kv_alloc_fn alloc, const kv_ridge_scan_hooks* hooks)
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

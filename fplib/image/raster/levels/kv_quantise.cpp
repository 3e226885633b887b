#include "image/raster/levels/kv_quantise.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint32_t kTopBit = 7;
constexpr uint32_t kFirstRefineBit = 6;
constexpr uint32_t kLastRefineBit = 2;

void set_bit_above(kv_quantise_tables* t, uint64_t from, uint32_t to, uint32_t b)
{
    for (uint64_t v = from; v <= to; ++v)
        t->label[v] |= uint8_t(1u << b);
}

}  // namespace

void kv_raster_quantise_refine(kv_quantise_tables* t, uint32_t b, uint32_t lo, uint32_t hi)
{
    // The values above lo up to hi; an interval split at its top leaves an
    // empty upper part (lo >= hi), which ends the refinement.
    while (lo < hi && hi < 256) {
        const uint64_t pixels = t->count[hi] - t->count[lo];
        if (pixels == 0)
            return;
        const uint32_t m = uint32_t((t->moment[hi] - t->moment[lo]) / pixels);
        set_bit_above(t, uint64_t(m) + 1, hi, b);
        if (b <= kLastRefineBit)
            return;
        --b;
        kv_raster_quantise_refine(t, b, lo, m);
        lo = m + 1;
    }
}

kv_status kv_raster_quantise_mean_split(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst,
                                        kv_alloc_fn alloc)
{
    const std::size_t n = std::size_t(rows) * cols;
    kv_work_mem work(alloc);
    auto* t = work.take<kv_quantise_tables>(1);
    if (!t)
        return KV_ERR_NO_MEMORY;
    uint64_t histogram[256] = {};
    for (std::size_t i = 0; i < n; ++i)
        ++histogram[src[i]];
    uint64_t count = 0, moment = 0;
    for (uint32_t v = 0; v < 256; ++v) {
        count += histogram[v];
        moment += v * histogram[v];
        t->count[v] = count;
        t->moment[v] = moment;
    }
    std::memset(t->label, 0, sizeof t->label);
    const uint64_t nonzero = t->count[255] - t->count[0];
    if (nonzero) {
        const uint32_t mean = uint32_t((t->moment[255] - t->moment[0]) / nonzero);
        set_bit_above(t, uint64_t(mean) + 1, 255, kTopBit);
        kv_raster_quantise_refine(t, kFirstRefineBit, 0, mean);
        kv_raster_quantise_refine(t, kFirstRefineBit, mean + 1, 255);
    }
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = t->label[src[i]];
    return KV_OK;
}

// The same column counts moved a row at a time; a row's window sums come
// from the prefix sums of the column counts (the sum over columns x0..x1 is
// prefix[x1 + 1] - prefix[x0]), the same integers as a running sum, with no
// branch a pixel. Without memory for the counts the plain form decides.
kv_status kv_raster_local_majority(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t r, int32_t value,
                                   int32_t p, uint8_t* dst)
{
    const std::size_t n = std::size_t(rows) * cols;
    if (n == 0)
        return KV_OK;
    std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[2 * std::size_t(cols) + 1]());
    if (!counts)
        return kv_raster_local_majority_plain(src, rows, cols, r, value, p, dst);
    uint32_t* column = counts.get();
    uint32_t* prefix = column + cols;
    const int64_t L = (int64_t(100) - p) * 255 / 100;
    const int64_t R = rows, C = cols, reach = r;
    int64_t rows_in_from = 0, rows_in_to = -1;
    for (int64_t y = 0; y < R; ++y) {
        const int64_t y0 = std::max<int64_t>(y - reach, 0), y1 = std::min<int64_t>(y + reach, R - 1);
        while (rows_in_to < y1) {
            const uint16_t* row = src + (++rows_in_to) * C;
            for (int64_t x = 0; x < C; ++x)
                column[x] += uint32_t(int32_t(row[x]) < value);
        }
        while (rows_in_from < y0) {
            const uint16_t* row = src + (rows_in_from++) * C;
            for (int64_t x = 0; x < C; ++x)
                column[x] -= uint32_t(int32_t(row[x]) < value);
        }
        prefix[0] = 0;
        for (int64_t x = 0; x < C; ++x)
            prefix[x + 1] = prefix[x] + column[x];
        const int64_t rows_in = y1 - y0 + 1;
        uint8_t* out = dst + y * C;
        for (int64_t x = 0; x < C; ++x) {
            const int64_t x0 = std::max<int64_t>(x - reach, 0), x1 = std::min<int64_t>(x + reach, C - 1);
            // Modulo 2^32 the difference is exact: a window holds fewer pixels.
            const int64_t below = uint32_t(prefix[x1 + 1] - prefix[x0]);
            out[x] = below * 255 > rows_in * (x1 - x0 + 1) * L ? 0 : 255;
        }
    }
    return KV_OK;
}

// The majority as first written, the window's columns added one step at a
// time: the reference of the equality test.
kv_status kv_raster_local_majority_plain(const uint16_t* src, uint32_t rows, uint32_t cols, uint32_t r, int32_t value,
                                         int32_t p, uint8_t* dst)
{
    const std::size_t n = std::size_t(rows) * cols;
    if (n == 0)
        return KV_OK;
    const int64_t L = (int64_t(100) - p) * 255 / 100;
    const int64_t R = rows, C = cols, reach = r;
    // Column counts of the pixels below the value over the window's rows,
    // moved one row at a time, and a running sum over the window's columns:
    // the counts are those of the full window, at one step a pixel. Without
    // memory for the column counts every window is counted pixel by pixel,
    // with the same result.
    std::unique_ptr<uint32_t[]> column(new (std::nothrow) uint32_t[cols]());
    const auto below_at = [&](int64_t y, int64_t x) -> uint32_t { return int32_t(src[y * C + x]) < value; };
    int64_t rows_in_from = 0, rows_in_to = -1;
    for (int64_t y = 0; y < R; ++y) {
        const int64_t y0 = std::max<int64_t>(y - reach, 0), y1 = std::min<int64_t>(y + reach, R - 1);
        if (column) {
            while (rows_in_to < y1) {
                ++rows_in_to;
                for (int64_t x = 0; x < C; ++x)
                    column[x] += below_at(rows_in_to, x);
            }
            while (rows_in_from < y0) {
                for (int64_t x = 0; x < C; ++x)
                    column[x] -= below_at(rows_in_from, x);
                ++rows_in_from;
            }
        }
        int64_t sum = 0, cols_in_from = 0, cols_in_to = -1;
        for (int64_t x = 0; x < C; ++x) {
            const int64_t x0 = std::max<int64_t>(x - reach, 0), x1 = std::min<int64_t>(x + reach, C - 1);
            int64_t below = 0;
            if (column) {
                while (cols_in_to < x1)
                    sum += column[++cols_in_to];
                while (cols_in_from < x0)
                    sum -= column[cols_in_from++];
                below = sum;
            } else {
                for (int64_t yy = y0; yy <= y1; ++yy)
                    for (int64_t xx = x0; xx <= x1; ++xx)
                        below += below_at(yy, xx);
            }
            const int64_t window = (y1 - y0 + 1) * (x1 - x0 + 1);
            dst[y * C + x] = below * 255 > window * L ? 0 : 255;
        }
    }
    return KV_OK;
}

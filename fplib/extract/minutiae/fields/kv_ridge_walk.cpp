#include "extract/minutiae/fields/kv_ridge_walk.h"

#include <algorithm>
#include <cstring>

#include "core/kv_clones.h"

namespace {

struct tap {
    int8_t dr;
    int8_t dc;
};

// Five taps on the ridge line of each bin: bin 0 vertical, bin 4 horizontal.
constexpr tap kFive[8][5] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},
    {{-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}},
    {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}},
    {{-1, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -2}},
    {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}},
    {{1, 2}, {0, 1}, {0, 0}, {0, -1}, {-1, -2}},
    {{2, 2}, {1, 1}, {0, 0}, {-1, -1}, {-2, -2}},
    {{2, 1}, {1, 0}, {0, 0}, {-1, 0}, {-2, -1}},
};

// Nine taps, mostly on the ridge line of each bin.
constexpr tap kNine[8][9] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}, {0, 0}, {0, 1}, {1, -3}, {1, -2}, {1, -1}},
    {{-1, 0}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}},
};

// The end of the run of `bin` in bins[from .. to): eight bins at a time,
// the first that differs found from the lowest set byte of their XOR with
// the run's bin.
inline uint32_t run_end(const uint8_t* bins, uint32_t from, uint32_t to, uint8_t bin)
{
    uint32_t e = from;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t all = 0x0101010101010101ull * bin;
    for (; e + 8 <= to; e += 8) {
        uint64_t eight;
        std::memcpy(&eight, bins + e, 8);
        if (const uint64_t differ = eight ^ all)
            return e + uint32_t(__builtin_ctzll(differ) >> 3);
    }
#endif
    while (e < to && bins[e] == bin)
        ++e;
    return e;
}

// Runs pixel(src, r, c, bin) over rows and columns margin .. size - 1 -
// margin, reading from a copy of the raster. The fast form hands each run of
// pixels of one bin in a row to span(copy, out, count, room, bin), which
// computes the same values with the bin's taps fixed over the run, so the
// loop over it runs on vectors. It may also write values of the run's bin
// for up to `room` pixels, all inside the row's walked part: runs go left
// to right, so the run those pixels belong to writes them again afterwards.
template <bool Fast, typename PixelFn, typename SpanFn>
kv_status walk(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation, uint8_t* out,
               uint32_t margin, kv_alloc_fn alloc, PixelFn pixel, SpanFn span)
{
    const std::size_t n = std::size_t(rows) * columns;
    kv_work_mem work(alloc);
    uint8_t* copy = work.take<uint8_t>(n);
    uint8_t* bins = Fast ? work.take<uint8_t>(columns) : nullptr;
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memcpy(copy, raster, n);
    if (out != raster)
        std::memcpy(out, raster, n);
    if (rows <= 2 * margin || columns <= 2 * margin)
        return KV_OK;
    for (uint32_t r = margin; r < rows - margin; ++r) {
        const std::size_t row = std::size_t(r) * columns;
        if constexpr (Fast) {
            for (uint32_t c = margin; c < columns - margin; ++c)
                bins[c] = uint8_t(kv_ridge_bin(orientation[row + c]));
            const uint32_t last = columns - margin;
            for (uint32_t c = margin; c < last;) {
                const uint8_t bin = bins[c];
                const uint32_t end = run_end(bins, c + 1, last, bin);
                span(copy + row + c, out + row + c, end - c, last - c, uint32_t(bin));
                c = end;
            }
        } else {
            for (uint32_t c = margin; c < columns - margin; ++c) {
                const std::size_t k = row + c;
                out[k] = pixel(copy + k, std::ptrdiff_t(columns), kv_ridge_bin(orientation[k]));
            }
        }
    }
    return KV_OK;
}

}  // namespace

uint32_t kv_ridge_bin(uint8_t orientation)
{
    const uint32_t o = orientation >= 129 ? orientation - 128u : orientation;
    const uint32_t bin = (o + 8) >> 4;
    return bin == 8 ? 0 : bin;
}

namespace {

// Tap offsets of every bin in a raster of the given stride, worked out once
// per call rather than once per pixel.
template <int Taps>
struct tap_offsets {
    std::ptrdiff_t at[8][Taps];
    tap_offsets(const tap (&taps)[8][Taps], std::ptrdiff_t stride)
    {
        for (int b = 0; b < 8; ++b)
            for (int t = 0; t < Taps; ++t)
                at[b][t] = taps[b][t].dr * stride + taps[b][t].dc;
    }
};

// Median of five without branches: the median of the fifth value and the
// two middle values of the sorted pairs.
uint8_t median5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e)
{
    const uint8_t f = std::max(std::min(a, b), std::min(c, d));
    const uint8_t g = std::min(std::max(a, b), std::max(c, d));
    return std::max(std::min(e, f), std::min(std::max(e, f), g));
}

typedef uint8_t bytes16 __attribute__((vector_size(16)));
typedef uint16_t words16 __attribute__((vector_size(32)));

inline bytes16 load16(const uint8_t* p)
{
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sixteen pixels at a time from i = 0 while they fit the room, the last
// pixels of the run one by one when the room ends before them.
template <typename VectorFn, typename PixelFn>
void span16(uint32_t count, uint32_t room, VectorFn vector, PixelFn pixel)
{
    uint32_t i = 0;
    for (; i < count && i + 16 <= room; i += 16)
        vector(i);
    for (; i < count; ++i)
        pixel(i);
}

inline bytes16 min16(bytes16 a, bytes16 b) { return a < b ? a : b; }
inline bytes16 max16(bytes16 a, bytes16 b) { return a < b ? b : a; }

template <bool Fast>
kv_status walk2(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation, uint8_t* out,
                kv_alloc_fn alloc)
{
    const tap_offsets<5> taps(kFive, std::ptrdiff_t(columns));
    return walk<Fast>(
        raster, rows, columns, orientation, out, 2, alloc,
        [&taps](const uint8_t* p, std::ptrdiff_t, uint32_t bin) {
            const std::ptrdiff_t* o = taps.at[bin];
            return median5(p[o[0]], p[o[1]], p[o[2]], p[o[3]], p[o[4]]);
        },
        [&taps](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t room, uint32_t bin) {
            const std::ptrdiff_t* o = taps.at[bin];
            const uint8_t *a = p + o[0], *b = p + o[1], *c = p + o[2], *d = p + o[3], *e = p + o[4];
            span16(
                count, room,
                [&](uint32_t i) {
                    const bytes16 va = load16(a + i), vb = load16(b + i), vc = load16(c + i),
                                  vd = load16(d + i), ve = load16(e + i);
                    const bytes16 f = max16(min16(va, vb), min16(vc, vd));
                    const bytes16 g = min16(max16(va, vb), max16(vc, vd));
                    const bytes16 m = max16(min16(ve, f), min16(max16(ve, f), g));
                    std::memcpy(q + i, &m, sizeof m);
                },
                [&](uint32_t i) { q[i] = median5(a[i], b[i], c[i], d[i], e[i]); });
        });
}

template <bool Fast>
kv_status walk3(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation, uint8_t* out,
                kv_alloc_fn alloc)
{
    const tap_offsets<9> taps(kNine, std::ptrdiff_t(columns));
    return walk<Fast>(
        raster, rows, columns, orientation, out, 3, alloc,
        [&taps](const uint8_t* p, std::ptrdiff_t, uint32_t bin) {
            const std::ptrdiff_t* o = taps.at[bin];
            uint32_t sum = 0;
            for (int t = 0; t < 9; ++t)
                sum += p[o[t]];
            return uint8_t(sum / 9);
        },
        [&taps](const uint8_t* p, uint8_t* q, uint32_t count, uint32_t room, uint32_t bin) {
            const std::ptrdiff_t* o = taps.at[bin];
            const uint8_t* t[9];
            for (int k = 0; k < 9; ++k)
                t[k] = p + o[k];
            // At most 9 * 255: 16 bits hold the sum.
            span16(
                count, room,
                [&](uint32_t i) {
                    words16 sum = __builtin_convertvector(load16(t[0] + i), words16);
                    for (int k = 1; k < 9; ++k)
                        sum += __builtin_convertvector(load16(t[k] + i), words16);
                    const bytes16 m = __builtin_convertvector(sum / 9, bytes16);
                    std::memcpy(q + i, &m, sizeof m);
                },
                [&](uint32_t i) {
                    uint32_t sum = 0;
                    for (int k = 0; k < 9; ++k)
                        sum += t[k][i];
                    q[i] = uint8_t(sum / 9);
                });
        });
}

}  // namespace

KV_AVX2_CLONES_FLATTEN kv_status kv_ridge_walk2(const uint8_t* raster, uint32_t rows, uint32_t columns,
                                                const uint8_t* orientation, uint8_t* out, kv_alloc_fn alloc)
{
    return walk2<true>(raster, rows, columns, orientation, out, alloc);
}

KV_AVX2_CLONES_FLATTEN kv_status kv_ridge_walk3(const uint8_t* raster, uint32_t rows, uint32_t columns,
                                                const uint8_t* orientation, uint8_t* out, kv_alloc_fn alloc)
{
    return walk3<true>(raster, rows, columns, orientation, out, alloc);
}

kv_status kv_ridge_walk2_plain(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                               uint8_t* out, kv_alloc_fn alloc)
{
    return walk2<false>(raster, rows, columns, orientation, out, alloc);
}

kv_status kv_ridge_walk3_plain(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                               uint8_t* out, kv_alloc_fn alloc)
{
    return walk3<false>(raster, rows, columns, orientation, out, alloc);
}

// Block FFT filter engine, its image-level wrapper and the simple spectrum
// callbacks.
#include "image/fft/kv_fft_block.h"

#include <algorithm>
#include <cstring>

#include "image/canvas/kv_canvas.h"
#include "image/fft/kv_fft.h"

namespace {

// One half-spectrum plane holds N rows of N/2 + 1 entries: 16 x 9 = 144, 32 x 17 = 544, 64 x 33 =
// 2112.
uint32_t half_spectrum_entries(uint32_t n)
{
    return n * (n / 2 + 1);
}

// Bytes of the engine's layout after the alignment: 8-bit block, spatial
// block, three planes.
uint32_t layout_bytes(uint32_t n)
{
    // For n = 32 this is 1024 + 4096 + 12 x 544 = 11648 bytes. The byte block comes first, and n x
    // n is a multiple of 4 for n >= 16, so the int32 planes after it stay 4-byte aligned once the
    // start is.
    return n * n + 4 * n * n + 3 * 4 * half_spectrum_entries(n);
}

}  // namespace

// Needs size >= n, which the engine checks. Example: size 100, n 32, overlap 16 give s = 16, count
// = (15 + 84) / 16 = 6 and step = (68 + 4) / 5 = 14. The origins are then 0, 14, 28, 42, 56 and
// the pinned 68, and neighbours share at least 18 lines. When size == n, count is 1 and step 0.
// Clamping to n - 1 keeps the divisor n - s at least 1.
kv_fft_block_axis kv_fft_block_axis_of(uint32_t size, uint32_t n, uint32_t overlap)
{
    // The fewest blocks that keep at least the overlap; steps rounded up so
    // that the last block ends at the edge.
    const uint32_t s = std::min(overlap, n - 1);
    kv_fft_block_axis a{size, n, 0, 0};
    a.count = ((n - s - 1) + size - s) / (n - s);
    a.step = a.count <= 1 ? 0 : (size - n + a.count - 2) / (a.count - 1);
    return a;
}

uint32_t kv_fft_block_origin(const kv_fft_block_axis& axis, uint32_t i)
{
    // The last block sits flush with the far edge instead of at i x step, so in the example above
    // it starts at 68, not 70.
    return i + 1 == axis.count ? axis.size - axis.n : i * axis.step;
}

uint32_t kv_fft_block_first_line(const kv_fft_block_axis& axis, uint32_t i)
{
    if (kv_fft_block_origin(axis, i) == 0)
        return 0;
    const uint32_t shared = axis.n - axis.step;
    return shared - (shared >> 1);
}

// Nothing is written when a check fails: a size outside 16..64 points, an image smaller than a
// block, or dst equal to src. A work area that is too small returns the literal 1. Blocks are
// processed row by row, left to right; each is widened, transformed, passed to the callback,
// inverted and written back. A callback status other than KV_OK ends the run at once, leaving the
// earlier blocks already in dst.
kv_status kv_fft_block_engine(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                              void* work, uint32_t work_size, uint32_t log2n, kv_fft2d_forward_fn forward,
                              kv_fft2d_inverse_fn inverse, kv_fft_spectrum_fn callback, void* arg)
{
    if (log2n < 4 || log2n > 6)
        return KV_ERR_UNSUPPORTED;
    const uint32_t n = 1u << log2n;
    if (rows < n || cols < n || dst == src)
        return KV_ERR_RANGE;
    // This is the number of bytes to the next 4-byte boundary: an address whose low bits are
    // binary 01 gives 3.
    const uint32_t align = uint32_t(-reinterpret_cast<uintptr_t>(work) & 3u);
    if (work_size < align || work_size - align < layout_bytes(n))
        return 1;  // the work area cannot hold the layout

    uint8_t* bytes = static_cast<uint8_t*>(work) + align;
    int32_t* spatial = reinterpret_cast<int32_t*>(bytes + n * n);
    int32_t* re = spatial + n * n;
    int32_t* im = re + half_spectrum_entries(n);
    int32_t* plane = im + half_spectrum_entries(n);
    // Whatever the work area holds beyond the layout goes to the callback as scratch. With the
    // size from kv_fft_block_work_size, that is 4 - align, so 1 to 4 bytes.
    void* scratch = bytes + layout_bytes(n);
    const uint32_t scratch_size = work_size - align - layout_bytes(n);
    // Output shift: the round trip divides by N^2, the samples carry 4096.
    const uint32_t h = 12 - 2 * log2n;
    // Left unfiltered, a sample p returns as (p - 128) << h, with h 4 for n 16, 2 for n 32 and 0
    // for n 64. The offset restores the 128 and adds half a step for rounding: for n 32 it is 514,
    // and (4(p - 128) + 514) >> 2 = p. At h 0 there is nothing to round, and leaving the term out
    // avoids a shift by -1.
    const int32_t offset = (128 << h) + (h ? 1 << (h - 1) : 0);

    const kv_fft_block_axis ay = kv_fft_block_axis_of(rows, n, overlap);
    const kv_fft_block_axis ax = kv_fft_block_axis_of(cols, n, overlap);
    for (uint32_t i = 0; i < ay.count; ++i) {
        const uint32_t y0 = kv_fft_block_origin(ay, i), r0 = kv_fft_block_first_line(ay, i);
        for (uint32_t k = 0; k < ax.count; ++k) {
            const uint32_t x0 = kv_fft_block_origin(ax, k), c0 = kv_fft_block_first_line(ax, k);
            // (p - 128) x 4096 stays within +-2^19, inside the +-2^20 the kernels allow.
            for (uint32_t r = 0; r < n; ++r) {
                const uint8_t* line = src + size_t(y0 + r) * cols + x0;
                for (uint32_t c = 0; c < n; ++c)
                    spatial[r * n + c] = (int32_t(line[c]) - 128) * 4096;
            }
            forward(spatial, re, im);
            const kv_status st = callback(re, im, int32_t(n), scratch, scratch_size, arg);
            if (st != KV_OK)
                return st;
            inverse(re, im, spatial, plane);
            // Round to nearest, halves up, and clamp. Samples beyond +-2^24
            // end at 0 or 255 either way; limiting them first keeps the sum
            // in 32 bits.
            for (uint32_t j = 0; j < n * n; ++j) {
                const int32_t v = std::clamp(spatial[j], -(1 << 24), 1 << 24);
                bytes[j] = uint8_t(std::clamp((v + offset) >> h, 0, 255));
            }
            // Only lines r0 onward and columns c0 onward reach dst. The parts before them come
            // from the blocks above and to the left, and the next blocks overwrite this one from
            // their own first lines.
            for (uint32_t r = r0; r < n; ++r)
                std::memcpy(dst + size_t(y0 + r) * cols + x0 + c0, bytes + r * n + c0, n - c0);
        }
    }
    return KV_OK;
}

// Each bind fixes the block size and its kernel pair, so kv_fft_block_filter can choose one by n.
kv_status kv_fft_engine_bind16(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                               void* work, uint32_t work_size, kv_fft_spectrum_fn callback, void* arg)
{
    return kv_fft_block_engine(dst, src, rows, cols, overlap, work, work_size, 4, kv_fft2d_forward16,
                               kv_fft2d_inverse16, callback, arg);
}

kv_status kv_fft_engine_bind32(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                               void* work, uint32_t work_size, kv_fft_spectrum_fn callback, void* arg)
{
    return kv_fft_block_engine(dst, src, rows, cols, overlap, work, work_size, 5, kv_fft2d_forward32,
                               kv_fft2d_inverse32, callback, arg);
}

kv_status kv_fft_engine_bind64(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t overlap,
                               void* work, uint32_t work_size, kv_fft_spectrum_fn callback, void* arg)
{
    return kv_fft_block_engine(dst, src, rows, cols, overlap, work, work_size, 6, kv_fft2d_forward64,
                               kv_fft2d_inverse64, callback, arg);
}

uint32_t kv_fft_block_work_size(uint32_t n)
{
    // This equals layout_bytes(n) plus 4 for the largest alignment skip: for n 64, 45824 + 4 =
    // 45828.
    return n * (n + 4 * (n + 3 * (n / 2) + 3)) + 4;
}

// pr and pc are the larger of the image size and n, plus the margin on both sides. For example, 20
// rows with n 32 and margin 4 give 40 rows with the image 10 rows down. A failed allocation
// returns KV_ERR_NO_MEMORY before any filtering.
kv_status kv_fft_block_filter(uint8_t* dst, const uint8_t* src, uint32_t rows, uint32_t cols, uint32_t n,
                              uint32_t overlap, uint32_t margin, kv_fft_spectrum_fn callback, void* arg,
                              kv_alloc_fn alloc)
{
    using Bind = kv_status (*)(uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, void*, uint32_t,
                               kv_fft_spectrum_fn, void*);
    const Bind bind = n == 64   ? kv_fft_engine_bind64
                      : n == 32 ? kv_fft_engine_bind32
                      : n == 16 ? kv_fft_engine_bind16
                                : nullptr;
    if (!bind)
        return KV_ERR_UNSUPPORTED;
    if (rows == 0 || cols == 0)
        return KV_ERR_RANGE;
    const uint64_t pr = uint64_t{std::max(n, rows)} + 2ull * margin;
    const uint64_t pc = uint64_t{std::max(n, cols)} + 2ull * margin;
    if (pr > 0xFFFFu * 2 || pc > 0xFFFFu * 2)
        return KV_ERR_RANGE;  // beyond any image the library holds
    const uint32_t ws = kv_fft_block_work_size(n);
    kv_work_mem mem(alloc);
    void* work = mem.take<uint8_t>(ws);
    // This holds only with margin 0 and an image at least n in each direction.
    if (pr <= rows && pc <= cols) {
        // No margin and at least one block each way: filter the image itself.
        const uint8_t* from = src;
        // The engine refuses dst == src, so filtering in place first copies the source and reads
        // from the copy.
        if (dst == src) {
            uint8_t* copy = mem.take<uint8_t>(size_t(rows) * cols);
            if (copy)
                std::memcpy(copy, src, size_t(rows) * cols);
            from = copy;
        }
        if (mem.failed())
            return KV_ERR_NO_MEMORY;
        return bind(dst, from, rows, cols, overlap, work, ws, callback, arg);
    }
    // On the padded path, the extra lines are split evenly on both sides, the engine filters
    // canvas into result, and the centred rows x cols are copied to dst only on success. dst may
    // be src here because the engine reads only the canvas.
    uint8_t* canvas = mem.take<uint8_t>(size_t(pr * pc));
    uint8_t* result = mem.take<uint8_t>(size_t(pr * pc));
    if (mem.failed())
        return KV_ERR_NO_MEMORY;
    kv_raster_pad_rings(src, rows, cols, uint32_t(pr), uint32_t(pc), uint32_t(pr - rows) / 2,
                        uint32_t(pc - cols) / 2, canvas);
    const kv_status st = bind(result, canvas, uint32_t(pr), uint32_t(pc), overlap, work, ws, callback, arg);
    if (st == KV_OK)
        kv_raster_copy_centred(result, uint32_t(pr), uint32_t(pc), rows, cols, dst);
    return st;
}

namespace {

// (f * v) >> 8 for f in 1..256 and any 32-bit v, without a 64-bit product:
// with v = 256 hi + lo, f * hi is exact in 32 bits and (f * lo) >> 8 adds the
// rounded-down rest.
inline int32_t scale_q8(int32_t f, int32_t v)
{
    // v >> 8 floors and v & 255 lies in 0..255, so the result is floor(f v / 256). With f 256, v
    // comes back unchanged; with f 1 and v -1, the result is -1 + 0 = -1.
    return f * (v >> 8) + ((f * (v & 255)) >> 8);
}

template <bool Complement>
kv_status apply_gain(int32_t* __restrict re, int32_t* __restrict im, int32_t n, const uint8_t* table)
{
    const uint32_t count = half_spectrum_entries(uint32_t(n));
    for (uint32_t i = 0; i < count; ++i) {
        // Gains 0..255 become factors 1..256: gain 255 keeps a coefficient whole and gain 0 keeps
        // 1/256 of it, while the complement does the reverse. The table must have the
        // half-spectrum layout of this n.
        const int32_t f = Complement ? 256 - table[i] : table[i] + 1;
        re[i] = scale_q8(f, re[i]);
        im[i] = scale_q8(f, im[i]);
    }
    return KV_OK;
}

template <bool Tested>
kv_status peak_smooth(int32_t* re, int32_t* im, int32_t n)
{
    // Only row 0 (vertical frequency 0) is touched, at columns n/8, n/4 and 3n/8, which are 4, 8
    // and 12 for n 32.
    const int32_t h = n / 2 + 1;
    auto power = [&](int32_t i) { return (int64_t{re[i]} * re[i] + int64_t{im[i]} * im[i]) / 65536; };
    for (const int32_t col : {n / 8, n / 4, 3 * n / 8}) {
        // up is row 1 and down is row n - 1, vertical frequencies +1 and -1. The replacement is a
        // 1-2-1 average: up 4, own 10 and down 2 give (4 + 20 + 2) / 4 = 6.
        const int32_t own = col, up = h + col, down = (n - 1) * h + col;
        // Powers are divided by 65536 before comparing, so two close powers can compare equal; the
        // entry is then left as it is.
        if (Tested && !(power(own) > power(up) && power(own) > power(down)))
            continue;
        // Divisions truncate toward zero.
        re[own] = int32_t((int64_t{re[up]} + 2 * int64_t{re[own]} + re[down]) / 4);
        im[own] = int32_t((int64_t{im[up]} + 2 * int64_t{im[own]} + im[down]) / 4);
    }
    return KV_OK;
}

}  // namespace

// Both gain callbacks ignore the scratch area. arg must be a gain table laid out for the n the
// engine runs.
kv_status kv_fft_cb_gain(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void* arg)
{
    return apply_gain<false>(re, im, n, static_cast<const uint8_t*>(arg));
}

kv_status kv_fft_cb_gain_complement(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void* arg)
{
    return apply_gain<true>(re, im, n, static_cast<const uint8_t*>(arg));
}

// This variant smooths an entry only where it is a strict peak over its vertical neighbours; the 2
// variant smooths all three entries unconditionally.
kv_status kv_fft_cb_peak_smooth(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void*)
{
    return peak_smooth<true>(re, im, n);
}

kv_status kv_fft_cb_peak_smooth2(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void*)
{
    return peak_smooth<false>(re, im, n);
}

// The resolution is ignored. The address of param, valid for this call only, becomes the callback
// argument for 64-point blocks with overlap 32 and margin 4.
kv_status kv_fft_block_filter64_cb(const uint8_t* src, uint32_t rows, uint32_t cols, int32_t, uint8_t param,
                                   uint8_t* dst)
{
    return kv_fft_block_filter(dst, src, rows, cols, 64, 32, 4, kv_enhance_op_unsupported, &param);
}

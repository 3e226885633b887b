// Block FFT filter engine: block layout, seams, rounding and clamping, the
// image-level wrapper with its canvas, the simple callbacks and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "fplib/image/filter_test_util.h"
#include "image/fft/kv_fft.h"
#include "image/fft/kv_fft_block.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Uniform random bytes in [lo, hi] from a Mersenne Twister seeded with seed, so a given seed
// always gives the same image.
Bytes noise(uint32_t rows, uint32_t cols, uint32_t seed, int lo = 0, int hi = 255)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    Bytes b(size_t(rows) * cols);
    for (auto& v : b)
        v = uint8_t(d(rng));
    return b;
}

// A smooth image with ridges: what the filters see in use.
Bytes ridges(uint32_t rows, uint32_t cols)
{
    // Stripes of plus or minus 60 around 128 along x * 5 + y * 3, plus a ripple of -3 to 3 from y
    // % 7, so values stay within 65 to 191.
    Bytes b(size_t(rows) * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            b[size_t(y) * cols + x] = uint8_t(128 + ((x * 5 + y * 3) % 10 < 5 ? 60 : -60) + int(y % 7) - 3);
    return b;
}

int max_diff(const Bytes& a, const Bytes& b)
{
    // Largest absolute byte difference over a's length; b must be at least as long as a.
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Returns a cached table of n * (n / 2 + 1) entries, e.g. 544 for N 32, all holding one value;
// slots are keyed by N (16, 32, anything else) and by zero versus non-zero value, and each slot is
// filled once, so later calls reuse the size and value stored first.
const Bytes& table_of(uint32_t n, uint8_t value)
{
    static Bytes tables[3][2];
    const int i = n == 16 ? 0 : n == 32 ? 1 : 2;
    Bytes& t = tables[i][value ? 1 : 0];
    if (t.empty())
        t.assign(size_t(n) * (n / 2 + 1), value);
    return t;
}

// The engine takes its callback argument as void*, so the const table data is cast.
void* arg_of(const Bytes& table)
{
    return const_cast<uint8_t*>(table.data());
}

// For each axis size, N and overlap, checks the block origins and the first line each block
// writes, counted from its origin; in each case the last origin is size - N, e.g. 100 - 64 = 36,
// and with overlap 0 the 40-pixel axis still needs 3 blocks, at 0, 12 and 24.
TEST(FftBlockLayout, BlocksSpreadEvenlyAndEndAtTheEdge)
{
    struct Case {
        uint32_t size, n, overlap;
        std::vector<uint32_t> origins, first_lines;
    };
    const Case cases[] = {
        {100, 64, 32, {0, 18, 36}, {0, 23, 23}},
        {64, 64, 32, {0}, {0}},
        {108, 64, 32, {0, 22, 44}, {0, 21, 21}},
        {116, 32, 16, {0, 14, 28, 42, 56, 70, 84}, {0, 9, 9, 9, 9, 9, 9}},
        {40,
         16,
         100,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {0, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
        {40, 16, 0, {0, 12, 24}, {0, 2, 2}},
    };
    for (const Case& c : cases) {
        const kv_fft_block_axis a = kv_fft_block_axis_of(c.size, c.n, c.overlap);
        std::vector<uint32_t> origins, first;
        for (uint32_t i = 0; i < a.count; ++i) {
            origins.push_back(kv_fft_block_origin(a, i));
            first.push_back(kv_fft_block_first_line(a, i));
        }
        EXPECT_EQ(origins, c.origins) << c.size << " N " << c.n << " overlap " << c.overlap;
        EXPECT_EQ(first, c.first_lines) << c.size << " N " << c.n << " overlap " << c.overlap;
    }
}

// Replaces each block by a flat block whose grey tells the block's number
// (in visiting order): 128 + number.
kv_status number_blocks(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void* arg)
{
    // The shared counter in *arg numbers the blocks in visiting order.
    int& count = *static_cast<int*>(arg);
    const int32_t entries = n * (n / 2 + 1);
    std::fill(re, re + entries, 0);
    std::fill(im, im + entries, 0);
    // Only the DC term remains; at N 64, 4096 = 64 * 64 = N squared, so the inverse gives count in
    // each pixel and the 128 offset makes it 128 + count, while count stays under 128.
    re[0] = ++count * 4096;
    return KV_OK;
}

// The source is all zero because each block's spectrum is replaced; the explicit 64-point engine
// runs with a work area of the size kv_fft_block_work_size reports.
TEST(FftBlockEngine, EachPixelComesFromTheLastBlockThatWritesIt)
{
    const uint32_t rows = 100, cols = 116;
    const Bytes src(size_t(rows) * cols, 0);
    Bytes dst(src.size(), 0);
    Bytes work(kv_fft_block_work_size(64));
    int count = 0;
    ASSERT_EQ(kv_fft_engine_bind64(dst.data(), src.data(), rows, cols, 32, work.data(), uint32_t(work.size()),
                                   number_blocks, &count),
              KV_OK);
    const kv_fft_block_axis ay = kv_fft_block_axis_of(rows, 64, 32), ax = kv_fft_block_axis_of(cols, 64, 32);
    // Every block is visited exactly once.
    ASSERT_EQ(count, int(ay.count * ax.count));
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            // Walks the blocks in row-major order and keeps the last one whose written span, from
            // origin + first line up to origin + 64 on both axes, holds the pixel; matching this
            // number pins both the visiting order and the lines each block writes.
            int expected = 0;
            for (uint32_t i = 0; i < ay.count; ++i)
                for (uint32_t k = 0; k < ax.count; ++k)
                    if (y >= kv_fft_block_origin(ay, i) + kv_fft_block_first_line(ay, i) &&
                        y < kv_fft_block_origin(ay, i) + 64 &&
                        x >= kv_fft_block_origin(ax, k) + kv_fft_block_first_line(ax, k) &&
                        x < kv_fft_block_origin(ax, k) + 64)
                        expected = int(i * ax.count + k + 1);
            ASSERT_EQ(dst[size_t(y) * cols + x], 128 + expected) << y << ", " << x;
        }
    }
}

// Gain 255 scales by (255 + 1) / 256 = 1, and the complement with gain 0 by (256 - 0) / 256 = 1,
// so both callbacks must return the noise image within the case's tolerance, on sizes that are and
// are not multiples of N and with margins 0, 4 and 8.
TEST(FftBlockEngine, IdentityGainsReturnTheImage)
{
    struct Case {
        uint32_t n, rows, cols, overlap, margin;
        int tolerance;
    };
    const Case cases[] = {
        {16, 16, 16, 8, 0, 1}, {32, 32, 32, 16, 0, 1}, {64, 64, 64, 32, 0, 4},
        {16, 40, 37, 8, 0, 1}, {32, 50, 70, 16, 8, 1}, {64, 100, 100, 32, 4, 4},
    };
    for (const Case& c : cases) {
        // The seed varies per case, so each case sees different noise.
        const Bytes src = noise(c.rows, c.cols, c.n + c.rows);
        for (const bool complement : {false, true}) {
            Bytes dst(src.size(), 0);
            const Bytes& table = table_of(c.n, complement ? 0 : 255);
            ASSERT_EQ(kv_fft_block_filter(dst.data(), src.data(), c.rows, c.cols, c.n, c.overlap, c.margin,
                                          complement ? kv_fft_cb_gain_complement : kv_fft_cb_gain,
                                          arg_of(table)),
                      KV_OK);
            EXPECT_LE(max_diff(dst, src), c.tolerance)
                << "N " << c.n << " " << c.rows << "x" << c.cols << (complement ? " complement" : " gain");
        }
    }
}

// Replaces the spectrum by a mean of *arg.
kv_status set_mean(int32_t* re, int32_t* im, int32_t n, void*, uint32_t, void* arg)
{
    // One entry per stored bin of the N x (N / 2 + 1) half spectrum.
    const int32_t entries = n * (n / 2 + 1);
    std::fill(re, re + entries, 0);
    std::fill(im, im + entries, 0);
    re[0] = *static_cast<int32_t*>(arg);
    return KV_OK;
}

TEST(FftBlockEngine, OneBlockImageIsTheRoundedInverseOfTheChangedSpectrum)
{
    // A mean m comes back as m / N^2 (rounded down), then as grey 128 +
    // that / 2^h rounded to nearest, halves up (h = 4 at N = 16, 0 at 64).
    struct Case {
        uint32_t n;
        int32_t mean;
        uint8_t grey;
    };
    // e.g. N 16, mean 8 * 256: 2048 / 256 = 8, and 8 / 16 = 0.5 rounds up to 1, giving grey 129;
    // -8 * 256 gives -0.5, which rounds up to 0, giving 128; 8 * 256 - 1 gives 7 after rounding
    // down, giving 128; at N 64, -1 / 4096 rounds down to -1, giving 127.
    const Case cases[] = {
        {16, 8 * 256, 129},     {16, 7 * 256, 128},  {16, -8 * 256, 128},
        {16, -9 * 256, 127},    {16, 24 * 256, 130}, {16, -24 * 256, 127},
        {16, 8 * 256 - 1, 128}, {64, 5 * 4096, 133}, {64, -1, 127},
    };
    for (const Case& c : cases) {
        // The source does not matter, since set_mean replaces the spectrum.
        const Bytes src = noise(c.n, c.n, 3);
        Bytes dst(src.size(), 0);
        int32_t mean = c.mean;
        // An N x N image with N-point blocks is a single block.
        ASSERT_EQ(kv_fft_block_filter(dst.data(), src.data(), c.n, c.n, c.n, c.n / 2, 0, set_mean, &mean),
                  KV_OK);
        EXPECT_EQ(dst, Bytes(src.size(), c.grey)) << "N " << c.n << " mean " << c.mean;
    }
}

// Multiplies the DC term by *arg and leaves every other bin as it is.
kv_status scale_mean(int32_t* re, int32_t*, int32_t, void*, uint32_t, void* arg)
{
    re[0] *= *static_cast<int*>(arg);
    return KV_OK;
}

TEST(FftBlockEngine, GreyLevelsBeyondTheByteRangeAreClamped)
{
    for (const uint32_t n : {16u, 32u, 64u}) {
        for (const int factor : {3, -3}) {
            const Bytes src(size_t(n) * n, 200);  // offset 72, times 3 or -3
            Bytes dst(src.size(), 7);
            int f = factor;
            ASSERT_EQ(kv_fft_block_filter(dst.data(), src.data(), n, n, n, n / 2, 0, scale_mean, &f), KV_OK);
            // 72 * 3 = 216, so 128 + 216 = 344 is clamped to 255 and 128 - 216 = -88 is clamped to
            // 0; dst starts at 7, so a pixel that was never written would show.
            EXPECT_EQ(dst, Bytes(src.size(), factor > 0 ? 255 : 0)) << "N " << n << " factor " << factor;
        }
    }
}

// Filtering with the same buffer as source and destination must give the same bytes as filtering
// into a separate buffer, with and without a margin.
TEST(FftBlockEngine, InPlaceEqualsSeparate)
{
    const Bytes src = ridges(70, 90);
    for (const uint32_t margin : {0u, 4u}) {
        // A copy of the cached all-255 table, so changing it leaves the cache alone; every third
        // entry becomes i % 256, so the filter changes the image.
        Bytes table = table_of(32, 255);
        for (size_t i = 0; i < table.size(); i += 3)
            table[i] = uint8_t(i % 256);
        Bytes separate(src.size());
        ASSERT_EQ(kv_fft_block_filter(separate.data(), src.data(), 70, 90, 32, 16, margin, kv_fft_cb_gain,
                                      table.data()),
                  KV_OK);
        Bytes in_place = src;
        ASSERT_EQ(kv_fft_block_filter(in_place.data(), in_place.data(), 70, 90, 32, 16, margin,
                                      kv_fft_cb_gain, table.data()),
                  KV_OK);
        EXPECT_EQ(in_place, separate) << "margin " << margin;
    }
}

// A callback that fails with status 5, which the filter must return unchanged.
kv_status refuse(int32_t*, int32_t*, int32_t, void*, uint32_t, void*)
{
    return 5;
}

// Calls the 64-point engine directly with bad arguments, then the wrapper, then forces allocation
// failures; each refusal must leave the destination as it was.
TEST(FftBlockEngine, Refusals)
{
    const Bytes src = noise(80, 80, 1);
    Bytes dst(src.size(), 9);
    // 8 spare bytes, so that after the start is moved up to a multiple of 4 there is still room
    // for every case below.
    Bytes work(kv_fft_block_work_size(64) + 8);
    void* arg = arg_of(table_of(64, 255));
    // Size of the work area: the layout after the alignment skip.
    uint8_t* aligned = work.data() + ((4 - reinterpret_cast<uintptr_t>(work.data()) % 4) % 4);
    struct Case {
        const uint8_t* from;
        uint8_t* to;
        uint32_t rows, cols, log2n;
        uint8_t* area;
        uint32_t area_size;
        kv_status expected;
    };
    // 45824 is the exact work area at N 64; one byte less, a start one byte past the 4-byte
    // alignment, a source equal to the destination, an image under 64 in either direction, and
    // log2 N of 7 with the 64-point transforms are all refused.
    const Case cases[] = {
        {src.data(), dst.data(), 63, 80, 6, aligned, 45824, KV_ERR_RANGE},
        {src.data(), dst.data(), 80, 63, 6, aligned, 45824, KV_ERR_RANGE},
        {dst.data(), dst.data(), 80, 80, 6, aligned, 45824, KV_ERR_RANGE},
        {src.data(), dst.data(), 80, 80, 7, aligned, 45824, KV_ERR_UNSUPPORTED},
        {src.data(), dst.data(), 80, 80, 6, aligned, 64 * 64 - 1, 1},
        {src.data(), dst.data(), 80, 80, 6, aligned, 45823, 1},
        {src.data(), dst.data(), 80, 80, 6, aligned + 1, 45826, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kv_fft_block_engine(c.to, c.from, c.rows, c.cols, 32, c.area, c.area_size, c.log2n,
                                      kv_fft2d_forward64, kv_fft2d_inverse64, kv_fft_cb_gain, arg),
                  c.expected)
            << c.rows << "x" << c.cols << " log2 " << c.log2n << " work " << c.area_size;
    }
    EXPECT_EQ(dst, Bytes(src.size(), 9)) << "refused before writing";
    // The exact layout suffices; the wrapper's size leaves 0..3 bytes of scratch.
    EXPECT_EQ(kv_fft_engine_bind64(dst.data(), src.data(), 80, 80, 32, aligned, 45824, kv_fft_cb_gain, arg),
              KV_OK);
    // The 64-point size, 45828, is the exact 45824 plus 4, room for the alignment skip.
    EXPECT_EQ(kv_fft_block_work_size(16), 3012u);
    EXPECT_EQ(kv_fft_block_work_size(32), 11652u);
    EXPECT_EQ(kv_fft_block_work_size(64), 45828u);

    // The wrapper: N, empty images, callbacks, memory.
    EXPECT_EQ(kv_fft_block_filter(dst.data(), src.data(), 80, 80, 48, 16, 0, kv_fft_cb_gain, arg),
              KV_ERR_UNSUPPORTED);
    // An empty image is KV_ERR_RANGE, even with a margin of 4.
    EXPECT_EQ(kv_fft_block_filter(dst.data(), src.data(), 0, 80, 64, 16, 4, kv_fft_cb_gain, arg),
              KV_ERR_RANGE);
    // The callback's status 5 comes back unchanged, with margin 0 and with margin 3.
    EXPECT_EQ(kv_fft_block_filter(dst.data(), src.data(), 80, 80, 16, 8, 0, refuse, nullptr), 5);
    EXPECT_EQ(kv_fft_block_filter(dst.data(), src.data(), 80, 80, 16, 8, 3, refuse, nullptr), 5);
    // With the arguments 500 and 7, this call is refused for an 80 x 80 and a 10 x 10 image alike.
    EXPECT_EQ(kv_fft_block_filter64_cb(src.data(), 80, 80, 500, 7, dst.data()), KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_fft_block_filter64_cb(src.data(), 10, 10, 500, 7, dst.data()), KV_ERR_UNSUPPORTED);
    EXPECT_EQ(kv_enhance_op_unsupported(nullptr, nullptr, 64, nullptr, 0, nullptr), KV_ERR_UNSUPPORTED);
    // A copy of dst serves as the buffer for the in-place cases.
    Bytes untouched = dst;
    struct Oom {
        uint32_t margin;
        bool in_place;
        int fail_at;
    };
    // Each case arms filter_test::fail_allocation with fail_at and passes failing_alloc; every
    // case must end in KV_ERR_NO_MEMORY with the destination bytes as before, including failures
    // at steps 1, 2 and 3 with margin 4.
    for (const Oom& o :
         {Oom{0, false, 1}, Oom{0, true, 2}, Oom{4, false, 1}, Oom{4, false, 2}, Oom{4, false, 3}}) {
        filter_test::fail_allocation(o.fail_at);
        uint8_t* to = o.in_place ? untouched.data() : dst.data();
        const uint8_t* from = o.in_place ? untouched.data() : src.data();
        // Snapshot of the destination, to compare with after the failed call.
        const Bytes before(to, to + src.size());
        EXPECT_EQ(kv_fft_block_filter(to, from, 80, 80, 64, 32, o.margin, kv_fft_cb_gain, arg,
                                      filter_test::failing_alloc),
                  KV_ERR_NO_MEMORY)
            << "margin " << o.margin << " allocation " << o.fail_at;
        EXPECT_EQ(Bytes(to, to + src.size()), before);
    }
}

TEST(FftBlockEngine, SmallImagesAreFilteredOnAPaddedCanvas)
{
    // Smaller than a block in one or both directions, one row or one column:
    // a flat image stays flat through the identity gain.
    struct Case {
        uint32_t rows, cols;
    };
    // 10 x 10 is under a block in both directions, 1 x 40 and 40 x 1 are single lines, and 70 x 20
    // is taller than a block but narrower; each output must equal the flat source exactly.
    for (const Case& c : {Case{10, 10}, Case{1, 40}, Case{40, 1}, Case{70, 20}}) {
        const Bytes src(size_t(c.rows) * c.cols, 90);
        Bytes dst(src.size(), 0);
        ASSERT_EQ(kv_fft_block_filter(dst.data(), src.data(), c.rows, c.cols, 32, 16, 0, kv_fft_cb_gain,
                                      arg_of(table_of(32, 255))),
                  KV_OK);
        EXPECT_EQ(dst, src) << c.rows << "x" << c.cols;
    }
}

TEST(FftCallbacks, GainsScaleByTheirFactorsAndShiftDown)
{
    const int32_t n = 16;
    // 16 * 9 = 144 entries, the half spectrum at N 16; gains and values repeat every 4 entries,
    // and 144 is a multiple of 4.
    const size_t entries = 16 * 9;
    std::vector<int32_t> re(entries), im(entries);
    Bytes table(entries);
    const uint8_t gains[4] = {255, 0, 127, 64};
    const int32_t values[4] = {1000, 1000, -1000, 257};
    for (size_t i = 0; i < entries; ++i) {
        table[i] = gains[i % 4];
        re[i] = values[i % 4];
        im[i] = -values[i % 4];
    }
    auto re2 = re, im2 = im;
    ASSERT_EQ(kv_fft_cb_gain(re.data(), im.data(), n, nullptr, 0, table.data()), KV_OK);
    ASSERT_EQ(kv_fft_cb_gain_complement(re2.data(), im2.data(), n, nullptr, 0, table.data()), KV_OK);
    // (g + 1) * v >> 8 and (256 - g) * v >> 8, rounding down.
    const int32_t gain_re[4] = {1000, 3, -500, 65}, gain_im[4] = {-1000, -4, 500, -66};
    // e.g. gain 0 on 1000: 1 * 1000 >> 8 = 3; gain 127 on -1000: 128 * -1000 >> 8 = -500, and the
    // complement 129 * -1000 >> 8 = -504, the floor of -503.9; gain 64 on 257: 65 * 257 = 16705 >>
    // 8 = 65, and on -257 it gives -66.
    const int32_t comp_re[4] = {3, 1000, -504, 192}, comp_im[4] = {-4, -1000, 503, -193};
    for (size_t i = 0; i < entries; ++i) {
        ASSERT_EQ(re[i], gain_re[i % 4]) << i;
        ASSERT_EQ(im[i], gain_im[i % 4]) << i;
        ASSERT_EQ(re2[i], comp_re[i % 4]) << i;
        ASSERT_EQ(im2[i], comp_im[i % 4]) << i;
    }
}

// Even at INT32_MIN and INT32_MAX, the results must be exactly (g + 1) * v >> 8 and (256 - g) * v
// >> 8 computed in 64 bits; with factors of at most 256 the result fits back in 32 bits.
TEST(FftCallbacks, GainsAreExactOverTheWholeIntegerRange)
{
    const int32_t values[] = {
        INT32_MIN, INT32_MIN + 1, -(1 << 23) - 1, -257,          -256,     -255, -1, 0, 1, 255,
        256,       257,           1 << 23,        INT32_MAX - 1, INT32_MAX};
    const uint8_t gains[] = {0, 1, 127, 128, 254, 255};
    const int32_t n = 16;
    const size_t entries = 16 * 9;
    for (const int32_t v : values) {
        for (const uint8_t g : gains) {
            std::vector<int32_t> re(entries, v), im(entries, v), cre(entries, v), cim(entries, v);
            const Bytes table(entries, g);
            kv_fft_cb_gain(re.data(), im.data(), n, nullptr, 0, const_cast<uint8_t*>(table.data()));
            kv_fft_cb_gain_complement(cre.data(), cim.data(), n, nullptr, 0,
                                      const_cast<uint8_t*>(table.data()));
            // Every entry holds the same value and gain, so one index per callback stands for all
            // of them.
            ASSERT_EQ(re[5], int32_t((int64_t{g + 1} * v) >> 8)) << v << " gain " << int(g);
            ASSERT_EQ(cim[7], int32_t((int64_t{256 - g} * v) >> 8)) << v << " gain " << int(g);
        }
    }
}

// Compares kv_fft_cb_peak_smooth, which smooths only where the peak test in the comment below
// holds, with kv_fft_cb_peak_smooth2, which also smooths column 16; where a column changes, row 0
// becomes (row 1 + 2 * row 0 + row 63) / 4.
TEST(FftCallbacks, PeakSmoothingAtTheStripeFrequencies)
{
    // Spectrum rows hold h = 33 columns, so bin (v, u) is at v * 33 + u.
    const int32_t n = 64, h = 33;
    std::vector<int32_t> re(size_t(n * h)), im(size_t(n * h));
    auto set = [&](int32_t v, int32_t u, int32_t r, int32_t i) {
        re[size_t(v * h + u)] = r;
        im[size_t(v * h + u)] = i;
    };
    // Column 8: a peak over its neighbours in rows 1 and 63. Column 16: as
    // strong as row 1 in power after the /65536, so not a peak. Column 24:
    // a peak with odd sums. Column 9: not a stripe frequency.
    set(0, 8, 40000, -3000);
    set(1, 8, 1000, 7);
    set(63, 8, -2001, 5);
    set(0, 16, 5000, 0);
    set(1, 16, 5100, 0);
    set(0, 24, -9001, 9001);
    set(1, 24, 3, 1);
    set(0, 9, 50000, 0);
    auto tested_re = re, tested_im = im, plain_re = re, plain_im = im;
    ASSERT_EQ(kv_fft_cb_peak_smooth(tested_re.data(), tested_im.data(), n, nullptr, 0, nullptr), KV_OK);
    ASSERT_EQ(kv_fft_cb_peak_smooth2(plain_re.data(), plain_im.data(), n, nullptr, 0, nullptr), KV_OK);
    struct Expect {
        int32_t u;
        int32_t tested_re, tested_im, plain_re, plain_im;
    };
    // The expected values use C++ division, which truncates toward zero: (3 - 18002) / 4 = -17999
    // / 4 = -4499.
    const Expect expects[] = {
        {8, (1000 + 80000 - 2001) / 4, (7 - 6000 + 5) / 4, (1000 + 80000 - 2001) / 4, (7 - 6000 + 5) / 4},
        {16, 5000, 0, (5100 + 10000) / 4, 0},
        {24, (3 - 18002) / 4, (1 + 18002) / 4, (3 - 18002) / 4, (1 + 18002) / 4},
        {9, 50000, 0, 50000, 0},
    };
    for (const Expect& e : expects) {
        EXPECT_EQ(tested_re[size_t(e.u)], e.tested_re) << e.u;
        EXPECT_EQ(tested_im[size_t(e.u)], e.tested_im) << e.u;
        EXPECT_EQ(plain_re[size_t(e.u)], e.plain_re) << e.u;
        EXPECT_EQ(plain_im[size_t(e.u)], e.plain_im) << e.u;
    }
    // Only row 0 changes.
    for (int32_t i = h; i < n * h; ++i)
        ASSERT_TRUE(tested_re[size_t(i)] == re[size_t(i)] && plain_im[size_t(i)] == im[size_t(i)]) << i;
}

}  // namespace

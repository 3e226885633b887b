/*
 * Finds the ridge area of a grey image and turns it into a region image of thinned dark and bright
 * lines, working on 16 x 16 blocks. kv_classifier_analyse_blocks runs the stages in a fixed order.
 * stage2 gives each block a coherence, a raw orientation and a smoothed orientation. Oriented
 * blocks with enough coherence are labelled, and only the largest 4-connected area is kept.
 * oriented_signature measures the ridge period across the ridges with a 32-point DFT, and stage3
 * binarises each kept block by a period-sized smoothing, a second derivative across the ridges and
 * an Otsu threshold. The maps O, P and Q share the layout i * nb_c + j, and P changes meaning
 * between stages: raw orientation, good flag, area label, then period.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/classify/kv_classifier_blocks.h"
#include "image/classify/kv_classifier_math.h"
#include "image/kv_raster_util.h"
#include "image/raster/neighbourhood/kv_kernels.h"

namespace {

constexpr int32_t kBlock = 16;
constexpr int32_t kWindow = 21;        // orientation window, 3 pixels beyond each block side + 2
constexpr uint8_t kMinCoherence = 70;  // good block
// Provisional area labels stop at 99, which fits the 256-entry union tables. A block that would
// start a new area after that is dropped.
constexpr int kMaxLabels = 99;

struct Block {
    int32_t y0, x0, y1, x1;  // clipped to the image, end exclusive
};

// Blocks on the last row or column are cut at the image edge. For example, i = 2 with 40 rows
// gives y0 = 32 and y1 = min(48, 40) = 40.
Block block_of(uint32_t i, uint32_t j, uint32_t rows, uint32_t cols)
{
    return {int32_t(i) * kBlock, int32_t(j) * kBlock, std::min<int32_t>(int32_t(i + 1) * kBlock, int32_t(rows)),
            std::min<int32_t>(int32_t(j + 1) * kBlock, int32_t(cols))};
}

// Integer mean of the block's pixels, rounded down; an empty block gives 0.
int32_t block_mean(const uint8_t* image, uint32_t cols, const Block& b)
{
    int64_t sum = 0;
    for (int32_t y = b.y0; y < b.y1; ++y)
        for (int32_t x = b.x0; x < b.x1; ++x)
            sum += image[size_t(y) * cols + size_t(x)];
    const int64_t n = int64_t(b.y1 - b.y0) * (b.x1 - b.x0);
    return n ? int32_t(sum / n) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Orientation and coherence
// ---------------------------------------------------------------------------

void kv_classifier_stage2(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* O, uint8_t* Q, uint8_t* P,
                          uint32_t nb_r, uint32_t nb_c)
{
    // O, Q and P must be cleared by the caller. A skipped block keeps 0 in all three, and the
    // second loop reads P = 0 as "no orientation".
    for (uint32_t i = 0; i < nb_r; ++i)
        for (uint32_t j = 0; j < nb_c; ++j) {
            const size_t b = size_t(i) * nb_c + j;
            const Block blk = block_of(i, j, rows, cols);
            const int64_t n = int64_t(blk.y1 - blk.y0) * (blk.x1 - blk.x0);
            if (n <= 0)
                continue;
            const int32_t m = block_mean(image, cols, blk);
            int64_t spread = 0;
            for (int32_t y = blk.y0; y < blk.y1; ++y)
                for (int32_t x = blk.x0; x < blk.x1; ++x) {
                    const int32_t d = image[size_t(y) * cols + size_t(x)] - m;
                    spread += d * d;
                }
            // Nearly white blocks (mean 250 or more) and flat blocks (mean squared deviation 59 or
            // less) are skipped.
            if (m >= 250 || spread / n <= 59)
                continue;

            // The window around the block, white outside the image, smoothed
            // with [1 2 1] / 4 along rows and then columns.
            uint8_t win[kWindow * kWindow];
            for (int32_t y = 0; y < kWindow; ++y)
                for (int32_t x = 0; x < kWindow; ++x) {
                    // The window starts 3 pixels before the block and runs 21 pixels, covering 3
                    // pixels before the block and 2 after. Pixels outside the image read as white.
                    const int32_t iy = blk.y0 - 3 + y, ix = blk.x0 - 3 + x;
                    win[y * kWindow + x] = iy < 0 || ix < 0 || iy >= int32_t(rows) || ix >= int32_t(cols)
                                               ? 255
                                               : image[size_t(iy) * cols + size_t(ix)];
                }
            kv_smooth_row121_u8(win, kWindow, kWindow);

            int64_t sxx = 0, syy = 0, sxy = 0;
            // Central differences over the window's inner 19 x 19 pixels feed the gradient moment
            // sums.
            for (int32_t y = 1; y < kWindow - 1; ++y)
                for (int32_t x = 1; x < kWindow - 1; ++x) {
                    int32_t gx = win[y * kWindow + x + 1] - win[y * kWindow + x - 1];
                    int32_t gy = win[(y + 1) * kWindow + x] - win[(y - 1) * kWindow + x];
                    if (gx < 0) {
                        gx = -gx;
                        gy = -gy;
                    }
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }

            // Coherence on the sums scaled to Q14 of their largest.
            int64_t big = std::max({sxx, syy, sxy < 0 ? -sxy : sxy});
            int64_t xx = sxx, yy = syy, xy = sxy;
            // Dividing all four values by one factor keeps each below 131071 and leaves their
            // ratios to big unchanged apart from rounding. In Q14 each ratio is at most 16384, so
            // the root's argument stays under 5 x 2^28 and fits 32 bits.
            if (big >= 131071) {
                const int64_t f = big / 131070 + 1;
                xx /= f;
                yy /= f;
                xy /= f;
                big /= f;
            }
            uint32_t coherence = 0;
            if (big > 0) {
                xx = (xx << 14) / big;
                yy = (yy << 14) / big;
                xy = (xy << 14) / big;
                // Coherence is root / (xx + yy) scaled to 255. A single gradient direction (yy =
                // 0, xy = 0) gives root = xx, so 255; equal energy in both axes with xy = 0 gives
                // 0.
                if (xx + yy != 0) {
                    const uint32_t root =
                        kv_classifier_isqrt(uint32_t((xx - yy) * (xx - yy) + 4 * xy * xy));
                    coherence = uint32_t(int64_t(root) * 255 / (xx + yy));
                }
            }
            Q[b] = uint8_t(std::min<uint32_t>(coherence, 255));

            // Raw orientation across the dominant gradient, 1 .. 180.
            const int32_t h = kv_atan2_deg(int32_t(sxx - syy), int32_t(2 * sxy)) >> 1;
            // Half the doubled-angle direction is turned by 90 degrees so it runs along the
            // ridges. Because the result is never 0, P = 0 keeps meaning "skipped block".
            P[b] = uint8_t(h <= 90 ? h + 90 : h - 90);
        }

    // Smoothed orientation: the coherence-weighted mean of the doubled raw
    // orientations of the 3 x 3 block neighbourhood.
    for (uint32_t i = 0; i < nb_r; ++i)
        for (uint32_t j = 0; j < nb_c; ++j) {
            const size_t b = size_t(i) * nb_c + j;
            // Skipped blocks stay unoriented. Their neighbours also ignore them, because the P = 0
            // test below leaves them out of the sums.
            if (P[b] == 0) {
                O[b] = 0;
                continue;
            }
            int32_t X = 0, Y = 0;
            for (int32_t di = -1; di <= 1; ++di)
                for (int32_t dj = -1; dj <= 1; ++dj) {
                    const int64_t ii = int64_t(i) + di, jj = int64_t(j) + dj;
                    if (ii < 0 || jj < 0 || ii >= nb_r || jj >= nb_c)
                        continue;
                    const size_t n = size_t(ii) * nb_c + size_t(jj);
                    if (P[n] == 0)
                        continue;
                    // The orientations are doubled so that 1 and 180 degrees, which are the same
                    // direction, add up instead of cancelling. Each vector is weighted by its
                    // block's raw coherence.
                    X += kv_cos_deg(2 * P[n]) * Q[n];
                    Y += kv_sin_deg(2 * P[n]) * Q[n];
                }
            const int32_t o = kv_atan2_deg(X, Y) >> 1;
            // A result of 0 is stored as the equal direction 180, so O = 0 still means "no
            // orientation".
            O[b] = uint8_t(o == 0 ? 180 : o);
        }
    // Q is smoothed only after the orientation loop, so O uses the raw coherence. The smoothing
    // needs more than two blocks in each direction.
    if (nb_r > 2 && nb_c > 2)
        kv_smooth_row121_u8(Q, nb_r, nb_c);
}

// ---------------------------------------------------------------------------
// Ridge period
// ---------------------------------------------------------------------------

namespace {

// 32-point DFT by radix-2 decimation in time; the stages after the first
// turn by multiples of -90, -45, -23 and -11 whole degrees (the last two
// standing for -22.5 and -11.25), every product shifted right by 7.
void dft32(const int32_t* signal, int64_t* power)
{
    int32_t re[32], im[32];
    // Bit-reversed order for the in-place butterflies. For example, index 1 (00001) goes to 16
    // (10000).
    for (int k = 0; k < 32; ++k) {
        int r = 0;
        for (int b = 0; b < 5; ++b)
            r |= ((k >> b) & 1) << (4 - b);
        re[r] = signal[k];
        im[r] = 0;
    }
    constexpr int32_t kStep[5] = {0, -90, -45, -23, -11};
    for (int s = 0; s < 5; ++s) {
        const int half = 1 << s;
        for (int start = 0; start < 32; start += 2 * half)
            for (int k = 0; k < half; ++k) {
                const int32_t c = kv_cos_deg(kStep[s] * k), sn = kv_sin_deg(kStep[s] * k);
                const int a = start + k, b = a + half;
                // The twiddle factors from kv_cos_deg and kv_sin_deg are Q7, and the shift by 7
                // brings each product back to the signal's scale.
                const int32_t tr = ((c * re[b]) >> 7) - ((sn * im[b]) >> 7);
                const int32_t ti = ((c * im[b]) >> 7) + ((sn * re[b]) >> 7);
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
    for (int k = 0; k < 32; ++k)
        power[k] = int64_t(re[k]) * re[k] + int64_t(im[k]) * im[k];
}

}  // namespace

// For each oriented block, builds a 32-sample intensity profile across the ridges through the
// block centre. Each sample averages 16 points along the ridge. The strongest DFT bin from 2 to 16
// gives the period, stored in P as 16 times pixels. This overwrites the area flags that P held.
void kv_classifier_oriented_signature(const uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* O,
                                      uint8_t* P, uint32_t nb_r, uint32_t nb_c)
{
    // Unoriented blocks get 160, a 10-pixel period in Q4. The final smoothing also mixes this
    // value into their oriented neighbours.
    std::memset(P, 160, size_t(nb_r) * nb_c);
    for (uint32_t i = 0; i < nb_r; ++i)
        for (uint32_t j = 0; j < nb_c; ++j) {
            const size_t b = size_t(i) * nb_c + j;
            const int32_t o = O[b];
            if (o == 0)
                continue;
            const int32_t cy = int32_t(i) * kBlock + 7, cx = int32_t(j) * kBlock + 7;
            // u runs along the ridge, v across it (row, column steps in Q7).
            const int32_t ur = kv_sin_deg(o), uc = kv_cos_deg(o);
            const int32_t vr = kv_cos_deg(o), vc = -kv_sin_deg(o);
            const int32_t fallback = block_mean(image, cols, block_of(i, j, rows, cols));
            int32_t signature[32];
            for (int32_t k = 0; k < 32; ++k) {
                int32_t sum = 0, n = 0;
                for (int32_t t = 0; t < 16; ++t) {
                    // t from 0 to 15 steps -8 .. 7 along the ridge, and k steps 15 .. -16 across
                    // it. Both use Q7 direction steps, so each step is about one pixel.
                    const int32_t y = cy + (((t - 8) * ur + (15 - k) * vr) >> 7);
                    const int32_t x = cx + (((t - 8) * uc + (15 - k) * vc) >> 7);
                    if (y < 0 || x < 0 || y >= int32_t(rows) || x >= int32_t(cols))
                        continue;
                    sum += image[size_t(y) * cols + size_t(x)];
                    ++n;
                }
                // A profile position with every point outside the image takes the block mean, so
                // it adds no edge to the spectrum.
                signature[k] = n ? sum / n : fallback;
            }
            int64_t power[32];
            dft32(signature, power);
            // Bins 2 .. 16 cover periods of 16 down to 2 pixels, and on equal power the lower bin
            // wins.
            int32_t best = 2;
            for (int32_t k = 3; k <= 16; ++k)
                if (power[k] > power[best])
                    best = k;
            // 512 / bin is 16 x (32 / bin), the period in Q4. For example, bin 4 gives 128, an
            // 8-pixel period, and bin 2 gives 256, which is capped at 255.
            P[b] = uint8_t(std::min(255, kv_div_round(512, best)));
        }
    if (nb_r > 2 && nb_c > 2)
        kv_smooth_row121_u8(P, nb_r, nb_c);
}

// ---------------------------------------------------------------------------
// Ridge binarisation
// ---------------------------------------------------------------------------

uint8_t kv_otsu_threshold_u8(const uint8_t* values, uint32_t n)
{
    // Otsu threshold by integer class means. Bin 255 enters neither the total nor the scanned
    // thresholds, and values above the result are the bright class.
    uint32_t h[256] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++h[values[i]];
    int64_t total = 0;
    for (int v = 0; v < 255; ++v)
        total += int64_t(v) * h[v];
    int64_t w0 = 0, s0 = 0, best_score = -1;
    uint8_t best = 0;
    for (int t = 0; t < 255; ++t) {
        w0 += h[t];
        s0 += int64_t(t) * h[t];
        if (w0 == 0)
            continue;
        const int64_t w1 = int64_t(n) - w0;
        if (w1 <= 0)
            break;
        const int64_t m0 = s0 / w0, m1 = (total - s0) / w1;
        const int64_t score = w0 * w1 * (m1 - m0) * (m1 - m0);
        // The product w0 w1 (m1 - m0)^2 is the between-class score. With >=, a tie moves the
        // threshold to the higher t.
        if (score >= best_score) {
            best_score = score;
            best = uint8_t(t);
        }
    }
    return best;
}

namespace {
constexpr int32_t kNeighbourhood = 34;  // smoothed area: 9 pixels before the block, 9 after
constexpr int32_t kSmoothed = 20;       // kept: 2 pixels beyond the block on each side
constexpr int32_t kOutside = 128;       // grey assumed outside the image
}  // namespace

// Binarises each oriented block in place, so a later block's 34 x 34 neighbourhood reads pixels of
// earlier blocks that are already 0 or 255. A block whose second derivative has no deviation is
// left grey.
void kv_classifier_stage3(uint8_t* image, uint32_t rows, uint32_t cols, const uint8_t* O, const uint8_t* P,
                          uint32_t nb_r, uint32_t nb_c)
{
    for (uint32_t i = 0; i < nb_r; ++i)
        for (uint32_t j = 0; j < nb_c; ++j) {
            const size_t b = size_t(i) * nb_c + j;
            const int32_t o = O[b];
            if (o == 0)
                continue;
            const int32_t y0 = int32_t(i) * kBlock, x0 = int32_t(j) * kBlock;
            // The period in pixels is P >> 4, at least 2. For example, P = 128 gives a period of 8
            // and a kernel size of 3.
            const uint32_t period = std::max<uint32_t>(2, P[b] >> 4);
            const uint32_t kernel = (period - 1) >> 1;

            // Smooth the neighbourhood along its rows, then along the columns.
            uint32_t rowsm[kNeighbourhood][kSmoothed];
            for (int32_t r = 0; r < kNeighbourhood; ++r) {
                uint32_t line[kNeighbourhood];
                const int32_t y = y0 - 9 + r;
                for (int32_t c = 0; c < kNeighbourhood; ++c) {
                    const int32_t x = x0 - 9 + c;
                    line[c] = y < 0 || x < 0 || y >= int32_t(rows) || x >= int32_t(cols)
                                  ? kOutside
                                  : image[size_t(y) * cols + size_t(x)];
                }
                // kv_smooth_kernel_by_size reduces each 34-sample line to 20 values. Output r
                // lines up with image row or column y0 - 2 + r.
                kv_smooth_kernel_by_size(line, kernel, rowsm[r]);
            }
            int32_t sm[kSmoothed][kSmoothed];
            for (int32_t c = 0; c < kSmoothed; ++c) {
                uint32_t line[kNeighbourhood], out[kSmoothed];
                for (int32_t r = 0; r < kNeighbourhood; ++r)
                    line[r] = rowsm[r][c];
                kv_smooth_kernel_by_size(line, kernel, out);
                for (int32_t r = 0; r < kSmoothed; ++r)
                    sm[r][c] = int32_t(out[r]);
            }

            // Second derivative across the ridges.
            const int32_t cs = kv_cos_deg(o + 90), sn = kv_sin_deg(o + 90);
            // d1 row y - 1 comes from sm row y, which is image row y0 + y - 2, so d1 covers the
            // block plus one pixel on each side. d2 then covers exactly the block's 16 x 16
            // pixels.
            int32_t d1[18][18];
            for (int32_t y = 1; y <= 18; ++y)
                for (int32_t x = 1; x <= 18; ++x)
                    d1[y - 1][x - 1] = ((sm[y][x - 1] - sm[y][x + 1]) * cs + (sm[y - 1][x] - sm[y + 1][x]) * sn) >> 7;
            int32_t d2[256];
            int64_t sum = 0;
            for (int32_t y = 1; y <= 16; ++y)
                for (int32_t x = 1; x <= 16; ++x) {
                    // Differentiating the negated first derivative gives the negated second
                    // derivative. A dark line therefore falls below the mean and ends up 0, and a
                    // bright one ends up 255.
                    const int32_t v =
                        ((d1[y][x + 1] - d1[y][x - 1]) * cs + (d1[y + 1][x] - d1[y - 1][x]) * sn) >> 7;
                    d2[(y - 1) * 16 + (x - 1)] = v;
                    sum += v;
                }
            // The mean and the mean absolute deviation over the 256 values use >> 8 as a division
            // by 256.
            const int64_t mu = sum >> 8;
            int64_t dev = 0;
            for (int32_t v : d2)
                dev += v > mu ? v - mu : mu - v;
            dev >>= 8;
            if (dev == 0)
                continue;

            uint8_t bytes[256];
            for (int k = 0; k < 256; ++k) {
                const int64_t off = d2[k] > mu ? d2[k] - mu : mu - d2[k];
                // Each value is spread around 128 by its distance from the mean in deviations. For
                // example, one deviation above the mean gives 256, limited to the range -1 .. 256
                // before kv_clamp_u8.
                const int64_t step = off * 128 / dev;
                bytes[k] = kv_clamp_u8(int32_t(std::clamp<int64_t>(d2[k] > mu ? 128 + step : 128 - step, -1, 256)));
            }
            kv_smooth_row121_u8(bytes, 16, 16);
            const uint8_t t = kv_otsu_threshold_u8(bytes, 256);
            // Only pixels inside the image are written, so a clipped edge block writes just its
            // visible part.
            for (int32_t y = 0; y < 16 && y0 + y < int32_t(rows); ++y)
                for (int32_t x = 0; x < 16 && x0 + x < int32_t(cols); ++x)
                    image[size_t(y0 + y) * cols + size_t(x0 + x)] = bytes[y * 16 + x] > t ? 255 : 0;
        }
}

// ---------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------

void kv_classifier_thin_layer(uint8_t* region, uint32_t rows, uint32_t cols, uint8_t bit)
{
    // Thins the pixels carrying one layer bit, without touching that layer's other bits or other
    // layers. Bit 128 of the region must be free: any pixel carrying it is cleared after a pass
    // that marked something. Images with fewer than three rows or columns are left as they are,
    // and border pixels are never removed.
    constexpr uint8_t kMark = 128;
    if (rows < 3 || cols < 3)
        return;
    // Rounds of two passes repeat until a whole round deletes nothing.
    for (bool deleted = true; deleted;) {
        deleted = false;
        for (int pass = 0; pass < 2; ++pass) {
            bool marked = false;
            for (uint32_t y = 1; y + 1 < rows; ++y)
                for (uint32_t x = 1; x + 1 < cols; ++x) {
                    uint8_t* p = region + size_t(y) * cols + x;
                    if (!(*p & bit))
                        continue;
                    auto on = [&](int dy, int dx) -> int { return (p[dy * int64_t(cols) + dx] & bit) ? 1 : 0; };
                    const int x1 = on(0, 1), x2 = on(-1, 1), x3 = on(-1, 0), x4 = on(-1, -1);
                    const int x5 = on(0, -1), x6 = on(1, -1), x7 = on(1, 0), x8 = on(1, 1);
                    // Counts the 0-to-1 transitions around the 8 neighbours, taken in pairs. Only
                    // a pixel with exactly one such transition can go without splitting a line.
                    const int c = (!x1 && (x2 || x3)) + (!x3 && (x4 || x5)) + (!x5 && (x6 || x7)) + (!x7 && (x8 || x1));
                    if (c != 1)
                        continue;
                    const int n1 = (x8 || x1) + (x2 || x3) + (x4 || x5) + (x6 || x7);
                    const int n2 = (x1 || x2) + (x3 || x4) + (x5 || x6) + (x7 || x8);
                    // Requiring 2 or 3 keeps line ends (fewer) and interior pixels (more).
                    const int n = std::min(n1, n2);
                    if (n < 2 || n > 3)
                        continue;
                    // The two passes remove from opposite sides, which keeps the thinned line
                    // centred.
                    const int side = pass == 0 ? ((x2 || x3 || !x8) && x1) : ((x6 || x7 || !x4) && x5);
                    if (side)
                        continue;
                    *p |= kMark;
                    marked = true;
                }
            if (!marked)
                continue;
            // Deletion waits until the whole pass has been marked, so every test in a pass sees
            // the layer as it was when the pass began.
            const size_t total = size_t(rows) * cols;
            for (size_t k = 0; k < total; ++k)
                if (region[k] & kMark)
                    region[k] = uint8_t(region[k] & ~(kMark | bit));
            deleted = true;
        }
    }
}

// ---------------------------------------------------------------------------
// The whole analysis
// ---------------------------------------------------------------------------

bool kv_classifier_keep_largest_area(uint8_t* O, uint8_t* P, uint32_t nb_r, uint32_t nb_c)
{
    // Two-pass 4-connected labelling of the flagged blocks in P, using union by rank through
    // parent and level. It keeps only the most numerous root: P becomes 1 inside that area and 0
    // elsewhere, and O is cleared outside it. It returns false when no block stays flagged.
    uint8_t parent[256];
    uint8_t level[256] = {};
    for (int k = 0; k < 256; ++k)
        parent[k] = uint8_t(k);
    int next = 1;
    // P becomes the provisional label (0: invalid).
    for (uint32_t i = 0; i < nb_r; ++i)
        for (uint32_t j = 0; j < nb_c; ++j) {
            const size_t b = size_t(i) * nb_c + j;
            if (!P[b])
                continue;
            const uint8_t left = j ? P[b - 1] : 0;
            const uint8_t up = i ? P[b - nb_c] : 0;
            if (!left && !up) {
                if (next > kMaxLabels) {
                    P[b] = 0;
                    continue;
                }
                P[b] = uint8_t(next++);
                continue;
            }
            // The block takes the smaller of its two labelled neighbours; when both differ, their
            // trees are merged below.
            P[b] = !left ? up : !up ? left : std::min(left, up);
            if (left && up && left != up) {
                const uint8_t rl = kv_label_find_root(left, parent);
                const uint8_t ru = kv_label_find_root(up, parent);
                if (rl == ru)
                    continue;
                // The shallower tree goes under the deeper one, and on equal depth the left root
                // goes under the up root and that root's depth grows.
                if (level[rl] < level[ru]) {
                    parent[rl] = ru;
                } else if (level[ru] < level[rl]) {
                    parent[ru] = rl;
                } else {
                    parent[rl] = ru;
                    ++level[ru];
                }
            }
        }
    uint32_t count[256] = {};
    const size_t blocks = size_t(nb_r) * nb_c;
    // Every label is replaced by its root before counting, so each area is counted once however
    // many provisional labels it had.
    for (size_t b = 0; b < blocks; ++b)
        if (P[b]) {
            P[b] = kv_label_find_root(P[b], parent);
            ++count[P[b]];
        }
    uint8_t winner = 0;
    // Strict > keeps the lowest root on equal counts. count[0] is never incremented, so winner
    // stays 0 only when no block is labelled.
    for (int k = 1; k < 256; ++k)
        if (count[k] > count[winner])
            winner = uint8_t(k);
    for (size_t b = 0; b < blocks; ++b) {
        P[b] = winner && P[b] == winner ? 1 : 0;
        if (!P[b])
            O[b] = 0;
    }
    return winner != 0;
}

// image holds grey pixels on entry and the region image on return. O, P and Q are cleared here, so
// the caller need not clear them. After the call, O is nonzero only inside the kept area.
void kv_classifier_analyse_blocks(uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* O, uint8_t* P, uint8_t* Q,
                                  uint32_t nb_r, uint32_t nb_c)
{
    const size_t blocks = size_t(nb_r) * nb_c;
    std::memset(O, 0, blocks);
    std::memset(P, 0, blocks);
    std::memset(Q, 0, blocks);
    kv_classifier_stage2(image, rows, cols, O, Q, P, nb_r, nb_c);
    for (size_t b = 0; b < blocks; ++b)
        P[b] = O[b] != 0 && Q[b] >= kMinCoherence ? 1 : 0;
    if (!kv_classifier_keep_largest_area(O, P, nb_r, nb_c)) {
        // No good area: an empty region image, and the maps stay 0.
        std::memset(image, 0, size_t(rows) * cols);
        return;
    }

    // The order matters: the period needs the final O, binarisation needs both O and P, and P's
    // area flags are overwritten by the periods here.
    kv_classifier_oriented_signature(image, rows, cols, O, P, nb_r, nb_c);
    kv_classifier_stage3(image, rows, cols, O, P, nb_r, nb_c);
    // Smoothing the 0/255 image gives intermediate values, which are split at 128 below.
    if (rows > 2 && cols > 2)
        kv_smooth_row121_u8(image, rows, cols);

    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            uint8_t& p = image[size_t(y) * cols + x];
            // The outer pixel ring and every pixel of a block outside the area get 0, which also
            // gives the thinning's 3 x 3 neighbourhood a cleared border.
            if (y == 0 || x == 0 || y + 1 == rows || x + 1 == cols || !O[size_t(y >> 4) * nb_c + (x >> 4)])
                p = 0;
            else
                p = p >= 128 ? KV_REGION_INSIDE | KV_REGION_BRIGHT : KV_REGION_INSIDE | KV_REGION_DARK;
        }
    // Dark and bright lines are thinned separately, each on its own bit.
    kv_classifier_thin_layer(image, rows, cols, KV_REGION_DARK);
    kv_classifier_thin_layer(image, rows, cols, KV_REGION_BRIGHT);
}

// Detect operations that test rings of pixels around each pixel: the FAST
// score on the radius-3 circle, the circle score over two or three nested
// circles, and the extremum score over a 28-point ring.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/kv_clones.h"
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "extract/detect/kv_detector.h"

// The row pass of the C1 tests is built for the baseline and for AVX2 on
// x86-64, and the loader picks the one the processor runs; both compute the
// same bits.

namespace {

struct Offset {
    int8_t dx, dy;
};

// Sampling circles, in their visiting order (dx to the right, dy down).
// C1, radius 3.
constexpr Offset kC1[16] = {{-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},  {2, 2},
                            {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}};
// C2, the square ring at distance 2.
constexpr Offset kC2[16] = {{-1, -2}, {0, -2}, {1, -2},  {2, -2}, {2, -1},  {2, 0},  {2, 1},   {2, 2},
                            {1, 2},   {0, 2},  {-1, 2},  {-2, 2}, {-2, 1},  {-2, 0}, {-2, -1}, {-2, -2}};
// C3, radius 4 without the axis points.
constexpr Offset kC3[16] = {{-1, -4}, {1, -4}, {2, -3},  {3, -2},  {4, -1},  {4, 1},  {3, 2},   {2, 3},
                            {1, 4},   {-1, 4}, {-2, 3},  {-3, 2},  {-4, 1},  {-4, -1}, {-3, -2}, {-2, -3}};
// Ring A: the 16 points of C1 in the extremum test's order, then 12 inner
// points at distance 2.
constexpr Offset kRingA[28] = {{-1, -3}, {3, -1}, {1, 3},  {-3, 1}, {1, -3}, {3, 1},   {-1, 3},
                               {-3, -1}, {0, -3}, {3, 0},  {0, 3},  {-3, 0}, {2, -2},  {2, 2},
                               {-2, 2},  {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -1}, {2, 0},
                               {2, 1},   {1, 2},  {0, 2},  {-1, 2}, {-2, 1}, {-2, 0},  {-2, -1}};
constexpr int kRingAOuter = 16;

constexpr int kArc = 12;           // points of a FAST arc

// The rings as linear offsets for one row length.
struct Rings {
    int32_t c1[16], c2[16], c3[16], a[28];
    explicit Rings(uint32_t columns)
    {
        const auto lin = [columns](Offset o) { return int32_t(o.dy) * int32_t(columns) + o.dx; };
        for (int i = 0; i < 16; ++i) {
            c1[i] = lin(kC1[i]);
            c2[i] = lin(kC2[i]);
            c3[i] = lin(kC3[i]);
        }
        for (int i = 0; i < 28; ++i)
            a[i] = lin(kRingA[i]);
    }
};

struct Settings {
    int32_t t;        // intensity threshold
    int32_t circles;  // 1..3
    int32_t te;       // extremum threshold
};

Settings read_settings(const kv_context* context)
{
    Settings s;
    s.t = kv_params_get_int(context, KV_KEY_INTENSITY_THRESHOLD, KV_DEFAULT_INTENSITY_THRESHOLD);
    s.circles = kv_params_get_int(context, KV_KEY_FAST_CIRCLES, KV_DEFAULT_FAST_CIRCLES);
    s.te = kv_params_get_int(context, KV_KEY_EXTREMUM_THRESHOLD, KV_DEFAULT_EXTREMUM_THRESHOLD);
    return s;
}

// The C1 tests of the pixels of one row, `count` pixels from `row` on: bit i
// of bright[x] is set when point i is brighter than c + t, of dark[x] when
// it is darker than c - t (c the pixel's value). A threshold beyond +-256
// decides every 8-bit comparison as +-256 does, so t is held there and the
// sums stay within 16 bits; sixteen pixels go at once through vectors of
// 16-bit lanes, the rest one by one.
KV_AVX2_CLONES
void circle_bits_row(const uint8_t* row, uint32_t count, const int32_t* c1, int32_t t, uint16_t* bright,
                     uint16_t* dark)
{
    typedef uint8_t bytes16 __attribute__((vector_size(16)));
    typedef int16_t lanes16 __attribute__((vector_size(32)));
    typedef uint16_t masks16 __attribute__((vector_size(32)));
    const int16_t th = int16_t(t < -256 ? -256 : t > 256 ? 256 : t);
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        bytes16 raw;
        std::memcpy(&raw, row + x, sizeof raw);
        const lanes16 c = __builtin_convertvector(raw, lanes16);
        const lanes16 hi = c + th, lo = c - th;
        masks16 b = {}, d = {}, bit = {};
        bit += 1;
        for (int i = 0; i < 16; ++i, bit += bit) {
            std::memcpy(&raw, row + x + c1[i], sizeof raw);
            const lanes16 v = __builtin_convertvector(raw, lanes16);
            b |= masks16(v > hi) & bit;
            d |= masks16(v < lo) & bit;
        }
        std::memcpy(bright + x, &b, sizeof b);
        std::memcpy(dark + x, &d, sizeof d);
    }
    for (; x < count; ++x) {
        const int32_t c = row[x];
        uint32_t b = 0, d = 0;
        for (int i = 0; i < 16; ++i) {
            const int32_t v = (row + x)[c1[i]];
            b |= uint32_t(v > c + th) << i;
            d |= uint32_t(v < c - th) << i;
        }
        bright[x] = uint16_t(b);
        dark[x] = uint16_t(d);
    }
}

// FAST score on C1 from the pixel's C1 tests (above): the largest sum of
// |p - c| over an arc of 12 cyclically consecutive points that are all
// brighter than c + t or all darker than c - t, divided by 12; 0 when no arc
// qualifies. *start receives the first position of the best arc.
//
// Arcs of equal sum: the starts are visited 0..15 and only a strictly larger
// sum replaces the best, so the lowest start of the tied arcs is reported.
// The sum of a start does not depend on the arc's polarity (with t >= 0 a
// start has at most one, as no point is both brighter and darker).
int32_t fast_score(const uint8_t* p, const int32_t* c1, uint32_t bright_bits, uint32_t dark_bits, int* start)
{
    const int32_t c = *p;
    // Any 12-point arc holds at least three of the compass points 0, 4, 8,
    // 12; their count adds up in bits 12..15 of the product.
    const auto compass = [](uint32_t bits) { return ((bits & 0x1111) * 0x1111) >> 12 & 0xF; };
    if (compass(bright_bits) < 3 && compass(dark_bits) < 3)
        return 0;
    // Bit a of the starts is set when the 12 bits a .. a + 11 (cyclically)
    // are: runs of 2, 4, 8, then 8 + 4.
    const auto arc_starts = [](uint32_t bits) {
        uint32_t r = bits | bits << 16;
        r &= r >> 1;
        r &= r >> 2;
        r &= r >> 4;
        r &= r >> 4;
        return r & 0xFFFF;
    };
    const uint32_t starts = arc_starts(bright_bits) | arc_starts(dark_bits);
    if (starts == 0)
        return 0;
    int32_t diff[16];
    for (int i = 0; i < 16; ++i) {
        const int32_t v = p[c1[i]];
        diff[i] = v > c ? v - c : c - v;
    }
    int32_t sum = 0;
    for (int i = 0; i < kArc; ++i)
        sum += diff[i];
    int32_t best = -1;
    for (int a = 0; a < 16; ++a) {
        if (((starts >> a) & 1) && sum > best) {
            best = sum;
            *start = a;
        }
        sum += diff[(a + kArc) & 15] - diff[a];
    }
    return best / kArc;
}

// The 12 points of a further circle at the positions of the best C1 arc:
// their sum of |p - c| div 12 when all are brighter than c + t or all darker
// than c - t, else -1.
int32_t arc_at(const uint8_t* p, const int32_t* ring, int start, int32_t t)
{
    const int32_t c = *p;
    int bright = 0, dark = 0;
    int32_t sum = 0;
    for (int m = 0; m < kArc; ++m) {
        const int32_t v = p[ring[(start + m) & 15]];
        bright += v > c + t;
        dark += v < c - t;
        sum += v > c ? v - c : c - v;
    }
    return bright == kArc || dark == kArc ? sum / kArc : -1;
}

// The response of the FAST-circle detector: the FAST score with one circle,
// else the circle score with two or three (more count as three).
int32_t circle_score(const uint8_t* p, const Rings& rings, int32_t t, int32_t circles, uint32_t bright,
                     uint32_t dark)
{
    int start = 0;
    const int32_t s1 = fast_score(p, rings.c1, bright, dark, &start);
    if (circles < 2 || s1 == 0)
        return s1;
    const int32_t a2 = arc_at(p, rings.c2, start, t);
    const int32_t s2 = a2 < 0 ? 0 : a2;
    if (circles == 2)
        return (s1 + s2) / 2;
    const int32_t s3 = arc_at(p, rings.c3, start, t);
    return s3 < 0 ? (s1 + s2) / 3 : (s1 + s2 + s3) / 3;
}

// The C1 arc sums of one pixel as the row pass below gives them: *best the
// first largest sum of |p - c| over the starts whose 12 C1 points are all
// brighter than c + t or all darker than c - t (-1 when there is none), and
// for two and three circles *sum2 / *sum3 the same arc's sum on C2 / C3 at
// that start when its 12 points pass (-1 when they do not). Serves the row
// pieces too short for the vectors.
void circle_sums_pixel(const uint8_t* p, const Rings& rings, int32_t t, int32_t circles, int16_t* best_out,
                       int16_t* sum2, int16_t* sum3)
{
    const int32_t c = *p;
    const int32_t th = t < -256 ? -256 : t > 256 ? 256 : t;
    const auto arc_starts = [&](const int32_t* ring) {
        uint32_t b = 0, d = 0;
        for (int i = 0; i < 16; ++i) {
            const int32_t v = p[ring[i]];
            b |= uint32_t(v > c + th) << i;
            d |= uint32_t(v < c - th) << i;
        }
        uint32_t r = b | b << 16, q = d | d << 16;
        r &= r >> 1;
        r &= r >> 2;
        r &= r >> 4;
        r &= r >> 4;
        q &= q >> 1;
        q &= q >> 2;
        q &= q >> 4;
        q &= q >> 4;
        return (r | q) & 0xFFFF;
    };
    const auto arc_sum = [&](const int32_t* ring, int start) {
        int32_t s = 0;
        for (int m = 0; m < kArc; ++m) {
            const int32_t v = p[ring[(start + m) & 15]];
            s += v > c ? v - c : c - v;
        }
        return s;
    };
    const uint32_t starts = arc_starts(rings.c1);
    int32_t best = -1;
    int start = 0;
    for (int a = 0; a < 16; ++a) {
        const int32_t sum = arc_sum(rings.c1, a);
        if (((starts >> a) & 1) && sum > best) {
            best = sum;
            start = a;
        }
    }
    *best_out = int16_t(best);
    *sum2 = *sum3 = -1;
    if (circles >= 2 && ((arc_starts(rings.c2) >> start) & 1))
        *sum2 = int16_t(arc_sum(rings.c2, start));
    if (circles >= 3 && ((arc_starts(rings.c3) >> start) & 1))
        *sum3 = int16_t(arc_sum(rings.c3, start));
}

// circle_score from the arc sums of the row pass.
int32_t circle_score_of_sums(int32_t best, int32_t sum2, int32_t sum3, int32_t circles)
{
    const int32_t s1 = best < 0 ? 0 : best / kArc;
    if (circles < 2 || s1 == 0)
        return s1;
    const int32_t s2 = sum2 < 0 ? 0 : sum2 / kArc;
    if (circles == 2)
        return (s1 + s2) / 2;
    return sum3 < 0 ? (s1 + s2) / 3 : (s1 + s2 + sum3 / kArc) / 3;
}

// The arc sums above for `count` pixels of a row from `row` on, sixteen
// pixels at once in 16-bit lanes (every sum is at most 12 x 255). Per ring:
// the point tests packed as bits, the starts of passing arcs found by
// and-ing rotated copies (runs of 2, 4, 8, 8 + 4), and the arc sums slid
// start by start. The starts are visited 0..15 and a lane takes a sum only
// when it is strictly larger, as the pixel-by-pixel search does, so ties go
// to the lowest start. A threshold beyond +-256 decides every 8-bit
// comparison as +-256 does. A last piece shorter than sixteen is done again
// as the sixteen pixels ending at `count` (same results for the overlap),
// or pixel by pixel when the row piece is shorter than that.
//
// Final: the circle scores themselves go to `response` (one byte a pixel)
// instead of the sums.
template <int Circles, bool Final>
inline __attribute__((always_inline)) void circle_sums_body(const uint8_t* row, uint32_t count, const Rings& rings,
                                                             int32_t t, int16_t* best_out, int16_t* sum2_out,
                                                             int16_t* sum3_out, uint8_t* response)
{
    typedef uint8_t bytes16 __attribute__((vector_size(16)));
    typedef int16_t lanes16 __attribute__((vector_size(32)));
    typedef uint16_t masks16 __attribute__((vector_size(32)));
    if (count < 16) {
        for (uint32_t x = 0; x < count; ++x) {
            if (Final) {
                int16_t best, sum2, sum3;
                circle_sums_pixel(row + x, rings, t, Circles, &best, &sum2, &sum3);
                response[x] = uint8_t(circle_score_of_sums(best, sum2, sum3, Circles));
            } else {
                circle_sums_pixel(row + x, rings, t, Circles, best_out + x, sum2_out + x, sum3_out + x);
            }
        }
        return;
    }
    const int16_t th = int16_t(t < -256 ? -256 : t > 256 ? 256 : t);
    for (uint32_t x0 = 0; x0 < count; x0 += 16) {
        const uint32_t x = x0 + 16 <= count ? x0 : count - 16;
        const uint8_t* p = row + x;
        bytes16 raw;
        std::memcpy(&raw, p, sizeof raw);
        const lanes16 c = __builtin_convertvector(raw, lanes16);
        const lanes16 hi = c + th, lo = c - th;
        lanes16 chosen = {};  // start of the best C1 arc
        lanes16 found[3] = {};  // the best C1 sum, the C2 and C3 sums at its start
        for (int ring = 0; ring < Circles; ++ring) {
            const int32_t* offsets = ring == 0 ? rings.c1 : ring == 1 ? rings.c2 : rings.c3;
            lanes16 diff[16];
            masks16 b = {}, d = {}, bit = {};
            bit += 1;
            for (int i = 0; i < 16; ++i, bit += bit) {
                std::memcpy(&raw, p + offsets[i], sizeof raw);
                const lanes16 v = __builtin_convertvector(raw, lanes16);
                b |= masks16(v > hi) & bit;
                d |= masks16(v < lo) & bit;
                diff[i] = v > c ? v - c : c - v;
            }
            b &= (b >> 1) | (b << 15);
            b &= (b >> 2) | (b << 14);
            b &= (b >> 4) | (b << 12);
            b &= (b >> 4) | (b << 12);
            d &= (d >> 1) | (d << 15);
            d &= (d >> 2) | (d << 14);
            d &= (d >> 4) | (d << 12);
            d &= (d >> 4) | (d << 12);
            const masks16 starts = b | d;
            lanes16 sum = diff[0];
            for (int i = 1; i < kArc; ++i)
                sum += diff[i];
            lanes16 kept = {};
            kept -= 1;
            masks16 bit_a = {};
            bit_a += 1;
            for (int a = 0; a < 16; ++a, bit_a += bit_a) {
                const lanes16 passes = lanes16((starts & bit_a) != 0);
                if (ring == 0) {
                    const lanes16 better = passes & lanes16(sum > kept);
                    kept = better ? sum : kept;
                    chosen = better ? lanes16{} + int16_t(a) : chosen;
                } else {
                    kept = chosen == int16_t(a) ? (passes ? sum : lanes16{} - 1) : kept;
                }
                sum += diff[(a + kArc) & 15] - diff[a];
            }
            found[ring] = kept;
            if (!Final) {
                int16_t* out = ring == 0 ? best_out : ring == 1 ? sum2_out : sum3_out;
                std::memcpy(out + x, &kept, sizeof kept);
            }
        }
        if (Final) {
            // circle_score_of_sums in the lanes.
            const lanes16 zero = {};
            const lanes16 s1 = (found[0] > zero ? found[0] : zero) / kArc;
            lanes16 score = s1;
            if (Circles >= 2) {
                const lanes16 s2 = (found[1] > zero ? found[1] : zero) / kArc;
                const lanes16 s3 = (found[2] > zero ? found[2] : zero) / kArc;
                const lanes16 both = Circles == 2 ? (s1 + s2) / 2 : (s1 + s2) / 3;
                const lanes16 all = Circles == 2 ? both : found[2] < zero ? both : (s1 + s2 + s3) / 3;
                score = s1 == zero ? zero : all;
            }
            const bytes16 bytes = __builtin_convertvector(score, bytes16);
            std::memcpy(response + x, &bytes, sizeof bytes);
        }
    }
}

// The row pass for one to three circles (more count as three), with the
// scores to `response` when it is given, else the sums.
#define KV_CIRCLE_SUMS_DISPATCH                                                         \
    if (response) {                                                                     \
        if (circles < 2)                                                                \
            circle_sums_body<1, true>(row, count, rings, t, best, sum2, sum3, response);  \
        else if (circles == 2)                                                          \
            circle_sums_body<2, true>(row, count, rings, t, best, sum2, sum3, response);  \
        else                                                                            \
            circle_sums_body<3, true>(row, count, rings, t, best, sum2, sum3, response);  \
    } else if (circles < 2) {                                                           \
        circle_sums_body<1, false>(row, count, rings, t, best, sum2, sum3, response);     \
    } else if (circles == 2) {                                                          \
        circle_sums_body<2, false>(row, count, rings, t, best, sum2, sum3, response);     \
    } else {                                                                            \
        circle_sums_body<3, false>(row, count, rings, t, best, sum2, sum3, response);     \
    }

KV_AVX2_CLONES
void circle_sums_row(const uint8_t* row, uint32_t count, const Rings& rings, int32_t t, int32_t circles,
                     int16_t* best, int16_t* sum2, int16_t* sum3, uint8_t* response)
{
    KV_CIRCLE_SUMS_DISPATCH
}

// The same built for the baseline processor only, for the equality tests.
__attribute__((noinline)) void circle_sums_row_baseline(const uint8_t* row, uint32_t count, const Rings& rings,
                                                        int32_t t, int32_t circles, int16_t* best, int16_t* sum2,
                                                        int16_t* sum3, uint8_t* response)
{
    KV_CIRCLE_SUMS_DISPATCH
}

#undef KV_CIRCLE_SUMS_DISPATCH

// Extremum score on ring A: all 16 outer points beyond c +- te and all 12
// inner points beyond c +- te/2 on the side of the first point; the mean
// distance from c over the 28 points, else 0. (A negative threshold could let
// points on the other side of c in and the mean go below 0; it scores 0.)
int32_t extremum_score(const uint8_t* p, const int32_t* ring, int32_t te)
{
    const int32_t c = *p;
    const int32_t h = te / 2;
    const int32_t first = p[ring[0]];
    int32_t sum = 0;
    if (first > c + te) {
        for (int i = 0; i < 28; ++i) {
            const int32_t v = p[ring[i]];
            if (v <= c + (i < kRingAOuter ? te : h))
                return 0;
            sum += v - c;
        }
    } else if (first < c - te) {
        for (int i = 0; i < 28; ++i) {
            const int32_t v = p[ring[i]];
            if (v >= c - (i < kRingAOuter ? te : h))
                return 0;
            sum += c - v;
        }
    } else {
        return 0;
    }
    return sum > 0 ? sum / 28 : 0;
}

// Calls score(p) for every pixel at least `margin` from each edge and stores
// it as the pixel's response.
template <typename Score>
void score_pixels(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t margin, uint8_t* response,
                  Score score)
{
    if (rows < 2 * margin + 1 || columns < 2 * margin + 1)
        return;
    for (uint32_t y = margin; y < rows - margin; ++y) {
        const size_t row = size_t(y) * columns;
        for (uint32_t x = margin; x < columns - margin; ++x)
            response[row + x] = uint8_t(score(pixels + row + x));
    }
}


// Calls score(p, best, sum2, sum3) for every pixel at least 4 from each
// edge, with the pixel's arc sums from the row pass (see circle_sums_row),
// and stores it as the pixel's response; the sums are taken a row piece at
// a time. With score nullptr the row pass stores the circle scores itself.
template <typename Score>
void score_circle_pixels(const uint8_t* pixels, uint32_t rows, uint32_t columns, const Rings& rings, int32_t t,
                         int32_t circles, bool baseline, uint8_t* response, Score score)
{
    constexpr bool final_scores = std::is_same_v<Score, std::nullptr_t>;
    constexpr uint32_t margin = 4, piece = 256;
    if (rows < 2 * margin + 1 || columns < 2 * margin + 1)
        return;
    int16_t best[piece], sum2[piece], sum3[piece];
    for (uint32_t y = margin; y < rows - margin; ++y) {
        const size_t row = size_t(y) * columns;
        for (uint32_t x0 = margin; x0 < columns - margin; x0 += piece) {
            const uint32_t count = std::min(piece, columns - margin - x0);
            uint8_t* out = final_scores ? response + row + x0 : nullptr;
            if (baseline)
                circle_sums_row_baseline(pixels + row + x0, count, rings, t, circles, best, sum2, sum3, out);
            else
                circle_sums_row(pixels + row + x0, count, rings, t, circles, best, sum2, sum3, out);
            if constexpr (!final_scores)
                for (uint32_t k = 0; k < count; ++k)
                    response[row + x0 + k] = uint8_t(score(pixels + row + x0 + k, best[k], sum2[k], sum3[k]));
        }
    }
}

// The plain form: the C1 tests a row piece at a time, then each pixel's
// score from them.
template <typename Score>
void score_circle_pixels_plain(const uint8_t* pixels, uint32_t rows, uint32_t columns, const Rings& rings,
                               int32_t t, uint8_t* response, Score score)
{
    constexpr uint32_t margin = 4, piece = 256;
    if (rows < 2 * margin + 1 || columns < 2 * margin + 1)
        return;
    uint16_t bright[piece], dark[piece];
    for (uint32_t y = margin; y < rows - margin; ++y) {
        const size_t row = size_t(y) * columns;
        for (uint32_t x0 = margin; x0 < columns - margin; x0 += piece) {
            const uint32_t count = std::min(piece, columns - margin - x0);
            circle_bits_row(pixels + row + x0, count, rings.c1, t, bright, dark);
            for (uint32_t k = 0; k < count; ++k)
                response[row + x0 + k] = uint8_t(score(pixels + row + x0 + k, bright[k], dark[k]));
        }
    }
}

}  // namespace

kv_status kv_detector_detect_circles_road(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                          uint32_t columns, uint8_t* response, kv_circle_road road)
{
    const Settings s = read_settings(context);
    const Rings rings(columns);
    if (road == KV_CIRCLE_ROAD_PLAIN) {
        score_circle_pixels_plain(pixels, rows, columns, rings, s.t, response,
                                  [&](const uint8_t* p, uint32_t bright, uint32_t dark) {
                                      return circle_score(p, rings, s.t, s.circles, bright, dark);
                                  });
        return KV_OK;
    }
    score_circle_pixels(pixels, rows, columns, rings, s.t, s.circles, road == KV_CIRCLE_ROAD_BASELINE, response,
                        nullptr);
    return KV_OK;
}

kv_status kv_detector_detect_fast_road(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, uint8_t* response, kv_circle_road road)
{
    const Settings s = read_settings(context);
    const Rings rings(columns);
    if (road == KV_CIRCLE_ROAD_PLAIN) {
        score_circle_pixels_plain(pixels, rows, columns, rings, s.t, response,
                                  [&](const uint8_t* p, uint32_t bright, uint32_t dark) {
                                      const int32_t e = extremum_score(p, rings.a, s.te);
                                      if (e >= 32)
                                          return e;
                                      const int32_t f = circle_score(p, rings, s.t, s.circles, bright, dark) / 8;
                                      return e > f ? e : f;
                                  });
        return KV_OK;
    }
    score_circle_pixels(pixels, rows, columns, rings, s.t, s.circles, road == KV_CIRCLE_ROAD_BASELINE, response,
                        [&](const uint8_t* p, int32_t best, int32_t sum2, int32_t sum3) {
                            const int32_t e = extremum_score(p, rings.a, s.te);
                            if (e >= 32)
                                return e;
                            const int32_t f = circle_score_of_sums(best, sum2, sum3, s.circles) / 8;
                            return e > f ? e : f;
                        });
    return KV_OK;
}

kv_status kv_detector_detect_circles(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, uint8_t* response)
{
    return kv_detector_detect_circles_road(context, pixels, rows, columns, response, KV_CIRCLE_ROAD_CHOSEN);
}

kv_status kv_detector_detect_fast(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                  uint32_t columns, uint8_t* response)
{
    return kv_detector_detect_fast_road(context, pixels, rows, columns, response, KV_CIRCLE_ROAD_CHOSEN);
}

kv_status kv_detector_detect_extremum(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                      uint32_t columns, uint8_t* response)
{
    const Settings s = read_settings(context);
    const Rings rings(columns);
    score_pixels(pixels, rows, columns, 3, response,
                 [&](const uint8_t* p) { return extremum_score(p, rings.a, s.te); });
    return KV_OK;
}

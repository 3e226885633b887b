/*
 * Follows the one-pixel curves of one layer bit of the region image and turns the grey values met
 * along them into record entries. curve_features scans for curve end points and traces each curve
 * through Image, clearing the layer bit at each visited point. Every point feeds a running sum, a
 * sum of steps and the streaming wavelet statistics, and for the dark layer also Events. The
 * wavelet state, the previous value and the event run carry over from one curve to the next, so
 * all curves act as one signal in scan order. Sums become means only after every curve is done.
 */
#include <cstdlib>

#include "core/kv_fixed.h"
#include "image/classify/kv_classifier_blocks.h"
#include "image/kv_raster_util.h"
#include "image/spectral/kv_codebook.h"
#include "image/spectral/kv_wavelet_stats.h"

namespace {

// The dark layer uses 640 .. 653 for its curve means, 654 .. 663 for the variance codebook, 664 ..
// 672 for the run codebook and 673 for the event share; the bright layer uses 674 .. 687 for its
// curve means.
constexpr int32_t kDarkBase = 640;
constexpr int32_t kBrightBase = 674;
constexpr int32_t kLevels = 7;  // the curve signal and the six wavelet pairs
constexpr int32_t kVarianceEntries = 654;
constexpr int32_t kRunEntries = 664;
constexpr int32_t kEventShare = 673;

// Codewords for the neighbourhood variance and the run length at an event; each event adds one to
// the entry of the codeword that kv_codebook_nearest picks.
constexpr int32_t kVarianceBook[10] = {30, 60, 120, 210, 360, 660, 1200, 2220, 4020, 7350};
constexpr int32_t kRunBook[9] = {2, 3, 4, 6, 8, 13, 21, 34, 56};

// Rounded quotient of non-negative sums, halves up, in 64 bits.
int32_t div_round_u(uint64_t a, uint64_t b)
{
    // b must be nonzero, and every caller checks its count first. Example: a = 7, b = 2 gives (7 +
    // 1) / 2 = 4.
    return int32_t(uint32_t((a + b / 2) / b));
}

struct Image {
    const uint8_t* pixels;
    uint8_t* region;
    int32_t rows, cols;
    bool inside(int32_t y, int32_t x) const { return y >= 0 && x >= 0 && y < rows && x < cols; }
    uint8_t grey(int32_t y, int32_t x) const { return pixels[size_t(y) * size_t(cols) + size_t(x)]; }
    uint8_t& at(int32_t y, int32_t x) const { return region[size_t(y) * size_t(cols) + size_t(x)]; }
    // Positions off the image count as carrying no bit, so tracing and the end-point test need no
    // border checks of their own.
    bool carries(int32_t y, int32_t x, uint8_t bit) const { return inside(y, x) && (at(y, x) & bit); }
    // Any nonzero region byte counts, not only the inside bit.
    bool in_region(int32_t y, int32_t x) const { return inside(y, x) && at(y, x) != 0; }
};

// The dark-curve events: a point brighter than its ring of eight, which is
// brighter than the partial ring at distance 2.
struct Events {
    int32_t* record;
    uint32_t events = 0;
    // Curve points since the last event, plus one after an event, never reset between curves:
    // events at the 3rd and the 7th point give runs 2 and 4.
    int32_t run = 0;

    void at_point(const Image& im, int32_t y, int32_t x, int32_t g)
    {
        static constexpr int8_t kEight[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
        // Twelve positions as the feature was defined, (0, 2) counted twice.
        static constexpr int8_t kTwelve[12][2] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {0, -1}, {2, 0},
                                                  {-2, 0},  {2, 1},  {-1, 1}, {0, 2},   {1, 2},  {0, 2}};
        static constexpr int8_t kRing[12][2] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {2, -1}, {-2, 0},
                                                {2, 0},   {-2, 1}, {2, 1},  {-1, 2},  {0, 2},  {1, 2}};
        auto region_mean = [&](const int8_t (*offsets)[2], int n) {
            int32_t sum = 0, count = 0;
            for (int k = 0; k < n; ++k)
                if (im.in_region(y + offsets[k][0], x + offsets[k][1])) {
                    sum += im.grey(y + offsets[k][0], x + offsets[k][1]);
                    ++count;
                }
            // With no listed position in the region the mean is 255, which no grey value can
            // exceed, so an event always has at least one value for the variance.
            return count ? kv_div_round(sum, count) : 255;
        };
        const int32_t m8 = region_mean(kEight, 8);
        const int32_t m12 = region_mean(kTwelve, 12);
        // An event needs g > m8 > m12; every other point only lengthens the run.
        if (!(m8 > m12 && g > m8)) {
            ++run;
            return;
        }
        // Holds at most twenty values: the in-region ones among the eight neighbours and the
        // twelve ring positions.
        int32_t values[20];
        int32_t n = 0;
        for (const auto& o : kEight)
            if (im.in_region(y + o[0], x + o[1]))
                values[n++] = im.grey(y + o[0], x + o[1]);
        for (const auto& o : kRing)
            if (im.in_region(y + o[0], x + o[1]))
                values[n++] = im.grey(y + o[0], x + o[1]);
        ++record[kVarianceEntries + kv_codebook_nearest(kv_variance_i32(values, n), kVarianceBook, 10)];
        ++record[kRunEntries + kv_codebook_nearest(run, kRunBook, 9)];
        ++events;
        run = 1;
    }

    void finish(uint32_t points)
    {
        // The codebook counts become shares per thousand events, e.g. 3 of 12 events give 250;
        // with no event they stay as counted. The event share is events over points times 40000,
        // e.g. 5 events on 200 points give 1000.
        if (events)
            for (int32_t e = kVarianceEntries; e < kEventShare; ++e)
                record[e] = div_round_u(1000ull * uint32_t(record[e]), events);
        if (points)
            record[kEventShare] = div_round_u(40000ull * events, points);
    }
};

// Follows every curve of one layer, feeding the grey values along it (times
// 32) to the level-0 sums and the streaming wavelet statistics.
void curve_features(const Image& im, uint8_t bit, int32_t* record, int32_t base, Events* events)
{
    kv_wavelet_state wave{};
    // The wavelet statistics accumulate into record pairs from base + 2 on, read as unsigned
    // 32-bit values.
    auto* acc = reinterpret_cast<uint32_t(*)[2]>(record + base + 2);
    uint32_t points = 0;
    int32_t previous = -1;  // no point yet: the first difference is 0

    auto visit = [&](int32_t y, int32_t x) {
        // Clearing the bit first keeps the trace from returning to this point and keeps the
        // curve's other end from starting a second trace.
        im.at(y, x) = uint8_t(im.at(y, x) & ~bit);
        const int32_t g = im.grey(y, x);
        const int32_t v = 32 * g;
        // ring[0] keeps the last sixteen values, its position advanced before each store.
        wave.pos[0] = uint8_t((wave.pos[0] + 1) & 15);
        wave.ring[0][wave.pos[0]] = v;
        reinterpret_cast<uint32_t&>(record[base]) += uint32_t(v);
        reinterpret_cast<uint32_t&>(record[base + 1]) += uint32_t(std::abs(v - (previous < 0 ? v : previous)));
        // previous is not reset between curves, so a curve's first step is taken from the last
        // point of the curve before it.
        previous = v;
        kv_wavelet_stats_step(acc, wave.ring, wave.pos, wave.prev, wave.toggle, wave.count);
        ++points;
        if (events)
            events->at_point(im, y, x, g);
    };

    static constexpr int8_t kStart[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    // Only interior pixels with exactly one neighbour carrying the bit start a trace, so a closed
    // loop without an end point is never followed and keeps its bits.
    for (int32_t sy = 1; sy + 1 < im.rows; ++sy)
        for (int32_t sx = 1; sx + 1 < im.cols; ++sx) {
            if (!im.carries(sy, sx, bit))
                continue;
            int neighbours = 0;
            for (const auto& o : kStart)
                neighbours += im.carries(sy + o[0], sx + o[1], bit);
            if (neighbours != 1)
                continue;

            int32_t y = sy, x = sx, dy = 0, dx = 0;
            visit(y, x);
            for (;;) {
                bool found = false;
                // The first step takes the first neighbour in kStart order.
                if (dy == 0 && dx == 0) {
                    for (const auto& o : kStart)
                        if (im.carries(y + o[0], x + o[1], bit)) {
                            dy = o[0];
                            dx = o[1];
                            found = true;
                            break;
                        }
                } else {
                    // A move with a horizontal part first tries the three pixels of the column
                    // ahead, keeping dx; a purely horizontal move that finds none ends the curve.
                    // Otherwise the three pixels of the row ahead are tried, keeping dy. Moving
                    // right, only the column x + 1 is tried; moving down-right, the column x + 1
                    // and then the row y + 1. A move straight up or down tries only the row ahead.
                    if (dx != 0) {
                        for (int32_t step = -1; step <= 1 && !found; ++step)
                            if (im.carries(y + step, x + dx, bit)) {
                                dy = step;
                                found = true;
                            }
                        if (!found && dy == 0)
                            break;
                    }
                    if (!found) {
                        for (int32_t step = -1; step <= 1 && !found; ++step)
                            if (im.carries(y + dy, x + step, bit)) {
                                dx = step;
                                found = true;
                            }
                    }
                }
                if (!found)
                    break;
                y += dy;
                x += dx;
                visit(y, x);
            }
        }

    // Means: level L's two sums by its count (the curve points for level 0).
    const uint32_t counts[kLevels] = {points,        wave.count[0], wave.count[1], wave.count[2],
                                      wave.count[3], wave.count[4], wave.count[5]};
    // Levels with a zero count keep their raw sums; each other level's two entries are divided,
    // rounded, by its count.
    for (int32_t level = 0; level < kLevels; ++level) {
        if (!counts[level])
            continue;
        for (int32_t entry : {base + level, base + kLevels + level})
            record[entry] = div_round_u(uint32_t(record[entry]), counts[level]);
    }
    if (events)
        events->finish(points);
}

}  // namespace

void kv_classifier_texture_features(const uint8_t* pixels, uint8_t* region, uint32_t rows, uint32_t cols,
                                    int32_t* record)
{
    // Only the dark layer records events, into a record that kv_classifier_features clears before
    // calling.
    Events events{record};
    curve_features({pixels, region, int32_t(rows), int32_t(cols)}, KV_REGION_DARK, record, kDarkBase, &events);
}

void kv_classifier_pattern_features(const uint8_t* pixels, uint8_t* region, uint32_t rows, uint32_t cols,
                                    int32_t* record)
{
    curve_features({pixels, region, int32_t(rows), int32_t(cols)}, KV_REGION_BRIGHT, record, kBrightBase, nullptr);
}

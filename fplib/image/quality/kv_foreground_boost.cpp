/*
 * Decides whether to boost an image's contrast, and at which grey level, from the grey-level
 * histogram of its darker blocks. kv_raster_normalise_blocks copies the source and keeps the
 * blocks whose mean lies under kv_boost_limit. It builds a 64-bin histogram of their pixels,
 * normalised to 1024, and hands it to kv_histogram_boost_threshold. That function smooths the
 * bins, finds extrema with kv_histogram_find_modes, cuts them to three modes with
 * kv_histogram_merge_modes and tests the first two modes. Only when the test passes is
 * kv_raster_count_bright_neighbours run on the copy, with the derived threshold.
 */
#include "image/quality/kv_foreground_boost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kv_work_mem.h"
#include "image/raster/neighbourhood/kv_spot_filters.h"
#include "image/segment/kv_block_segment.h"

namespace {

constexpr int kBins = 64;
// Marker values for a maximum and a minimum; 0 means an unmarked bin, so both must stay nonzero.
constexpr uint8_t kMaximum = 255, kMinimum = 1;

int32_t magnitude(int32_t v)
{
    return v < 0 ? -v : v;
}

// Index of whichever of a and b has the lower value; b on a tie.
int32_t lower_of(const int32_t* h, int32_t a, int32_t b)
{
    return h[a] < h[b] ? a : b;
}

// Mass of mode k above its valleys: the excess over the level from the
// previous valley (0 for the first mode) to its own valley.
int64_t mode_mass(const int32_t* h, const kv_histogram_modes& m, int k)
{
    const int32_t from = k == 0 ? 0 : m.valley[k - 1];
    const int32_t to = m.valley[k];
    // A mode whose peak sits at bin 0 is measured against its own valley alone; any other mode is
    // measured against the higher of its two valleys. Example: bins 2, 9, 12, 5, 3 between valleys
    // of 2 and 3 give level 3 and mass 6 + 9 + 2 = 17.
    const int32_t level = m.peak[k] == 0 ? h[to] : std::max(h[from], h[to]);
    int64_t mass = 0;
    for (int32_t j = from; j <= to; ++j)
        if (h[j] > level)
            mass += h[j] - level;
    return mass;
}

void drop_peak(kv_histogram_modes& m, int k)
{
    for (int i = k; i + 1 < m.count; ++i)
        m.peak[i] = m.peak[i + 1];
    --m.count;
}

// Must follow drop_peak: the loop is bounded by the already reduced count, so it shifts only the
// count - 1 valleys still in use.
void drop_valley(kv_histogram_modes& m, int k)
{
    for (int i = k; i + 1 < m.count; ++i)  // count already holds the peaks left
        m.valley[i] = m.valley[i + 1];
}

}  // namespace

uint32_t kv_boost_limit(const uint8_t* src, uint32_t rows, uint32_t cols)
{
    const std::size_t n = std::size_t(rows) * cols;
    const uint8_t brightest = n ? *std::max_element(src, src + n) : 0;
    if (brightest == 255)
        return 247;
    // Example: a brightest grey of 200 gives 192. A brightest grey of 5 gives 0, so no block mean
    // lies below it and nothing is counted.
    return brightest > 8 ? brightest - 8u : 0u;
}

void kv_histogram_find_modes(const int32_t* h, kv_histogram_modes* modes)
{
    int16_t slope[kBins];
    // The last slope is set to 0, so no extremum is ever marked at bin 63.
    for (int i = 0; i + 1 < kBins; ++i)
        slope[i] = int16_t(h[i + 1] - h[i]);
    slope[kBins - 1] = 0;

    uint8_t marker[kBins] = {};
    enum { neutral, rising, falling } state = neutral;
    // A marker goes on the first bin of each rising run (a minimum) and of each falling run (a
    // maximum). Flat slopes keep the state, so a plateau adds no marker.
    for (int i = 0; i < kBins; ++i) {
        const int16_t d = slope[i];
        if (d > 0 && state != rising) {
            marker[i] = kMinimum;
            state = rising;
        } else if (d < 0 && state != falling) {
            marker[i] = kMaximum;
            state = falling;
        }
    }

    // Three marked extrema within 7 of each other: the middle one goes, and
    // of the outer two the higher (around a maximum) or the lower (around a
    // minimum).
    int before = -1, last = -1;
    for (int i = 0; i < kBins; ++i) {
        if (!marker[i])
            continue;
        // Example: marked heights 40 (min), 45 (max), 41 (min) all lie within 7. The 45 goes, and
        // of 40 and 41 the higher, 41, goes too. 40 becomes the last marker, and the window
        // restarts, so two more markers are needed before the next test.
        if (before >= 0 && last >= 0 && magnitude(h[before] - h[last]) <= 7 && magnitude(h[last] - h[i]) <= 7) {
            const bool around_maximum = marker[last] == kMaximum;
            marker[last] = 0;
            int gone, kept;
            if (around_maximum)
                gone = h[i] <= h[before] ? before : i;
            else
                gone = h[before] <= h[i] ? before : i;
            kept = gone == before ? i : before;
            marker[gone] = 0;
            last = kept;
            before = -1;
        } else {
            before = last;
            last = i;
        }
    }

    modes->count = 0;
    int last_marked = -1;
    for (int i = 0; i < kBins; ++i) {
        if (!marker[i])
            continue;
        if (marker[i] == kMaximum) {
            if (modes->count == 8)
                break;
            if (modes->count > 0)
                modes->valley[modes->count - 1] = last_marked;
            modes->peak[modes->count++] = i;
        }
        last_marked = i;
    }
}

void kv_histogram_merge_modes(const int32_t* h, kv_histogram_modes* modes)
{
    kv_histogram_modes& m = *modes;
    // Each pass removes one of the first three modes, so three modes always remain at the end. The
    // least massive one goes; a tie between s0 and s1 drops mode 0, and a tie between s0 and s2
    // drops mode 2. When an inner mode goes, the valleys on both sides of it merge into the lower
    // one. Example: masses 50, 20, 80 drop mode 1.
    while (m.count >= 4) {
        const int64_t s0 = mode_mass(h, m, 0), s1 = mode_mass(h, m, 1), s2 = mode_mass(h, m, 2);
        if (s1 < s0 && s1 < s2) {
            m.valley[0] = lower_of(h, m.valley[0], m.valley[1]);
            drop_peak(m, 1);
            drop_valley(m, 1);
        } else if (s0 <= s1 && s0 < s2) {
            drop_peak(m, 0);
            drop_valley(m, 0);
        } else {
            m.valley[1] = lower_of(h, m.valley[1], m.valley[2]);
            drop_peak(m, 2);
            drop_valley(m, 2);
        }
    }
}

int kv_histogram_boost_threshold(const uint32_t* histogram, uint8_t* threshold)
{
    *threshold = 0;
    int32_t h[kBins];
    // Three-bin mean, and two-bin at each end, in integer division.
    h[0] = int32_t((histogram[0] + histogram[1]) >> 1);
    for (int i = 1; i + 1 < kBins; ++i)
        h[i] = int32_t((histogram[i - 1] + histogram[i] + histogram[i + 1]) / 3);
    h[kBins - 1] = int32_t((histogram[kBins - 2] + histogram[kBins - 1]) >> 1);

    kv_histogram_modes m;
    kv_histogram_find_modes(h, &m);
    // Two or fewer modes cannot be tested; three or more leave the merge as exactly three.
    if (m.count <= 2)
        return 0;
    kv_histogram_merge_modes(h, &m);

    const int32_t p0 = m.peak[0], p1 = m.peak[1], v0 = m.valley[0], v1 = m.valley[1];
    int64_t a = 0, b = 0;
    for (int32_t j = 0; j <= v0; ++j)
        a += h[j];
    for (int32_t j = v0 + 1; j <= v1; ++j)
        b += h[j];
    if (a + b == 0)
        return 0;
    // share is the dark mode's percentage of the mass up to the second valley.
    const int64_t share = a * 100 / (a + b);
    int64_t d = int64_t{p0} * h[v0];
    if (d == 0)
        d = 1;
    // d is held at 1 so that a peak at bin 0 or an empty valley cannot divide by zero. Example: p0
    // 8, p1 30, h[v0] 10 and share 40 give 22 * 40 / 80 = 11, which is above 5.
    if (!((p1 - p0) * share / d > 5 && p1 > 22 && share > 20))
        return 0;

    // Walks down from the first valley until the bins gathered exceed a twentieth of the dark
    // mass, stopping at bin 1 at the lowest; a valley at bin 0 gives 0. The bin becomes a grey
    // level as j * 255 >> 6, so bin 10 gives 39.
    int32_t j = v0;
    if (v0 != 0) {
        int64_t acc = h[v0];
        while (acc <= a / 20 && j - 1 != 0) {
            --j;
            acc += h[j];
        }
    } else {
        j = 0;
    }
    *threshold = uint8_t((j * 255) >> 6);
    return 1;
}

int kv_raster_normalise_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t block)
{
    const std::size_t n = std::size_t(rows) * cols;
    // The destination always receives the copy, so an answer of 0 still leaves a usable image.
    // Equal pointers skip the copy, and memmove allows overlapping buffers.
    if (dst != src && n)
        std::memmove(dst, src, n);
    if (block == 0)
        return 0;
    const uint32_t brows = rows / block, bcols = cols / block;
    kv_work_mem work(nullptr);
    uint8_t* means = work.take<uint8_t>(std::size_t(brows) * bcols);
    if (work.failed())
        return 0;
    // Means are read before the destination changes, so a shared buffer still yields the
    // original's block means.
    kv_raster_block_mean(src, rows, cols, block, brows, bcols, means);
    const uint32_t limit = kv_boost_limit(src, rows, cols);

    uint32_t histogram[kBins] = {};
    uint64_t counted = 0;
    for (uint32_t i = 0; i < brows; ++i)
        for (uint32_t j = 0; j < bcols; ++j) {
            // Only blocks under the limit count. Pixels in partial blocks at the right and bottom
            // edges never enter the histogram.
            if (means[std::size_t(i) * bcols + j] >= limit)
                continue;
            for (uint32_t r = i * block; r < (i + 1) * block; ++r)
                for (uint32_t c = j * block; c < (j + 1) * block; ++c)
                    ++histogram[src[std::size_t(r) * cols + c] >> 2];
            counted += uint64_t{block} * block;
        }
    if (counted == 0)
        return 0;
    // Example: 300 pixels in one bin out of 14400 counted give 300 * 1024 / 14400 = 21.
    for (uint32_t& bin : histogram)
        bin = uint32_t(uint64_t{bin} * 1024 / counted);

    uint8_t threshold = 0;
    if (!kv_histogram_boost_threshold(histogram, &threshold))
        return 0;
    // Runs in place on the destination, which by now holds the source copy.
    kv_raster_count_bright_neighbours(dst, rows, cols, threshold);
    return 1;
}

int kv_raster_normalise_blocks12(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst)
{
    return kv_raster_normalise_blocks(src, rows, cols, dst, 12);
}

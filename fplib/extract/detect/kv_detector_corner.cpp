// The corner detector: the smaller eigenvalue of the smoothed structure
// tensor, its strict local maxima at three strictness levels, each oriented
// along the local ridge and turned to the side of its direction histogram's
// peak.
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "core/kv_transform.h"
#include "extract/detect/kv_detector.h"
#include "extract/detect/kv_keypoint_orient.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/raster/neighbourhood/kv_gradients.h"

namespace {

// Radius of the disc of the final orientation (dx^2 + dy^2 <= 20).
constexpr int32_t kOrientRadius = 4;
// Band of the local maxima.
constexpr uint32_t kMaximaBorder = 4;

// Offsets (dx, dy) of the level-2 disc dx^2 + dy^2 <= 13 outside the 3x3
// neighbourhood (the 7x7 square without its corners and its centre 3x3).
struct DiscOffsets {
    // Column and row offsets of the disc points, in row-major order from the top row; only the
    // first n entries are written.
    int8_t dx[36];
    int8_t dy[36];
    int n = 0;
    // Runs at compile time for kDisc; dx() and dy() zero both arrays before the loop fills them.
    constexpr DiscOffsets() : dx(), dy()
    {
        // Of the 49 points of the 7x7 square, the four corners fail the radius test (9 + 9 = 18 >
        // 13) and the centre 3x3 is excluded, leaving 36; (3, 2) with 9 + 4 = 13 stays in.
        for (int y = -3; y <= 3; ++y)
            for (int x = -3; x <= 3; ++x)
                if (x * x + y * y <= 13 && (x < -1 || x > 1 || y < -1 || y > 1)) {
                    dx[n] = int8_t(x);
                    dy[n] = int8_t(y);
                    ++n;
                }
    }
};
constexpr DiscOffsets kDisc;
// Ties the arrays' size of 36 to the number of points the loop actually produces.
static_assert(kDisc.n == 36);

// Tests r against its neighbours with strict greater-than: level 0 the four direct ones, level 1
// also the diagonals, level 2 also the 36 disc points, whose linear offsets for this row length
// are in disc. For level 2, r must be at least 3 pixels from every edge.
bool is_strict_maximum(const int16_t* r, uint32_t columns, int level, const int32_t* disc)
{
    const int32_t v = *r;
    const int32_t c = int32_t(columns);
    // Negative responses are never maxima, and a tie with any neighbour rejects the pixel, so a
    // plateau yields none.
    if (v < 0 || v <= r[-c] || v <= r[c] || v <= r[-1] || v <= r[1])
        return false;
    if (level >= 1 && (v <= r[-c - 1] || v <= r[-c + 1] || v <= r[c - 1] || v <= r[c + 1]))
        return false;
    if (level >= 2)
        for (int i = 0; i < kDisc.n; ++i)
            if (v <= r[disc[i]])
                return false;
    return true;
}

// Forwards the level to kv_corner_detect without an allocator argument.
kv_status corner_entry(const uint8_t* pixels, uint32_t rows, uint32_t columns, int level,
                       kv_keypoint_candidate** out, uint32_t* count)
{
    return kv_corner_detect(pixels, rows, columns, level, out, count);
}

}  // namespace

// Builds the structure tensor per pixel: the pixels are smoothed twice, then come their gradients
// and the three gradient products, each product smoothed once. The response is the smaller
// eigenvalue m - sqrt(m^2 - det), with m half the trace. When smoothed is given, it receives the
// twice-smoothed pixels. The 2-pixel border, and images under 5 pixels on a side, respond 0.
kv_status kv_corner_response(const uint8_t* pixels, uint32_t rows, uint32_t columns, int16_t* response,
                             uint8_t* smoothed, kv_alloc_fn alloc)
{
    const size_t n = size_t(rows) * columns;
    // An empty image leaves response untouched.
    if (n == 0)
        return KV_OK;
    kv_work_mem work(alloc);
    uint8_t* copy = smoothed ? smoothed : work.take<uint8_t>(n);
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    int16_t* ixx = work.take<int16_t>(n);
    int16_t* iyy = work.take<int16_t>(n);
    int16_t* ixy = work.take<int16_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // Smoothing works in place on the copy, so pixels is never written.
    std::memcpy(copy, pixels, n);
    for (int pass = 0; pass < 2; ++pass) {
        const kv_status s = kv_filter_smooth3x3(copy, rows, columns, copy, kv_smooth_kernel::binomial, alloc);
        if (s != KV_OK)
            return s;
    }
    kv_raster_gradients(copy, rows, columns, gx, gy);
    for (size_t i = 0; i < n; ++i) {
        const int16_t a = gx[i], b = gy[i];
        // The gradients are int8, so each product lies within -16256..16384 and fits int16.
        ixx[i] = int16_t(a * a);
        iyy[i] = int16_t(b * b);
        ixy[i] = int16_t(a * b);
    }
    for (int16_t* m : {ixx, iyy, ixy}) {
        const kv_status s = kv_filter_smooth3x3(m, rows, columns, m, kv_smooth_kernel::binomial, alloc);
        if (s != KV_OK)
            return s;
    }
    // Zeroing first keeps the border and every rejected pixel at 0.
    std::memset(response, 0, n * sizeof(int16_t));
    if (rows < 5 || columns < 5)
        return KV_OK;
    for (uint32_t y = 2; y < rows - 2; ++y)
        for (uint32_t x = 2; x < columns - 2; ++x) {
            const size_t i = size_t(y) * columns + x;
            // Summing in int32 avoids int16 overflow before the halving.
            const int64_t m = (int32_t(ixx[i]) + iyy[i]) / 2;
            const int64_t det = int64_t{ixx[i]} * iyy[i] - int64_t{ixy[i]} * ixy[i];
            // Up to the truncation of m, m^2 - det equals ((ixx - iyy)/2)^2 + ixy^2, the squared
            // half-gap between the two eigenvalues.
            const int64_t d = m * m - det;
            // The rounded root of d stays below m only when d <= m^2 - m,
            // that is det >= m; every other pixel responds 0, root or not.
            if (d < 0 || det < m)
                continue;
            // Example: ixx 100, iyy 36 and ixy 0 give m 68, det 3600, d 1024, root 32 and a
            // response of 36, the smaller eigenvalue.
            const int64_t v = m - kv_isqrt_round(uint32_t(d));
            response[i] = int16_t(v > 0 ? v : 0);
        }
    return KV_OK;
}

// Finds strict local maxima of response at the given level, in the band 4 pixels in from each
// edge. It sorts them with kv_local_maximum_order_score and turns each into a candidate classified
// on pixels. Columns come before rows in the arguments. On success the caller owns *out; with no
// maxima it stays null and *count stays 0.
kv_status kv_select_local_maxima(const uint8_t* pixels, const int16_t* response, uint32_t columns,
                                 uint32_t rows, int level, kv_keypoint_candidate** out, uint32_t* count,
                                 kv_alloc_fn alloc)
{
    if (!out || !count)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *count = 0;
    // No band is left inside the border, so there is nothing to search.
    if (rows <= 2 * kMaximaBorder || columns <= 2 * kMaximaBorder)
        return KV_OK;
    const kv_alloc_fn allocate = alloc ? alloc : kv_malloc;
    // Strict maxima over the four direct neighbours never touch, so at most
    // every second pixel of the band is one.
    const size_t band = size_t(rows - 2 * kMaximaBorder) * (columns - 2 * kMaximaBorder);
    auto* maxima = static_cast<kv_local_maximum*>(allocate((band / 2 + 1) * sizeof(kv_local_maximum)));
    if (!maxima)
        return KV_ERR_NO_MEMORY;
    int32_t disc[36];
    for (int i = 0; i < kDisc.n; ++i)
        disc[i] = int32_t(kDisc.dy[i]) * int32_t(columns) + kDisc.dx[i];
    uint32_t n = 0;
    for (uint32_t y = kMaximaBorder; y < rows - kMaximaBorder; ++y)
        for (uint32_t x = kMaximaBorder; x < columns - kMaximaBorder; ++x) {
            const int16_t* r = response + size_t(y) * columns + x;
            if (is_strict_maximum(r, columns, level, disc))
                maxima[n++] = {uint16_t(x), uint16_t(y), *r};
        }
    // When nothing is found, the scratch list is freed and the outputs stay null and 0.
    if (n == 0) {
        kv_free(maxima);
        return KV_OK;
    }
    auto* candidates = static_cast<kv_keypoint_candidate*>(allocate(size_t(n) * sizeof(kv_keypoint_candidate)));
    if (!candidates) {
        kv_free(maxima);
        return KV_ERR_NO_MEMORY;
    }
    // Sorting before the conversion makes the candidates follow the score order.
    kv_sort(maxima, n, sizeof(kv_local_maximum), kv_local_maximum_order_score);
    for (uint32_t i = 0; i < n; ++i) {
        const kv_local_maximum& m = maxima[i];
        // The score is the response divided by 16 in its low eight bits, e.g. 1000 gives 62; the
        // third and last fields start at 0.
        candidates[i] = {m.x, m.y, 0, uint8_t((m.score / 16) & 0xFF),
                         kv_keypoint_classify(pixels, rows, columns, m.x, m.y), 0};
    }
    kv_free(maxima);
    *out = candidates;
    *count = n;
    return KV_OK;
}

// Computes the response with the twice-smoothed pixels kept in copy, then selects maxima at level
// and classifies them on that copy. Each corner then gets a histogram angle, followed by the
// tensor axis at radius 4 from gradients of the pixels smoothed once. That axis is turned by 64
// toward the histogram angle. The caller frees *out with kv_free.
kv_status kv_corner_detect(const uint8_t* pixels, uint32_t rows, uint32_t columns, int level,
                           kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc)
{
    if (!out || !count)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *count = 0;
    const size_t n = size_t(rows) * columns;
    // An empty image succeeds before pixels is checked, so a null pixels is accepted there.
    if (n == 0)
        return KV_OK;
    if (!pixels)
        return KV_ERR_BAD_ARGUMENT;
    kv_work_mem work(alloc);
    uint8_t* copy = work.take<uint8_t>(n);
    int16_t* response = work.take<int16_t>(n);
    int8_t* gx = work.take<int8_t>(n);
    int8_t* gy = work.take<int8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // Passing copy makes it receive the twice-smoothed pixels used by both the selection and the
    // histogram.
    kv_status s = kv_corner_response(pixels, rows, columns, response, copy, alloc);
    if (s != KV_OK)
        return s;
    // A failed allocation here is reported as such, never as an image
    // without corners.
    kv_keypoint_candidate* candidates = nullptr;
    uint32_t found = 0;
    s = kv_select_local_maxima(copy, response, columns, rows, level, &candidates, &found, alloc);
    if (s != KV_OK || found == 0)
        return s;
    // The side of each corner from its direction histogram on the
    // twice-smoothed copy, the axis from the tensor of the pixels smoothed
    // once.
    s = kv_keypoints_orient_histogram(copy, columns, rows, candidates, found, alloc);
    // copy is overwritten only after the histogram has read it; swapping these steps would feed
    // the histogram the once-smoothed pixels.
    if (s == KV_OK)
        s = kv_filter_smooth3x3(pixels, rows, columns, copy, kv_smooth_kernel::binomial, alloc);
    if (s != KV_OK) {
        // On any failure the candidates are freed and the outputs stay null and 0.
        kv_free(candidates);
        return s;
    }
    kv_raster_gradients(copy, rows, columns, gx, gy);
    for (uint32_t i = 0; i < found; ++i) {
        kv_keypoint_candidate& c = candidates[i];
        const int32_t a = kv_orient_at_point(gx, gy, rows, columns, c.y, c.x, kOrientRadius);
        // Of a + 64 and a - 64, the first is kept when kv_angle_diff puts it under 64 from the
        // histogram angle, else the second; the uint8_t cast wraps, so an a of 10 gives 74 or 202.
        c.angle = uint8_t(kv_angle_diff(a + 64, c.angle) < 64 ? a + 64 : a - 64);
    }
    *out = candidates;
    *count = found;
    return KV_OK;
}

// The default corner detector uses level 2, the strictest; the context is not read.
kv_status kv_detector_detect_corner(const kv_context* /*context*/, const uint8_t* pixels, uint32_t rows,
                                    uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return corner_entry(pixels, rows, columns, 2, out, count);
}

kv_status kv_detector_detect_corner_l0(const kv_context* /*context*/, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return corner_entry(pixels, rows, columns, 0, out, count);
}

kv_status kv_detector_detect_corner_l1(const kv_context* /*context*/, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return corner_entry(pixels, rows, columns, 1, out, count);
}

// The pipelines of the response-map detectors, the collection of their
// candidates, the classification of a keypoint's surroundings and the
// detector entries built from operation objects.
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/kv_context.h"
#include "core/kv_kept.h"
#include "core/kv_settings.h"
#include "extract/detect/kv_detector.h"
#include "extract/detect/kv_keypoint_orient.h"
#include "image/filters/kv_smooth3x3.h"
#include "image/raster/stats/kv_local_extrema.h"

namespace {

// Common start of the entries: outputs cleared; true when there is work.
bool begin(const uint8_t* pixels, uint32_t rows, uint32_t columns, kv_keypoint_candidate** out,
           uint32_t* count, kv_status* status)
{
    *status = KV_OK;
    // Null outputs can't be cleared, so they fail before anything else.
    if (!out || !count) {
        *status = KV_ERR_BAD_ARGUMENT;
        return false;
    }
    *out = nullptr;
    *count = 0;
    // An empty image is success with no candidates; this is checked before pixels, so a null
    // pointer is accepted for it.
    if (rows == 0 || columns == 0)
        return false;
    if (!pixels) {
        *status = KV_ERR_BAD_ARGUMENT;
        return false;
    }
    return true;
}

// Applies the binomial 3x3 smoothing in place, `times` passes over; a count of zero or less leaves
// the raster as it is.
kv_status smooth_times(uint8_t* raster, uint32_t rows, uint32_t columns, int32_t times, kv_alloc_fn alloc)
{
    for (int32_t i = 0; i < times; ++i) {
        const kv_status s = kv_filter_smooth3x3(raster, rows, columns, raster, kv_smooth_kernel::binomial, alloc);
        if (s != KV_OK)
            return s;
    }
    return KV_OK;
}

// Detect into a zeroed map, collect with the border, classify on `pixels`,
// orient on `orient_pixels`.
kv_status detect_collect_orient(const kv_context* context, const uint8_t* pixels, const uint8_t* detect_pixels,
                                const uint8_t* orient_pixels, uint8_t* response, uint32_t rows, uint32_t columns,
                                int ignore_valley, kv_detect_fn detect, kv_orient_fn orient,
                                kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc)
{
    // Detectors write only where they respond, and the intensity detector also skips entries
    // already nonzero, so the map must start at zero.
    std::memset(response, 0, size_t(rows) * columns);
    kv_status s = detect(context, detect_pixels, rows, columns, response);
    if (s != KV_OK)
        return s;
    kv_keypoint_candidate* candidates = nullptr;
    uint32_t n = 0;
    // Classification uses the unsmoothed pixels even when detection ran on a smoothed copy.
    s = kv_keypoints_collect(pixels, response, rows, columns, KV_DETECTOR_BORDER, ignore_valley, &candidates, &n,
                             alloc);
    if (s != KV_OK)
        return s;
    // This also runs when no candidate was collected, with a null array and a count of 0.
    s = orient(context, orient_pixels, rows, columns, candidates, n);
    if (s != KV_OK) {
        // On orientation failure the candidates are released, leaving the outputs null and 0.
        kv_free(candidates);
        return s;
    }
    *out = candidates;
    *count = n;
    return KV_OK;
}

}  // namespace

// Detects on the pixels smoothed once, and orients and classifies on the pixels themselves.
kv_status kv_detect_pipeline_plain(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                   uint32_t columns, kv_detect_fn detect, kv_orient_fn orient,
                                   kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc)
{
    kv_status status;
    if (!begin(pixels, rows, columns, out, count, &status))
        return status;
    // Any nonzero setting becomes 1.
    const int ignore_valley = kv_params_get_int(context, KV_KEY_IGNORE_VALLEY, 0) != 0;
    kv_work_mem work(alloc);
    const size_t n = size_t(rows) * columns;
    uint8_t* smoothed = work.take<uint8_t>(n);
    uint8_t* response = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    status = kv_filter_smooth3x3(pixels, rows, columns, smoothed, kv_smooth_kernel::binomial, alloc);
    if (status != KV_OK)
        return status;
    return detect_collect_orient(context, pixels, smoothed, pixels, response, rows, columns, ignore_valley, detect,
                                 orient, out, count, alloc);
}

// Detects on a copy smoothed by the corner-blur count and orients on one smoothed by the
// direction-blur count; both counts are read from the context with their defaults. Classification
// stays on the raw pixels.
kv_status kv_detect_pipeline_blurred(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, kv_detect_fn detect, kv_orient_fn orient,
                                     kv_keypoint_candidate** out, uint32_t* count, kv_alloc_fn alloc)
{
    kv_status status;
    if (!begin(pixels, rows, columns, out, count, &status))
        return status;
    const int ignore_valley = kv_params_get_int(context, KV_KEY_IGNORE_VALLEY, 0) != 0;
    const int32_t corner_blurs = kv_params_get_int(context, KV_KEY_CORNER_BLURS, KV_DEFAULT_CORNER_BLURS);
    const int32_t direction_blurs =
        kv_params_get_int(context, KV_KEY_DIRECTION_BLURS, KV_DEFAULT_DIRECTION_BLURS);
    kv_work_mem work(alloc);
    const size_t n = size_t(rows) * columns;
    uint8_t* detect_pixels = work.take<uint8_t>(n);
    uint8_t* response = work.take<uint8_t>(n);
    // Without smoothing passes the orientation's copy would equal the pixels.
    uint8_t* orient_pixels = direction_blurs > 0 ? work.take<uint8_t>(n) : nullptr;
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    // Each copy starts from the raw pixels, so the two blur counts act independently.
    std::memcpy(detect_pixels, pixels, n);
    status = smooth_times(detect_pixels, rows, columns, corner_blurs, alloc);
    if (status != KV_OK)
        return status;
    if (orient_pixels) {
        std::memcpy(orient_pixels, pixels, n);
        status = smooth_times(orient_pixels, rows, columns, direction_blurs, alloc);
        if (status != KV_OK)
            return status;
    }
    return detect_collect_orient(context, pixels, detect_pixels, orient_pixels ? orient_pixels : pixels, response,
                                 rows, columns, ignore_valley, detect, orient, out, count, alloc);
}

// Thins response in place to its local maxima outside border, then lists each surviving nonzero
// pixel in row-major order as a candidate. The response value is its score and pixels gives its
// class; valleys are dropped when ignore_valley is set. With no candidate the outputs stay null
// and 0; otherwise the caller frees *out with kv_free.
kv_status kv_keypoints_collect(const uint8_t* pixels, uint8_t* response, uint32_t rows, uint32_t columns,
                               uint32_t border, int ignore_valley, kv_keypoint_candidate** out,
                               uint32_t* count, kv_alloc_fn alloc)
{
    if (!out || !count)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *count = 0;
    uint32_t survivors = 0;
    // The output is the same map, and survivors bounds how many candidates can be written.
    const kv_status s = kv_raster_local_maxima(response, rows, columns, border, response, &survivors, alloc);
    if (s != KV_OK)
        return s;
    // With no survivors, or a band with no interior, there is nothing to allocate.
    if (survivors == 0 || rows <= 2 * border || columns <= 2 * border)
        return KV_OK;
    auto* candidates = static_cast<kv_keypoint_candidate*>(
        (alloc ? alloc : kv_malloc)(size_t(survivors) * sizeof(kv_keypoint_candidate)));
    if (!candidates)
        return KV_ERR_NO_MEMORY;
    uint32_t n = 0;
    // The n < survivors guard stops the scan once the array is full, so writes never pass the
    // allocation.
    for (uint32_t y = border; y < rows - border && n < survivors; ++y) {
        const uint8_t* row = response + size_t(y) * columns;
        for (uint32_t x = border; x < columns - border && n < survivors; ++x) {
            if (row[x] == 0)
                continue;
            const uint8_t cls = kv_keypoint_classify(pixels, rows, columns, x, y);
            if (cls == KV_KEYPOINT_VALLEY && ignore_valley)
                continue;
            candidates[n++] = {uint16_t(x), uint16_t(y), 0, row[x], cls, 0};
        }
    }
    // All survivors may have been skipped as valleys, leaving nothing to return.
    if (n == 0) {
        kv_free(candidates);
        return KV_OK;
    }
    *out = candidates;
    *count = n;
    return KV_OK;
}

namespace {
// The class from the 11 x 11 window's pixel sum and count: the 3 x 3
// neighbourhood's pixels at or above the window's mean (integer division).
uint8_t classify_from_sum(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t x, uint32_t y,
                          uint32_t sum, uint32_t n)
{
    // Compares each pixel of the clipped 3x3 neighbourhood with the window mean: 8 or 9 at or
    // above it give a valley, 0 or 1 a ridge, anything else mixed. Example: a sum of 12100 over
    // 121 pixels gives a mean of 100.
    const uint32_t mean = sum / n;
    const uint32_t r0 = y > 1 ? y - 1 : 0u, r1 = y + 1 < rows ? y + 1 : rows - 1;
    const uint32_t c0 = x > 1 ? x - 1 : 0u, c1 = x + 1 < columns ? x + 1 : columns - 1;
    uint32_t at_or_above = 0;
    for (uint32_t r = r0; r <= r1; ++r) {
        const uint8_t* row = pixels + size_t(r) * columns;
        for (uint32_t c = c0; c <= c1; ++c)
            at_or_above += row[c] >= mean;
    }
    if (at_or_above >= 8)
        return KV_KEYPOINT_VALLEY;
    return at_or_above <= 1 ? KV_KEYPOINT_RIDGE : KV_KEYPOINT_MIXED;
}
}  // namespace

// Takes the SSE2 sum when the whole 11 x 11 window and its 16-byte row loads fit, and the plain
// version otherwise; both give the same class.
uint8_t kv_keypoint_classify(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t x, uint32_t y)
{
#if defined(__SSE2__)
    // A window wholly inside the image, with 16 readable bytes from its
    // first column: each row's 11 pixels summed at once (the five bytes past
    // the window masked off), the same integer sum as pixel by pixel.
    if (x >= 5 && y >= 5 && y + 5 < rows && uint64_t{x} + 11 <= columns) {
        // Keeps the window's 11 bytes of each 16-byte load.
        const __m128i keep = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0);
        const uint8_t* row = pixels + size_t(y - 5) * columns + (x - 5);
        __m128i total = _mm_setzero_si128();
        for (int r = 0; r < 11; ++r, row += columns) {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), keep);
            // Against zero, _mm_sad_epu8 sums bytes 0..7 into the low 64-bit lane and bytes 8..15
            // into the high one; the lanes accumulate over the 11 rows.
            total = _mm_add_epi64(total, _mm_sad_epu8(v, _mm_setzero_si128()));
        }
        // The two lane sums are added; the total is at most 121 * 255 = 30855.
        const uint32_t sum = uint32_t(_mm_cvtsi128_si32(total)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
        // Here the window lies wholly inside, so its count is the full 121 and the 3x3
        // neighbourhood is never clipped.
        return classify_from_sum(pixels, rows, columns, x, y, sum, 121);
    }
#endif
    // Near the borders, or without SSE2, the clipped window is summed pixel by pixel.
    return kv_keypoint_classify_plain(pixels, rows, columns, x, y);
}

// The classification as first written, window sums pixel by pixel: the
// reference of the equality test.
uint8_t kv_keypoint_classify_plain(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t x, uint32_t y)
{
    // Window [c - r, c + r] clipped to [0, size - 1].
    struct Span {
        uint32_t lo, hi;
    };
    const auto span = [](uint32_t c, uint32_t r, uint32_t size) {
        return Span{c > r ? c - r : 0u, c + r < size ? c + r : size - 1};
    };
    // A point outside the image has no window to divide by.
    if (x >= columns || y >= rows)
        return KV_KEYPOINT_RIDGE;  // an empty window
    // Both spans clip to the image; e.g. x 2 in 100 columns gives [0, 7], 8 columns.
    const Span wy = span(y, 5, rows), wx = span(x, 5, columns);
    uint32_t sum = 0;
    for (uint32_t r = wy.lo; r <= wy.hi; ++r) {
        const uint8_t* row = pixels + size_t(r) * columns;
        for (uint32_t c = wx.lo; c <= wx.hi; ++c)
            sum += row[c];
    }
    // This is the clipped window's pixel count, never 0 because the point is inside.
    const uint32_t n = (wy.hi - wy.lo + 1) * (wx.hi - wx.lo + 1);
    const uint32_t mean = sum / n;
    // At a corner pixel such as (0, 0) the neighbourhood has only 4 pixels, so it can never reach
    // 8 and is never a valley.
    const Span ny = span(y, 1, rows), nx = span(x, 1, columns);
    uint32_t at_or_above = 0;
    for (uint32_t r = ny.lo; r <= ny.hi; ++r) {
        const uint8_t* row = pixels + size_t(r) * columns;
        for (uint32_t c = nx.lo; c <= nx.hi; ++c)
            at_or_above += row[c] >= mean;
    }
    if (at_or_above >= 8)
        return KV_KEYPOINT_VALLEY;
    return at_or_above <= 1 ? KV_KEYPOINT_RIDGE : KV_KEYPOINT_MIXED;
}

// Each table binds a pipeline, a detector and an orientation; all five orient with the structure
// tensor, and only fast uses the plain pipeline.
const kv_detector_ops kv_detector_ops_circles = {kv_detect_pipeline_blurred, kv_detector_detect_circles,
                                                 kv_keypoints_orient_tensor};
const kv_detector_ops kv_detector_ops_fast = {kv_detect_pipeline_plain, kv_detector_detect_fast,
                                              kv_keypoints_orient_tensor};
const kv_detector_ops kv_detector_ops_fast_blurred = {kv_detect_pipeline_blurred, kv_detector_detect_fast,
                                                      kv_keypoints_orient_tensor};
const kv_detector_ops kv_detector_ops_intensity = {kv_detect_pipeline_blurred, kv_detector_detect_intensity,
                                                   kv_keypoints_orient_tensor};
const kv_detector_ops kv_detector_ops_extremum = {kv_detect_pipeline_blurred, kv_detector_detect_extremum,
                                                  kv_keypoints_orient_tensor};

// Runs the pipeline of ops with its detector and orientation. A null ops clears whichever outputs
// are given and fails with a bad-argument status.
kv_status kv_detector_create(const kv_detector_ops* ops, const kv_context* context, const uint8_t* pixels,
                             uint32_t rows, uint32_t columns, kv_keypoint_candidate** out, uint32_t* count,
                             kv_alloc_fn alloc)
{
    if (!ops) {
        if (out)
            *out = nullptr;
        if (count)
            *count = 0;
        return KV_ERR_BAD_ARGUMENT;
    }
    return ops->pipeline(context, pixels, rows, columns, ops->detect, ops->orient, out, count, alloc);
}

// Each of these entries passes its table to kv_detector_create without an allocator argument.
kv_status kv_detector_create_circles(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                     uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return kv_detector_create(&kv_detector_ops_circles, context, pixels, rows, columns, out, count);
}

kv_status kv_detector_create_fast(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                  uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return kv_detector_create(&kv_detector_ops_fast, context, pixels, rows, columns, out, count);
}

kv_status kv_detector_create_fast_blurred(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                          uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return kv_detector_create(&kv_detector_ops_fast_blurred, context, pixels, rows, columns, out, count);
}

kv_status kv_detector_create_intensity(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return kv_detector_create(&kv_detector_ops_intensity, context, pixels, rows, columns, out, count);
}

kv_status kv_detector_create_extremum(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                      uint32_t columns, kv_keypoint_candidate** out, uint32_t* count)
{
    return kv_detector_create(&kv_detector_ops_extremum, context, pixels, rows, columns, out, count);
}

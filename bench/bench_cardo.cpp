// The primary's keypoint extraction of one 100 x 100 finger image at
// 254 dpi (working resolution 254, detector set 4, type-2 descriptors, one
// smoothing pass before detection, none before orientation, a mask from the
// stretch filter), and its two detectors alone on the stretched pixels.
#include <benchmark/benchmark.h>

#include "extract/cardo/kv_cardo.h"
#include "fplib/extract/detect/cardo_test_util.h"
#include "image/contrast/kv_stretch.h"

namespace {

using namespace cardo_test;

context_ptr primary_context()
{
    return make_context({{KV_KEY_CARDO_PREFERRED_DPI, 254}, {KV_KEY_CORNER_BLURS, 1}, {KV_KEY_DIRECTION_BLURS, 0}});
}

void extract_100x100(benchmark::State& state)
{
    const context_ptr ctx = primary_context();
    const image_ptr image = make_image(ridge_image(100, 100), 254, 254);
    attach_mask(image.get(), 6, 93);
    int64_t keypoints = 0;
    for (auto _ : state) {
        kv_template* out = nullptr;
        if (kv_cardo_extract(ctx.get(), image.get(), nullptr, KV_TEMPLATE_KEYPOINTS, &out) != KV_OK) {
            state.SkipWithError("extract");
            return;
        }
        keypoints = kv_template_get_size(out);
        kv_template_release(out);
    }
    state.counters["template_bytes"] = double(keypoints);
}
BENCHMARK(extract_100x100)->Unit(benchmark::kMicrosecond);

void detector(benchmark::State& state, kv_detector_entry entry)
{
    const context_ptr ctx = primary_context();
    Raster r = ridge_image(100, 100);
    kv_raster_stretch_mean_dev(r.data(), r.rows, r.cols, 128, 100, r.px.data());
    uint32_t n = 0;
    for (auto _ : state) {
        kv_keypoint_candidate* out = nullptr;
        if (entry(ctx.get(), r.data(), r.rows, r.cols, &out, &n) != KV_OK) {
            state.SkipWithError("detect");
            return;
        }
        std::free(out);
    }
    state.counters["candidates"] = double(n);
}
BENCHMARK_CAPTURE(detector, fast_circles, kv_detector_create_circles)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(detector, corner_level2, kv_detector_detect_corner)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

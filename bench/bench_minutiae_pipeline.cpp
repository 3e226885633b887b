// The primary algorithm's minutiae extraction of a 204 x 204 image (the
// library's 100 x 100 crop resampled to 500 dpi), microseconds per call on
// one core: the flag word 0x4472 with the pixels handed over (0x2000), a
// card template rebuilt with both grids, the quality object and the
// curvature summary of the lite ridge tracer. The print is synthetic:
// parallel ridges of period 9 whose phase turns around four points.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract/pipeline/kv_minutiae_pipeline.h"
#include "support/synthetic_print.h"

namespace {

constexpr std::uint16_t kSide = synthetic::kPrintSide;
using synthetic::synthetic_print;

void primary_card(benchmark::State& state)
{
    const std::vector<uint8_t> image = synthetic_print();
    for (auto _ : state) {
        auto* pixels = static_cast<uint8_t*>(std::malloc(image.size()));
        std::memcpy(pixels, image.data(), image.size());
        uint8_t* out = nullptr;
        uint32_t size = 0;
        const kv_status st =
            kv_minutiae_extract(pixels, nullptr, kSide, kSide, 1, 0, 0, 0, 64, 21, 0x4472 | KV_MX_OWNS_PIXELS,
                                KV_MX_OUT_CARD, &out, &size, kv_minutiae_trace_ridges_lite, nullptr);
        if (st != KV_OK)
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
}
BENCHMARK(primary_card)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

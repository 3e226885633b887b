// One whole TQE frame (640 x 1340, 14 chunks on the wire) from the module's
// read-out rows to the 8-bit display bitmap on one core: the read-out
// re-ordering, the window/level mapping, and both as the capture worker runs
// them. The rate (bytes of the frame on the wire per second) stands beside
// the module's own: a USB 2.0 high-speed bulk link carries about 40 MB/s, so
// one frame takes some 43 ms on the bus.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "display_map.h"
#include "models.h"
#include "readout.h"
#include "support/frame_encode.h"

namespace {

constexpr int kTqe = 4;
constexpr double kUsbBytesPerSecond = 40e6;

// A finger-like scene about level 23500.
std::vector<std::uint16_t> Scene(int width, int height)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint16_t>(23500 + 600 * std::sin(std::hypot(x - width / 2, y - height / 2) / 1.5));
    return s;
}

struct TqeFrame {
    zel::WholeFramePlan plan;
    std::vector<std::uint8_t> assembly;  // the chunks as the capture gathers them
    std::vector<std::uint16_t> raw;
    std::vector<std::uint8_t> display;
    int stride = 0;

    TqeFrame()
    {
        const zel::ModelRow& m = zel::ModelRowAt(kTqe);
        plan = *zel::PlanWholeFrame(kTqe, m.frameWidth, m.frameHeight);
        const std::vector<std::uint8_t> rows = zel::EncodeReadoutRows(plan, Scene(m.frameWidth, m.frameHeight));
        assembly.assign(zel::kFrameAssemblyBytes, 0xFF);
        for (int k = 1; k <= plan.chunkCount; ++k) {
            const std::vector<std::uint8_t> chunk = zel::EncodeWholeFrameChunk(plan, rows, k);
            std::copy(chunk.begin(), chunk.end(), assembly.begin() + static_cast<std::ptrdiff_t>(plan.ChunkOffset(k - 1)));
        }
        raw.assign(static_cast<std::size_t>(m.frameWidth) * static_cast<std::size_t>(m.frameHeight), 0);
        stride = zel::DisplayStride(m.frameWidth);
        display.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(m.frameHeight), 0xFF);
    }
    void Reorder() { zel::ReorderWholeFrame(plan, assembly, raw); }
    void Map(bool roundMask)
    {
        zel::MapWindowLevel(raw, plan.frameWidth, plan.frameHeight, 1500, 23500, roundMask, display, stride);
    }
};

void Report(benchmark::State& state, const TqeFrame& f)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.plan.totalBytes));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["usb_ms/frame"] = 1e3 * static_cast<double>(f.plan.totalBytes) / kUsbBytesPerSecond;
}

void BM_TqeReorder(benchmark::State& state)
{
    TqeFrame f;
    for (auto _ : state) {
        f.Reorder();
        benchmark::DoNotOptimize(f.raw.data());
        benchmark::ClobberMemory();
    }
    Report(state, f);
}
BENCHMARK(BM_TqeReorder)->Unit(benchmark::kMillisecond);

void BM_TqeWindowLevel(benchmark::State& state)
{
    TqeFrame f;
    f.Reorder();
    const bool roundMask = state.range(0) != 0;
    for (auto _ : state) {
        f.Map(roundMask);
        benchmark::DoNotOptimize(f.display.data());
        benchmark::ClobberMemory();
    }
    Report(state, f);
}
BENCHMARK(BM_TqeWindowLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TqeReorderAndWindowLevel(benchmark::State& state)
{
    TqeFrame f;
    for (auto _ : state) {
        f.Reorder();
        f.Map(false);
        benchmark::DoNotOptimize(f.display.data());
        benchmark::ClobberMemory();
    }
    Report(state, f);
}
BENCHMARK(BM_TqeReorderAndWindowLevel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

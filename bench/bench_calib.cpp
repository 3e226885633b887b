// Offset/gain correction and the per-frame pipeline on one TQE frame (640 x
// 1340, effective window 570 x 1340), as the capture worker runs them for
// every frame: the captured frame is copied into the raw frame, corrected
// with both tables and put through the pipeline (which also writes its
// working file). Reports megabytes of frame per second on one core, in
// wall-clock time since the working file is part of the work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "calibration.h"
#include "models.h"
#include "pipeline.h"
#include "pixelops.h"

namespace {

constexpr int kTqe = 4;

std::vector<std::uint16_t> CapturedFrame(int width, int height)
{
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(width) * height);
    std::uint32_t state = 0x9E3779B9u;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            state = state * 1664525u + 1013904223u;
            const int ridge = ((r + 2 * c) / 4) % 2 ? 1800 : 0;
            frame[static_cast<std::size_t>(r) * width + c] =
                static_cast<std::uint16_t>(9000 + 3 * r + ridge + (state >> 25));
        }
    return frame;
}

void Run(benchmark::State& state, const zel::PipelineSwitches& switches)
{
    const zel::ModelGeometry g = zel::SelectModelGeometry(kTqe);
    zel::FrameBuffers buffers;
    buffers.Reallocate(g);
    std::fill(buffers.offset.begin(), buffers.offset.end(), std::uint16_t{800});
    for (std::size_t i = 0; i < buffers.gain.size(); ++i)
        buffers.gain[i] = static_cast<std::uint16_t>(zel::kGainScale - 400 + i % 800);
    const std::vector<std::uint16_t> captured = CapturedFrame(g.frameWidth, g.frameHeight);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zel_bench_calib";
    std::filesystem::create_directories(folder);
    zel::FingerCrop16 org{}, finger{};
    int spikes = 0;

    for (auto _ : state) {
        std::copy(captured.begin(), captured.end(), buffers.raw.begin());
        zel::ApplyFlatField(zel::CorrectionMode::OffsetGain, g, 0, 0, buffers.raw, buffers.offset, buffers.gain);
        const zel::PipelineResult result =
            zel::ProcessCutWindow(switches, g, buffers, folder, org, finger, spikes);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(buffers.raw.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(captured.size() * sizeof(std::uint16_t)));
    std::filesystem::remove_all(folder);
}

// The switches a capture run starts with: no filter.
void BM_CorrectAndPipeline(benchmark::State& state) { Run(state, {}); }
BENCHMARK(BM_CorrectAndPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The test runs' settings: row strip correction, plus the strong sharpening.
void BM_CorrectAndPipelineStripSharp(benchmark::State& state)
{
    zel::PipelineSwitches switches;
    switches.stripRows = true;
    switches.sharpen = true;
    switches.sharpenKernel = zel::kSharpen5Strong;
    Run(state, switches);
}
BENCHMARK(BM_CorrectAndPipelineStripSharp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

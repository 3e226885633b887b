// Keypoint descriptors at the sizes of one finger: the type-2 distances of
// one query descriptor against 350 keypoints (the inner step of a
// candidate search), and the type-2 compute for 350 keypoints on a
// 100 x 100 image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/kv_keypoint.h"

namespace {

// The cap of keypoints per set, which is the size of each set in both benchmarks below.
constexpr int32_t kKeypoints = 350;
constexpr uint32_t kSide = 100;

// Fills every record with a random position inside the kSide square, a random angle and random
// descriptor bytes, all of class 2. It returns null if creation fails; otherwise the caller owns
// the set and frees it.
kv_keypoint_set* random_set(std::mt19937& gen)
{
    kv_keypoint_set* set = nullptr;
    if (kv_keypoints_create(kSide, kSide, kKeypoints, 2, &set) != KV_OK)
        return nullptr;
    for (int32_t k = 0; k < kKeypoints; ++k) {
        kv_keypoint& r = set->records[k];
        r.x = uint16_t(gen() % kSide);
        r.y = uint16_t(gen() % kSide);
        r.angle = uint8_t(gen());
        r.cls = 2;
        for (uint8_t& b : r.desc_2_32_64)
            b = uint8_t(gen());
    }
    return set;
}

void distances_350(benchmark::State& state)
{
    // A fixed seed gives the same keypoints on every run, so timings stay comparable.
    std::mt19937 gen(2);
    kv_keypoint_set* set = random_set(gen);
    kv_descriptor_set* descriptors = nullptr;
    // Descriptors are built once, outside the timed loop, and the same descriptor set is passed as
    // both operands.
    if (!set || kv_descriptor_type_2.build_set(set, 0, &descriptors) != KV_OK) {
        state.SkipWithError("set");
        return;
    }
    // One output byte per keypoint, reused by every iteration.
    std::vector<uint8_t> row(kKeypoints);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kv_descriptor_type_2.distance(7, 0, kKeypoints, descriptors, descriptors, 0, row.data()));
        benchmark::ClobberMemory();
    }
    // Iteration-invariant rate multiplies 350 by the iteration count and divides by the elapsed
    // time; kInvert turns that into seconds per descriptor.
    state.counters["per_descriptor"] = benchmark::Counter(
        double(kKeypoints), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    kv_descriptor_set_free(descriptors);
    kv_keypoints_free(set);
}
BENCHMARK(distances_350);

void compute_type2_350(benchmark::State& state)
{
    std::mt19937 gen(3);
    kv_keypoint_set* set = random_set(gen);
    // Random pixels are enough here, since only the cost of the compute is measured.
    std::vector<uint8_t> image(kSide * kSide);
    for (uint8_t& p : image)
        p = uint8_t(gen());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv_descriptor_type_2.compute(set, image.data(), nullptr, kSide, kSide));
        benchmark::ClobberMemory();
    }
    kv_keypoints_free(set);
}
BENCHMARK(compute_type2_350)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The keypoint alignment engine on keypoint sets of one finger: the
// primary's working image (100 x 100 pixels at 500 dpi taken at 254 dpi:
// 51 x 51 pixels, 104 keypoints at most) and the 350-keypoint cap on
// 100 x 100 pixels. The probe is the reference turned and shifted, four in
// five keypoints kept with a few descriptor bits changed, the rest new.
// Each call parses both bodies; microseconds per call with the light and
// the main-link settings. Then the geometric pairs of the inlier search
// alone under the probe's pose, with the probe's cell lists built per call
// or kept (as a search keeps them for its probe), and the kept lists' build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/keypoint/kv_keypoint_match.h"
#include "match/keypoint/kv_ransac.h"

namespace {

constexpr kv_ransac_settings kLight = {0, 0, 0, 25, 2, 64, 0, 0, 0, 0, 256};
constexpr kv_ransac_settings kMainLink = {0, 1, 0, 200, 2, 0, 0, 0, 0, 0, 256};

using body = std::vector<uint8_t>;

body serialize(kv_keypoint_set* set)
{
    uint8_t* data = nullptr;
    uint32_t size = 0;
    body out;
    if (kv_keypoints_serialize(set, &data, &size) == KV_OK)
        out.assign(data, data + size);
    std::free(data);
    kv_keypoints_free(set);
    return out;
}

struct bodies {
    body ref;
    body probe;
};

bodies finger(int32_t count, uint16_t side)
{
    std::mt19937 gen(7);
    kv_keypoint_set* ref = nullptr;
    kv_keypoint_set* probe = nullptr;
    if (kv_keypoints_create(side, side, count, 2, &ref) != KV_OK ||
        kv_keypoints_create(side, side, count, 2, &probe) != KV_OK)
        return {};
    const double turn = 6 * 2 * M_PI / 256;
    for (int32_t k = 0; k < count; ++k) {
        kv_keypoint& r = ref->records[k];
        r.x = uint16_t(gen() % side);
        r.y = uint16_t(gen() % side);
        r.angle = uint8_t(gen());
        r.attr = uint8_t(gen());
        r.cls = uint8_t(1 + gen() % 3);
        for (uint8_t& b : r.desc_2_32_64)
            b = uint8_t(gen());
        kv_keypoint& p = probe->records[k];
        p = r;
        if (gen() % 5 == 0) {  // a keypoint of the probe only
            p.x = uint16_t(gen() % side);
            p.y = uint16_t(gen() % side);
            for (uint8_t& b : p.desc_2_32_64)
                b = uint8_t(gen());
            continue;
        }
        const double x = std::cos(turn) * r.x - std::sin(turn) * r.y + 3;
        const double y = std::sin(turn) * r.x + std::cos(turn) * r.y - 2;
        p.x = uint16_t(std::clamp<long>(std::lround(x), 0, side - 1));
        p.y = uint16_t(std::clamp<long>(std::lround(y), 0, side - 1));
        p.angle = uint8_t(r.angle + 6);
        for (int flip = 0; flip < 6; ++flip)
            p.desc_2_32_64[gen() % 16] ^= uint8_t(1u << (gen() % 8));
    }
    return {serialize(ref), serialize(probe)};
}

void engine(benchmark::State& state, const kv_ransac_settings& settings, int32_t count, uint16_t side)
{
    const bodies b = finger(count, side);
    if (b.ref.empty() || b.probe.empty()) {
        state.SkipWithError("bodies");
        return;
    }
    for (auto _ : state) {
        uint16_t score = 0;
        uint8_t n = 0;
        kv_rigid_q14 t = KV_RIGID_Q14_IDENTITY;
        const kv_status st = kv_cardo_ransac(b.ref.data(), uint32_t(b.ref.size()), b.probe.data(),
                                             uint32_t(b.probe.size()), &settings, &score, &n, &t);
        if (st != KV_OK) {
            state.SkipWithError("engine");
            return;
        }
        benchmark::DoNotOptimize(score);
        benchmark::DoNotOptimize(t);
    }
}

void light_104(benchmark::State& state) { engine(state, kLight, 104, 51); }
void main_link_104(benchmark::State& state) { engine(state, kMainLink, 104, 51); }
void light_350(benchmark::State& state) { engine(state, kLight, 350, 100); }
void main_link_350(benchmark::State& state) { engine(state, kMainLink, 350, 100); }

// Both sets of the finger parsed, freed with it.
struct sets {
    kv_keypoint_set* ref = nullptr;
    kv_keypoint_set* probe = nullptr;
    explicit sets(const bodies& b)
    {
        if (kv_keypoints_parse(b.ref.data(), uint32_t(b.ref.size()), 0, 0, &ref) != KV_OK ||
            kv_keypoints_parse(b.probe.data(), uint32_t(b.probe.size()), 0, 0, &probe) != KV_OK)
            std::abort();
    }
    ~sets()
    {
        kv_keypoints_free(ref);
        kv_keypoints_free(probe);
    }
    sets(const sets&) = delete;
    sets& operator=(const sets&) = delete;
};

void pairs(benchmark::State& state, int32_t count, uint16_t side, bool kept)
{
    const sets s(finger(count, side));
    kv_keypoint_grid* grid = kept ? kv_keypoint_grid_create(s.probe) : nullptr;
    std::vector<kv_keypoint_pair> table(size_t(s.ref->count) + size_t(s.probe->count));
    const double turn = 6 * 2 * M_PI / 256;
    const kv_rigid_q14 t = {3, -2, int32_t(std::lround(std::cos(turn) * 16384)),
                            int32_t(std::lround(std::sin(turn) * 16384)), 6};
    for (auto _ : state) {
        if (kv_alignment_geometric_pairs(s.ref, s.probe, &t, table.data(), 0, nullptr, grid) != KV_OK)
            std::abort();
        benchmark::DoNotOptimize(table.data());
    }
    kv_keypoint_grid_free(grid);
}

void grid_create(benchmark::State& state, int32_t count, uint16_t side)
{
    const sets s(finger(count, side));
    for (auto _ : state) {
        kv_keypoint_grid* grid = kv_keypoint_grid_create(s.probe);
        benchmark::DoNotOptimize(grid);
        kv_keypoint_grid_free(grid);
    }
}

void pairs_per_call_104(benchmark::State& state) { pairs(state, 104, 51, false); }
void pairs_kept_104(benchmark::State& state) { pairs(state, 104, 51, true); }
void pairs_per_call_350(benchmark::State& state) { pairs(state, 350, 100, false); }
void pairs_kept_350(benchmark::State& state) { pairs(state, 350, 100, true); }
void grid_create_350(benchmark::State& state) { grid_create(state, 350, 100); }

}  // namespace

BENCHMARK(light_104)->Unit(benchmark::kMicrosecond);
BENCHMARK(main_link_104)->Unit(benchmark::kMicrosecond);
BENCHMARK(light_350)->Unit(benchmark::kMicrosecond);
BENCHMARK(main_link_350)->Unit(benchmark::kMicrosecond);
BENCHMARK(pairs_per_call_104)->Unit(benchmark::kMicrosecond);
BENCHMARK(pairs_kept_104)->Unit(benchmark::kMicrosecond);
BENCHMARK(pairs_per_call_350)->Unit(benchmark::kMicrosecond);
BENCHMARK(pairs_kept_350)->Unit(benchmark::kMicrosecond);
BENCHMARK(grid_create_350)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

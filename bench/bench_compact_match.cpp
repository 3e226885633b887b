// Compact minutiae matcher on two 40-minutia card records: preparing the
// reference alone, and the whole match (preparation, voting, growth, score,
// alignment), the plain form it replaced, and the match with the probe
// record prepared once. Microseconds per call on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/kv_fixed.h"
#include "match/compact/kv_compact.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Minutia {
    int x, y, direction;
};

// 40 minutiae at least 8 units apart over a 100 x 100 area.
std::vector<Minutia> scatter(uint32_t seed)
{
    std::vector<Minutia> out;
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % range);
    };
    while (out.size() < 40) {
        const Minutia m{100 + next(100), 20 + next(100), next(64)};
        bool close = false;
        for (const Minutia& o : out)
            close = close || (o.x - m.x) * (o.x - m.x) + (o.y - m.y) * (o.y - m.y) < 64;
        if (!close)
            out.push_back(m);
    }
    return out;
}

// 7F2E { 81 <3 bytes a minutia> }.
Bytes card(const std::vector<Minutia>& minutiae)
{
    const auto n = static_cast<uint8_t>(3 * minutiae.size());
    Bytes b{0x7F, 0x2E, 0x81, static_cast<uint8_t>(n + 3), 0x81, 0x81, n};
    for (const Minutia& m : minutiae) {
        b.push_back(static_cast<uint8_t>(m.x));
        b.push_back(static_cast<uint8_t>(m.y));
        b.push_back(static_cast<uint8_t>(m.direction));
    }
    return b;
}

// The same finger turned by 16 byte units and shifted, with some minutiae
// lost and others added, as a second impression gives.
std::vector<Minutia> second_impression(const std::vector<Minutia>& in)
{
    const int32_t c = kv_cos8(16), s = kv_sin8(16);
    std::vector<Minutia> out;
    for (size_t k = 0; k < in.size(); ++k) {
        if (k % 5 == 4)
            continue;
        const Minutia& m = in[k];
        out.push_back({((c * m.x) >> 14) - ((s * m.y) >> 14) + 5, ((s * m.x) >> 14) + ((c * m.y) >> 14) - 3,
                       (m.direction - 4) & 63});
    }
    const std::vector<Minutia> extra = scatter(77);
    out.insert(out.end(), extra.begin(), extra.begin() + 8);
    return out;
}

const Bytes kReference = card(scatter(1));
const Bytes kProbe = card(second_impression(scatter(1)));
const Bytes kOther = card(scatter(2));

void BM_CompactPrepare(benchmark::State& state)
{
    std::vector<uint8_t> work(KV_COMPACT_STATE_ALLOC);
    std::vector<uint8_t> prepared(KV_COMPACT_PREPARED_SIZE);
    for (auto _ : state) {
        uint32_t length = 0;
        const kv_status status =
            kv_compact_prepare(work.data(), static_cast<uint32_t>(work.size()), kReference.data(),
                               static_cast<uint32_t>(kReference.size()), prepared.data(),
                               KV_COMPACT_PREPARED_SIZE, &length, kv_compact_ref_write);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(prepared.data());
    }
}
BENCHMARK(BM_CompactPrepare)->Unit(benchmark::kMicrosecond);

// How the match is run: the whole entry (B prepared in every call), the plain
// form it replaced (B's tables built during the voting), or with B prepared
// once beforehand as a search does with its probe.
enum class Road { Whole, Plain, PreparedProbe };

void match(benchmark::State& state, const Bytes& probe_record, Road road, uint8_t option)
{
    uint16_t score = 0;
    kv_compact_probe* probe = kv_compact_probe_create(probe_record.data(), static_cast<uint32_t>(probe_record.size()));
    for (auto _ : state) {
        kv_compact_alignment alignment{};
        int32_t decision = 0;
        kv_status status = 0;
        const auto length_a = static_cast<uint32_t>(kReference.size());
        const auto length_b = static_cast<uint32_t>(probe_record.size());
        switch (road) {
        case Road::Whole:
            status = kv_compact_match(kReference.data(), length_a, probe_record.data(), length_b, &score, 5,
                                      &decision, &alignment, option);
            break;
        case Road::Plain:
            status = kv_compact_match_plain(kReference.data(), length_a, probe_record.data(), length_b, &score, 5,
                                            &decision, &alignment, option);
            break;
        case Road::PreparedProbe:
            status = kv_compact_match_probe(kReference.data(), length_a, probe, &score, 5, &decision, &alignment,
                                            option);
            break;
        }
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(alignment);
    }
    kv_compact_probe_free(probe);
    state.counters["score"] = score;
}

void BM_CompactMatchSameFinger(benchmark::State& state)
{
    match(state, kProbe, static_cast<Road>(state.range(0)), static_cast<uint8_t>(state.range(1)));
}
BENCHMARK(BM_CompactMatchSameFinger)
    ->ArgNames({"road", "option"})
    ->ArgsProduct({{0, 1, 2}, {0, KV_COMPACT_WIDE_TOLERANCE}})
    ->Unit(benchmark::kMicrosecond);

void BM_CompactMatchOtherFinger(benchmark::State& state)
{
    match(state, kOther, static_cast<Road>(state.range(0)), static_cast<uint8_t>(state.range(1)));
}
BENCHMARK(BM_CompactMatchOtherFinger)
    ->ArgNames({"road", "option"})
    ->ArgsProduct({{0, 1, 2}, {0, KV_COMPACT_WIDE_TOLERANCE}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

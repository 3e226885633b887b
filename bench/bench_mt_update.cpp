// The template update after a search with update: a full 40-entry
// multi-template (placements and groups stored) read from its slot bytes,
// one new sub-template brought in by the grouping strategy with the random
// selector (one entry goes), and the result written back. The sub-templates
// are synthetic stand-ins of 2 KB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/kv_template.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

constexpr int kEntries = 40;
constexpr uint32_t kSubSize = 2048;

kv_template* synthetic(uint32_t seed)
{
    std::vector<uint8_t> bytes(kSubSize);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return kv_template_create(KV_TEMPLATE_KEYPOINTS, bytes.data(), kSubSize);
}

kv_template* full_finger()
{
    kv_multitemplate* mt = kv_multitemplate_create(kEntries);
    kv_multitemplate_set_header_value(mt, 327675);
    for (int i = 0; i < kEntries; ++i) {
        kv_template* sub = synthetic(0x2545F491u + static_cast<uint32_t>(i));
        uint32_t key = 0;
        kv_mt_store_add_entry_auto(mt->store, sub, &key);
        kv_template_release(sub);
        const uint8_t placement[6] = {0, static_cast<uint8_t>(i), 0xFF, static_cast<uint8_t>(-i),
                                      static_cast<uint8_t>(i * 6), 0};
        const uint8_t group = 0;
        kv_mt_store_add(mt->store, key, KV_MT_ATTR_GROUP, &group, 1);
        kv_mt_store_add(mt->store, key, KV_MT_ATTR_PLACEMENT, placement, 6);
    }
    kv_template* t = kv_multitemplate_to_template(mt, 0);
    kv_multitemplate_release(mt);
    return t;
}

void run(benchmark::State& state, bool write)
{
    kv_template* stored = full_finger();
    kv_template* slot = kv_template_wrap(KV_TEMPLATE_MULTI, kv_template_get_data(stored), kv_template_get_size(stored));
    kv_template* probe = synthetic(7);
    for (auto _ : state) {
        kv_multitemplate* mt = kv_multitemplate_create_from_template(slot);
        kv_multitemplate_set_select_mode(mt, 5);
        uint32_t updated = 0;
        const kv_status s = kv_multitemplate_dynamic_update(mt, nullptr, &probe, 1, nullptr, 5, &updated, nullptr);
        if (s != KV_OK || updated != KV_MT_UPDATED_ACTIVE) state.SkipWithError("update failed");
        if (write) {
            kv_template* out = kv_multitemplate_to_template(mt, 0);
            benchmark::DoNotOptimize(kv_template_get_size(out));
            kv_template_release(out);
        }
        kv_multitemplate_release(mt);
    }
    kv_template_release(probe);
    kv_template_release(slot);
    kv_template_release(stored);
}

// Read from the slot and update.
void BM_GroupingUpdate(benchmark::State& state) { run(state, false); }
// Read, update and write the refreshed template, as the search export does.
void BM_GroupingUpdateAndWrite(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_GroupingUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupingUpdateAndWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

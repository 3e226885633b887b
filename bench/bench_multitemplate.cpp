// Reading and writing an enrolled finger: a 40-entry multi-template with the
// header, next-key record and each entry's placement and group, as the
// template update and the search export handle it. The sub-templates are
// synthetic stand-ins of 2 KB until the real extractors produce them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/kv_template.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

constexpr int kEntries = 40;
constexpr uint32_t kSubSize = 2048;

kv_multitemplate* make_finger()
{
    kv_multitemplate* mt = kv_multitemplate_create(kEntries);
    kv_multitemplate_set_header_value(mt, 327675);
    std::vector<uint8_t> bytes(kSubSize);
    uint32_t state = 0x2545F491u;
    for (int i = 0; i < kEntries; ++i) {
        for (uint8_t& b : bytes) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        kv_template* sub = kv_template_create(KV_TEMPLATE_KEYPOINTS, bytes.data(), kSubSize);
        uint32_t key = 0;
        kv_mt_store_add_entry_auto(mt->store, sub, &key);
        kv_template_release(sub);
        const uint8_t placement[6] = {0, static_cast<uint8_t>(i), 0xFF, static_cast<uint8_t>(-i), static_cast<uint8_t>(i * 6), 0};
        const uint8_t group = 0;
        kv_mt_store_add(mt->store, key, KV_MT_ATTR_GROUP, &group, 1);
        kv_mt_store_add(mt->store, key, KV_MT_ATTR_PLACEMENT, placement, 6);
    }
    return mt;
}

void BM_WriteMultitemplate(benchmark::State& state)
{
    kv_multitemplate* mt = make_finger();
    for (auto _ : state) {
        kv_template* t = kv_multitemplate_to_template(mt, 0);
        benchmark::DoNotOptimize(t);
        kv_template_release(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kv_multitemplate_serialized_size(mt->store));
    kv_multitemplate_release(mt);
}

// Read as the search export does: the caller's slot bytes are borrowed, so
// the sub-templates are views into them.
void BM_ReadMultitemplateBorrowed(benchmark::State& state)
{
    kv_multitemplate* mt = make_finger();
    kv_template* owned = kv_multitemplate_to_template(mt, 0);
    kv_template* t = kv_template_wrap(KV_TEMPLATE_MULTI, kv_template_get_data(owned), kv_template_get_size(owned));
    for (auto _ : state) {
        kv_multitemplate* back = kv_multitemplate_create_from_template(t);
        benchmark::DoNotOptimize(back);
        kv_multitemplate_release(back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kv_template_get_size(t));
    kv_template_release(t);
    kv_template_release(owned);
    kv_multitemplate_release(mt);
}

// Read from a template that owns its bytes: every sub-template is copied.
void BM_ReadMultitemplateOwned(benchmark::State& state)
{
    kv_multitemplate* mt = make_finger();
    kv_template* t = kv_multitemplate_to_template(mt, 0);
    for (auto _ : state) {
        kv_multitemplate* back = kv_multitemplate_create_from_template(t);
        benchmark::DoNotOptimize(back);
        kv_multitemplate_release(back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kv_template_get_size(t));
    kv_template_release(t);
    kv_multitemplate_release(mt);
}

}  // namespace

BENCHMARK(BM_WriteMultitemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadMultitemplateBorrowed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadMultitemplateOwned)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The road of a probe that is not enrolled through the primary algorithm's
// chain, stage by stage as SearchFinger walks it, on one core. The stages are
// read from the algorithm's chain, so they are those the code runs:
//  - ProbeFilter/<part>: a link's image filters alone (with the image copy
//    the link run makes);
//  - ProbeLink/<part>: a whole link run adding its part to the probe as it
//    stands before that link (filters, extractor, combination);
//  - StoredFingerOpen: the stored finger's multi-template opened into its
//    active sub-templates, as every search does for every slot;
//  - SampleCompare/<stage>: one comparison at a compared stage of the probe
//    as it stands there with a sub-template of a stored finger of 12
//    samples (each in turn), seeded with the alignment the earlier stages
//    gave that sub-template; as in a search, the sub-template keeps nothing
//    it decodes beyond the comparison, the probe keeps its forms;
//  - MainLinkParts: the main stage's verify alone, with counters giving the
//    thread CPU time of its keypoint engine, ehm verify and minutiae verify
//    per comparison in us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_image_window.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "extract/kv_extractor.h"
#include "match/algorithm/chain/kv_chain_records.h"
#include "match/multitemplate/kv_multitemplate.h"
#include "primary_fingers.h"

namespace {

using primary_bench::kSide;
using primary_bench::kSlot;

// A stored finger's active sub-templates as the walk holds them.
struct StoredFinger {
    std::vector<unsigned char> slot;
    kv_template* tpl = nullptr;
    std::vector<kv_adaptive_entry*> entries;

    explicit StoredFinger(std::vector<unsigned char> bytes) : slot(std::move(bytes))
    {
        tpl = kv_template_wrap(slot[0], slot.data() + 5, SlotTemplateSize(slot.data()));
        kv_multitemplate* mt = tpl ? kv_multitemplate_create_from_template(tpl) : nullptr;
        if (!mt)
            std::abort();
        const uint32_t n = kv_multitemplate_count_active(mt);
        for (uint32_t j = 0; j < n; ++j) {
            auto* e = new kv_adaptive_entry{};
            e->position = j;
            e->tpl = kv_multitemplate_get_nth_active(mt, j, &e->placement, &e->group);
            if (!e->tpl)
                std::abort();
            entries.push_back(e);
        }
        kv_multitemplate_release(mt);
    }
    ~StoredFinger()
    {
        for (kv_adaptive_entry* e : entries)
            kv_adaptive_entry_free(e);
        kv_template_release(tpl);
    }
    StoredFinger(const StoredFinger&) = delete;
    StoredFinger& operator=(const StoredFinger&) = delete;
};

// The probe image, the probe template before and after each link, and the
// alignment each sub-template carries into each compared link.
struct Road {
    kv_algorithm* algorithm = primary_bench::Algorithm();
    kv_context* context = kv_algorithm_get_context(algorithm);
    kv_image* image = read_image(kSide, kSide, primary_bench::NotEnrolledProbes()[0].data());
    kv_id_ref* finger = kv_id_ref_create(0, &kv_default_id_key);
    StoredFinger stored{StoredSlot()};
    std::vector<const kv_algorithm_link*> links;
    std::vector<kv_template*> probe_before;                // per link
    std::vector<kv_template*> probe_after;                 // per link
    std::vector<std::vector<kv_transform*>> seeds;         // per link, per entry

    // Finger 1 of the store, enrolled here on its own so that the breakdown
    // does not wait for the whole store.
    static std::vector<unsigned char> StoredSlot()
    {
        std::vector<unsigned char> slot(kSlot, 0);
        const primary_bench::Images images = primary_bench::EnrolImages(synthetic::MakeFinger(1), 300);
        for (int k = 0; k < 12; ++k)
            primary_bench::EnrolStep(images[size_t(k)], slot.data(), k + 1);
        return slot;
    }

    Road()
    {
        if (!image || !finger)
            std::abort();
        kv_template* probe = nullptr;
        for (const kv_algorithm_link* link = kv_algorithm_get_link(algorithm, 0); link;
             link = kv_algorithm_link_next(link)) {
            links.push_back(link);
            probe_before.push_back(probe ? kv_template_retain(probe) : nullptr);
            if (kv_algorithm_link_run(context, link, kv_algorithm_get_chain(algorithm), image, finger, &probe) !=
                KV_OK)
                std::abort();
            probe_after.push_back(kv_template_retain(probe));
            seeds.emplace_back();
            for (kv_adaptive_entry* e : stored.entries)
                seeds.back().push_back(kv_transform_retain(e->transform));
            if (primary_bench::Compares(link))
                CompareAll(link, probe);
        }
        kv_template_release(probe);
    }
    ~Road()
    {
        for (kv_template* t : probe_before)
            kv_template_release(t);
        for (kv_template* t : probe_after)
            kv_template_release(t);
        for (const std::vector<kv_transform*>& per_entry : seeds)
            for (kv_transform* t : per_entry)
                kv_transform_release(t);
        kv_id_ref_release(finger);
        kv_image_release(image);
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // Every sub-template compared once at the link, each from the alignment
    // it carries; the entries keep what the comparison hands out.
    void CompareAll(const kv_algorithm_link* link, kv_template* probe)
    {
        const int n = int(stored.entries.size());
        for (kv_adaptive_entry* e : stored.entries) {
            std::free(e->scores);
            e->scores = nullptr;
            e->score_count = 0;
            uint16_t raw = 0;
            if (kv_adaptive_compare(context, algorithm, link, e, probe, n, &raw) != KV_OK)
                std::abort();
            kv_template_drop_decoded(e->tpl);
        }
    }

    // The sub-template compared next, with the alignment it carried into
    // the link put back.
    kv_adaptive_entry* Next(size_t link)
    {
        const size_t i = next_entry;
        next_entry = (next_entry + 1) % stored.entries.size();
        kv_adaptive_entry* e = stored.entries[i];
        kv_transform_release(e->transform);
        e->transform = kv_transform_retain(seeds[link][i]);
        std::free(e->scores);
        e->scores = nullptr;
        e->score_count = 0;
        return e;
    }
    size_t next_entry = 0;
};

Road* g_road = nullptr;

void ProbeFilter(benchmark::State& state, size_t link)
{
    const kv_filter_list filters = kv_algorithm_link_get_options(g_road->links[link]);
    for (auto _ : state) {
        kv_image* copy = kv_image_copy(g_road->image);
        for (kv_filter_list f = filters; copy && *f; ++f) {
            kv_image* next = kv_image_filter(copy, g_road->context, *f);
            kv_image_release(copy);
            copy = next;
        }
        if (!copy)
            std::abort();
        kv_image_release(copy);
    }
}

void ProbeLink(benchmark::State& state, size_t link)
{
    Road& r = *g_road;
    kv_list* chain = kv_algorithm_get_chain(r.algorithm);
    for (auto _ : state) {
        kv_template* probe = r.probe_before[link] ? kv_template_retain(r.probe_before[link]) : nullptr;
        if (kv_algorithm_link_run(r.context, r.links[link], chain, r.image, r.finger, &probe) != KV_OK)
            std::abort();
        kv_template_release(probe);
    }
}

// Counter: the stored finger's active sub-templates.
void StoredFingerOpen(benchmark::State& state)
{
    for (auto _ : state) {
        StoredFinger finger(g_road->stored.slot);
        benchmark::DoNotOptimize(finger.entries.data());
    }
    state.counters["sub_templates"] = double(g_road->stored.entries.size());
}

void SampleCompare(benchmark::State& state, size_t link)
{
    Road& r = *g_road;
    const int n = int(r.stored.entries.size());
    r.next_entry = 0;
    for (auto _ : state) {
        kv_adaptive_entry* e = r.Next(link);
        uint16_t raw = 0;
        if (kv_adaptive_compare(r.context, r.algorithm, r.links[link], e, r.probe_after[link], n, &raw) !=
            KV_OK)
            std::abort();
        kv_template_drop_decoded(e->tpl);
    }
}

// The main link's verifiers, each adding its thread CPU time to its clock.
double g_part_seconds[3];
enum { kEngine, kEhm, kMinutiae };

struct PartTimer {
    int part;
    double start = primary_bench::ThreadSeconds();
    ~PartTimer() { g_part_seconds[part] += primary_bench::ThreadSeconds() - start; }
};

kv_status TimedCore(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n, kv_transform** t,
                    const kv_ransac_settings* settings)
{
    const PartTimer timer{kEngine};
    return kv_cardo_link_default_parts.core(c, r, p, s, n, t, settings);
}

template <int Part, kv_slot_verify_fn kv_cardo_link_parts::*Member>
kv_status Timed(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n, kv_transform** t)
{
    const PartTimer timer{Part};
    return (kv_cardo_link_default_parts.*Member)(c, r, p, s, n, t);
}

const kv_cardo_link_parts kTimedParts = {
    TimedCore,
    Timed<kEhm, &kv_cardo_link_parts::ehm_forced>,
    Timed<kEhm, &kv_cardo_link_parts::ehm_fullsearch>,
    Timed<kMinutiae, &kv_cardo_link_parts::minutiae>,
    Timed<kMinutiae, &kv_cardo_link_parts::minutiae_variant>,
};

void MainLinkParts(benchmark::State& state, size_t link)
{
    Road& r = *g_road;
    std::fill(std::begin(g_part_seconds), std::end(g_part_seconds), 0.0);
    r.next_entry = 0;
    for (auto _ : state) {
        kv_adaptive_entry* e = r.Next(link);
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        if (kv_cardo_link_verify_with(r.context, e->tpl, r.probe_after[link], &scores, &count, &e->transform,
                                      &kTimedParts) != KV_OK)
            std::abort();
        std::free(scores);
        kv_template_drop_decoded(e->tpl);
    }
    const char* names[3] = {"engine", "ehm", "minutiae"};
    for (int p = 0; p < 3; ++p)
        state.counters[names[p]] = benchmark::Counter(g_part_seconds[p] * 1e6, benchmark::Counter::kAvgIterations);
}

void Register(Road& road)
{
    for (size_t i = 0; i < road.links.size(); ++i) {
        const kv_algorithm_link* link = road.links[i];
        const kv_extractor* extractor = kv_algorithm_link_get_extractor(link);
        const bool extracts = extractor && extractor->extract &&
                              !kv_template_has_part(road.probe_before[i], kv_algorithm_link_get_kind_in(link));
        const std::string part = primary_bench::PartName(link);
        if (extracts && kv_algorithm_link_get_options(link))
            benchmark::RegisterBenchmark(("ProbeFilter/" + part).c_str(), ProbeFilter, i)
                ->Unit(benchmark::kMicrosecond);
        if (extracts)
            benchmark::RegisterBenchmark(("ProbeLink/" + part).c_str(), ProbeLink, i)->Unit(benchmark::kMicrosecond);
        if (i == 0)
            benchmark::RegisterBenchmark("StoredFingerOpen", StoredFingerOpen)->Unit(benchmark::kMicrosecond);
        if (primary_bench::Compares(link)) {
            const std::string stage = primary_bench::CompareName(link, int(i));
            benchmark::RegisterBenchmark(("SampleCompare/" + stage).c_str(), SampleCompare, i)
                ->Unit(benchmark::kMicrosecond);
            if (kv_algorithm_link_get_slot(link) == &kv_slot_cardo)
                benchmark::RegisterBenchmark("MainLinkParts", MainLinkParts, i)->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Road road;
    g_road = &road;
    Register(road);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

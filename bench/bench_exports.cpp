// The primary algorithm through its exports on 100 x 100 images at 254 dpi,
// one core: extraction of a probe template, a whole 12-image enrolment, and
// SearchFinger against one template and against six (the genuine one last).
// Images are synthetic fingers converted by convertto8bit, as in the tool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "../tests/support/synthetic_finger.h"
#include "exports/export_state.h"
#include "kv_algorithm.h"
#include "kv_image.h"
#include "kv_template.h"
#include "zelfp_mirrel.h"

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;

std::vector<unsigned char> Image(const synthetic::Finger& finger, int k, uint32_t seed)
{
    std::vector<unsigned short> frame =
        synthetic::Impression(finger, double(k % 4) * 3 - 4.5, double(k / 4) * 4 - 4, double(k % 5) * 4 - 8, seed);
    std::vector<unsigned char> image(frame.size());
    if (convertto8bit(frame.data(), kSide, kSide, image.data()) != 0)
        std::abort();
    return image;
}

struct Fixture {
    std::vector<std::vector<unsigned char>> enrol_images;  // finger 0, twelve poses
    std::vector<unsigned char> probe;                      // a fresh image of finger 0
    std::vector<unsigned char> store;                      // fingers 1..5, then finger 0

    Fixture()
    {
        if (KVAlgorithmInit(12) != 0)
            std::abort();
        const synthetic::Finger genuine = synthetic::MakeFinger(0);
        for (int k = 0; k < 12; ++k)
            enrol_images.push_back(Image(genuine, k, 100 + uint32_t(k)));
        probe = Image(genuine, 13, 777);
        store.assign(6 * kSlot, 0);
        for (int f = 0; f < 6; ++f) {
            const synthetic::Finger finger = f == 5 ? genuine : synthetic::MakeFinger(f + 1);
            for (int k = 0; k < 12; ++k) {
                std::vector<unsigned char> image = f == 5 ? enrol_images[size_t(k)] : Image(finger, k, 300 + uint32_t(k));
                int size = 0;
                if (EnrollFinger(image.data(), kSide, kSide, store.data() + size_t(f) * kSlot, &size, k + 1) != 0)
                    std::abort();
            }
        }
    }
};

const Fixture& Get()
{
    static const Fixture fixture;
    return fixture;
}

void BM_ExtractProbe(benchmark::State& state)
{
    const Fixture& f = Get();
    kv_algorithm* algorithm = g_export_state[kPrimaryVariant].algorithm;
    kv_image* image = read_image(kSide, kSide, f.probe.data());
    for (auto _ : state) {
        kv_template* tpl = nullptr;
        if (kv_algorithm_build_template(algorithm, image, nullptr, &tpl) != KV_OK)
            std::abort();
        kv_template_release(tpl);
    }
    kv_image_release(image);
}
BENCHMARK(BM_ExtractProbe)->Unit(benchmark::kMillisecond);

void BM_Enrol12(benchmark::State& state)
{
    const Fixture& f = Get();
    std::vector<unsigned char> slot(kSlot);
    for (auto _ : state) {
        for (int k = 0; k < 12; ++k) {
            int size = 0;
            std::vector<unsigned char> image = f.enrol_images[size_t(k)];
            if (EnrollFinger(image.data(), kSide, kSide, slot.data(), &size, k + 1) != 0)
                std::abort();
        }
    }
}
BENCHMARK(BM_Enrol12)->Unit(benchmark::kMillisecond);

void Search(benchmark::State& state, int count)
{
    const Fixture& f = Get();
    const unsigned char* first = f.store.data() + size_t(6 - count) * kSlot;
    std::vector<unsigned char> store(first, first + size_t(count) * kSlot);
    std::vector<unsigned char> probe = f.probe;
    for (auto _ : state) {
        int size = 0;
        if (SearchFinger(probe.data(), kSide, kSide, store.data(), &size, count, 0, nullptr) != count - 1)
            std::abort();
    }
}

void BM_SearchOne(benchmark::State& state)
{
    Search(state, 1);
}
BENCHMARK(BM_SearchOne)->Unit(benchmark::kMillisecond);

void BM_SearchSix(benchmark::State& state)
{
    Search(state, 6);
}
BENCHMARK(BM_SearchSix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

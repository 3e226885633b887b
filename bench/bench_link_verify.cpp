// The main keypoint link verify on a pair shaped like the primary
// algorithm's templates: container templates holding a keypoint body (104
// keypoints on the 51 x 51 working image), a card template (40 minutiae, a
// 24 x 24 cell grid, the image information) and a 51 x 51 'M' cell grid;
// the probe is the reference turned and shifted, some keypoints replaced.
// Settings as the primary pins them. Microseconds per call, whole and split
// into its keypoint engine, ehm verify and minutiae verify.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/kv_container.h"
#include "core/kv_context.h"
#include "core/kv_template.h"
#include "core/kv_tlv.h"
#include "core/kv_transform.h"
#include "extract/cellgrid/kv_cell_grid.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using bytes = std::vector<uint8_t>;
// 6/256 of a full turn, about 0.147 rad or 8.4 degrees; probe keypoint angles get +6 to match, so
// angles count 256 steps per turn.
constexpr double kTurn = 6 * 2 * M_PI / 256;

// Builds a 104-keypoint set on the 51 x 51 image and serializes it, returning empty bytes if
// creation or serialization fails. Both modes use seed 7.
bytes keypoints(bool probe)
{
    constexpr int32_t count = 104;
    constexpr uint16_t side = 51;
    std::mt19937 gen(7);
    kv_keypoint_set* set = nullptr;
    if (kv_keypoints_create(side, side, count, 2, &set) != KV_OK) return {};
    for (int32_t k = 0; k < count; ++k) {
        kv_keypoint& r = set->records[k];
        r.x = uint16_t(gen() % side);
        r.y = uint16_t(gen() % side);
        r.angle = uint8_t(gen());
        r.attr = uint8_t(gen());
        r.cls = uint8_t(1 + gen() % 3);
        for (uint8_t& b : r.desc_2_32_64) b = uint8_t(gen());
        // Drawn before the probe check, so the reference call consumes this value too; on average
        // one record in five is replaced.
        const bool replaced = gen() % 5 == 0;
        if (!probe) continue;
        if (replaced) {
            r.x = uint16_t(gen() % side);
            r.y = uint16_t(gen() % side);
            for (uint8_t& b : r.desc_2_32_64) b = uint8_t(gen());
            continue;
        }
        // Rotates by kTurn about the origin, then shifts by (+3, -2). For example, (10, 0) gives x
        // ≈ 12.89 → 13 and y ≈ -0.53 → -1, which the clamp raises to 0.
        const double x = std::cos(kTurn) * r.x - std::sin(kTurn) * r.y + 3;
        const double y = std::sin(kTurn) * r.x + std::cos(kTurn) * r.y - 2;
        r.x = uint16_t(std::clamp<long>(std::lround(x), 0, side - 1));
        r.y = uint16_t(std::clamp<long>(std::lround(y), 0, side - 1));
        r.angle = uint8_t(r.angle + 6);
        // Six random single-bit flips, each in one of the first 16 descriptor bytes; a byte may be
        // hit more than once.
        for (int flip = 0; flip < 6; ++flip) r.desc_2_32_64[gen() % 16] ^= uint8_t(1u << (gen() % 8));
    }
    // Called after the records are edited and before serializing.
    kv_keypoints_recount(set);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bytes out;
    // Copies the serialized bytes into a vector so that the buffer can be freed right away; on
    // failure the vector stays empty.
    if (kv_keypoints_serialize(set, &data, &size) == KV_OK) out.assign(data, data + size);
    std::free(data);
    kv_keypoints_free(set);
    return out;
}

// A smooth orientation and frequency field, sampled around (x0, y0).
uint8_t orientation(int x, int y) { return uint8_t(3 * x + 2 * y + ((x * y) >> 3)); }
// Always 100 to 139, because the modulo operand is never negative here; for example (3, 4) gives
// 100 + 11 = 111.
uint8_t frequency(int x, int y) { return uint8_t(100 + (x + 2 * y) % 40); }

// The node is given the vector's data pointer, so the vector must live until the tree is encoded.
kv_tlv_node* leaf(uint16_t tag, const bytes& v) { return kv_tlv_node_create(tag, uint32_t(v.size()), v.data()); }

// Encodes 40 three-byte minutiae (x, y in 20..179, direction in 0..63) and a 24 x 24 grid as TLV
// bytes. The probe branch draws no extra random values, so both calls see the same x, y and d.
bytes card(bool probe)
{
    std::mt19937 gen(11);
    bytes minutiae;
    for (int i = 0; i < 40; ++i) {
        const int x = 20 + int(gen() % 160), y = 20 + int(gen() % 160);
        const uint8_t d = uint8_t(gen() % 64);
        if (!probe) {
            minutiae.insert(minutiae.end(), {uint8_t(x), uint8_t(y), d});
            continue;
        }
        // Same rotation as the keypoints, but shifted by (+5, -3); the direction steps by one and
        // wraps at 64, so 63 becomes 0.
        const double px = std::cos(kTurn) * x - std::sin(kTurn) * y + 5;
        const double py = std::sin(kTurn) * x + std::cos(kTurn) * y - 3;
        minutiae.insert(minutiae.end(), {uint8_t(std::clamp<long>(std::lround(px), 0, 255)),
                                         uint8_t(std::clamp<long>(std::lround(py), 0, 255)), uint8_t((d + 1) % 64)});
    }
    // Five header bytes followed by two bytes (orientation, frequency) per cell: 5 + 24 × 24 × 2 =
    // 1157 bytes.
    bytes grid = {8, 0, 24, 0, 24};
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            // The probe samples the field one column to the right of the reference.
            const int x = c + (probe ? 1 : 0), y = r;
            grid.push_back(orientation(x, y));
            grid.push_back(frequency(x, y));
        }
    // Builds the tree with a minutiae leaf and a payload node holding the grid and info leaves.
    // The tree is encoded once, and only the root is freed here.
    kv_tlv_node* root = kv_tlv_node_create(0x7F2E, 0, nullptr);
    kv_tlv_append_child(root, leaf(0x81, minutiae));
    kv_tlv_node* payload = kv_tlv_node_create(0xA2, 0, nullptr);
    kv_tlv_append_child(payload, leaf(0xC1, grid));
    const bytes info = {1, 100, 0, 100, 0, 70};  // nodes keep pointers to their values
    kv_tlv_append_child(payload, leaf(0xC3, info));
    kv_tlv_append_child(root, payload);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bytes out;
    if (kv_tlv_encode(root, &data, &size) == KV_OK) out.assign(data, data + size);
    std::free(data);
    kv_tlv_free(root);
    return out;
}

bytes cell_grid(bool probe)
{
    // Cell size 4 on 51 x 51 cells; every cell is set from formulas of its (shifted) position.
    kv_cell_grid* g = kv_cell_grid_create(51, 51, 0, 0);
    g->cell_size = 4;
    for (int r = 0; r < 51; ++r)
        for (int c = 0; c < 51; ++c) {
            uint8_t* cell = kv_cell_grid_cell(g, r, c);
            const int x = c + (probe ? 1 : 0), y = r;
            cell[KV_CELL_ORIENTATION] = orientation(x, y);
            cell[KV_CELL_FREQUENCY] = frequency(x, y);
            cell[KV_CELL_DOMINANCE] = uint8_t(40 + (x * 7 + y) % 120);
            cell[KV_CELL_COHERENCE] = uint8_t(150 + (x + y) % 80);
            cell[KV_CELL_STRENGTH] = uint8_t(20 + (x * y) % 30);
            cell[KV_CELL_CONTRAST] = uint8_t(90 + (3 * x + y) % 100);
            // A cell is valid inside a circle of radius √700 ≈ 26.5 around (25, 25).
            cell[KV_CELL_VALID] = (x - 25) * (x - 25) + (y - 25) * (y - 25) < 700;
        }
    uint8_t* data = nullptr;
    uint16_t size = 0;
    kv_minutiae_extract_stage2(g, &data, &size, nullptr);
    // Empty when stage 2 returns no buffer.
    bytes out(data, data + (data ? size : 0));
    std::free(data);
    kv_cell_grid_free(g);
    return out;
}

// Combines the keypoint and composite templates, then adds the cell-grid entry. The intermediates
// are released here, and the result is null if combining fails.
kv_template* container(bool probe)
{
    const bytes k = keypoints(probe), c = card(probe), m = cell_grid(probe);
    kv_template* kp = kv_template_create(KV_TEMPLATE_KEYPOINTS, k.data(), uint32_t(k.size()));
    kv_template* cd = kv_template_create(KV_TEMPLATE_COMPOSITE, c.data(), uint32_t(c.size()));
    kv_template* both = kv_template_combine(kp, cd);
    kv_template* all = both ? kv_container_put_entry(both, KV_TEMPLATE_CELL_GRID, m.data(), uint32_t(m.size())) : nullptr;
    kv_template_release(kp);
    kv_template_release(cd);
    kv_template_release(both);
    return all;
}

// Holds one context set up with the primary's parameters and the two containers it is used with;
// run checks for null templates.
struct Pair {
    Pair()
    {
        context = kv_context_create();
        for (const auto& [key, value] : {std::pair<const char*, int32_t>{"kv.algorithm.sensor_size", 9},
                                         {"kv.algorithm.360", 1},
                                         {"kv.ehm.spectral_fullsearch", 1},
                                         {"kv.ehm.spectral_increase_hr_search_range", 1},
                                         {"kv.cardo.extract.preferred_dpi", 254},
                                         {"kv.cardo.verify.alignment_based_inliers", 1}})
            kv_params_set_int(context, key, value);
        reference = container(false);
        probe = container(true);
    }
    ~Pair()
    {
        kv_template_release(reference);
        kv_template_release(probe);
        kv_context_release(context);
    }
    kv_context* context;
    kv_template* reference;
    kv_template* probe;
};

using VerifyFn = kv_status (*)(kv_context*, kv_template*, kv_template*, uint16_t**, uint8_t*, kv_transform**);

// The pair is built before the timed loop, so its construction is not measured. When seeded, each
// iteration starts from a new transform at shift (3, -2) and angle 6, the pose the probe was made
// with; it is created per iteration because verify receives its address.
void run(benchmark::State& state, VerifyFn verify, bool seeded)
{
    const Pair pair;
    if (!pair.reference || !pair.probe) {
        state.SkipWithError("templates");
        return;
    }
    for (auto _ : state) {
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        kv_transform* t = seeded ? kv_transform_create_at(3, -2, 6, 254) : nullptr;
        const kv_status s = verify(pair.context, pair.reference, pair.probe, &scores, &count, &t);
        // Frees the scores and the transform before leaving, so the error path does not leak.
        if (s != KV_OK) {
            state.SkipWithError("verify");
            std::free(scores);
            kv_transform_release(t);
            return;
        }
        // Reading the first score keeps the call from being optimised away; this relies on a
        // successful verify returning at least one score.
        benchmark::DoNotOptimize(scores[0]);
        std::free(scores);
        kv_transform_release(t);
    }
}

// Reads the link column's settings from the context and calls the core directly, timing the
// keypoint part without the rest of the link verify.
kv_status keypoint_engine(kv_context* c, kv_template* r, kv_template* p, uint16_t** s, uint8_t* n, kv_transform** t)
{
    kv_ransac_settings settings{};
    kv_cardo_settings_read(c, KV_CARDO_COLUMN_LINK, &settings);
    return kv_cardo_verify_core(c, r, p, s, n, t, &settings);
}

// The link and keypoint-only runs start without a transform, while the ehm and minutiae runs start
// from the seeded one.
void link_verify(benchmark::State& state) { run(state, kv_cardo_link_verify, false); }
void keypoints_only(benchmark::State& state) { run(state, keypoint_engine, false); }
void ehm_forced(benchmark::State& state) { run(state, kv_ehm_verify_forced, true); }
void minutiae_variant(benchmark::State& state) { run(state, kv_minutiae_verify_variant, true); }

}  // namespace

BENCHMARK(link_verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(keypoints_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(ehm_forced)->Unit(benchmark::kMicrosecond);
BENCHMARK(minutiae_variant)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// Keypoint slot operations on real keypoint bodies: the pair scores, the
// descriptor agreement and the link update.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <tuple>
#include <cstdlib>

#include "core/kv_container.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "fplib/match/keypoint/ransac_test_util.h"
#include "fplib/match/verifiers/verifier_fixtures.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

using namespace verifier_test;
using ransac_test::body_of;
using ransac_test::make_set;
using ransac_test::point;
using ransac_test::seeds;

TemplatePtr keypoint_template(kv_keypoint_set* set)
{
    // An empty body would leave the template with nothing to parse, so it is flagged at once.
    const Bytes b = body_of(set);
    EXPECT_FALSE(b.empty());
    return TemplatePtr(kv_template_create(KV_TEMPLATE_KEYPOINTS, b.data(), uint32_t(b.size())));
}

// Reads the keypoint part back out of a template and parses it, so the tests can look at what an
// operation actually stored.
keypoint_test::set_ptr parse(const kv_template* t)
{
    const uint8_t* body = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kv_template_get_part(t, KV_TEMPLATE_KEYPOINTS, &body, &size), 0);
    kv_keypoint_set* s = nullptr;
    EXPECT_EQ(kv_keypoints_parse(body, size, 0, 0, &s), 0);
    return keypoint_test::set_ptr(s);
}

// Linear search on exact position; it returns the first keypoint at (x, y), or null when none lies
// there.
const kv_keypoint* at(const kv_keypoint_set* s, int x, int y)
{
    for (int32_t i = 0; i < s->count; ++i)
        if (s->records[i].x == x && s->records[i].y == y)
            return &s->records[i];
    return nullptr;
}

TEST(CardoPairScores, PrealignmentOfTheTwoSets)
{
    std::vector<point> pts;
    for (int i = 0; i < 12; ++i)
        pts.push_back({20 + 13 * i, 30 + 11 * (i % 5), uint8_t(1 + i % 3), 0, uint8_t(20 * i)});
    // The points are grouped by class before make_set, the same order that touch hands it.
    std::sort(pts.begin(), pts.end(), [](const point& a, const point& b) { return a.cls < b.cls; });
    const auto a = make_set(2, pts, seeds(pts.size()));
    const TemplatePtr t = keypoint_template(a.get());
    const auto parsed = parse(t.get());
    uint16_t expected[2] = {};
    uint8_t n = 0;
    // The expected pair comes straight from prealignment of the parsed set with itself; the
    // verifier must reproduce it.
    ASSERT_EQ(kv_keypoint_prealign(parsed.get(), parsed.get(), expected, &n), 0);

    uint16_t* scores = nullptr;
    uint8_t count = 0;
    kv_transform* tr = kv_transform_create(1, 2, 3);
    ASSERT_EQ(kv_cardo_verify_two_scores(nullptr, t.get(), t.get(), &scores, &count, &tr), 0);
    // The two-score verify reports no alignment, so it consumes the seeded transform and leaves
    // the slot null.
    EXPECT_EQ(tr, nullptr) << "no transform is reported";
    ASSERT_EQ(count, 2);
    EXPECT_EQ(scores[0], expected[0]);
    EXPECT_EQ(scores[1], expected[1]);
    std::free(scores);

    // A template without a keypoint body: the part lookup's status.
    const TemplatePtr card(kv_template_create(KV_TEMPLATE_CARD, "c", 1));
    const uint8_t* part = nullptr;
    uint32_t size = 0;
    const kv_status lookup = kv_template_get_part(card.get(), KV_TEMPLATE_KEYPOINTS, &part, &size);
    // A card template has no keypoint part, so the verify returns exactly the status of the failed
    // part lookup and allocates no scores.
    EXPECT_EQ(kv_cardo_verify_two_scores(nullptr, card.get(), t.get(), &scores, &count, nullptr), lookup);
    EXPECT_EQ(scores, nullptr);
}

// A finger's keypoints and a turned, shifted touch of it: four in five
// keypoints kept with a few descriptor bits changed, the rest new.
std::pair<TemplatePtr, Bytes> touch(uint32_t seed, int turn, int dx, int dy)
{
    // gen makes each seed's changes: which keypoints are replaced, where they go and which bits
    // flip.
    std::mt19937 gen(seed);
    std::vector<point> pts;
    std::vector<std::vector<uint8_t>> descs;
    // finger is drawn from the same number of times in every iteration whatever gen decides, so
    // keypoint k has the same base position, class and descriptor for every seed.
    std::mt19937 finger(7);  // the same finger for every seed
    for (int k = 0; k < 90; ++k) {
        point p{int(finger() % 150) + 20, int(finger() % 150) + 20, uint8_t(1 + finger() % 3), uint8_t(finger() % 9 == 0),
                uint8_t(finger())};
        std::vector<uint8_t> d = ransac_test::descriptor(finger());
        // About one keypoint in five is replaced by a random position in 0..189 with a fresh
        // descriptor; the rest are moved with the touch.
        if (gen() % 5 == 0) {
            p.x = int(gen() % 190);
            p.y = int(gen() % 190);
            d = ransac_test::descriptor(gen());
        } else {
            // turn counts 256ths of a full circle: turn 6 is 6 × 360 / 256 ≈ 8.44 degrees.
            const double a = turn * 2 * M_PI / 256;
            const double x = std::cos(a) * p.x - std::sin(a) * p.y + dx;
            const double y = std::sin(a) * p.x + std::cos(a) * p.y + dy;
            // Rounded and clamped to the 200 × 200 frame, so large shifts pile up on the border
            // instead of leaving it.
            p.x = std::clamp(int(std::lround(x)), 0, 199);
            p.y = std::clamp(int(std::lround(y)), 0, 199);
            // The angle wraps modulo 256 through the uint8_t cast, matching the turn's units.
            p.angle = uint8_t(p.angle + turn);
            // Five random bit flips in the 16-byte descriptor; two of them can land on the same
            // bit and undo each other.
            for (int flip = 0; flip < 5; ++flip)
                d[gen() % 16] ^= uint8_t(1u << (gen() % 8));
        }
        pts.push_back(p);
        descs.push_back(d);
    }
    std::vector<size_t> order(pts.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // A stable sort by class, with the descriptors moved in the same order through the index list,
    // so each keypoint keeps its descriptor and same-class keypoints keep their draw order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pts[a].cls < pts[b].cls; });
    std::vector<point> sp;
    std::vector<std::vector<uint8_t>> sd;
    for (size_t k : order) {
        sp.push_back(pts[k]);
        sd.push_back(descs[k]);
    }
    const auto set = make_set(2 | 16, sp, sd);
    const Bytes b = body_of(set.get());
    // The body is returned as well, so tests can build fresh templates that have no kept parse.
    return {TemplatePtr(kv_template_create(KV_TEMPLATE_KEYPOINTS, b.data(), uint32_t(b.size()))), b};
}

// One verify call reduced to its status, single score and alignment, with memberwise equality for
// comparing kept and fresh runs.
struct core_result {
    kv_status status;
    uint16_t score;
    int16_t dx, dy;
    uint8_t angle;
    bool operator==(const core_result&) const = default;
};

template <typename Verify>
core_result run_core(Verify&& verify)
{
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    kv_transform* t = kv_transform_create(2, -1, 3);
    // Every verify starts from the same seeded transform, so kept and plain runs differ only in
    // their templates.
    core_result r{verify(&scores, &count, &t), 0, 0, 0, 0};
    if (r.status == 0 && count == 1)
        r.score = scores[0];
    if (t)
        kv_transform_get_at(t, &r.dx, &r.dy, &r.angle, 500);
    std::free(scores);
    kv_transform_release(t);
    return r;
}

// One probe template compared with several references under changing
// settings (the probe keeps its parse; settings of another parse must not
// take it), against the engine on the bodies with a fresh probe each time;
// a malformed probe gives the same status every time and keeps nothing.
TEST(CardoVerifyCore, KeptProbeKeypointsGiveThePlainResults)
{
    const ContextPtr c = context_with({});
    // Five settings, with the descriptor mask picking the engine, so one kept parse is reused
    // under different limits and engines in turn.
    const kv_ransac_settings settings[] = {
        {0, 0, 0, 25, 2, 64, 0, 0, 0, 0, 256},  // light
        {0, 1, 0, 200, 2, 0, 0, 0, 0, 0, 256},  // main link
        {1, 0, 75, 25, 2, 64, 0, 0, 0, 1, 256},  // zero
        {0, 0, 40, 25, 2, 0, 1, 0, 0, 0, 256},   // another limit
        {0, 1, 0, 60, 16, 0, 0, 0, 0, 0, 256},   // second engine
    };
    auto [probe, probe_body] = touch(11, 6, 3, -2);
    Bytes broken = probe_body;
    // Half of a good body makes a malformed probe.
    broken.resize(broken.size() / 2);
    const TemplatePtr bad(kv_template_create(KV_TEMPLATE_KEYPOINTS, broken.data(), uint32_t(broken.size())));
    // Three rounds over every reference and setting make the kept probe parse get reused many
    // times after being built under other settings.
    for (int round = 0; round < 3; ++round)
        for (uint32_t r = 0; r < 4; ++r)
            for (const kv_ransac_settings& s : settings) {
                const bool alt = s.descriptor_mask == 16;
                // References are built anew on each pass, so only the probe carries state from one
                // call to the next.
                const TemplatePtr ref = touch(100 + r, int(r) * 3, int(r), 1).first;
                for (kv_template* p : {probe.get(), bad.get()}) {
                    const uint8_t* body = nullptr;
                    uint32_t size = 0;
                    // The body is read back from each template itself, so the fresh copy of bad is
                    // malformed in the same way.
                    ASSERT_EQ(kv_template_get_part(p, KV_TEMPLATE_KEYPOINTS, &body, &size), 0);
                    const TemplatePtr fresh(kv_template_create(KV_TEMPLATE_KEYPOINTS, body, size));
                    const core_result kept = run_core([&](uint16_t** sc, uint8_t* n, kv_transform** t) {
                        return (alt ? kv_cardo_verify_core_alt : kv_cardo_verify_core)(c.get(), ref.get(), p, sc, n,
                                                                                        t, &s);
                    });
                    // The plain run passes the engine explicitly and uses a fresh probe, so it
                    // always parses from scratch and gives the reference result.
                    const core_result plain = run_core([&](uint16_t** sc, uint8_t* n, kv_transform** t) {
                        return kv_cardo_verify_core_using(c.get(), ref.get(), fresh.get(), sc, n, t, &s,
                                                          alt ? kv_cardo_ransac_alt : kv_cardo_ransac);
                    });
                    EXPECT_TRUE(kept == plain) << round << " " << r << " " << s.keypoint_limit << " " << kept.status
                                               << " " << plain.status << " " << kept.score << " " << plain.score;
                    // Only the good probe must succeed; the malformed one must just fail the same
                    // way in both runs.
                    if (p == probe.get()) {
                        EXPECT_EQ(kept.status, 0);
                    }
                }
            }
    // After all rounds the probe keeps both its plain and its limited parse, while the malformed
    // probe keeps neither.
    EXPECT_NE(kv_template_get_decoded(probe.get(), KV_DECODED_KEYPOINTS), nullptr);
    EXPECT_NE(kv_template_get_decoded(probe.get(), KV_DECODED_KEYPOINTS_LIMITED), nullptr);
    EXPECT_EQ(kv_template_get_decoded(bad.get(), KV_DECODED_KEYPOINTS), nullptr);
    EXPECT_EQ(kv_template_get_decoded(bad.get(), KV_DECODED_KEYPOINTS_LIMITED), nullptr);
}

// Stored references kept across rounds and settings (each keeps its parse
// as the probe does), a malformed reference, and a template compared with
// itself, against the engine on the bodies with fresh copies of both sides.
TEST(CardoVerifyCore, KeptReferenceKeypointsGiveThePlainResults)
{
    const ContextPtr c = context_with({});
    const kv_ransac_settings settings[] = {
        {0, 0, 0, 25, 2, 64, 0, 0, 0, 0, 256},   // light
        {0, 1, 0, 200, 2, 0, 0, 0, 0, 0, 256},   // main link
        {1, 0, 75, 25, 2, 64, 0, 0, 0, 1, 256},  // zero
        {0, 0, 40, 25, 2, 0, 1, 0, 0, 0, 256},   // another limit
        {0, 1, 0, 60, 16, 0, 0, 0, 0, 0, 256},   // second engine
    };
    // Plain variables, not a structured binding: the lambdas below capture 'probe'.
    TemplatePtr probe;
    Bytes probe_body;
    std::tie(probe, probe_body) = touch(11, 6, 3, -2);
    std::vector<TemplatePtr> refs;
    std::vector<Bytes> bodies;
    // Three good references that are kept across every round, unlike the first test, which rebuilt
    // them.
    for (uint32_t r = 0; r < 3; ++r) {
        auto [ref, ref_body] = touch(100 + r, int(r) * 3, int(r), 1);
        refs.push_back(std::move(ref));
        bodies.push_back(ref_body);
    }
    // A malformed fourth reference made from half of the first reference's body.
    Bytes broken = bodies[0];
    broken.resize(broken.size() / 2);
    refs.emplace_back(kv_template_create(KV_TEMPLATE_KEYPOINTS, broken.data(), uint32_t(broken.size())));
    bodies.push_back(broken);
    for (int round = 0; round < 3; ++round)
        for (size_t r = 0; r <= refs.size(); ++r)
            for (const kv_ransac_settings& s : settings) {
                const bool alt = s.descriptor_mask == 16;
                // r == refs.size(): the probe compared with itself
                kv_template* ref = r < refs.size() ? refs[r].get() : probe.get();
                const Bytes& ref_body = r < refs.size() ? bodies[r] : probe_body;
                // Fresh copies of both sides on every pass give the reference result with no kept
                // parse on either side.
                const TemplatePtr fresh_ref(
                    kv_template_create(KV_TEMPLATE_KEYPOINTS, ref_body.data(), uint32_t(ref_body.size())));
                const TemplatePtr fresh_probe(
                    kv_template_create(KV_TEMPLATE_KEYPOINTS, probe_body.data(), uint32_t(probe_body.size())));
                const core_result kept = run_core([&](uint16_t** sc, uint8_t* n, kv_transform** t) {
                    return (alt ? kv_cardo_verify_core_alt : kv_cardo_verify_core)(c.get(), ref, probe.get(), sc, n,
                                                                                    t, &s);
                });
                const core_result plain = run_core([&](uint16_t** sc, uint8_t* n, kv_transform** t) {
                    return kv_cardo_verify_core_using(c.get(), fresh_ref.get(), fresh_probe.get(), sc, n, t, &s,
                                                      alt ? kv_cardo_ransac_alt : kv_cardo_ransac);
                });
                EXPECT_TRUE(kept == plain) << round << " " << r << " " << s.keypoint_limit << " " << kept.status
                                           << " " << plain.status << " " << kept.score << " " << plain.score;
                // The pair verify shares the references' plain parse.
                uint16_t* pair[2] = {nullptr, nullptr};
                uint8_t n[2] = {0, 0};
                const TemplatePtr pair_ref(
                    kv_template_create(KV_TEMPLATE_KEYPOINTS, ref_body.data(), uint32_t(ref_body.size())));
                const TemplatePtr pair_probe(
                    kv_template_create(KV_TEMPLATE_KEYPOINTS, probe_body.data(), uint32_t(probe_body.size())));
                EXPECT_EQ(kv_cardo_verify_two_scores(c.get(), ref, probe.get(), &pair[0], &n[0], nullptr),
                          kv_cardo_verify_two_scores(c.get(), pair_ref.get(), pair_probe.get(), &pair[1], &n[1],
                                                     nullptr));
                ASSERT_EQ(n[0], n[1]);
                for (uint8_t k = 0; k < n[0]; ++k)
                    EXPECT_EQ(pair[0][k], pair[1][k]) << round << " " << r;
                // On failure the pointers stay null, and std::free of null does nothing.
                std::free(pair[0]);
                std::free(pair[1]);
            }
    // The three good references keep their parse, while the malformed one keeps no parse of either
    // kind.
    for (size_t r = 0; r < 3; ++r)
        EXPECT_NE(kv_template_get_decoded(refs[r].get(), KV_DECODED_KEYPOINTS), nullptr);
    EXPECT_EQ(kv_template_get_decoded(refs[3].get(), KV_DECODED_KEYPOINTS), nullptr);
    EXPECT_EQ(kv_template_get_decoded(refs[3].get(), KV_DECODED_KEYPOINTS_LIMITED), nullptr);
}

TEST(KeypointAgreement, MeanDescriptorDistance)
{
    const std::vector<point> pts = {{20, 20}, {40, 40}, {60, 60}};
    const auto d1 = seeds(3, 1);
    // d2 differs from d1 only at keypoint 1, so only one pair contributes to the distance.
    auto d2 = d1;
    d2[1] = ransac_test::descriptor(99);
    const auto a = make_set(8, pts, d1);
    const auto b = make_set(8, pts, d2);
    const TemplatePtr ta = keypoint_template(a.get()), tb = keypoint_template(b.get());
    uint32_t bits = 0;
    // The Hamming distance over the 16 descriptor bytes of that one pair.
    for (int k = 0; k < 16; ++k)
        bits += uint32_t(std::popcount(uint8_t(d1[1][size_t(k)] ^ d2[1][size_t(k)])));

    struct Case {
        const char* what;
        kv_template* r;
        kv_template* p;
        kv_status status;
        uint16_t score;
    };
    const auto empty = make_set(8, {}, {});
    const auto two = make_set(8, {{20, 20}, {40, 40}}, seeds(2));
    const auto type2 = make_set(2, pts, d1);
    const TemplatePtr te = keypoint_template(empty.get()), t2 = keypoint_template(two.get()),
                      tt = keypoint_template(type2.get());
    const Case cases[] = {
        {"same", ta.get(), ta.get(), 0, 0},
        {"one pair differs", ta.get(), tb.get(), 0, uint16_t(bits * 256 / 3)},
        {"no keypoints", te.get(), te.get(), 13, 0},
        {"counts differ", ta.get(), t2.get(), 13, 0},
        {"no type 8", tt.get(), tt.get(), 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t* scores = nullptr;
        uint8_t count = 0;
        kv_transform* t = kv_transform_create(0, 0, 0);
        EXPECT_EQ(kv_keypoint_agreement_verify(nullptr, c.r, c.p, &scores, &count, &t), c.status);
        // The agreement verify reports no alignment, so the seeded transform is consumed on every
        // path.
        EXPECT_EQ(t, nullptr);
        if (c.status == 0) {
            ASSERT_EQ(count, 1);
            EXPECT_EQ(scores[0], c.score);
        } else {
            EXPECT_EQ(scores, nullptr);
        }
        std::free(scores);
    }
}

// The first set and the second one 20 pixels to the right (frames 200 x 200,
// inner band 9..191): each pair tells who gives its descriptors.
struct UpdatePair {
    keypoint_test::set_ptr first;
    keypoint_test::set_ptr second;
};
UpdatePair update_pair()
{
    // First at x, second at x + 20 (the last one a pixel off).
    const std::vector<point> a = {{8, 50}, {9, 80}, {50, 50}, {171, 60}, {172, 100}};
    // Each point is 20 to the right of its partner, except the last, which is 21 across and 1
    // down.
    const std::vector<point> b = {{28, 50}, {29, 80}, {70, 50}, {191, 60}, {193, 101}};
    // The two sides get distinct descriptor seeds, 1 and 100, so every descriptor shows which side
    // it came from.
    return {make_set(2, a, seeds(5, 1)), make_set(2, b, seeds(5, 100))};
}

TEST(CardoUpdate, EdgeKeypointsTakeTheInnerPartnersDescriptors)
{
    // Both resolutions must give the same pixel results, since the transform is built at the same
    // dpi the context prefers.
    for (int32_t dpi : {500, 254}) {
        SCOPED_TRACE(dpi);
        for (int replace : {0, 1}) {
            SCOPED_TRACE(replace);
            const UpdatePair pair = update_pair();
            const TemplatePtr first = keypoint_template(pair.first.get());
            const TemplatePtr second = keypoint_template(pair.second.get());
            const ContextPtr c = context_with({{"kv.cardo.extract.preferred_dpi", dpi},
                                               {"kv.cardo.update_templates.replace_position", replace}});
            // A 20-pixel shift, which puts every keypoint of first on its partner in second.
            const TransformPtr t(kv_transform_create_at(20, 0, 0, int16_t(dpi)));
            kv_template *out_a = nullptr, *out_b = nullptr;
            ASSERT_EQ(kv_cardo_link_update(c.get(), first.get(), &out_a, second.get(), &out_b, t.get()), 0);
            // Taking ownership of both outputs at once releases them even if a later assertion
            // stops the test.
            const TemplatePtr ha(out_a), hb(out_b);
            EXPECT_EQ(t->refcount, 1u) << "the transform is only read";
            const auto a = parse(out_a);
            const auto b = parse(out_b);
            const auto da = seeds(5, 1), db = seeds(5, 100);
            auto desc = [](const kv_keypoint* k) {
                return std::vector<uint8_t>(k->desc_2_32_64, k->desc_2_32_64 + 16);
            };
            // x = 8 lies outside the band, its partner inside: it takes the
            // partner's descriptors.
            ASSERT_NE(at(a.get(), 8, 50), nullptr);
            EXPECT_EQ(desc(at(a.get(), 8, 50)), db[0]);
            EXPECT_EQ(desc(at(b.get(), 28, 50)), db[0]);
            // Both inside: unchanged.
            EXPECT_EQ(desc(at(a.get(), 9, 80)), da[1]);
            EXPECT_EQ(desc(at(b.get(), 29, 80)), db[1]);
            EXPECT_EQ(desc(at(a.get(), 50, 50)), da[2]);
            EXPECT_EQ(desc(at(b.get(), 191, 60)), db[3]) << "191 is the band's last column";
            // 193 lies outside: it takes the descriptors of x = 172, and with
            // replace_position that keypoint's mapped position.
            const kv_keypoint* moved = replace ? at(b.get(), 192, 100) : at(b.get(), 193, 101);
            ASSERT_NE(moved, nullptr);
            EXPECT_EQ(desc(moved), da[4]);
        }
    }
}

TEST(CardoUpdate, ContainerKeepsItsOtherEntries)
{
    const UpdatePair pair = update_pair();
    const TemplatePtr kp = keypoint_template(pair.first.get());
    // A composite entry whose bytes must come through the update unchanged.
    const TemplatePtr card(kv_template_create(KV_TEMPLATE_COMPOSITE, "card", 4));
    const TemplatePtr both(kv_template_combine(kp.get(), card.get()));
    ASSERT_EQ(kv_template_get_type(both.get()), KV_TEMPLATE_CONTAINER);
    const TemplatePtr second = keypoint_template(pair.second.get());
    const TransformPtr t = transform(20, 0, 0);
    kv_template *out_a = nullptr, *out_b = nullptr;
    // A null context runs the update with its default settings.
    ASSERT_EQ(kv_cardo_link_update(nullptr, both.get(), &out_a, second.get(), &out_b, t.get()), 0);
    const TemplatePtr ha(out_a), hb(out_b);
    // The first output stays a container holding both entries, while the second, built from a
    // plain keypoint template, stays plain.
    EXPECT_EQ(kv_template_get_type(out_a), KV_TEMPLATE_CONTAINER);
    EXPECT_EQ(kv_template_get_type(out_b), KV_TEMPLATE_KEYPOINTS);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(kv_container_get_entry(out_a, KV_TEMPLATE_COMPOSITE, &data, &size), 0);
    EXPECT_EQ(Bytes(data, data + size), Bytes({'c', 'a', 'r', 'd'}));
    const auto a = parse(out_a);
    const kv_keypoint* edge = at(a.get(), 8, 50);
    ASSERT_NE(edge, nullptr);
    // The container's keypoints are updated just as a plain template's are: the edge keypoint at x
    // = 8 takes its partner's descriptor.
    EXPECT_EQ(std::vector<uint8_t>(edge->desc_2_32_64, edge->desc_2_32_64 + 16), seeds(5, 100)[0]);
}

TEST(CardoUpdate, DisabledOrRefused)
{
    const UpdatePair pair = update_pair();
    const TemplatePtr first = keypoint_template(pair.first.get());
    const TransformPtr t = transform(20, 0, 0);
    // Marker pointers show whether the update writes its outputs at all.
    auto* const untouched = reinterpret_cast<kv_template*>(0x10);
    kv_template *out_a = untouched, *out_b = untouched;
    const ContextPtr off = context_with({{"kv.cardo.update_templates.disable", 1}});
    // Disabled updates succeed without touching either output.
    EXPECT_EQ(kv_cardo_link_update(off.get(), first.get(), &out_a, first.get(), &out_b, t.get()), 0);
    EXPECT_EQ(out_a, untouched);
    EXPECT_EQ(out_b, untouched);

    const TemplatePtr card(kv_template_create(KV_TEMPLATE_CARD, "c", 1));
    // A card template has no keypoints, so the update fails and sets both outputs to null.
    EXPECT_NE(kv_cardo_link_update(nullptr, card.get(), &out_a, first.get(), &out_b, t.get()), 0);
    EXPECT_EQ(out_a, nullptr);
    EXPECT_EQ(out_b, nullptr);
}

}  // namespace

// The MPU enrolment session as the enrolment export drives it: samples,
// links and their events, near-duplicates, the listing walk's arguments,
// progress and placements, finalisation and the dispatchers.
#include <algorithm>

#include "fplib/match/enrol/enrol_fixtures.h"
#include "match/multitemplate/kv_mt_store.h"
#include "match/multitemplate/kv_multitemplate.h"

using namespace enrol_test;

namespace {

class Mpu : public SessionTest {
protected:
    void SetUp() override { reset_recorders(); }

    Session open(const Params& p = {}, const kv_enroll_callbacks* table = &kFiveSlots,
                 kv_image* reference = nullptr)
    {
        algorithm = make_algorithm(p);
        Session s(kv_enroll_create_mpu(algorithm.get(), &kv_default_template_options, table, reference));
        if (s)
            kv_enroll_mpu_set_list_walk(s.get(), scripted_walk);
        return s;
    }
};

void* const kIdRef = &kv_default_template_options;

TEST_F(Mpu, FirstSampleIsAcceptedWithTheBuildEventOnly)
{
    Session s = open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(add(s.get()), KV_OK);
    EXPECT_EQ(g_rec.events, (std::vector<Event>{{KV_ENROLL_EVENT_BUILT, kIdRef}}));
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 1u);
    EXPECT_TRUE(g_walk.calls.empty());
    EXPECT_EQ(g_rec.progress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 12}}));
}

// A sample placed by the link from the previous one: within 10 pixels and 16
// byte units it repeats it and is rejected.
TEST_F(Mpu, NearDuplicateOfThePreviousSampleIsRejected)
{
    struct Case {
        int16_t dx, dy;
        int32_t angle;
        bool duplicate;
    };
    const Case cases[] = {
        {6, 8, 16, true},                                        // exactly 10 pixels, 16 units
        {0, 0, -16, true}, {6, 8, 17, false}, {7, 8, 0, false},  // 113 > 100
        {0, 0, 240, true},                                       // -16 as a signed byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << "," << c.angle);
        reset_recorders();
        samples.clear();
        Session s = open();
        g_walk.script = {{{0, 900, 1, c.dx, c.dy, c.angle}}};
        ASSERT_EQ(add(s.get()), KV_OK);
        g_rec.events.clear();
        EXPECT_EQ(add(s.get()), KV_OK);
        if (c.duplicate) {
            EXPECT_EQ(g_rec.events, (std::vector<Event>{{KV_ENROLL_EVENT_BUILT, kIdRef},
                                                        {KV_ENROLL_EVENT_REPEAT, kIdRef},
                                                        {KV_ENROLL_EVENT_DUPLICATE, nullptr}}));
            EXPECT_EQ(kv_enroll_get_progress(s.get()), 1u);
            // Listed with the rejected bit, and as the newest.
            ASSERT_EQ(g_rec.trees.size(), 1u);
            ASSERT_EQ(g_rec.trees[0].size(), 2u);
            EXPECT_EQ(g_rec.trees[0][1].id, id_of(samples[1]));
            EXPECT_EQ(g_rec.trees[0][1].flags, KV_PLACEMENT_REJECTED | KV_PLACEMENT_NEWEST);
            EXPECT_EQ(g_rec.trees[0][0].flags, 0);
        } else {
            EXPECT_EQ(codes(), (std::vector<uint32_t>{KV_ENROLL_EVENT_BUILT}));
            EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);
        }
    }
}

TEST_F(Mpu, DuplicateOfAnOlderSampleSendsNoRepeatEvent)
{
    Session s = open();
    g_walk.script = {{{0, 900, 1, 60, 0, 0}}, {{1, 900, 1, 80, 0, 0}, {0, 800, 1, 3, 0, 0}}};
    ASSERT_EQ(add(s.get()), KV_OK);
    ASSERT_EQ(add(s.get()), KV_OK);
    g_rec.events.clear();
    ASSERT_EQ(add(s.get()), KV_OK);
    EXPECT_EQ(codes(), (std::vector<uint32_t>{KV_ENROLL_EVENT_BUILT, KV_ENROLL_EVENT_DUPLICATE}));
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);
}

TEST_F(Mpu, SampleOverlappingNothingIsCountedWithItsEvent)
{
    Session s = open();
    g_walk.script = {{{0, 100, 0, 2, 0, 0}}, {}};  // a result that does not overlap, then no result
    ASSERT_EQ(add(s.get()), KV_OK);
    for (int i = 0; i < 2; ++i) {
        g_rec.events.clear();
        EXPECT_EQ(add(s.get()), KV_OK);
        EXPECT_EQ(g_rec.events,
                  (std::vector<Event>{{KV_ENROLL_EVENT_BUILT, kIdRef}, {KV_ENROLL_EVENT_APART, kIdRef}}));
    }
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 3u);
}

// Duplicates are asked about (parameter word 6): the five-slot table has no
// question to ask, so the sample is kept; a sixth slot decides.
TEST_F(Mpu, DuplicateQuestionUsesOnlyASlotTheTableCarries)
{
    struct Case {
        const kv_enroll_callbacks* table;
        kv_status answer;
        uint32_t flag_out;
        int calls;
        uint32_t accepted;
    };
    const Case cases[] = {
        {&kFiveSlots, 0, 1, 0, 2},
        {&kSixSlots, 0, 1, 1, 1},  // 0 with the flag still set: rejected
        {&kSixSlots, 0, 0, 1, 2},  // flag cleared: kept
        {&kSixSlots, 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        reset_recorders();
        Params p;
        p.ask_duplicates = 1;
        Session s = open(p, c.table);
        g_rec.duplicate_answer = c.answer;
        g_rec.duplicate_flag_out = c.flag_out;
        g_walk.script = {{{0, 900, 1, 1, 1, 0}}};
        ASSERT_EQ(add(s.get()), KV_OK);
        ASSERT_EQ(add(s.get()), KV_OK);
        EXPECT_EQ(g_rec.duplicate_calls, c.calls);
        EXPECT_EQ(kv_enroll_get_progress(s.get()), c.accepted);
    }
}

TEST_F(Mpu, FullOnlyOnTheCallAfterTheLastAcceptedSample)
{
    Params p;
    p.samples = 2;
    Session s = open(p);
    uint8_t progress = 77;
    EXPECT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(add(s.get(), &progress), KV_OK);
    progress = 77;
    EXPECT_EQ(add(s.get(), &progress), KV_ENROLL_FULL);
    EXPECT_EQ(progress, 77);  // nothing else happens
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);
}

TEST_F(Mpu, ListingWalkGetsTheAcceptedSamplesAtTheSessionsLevel)
{
    for (uint32_t main_group_only : {0u, 1u}) {
        reset_recorders();
        samples.clear();
        Params p;
        p.main_group_only = main_group_only;
        Session s = open(p);
        for (int i = 0; i < 11; ++i)
            ASSERT_EQ(add(s.get()), KV_OK);
        ASSERT_EQ(g_walk.calls.size(), 10u);
        for (std::size_t c = 0; c < g_walk.calls.size(); ++c) {
            const WalkCall& call = g_walk.calls[c];
            EXPECT_EQ(call.level, main_group_only ? 15u : 12u);
            EXPECT_EQ(call.count, std::min<std::size_t>(c + 1, 8));
            ASSERT_EQ(call.templates.size(), c + 1);
            EXPECT_EQ(call.templates.back(), samples[c].get());
            EXPECT_EQ(call.probe, samples[c + 1].get());
        }
    }
}

TEST_F(Mpu, WalkFailureIsReturnedAndTheSampleNotCounted)
{
    Session s = open();
    ASSERT_EQ(add(s.get()), KV_OK);
    g_walk.fail = 21;
    EXPECT_EQ(add(s.get()), 21);
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 1u);
    g_walk.fail = KV_OK;
    uint8_t progress = 0;
    EXPECT_EQ(add(s.get(), &progress), KV_OK);
    // The failed sample stays in the history, listed as not accepted.
    ASSERT_EQ(g_rec.trees.size(), 3u);
    EXPECT_EQ(g_rec.trees[1][0].flags, KV_PLACEMENT_REJECTED);
}

TEST_F(Mpu, ArgumentsAndCreation)
{
    EXPECT_EQ(kv_enroll_add_image(nullptr, nullptr, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
    kv_template* out = reinterpret_cast<kv_template*>(1);
    EXPECT_EQ(kv_enroll_finalize_kind(nullptr, 4, &out), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kv_enroll_get_progress(nullptr), 0u);
    EXPECT_EQ(kv_enroll_get_callbacks(nullptr), nullptr);
    kv_enroll_destroy(nullptr);

    Params none;
    none.samples = 0;
    EXPECT_EQ(open(none), nullptr);
    EXPECT_EQ(kv_enroll_create_mpu(nullptr, nullptr, &kFiveSlots, nullptr), nullptr);

    Session s = open();
    EXPECT_EQ(kv_enroll_get_callbacks(s.get()), &kFiveSlots);
    EXPECT_EQ(kv_enroll_add_image(s.get(), nullptr, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
}

TEST_F(Mpu, SessionBuildsTheTemplateFromAnImage)
{
    Session s = open();
    Image img = make_image(100, 100, 42, 250);
    uint8_t progress = 0;
    ASSERT_EQ(kv_enroll_add_image(s.get(), img.get(), nullptr, &progress), KV_OK);
    // 100 x 100 at 250 dpi is 200 x 200 at 500 dpi: 40000 * 100 / 87500.
    EXPECT_EQ(progress, 45);
    EXPECT_EQ(g_rec.trees[0][0].corners,
              (std::vector<std::pair<int, int>>{{0, 0}, {200, 0}, {200, 200}, {0, 200}}));
}

// The session is the context's item of kind 9 until it goes; destroying an
// older session leaves a newer one's item alone.
TEST_F(Mpu, ContextItemBelongsToTheNewestSession)
{
    Session first = open();
    kv_context* context = kv_algorithm_get_context(algorithm.get());
    EXPECT_EQ(kv_context_get_item(context, KV_ITEM_ENROLMENT), first.get());
    Session second(kv_enroll_create_mpu(algorithm.get(), &kv_default_template_options, &kFiveSlots, nullptr));
    EXPECT_EQ(kv_context_get_item(context, KV_ITEM_ENROLMENT), second.get());
    first.reset();
    EXPECT_EQ(kv_context_get_item(context, KV_ITEM_ENROLMENT), second.get());
    EXPECT_EQ(kv_enroll_mpu_get_context(second.get()), context);
    second.reset();
    EXPECT_EQ(kv_context_get_item(context, KV_ITEM_ENROLMENT), nullptr);
}

// The observer: nothing in the library sets one, the dispatchers honour it.
int g_observed = 0;
int g_observer_released = 0;
TEST_F(Mpu, DispatchersHonourAnObserver)
{
    g_observed = g_observer_released = 0;
    Session s = open();
    static int data = 0;
    s->observer = {&data, [](kv_enroll_session*, kv_image*, kv_template*, uint8_t*) { ++g_observed; },
                   [](void*) { ++g_observer_released; }};
    ASSERT_EQ(add(s.get()), KV_OK);
    EXPECT_EQ(g_observed, 1);
    s.reset();
    EXPECT_EQ(g_observer_released, 1);
}

// ---------------------------------------------------------------------------
// Progress and placements
// ---------------------------------------------------------------------------

TEST_F(Mpu, ProgressOfOneSampleAtTheIdentity)
{
    Session s = open();
    uint8_t progress = 0;
    ASSERT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(progress, 29);  // 160 x 160 x 100 / 87500
    // A rejected sample adds nothing.
    g_walk.script = {{{0, 900, 1, 5, 0, 0}}};
    ASSERT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(progress, 29);
    // An accepted one shifted by 100 pixels: 260 x 160.
    g_walk.script.push_back({{0, 900, 1, 100, 0, 0}});
    ASSERT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(progress, 47);
}

TEST_F(Mpu, ProgressNeverFallsWhenTheLargestTreeChanges)
{
    Session s = open();
    uint8_t progress = 0;
    // A and B far apart in one tree; then C, D, E linked among themselves on
    // top of each other: a larger tree with a smaller area.
    g_walk.script = {
        {{0, 900, 1, 150, 0, 0}}, {{0, 100, 0, 0, 0, 0}}, {{2, 900, 1, 20, 0, 0}}, {{3, 900, 1, 20, 20, 0}}};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(add(s.get(), &progress), KV_OK);
    ASSERT_EQ(g_rec.trees.size(), 2u);
    EXPECT_EQ(g_rec.trees[0].size(), 3u);
    EXPECT_EQ(progress, 56);  // 310 x 160 of the first tree, kept
}

TEST_F(Mpu, RootsStayStableAcrossAdds)
{
    Session s = open();
    // B joins A weakly, C joins B strongly: the forest alone would root at B.
    g_walk.script = {{{0, 100, 1, 30, 0, 0}}, {{1, 500, 1, 30, 0, 0}}};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(add(s.get()), KV_OK);
    ASSERT_EQ(g_rec.trees.size(), 1u);
    EXPECT_EQ(g_rec.trees[0][0].id, id_of(samples[0]));
    EXPECT_EQ(g_rec.trees[0][0].corners[0], std::make_pair(0, 0));
    // Each sample 30 pixels on from the previous one.
    std::vector<int> xs;
    for (const Placement& p : g_rec.trees[0])
        xs.push_back(p.corners[0].first);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<int>{-60, -30, 0}));
    EXPECT_EQ(g_rec.trees[0].back().flags, KV_PLACEMENT_NEWEST);
}

// The list goes back to the session when the slot answers 1 or is absent;
// otherwise the callee keeps it (the recorder frees it). The sanitizers see
// any leak or double free.
TEST_F(Mpu, PlacementListOwnership)
{
    for (kv_status answer : {1, 0, 5}) {
        reset_recorders();
        g_rec.placements_answer = answer;
        Session s = open();
        ASSERT_EQ(add(s.get()), KV_OK);
        ASSERT_EQ(add(s.get()), KV_OK);
        EXPECT_EQ(g_rec.placement_calls, 2);
    }
    reset_recorders();
    const kv_enroll_callbacks one_slot{1, on_event, on_placements, nullptr, nullptr, nullptr, nullptr};
    Session s = open({}, &one_slot);
    uint8_t progress = 0;
    ASSERT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(g_rec.placement_calls, 0);
    EXPECT_EQ(progress, 29);
}

TEST_F(Mpu, NoPlacementStageWithoutSlotImageOrProgress)
{
    Session s = open({}, &kNoPlacements);
    g_walk.script = {{{0, 900, 1, 100, 0, 0}}};
    ASSERT_EQ(add(s.get()), KV_OK);
    ASSERT_EQ(add(s.get()), KV_OK);
    uint8_t progress = 0;
    ASSERT_EQ(add(s.get(), &progress), KV_OK);  // the stage runs now, on all three
    EXPECT_EQ(progress, 47);
}

// ---------------------------------------------------------------------------
// Finalisation
// ---------------------------------------------------------------------------

struct EntryView {
    uint8_t flags;  // attribute 1 byte 5
    uint8_t group;  // attribute 2
};

std::vector<EntryView> entries_of(const kv_template* t)
{
    std::vector<EntryView> out;
    kv_multitemplate* mt = nullptr;
    if (kv_multitemplate_read(t, &mt) != KV_OK)
        return out;
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next) {
        uint16_t n1 = 0, n2 = 0;
        const uint8_t* a1 = kv_mt_store_lookup(mt->store, it->key, 1, &n1);
        const uint8_t* a2 = kv_mt_store_lookup(mt->store, it->key, 2, &n2);
        out.push_back(
            {static_cast<uint8_t>(n1 >= 6 ? a1[5] : 0xEE), static_cast<uint8_t>(n2 ? a2[0] : 0xEE)});
    }
    kv_multitemplate_release(mt);
    return out;
}

// Two linked samples and one apart: groups 0 and 1. The flags come from
// main_group_only, "kv.dynupdate.fast" and lock_new.
TEST_F(Mpu, FinalizeFlags)
{
    struct Case {
        uint32_t main_group_only;
        int32_t fast;
        uint32_t lock_new;
        std::vector<uint8_t> flags;  // attribute 1 flags of the entries kept
    };
    const Case cases[] = {
        {0, 5, 1, {2, 2, 2}},  // flags 2: all active and locked
        {1, 5, 1, {2, 2}},     // flags 7: the sample apart is removed
        {1, 0, 0, {0, 0, 1}},  // flags 1: the sample apart stays inactive
    };
    for (const Case& c : cases) {
        reset_recorders();
        samples.clear();
        Params p;
        p.main_group_only = c.main_group_only;
        p.lock_new = c.lock_new;
        Session s = open(p);
        kv_params_set_int(kv_algorithm_get_context(algorithm.get()), "kv.dynupdate.fast", c.fast);
        g_walk.script = {{{0, 900, 1, 40, 0, 0}}, {}};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(add(s.get()), KV_OK);
        kv_template* raw = nullptr;
        ASSERT_EQ(kv_enroll_finalize(algorithm.get(), s.get(), &raw), KV_OK);
        Tpl out(raw);
        EXPECT_EQ(kv_template_get_type(out.get()), KV_TEMPLATE_MULTI);
        std::vector<uint8_t> flags;
        for (const EntryView& e : entries_of(out.get()))
            flags.push_back(e.flags);
        EXPECT_EQ(flags, c.flags) << c.main_group_only << c.fast << c.lock_new;
        // Finalising again gives the same bytes: the session does not change.
        kv_template* again = nullptr;
        ASSERT_EQ(kv_enroll_finalize_kind(s.get(), 40, &again), KV_OK);
        Tpl second(again);
        ASSERT_EQ(kv_template_get_size(second.get()), kv_template_get_size(out.get()));
        EXPECT_TRUE(std::equal(kv_template_get_data(out.get()),
                               kv_template_get_data(out.get()) + kv_template_get_size(out.get()),
                               kv_template_get_data(second.get())));
    }
}

TEST_F(Mpu, ResetForgetsEverySample)
{
    Session s = open();
    g_walk.script = {{{0, 900, 1, 1, 0, 0}}};
    uint8_t progress = 0;
    ASSERT_EQ(add(s.get(), &progress), KV_OK);
    ASSERT_EQ(add(s.get(), &progress), KV_OK);  // rejected, in the history
    kv_enroll_mpu_reset(s.get());
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 0u);
    g_walk = Walk{};
    g_rec.events.clear();
    ASSERT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(codes(), (std::vector<uint32_t>{KV_ENROLL_EVENT_BUILT}));
    ASSERT_EQ(g_rec.trees.size(), 1u);  // nothing of the earlier samples is listed
    EXPECT_EQ(g_rec.trees[0].size(), 1u);
    EXPECT_TRUE(g_walk.calls.empty());
}

TEST_F(Mpu, DuplicateToleranceSetter)
{
    Session s = open();
    EXPECT_EQ(kv_enroll_mpu_set_duplicate_tolerance(nullptr, 1, 1), KV_ERR_BAD_ARGUMENT);
    ASSERT_EQ(kv_enroll_mpu_set_duplicate_tolerance(s.get(), 2, 4), KV_OK);
    g_walk.script = {{{0, 900, 1, 3, 0, 0}}, {{0, 900, 1, 2, 0, 4}}};
    ASSERT_EQ(add(s.get()), KV_OK);
    ASSERT_EQ(add(s.get()), KV_OK);
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);
    ASSERT_EQ(add(s.get()), KV_OK);
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);
}

}  // namespace

namespace {

// The settings creator: the library's values by default, the caller's
// sample count, tolerances and context otherwise; a sample count of 0 refuses.
TEST_F(Mpu, SettingsCreator)
{
    algorithm = make_algorithm();
    kv_enroll_mpu_settings settings;
    kv_enroll_mpu_settings_default(&settings, algorithm.get());
    EXPECT_EQ(settings.kept[0], 20u);
    EXPECT_EQ(settings.kept[1], 121u);
    EXPECT_EQ(settings.kept[2], 64u);
    EXPECT_EQ(settings.kept[3], 1u);
    EXPECT_EQ(settings.kept_u16, 30000);
    EXPECT_EQ(settings.sample_count, 12);
    EXPECT_EQ(settings.distance_tolerance, 10);
    EXPECT_EQ(settings.angle_tolerance, 16);

    settings.sample_count = 0;
    EXPECT_EQ(
        kv_enroll_create_mpu_with_settings(algorithm.get(), nullptr, nullptr, 0, &kFiveSlots, 80, &settings),
        nullptr);
    settings.sample_count = 2;
    settings.distance_tolerance = 0;
    settings.angle_tolerance = 0;
    kv_context* own = kv_context_create();
    Session s(
        kv_enroll_create_mpu_with_settings(algorithm.get(), own, nullptr, 9, &kFiveSlots, 80, &settings));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kv_enroll_mpu_get_context(s.get()), own);
    EXPECT_EQ(kv_context_get_item(own, KV_ITEM_ENROLMENT), s.get());
    kv_enroll_mpu_set_list_walk(s.get(), scripted_walk);
    g_walk.script = {{{0, 900, 1, 1, 0, 0}}};
    ASSERT_EQ(add(s.get()), KV_OK);
    ASSERT_EQ(add(s.get()), KV_OK);  // one pixel off is no duplicate at tolerance 0
    EXPECT_EQ(add(s.get()), KV_ENROLL_FULL);
    s.reset();
    EXPECT_EQ(kv_context_get_item(own, KV_ITEM_ENROLMENT), nullptr);
    kv_context_release(own);
}

}  // namespace

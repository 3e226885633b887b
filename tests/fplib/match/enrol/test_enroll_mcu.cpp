// The MCU enrolment session: verification against the most recent accepted
// samples (a scripted verify operation of the algorithm), near-duplicates,
// unmatched samples, the full and size-limit answers, the writer and the
// creators' refusals.
#include <map>

#include "fplib/match/enrol/enrol_fixtures.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_multitemplate.h"

using namespace enrol_test;

namespace {

// This is a scripted answer to one comparison: a decision, plus the shift and angle of the
// transform it returns.
struct Verdict {
    int32_t decision;
    int16_t dx, dy;
    int32_t angle;
};

// Verdicts by the reference's tag byte; what was compared, in order.
std::map<uint8_t, Verdict> g_verdicts;
// Each verify call appends here, so tests can check which accepted samples were compared, at which
// level and in which order.
std::vector<std::pair<uint8_t, uint32_t>> g_compared;  // (reference tag, level)

kv_status scripted_verify_many(kv_algorithm*, kv_template** templates, uint8_t count, kv_template* probe,
                               kv_image*, uint32_t level, kv_verify_result* result)
{
    // The session is expected to compare against one accepted sample per call.
    EXPECT_EQ(count, 1);
    EXPECT_NE(probe, nullptr);
    const uint8_t tag = kv_template_get_data(templates[0])[0];
    g_compared.emplace_back(tag, level);
    const auto it = g_verdicts.find(tag);
    // An unscripted tag returns KV_OK without touching result, so the session sees whatever
    // decision and transform it had set before the call.
    if (it == g_verdicts.end())
        return KV_OK;
    result->decision = it->second.decision;
    result->transform = kv_transform_create(it->second.dx, it->second.dy, it->second.angle);
    // A failed transform allocation is reported as KV_ERR_NO_MEMORY.
    return result->transform ? KV_OK : KV_ERR_NO_MEMORY;
}

// Each test opens its session through open, which rebuilds the algorithm. Looping tests call SetUp
// again to clear the globals between cases.
class Mcu : public SessionTest {
protected:
    void SetUp() override
    {
        reset_recorders();
        g_verdicts.clear();
        g_compared.clear();
    }

    // window limits how many recent samples a new one is compared with, where 1 means the previous
    // one only. select is given 0 or 1 by the tests that open sessions.
    Session open(const Params& p = {}, uint8_t window = 0, uint8_t select = 0)
    {
        algorithm = make_algorithm(p);
        const kv_algorithm_verify_ops ops{scripted_verify_many, nullptr};
        kv_algorithm_set_verify_ops(algorithm.get(), &ops);
        return Session(
            kv_enroll_create_mcu(algorithm.get(), &kv_default_template_options, &kFiveSlots, window, select));
    }
};

TEST_F(Mcu, FullOnTheFillingCallWithProgress100)
{
    Params p;
    p.samples = 3;
    Session s = open(p);
    ASSERT_NE(s, nullptr);
    // Progress starts at 9 to show that the first add writes 0.
    uint8_t progress = 9;
    EXPECT_EQ(add(s.get(), &progress), KV_OK);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(codes(), (std::vector<uint32_t>{KV_ENROLL_EVENT_BUILT}));  // the first compares with nothing
    EXPECT_EQ(add(s.get(), &progress), KV_OK);
    // The third accepted sample fills the 3-sample session, so this filling call itself answers
    // KV_ENROLL_FULL with progress 100.
    EXPECT_EQ(add(s.get(), &progress), KV_ENROLL_FULL);
    EXPECT_EQ(progress, 100);
    progress = 0;
    // A call after the session is full gives the same answer and accepts nothing, so the count
    // stays 3.
    EXPECT_EQ(add(s.get(), &progress), KV_ENROLL_FULL);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 3u);
    EXPECT_EQ(g_rec.progress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
    // Every comparison at level 9, the most recent first.
    EXPECT_EQ(g_compared, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 9}, {1, 9}, {0, 9}}));
}

TEST_F(Mcu, FullWhenTheSizeSumReachesTheLimit)
{
    Params p;
    p.max_size = 8;  // two stub templates of 4 bytes
    Session s = open(p);
    uint8_t progress = 0;
    EXPECT_EQ(add(s.get(), &progress), KV_OK);
    // 4 + 4 reaches the limit of 8, so the second add is full although only 2 of 12 samples are
    // in.
    EXPECT_EQ(add(s.get(), &progress), KV_ENROLL_FULL);
    EXPECT_EQ(progress, 0);  // 100 only when the count is reached
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);
}

TEST_F(Mcu, WindowOneComparesWithThePreviousSampleOnly)
{
    Session s = open({}, 1);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(add(s.get()), KV_OK);
    // Each sample is compared only with the one before it, so four samples give three comparisons.
    EXPECT_EQ(g_compared, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 9}, {1, 9}, {2, 9}}));
}

TEST_F(Mcu, NearDuplicates)
{
    struct Case {
        uint8_t matched_tag;  // of the three accepted samples 0, 1, 2
        Verdict verdict;
        std::vector<uint32_t> events;
        uint32_t accepted;
    };
    // The three accepted samples are scripted as matching 90 pixels apart. A duplicate is not
    // accepted: a shift of squared length up to 144 and an angle up to 16 either way count as one.
    // A duplicate of the most recent sample, tag 2, also raises REPEAT, while one of tag 0 does
    // not.
    const Case cases[] = {
        {2, {1, 12, 0, 16}, {KV_ENROLL_EVENT_BUILT, KV_ENROLL_EVENT_DUPLICATE, KV_ENROLL_EVENT_REPEAT}, 3},
        {0, {1, 0, 12, -16}, {KV_ENROLL_EVENT_BUILT, KV_ENROLL_EVENT_DUPLICATE}, 3},
        {2, {1, 12, 1, 0}, {KV_ENROLL_EVENT_BUILT}, 4},  // 145 > 144: a match, not a duplicate
        {2, {1, 0, 0, 17}, {KV_ENROLL_EVENT_BUILT}, 4},
        {2, {0, 0, 0, 0}, {KV_ENROLL_EVENT_BUILT, KV_ENROLL_EVENT_APART}, 4},  // no decision: no match
    };
    for (const Case& c : cases) {
        SetUp();
        samples.clear();
        Session s = open();
        g_verdicts = {{0, {1, 90, 0, 0}}, {1, {1, 90, 0, 0}}};  // accepted samples match each other apart
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(add(s.get()), KV_OK);
        // For the fourth sample only the matched tag is scripted, and comparisons with the others
        // leave result untouched.
        g_verdicts = {{c.matched_tag, c.verdict}};
        g_rec.events.clear();
        EXPECT_EQ(add(s.get()), KV_OK);
        EXPECT_EQ(codes(), c.events) << int(c.matched_tag);
        EXPECT_EQ(kv_enroll_get_progress(s.get()), c.accepted);
    }
}

TEST_F(Mcu, UnmatchedSampleIsRejectedWhenAsked)
{
    Params p;
    p.main_group_only = 1;  // word 3: reject samples that match none
    Session s = open(p);
    ASSERT_EQ(add(s.get()), KV_OK);
    g_rec.events.clear();
    EXPECT_EQ(add(s.get()), KV_OK);
    // The second sample matches nothing, is reported APART and, with this setting, is not
    // accepted, so progress stays 1. With the default setting an APART sample is still counted.
    EXPECT_EQ(codes(), (std::vector<uint32_t>{KV_ENROLL_EVENT_BUILT, KV_ENROLL_EVENT_APART}));
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 1u);
}

TEST_F(Mcu, VerificationErrorEndsTheCall)
{
    Session s = open();
    ASSERT_EQ(add(s.get()), KV_OK);
    const kv_algorithm_verify_ops failing{[](kv_algorithm*, kv_template**, uint8_t, kv_template*, kv_image*,
                                             uint32_t, kv_verify_result*) { return kv_status{21}; },
                                          nullptr};
    // This is swapped in after the first sample. A capture-free lambda converts to the verify
    // function pointer.
    kv_algorithm_set_verify_ops(algorithm.get(), &failing);
    // The verify status 21 is returned as is, and the sample is not counted.
    EXPECT_EQ(add(s.get()), 21);
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 1u);
}

TEST_F(Mcu, CreatorsRefuseBadSettings)
{
    Session ok = open();
    ASSERT_NE(ok, nullptr);
    // This session reports no callback table even though kFiveSlots was passed to its creator.
    EXPECT_EQ(kv_enroll_get_callbacks(ok.get()), nullptr);
    // A select of 2 is refused, while the tests open sessions with 0 and 1.
    EXPECT_EQ(kv_enroll_create_mcu(algorithm.get(), nullptr, nullptr, 0, 2), nullptr);
    kv_mt_memory_sink sink{};
    // A writer without a sink is refused, while the same call with a sink succeeds.
    EXPECT_EQ(kv_enroll_create_mcu_with_writer(algorithm.get(), nullptr, nullptr, 0, 0, &kv_mt_memory_writer,
                                               nullptr),
              nullptr);
    Session with_writer(kv_enroll_create_mcu_with_writer(algorithm.get(), nullptr, nullptr, 0, 0,
                                                         &kv_mt_memory_writer, &sink));
    EXPECT_NE(with_writer, nullptr);
    Params none;
    none.samples = 0;
    // Zero samples make the creator fail.
    EXPECT_EQ(open(none), nullptr);

    kv_enroll_mcu_settings settings{};
    // Zeroed settings are refused. With max_count 2 the session then becomes full on its second
    // sample.
    EXPECT_EQ(
        kv_enroll_create_mcu_with_settings(algorithm.get(), nullptr, nullptr, 0, nullptr, 80, &settings),
        nullptr);
    settings.max_count = 2;
    Session from_settings(
        kv_enroll_create_mcu_with_settings(algorithm.get(), nullptr, nullptr, 7, &kFiveSlots, 80, &settings));
    ASSERT_NE(from_settings, nullptr);
    EXPECT_EQ(add(from_settings.get()), KV_OK);
    EXPECT_EQ(add(from_settings.get()), KV_ENROLL_FULL);
}

// Samples capped by the multi-template capacity: the smaller of byte 0 (0
// read as 1) and the sample count.
TEST_F(Mcu, SampleCountIsCappedByTheCapacity)
{
    Params p;
    p.capacity = 0;
    Session s = open(p);
    ASSERT_NE(s, nullptr);
    uint8_t progress = 0;
    // Capacity 0 counts as 1, so the first sample already fills the session.
    EXPECT_EQ(add(s.get(), &progress), KV_ENROLL_FULL);
    EXPECT_EQ(progress, 100);
}

TEST_F(Mcu, FinalizeBuildsTheMultiTemplate)
{
    for (uint8_t select : {0, 1}) {
        SetUp();
        samples.clear();
        Session s = open({}, 0, select);
        // Tags 0 and 1 match apart, so all three samples are kept, and the multi-template holds 3
        // entries with the default capacity of 40.
        g_verdicts = {{0, {1, 60, 0, 0}}, {1, {1, 60, 0, 0}}};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(add(s.get()), KV_OK);
        kv_template* raw = nullptr;
        ASSERT_EQ(kv_enroll_finalize(algorithm.get(), s.get(), &raw), KV_OK) << int(select);
        Tpl out(raw);
        kv_multitemplate* mt = nullptr;
        ASSERT_EQ(kv_multitemplate_read(out.get(), &mt), KV_OK);
        EXPECT_EQ(kv_mt_store_count(mt->store), 3u);
        EXPECT_EQ(mt->capacity, 40);
        kv_multitemplate_release(mt);
    }
}

TEST_F(Mcu, WriterStoresEverySampleAndTheSessionKeepsTheStoredCopy)
{
    algorithm = make_algorithm();
    const kv_algorithm_verify_ops ops{scripted_verify_many, nullptr};
    kv_algorithm_set_verify_ops(algorithm.get(), &ops);
    kv_mt_memory_sink sink{};
    Session s(kv_enroll_create_mcu_with_writer(algorithm.get(), nullptr, &kFiveSlots, 0, 0,
                                               &kv_mt_memory_writer, &sink));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(add(s.get()), KV_OK);
    // The session no longer holds the caller's template but its stored copy.
    EXPECT_EQ(kv_template_get_refcount(samples[1].get()), 1u);
    kv_template* raw = nullptr;
    // Kind 10 finalizes into a template of type KV_TEMPLATE_MULTI, without the algorithm argument
    // that kv_enroll_finalize takes.
    ASSERT_EQ(kv_enroll_finalize_kind(s.get(), 10, &raw), KV_OK);
    Tpl out(raw);
    EXPECT_EQ(kv_template_get_type(out.get()), KV_TEMPLATE_MULTI);
}

}  // namespace

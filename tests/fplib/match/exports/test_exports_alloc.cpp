// Out of memory inside the exports: the allocations of one KVAlgorithmInit,
// EnrollFinger, SearchFinger, MatchFinger and UpdateTemplate call fail in
// turn (malloc, calloc, realloc and operator new alike). No exception leaves
// the library, the answer is one of the export's codes, the caller's slots,
// store and outputs are as they were whenever the answer is a failure, the
// enrolment session is open or closed as the answer says, and the leak
// checker finds nothing left behind after each case. An enrolment step, a
// search, a match or an update makes some 300 to 460 allocations. Those of a
// match and of a search with the refresh each fail in turn, since a refresh
// must never store what a failed extraction left; the others are stepped
// through with a stride: every one of the first ten (the export's own and the
// image's), then sixteen spread evenly over the rest, and the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "support/sanitizers.h"

#if defined(ZEL_TEST_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include "match/algorithm/kv_algorithm.h"
#include "match/enrol/kv_enroll.h"
#include "match/exports/export_state.h"
#include "match/zelfp_mirrel.h"
#include "support/failing_alloc.h"
#include "support/failing_new.h"
#include "support/export_slots.h"
#include "support/synthetic_finger.h"

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
// Every allocation up to this index fails once; beyond it, about kLaterRuns
// more spread evenly over the rest.
constexpr long kEveryUpTo = 10;
constexpr long kLaterRuns = 16;

using Bytes = std::vector<unsigned char>;

std::vector<unsigned short> Frame(int finger, synthetic::Pose pose, uint32_t seed)
{
    return synthetic::Impression(synthetic::MakeFinger(finger), pose.dx, pose.dy, pose.degrees, seed);
}

Bytes Image(int finger, synthetic::Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = Frame(finger, pose, seed);
    Bytes image(frame.size());
    EXPECT_EQ(convertto8bit(frame.data(), kSide, kSide, image.data()), 0);
    return image;
}

// Whether the leak checker finds memory that nothing points to any more.
bool Leaked()
{
#if defined(ZEL_TEST_ADDRESS_SANITIZER)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

// The allocation indexes to fail for a call that makes `total` of them.
std::vector<long> FailurePoints(long total)
{
    std::vector<long> points;
    for (long at = 0; at < total && at < kEveryUpTo; ++at)
        points.push_back(at);
    if (total > kEveryUpTo) {
        const long stride = std::max(1L, (total - kEveryUpTo) / kLaterRuns);
        for (long at = kEveryUpTo; at < total; at += stride)
            points.push_back(at);
        if (points.back() != total - 1)
            points.push_back(total - 1);
    }
    return points;
}

// One export call under test: `prepare` runs without failures and sets up
// the caller's buffers (and the session, where the call needs one); `act`
// is the call whose allocations fail; `check` sees every answer given under
// a failure; `unfaulted`, when set, sees the caller's buffers after the run
// without failures.
struct Scenario {
    std::function<void()> prepare;
    std::function<int()> act;
    std::function<void(int)> check;
    std::function<void()> unfaulted;
};

// Runs the scenario once without failures, which must answer `expected`,
// then once for each failure point (each allocation in turn with `every`).
// Returns the answers seen.
std::set<int> FailEachAllocation(const Scenario& s, int expected, bool every = false)
{
    s.prepare();
    failing_alloc::arm(-1);
    const int reference = s.act();
    failing_alloc::disarm();
    const long total = failing_alloc::g_calls;
    EXPECT_EQ(reference, expected);
    EXPECT_GT(total, 10);  // the wrapped allocator was reached
    if (s.unfaulted)
        s.unfaulted();
    std::vector<long> points = FailurePoints(total);
    if (every) {
        points.resize(size_t(total));
        for (long at = 0; at < total; ++at)
            points[size_t(at)] = at;
    }
    std::set<int> seen;
    for (long at : points) {
        SCOPED_TRACE(testing::Message() << "allocation " << at << " of " << total);
        s.prepare();
        failing_alloc::arm(at);
        const int result = s.act();
        failing_alloc::disarm();
        EXPECT_TRUE(failing_alloc::failed());
        seen.insert(result);
        s.check(result);
        if (testing::Test::HasFailure())
            break;
    }
    EXPECT_FALSE(Leaked());
    return seen;
}

class ExportAlloc : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ResetExportState();
        ASSERT_EQ(KVAlgorithmInit(4), 0);
    }
    static void TearDownTestSuite()
    {
        delete store_;
        store_ = nullptr;
        ResetExportState();
    }

    // Two slots, enrolled once for the tests that need them: slot 0 holds
    // finger 3, slot 1 finger 0, four samples each.
    static const Bytes& Store()
    {
        if (!store_) {
            store_ = new Bytes(2 * kSlot, 0);
            const int fingers[2] = {3, 0};
            for (int s = 0; s < 2; ++s) {
                for (int k = 0; k < 4; ++k) {
                    Bytes image = Image(fingers[s], synthetic::EnrolPose(k),
                                        100 + 10 * uint32_t(s) + uint32_t(k));
                    int size = 0;
                    EXPECT_EQ(
                        EnrollFinger(image.data(), kSide, kSide, store_->data() + s * kSlot, &size, k + 1),
                        0);
                }
            }
        }
        return *store_;
    }

    // A fresh image of finger 0, the one in slot 1.
    static Bytes Probe() { return Image(0, synthetic::ProbePose(2), 4242); }

    static Bytes* store_;
};

Bytes* ExportAlloc::store_ = nullptr;

// Leaves the primary variant without an open enrolment.
void CloseSession()
{
    VariantState& state = g_export_state[kPrimaryVariant];
    kv_enroll_destroy(state.enroll_session);
    state.enroll_session = nullptr;
    state.enroll_count = 0;
}

// Step 1 opens a session and adds the first sample; step 2 adds a second
// sample to a session that holds one, linking the two.
void EnrolStep(int step)
{
    const Bytes samples[2] = {Image(1, synthetic::EnrolPose(0), 500), Image(1, synthetic::EnrolPose(1), 501)};
    Bytes slot, before, image;
    int size = 0;
    Scenario s;
    s.prepare = [&] {
        CloseSession();
        slot.assign(kSlot, 0xAB);
        int ignored = 0;
        image = samples[0];
        if (step == 2) {
            ASSERT_EQ(EnrollFinger(image.data(), kSide, kSide, slot.data(), &ignored, 1), 0);
        }
        image = samples[step - 1];
        before = slot;
        size = -7;
    };
    s.act = [&] { return EnrollFinger(image.data(), kSide, kSide, slot.data(), &size, step); };
    s.check = [&](int result) {
        EXPECT_TRUE(result == 0 || result == 1021 || result == 1022 || result == 1024 || result == 1025)
            << result;
        if (result == 0) {
            EXPECT_EQ(size, int(export_slots::template_size(slot.data()) + 5));
            return;
        }
        EXPECT_EQ(slot, before) << result;
        EXPECT_EQ(size, -7) << result;
        // The session: none after a failed opening; otherwise open, holding
        // the samples accepted so far (a sample whose add failed does not
        // count, one whose finalisation failed does).
        const VariantState& state = g_export_state[kPrimaryVariant];
        if (result == 1021 || (step == 1 && result == 1022)) {
            EXPECT_EQ(state.enroll_session, nullptr) << result;
            return;
        }
        EXPECT_NE(state.enroll_session, nullptr) << result;
        EXPECT_EQ(state.enroll_count, uint32_t(result == 1024 ? step : step - 1)) << result;
    };
    const std::set<int> seen = FailEachAllocation(s, 0);
    EXPECT_GT(seen.size(), 1u);  // some failures were answered as such
}

TEST_F(ExportAlloc, EnrollFingerOpeningASession)
{
    EnrolStep(1);
}

TEST_F(ExportAlloc, EnrollFingerContinuingASession)
{
    EnrolStep(2);
}

// Every allocation fails in turn. The answer is then the unfaulted one with
// the unfaulted store, or the match with its refresh dropped (update 0, the
// store as it was), or a failure with the store as it was: a refresh built
// from a probe whose extraction ran out of memory is never stored.
TEST_F(ExportAlloc, SearchFingerWithTheRefreshOfSlotZero)
{
    const Bytes probe = Probe();
    Bytes store, image, refreshed;
    int size = 0, update = 0, refreshed_size = 0;
    Scenario s;
    s.prepare = [&] {
        store = Store();
        image = probe;
        size = -7;
        update = 1;
    };
    s.act = [&] { return SearchFinger(image.data(), kSide, kSide, store.data(), &size, 2, 1, &update); };
    s.unfaulted = [&] {
        ASSERT_EQ(update, 1);
        refreshed = store;
        refreshed_size = size;
    };
    s.check = [&](int result) {
        EXPECT_TRUE(result == 1 || result == 1022 || result == 1028 || result == 1033) << result;
        if (result == 1 && update == 1) {
            EXPECT_TRUE(store == refreshed);
            EXPECT_EQ(size, refreshed_size);
        } else {
            EXPECT_TRUE(store == Store()) << result;
            EXPECT_EQ(size, -7) << result;
            EXPECT_EQ(update, result == 1 ? 0 : 1) << result;
        }
    };
    const std::set<int> seen = FailEachAllocation(s, 1, true);
    EXPECT_TRUE(seen.count(1028)) << "the wrapping of the slots can fail";
}

TEST_F(ExportAlloc, MatchFingerWithTheRefreshOfItsSlot)
{
    const std::vector<unsigned short> probe = [] {
        std::vector<unsigned short> frame = Frame(0, synthetic::ProbePose(3), 4343);
        frame.resize(3 * frame.size() / 2);
        return frame;
    }();
    const Bytes stored(Store().begin() + kSlot, Store().begin() + 2 * kSlot);
    std::vector<unsigned short> frame;
    Bytes slot;
    int size = 0;
    Scenario s;
    s.prepare = [&] {
        frame = probe;
        slot = stored;
        size = -7;
        // Every run verifies at the level right after an enrolment.
        g_export_state[kPrimaryVariant].verify_count = 0;
    };
    s.act = [&] { return MatchFinger(frame.data(), kSide, kSide, slot.data(), &size); };
    Bytes refreshed;
    int refreshed_size = 0;
    s.unfaulted = [&] {
        ASSERT_FALSE(slot == stored) << "the unfaulted match refreshes the slot";
        refreshed = slot;
        refreshed_size = size;
    };
    // Every allocation fails in turn: the unfaulted answer with the unfaulted
    // slot, or the match with its refresh dropped (the slot as it was), or a
    // failure with the slot as it was.
    s.check = [&](int result) {
        EXPECT_TRUE(result == 0 || result == 1022 || result == 1028 || result == 1033) << result;
        if (result == 0 && slot != stored) {
            EXPECT_TRUE(slot == refreshed) << "a refresh other than the unfaulted one was stored";
            EXPECT_EQ(size, refreshed_size);
        } else {
            EXPECT_TRUE(slot == stored) << result;
        }
    };
    FailEachAllocation(s, 0, true);
}

TEST_F(ExportAlloc, UpdateTemplateOfAStoredSlot)
{
    const Bytes probe = Probe();
    const Bytes stored(Store().begin() + kSlot, Store().begin() + 2 * kSlot);
    Bytes image, slot;
    int size = 0;
    Scenario s;
    s.prepare = [&] {
        image = probe;
        slot = stored;
        size = -7;
    };
    s.act = [&] { return UpdateTemplate(image.data(), kSide, kSide, slot.data(), &size); };
    // A refresh that yields nothing answers 0 and leaves the slot.
    s.check = [&](int result) {
        EXPECT_TRUE(result == 0 || result == 1022 || result == 1028) << result;
        if (result != 0 || size == -7) {
            EXPECT_TRUE(slot == stored) << result;
        } else {
            EXPECT_EQ(size, int(export_slots::template_size(slot.data()) + 5));
        }
    };
    FailEachAllocation(s, 0);
}

// A creation that fails leaves the variant without an algorithm (1020).
TEST_F(ExportAlloc, KVAlgorithmInitCreatingTheAlgorithm)
{
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    const uint32_t links = kv_algorithm_get_link_count(g_export_state[kPrimaryVariant].algorithm);
    Scenario s;
    s.prepare = [] {};
    s.act = [] { return KVAlgorithmInit(4); };
    // An algorithm that is created is whole.
    s.check = [&](int result) {
        EXPECT_TRUE(result == 0 || result == 1020) << result;
        const kv_algorithm* algorithm = g_export_state[kPrimaryVariant].algorithm;
        EXPECT_EQ(algorithm == nullptr, result == 1020) << result;
        if (algorithm) {
            EXPECT_EQ(kv_algorithm_get_link_count(algorithm), links);
        }
    };
    FailEachAllocation(s, 0);
    ASSERT_EQ(KVAlgorithmInit(4), 0);
}

}  // namespace

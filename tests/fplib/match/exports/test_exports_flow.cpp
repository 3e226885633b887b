// The primary variant end to end on synthetic fingers: an enrolment session
// through EnrollFinger, then SearchFinger, MatchFinger and UpdateTemplate
// with genuine and impostor images. Images are made as the test tool makes
// them: 16-bit frames converted by convertto8bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "match/exports/export_log.h"
#include "match/exports/export_state.h"
#include "match/zelfp_mirrel.h"
#include "support/export_slots.h"
#include "support/synthetic_finger.h"

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;

std::vector<std::string> g_lines;

void Capture(const char* line)
{
    g_lines.emplace_back(line);
}

using synthetic::EnrolPose;
using synthetic::Pose;
using synthetic::ProbePose;

std::vector<unsigned short> Frame(const synthetic::Finger& finger, Pose pose, uint32_t seed)
{
    return synthetic::Impression(finger, pose.dx, pose.dy, pose.degrees, seed);
}

std::vector<unsigned char> Image(const synthetic::Finger& finger, Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = Frame(finger, pose, seed);
    std::vector<unsigned char> image(frame.size());
    EXPECT_EQ(convertto8bit(frame.data(), kSide, kSide, image.data()), 0);
    return image;
}

// A 16-bit frame with room behind it for MatchFinger's 8-bit image.
std::vector<unsigned short> MatchBuffer(const synthetic::Finger& finger, Pose pose, uint32_t seed)
{
    std::vector<unsigned short> buffer = Frame(finger, pose, seed);
    buffer.resize(3 * buffer.size() / 2);
    return buffer;
}

class ExportFlow : public testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        previous_ = SetDebugSink(Capture);
    }
    void TearDown() override { SetDebugSink(previous_); }

    // Enrols `samples` images of the finger into the slot; every step must
    // succeed.
    void Enrol(const synthetic::Finger& finger, int samples, unsigned char* slot, uint32_t seed)
    {
        for (int k = 0; k < samples; ++k) {
            std::vector<unsigned char> image = Image(finger, EnrolPose(k), seed + uint32_t(k));
            int size = 0;
            ASSERT_EQ(EnrollFinger(image.data(), kSide, kSide, slot, &size, k + 1), 0) << "step " << k + 1;
        }
    }

    size_t Count(const std::string& line) const
    {
        return size_t(std::count(g_lines.begin(), g_lines.end(), line));
    }

private:
    DebugSink previous_ = nullptr;
};

TEST_F(ExportFlow, EnrolmentCountsOnlyAcceptedSamples)
{
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    std::vector<unsigned char> slot(kSlot, 0xAB);
    int size = -1;
    std::vector<unsigned char> first = Image(finger, EnrolPose(0), 100);
    EXPECT_EQ(EnrollFinger(first.data(), kSide, kSide, slot.data(), &size, 2), 1021);
    EXPECT_EQ(size, -1);

    // Twelve good images with a blank frame after the sixth: the blank one is
    // refused and not counted, so the session stays open for twelve.
    const std::vector<unsigned char> blank(kSide * kSide, 128);
    int step = 1;
    uint32_t last_size = 0;
    for (int k = 0; k < 12; ++k) {
        if (k == 6) {
            const std::vector<unsigned char> before = slot;
            EXPECT_EQ(EnrollFinger(const_cast<unsigned char*>(blank.data()), kSide, kSide, slot.data(), &size,
                                   step),
                      1025);
            EXPECT_EQ(slot, before);
            EXPECT_EQ(size, int(last_size + 5));
        }
        std::vector<unsigned char> image = Image(finger, EnrolPose(k), 100 + uint32_t(k));
        ASSERT_EQ(EnrollFinger(image.data(), kSide, kSide, slot.data(), &size, step++), 0) << "sample " << k;
        const uint32_t n = export_slots::template_size(slot.data());
        EXPECT_EQ(slot[0], 80);
        EXPECT_EQ(size, int(n + 5));
        // A sample placed within 10 px and 16 byte units of the previous one
        // is a near-duplicate: the step succeeds but the template keeps its
        // size. These poses lie that close, so the size only never falls.
        EXPECT_GE(n, last_size);
        // Only the template's bytes are written; the rest of the slot stays.
        EXPECT_TRUE(std::all_of(slot.begin() + n + 5, slot.end(), [](unsigned char b) { return b == 0xAB; }));
        last_size = n;
        EXPECT_EQ(Count("[VORN][ZELFP] EnrollFinger this turn enroll_finger complete \n"), k == 11 ? 1u : 0u);
    }
    EXPECT_EQ(Count("[VORN][ZELFP] EnrollFinger image sample progress 12/12 \n"), 1u);
    EXPECT_EQ(Count("[VORN][ZELFP] EnrollFinger Finialzing enrollment \n"), 12u);
    EXPECT_EQ(Count("[VORN][ZELFP] EnrollFinger now enroll new finger \n"), 1u);

    std::vector<unsigned char> more = Image(finger, EnrolPose(3), 999);
    EXPECT_EQ(EnrollFinger(more.data(), kSide, kSide, slot.data(), &size, step), 1021);
}

TEST_F(ExportFlow, FreshImagesOfTheEnrolledFingerMatch)
{
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    std::vector<unsigned char> slot(kSlot, 0);
    Enrol(finger, 12, slot.data(), 100);
    if (HasFatalFailure())
        return;
    const std::vector<unsigned char> enrolled = slot;

    // Fresh poses with their own noise. Measured over 20 poses: 20 of 20
    // through SearchFinger and 10 of 10 through MatchFinger; the bar allows
    // one miss in six.
    int searched = 0, matched = 0;
    for (int k = 0; k < 6; ++k) {
        std::vector<unsigned char> image = Image(finger, ProbePose(k), 500 + uint32_t(k));
        int size = -1;
        const int found = SearchFinger(image.data(), kSide, kSide, slot.data(), &size, 1, 0, nullptr);
        EXPECT_TRUE(found == 0 || found == 1033) << found;
        searched += found == 0;
        EXPECT_EQ(size, -1);  // mode 0 writes nothing
    }
    EXPECT_EQ(slot, enrolled);
    EXPECT_GE(searched, 5);

    // Right after an enrolment MatchFinger verifies at 12 (two below 14).
    for (int k = 0; k < 6; ++k) {
        g_lines.clear();
        std::vector<unsigned short> frame = MatchBuffer(finger, ProbePose(k + 3), 700 + uint32_t(k));
        // MatchFinger writes into the slot it is given, without clearing it.
        std::vector<unsigned char> own = enrolled;
        std::fill(own.begin() + export_slots::template_size(own.data()) + 5, own.end(), 0xAB);
        int size = 0;
        const int result = MatchFinger(frame.data(), kSide, kSide, own.data(), &size);
        EXPECT_TRUE(result == 0 || result == 1033) << result;
        matched += result == 0;
        EXPECT_EQ(Count("[VORN][ZELFP] MatchFinger kv_ver_far=12 \n"), 1u);
        const uint32_t n = export_slots::template_size(own.data());
        EXPECT_EQ(size, int(n + 5));
        EXPECT_EQ(own.back(), 0xAB);
    }
    EXPECT_GE(matched, 5);

    // Impostors never match, and update-mode searches leave update alone.
    for (int id = 1; id <= 3; ++id) {
        const synthetic::Finger other = synthetic::MakeFinger(id);
        for (int k = 0; k < 3; ++k) {
            std::vector<unsigned char> image = Image(other, ProbePose(k), 900 + uint32_t(k));
            int size = -1, update = 1;
            EXPECT_EQ(SearchFinger(image.data(), kSide, kSide, slot.data(), &size, 1, 1, &update), 1033)
                << "finger " << id << " image " << k;
            EXPECT_EQ(update, 1);
            EXPECT_EQ(size, -1);
        }
    }
    EXPECT_EQ(slot, enrolled);

    // Every verification without error counts; the enrolment had reset it.
    EXPECT_EQ(g_export_state[kPrimaryVariant].verify_count, 21u);
}

TEST_F(ExportFlow, StoreOfFourFingersNamesTheMatchingSlot)
{
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    // Slots 0..3: fingers 1, 2, 3 and 0.
    std::vector<unsigned char> store(4 * kSlot, 0);
    const int fingers[4] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i) {
        Enrol(synthetic::MakeFinger(fingers[i]), 4, store.data() + i * kSlot, 200 + 10 * uint32_t(i));
        if (HasFatalFailure())
            return;
    }
    const std::vector<unsigned char> enrolled = store;
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    std::vector<unsigned char> image = Image(finger, ProbePose(2), 4242);
    int size = -1, update = 1;

    EXPECT_EQ(SearchFinger(image.data(), kSide, kSide, store.data(), &size, 4, 0, &update), 3);
    std::vector<unsigned char> second = Image(synthetic::MakeFinger(2), ProbePose(4), 4343);
    EXPECT_EQ(SearchFinger(second.data(), kSide, kSide, store.data(), &size, 4, 0, &update), 1);
    // Mode 2 neither updates nor reads update.
    EXPECT_EQ(SearchFinger(image.data(), kSide, kSide, store.data(), &size, 4, 2, nullptr), 3);
    // Mode 1 without a request for the update says so.
    update = 0;
    EXPECT_EQ(SearchFinger(image.data(), kSide, kSide, store.data(), &size, 4, 1, &update), 3);
    EXPECT_EQ(update, 0);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(store, enrolled);

    // With the request, the refreshed template of slot 3 goes into slot 0,
    // which is cleared first; slot 3 and the others stay as they were.
    std::fill(store.begin() + export_slots::template_size(store.data()) + 5, store.begin() + kSlot, 0xAB);
    update = 1;
    EXPECT_EQ(SearchFinger(image.data(), kSide, kSide, store.data(), &size, 4, 1, &update), 3);
    EXPECT_EQ(update, 1);
    const uint32_t n = export_slots::template_size(store.data());
    EXPECT_EQ(store[0], 80);
    EXPECT_EQ(size, int(n + 5));
    EXPECT_TRUE(
        std::all_of(store.begin() + n + 5, store.begin() + kSlot, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(std::equal(store.begin() + kSlot, store.end(), enrolled.begin() + kSlot));
    // Slot 0 now holds finger 0.
    std::vector<unsigned char> again = Image(finger, ProbePose(5), 4444);
    EXPECT_EQ(SearchFinger(again.data(), kSide, kSide, store.data(), &size, 1, 0, nullptr), 0);

    // An impostor: no match, update and the store untouched.
    const std::vector<unsigned char> refreshed = store;
    std::vector<unsigned char> stranger = Image(synthetic::MakeFinger(5), ProbePose(1), 4545);
    update = 1;
    size = -1;
    EXPECT_EQ(SearchFinger(stranger.data(), kSide, kSide, store.data(), &size, 4, 1, &update), 1033);
    EXPECT_EQ(update, 1);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(store, refreshed);

    // UpdateTemplate refreshes a slot in place, clearing the rest of it.
    unsigned char* slot3 = store.data() + 3 * kSlot;
    std::fill(slot3 + export_slots::template_size(slot3) + 5, slot3 + kSlot, 0xAB);
    EXPECT_EQ(UpdateTemplate(again.data(), kSide, kSide, slot3, &size), 0);
    const uint32_t m = export_slots::template_size(slot3);
    EXPECT_EQ(slot3[0], 80);
    EXPECT_EQ(size, int(m + 5));
    EXPECT_TRUE(std::all_of(slot3 + m + 5, slot3 + kSlot, [](unsigned char b) { return b == 0; }));
}

}  // namespace

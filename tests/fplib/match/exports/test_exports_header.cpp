// What the public header promises a caller and the other export tests leave
// open: the 16-bit buffers of three bytes a pixel (exact heap blocks, so the
// address sanitizer sees any byte written past them), the order in which the
// refusals are checked, a refused initialisation, the row order of the
// images, and UpdateTemplate's refresh without verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "match/exports/export_state.h"
#include "match/zelfp_mirrel.h"
#include "support/export_slots.h"
#include "support/synthetic_finger.h"

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;

// A heap block of exactly `bytes` bytes.
struct Block {
    explicit Block(size_t bytes) : data(static_cast<unsigned char*>(std::malloc(bytes))) {}
    ~Block() { std::free(data); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    unsigned short* frame() const { return reinterpret_cast<unsigned short*>(data); }
    unsigned char* data;
};

// The width x height corner of a 100 x 100 impression of the finger.
std::vector<unsigned short> Corner(const synthetic::Finger& finger, synthetic::Pose pose, uint32_t seed,
                                   int width, int height)
{
    const std::vector<unsigned short> full = synthetic::Impression(finger, pose.dx, pose.dy, pose.degrees,
                                                                   seed);
    std::vector<unsigned short> frame(size_t(width) * size_t(height));
    for (int r = 0; r < height; ++r)
        std::copy_n(full.begin() + r * kSide, width, frame.begin() + size_t(r) * size_t(width));
    return frame;
}

std::vector<unsigned char> Image(const synthetic::Finger& finger, synthetic::Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = Corner(finger, pose, seed, kSide, kSide);
    std::vector<unsigned char> image(frame.size());
    EXPECT_EQ(convertto8bit(frame.data(), kSide, kSide, image.data()), 0);
    return image;
}

// The image with its rows in the other order.
std::vector<unsigned char> Flipped(const std::vector<unsigned char>& image)
{
    std::vector<unsigned char> flipped(image.size());
    for (int r = 0; r < kSide; ++r)
        std::copy_n(image.begin() + r * kSide, kSide, flipped.begin() + (kSide - 1 - r) * kSide);
    return flipped;
}

class ExportsHeader : public testing::Test {
protected:
    void SetUp() override
    {
        ResetVariant(kPrimaryVariant);
        ResetVariant(kSecondVariant);
    }
    void TearDown() override
    {
        ResetVariant(kPrimaryVariant);
        ResetVariant(kSecondVariant);
    }

    // Enrols `samples` images of the finger into the slot; every step must
    // succeed.
    void Enrol(const synthetic::Finger& finger, int samples, unsigned char* slot)
    {
        for (int k = 0; k < samples; ++k) {
            std::vector<unsigned char> image = Image(finger, synthetic::EnrolPose(k), 300 + uint32_t(k));
            int size = 0;
            ASSERT_EQ(EnrollFinger(image.data(), kSide, kSide, slot, &size, k + 1), 0) << "step " << k + 1;
        }
    }
};

TEST_F(ExportsHeader, EnhanceImageNeedsThreeBytesAPixelAndNoMore)
{
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    // Odd pixel counts, so that no rounding of the block size hides a byte.
    const struct {
        int width, height;
    } sizes[] = {{8, 8}, {9, 11}, {99, 97}, {kSide, kSide}};
    for (const auto& s : sizes) {
        const size_t pixels = size_t(s.width) * size_t(s.height);
        const std::vector<unsigned short> frame = Corner(finger, synthetic::ProbePose(1), 11, s.width,
                                                         s.height);
        std::vector<unsigned char> expected(pixels);
        LocalContrastTo8Bit(s.width, s.height, frame.data(), expected.data());

        Block block(3 * pixels);
        std::memcpy(block.data, frame.data(), 2 * pixels);
        ASSERT_EQ(EnhanceImage(s.width, s.height, block.frame()), 0) << s.width << "x" << s.height;
        // The image at the start and in the last third; the frame's second
        // half is left as it was.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data)) << s.width;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data + 2 * pixels)) << s.width;
        EXPECT_EQ(std::memcmp(block.data + pixels,
                              reinterpret_cast<const unsigned char*>(frame.data()) + pixels, pixels),
                  0)
            << s.width;
    }
}

TEST_F(ExportsHeader, MatchFingerNeedsThreeBytesAPixelAndNoMore)
{
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    std::vector<unsigned char> enrolled(kSlot, 0);
    Enrol(finger, 4, enrolled.data());
    if (HasFatalFailure())
        return;

    // Frames of an odd pixel count and of the full window; each one through
    // the whole verification and, on a match, the refresh.
    int matched = 0;
    const struct {
        int width, height;
    } sizes[] = {{99, 97}, {kSide, kSide}, {99, 97}, {kSide, kSide}};
    for (int k = 0; k < 4; ++k) {
        const int width = sizes[k].width, height = sizes[k].height;
        const size_t pixels = size_t(width) * size_t(height);
        const std::vector<unsigned short> frame = Corner(finger, synthetic::ProbePose(k), 40 + uint32_t(k),
                                                         width, height);
        std::vector<unsigned char> expected(pixels);
        LocalContrastTo8Bit(width, height, frame.data(), expected.data());

        Block block(3 * pixels);
        std::memcpy(block.data, frame.data(), 2 * pixels);
        std::vector<unsigned char> slot = enrolled;
        int size = 0;
        const int result = MatchFinger(block.frame(), width, height, slot.data(), &size);
        ASSERT_TRUE(result == 0 || result == 1033) << result;
        matched += result == 0;
        EXPECT_EQ(std::memcmp(block.data, frame.data(), 2 * pixels), 0) << "the frame is not changed";
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data + 2 * pixels)) << k;
        EXPECT_EQ(size, int(export_slots::template_size(slot.data()) + 5));
    }
    // Measured: all four match, so the refresh ran on these buffers too.
    EXPECT_GE(matched, 3);
}

TEST_F(ExportsHeader, RefusalsInTheOrderTheyAreChecked)
{
    // Before initialisation: the algorithm is checked before the pointers,
    // except by JudgeFinger and EnhanceImage, which check their image first.
    int size = -7, update = 5;
    EXPECT_EQ(EnrollFinger(nullptr, 0, 0, nullptr, nullptr, 2), 1020);
    EXPECT_EQ(SearchFinger(nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr), 1020);
    EXPECT_EQ(MatchFinger(nullptr, 0, 0, nullptr, nullptr), 1020);
    EXPECT_EQ(UpdateTemplate(nullptr, 0, 0, nullptr, nullptr), 1020);
    EXPECT_EQ(JudgeFinger(0, 0, nullptr), 1010);
    EXPECT_EQ(EnhanceImage(0, 0, nullptr), 1010);
    EXPECT_EQ(EnrollFingerNext(nullptr, 0, 0, nullptr, nullptr, 2), 1020);
    EXPECT_EQ(SearchFingerNext(nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr), 1020);

    // After it: every slot's size field is checked before the image is made,
    // so a bad field in the last slot of the store is refused with 1010 even
    // with an image that cannot be made.
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    std::vector<unsigned char> store(2 * kSlot, 0);
    store[kSlot + 4] = 0x10;  // slot 1: size field 0x10000000
    const std::vector<unsigned char> before = store;
    std::vector<unsigned char> image(kSide * kSide, 128);
    EXPECT_EQ(SearchFinger(image.data(), 0, kSide, store.data(), &size, 2, 1, &update), 1010);
    EXPECT_EQ(SearchFinger(image.data(), 0, kSide, store.data(), &size, 1, 1, &update), 1022);
    EXPECT_EQ(store, before);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(update, 5);
    // An enrolment step is refused for its image before the session is asked
    // for: step 2 without a step 1 answers 1022 for an image of width 0.
    EXPECT_EQ(EnrollFinger(image.data(), 0, kSide, store.data(), &size, 2), 1022);
    EXPECT_EQ(EnrollFinger(image.data(), kSide, kSide, store.data(), &size, 2), 1021);
}

TEST_F(ExportsHeader, RefusedInitialisationKeepsTheAlgorithmAndItsEnrolment)
{
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    std::vector<unsigned char> slot(kSlot, 0);
    Enrol(finger, 2, slot.data());
    if (HasFatalFailure())
        return;
    const VariantState before = g_export_state[kPrimaryVariant];
    ASSERT_NE(before.enroll_session, nullptr);
    for (int count : {0, -1}) {
        EXPECT_EQ(KVAlgorithmInit(count), 1010);
        EXPECT_EQ(g_export_state[kPrimaryVariant].algorithm, before.algorithm);
        EXPECT_EQ(g_export_state[kPrimaryVariant].enroll_session, before.enroll_session);
        EXPECT_EQ(g_export_settings[kPrimaryVariant].max_enroll, 4u);
    }
    // The enrolment goes on where it was and completes with its fourth sample.
    for (int k = 2; k < 4; ++k) {
        std::vector<unsigned char> image = Image(finger, synthetic::EnrolPose(k), 300 + uint32_t(k));
        int size = 0;
        EXPECT_EQ(EnrollFinger(image.data(), kSide, kSide, slot.data(), &size, k + 1), 0);
    }
    EXPECT_EQ(g_export_state[kPrimaryVariant].enroll_session, nullptr);
}

TEST_F(ExportsHeader, ImagesMatchOnlyInTheRowOrderOfTheEnrolment)
{
    // Enrolled from convertto8bit's images (last row first): the same
    // touches match in that order and not flipped top to bottom.
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    std::vector<unsigned char> slot(kSlot, 0);
    Enrol(finger, 4, slot.data());
    if (HasFatalFailure())
        return;
    int kept = 0;
    for (int k = 0; k < 3; ++k) {
        const std::vector<unsigned char> image = Image(finger, synthetic::ProbePose(k), 600 + uint32_t(k));
        std::vector<unsigned char> probe = image;
        int size = -1;
        kept += SearchFinger(probe.data(), kSide, kSide, slot.data(), &size, 1, 0, nullptr) == 0;
        std::vector<unsigned char> flipped = Flipped(image);
        EXPECT_EQ(SearchFinger(flipped.data(), kSide, kSide, slot.data(), &size, 1, 0, nullptr), 1033) << k;
    }
    EXPECT_GE(kept, 2);
}

TEST_F(ExportsHeader, UpdateTemplateRefreshesWithoutVerifying)
{
    ASSERT_EQ(KVAlgorithmInit(4), 0);
    std::vector<unsigned char> slot(kSlot, 0);
    Enrol(synthetic::MakeFinger(0), 4, slot.data());
    if (HasFatalFailure())
        return;
    std::fill(slot.begin() + export_slots::template_size(slot.data()) + 5, slot.end(), 0xAB);
    const std::vector<unsigned char> enrolled = slot;

    // A blank image gives no refreshed template: 0, slot and size unchanged.
    std::vector<unsigned char> blank(kSide * kSide, 128);
    int size = -7;
    EXPECT_EQ(UpdateTemplate(blank.data(), kSide, kSide, slot.data(), &size), 0);
    EXPECT_EQ(slot, enrolled);
    EXPECT_EQ(size, -7);

    // Another finger's image is not verified: it goes into the template,
    // and the slot is cleared behind it.
    std::vector<unsigned char> other = Image(synthetic::MakeFinger(3), synthetic::ProbePose(1), 77);
    int found = -1;
    EXPECT_EQ(SearchFinger(other.data(), kSide, kSide, slot.data(), &found, 1, 0, nullptr), 1033);
    EXPECT_EQ(UpdateTemplate(other.data(), kSide, kSide, slot.data(), &size), 0);
    const uint32_t n = export_slots::template_size(slot.data());
    EXPECT_EQ(size, int(n + 5));
    EXPECT_NE(slot, enrolled);
    EXPECT_TRUE(std::all_of(slot.begin() + n + 5, slot.end(), [](unsigned char b) { return b == 0; }));
}

}  // namespace

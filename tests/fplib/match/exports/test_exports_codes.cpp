// The exports' refusals in the order they are checked, initialisation and
// its settings, the image wrapping and the block contrast stretch. Linked
// against the static library, so each test starts from uninitialised
// variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/exports/export_state.h"

namespace {

// Every debug line the library emits during a test, in order; filled by Capture and cleared in
// SetUp and wherever a check needs only fresh lines.
std::vector<std::string> g_lines;

// Installed as the debug sink, so each logged line is appended as given, trailing space and
// newline included, which is why the expected strings end in " \n".
void Capture(const char* line)
{
    g_lines.emplace_back(line);
}

constexpr int kSide = 100;

// Gives each test both variants reset, a captured log and valid default buffers, so a test can
// spoil exactly the argument it means to refuse.
class ExportCodes : public testing::Test {
protected:
    void SetUp() override
    {
        // The library is linked statically, so its per-variant state outlives a test; resetting
        // both variants before and after each test keeps one test's algorithm or session from
        // leaking into the next.
        ResetVariant(kPrimaryVariant);
        ResetVariant(kSecondVariant);
        g_lines.clear();
        // SetDebugSink hands back the sink it replaces; it is kept so TearDown can put it back.
        previous_ = SetDebugSink(Capture);
    }
    void TearDown() override
    {
        SetDebugSink(previous_);
        ResetVariant(kPrimaryVariant);
        ResetVariant(kSecondVariant);
    }

    // True if some captured line equals the argument exactly; order and repeats are ignored,
    // unlike the whole-vector comparison in the initialisation test.
    bool Logged(const std::string& line) const
    {
        return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
    }

    // A flat image of mid grey, 128 in every pixel: valid in shape but with no ridge detail.
    std::vector<unsigned char> image_ = std::vector<unsigned char>(kSide * kSide, 128);
    // Three bytes a pixel: the frame, then room for its 8-bit image.
    std::vector<unsigned short> frame_ = std::vector<unsigned short>(3 * kSide * kSide / 2, 1000);
    // One template slot of zeros; refusal tests check it is still all zero afterwards.
    std::vector<unsigned char> slot_ = std::vector<unsigned char>(ZELFP_TEMPLATE_SLOT_SIZE, 0);

private:
    DebugSink previous_ = nullptr;
};

TEST_F(ExportCodes, InitCreatesThePrimaryWithTheExportSettings)
{
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    // The whole log must match line for line, so adding, dropping or reordering a line in
    // initialisation fails this test.
    const std::vector<std::string> expected = {
        "[VORN][ZELFP] KVAlgorithmInit start MaxEnrollCnt=12 \n",
        "[VORN][ZELFP] KVAlgorithmInit algo: zel_100x100_254dpi_cardo_algorithm\t sensor size: 9  "
        "enr_samples: 24"
        "  ver_far: 14 \n",
        "[VORN][ZELFP] KVAlgorithmInit Version  : zelfp_TFT_V1.0.3 100x100 Tessaline_R9U01\n",
        "[VORN][ZELFP] KVAlgorithmInit Verify   : Requested FAR 1:50K, normal match\n",
        "[VORN][ZELFP] KVAlgorithmInit return=0 \n",
    };
    EXPECT_EQ(g_lines, expected);
    EXPECT_EQ(g_export_settings[kPrimaryVariant].max_enroll, 12u);
    // 14 is the ver_far value in the log and the level MatchFinger relaxes from after an
    // enrolment.
    EXPECT_EQ(g_export_settings[kPrimaryVariant].far_level, 14u);

    kv_algorithm* algorithm = g_export_state[kPrimaryVariant].algorithm;
    ASSERT_NE(algorithm, nullptr);
    const kv_algorithm_params* params = kv_algorithm_get_params(algorithm);
    // The parameters are read as raw bytes, so these checks depend on their layout: byte 0, the
    // 32-bit word at offset 16 and the low byte of the word at offset 20.
    const auto* bytes = reinterpret_cast<const uint8_t*>(params);
    uint32_t word4, word5;
    std::memcpy(&word4, bytes + 16, 4);
    std::memcpy(&word5, bytes + 20, 4);
    EXPECT_EQ(bytes[0], 40);
    EXPECT_EQ(word4, 327675u);
    // The low byte of this word equals the enr_samples value of 24 in the log.
    EXPECT_EQ(word5 & 0xFF, 24u);
    EXPECT_EQ(kv_algorithm_get_option(algorithm, KV_OPTION_360), 1u);
    // The second variant is not created by the primary's initialisation.
    EXPECT_EQ(g_export_state[kSecondVariant].algorithm, nullptr);
}

TEST_F(ExportCodes, InitNextSearchesAtItsOwnLevel)
{
    ASSERT_EQ(KVAlgorithmInitNext(7), 0);
    EXPECT_TRUE(
        Logged("[VORN][ZELFP] KVAlgorithmInitNext algo: hybrid_square-l\t sensor size: 9  enr_samples: 24"
               "  ver_far: 17 \n"));
    EXPECT_TRUE(Logged("[VORN][ZELFP] KVAlgorithmInitNext Verify   : Requested FAR 1:500K, normal match\n"));
    // The second variant runs at level 17 where the primary runs at 14, in step with the 1:500K
    // against 1:50K in their logs.
    EXPECT_EQ(g_export_settings[kSecondVariant].far_level, 17u);
    EXPECT_EQ(g_export_settings[kSecondVariant].max_enroll, 7u);
    EXPECT_NE(g_export_state[kSecondVariant].algorithm, nullptr);
    // Initialising the second variant leaves the primary uncreated, the mirror of the last check
    // in the previous test.
    EXPECT_EQ(g_export_state[kPrimaryVariant].algorithm, nullptr);
}

TEST_F(ExportCodes, InitRefusalCreatesNothing)
{
    // Zero and negative enrolment counts are both refused with 1010, before any algorithm is
    // created.
    for (int count : {0, -1}) {
        EXPECT_EQ(KVAlgorithmInit(count), 1010);
        EXPECT_EQ(g_export_state[kPrimaryVariant].algorithm, nullptr);
    }
}

TEST_F(ExportCodes, RepeatedInitClosesTheOpenEnrolment)
{
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    kv_algorithm* first = g_export_state[kPrimaryVariant].algorithm;
    int size = 0;
    // Whatever the flat image gives, step 1 opens a session.
    (void)EnrollFinger(image_.data(), kSide, kSide, slot_.data(), &size, 1);
    // Step 1 must leave a session open whatever the image gives, or the re-initialisation below
    // would have no session to close.
    ASSERT_NE(g_export_state[kPrimaryVariant].enroll_session, nullptr);
    // Initialising again replaces the algorithm and drops the open session, so the following step
    // 2 finds no session and is refused with 1021.
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    EXPECT_NE(g_export_state[kPrimaryVariant].algorithm, nullptr);
    EXPECT_EQ(g_export_state[kPrimaryVariant].enroll_session, nullptr);
    EXPECT_EQ(EnrollFinger(image_.data(), kSide, kSide, slot_.data(), &size, 2), 1021);
    // The replaced algorithm is released (the leak checker sees one that is not).
    (void)first;
}

TEST_F(ExportCodes, ReadImageStampsThePrimaryResolutionAndDoesNotCrop)
{
    ASSERT_EQ(KVAlgorithmInitNext(12), 0);
    // 120 x 90 exceeds kSide in one direction, so an image kept at 120 columns and 90 rows shows
    // no cropping to the sensor size.
    std::vector<unsigned char> pixels(120 * 90, 7);
    kv_image* image = read_image(120, 90, pixels.data());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(kv_image_get_rows(image), 90);
    EXPECT_EQ(kv_image_get_columns(image), 120);
    EXPECT_EQ(image->vertical_resolution, 254);
    EXPECT_EQ(image->horizontal_resolution, 254);
    kv_image_release(image);
    EXPECT_TRUE(Logged("[VORN][ZELFP] read_image start \n"));
    // A zero, a negative and a 65536 side are each refused when the image is created, logging the
    // same error and returning null.
    for (int side : {0, -1, 65536}) {
        g_lines.clear();
        EXPECT_EQ(read_image(side, 10, pixels.data()), nullptr);
        EXPECT_TRUE(Logged("[VORN][ZELFP] read_image ERROR: Failed to create kv_image \n"));
    }
}

// One refusal: what the export is called with, and the code it must give.
struct Refusal {
    const char* what;
    int expected;
};

TEST_F(ExportCodes, EnrollFingerRefusals)
{
    // -7 is a sentinel: a refused call must leave the size output unwritten, checked after the
    // loop.
    int size = -7;
    // Before KVAlgorithmInit both enrolment exports return 1020 even for valid arguments.
    EXPECT_EQ(EnrollFinger(image_.data(), kSide, kSide, slot_.data(), &size, 1), 1020);
    EXPECT_EQ(EnrollFingerNext(image_.data(), kSide, kSide, slot_.data(), &size, 1), 1020);
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    const Refusal table[] = {
        {"image", 1010}, {"slot", 1010}, {"size", 1010}, {"width 0", 1022}, {"step 2 first", 1021},
    };
    for (const Refusal& r : table) {
        const std::string what = r.what;
        // Each row spoils exactly one argument and keeps the rest valid, so the expected code
        // belongs to that one check; "step 2 first" passes step 2 with no session open.
        unsigned char* image = what == "image" ? nullptr : image_.data();
        unsigned char* slot = what == "slot" ? nullptr : slot_.data();
        int* out = what == "size" ? nullptr : &size;
        const int width = what == "width 0" ? 0 : kSide;
        EXPECT_EQ(EnrollFinger(image, width, kSide, slot, out, what == "step 2 first" ? 2 : 1), r.expected)
            << what;
    }
    EXPECT_EQ(size, -7);
    EXPECT_TRUE(std::all_of(slot_.begin(), slot_.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(Logged("[VORN][ZELFP] EnrollFinger enroll create algorithm error \n"));
}

TEST_F(ExportCodes, SearchFingerRefusals)
{
    int size = -7, update = 5;
    EXPECT_EQ(SearchFinger(image_.data(), kSide, kSide, slot_.data(), &size, 1, 1, &update), 1020);
    EXPECT_EQ(SearchFingerNext(image_.data(), kSide, kSide, slot_.data(), &size, 1, 1, &update), 1020);
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    // A slot of 0xFF bytes has a size field the slot check rejects; it serves the "size field"
    // row.
    std::vector<unsigned char> bad(ZELFP_TEMPLATE_SLOT_SIZE, 0xFF);
    const Refusal table[] = {
        {"image", 1010},      {"slots", 1010},     {"size", 1010},
        {"count 0", 1010},    {"count 256", 1010}, {"mode 1 no update", 1010},
        {"size field", 1010}, {"width 0", 1022},
    };
    for (const Refusal& r : table) {
        const std::string what = r.what;
        unsigned char* image = what == "image" ? nullptr : image_.data();
        // "size field" passes the 0xFF slot as the stored templates, so that refusal comes from
        // the size field and not from a null pointer.
        unsigned char* slots = what == "slots" ? nullptr : what == "size field" ? bad.data() : slot_.data();
        int* out = what == "size" ? nullptr : &size;
        // Counts of 0 and 256 are both refused; every other row searches one slot.
        const int count = what == "count 0" ? 0 : what == "count 256" ? 256 : 1;
        // Mode 1 asks for an update, so a null update pointer is refused; with mode 0 a null
        // pointer is accepted, as the flow tests show.
        int* in_out = what == "mode 1 no update" ? nullptr : &update;
        const int width = what == "width 0" ? 0 : kSide;
        EXPECT_EQ(SearchFinger(image, width, kSide, slots, out, count, 1, in_out), r.expected) << what;
    }
    EXPECT_EQ(size, -7);
    EXPECT_EQ(update, 5);
    // The rejected slot is at most read, never written.
    EXPECT_TRUE(std::all_of(bad.begin(), bad.end(), [](unsigned char b) { return b == 0xFF; }));
    EXPECT_TRUE(Logged("[VORN][ZELFP] SearchFinger width=100 hight=100 nFingerNum=1 \n"));
}

TEST_F(ExportCodes, MatchFingerRefusals)
{
    int size = -7;
    // MatchFinger takes a 16-bit frame, not an 8-bit image, and also returns 1020 before
    // initialisation.
    EXPECT_EQ(MatchFinger(frame_.data(), kSide, kSide, slot_.data(), &size), 1020);
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    std::vector<unsigned char> bad(ZELFP_TEMPLATE_SLOT_SIZE, 0xFF);
    const Refusal table[] = {
        {"image", 1010},   {"slot", 1010},     {"size", 1010},
        {"width 7", 1010}, {"height 7", 1010}, {"size field", 1010},
    };
    for (const Refusal& r : table) {
        const std::string what = r.what;
        unsigned short* frame = what == "image" ? nullptr : frame_.data();
        unsigned char* slot = what == "slot" ? nullptr : what == "size field" ? bad.data() : slot_.data();
        int* out = what == "size" ? nullptr : &size;
        // Widths and heights of 7 are refused with 1010 by MatchFinger's own check, where a zero
        // width in the other exports gives 1022.
        EXPECT_EQ(
            MatchFinger(frame, what == "width 7" ? 7 : kSide, what == "height 7" ? 7 : kSide, slot, out),
            r.expected)
            << what;
    }
    EXPECT_EQ(size, -7);
    EXPECT_TRUE(std::all_of(bad.begin(), bad.end(), [](unsigned char b) { return b == 0xFF; }));
}

TEST_F(ExportCodes, UpdateTemplateRefusals)
{
    int size = -7;
    EXPECT_EQ(UpdateTemplate(image_.data(), kSide, kSide, slot_.data(), &size), 1020);
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    std::vector<unsigned char> bad(ZELFP_TEMPLATE_SLOT_SIZE, 0xFF);
    const Refusal table[] = {
        {"image", 1010}, {"slot", 1010}, {"size", 1010}, {"size field", 1010}, {"width 0", 1022},
    };
    for (const Refusal& r : table) {
        const std::string what = r.what;
        unsigned char* image = what == "image" ? nullptr : image_.data();
        unsigned char* slot = what == "slot" ? nullptr : what == "size field" ? bad.data() : slot_.data();
        int* out = what == "size" ? nullptr : &size;
        EXPECT_EQ(UpdateTemplate(image, what == "width 0" ? 0 : kSide, kSide, slot, out), r.expected) << what;
    }
    EXPECT_EQ(size, -7);
    EXPECT_TRUE(std::all_of(bad.begin(), bad.end(), [](unsigned char b) { return b == 0xFF; }));
}

TEST_F(ExportCodes, JudgeFingerChecksTheImageFirst)
{
    // A null image gives 1010 whether or not the algorithm exists, so JudgeFinger checks the image
    // before the initialisation that gives 1020.
    EXPECT_EQ(JudgeFinger(0, 0, nullptr), 1010);
    EXPECT_EQ(JudgeFinger(0, 0, image_.data()), 1020);
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    EXPECT_EQ(JudgeFinger(0, 0, nullptr), 1010);
    // After initialisation the flat grey image gives 50.
    EXPECT_EQ(JudgeFinger(0, 0, image_.data()), 50);
    EXPECT_EQ(JudgeFinger(-3, 99, image_.data()), 50);  // the integers are not read
    EXPECT_EQ(g_lines.back(), "[VORN][ZELFP] JudgeFinger return=50 \n");
}

TEST_F(ExportCodes, EnhanceImageRefusals)
{
    // Like JudgeFinger, EnhanceImage checks the pointer before initialisation.
    EXPECT_EQ(EnhanceImage(kSide, kSide, nullptr), 1010);
    EXPECT_EQ(EnhanceImage(kSide, kSide, frame_.data()), 1020);
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    const std::vector<unsigned short> before = frame_;
    EXPECT_EQ(EnhanceImage(kSide, kSide, nullptr), 1010);
    // Dimensions of 7 or 0 are refused with 1010; none of these calls alters the frame, compared
    // with the copy afterwards.
    EXPECT_EQ(EnhanceImage(7, kSide, frame_.data()), 1010);
    EXPECT_EQ(EnhanceImage(kSide, 7, frame_.data()), 1010);
    EXPECT_EQ(EnhanceImage(0, 0, frame_.data()), 1010);
    EXPECT_EQ(frame_, before);
}

TEST_F(ExportCodes, EnhanceImageOfFlatFramesIsBlack)
{
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    // The lowest, a middle and the highest 16-bit level; a flat frame has no contrast to stretch.
    for (unsigned short level : {0, 1000, 65535}) {
        // Only the first kSide x kSide values are the frame; the rest of frame_ is the room for
        // the 8-bit image.
        std::fill(frame_.begin(), frame_.begin() + kSide * kSide, level);
        ASSERT_EQ(EnhanceImage(kSide, kSide, frame_.data()), 0);
        // The 8-bit result is written over the start of the frame buffer, one byte a pixel, so its
        // first kSide x kSide bytes are checked.
        const auto* bytes = reinterpret_cast<const unsigned char*>(frame_.data());
        EXPECT_TRUE(std::all_of(bytes, bytes + kSide * kSide, [](unsigned char b) { return b == 0; }))
            << level;
    }
}

TEST_F(ExportCodes, MatchLevelRelaxesAfterAnEnrolment)
{
    // Two below the level for the first 51 verifications after an
    // enrolment, one below for the next 50, then the level itself. The level
    // is logged before the verification runs.
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    struct Case {
        uint32_t done;
        const char* line;
    };
    // Traced from level 14: 0 and 50 give 14 - 2 = 12, 51 and 100 give 14 - 1 = 13, and 101 gives
    // 14.
    const Case cases[] = {
        {0, "[VORN][ZELFP] MatchFinger kv_ver_far=12 \n"},
        {50, "[VORN][ZELFP] MatchFinger kv_ver_far=12 \n"},
        {51, "[VORN][ZELFP] MatchFinger kv_ver_far=13 \n"},
        {100, "[VORN][ZELFP] MatchFinger kv_ver_far=13 \n"},
        {101, "[VORN][ZELFP] MatchFinger kv_ver_far=14 \n"},
    };
    for (const Case& c : cases) {
        // verify_count is written directly to place the primary at each point without running that
        // many verifications.
        g_export_state[kPrimaryVariant].verify_count = c.done;
        g_lines.clear();
        int size = 0;
        // A fresh copy for each case, because MatchFinger writes its 8-bit image into the buffer
        // it is given.
        std::vector<unsigned short> frame = frame_;
        (void)MatchFinger(frame.data(), kSide, kSide, slot_.data(), &size);
        EXPECT_TRUE(Logged(c.line)) << c.done;
    }
}

TEST_F(ExportCodes, NextExportsLeaveThePrimaryAlone)
{
    ASSERT_EQ(KVAlgorithmInit(12), 0);
    ASSERT_EQ(KVAlgorithmInitNext(12), 0);
    int size = 0, update = 1;
    (void)EnrollFinger(image_.data(), kSide, kSide, slot_.data(), &size, 1);
    g_export_state[kPrimaryVariant].verify_count = 33;
    // A copy taken before the Next exports run; after is a reference to the live state, so the
    // comparisons see any change they made.
    const VariantState before = g_export_state[kPrimaryVariant];
    const AlgorithmSettings settings = g_export_settings[kPrimaryVariant];
    ASSERT_NE(before.enroll_session, nullptr);
    (void)EnrollFingerNext(image_.data(), kSide, kSide, slot_.data(), &size, 1);
    (void)EnrollFingerNext(image_.data(), kSide, kSide, slot_.data(), &size, 2);
    (void)SearchFingerNext(image_.data(), kSide, kSide, slot_.data(), &size, 1, 1, &update);
    // The second variant's enrolment opened its own session, so the Next exports did run.
    EXPECT_NE(g_export_state[kSecondVariant].enroll_session, nullptr);
    // Re-initialising the second variant with a different count still leaves the primary's
    // algorithm, session, counts and settings unchanged.
    ASSERT_EQ(KVAlgorithmInitNext(5), 0);
    const VariantState& after = g_export_state[kPrimaryVariant];
    EXPECT_EQ(after.algorithm, before.algorithm);
    EXPECT_EQ(after.enroll_session, before.enroll_session);
    EXPECT_EQ(after.enroll_count, before.enroll_count);
    EXPECT_EQ(after.verify_count, 33u);
    EXPECT_EQ(std::memcmp(&settings, &g_export_settings[kPrimaryVariant], sizeof settings), 0);
}

TEST(TemplateSlots, TemplatesTheSlotCannotHoldAreNeverWritten)
{
    // 0xAB marks untouched bytes, so any write to the slot shows.
    std::vector<unsigned char> slot(ZELFP_TEMPLATE_SLOT_SIZE, 0xAB);
    std::vector<uint8_t> bytes(ZELFP_TEMPLATE_MAX_BYTES + 1, 0x5A);
    kv_template* too_big = kv_template_create(80, bytes.data(), uint32_t(bytes.size()));
    ASSERT_NE(too_big, nullptr);
    // One byte too many: the template is refused and the slot keeps every 0xAB byte.
    EXPECT_FALSE(WriteSlot(slot.data(), too_big, true));
    EXPECT_TRUE(std::all_of(slot.begin(), slot.end(), [](unsigned char b) { return b == 0xAB; }));
    kv_template_release(too_big);

    // The largest that fits fills the slot exactly.
    kv_template* largest = kv_template_create(80, bytes.data(), ZELFP_TEMPLATE_MAX_BYTES);
    ASSERT_NE(largest, nullptr);
    EXPECT_TRUE(WriteSlot(slot.data(), largest, true));
    // Byte 0 holds the template's first argument, 80, and the size field follows it.
    EXPECT_EQ(slot[0], 80);
    EXPECT_EQ(SlotTemplateSize(slot.data()), 327675u);
    EXPECT_TRUE(SlotSizeValid(slot.data()));
    // The template's last byte reaches the slot's last byte, so the slot has no spare room.
    EXPECT_EQ(slot.back(), 0x5A);
    kv_template_release(largest);

    // A size field one beyond is refused before anything behind it is read.
    slot[1] = 0xFC;  // 327676 = 0x0004FFFC
    // The size field starts at byte 1 with its lowest byte first: 327675 is 0x0004FFFB, so writing
    // 0xFC there gives 327676 and the check fails.
    EXPECT_FALSE(SlotSizeValid(slot.data()));
}

TEST(LocalContrast, StretchesEachWindowAboutItsCentre)
{
    // One 8 x 8 window: 25 pixels of 1050 (the first ones) and 39 of 1000.
    // mean = 65250 / 64 = 1019, q = (1050 - 1019) / 9 = 3, centre 1025: the
    // range is 25 either side of the centre, 1000 .. 1050. The scale 255 / 50
    // is not exact in binary, so 50 x scale truncates to 254, not 255.
    std::vector<unsigned short> frame(64, 1000);
    // The first 25 pixels in row order are rows 0 to 2 and column 0 of row 3.
    std::fill_n(frame.begin(), 25, 1050);
    std::vector<unsigned char> out(64, 0xEE);
    // Rows are written in reverse: with height 8, source row r lands in destination row 7 - r.
    LocalContrastTo8Bit(8, 8, frame.data(), out.data());
    // Source row 0 (all 1050) lands in destination row 7, bottom-up.
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(out[7 * 8 + c], 254) << c;
        EXPECT_EQ(out[0 * 8 + c], 0) << c;  // source row 7: 1000, the bottom of the range
    }
    // Source row 3 goes to destination row 4; its column 0 is the last 1050 and column 1 the first
    // 1000.
    EXPECT_EQ(out[4 * 8 + 0], 254);  // source row 3, column 0: the 25th pixel of 1050
    EXPECT_EQ(out[4 * 8 + 1], 0);
}

TEST(LocalContrast, EveryPixelIsMappedByItsWindow)
{
    // A ramp across the columns: each pixel is mapped once, by the window at
    // (min(r, H - 8), min(c, W - 8)); no byte is left unwritten.
    const int width = 13, height = 11;
    // Width 13 and height 11 are not multiples of 8, so the last windows overlap earlier ones.
    std::vector<unsigned short> frame(size_t(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            frame[size_t(r) * width + c] = static_cast<unsigned short>(2000 + 40 * c + 3 * r);
    // One byte longer than the image; the extra byte must stay 0xEE, showing nothing is written
    // past width x height.
    std::vector<unsigned char> out(frame.size() + 1, 0xEE);
    LocalContrastTo8Bit(width, height, frame.data(), out.data());
    EXPECT_EQ(out.back(), 0xEE);
    // The window at (0, 0): columns 0..7, lo 2000, hi 2301, mean 2150,
    // q = 16, centre 2182; c - lo = 182 > hi - c = 119, so lo = 2063 and
    // pixel (0, 0) = 2000 lies below the range.
    EXPECT_EQ(out[size_t(height - 1) * width + 0], 0);
    // Pixel (0, 12) is mapped by the window at (0, 5): columns 5..12, rows
    // 0..7: lo 2200, hi 2501, mean 2350, q 16, centre 2382, lo = 2263,
    // 2480 - 2263 = 217 of 238: 217 x 255 / 238 = 232.5 -> 232.
    EXPECT_EQ(out[size_t(height - 1) * width + 12], 232);
    // Narrower than a window: nothing written.
    std::vector<unsigned char> small(7 * 20, 0xEE);
    // Width 7 is narrower than the 8-pixel window, so nothing is written; the ramp frame is only
    // read and holds enough values for 7 x 20.
    LocalContrastTo8Bit(7, 20, frame.data(), small.data());
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char b) { return b == 0xEE; }));
}

}  // namespace

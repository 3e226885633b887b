// The plain parts of the capture and automatic-gain runs: the touch-origin
// limits per model, the collected file names, the averaging of reference
// frames and the window cut.
#include <gtest/gtest.h>

#include <vector>

#include "capture_run.h"
#include "link/link_test_support.h"
#include "settings_commands.h"

namespace {

using zel::CheckTouchOrigin;
using zel::ModelRowAt;
using zel::TouchOriginCheck;

TEST(TouchOrigin, LimitsFollowTheModelsEffectiveWindow)
{
    struct Case {
        int model;
        int x, y;
        TouchOriginCheck expected;
    };
    const Case cases[] = {
        {0, 0, 0, TouchOriginCheck::Ok},              // TQA 450 x 250
        {0, 321, 121, TouchOriginCheck::Ok},          // the last origin that keeps 128 x 128 inside
        {0, 322, 0, TouchOriginCheck::OutOfLimit},
        {0, 0, 122, TouchOriginCheck::OutOfLimit},
        {1, 0, 0, TouchOriginCheck::Ok},              // TQB: a window as high as the frame
        {1, 0, 1, TouchOriginCheck::OutOfLimit},
        {3, 221, 0, TouchOriginCheck::Ok},            // TQD 350 x 120
        {3, 0, 1, TouchOriginCheck::OutOfLimit},
        {4, 441, 1211, TouchOriginCheck::Ok},         // TQE 570 x 1340
        {4, 442, 0, TouchOriginCheck::OutOfLimit},
        {0, -1, 0, TouchOriginCheck::Negative},
        {1, 0, -5, TouchOriginCheck::Negative},
        {4, -2147483647 - 1, 0, TouchOriginCheck::Negative},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckTouchOrigin(ModelRowAt(c.model), c.x, c.y), c.expected)
            << c.model << " " << c.x << "," << c.y;
}

TEST(CollectedImages, FiveFilesNumberedWithFiveDigits)
{
    const zel::CollectedImageFiles f = zel::CollectedFiles("/start", 9);
    EXPECT_EQ(f.uncorrected, "/start/Capture/ORG00009.raw");
    EXPECT_EQ(f.corrected, "/start/Capture/00009.raw");
    EXPECT_EQ(f.finger16, "/start/Capture/10000009.raw");
    EXPECT_EQ(f.fingerOrg16, "/start/Capture/ORG10000009.raw");
    EXPECT_EQ(f.finger8, "/start/Capture/00009.bmp");
    EXPECT_EQ(zel::CollectedFiles("/s", 123456).corrected, "/s/Capture/123456.raw");
    EXPECT_TRUE(zel::AsksForNextFinger(10));
    EXPECT_FALSE(zel::AsksForNextFinger(9));
}

TEST(RunText, FormatsTheLogLines)
{
    EXPECT_EQ(zel::FormatRunText(zel::kLogFrameCapturedFormat, 3, 17), "Frame3 capture successfully，time 17ms\r\n");
    EXPECT_EQ(zel::FormatRunText(zel::kLogTouchCapturedFormat, 5), "capture successfully,time 5 ms\r\n");
    EXPECT_EQ(zel::FormatRunText(zel::kLogConvertErrorFormat, -1), "Convert error:-1\r\n");
}

TEST(ReferenceFrames, AverageTruncatesTheSumOfSixFrames)
{
    // Pixel 0 over frames 7..12: 100 101 102 103 104 106 -> 616 / 6 = 102.
    const std::uint16_t values[] = {100, 101, 102, 103, 104, 106};
    std::vector<std::uint16_t> frames;
    for (std::uint16_t v : values)
        frames.insert(frames.end(), {v, 65535});
    std::vector<std::uint16_t> out(2, 7);
    ASSERT_TRUE(zel::AverageFrames(frames, 2, 6, out));
    EXPECT_EQ(out, (std::vector<std::uint16_t>{102, 65535}));

    // Too few frames or a short output change nothing.
    out.assign(2, 7);
    EXPECT_FALSE(zel::AverageFrames(frames, 2, 7, out));
    EXPECT_FALSE(zel::AverageFrames(frames, 2, 0, out));
    std::vector<std::uint16_t> small(1, 7);
    EXPECT_FALSE(zel::AverageFrames(frames, 2, 6, small));
    EXPECT_EQ(out, (std::vector<std::uint16_t>{7, 7}));
}

TEST(ReferenceFrames, CutWindowTakesRowsFromTheOrigin)
{
    // A 4 x 3 frame of values 10 * row + column.
    std::vector<std::uint16_t> frame;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            frame.push_back(static_cast<std::uint16_t>(10 * r + c));
    std::vector<std::uint16_t> out(4);
    ASSERT_TRUE(zel::CutWindow(frame, 4, 3, 1, 1, 2, 2, out));
    EXPECT_EQ(out, (std::vector<std::uint16_t>{11, 12, 21, 22}));
    EXPECT_FALSE(zel::CutWindow(frame, 4, 3, 3, 0, 2, 2, out));
    EXPECT_FALSE(zel::CutWindow(frame, 4, 3, -1, 0, 2, 2, out));
    EXPECT_FALSE(zel::CutWindow(frame, 4, 3, 0, 2, 2, 2, out));
}

}  // namespace

// ---- the emulated module's finger script --------------------------------------

namespace {

class FingerScript : public zeltest::ModelFixture {
protected:
    // The answers to n capture-status queries: 0 finger, 1 none.
    std::vector<int> Answers(int n)
    {
        std::vector<int> out;
        for (int i = 0; i < n; ++i)
            out.push_back(zel::QueryCaptureStatus(link));
        return out;
    }
};

TEST_F(FingerScript, PhasesAnswerInTurnAndTheLastOneStays)
{
    model.ScriptTouches(2, /*absent*/ 2, /*present*/ 1, /*gone*/ 1);
    EXPECT_EQ(Answers(8), (std::vector<int>{1, 1, 0, 1, 0, 1, 1, 1}));
    EXPECT_EQ(model.State().statusQueries, 8);

    // A repeating script starts over; an empty one answers from fingerPresent.
    model.ScriptFinger({{true, 2}, {false, 1}}, true);
    EXPECT_EQ(Answers(6), (std::vector<int>{0, 0, 1, 0, 0, 1}));
    model.ScriptFinger({});
    model.Edit([](zelemu::ModuleState& s) { s.fingerPresent = true; });
    EXPECT_EQ(Answers(2), (std::vector<int>{0, 0}));
}

}  // namespace

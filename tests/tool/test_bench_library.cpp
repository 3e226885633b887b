// The test bench's enrol and verify runs with the fingerprint library itself,
// headless, against the emulated module as a sensor: a scripted finger
// touches it again and again, every touch is captured, corrected with the
// sensor's own calibration tables, processed and converted as in every touch
// run, and the library enrols and searches what comes out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "bench_state.h"
#include "calibration.h"
#include "emulator/module_model.h"
#include "imagefile.h"
#include "models.h"
#include "support/synthetic_finger.h"

namespace {

namespace fs = std::filesystem;
using zelemu::FrameSource;

std::vector<std::string> Lines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Printf(const char* format, int value)
{
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

using synthetic::EnrolPose;
using synthetic::Pose;
using synthetic::ProbePose;

class BenchWithLibrary : public zeltest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        model.Install();
        model.Frames().SetSensor(true, 11);
        Start();
        // The touch window in the middle of the sensor, where the finger lies.
        const zel::ModelRow& row = zel::ModelRowAt(0);
        panel->SetText(IDC_TOUCH_X, std::to_string((row.windowWidth - row.partWindowWidth) / 2));
        panel->SetText(IDC_TOUCH_Y, std::to_string((row.windowHeight - row.partWindowHeight) / 2));
        WriteSensorCalibration();
    }

    // The calibration files of the sensor's own fixed pattern: its dark
    // level as the offset and the inverse of its gain.
    void WriteSensorCalibration()
    {
        const zel::ModelRow& row = zel::ModelRowAt(0);
        const int left = (row.frameWidth - row.windowWidth) >> 1;
        const int top = (row.frameHeight - row.windowHeight) >> 1;
        std::vector<std::uint16_t> offset, gain;
        for (int y = 0; y < row.windowHeight; ++y)
            for (int x = 0; x < row.windowWidth; ++x) {
                offset.push_back(static_cast<std::uint16_t>(FrameSource::DarkLevel(left + x, top + y)));
                const double inverse = zel::kGainScale / FrameSource::PixelGain(left + x, top + y);
                gain.push_back(static_cast<std::uint16_t>(inverse + 0.5));
            }
        ASSERT_TRUE(zel::WriteRawFrame(zel::OffsetTableFile(start.path(), row.name), row.windowWidth,
                                       row.windowHeight, offset));
        ASSERT_TRUE(zel::WriteRawFrame(zel::GainTableFile(start.path(), row.name, zel::GainFile::Created),
                                       row.windowWidth, row.windowHeight, gain));
    }

    // A finger that touches the sensor `count` times at the poses given,
    // as the light its print sends: a bright pad with darker ridges, about
    // the contrast of the module's own test picture.
    void LayFinger(const synthetic::Finger& finger, int count, Pose (*pose)(int), std::uint32_t seed)
    {
        const int side = zel::ModelRowAt(0).partFrameWidth;
        const synthetic::Rendering light{side, 21500.0, 650.0, 60.0};
        std::vector<std::vector<std::uint16_t>> touches;
        for (int k = 0; k < count; ++k) {
            const Pose p = pose(k);
            touches.push_back(synthetic::Impression(finger, p.dx, p.dy, p.degrees, seed + std::uint32_t(k), light));
        }
        model.Frames().SetFingerImpressions(std::move(touches), side);
        // A few touches more than the run needs: the run ends by itself.
        model.ScriptTouches(count + 3);
    }

    // Starts a run with a button and waits until it has ended by itself.
    void Run(int button, const char* what)
    {
        ClearLog();
        prompts.ClearHistory();
        const auto t0 = std::chrono::steady_clock::now();
        Click(button);
        zel::ui::WaitPumping([&] { return !view->WorkerRunning(); });
        std::printf("%s run: %d touches, %.1f s\n", what, model.Frames().FingerTouches(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    // An enrol run of twelve touches: every touch is covered and accepted,
    // and the finger goes to the first template file.
    void EnrolFinger(const synthetic::Finger& finger)
    {
        LayFinger(finger, 12, EnrolPose, 100);
        Run(IDC_ENROLL, "enrol");
        EXPECT_EQ(model.Frames().FingerTouches(), 12);
        const std::string log = LogText();
        EXPECT_EQ(Count(log, "Refuse to enroll"), 0) << log;
        EXPECT_EQ(Count(log, "rate:100\r\n"), 12) << log;
        for (int step = 1; step <= 12; ++step)
            EXPECT_NE(log.find(Printf("Enroll Successfully!\r\nprogress:%d/12!\r\n", step)), std::string::npos)
                << step;
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"The entry is complete!"});
        ASSERT_TRUE(fs::exists(TemplateFile()));
        EXPECT_EQ(fs::file_size(TemplateFile()), zel::kTemplateSlotSize);
        EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:1/6");
    }

    fs::path TemplateFile() const { return StartPath("FPTEST/Template/0000.dat"); }

    zelemu::ModuleModel model;
};

TEST_F(BenchWithLibrary, TheFingerEnrolsInTwelveTouchesAndEveryTouchOfItPassesVerification)
{
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    EnrolFinger(finger);

    // The same finger at other places: every attempt matches finger 0, and
    // the library's refreshed template goes to finger 0's file.
    const std::string enrolled = ReadFile(TemplateFile());
    LayFinger(finger, 50, ProbePose, 500);
    Run(IDC_VERIFY, "verify");
    EXPECT_EQ(model.Frames().FingerTouches(), 50);
    const std::vector<std::string> lines = Lines(StartPath("FPTEST/Verify/result.csv"));
    ASSERT_EQ(lines.size(), 51u);
    for (int n = 1; n <= 50; ++n)
        EXPECT_EQ(lines[static_cast<std::size_t>(n - 1)], Printf("progress:%d,Pass!Compared:0,Frame:1", n));
    EXPECT_EQ(lines.back(), "Pass/Total:,50//50");
    EXPECT_NE(LogText().find("Verify over!,Pass/Total:50/50\n"), std::string::npos) << LogText();
    EXPECT_TRUE(prompts.Messages().empty());
    const std::string refreshed = ReadFile(TemplateFile());
    EXPECT_EQ(refreshed.size(), zel::kTemplateSlotSize);
    EXPECT_NE(refreshed, enrolled);
}

TEST_F(BenchWithLibrary, AnotherFingerFindsNoMatchAndTheEnrolledOneIsNotEnrolledAgain)
{
    const synthetic::Finger finger = synthetic::MakeFinger(0);
    EnrolFinger(finger);

    // Another finger: the library finds no match (1033) in any attempt.
    LayFinger(synthetic::MakeFinger(2), 50, ProbePose, 900);
    Run(IDC_VERIFY, "verify");
    const std::vector<std::string> lines = Lines(StartPath("FPTEST/Verify/result.csv"));
    ASSERT_EQ(lines.size(), 51u);
    for (int n = 1; n <= 50; ++n)
        EXPECT_EQ(lines[static_cast<std::size_t>(n - 1)], Printf("progress:%d/50,Failed!", n));
    EXPECT_EQ(lines.back(), "Pass/Total:,0//50");
    EXPECT_EQ(Count(LogText(), "SearchFinger error"), 0) << LogText();

    // The enrolled finger touching again ends an enrol run at its first frame.
    LayFinger(finger, 1, EnrolPose, 1300);
    Run(IDC_ENROLL, "enrol");
    EXPECT_EQ(model.Frames().FingerTouches(), 1);
    EXPECT_NE(LogText().find("Enroll Fake!Compared:0\r\n"), std::string::npos) << LogText();
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:1/6");
    EXPECT_FALSE(fs::exists(StartPath("FPTEST/Template/0001.dat")));
}

}  // namespace

// The capture worker and the automatic-gain worker, headless, against the
// emulated module with its scripted finger and cover: whole runs from the
// panel's buttons to the unlocked controls, Stop (also while waiting for a
// finger), the working and collected files, the run's refusals and
// failures, and closing the view during a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "bench_state.h"
#include "calibration.h"
#include "caltable.h"
#include "capture_run.h"
#include "emulator/module_model.h"
#include "imagefile.h"
#include "scripted_library.h"

namespace {

namespace fs = std::filesystem;
using zelemu::ModuleModel;

std::uint64_t FileSize(const fs::path& path)
{
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::vector<std::uint16_t> ReadFrames(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint16_t> pixels(bytes.size() / 2);
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 2);
    return pixels;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The operator of an automatic-gain run: answers the boxes from the script
// and puts the black box, then the glass, on the sensor when asked.
class Operator : public zel::Prompter {
public:
    Operator(zel::ui::ScriptedPrompter& script, ModuleModel& model) : script_(script), model_(model) {}
    zel::MsgAnswer Message(std::string_view text, zel::MsgButtons buttons, std::string_view caption) override
    {
        if (text == zel::kMsgReferenceLow)
            model_.SetCover(ModuleModel::Cover::Dark);
        if (text == zel::kMsgReferenceHigh)
            model_.SetCover(ModuleModel::Cover::Bright);
        return script_.Message(text, buttons, caption);
    }
    std::optional<std::string> OpenFile(std::string_view t, std::string_view f) override { return script_.OpenFile(t, f); }
    std::optional<std::string> SaveFile(std::string_view t, std::string_view f, std::string_view s) override
    {
        return script_.SaveFile(t, f, s);
    }
    std::optional<std::string> PickFolder(std::string_view t) override { return script_.PickFolder(t); }

private:
    zel::ui::ScriptedPrompter& script_;
    ModuleModel& model_;
};

class Worker : public zeltest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        model.Install();
    }

    // Starts the program with no correction, so that runs need no
    // calibration files, and an empty transcript.
    void StartIdle()
    {
        Start();
        panel->SetCurSel(IDC_GAIN_MODE, 0);  // " NoGain" for the Capture button
        ClearLog();
        zelemu::ClearTranscript();
    }

    void WaitForRunEnd()
    {
        zel::ui::WaitPumping([&] { return !view->WorkerRunning(); });
        frame->OnUpdateCommandUI();
    }
    void WaitUntil(const std::function<bool()>& condition) { zel::ui::WaitPumping(condition); }

    // The (family, code) of every command page sent since the transcript was cleared.
    static std::vector<std::pair<int, int>> Commands()
    {
        std::vector<std::pair<int, int>> out;
        for (const zel::Page& p : zeltest::SentPages())
            out.emplace_back(p[0], p[1]);
        return out;
    }
    static int CountCommand(int family, int code)
    {
        const auto all = Commands();
        return static_cast<int>(std::count(all.begin(), all.end(), std::make_pair(family, code)));
    }

    // The run's controls as the update pass leaves them: Stop alone enabled
    // while a run is active, the others while it is not.
    void ExpectControls(bool running)
    {
        frame->OnUpdateCommandUI();
        EXPECT_EQ(panel->IsEnabled(IDC_STOP), running);
        for (int id : {IDC_CAPTURE, IDC_CAPTURE_WINDOW, IDC_OPEN_CLOSE, IDC_DEVICE_SETTING, IDC_AUTO_GAIN,
                       IDC_ENROLL, IDC_VERIFY, IDC_COLLECT, IDC_MODEL, IDC_CAPTURE_PATTERN, IDC_RESTART_USB})
            EXPECT_EQ(panel->IsEnabled(id), !running) << id;
        EXPECT_EQ(frame->Window().IsActionEnabled(ID_SHAPE_RACETRACK), !running);
    }

    ModuleModel model;
};

constexpr std::pair<int, int> kSize{0x55, 0x03}, kSpi{0x55, 0x08}, kVoltages{0x55, 0x02}, kPowerOn{0xF0, 0x40},
    kPowerOff{0xF0, 0x41}, kWholeFrame{0xEC, 0x03};

// ---- continuous runs ---------------------------------------------------------------

TEST_F(Worker, ThreeFramesAreCapturedLoggedWrittenAndTheControlsUnlock)
{
    StartIdle();
    panel->SetText(IDC_FRAME_TOTAL, "3");
    Click(IDC_CAPTURE);
    WaitForRunEnd();

    const std::string log = LogText();
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(Count(log, zel::FormatRunText(zel::kLogFrameCapturedFormat, n, 0)), 1) << log;
    EXPECT_EQ(Count(log, "capture successfully"), 3);
    EXPECT_EQ(log.find("capture stop!"), std::string::npos);
    EXPECT_LT(log.find("Frame1 "), log.find("Frame2 "));
    EXPECT_LT(log.find("Frame2 "), log.find("Frame3 "));

    // Size, SPI clock, voltages and power in this order, the sensor off until
    // the first frame, and every frame bracketed by power on and off.
    const std::vector<std::pair<int, int>> all = Commands();
    std::vector<std::pair<int, int>> expected = {kSize, kSpi, kVoltages, kPowerOn, kPowerOff};
    for (int n = 0; n < 3; ++n)
        expected.insert(expected.end(), {kPowerOn, kWholeFrame, kWholeFrame, kPowerOff});
    EXPECT_EQ(all, expected);
    EXPECT_EQ(model.State().frameWidth, 512);
    EXPECT_EQ(model.State().volMv, 3300);

    // Every stage's working file holds the last frame; the pipeline's cut window beside them.
    const std::uint64_t frameBytes = zel::RawFrameBytes(512, 250);
    for (std::string_view file : zel::kWorkingFiles)
        EXPECT_EQ(FileSize(StartPath(file)), frameBytes) << file;
    EXPECT_EQ(FileSize(StartPath("cutimage.raw")), zel::RawFrameBytes(450, 250));
    const std::vector<std::uint16_t> captured = ReadFrames(StartPath("temp.raw"));
    EXPECT_EQ(captured, ModuleModel::CoverScene(0, ModuleModel::Cover::Open));

    EXPECT_EQ(zel::CaptureState.load(), 2);
    EXPECT_EQ(zel::TestMode.load(), 1);
    ExpectControls(false);
}

TEST_F(Worker, StopEndsTheRunBeforeTheNextFrame)
{
    for (const bool keepPowered : {false, true}) {
        SCOPED_TRACE(keepPowered);
        if (!view)
            StartIdle();
        ClearLog();
        zelemu::ClearTranscript();
        panel->SetText(IDC_FRAME_TOTAL, "1000000");
        panel->SetCheck(IDC_KEEP_POWER, keepPowered);
        Click(IDC_CAPTURE);
        WaitUntil([&] { return LogText().find("Frame2 ") != std::string::npos; });
        ExpectControls(true);
        Click(IDC_STOP);
        WaitForRunEnd();

        // The frame under way is completed; no frame follows the stop.
        const std::string log = LogText();
        const std::size_t stop = log.find(zel::kLogCaptureStop);
        ASSERT_NE(stop, std::string::npos) << log;
        EXPECT_EQ(log.find("capture successfully", stop), std::string::npos);
        EXPECT_EQ(Count(log, "capture stop!"), 1);
        ExpectControls(false);
        if (keepPowered) {
            // On once before the calibration and off once at the end.
            EXPECT_EQ(CountCommand(0xF0, 0x40), 1);
            EXPECT_EQ(CountCommand(0xF0, 0x41), 1);
            EXPECT_EQ(Commands().back(), kPowerOff);
            EXPECT_FALSE(model.State().powered);
        }
    }
}

TEST_F(Worker, SavedRunsAppendEveryFrameToTheChosenFile)
{
    StartIdle();
    panel->SetText(IDC_FRAME_TOTAL, "2");
    panel->SetCheck(IDC_SAVE, true);
    const fs::path file = StartPath("run.raw");
    prompts.QueuePath(file.string());
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_EQ(FileSize(file), 2 * zel::RawFrameBytes(512, 250));
    EXPECT_EQ(view->RawFilePath(), file.string());
    EXPECT_EQ(prompts.History().at(0).text, zel::kSaveRawTitle);

    // A cancelled file choice ends the run before anything is sent.
    zelemu::ClearTranscript();
    prompts.QueuePath(std::nullopt);
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_TRUE(Commands().empty());
    ExpectControls(false);
}

// ---- refusals and failures -----------------------------------------------------------

TEST_F(Worker, TouchOriginsOutsideTheWindowAreRefusedBeforeAnythingIsSent)
{
    StartIdle();
    struct Case {
        const char* x;
        const char* y;
        bool negative;
    };
    for (const Case& c : {Case{"322", "0", false}, Case{"0", "122", false}, Case{"-1", "0", true},
                          Case{"0", "-3", true}}) {
        SCOPED_TRACE(std::string(c.x) + "," + c.y);
        prompts.ClearHistory();
        ClearLog();
        panel->SetText(IDC_TOUCH_X, c.x);
        panel->SetText(IDC_TOUCH_Y, c.y);
        Click(IDC_CAPTURE);
        WaitForRunEnd();
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{std::string(zel::kMsgTouchOutOfLimit)});
        EXPECT_EQ(LogText().find("must not be negative") != std::string::npos, c.negative) << LogText();
        EXPECT_TRUE(Commands().empty());
        EXPECT_EQ(zel::CaptureState.load(), 2);
        ExpectControls(false);
    }
    // The last origin that keeps the 128 x 128 window inside the TQA window runs.
    panel->SetText(IDC_TOUCH_X, "321");
    panel->SetText(IDC_TOUCH_Y, "121");
    panel->SetText(IDC_FRAME_TOTAL, "1");
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_EQ(Count(LogText(), "Frame1 capture successfully"), 1);
}

TEST_F(Worker, RefusalsAndFailedSettingsEndTheRun)
{
    StartIdle();
    panel->SetText(IDC_FRAME_TOTAL, "2");
    panel->SetText(IDC_MOD1, "70000");
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{std::string(zel::kTextVolTooLarge)});
    EXPECT_TRUE(Commands().empty());

    // The SPI clock refused: nothing after it, and the sensor is never powered.
    panel->SetText(IDC_MOD1, "3300");
    model.Refuse(0x55, 0x08);
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{kSize, kSpi}));
    EXPECT_NE(LogText().find("SPI set failed"), std::string::npos);
    ExpectControls(false);

    // A frame that does not arrive ends the run after the failure's log line.
    zelemu::ClearTranscript();
    ClearLog();
    model.Refuse(0xEC, 0x03);
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_NE(LogText().find("Transmission interruption!"), std::string::npos);
    EXPECT_EQ(LogText().find("Frame1 capture"), std::string::npos);
    EXPECT_EQ(zel::CaptureState.load(), 2);
    ExpectControls(false);

    // Without a module the button refuses with its box.
    prompts.ClearHistory();
    view->Link().Close();
    Click(IDC_CAPTURE);
    EXPECT_FALSE(view->WorkerRunning());
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Please open device!"});
}

// ---- touch runs --------------------------------------------------------------------

TEST_F(Worker, StopWorksWhileTheRunWaitsForAFinger)
{
    StartIdle();
    panel->SetCheck(IDC_TOUCH, true);
    Click(IDC_CAPTURE);
    WaitUntil([&] { return model.State().statusQueries >= 5; });
    ExpectControls(true);
    // The handle the worker uses stays: the restart is refused during the run.
    view->RestartDevice();
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1);
    Click(IDC_STOP);
    WaitForRunEnd();

    EXPECT_NE(LogText().find("capture stop!\r\n"), std::string::npos);
    EXPECT_EQ(CountCommand(0xEC, 0x04), 0);
    // Touch cycles use the window capture: the pattern switched to "part".
    EXPECT_EQ(panel->GetCurSel(IDC_CAPTURE_PATTERN), zel::kPatternPart);
    EXPECT_EQ(view->FrameWidth(), 148);
    ExpectControls(false);
}

TEST_F(Worker, ImageCollectionWritesFiveFilesAndAsksForTheNextFinger)
{
    StartIdle();
    panel->SetText(IDC_IMAGE_COUNT, "9");
    model.ScriptTouches(1);
    Click(IDC_COLLECT);
    WaitUntil([&] { return !prompts.Messages().empty(); });
    Click(IDC_STOP);
    WaitForRunEnd();

    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{std::string(zel::kMsgNextFinger)});
    EXPECT_EQ(panel->GetText(IDC_IMAGE_COUNT), "10");
    EXPECT_EQ(zel::TestMode.load(), 4);
    // The test settings: touch on, Offset&Gain for the window capture, strip-L.
    EXPECT_TRUE(panel->IsChecked(IDC_TOUCH));
    EXPECT_TRUE(panel->IsChecked(IDC_STRIP_L));
    EXPECT_EQ(panel->GetCurSel(IDC_CORRECTION), 2);

    const zel::CollectedImageFiles files = zel::CollectedFiles(start.path(), 9);
    const std::uint64_t frameBytes = zel::RawFrameBytes(148, 148);
    EXPECT_EQ(FileSize(files.uncorrected), frameBytes);
    EXPECT_EQ(FileSize(files.corrected), frameBytes);
    EXPECT_EQ(FileSize(files.finger16), 100u * 100 * 2);
    EXPECT_EQ(FileSize(files.fingerOrg16), 100u * 100 * 2);
    EXPECT_EQ(FileSize(files.finger8), 1078u + 100 * 100);
    EXPECT_EQ(ReadFrames(files.finger16), std::vector<std::uint16_t>(view->FingerImage16().begin(),
                                                                      view->FingerImage16().end()));
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "capture successfully,time 0 ms\r\n"), 1);
    EXPECT_EQ(CountCommand(0xEC, 0x04), 1);
    ExpectControls(false);
}

TEST_F(Worker, AConversionFailureEndsTheTouchRun)
{
    StartIdle();
    panel->SetCheck(IDC_TOUCH, true);
    model.ScriptTouches(3);
    view->SetFingerConverter([](unsigned short*, int, int, unsigned char*) { return 2; });
    Click(IDC_CAPTURE);
    WaitForRunEnd();
    EXPECT_NE(LogText().find("Convert error:2\r\n"), std::string::npos);
    EXPECT_EQ(CountCommand(0xEC, 0x04), 1);
    EXPECT_EQ(zel::CaptureState.load(), 2);
    ExpectControls(false);
}

TEST_F(Worker, EnrolAndVerifyRunsHandEveryFingerToTheTestBenchAndEndByThemselves)
{
    StartIdle();
    // The library's calls answered by a stand-in; every frame counts as covered.
    zeltest::ScriptedLibrary library;
    view->SetFingerLibrary(&library);
    panel->SetText(IDC_COVERAGE_THRESHOLD, "-1");
    // Enrol and verify correct with the model's calibration files.
    const std::size_t tablePixels = 450u * 250u;
    ASSERT_TRUE(zel::WriteRawFrame(zel::OffsetTableFile(start.path(), "TQA"), 450, 250,
                                   std::vector<std::uint16_t>(tablePixels, 0)));
    ASSERT_TRUE(zel::WriteRawFrame(zel::GainTableFile(start.path(), "TQA", zel::GainFile::Created), 450, 250,
                                   std::vector<std::uint16_t>(tablePixels, zel::kGainScale)));

    // Twelve fingers enrol one template; the run stops after the twelfth.
    model.ScriptTouches(13);
    Click(IDC_ENROLL);
    WaitForRunEnd();
    EXPECT_EQ(zel::TestMode.load(), 2);
    EXPECT_EQ(library.EnrollSteps().size(), 12u);
    EXPECT_EQ(CountCommand(0xEC, 0x04), 12);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"The entry is complete!"});
    EXPECT_EQ(FileSize(StartPath("FPTEST/Template/0000.dat")), zel::kTemplateSlotSize);
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:1/6");
    EXPECT_EQ(zel::CaptureState.load(), 2);
    ExpectControls(false);

    // Fifty fingers are searched among the stored ones; none matches.
    zelemu::ClearTranscript();
    model.ScriptTouches(51);
    Click(IDC_VERIFY);
    WaitForRunEnd();
    EXPECT_EQ(zel::TestMode.load(), 3);
    EXPECT_EQ(library.Searches().size(), 50u);
    EXPECT_EQ(CountCommand(0xEC, 0x04), 50);
    std::ifstream csv(StartPath("FPTEST/Verify/result.csv"));
    std::string line, last;
    int lines = 0;
    while (std::getline(csv, line)) {
        last = line;
        ++lines;
    }
    EXPECT_EQ(lines, 51);
    EXPECT_EQ(last, "Pass/Total:,0//50");
    EXPECT_NE(LogText().find("Verify over!,Pass/Total:0/50\n"), std::string::npos);
    EXPECT_EQ(zel::CaptureState.load(), 2);
    ExpectControls(false);
    view->SetFingerLibrary(nullptr);
}

TEST_F(Worker, ClosingTheViewDuringARunStopsAndJoinsTheWorker)
{
    StartIdle();
    panel->SetCheck(IDC_TOUCH, true);
    Click(IDC_CAPTURE);
    WaitUntil([&] { return model.State().statusQueries >= 3; });
    app.ExitInstance();
    EXPECT_EQ(zel::CaptureState.load(), 2);
    // Nothing talks to the module once the view is gone.
    const int queries = model.State().statusQueries;
    zeltest::ProcessEvents();
    EXPECT_EQ(model.State().statusQueries, queries);
}

// ---- automatic gain ---------------------------------------------------------------

class AutoGain : public Worker {
protected:
    void StartWithOperator()
    {
        Start(true, &operator_);
        ClearLog();
        zelemu::ClearTranscript();
    }

    Operator operator_{prompts, model};
};

TEST_F(AutoGain, BuildsTheTablesFromEighteenDarkAndBrightFramesAndStoresThem)
{
    StartWithOperator();
    panel->SetCurSel(IDC_GAIN_IN, 1);  // the tables go to the module too
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    Click(IDC_AUTO_GAIN);
    WaitForRunEnd();

    const std::string log = LogText();
    EXPECT_LT(log.find("VOL setting successfully"), log.find(zel::kLogAutoGainStart)) << log;
    EXPECT_EQ(Count(log, "time:0\r\n"), 36);
    EXPECT_LT(log.find(zel::kLogReferenceLow), log.find(zel::kLogReferenceHigh));
    EXPECT_NE(log.find("Gain write OK!\r\n"), std::string::npos);
    EXPECT_NE(log.find(zel::kLogGainCreated), std::string::npos);
    EXPECT_EQ(CountCommand(0xEC, 0x03), 36 * 2);

    // The reference files hold the 18 frames of each series.
    const std::vector<std::uint16_t> darkScene = ModuleModel::CoverScene(0, ModuleModel::Cover::Dark);
    const std::vector<std::uint16_t> rl = ReadFrames(StartPath("RawImages/RL.raw"));
    const std::vector<std::uint16_t> rh = ReadFrames(StartPath("RawImages/RH.raw"));
    ASSERT_EQ(rl.size(), 18 * darkScene.size());
    ASSERT_EQ(rh.size(), 18 * darkScene.size());
    EXPECT_TRUE(std::equal(darkScene.begin(), darkScene.end(), rl.end() - static_cast<std::ptrdiff_t>(darkScene.size())));

    // The offset is the dark window; the gain brings every bright pixel to the
    // centre mean. The module kept both tables (their CRCs matched).
    const std::vector<std::uint16_t> offset = ReadFrames(zel::OffsetTableFile(start.path(), "TQA"));
    const std::vector<std::uint16_t> gain =
        ReadFrames(zel::GainTableFile(start.path(), "TQA", zel::GainFile::Created));
    ASSERT_EQ(offset.size(), 450u * 250u);
    ASSERT_EQ(gain.size(), 450u * 250u);
    EXPECT_EQ(offset[0], darkScene[31]);  // window origin (31, 0)
    EXPECT_EQ(offset[451], darkScene[512 + 32]);
    EXPECT_NE(gain[0], gain[1]);
    const zelemu::ModuleState state = model.State();
    EXPECT_EQ(state.tableStores, 2);
    EXPECT_EQ(state.tables.at({zel::kTableKindGain, 0}), zel::TableBytes(gain));
    EXPECT_EQ(state.tables.at({zel::kTableKindOffset, 0}), zel::TableBytes(offset));
    // Every frame and the table store bracketed by power on and off.
    EXPECT_EQ(CountCommand(0xF0, 0x40), 37);
    EXPECT_EQ(CountCommand(0xF0, 0x41), 37);
    ExpectControls(false);
    EXPECT_EQ(zel::CaptureState.load(), 2);
}

// Non-uniformity of a frame's effective window: standard deviation over
// mean, in percent.
double NonUniformity(const std::vector<std::uint16_t>& frame, const zel::ModelGeometry& g)
{
    double sum = 0, squares = 0;
    const double n = static_cast<double>(g.windowWidth) * g.windowHeight;
    for (int y = 0; y < g.windowHeight; ++y)
        for (int x = 0; x < g.windowWidth; ++x) {
            const double v = frame[static_cast<std::size_t>((g.windowY + y) * g.frameWidth + g.windowX + x)];
            sum += v;
            squares += v * v;
        }
    const double mean = sum / n;
    return 100.0 * std::sqrt(std::max(0.0, squares / n - mean * mean)) / mean;
}

TEST_F(AutoGain, TheTablesOfASensorFlattenItsBrightFrames)
{
    // A module that answers like a sensor: a fixed offset and gain per pixel
    // and temporal noise. After the automatic gain, a bright frame corrected
    // with offset and gain is far flatter than the raw one.
    model.Frames().SetSensor(true, 7);
    StartWithOperator();
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    Click(IDC_AUTO_GAIN);
    WaitForRunEnd();
    ASSERT_NE(LogText().find(zel::kLogGainCreated), std::string::npos) << LogText();

    // One window-capture frame of the glass, corrected with "Offset&Gain".
    panel->SetCurSel(IDC_CORRECTION, 2);
    panel->SetText(IDC_FRAME_TOTAL, "1");
    ClearLog();
    Click(IDC_CAPTURE_WINDOW);
    WaitForRunEnd();
    ASSERT_NE(LogText().find("Frame1 capture successfully"), std::string::npos) << LogText();
    const zel::ModelGeometry& g = view->Geometry();
    const double raw = NonUniformity(ReadFrames(StartPath("temp.raw")), g);
    const double corrected = NonUniformity(ReadFrames(StartPath("temp2.raw")), g);
    std::printf("bright frame non-uniformity: raw %.2f %%, corrected %.2f %%\n", raw, corrected);
    EXPECT_GT(raw, 5.0);
    EXPECT_LT(corrected, raw / 10);
    // What is left is about the temporal noise.
    EXPECT_GT(corrected, 0.0);
}

TEST_F(AutoGain, KeptPoweredTheSensorIsSwitchedOnceAndLocalTablesStayLocal)
{
    StartWithOperator();
    panel->SetCheck(IDC_KEEP_POWER, true);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    Click(IDC_AUTO_GAIN);
    WaitForRunEnd();
    EXPECT_EQ(Commands().front(), kSize);
    EXPECT_EQ(CountCommand(0xF0, 0x40), 1);
    EXPECT_EQ(CountCommand(0xF0, 0x41), 1);
    EXPECT_EQ(Commands().back(), kPowerOff);
    EXPECT_EQ(CountCommand(0xEB, 0x01), 0);
    const std::string log = LogText();
    EXPECT_LT(log.find(zel::kLogGainCreated), log.size());
    EXPECT_EQ(log.find("Gain write OK!"), std::string::npos);
}

TEST_F(AutoGain, CancelAtEitherBoxCapturesNoMoreAndUnlocks)
{
    StartWithOperator();
    for (const int answered : {0, 1}) {
        SCOPED_TRACE(answered);
        zelemu::ClearTranscript();
        ClearLog();
        if (answered)
            prompts.QueueAnswer(zel::MsgAnswer::Ok);
        prompts.QueueAnswer(zel::MsgAnswer::Cancel);
        Click(IDC_AUTO_GAIN);
        WaitForRunEnd();
        EXPECT_EQ(CountCommand(0xEC, 0x03), answered * 36);
        EXPECT_EQ(LogText().find(zel::kLogGainCreated), std::string::npos);
        EXPECT_EQ(zel::CaptureState.load(), 2);
        ExpectControls(false);
    }
}

TEST_F(AutoGain, AGainFileThatCannotBeReplacedKeepsTheOldOffsetFile)
{
    // A folder where the gain file goes: the new offset file must not stay
    // beside what is there, nor the tables go to the module.
    const fs::path offsetFile = zel::OffsetTableFile(start.path(), "TQA");
    const fs::path gainFile = zel::GainTableFile(start.path(), "TQA", zel::GainFile::Created);
    StartWithOperator();
    const std::vector<std::uint16_t> oldOffset(450 * 250, 123);
    fs::create_directories(offsetFile.parent_path());
    std::ofstream(offsetFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(oldOffset.data()), static_cast<std::streamsize>(oldOffset.size() * 2));
    fs::create_directories(gainFile / "kept");
    panel->SetCurSel(IDC_GAIN_IN, 1);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    Click(IDC_AUTO_GAIN);
    WaitForRunEnd();

    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("Create Gain file failed！") + std::string(zel::kLogCalibrationNotSaved)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(zel::kLogGainCreated), std::string::npos);
    EXPECT_EQ(ReadFrames(offsetFile), oldOffset);
    EXPECT_TRUE(fs::is_directory(gainFile / "kept"));
    for (const auto& e : fs::recursive_directory_iterator(StartPath("RawImages")))
        EXPECT_TRUE(e.path().extension() != ".tmp" && e.path().extension() != ".old") << e.path();
    EXPECT_EQ(CountCommand(0xEB, 0x01), 0);
    EXPECT_EQ(model.State().tableStores, 0);
    ExpectControls(false);
    EXPECT_EQ(zel::CaptureState.load(), 2);
}

TEST_F(AutoGain, AFailedGainStoreSkipsTheOffsetAndTheSuccessLine)
{
    StartWithOperator();
    panel->SetCurSel(IDC_GAIN_IN, 1);
    model.Edit([](zelemu::ModuleState& s) { s.refuseTableDataPage = 3; });
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    prompts.QueueAnswer(zel::MsgAnswer::Ok);
    Click(IDC_AUTO_GAIN);
    WaitForRunEnd();
    EXPECT_EQ(CountCommand(0xEB, 0x01), 1);
    EXPECT_EQ(model.State().tableStores, 0);
    EXPECT_EQ(LogText().find(zel::kLogGainCreated), std::string::npos);
    // The calibration files were written before the store.
    EXPECT_GT(FileSize(zel::OffsetTableFile(start.path(), "TQA")), 0u);
    ExpectControls(false);
}

}  // namespace

// The test bench inside the program, headless, with the library's enrol and
// search calls answered by a scripted stand-in: the start buttons' checks,
// the enrol and verify steps on the current frame (called as the capture
// worker calls them), the hand tests from BMP images and the export of the
// test folder.
#include <gtest/gtest.h>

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
#include "folder_export.h"
#include "mydib.h"
#include "prompts.h"
#include "scripted_library.h"
#include "template_store.h"

namespace {

namespace fs = std::filesystem;
using zeltest::ScriptedLibrary;

// Reads the whole file as bytes. A missing file opens no stream, so the range is empty and the
// result is an empty vector; Untouched relies on this to report a deleted file as changed.
std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes kept as they are, including every '\r', so the result file can be compared exactly
// with the expected text.
std::string ReadText(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Creates the parent folders first so tests can write into folders the program has not made yet,
// such as Finger/run or FPTEST/Verify. An existing file is overwritten.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A template file as the library leaves it: type 80, 16 bytes of `fill`.
std::vector<std::uint8_t> TemplateFileBytes(std::uint8_t fill)
{
    // The whole slot is zero-filled so the file size matches kTemplateSlotSize, as the tests
    // check. Bytes 5 to 20 carry the fill, so byte 5 alone tells which content a file holds; for
    // example, 0x14 is finger 4 as StoreFingers wrote it.
    std::vector<std::uint8_t> b(zel::kTemplateSlotSize, 0);
    b[0] = 80;
    b[1] = 16;
    std::fill_n(b.begin() + 5, 16, fill);
    return b;
}

// Takes up to two ints. A format that uses only one leaves b unread. Text longer than 255
// characters is cut off.
std::string Printf(const char* format, int a, int b = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

class BenchSteps : public zeltest::AppFixture {
protected:
    // Installs the module model before any test calls Start, so the program finds it when it
    // opens.
    void SetUp() override
    {
        AppFixture::SetUp();
        model.Install();
    }

    fs::path TemplateFolder() const { return StartPath("FPTEST/Template"); }
    // For example, index 3 gives FPTEST/Template/0003.dat.
    fs::path TemplateFile(int index) const { return TemplateFolder() / Printf("%04d.dat", index); }

    // Stored fingers: file "%04d.dat" of finger i holds 16 bytes of 0x10 + i.
    void StoreFingers(const std::vector<int>& indexes)
    {
        // The error_code overloads are used so a missing or unreadable folder ends the loop
        // instead of throwing. Removing every file first means a case stores exactly the indexes
        // it names.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(TemplateFolder(), ec))
            fs::remove(e.path(), ec);
        // Index i gets file i filled with 0x10 + i. For example, {0, 2} writes 0000.dat with 0x10
        // and 0002.dat with 0x12, leaving 0001.dat free.
        for (int i : indexes)
            WriteFile(TemplateFile(i), TemplateFileBytes(static_cast<std::uint8_t>(0x10 + i)));
    }
    // True only if the file's bytes are exactly what StoreFingers wrote. A rewritten or missing
    // file gives false.
    bool Untouched(int index) const
    {
        return ReadFile(TemplateFile(index)) == TemplateFileBytes(static_cast<std::uint8_t>(0x10 + index));
    }

    // The program with the stored fingers, the stand-in library and a
    // coverage threshold every frame passes.
    void StartBench(const std::vector<int>& stored = {})
    {
        // The files are stored before Start, so the program counts them when it opens; with six
        // stored, TemplateCount reads 6. The library is attached after Start, and NewRun comes
        // last to clear whatever the start-up logged or prompted.
        fs::create_directories(TemplateFolder());
        StoreFingers(stored);
        Start();
        view->SetFingerLibrary(&library);
        panel->SetText(IDC_COVERAGE_THRESHOLD, "-1");
        NewRun();
    }
    // As the capture worker starts a run.
    void NewRun()
    {
        // The tests call EnrollStep and VerifyStep directly, without a worker, so each case must
        // clear the counters, the template buffer, the capture state, the library's queues and
        // calls, the prompts and the log. Otherwise, for example, attempt numbers would carry on
        // from the previous case.
        zel::EnrollStepCount = 0;
        zel::VerifyAttemptCount = 0;
        zel::VerifyPassCount = 0;
        zel::EnrollTemplate.fill(0xFF);
        zel::CaptureState = 0;
        library.Clear();
        prompts.ClearHistory();
        ClearLog();
    }
    // Reads back the text in the result box.
    std::string ResultBox() { return panel->GetText(IDC_RESULT); }
    // A text as the result box gives it back: its lines end in "\n".
    static std::string Shown(std::string text)
    {
        // Drops every '\r'. For example, "Refuse to enroll,try again!1021\r\n" becomes "Refuse to
        // enroll,try again!1021\n".
        std::erase(text, '\r');
        return text;
    }
    // Enrol and verify runs correct with the model's calibration files.
    void WriteCalibration()
    {
        // A 450 by 250 offset table of zeros and a gain table whose every entry is kGainScale,
        // both under the model name "TQA", are written where the program looks for them.
        const std::size_t pixels = 450u * 250u;
        ASSERT_TRUE(zel::WriteRawFrame(zel::OffsetTableFile(start.path(), "TQA"), 450, 250,
                                       std::vector<std::uint16_t>(pixels, 0)));
        ASSERT_TRUE(zel::WriteRawFrame(zel::GainTableFile(start.path(), "TQA", zel::GainFile::Created), 450, 250,
                                       std::vector<std::uint16_t>(pixels, zel::kGainScale)));
    }

    // A frame in which the pipeline replaces `spikes` pixels.
    void FrameWithSpikes(int spikes)
    {
        // The part pattern is applied before the frame is touched, so RawFrame and Geometry
        // describe that pattern's layout.
        panel->SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternPart);
        view->ApplyCapturePattern();
        panel->SetCheck(IDC_STRIP_L, true);
        std::span<std::uint16_t> raw = view->RawFrame();
        // A flat frame with every pixel at 20000; only the pixels set below stand out.
        std::fill(raw.begin(), raw.end(), std::uint16_t{20000});
        const zel::ModelGeometry& g = view->Geometry();
        // Spikes go down one column, two pixels inside the window. With 3 spikes they sit in rows
        // windowY+2 to windowY+4 at column windowX+2.
        for (int i = 0; i < spikes; ++i)
            raw[static_cast<std::size_t>((g.windowY + 2 + i) * g.frameWidth + g.windowX + 2)] = 60000;
        view->ProcessCutWindow();
        // Checks that the pipeline replaced exactly `spikes` pixels, so the case's spike count is
        // what the verify step sees.
        ASSERT_EQ(view->SpikeCount(), spikes);
    }

    // Answers the program's module I/O.
    zelemu::ModuleModel model;
    // Queues the enrol and search answers for each call and records every call made.
    ScriptedLibrary library;
};

// ---- start buttons -------------------------------------------------------------------

TEST_F(BenchSteps, StartButtonsCheckTheDeviceTheRunAndTheTemplateCount)
{
    // Six stored fingers fill the store.
    StartBench({0, 1, 2, 3, 4, 5});
    WriteCalibration();
    ASSERT_EQ(zel::TemplateCount.load(), 6);
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:6/6");

    // A run going on: nothing happens.
    zel::CaptureState = 1;
    // With CaptureState set to 1, as while a run is going on, each button is sent directly and
    // does nothing: no prompt appears and no worker starts.
    for (int button : {IDC_ENROLL, IDC_VERIFY, IDC_COLLECT})
        view->OnCmdMsg(button, zel::ui::Notify::Clicked);
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_FALSE(view->WorkerRunning());

    // Six fingers: no room for another one, in an enrolment or a collection.
    zel::CaptureState = 2;
    Click(IDC_ENROLL);
    Click(IDC_COLLECT);
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"Max finger limit!", "Max finger limit!"}));
    EXPECT_FALSE(view->WorkerRunning());

    // No finger: nothing to verify against, and the last result file stays.
    prompts.ClearHistory();
    // A result file from an earlier run, which a refused verify must leave in place.
    WriteFile(StartPath("FPTEST/Verify/result.csv"), {'x', '\n'});
    zel::TemplateCount = 0;
    Click(IDC_VERIFY);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"No template!"});
    EXPECT_TRUE(fs::exists(StartPath("FPTEST/Verify/result.csv")));

    // With a finger the verify run starts afresh in the window pattern, and
    // the hand tests and the export are locked while it runs.
    prompts.ClearHistory();
    // A count of one is enough to start a verify run. Starting it deletes the last result file,
    // sets TestMode 3 and the part pattern.
    zel::TemplateCount = 1;
    Click(IDC_VERIFY);
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_FALSE(fs::exists(StartPath("FPTEST/Verify/result.csv")));
    EXPECT_EQ(zel::TestMode.load(), 3);
    EXPECT_EQ(panel->GetCurSel(IDC_CAPTURE_PATTERN), zel::kPatternPart);
    // Waits until the worker has queried the module status three times, so it is surely running
    // before the button states are read.
    zel::ui::WaitPumping([&] { return model.State().statusQueries >= 3; });
    frame->OnUpdateCommandUI();
    for (int id : {IDC_ENROLL_HAND, IDC_VERIFY_HAND, IDC_EXPORT, IDC_ENROLL, IDC_VERIFY})
        EXPECT_FALSE(panel->IsEnabled(id)) << id;
    // The handler is called directly, past the disabled button, and still makes no export folder
    // while the run goes on.
    panel->SetText(IDC_EXPORT_NAME, "during");
    view->OnExport();
    EXPECT_FALSE(fs::exists(StartPath("Finger/during")));
    // After Stop, and once the worker has ended, the hand tests and the export are enabled again.
    Click(IDC_STOP);
    zel::ui::WaitPumping([&] { return !view->WorkerRunning(); });
    frame->OnUpdateCommandUI();
    for (int id : {IDC_ENROLL_HAND, IDC_VERIFY_HAND, IDC_EXPORT})
        EXPECT_TRUE(panel->IsEnabled(id)) << id;

    // Without a module the buttons say so first.
    prompts.ClearHistory();
    // With the link closed, the device prompt comes before any other check.
    view->Link().Close();
    Click(IDC_ENROLL);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Please open device!"});
}

// ---- enrol step ----------------------------------------------------------------------

TEST_F(BenchSteps, TwelveAcceptedFramesEnrolAFingerIntoTheLowestFreeFile)
{
    StartBench();
    // The fingers already stored and the file the new finger must go to, which is the lowest free
    // index.
    struct Case {
        std::vector<int> stored;
        int file;
    };
    // The last case leaves six fingers.
    for (const Case& c : {Case{{}, 0}, Case{{0, 2}, 1}, Case{{0, 1, 2, 3, 4}, 5}}) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        StoreFingers(c.stored);
        NewRun();
        // The number of stored fingers, which also names the test images.
        const int count = static_cast<int>(c.stored.size());
        for (int step = 1; step <= 12; ++step) {
            // Every step returns true, including the twelfth, which completes the finger.
            ASSERT_TRUE(view->EnrollStep()) << step;
            // The frame's test images, named by the count and the step before it.
            EXPECT_TRUE(fs::exists(StartPath("FPTEST/Enroll/" + Printf("%04d_%d.bmp", count, step - 1))));
            EXPECT_TRUE(fs::exists(StartPath("FPTEST/Enroll/" + Printf("100%04d_%d.raw", count, step - 1))));
        }
        const std::string done = "Enroll Successfully!\r\nprogress:12/12!\r\n";
        EXPECT_NE(LogText().find("Enroll Successfully!\r\nprogress:1/12!\r\n"), std::string::npos);
        EXPECT_NE(LogText().find(done), std::string::npos) << LogText();
        EXPECT_EQ(ResultBox(), Shown(done));
        EXPECT_EQ(library.EnrollSteps(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        // Every frame is first searched among the stored fingers.
        EXPECT_EQ(library.Searches().size(), c.stored.empty() ? 0u : 12u);
        for (const ScriptedLibrary::SearchCall& s : library.Searches())
            EXPECT_TRUE(s.count == count && s.mode == 0);

        // The template of the last step in the new file; the others as they were.
        const std::vector<std::uint8_t> written = ReadFile(TemplateFile(c.file));
        ASSERT_EQ(written.size(), zel::kTemplateSlotSize);
        // Bytes 5 to 8 hold 12, the number of the last step, so the file holds the template from
        // step 12.
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 9),
                  (std::vector<std::uint8_t>{80, 4, 0, 0, 0, 12, 12, 12, 12}));
        for (int i : c.stored)
            EXPECT_TRUE(Untouched(i)) << i;
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"The entry is complete!"});
        // After completion the capture state is 2 and the step counter is back at 0.
        EXPECT_EQ(zel::CaptureState.load(), 2);
        EXPECT_EQ(zel::EnrollStepCount.load(), 0);
        EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), Printf("TemplateNum:%d/6", count + 1));
    }
    // The last case left six fingers, so the enrol button now refuses.
    prompts.ClearHistory();
    Click(IDC_ENROLL);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Max finger limit!"});
}

TEST_F(BenchSteps, RefusedFramesKeepTheirStepAndALostSessionEndsTheRun)
{
    StartBench();
    // The second answer, 1025, refuses its frame. The step number is not advanced, so the third
    // call offers step 2 again, giving {1, 2, 2} with the count at 2.
    library.QueueEnroll({0, 1025, 0});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(view->EnrollStep());
    EXPECT_EQ(library.EnrollSteps(), (std::vector<int>{1, 2, 2}));
    EXPECT_NE(LogText().find("Refuse to enroll,try again!1025\r\n"), std::string::npos);
    EXPECT_EQ(zel::EnrollStepCount.load(), 2);

    // The library counted the refused sample and closed the finger before
    // the bench's twelfth step: its 1021 ends the run, nothing is written.
    library.QueueEnroll({0, 0, 0, 0, 0, 0, 0, 0, 0, 1021});
    for (int step = 3; step <= 11; ++step)
        ASSERT_TRUE(view->EnrollStep()) << step;
    EXPECT_FALSE(view->EnrollStep());
    EXPECT_EQ(library.EnrollSteps().back(), 12);
    EXPECT_NE(LogText().find("Refuse to enroll,try again!1021\r\n"), std::string::npos);
    EXPECT_EQ(ResultBox(), Shown("Refuse to enroll,try again!1021\r\n"));
    EXPECT_FALSE(fs::exists(TemplateFile(0)));
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_EQ(zel::EnrollStepCount.load(), 11);
}

TEST_F(BenchSteps, AStoredFingerASearchErrorOrAFullStoreEndsTheEnrolment)
{
    StartBench({0, 1, 2, 3});
    struct Case {
        int search;
        bool goesOn;
        std::string log;
    };
    // A search answer of 3 is a stored match and 1028 is an error; both stop before any enrol
    // call. 1033 finds nothing, so the frame is enrolled as step 1.
    for (const Case& c : {Case{3, false, "Enroll Fake!Compared:3\r\n"},
                          Case{1028, false, "SearchFinger error!code:1028\r\n"},
                          Case{1033, true, "Enroll Successfully!\r\nprogress:1/12!\r\n"}}) {
        SCOPED_TRACE(c.search);
        NewRun();
        library.QueueSearch({c.search});
        EXPECT_EQ(view->EnrollStep(), c.goesOn);
        EXPECT_NE(LogText().find(c.log), std::string::npos) << LogText();
        EXPECT_EQ(library.EnrollSteps().size(), c.goesOn ? 1u : 0u);
    }
    // The result box shows the last case's text.
    EXPECT_EQ(ResultBox(), Shown("Enroll Successfully!\r\nprogress:1/12!\r\n"));

    // With six stored, the step refuses before searching at all.
    StoreFingers({0, 1, 2, 3, 4, 5});
    NewRun();
    EXPECT_FALSE(view->EnrollStep());
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"MAX Finger limit!"});
    EXPECT_TRUE(library.Searches().empty());
}

TEST_F(BenchSteps, AnUncoveredFrameIsSkippedSilently)
{
    StartBench();
    // No frame reaches a threshold of 100000, so the step only logs its rate of 0. It returns true
    // with no prompt, no enrol call and the count unchanged.
    panel->SetText(IDC_COVERAGE_THRESHOLD, "100000");
    EXPECT_TRUE(view->EnrollStep());
    EXPECT_EQ(LogText(), "rate:0\r\n");
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_TRUE(library.EnrollSteps().empty());
    EXPECT_EQ(zel::EnrollStepCount.load(), 0);
    // Its test images are kept all the same.
    EXPECT_TRUE(fs::exists(StartPath("FPTEST/Enroll/0000_0.bmp")));
    // and the panel's picture shows the last one.
    EXPECT_TRUE(panel->HasPicture(IDC_PICTURE));
}

// ---- verify step ---------------------------------------------------------------------

TEST_F(BenchSteps, FiftyAttemptsWriteTheResultFileAndEndTheRun)
{
    StartBench({0, 1});
    // Every fourth attempt matches, fingers 1 and 0 in turn.
    std::string expected;
    // Matches come at n = 4, 8, …, 48, which is 12 passes. (n/4)%2 alternates the slot: 4 gives 1,
    // 8 gives 0. Each other attempt gets 1033.
    int passes = 0;
    for (int n = 1; n <= 50; ++n) {
        if (n % 4 == 0) {
            library.QueueSearch({(n / 4) % 2});
            // A pass line has no "/50"; a failure line does.
            expected += Printf("progress:%d,Pass!Compared:%d,Frame:1\n", n, (n / 4) % 2);
            ++passes;
        } else {
            library.QueueSearch({1033});
            expected += Printf("progress:%d/50,Failed!\n", n);
        }
    }
    expected += Printf("Pass/Total:,%d//%d\n", passes, 50);
    // A pass returns 0 and a failure 100. Attempt 50 is a failure, yet it still writes the result
    // file and ends the run.
    for (int n = 1; n <= 50; ++n)
        ASSERT_EQ(view->VerifyStep(), n % 4 == 0 ? 0 : 100) << n;

    EXPECT_EQ(ReadText(StartPath("FPTEST/Verify/result.csv")), expected);
    const std::string log = LogText();
    EXPECT_NE(log.find("progress:1/50\nFailed!\n"), std::string::npos);
    EXPECT_NE(log.find("progress:4,Pass!Compared:1,Frame:1\n"), std::string::npos);
    EXPECT_NE(log.find(Printf("Verify over!,Pass/Total:%d/%d\n", passes, 50)), std::string::npos) << log;
    EXPECT_EQ(zel::VerifyPassCount.load(), passes);
    EXPECT_EQ(zel::CaptureState.load(), 2);
    // The box keeps only the last attempt's text.
    EXPECT_EQ(ResultBox(), Shown("progress:50/50\nFailed!"));
    // Every search is over both fingers in mode 1 with updateIn 1.
    for (const ScriptedLibrary::SearchCall& s : library.Searches())
        EXPECT_TRUE(s.count == 2 && s.mode == 1 && s.updateIn == 1);
    // The images are named by the attempt number; here attempt 50 is the last.
    EXPECT_TRUE(fs::exists(StartPath("FPTEST/Verify/50.bmp")));
    EXPECT_TRUE(fs::exists(StartPath("FPTEST/Verify/org50.raw")));
    EXPECT_TRUE(panel->HasPicture(IDC_PICTURE));
    // No refresh was reported: the fingers' files are as they were.
    EXPECT_TRUE(Untouched(0) && Untouched(1));
}

TEST_F(BenchSteps, ARefreshedTemplateGoesToTheMatchedFingersOwnFile)
{
    StartBench();
    struct Case {
        int update;
        int spikes;
        bool covered;
        bool written;
    };
    // Only the first two cases write: an update flag of 1, at most 9 replaced pixels, and a
    // covered frame. Ten spikes, no update flag or an uncovered frame each keep the old file.
    const Case cases[] = {
        {1, 0, true, true}, {1, 9, true, true}, {1, 10, true, false}, {0, 0, true, false}, {1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.update << " " << c.spikes << " " << c.covered);
        // Slot 3 holds the fourth file, 0004.dat.
        StoreFingers({0, 1, 2, 4});
        FrameWithSpikes(c.spikes);
        panel->SetText(IDC_COVERAGE_THRESHOLD, c.covered ? "-1" : "100000");
        // NewRun comes after the frame is prepared, so the log and counters start clean for the
        // step.
        NewRun();
        // The answer is: matched slot 3, the update flag, and the refreshed template's fill byte
        // 0xAB.
        library.QueueSearch({3, c.update, 0xAB});
        EXPECT_EQ(view->VerifyStep(), 0);
        EXPECT_EQ(ResultBox(), Shown("progress:1,Pass!Compared:3,Frame:1"));
        // 0x14 is what StoreFingers wrote for finger 4.
        EXPECT_EQ(ReadFile(TemplateFile(4))[5], c.written ? 0xAB : 0x14);
        for (int i : {0, 1, 2})
            EXPECT_TRUE(Untouched(i)) << i;
        EXPECT_FALSE(fs::exists(TemplateFile(3)));
        if (c.written) {
            // After a write, the program's current template path names the matched finger's file.
            EXPECT_EQ(fs::path(zel::CurrentTemplateFile), TemplateFile(4));
        }
    }
}

TEST_F(BenchSteps, ASearchErrorOrAnEmptyStoreEndsTheVerifyRun)
{
    StartBench({0});
    // A search error returns -1 and writes no result file.
    library.QueueSearch({1028});
    EXPECT_EQ(view->VerifyStep(), -1);
    EXPECT_NE(LogText().find("SearchFinger error!code:1028\r\n"), std::string::npos);
    EXPECT_EQ(ResultBox(), Shown("SearchFinger error!code:1028\r\n"));
    EXPECT_FALSE(fs::exists(StartPath("FPTEST/Verify/result.csv")));

    // With an empty store the step returns -1 with a prompt and searches nothing.
    StoreFingers({});
    NewRun();
    EXPECT_EQ(view->VerifyStep(), -1);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"No template or error!"});
    EXPECT_TRUE(library.Searches().empty());
}

// ---- hand tests ----------------------------------------------------------------------

class HandTests : public BenchSteps {
protected:
    // Twelve images "%06d_0_ok.bmp" (30 to 41) whose stored row r holds r.
    fs::path WriteHandImages()
    {
        // Files 000030_0_ok.bmp to 000041_0_ok.bmp, which are twelve images.
        const fs::path folder = StartPath("hand");
        fs::create_directories(folder);
        for (int i = 30; i <= 41; ++i)
            WriteImage(folder / Printf("%06d_0_ok.bmp", i));
        return folder;
    }
    static void WriteImage(const fs::path& path)
    {
        // Row r of the 100 by 100 image holds the value r, so a flip shows as row 99 first.
        std::vector<std::uint8_t> rows(100 * 100);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<std::uint8_t>(i / 100);
        // The asserted size is the one HandTests expects of a good image; one byte less is
        // rejected.
        ASSERT_TRUE(zel::SaveBitmapFile(path, rows, 100, 100));
        ASSERT_EQ(fs::file_size(path), 11078u);
    }
    fs::path HandTemplate() const { return StartPath("FPTEST/0.dat"); }
};

TEST_F(HandTests, TwelveImagesEnrolUpsideDownIntoZeroDat)
{
    StartBench();
    const fs::path folder = WriteHandImages();
    // The queued path answers the folder picker.
    prompts.QueuePath(folder.string());
    Click(IDC_ENROLL_HAND);
    EXPECT_EQ(library.EnrollSteps(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // Stored row r became row 99 - r: the library got row 99 first.
    EXPECT_EQ(library.LastFirstRow(), std::vector<std::uint8_t>(100, 99));
    const std::span<const std::uint8_t> image = view->HandImage();
    EXPECT_EQ(image[0], 99);
    // The last row of the turned image holds the old row 0.
    EXPECT_EQ(image[99 * 100 + 5], 0);
    // The log names 000041 as the last image opened.
    EXPECT_NE(LogText().find("打开文件:" + (folder / "000041_0_ok.bmp").string() + "\r\n"), std::string::npos);
    const std::vector<std::uint8_t> stored = ReadFile(HandTemplate());
    ASSERT_EQ(stored.size(), zel::kTemplateSlotSize);
    // Byte 5 holds 12, the last enrol step, in FPTEST/0.dat.
    EXPECT_EQ(stored[5], 12);
    EXPECT_TRUE(prompts.Messages().empty());
}

TEST_F(HandTests, AWrongImageOrARefusalEnrolsNothing)
{
    StartBench();
    const fs::path folder = WriteHandImages();
    struct Case {
        const char* what;
        std::vector<int> answers;
        int steps;
        std::string message;
    };
    // Cutting image 35 stops after images 30 to 34, which are five steps. The refusal comes on the
    // eleventh answer.
    const Case cases[] = {
        {"image 35 one byte short", {}, 5, "图像尺寸不符合要求，不能打开bmp文件，请重新设置！"},
        {"image 11 refused", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1025}, 11, "refuse!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewriting the images restores image 35 from the previous case.
        WriteHandImages();
        if (c.answers.empty())
            fs::resize_file(folder / "000035_0_ok.bmp", 11077);
        NewRun();
        library.QueueEnroll(c.answers);
        prompts.QueuePath(folder.string());
        view->OnEnrollHand();
        EXPECT_EQ(library.EnrollSteps().size(), static_cast<std::size_t>(c.steps));
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(fs::exists(HandTemplate()));
    }
    // A cancelled folder choice does nothing.
    NewRun();
    // A cancelled folder choice does nothing.
    prompts.QueuePath(std::nullopt);
    view->OnEnrollHand();
    EXPECT_TRUE(library.EnrollSteps().empty());
}

TEST_F(HandTests, OneImageIsVerifiedAgainstZeroDatAndAPassKeepsTheRefreshedTemplate)
{
    StartBench();
    // The extension is upper case on purpose, to go with the picker's filter.
    const fs::path image = StartPath("probe.BMP");
    WriteImage(image);
    struct Case {
        ScriptedLibrary::SearchAnswer answer;
        std::string text;
        bool pass;
        std::uint8_t stored;
    };
    const Case cases[] = {
        {{1033}, "Failed\r\n", false, 0x11},
        {{1028}, "SearchFinger error!code:1028\r\n", false, 0x11},
        {{0, 1, 0x22}, "Pass\r\n", true, 0x22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts with the template filled with 0x11. Only a pass with an update replaces
        // it, here with 0x22.
        WriteFile(HandTemplate(), TemplateFileBytes(0x11));
        NewRun();
        library.QueueSearch(c.answer);
        prompts.QueuePath(image.string());
        Click(IDC_VERIFY_HAND);
        ASSERT_EQ(library.Searches().size(), 1u);
        // The hand verify searches the one template in mode 1 with updateIn 1.
        EXPECT_TRUE(library.Searches()[0].count == 1 && library.Searches()[0].mode == 1 &&
                    library.Searches()[0].updateIn == 1);
        EXPECT_EQ(library.LastFirstRow(), std::vector<std::uint8_t>(100, 99));
        EXPECT_NE(LogText().find(c.text), std::string::npos) << LogText();
        EXPECT_EQ(ResultBox(), Shown(c.text));
        EXPECT_EQ(ReadFile(HandTemplate())[5], c.stored);
    }
    // The picker offers the images whatever the case of their extension.
    const zel::ui::ScriptedPrompter::Asked asked = prompts.History().back();
    EXPECT_EQ(asked.filter, "图像文件(*.BMP)|*.BMP||");
    // Converting the filter yields "*.bmp" in lower case as well.
    EXPECT_NE(zel::ui::ConvertFileFilter(asked.filter).find("*.bmp"), std::string::npos);

    // Without the template file nothing is asked.
    fs::remove(HandTemplate());
    NewRun();
    Click(IDC_VERIFY_HAND);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"template file open failed！"});
    EXPECT_TRUE(library.Searches().empty());
}

// ---- export --------------------------------------------------------------------------

TEST_F(BenchSteps, ExportMovesTheTestFolderUnderFingerOnlyWhenEverythingWasCopied)
{
    StartBench({0, 1});
    WriteFile(StartPath("FPTEST/Verify/result.csv"), {'a', '\n'});
    WriteFile(StartPath("FPTEST/0.dat"), {1});

    struct Refused {
        const char* name;
        std::string message;
    };
    // An empty name, a name that leaves the folder, or one with a separator is refused. Nothing is
    // made under Finger or beside it, and the templates stay as they were.
    for (const Refused& r : {Refused{"", "文件夹不能为空！"}, Refused{"../x", std::string(zel::kMsgExportNameInvalid)},
                             Refused{"..", std::string(zel::kMsgExportNameInvalid)},
                             Refused{"a/b", std::string(zel::kMsgExportNameInvalid)}}) {
        SCOPED_TRACE(r.name);
        prompts.ClearHistory();
        panel->SetText(IDC_EXPORT_NAME, r.name);
        Click(IDC_EXPORT);
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{r.message});
        EXPECT_TRUE(fs::is_empty(StartPath("Finger")));
        EXPECT_FALSE(fs::exists(StartPath("x")));
        EXPECT_TRUE(Untouched(0) && Untouched(1));
    }

    // A copy that fails keeps every source.
    WriteFile(StartPath("Finger/run/Template"), {0});
    prompts.ClearHistory();
    panel->SetText(IDC_EXPORT_NAME, "run");
    Click(IDC_EXPORT);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{std::string(zel::kMsgExportCopyFailed)});
    EXPECT_TRUE(Untouched(0) && Untouched(1));
    EXPECT_TRUE(fs::exists(StartPath("FPTEST/Verify/result.csv")));

    prompts.ClearHistory();
    // A full copy succeeds: the sources are copied under Finger/run2 and then removed.
    panel->SetText(IDC_EXPORT_NAME, "run2");
    Click(IDC_EXPORT);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Export successfully!"});
    EXPECT_EQ(ReadFile(StartPath("Finger/run2/Template/0001.dat")), TemplateFileBytes(0x11));
    EXPECT_EQ(ReadText(StartPath("Finger/run2/Verify/result.csv")), "a\n");
    EXPECT_EQ(ReadFile(StartPath("Finger/run2/0.dat")), std::vector<std::uint8_t>{1});
    // The test folder keeps its folders and nothing else.
    for (const char* folder : {"Template", "Enroll", "Verify", "TemplateNext"}) {
        EXPECT_TRUE(fs::is_directory(StartPath("FPTEST") / folder)) << folder;
        EXPECT_TRUE(fs::is_empty(StartPath("FPTEST") / folder)) << folder;
    }
    EXPECT_FALSE(fs::exists(StartPath("FPTEST/0.dat")));
    // The count and the panel show that no fingers are left.
    EXPECT_EQ(zel::TemplateCount.load(), 0);
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:0/6");
}

}  // namespace

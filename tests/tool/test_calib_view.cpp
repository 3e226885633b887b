// The view's image commands, per-frame pipeline and calibration, headless,
// against the emulated module: each image command on a loaded frame and
// without one, the dialogs of the bad-pixel threshold and of the dark and
// bright files, the pipeline's panel switches and crops, loading the tables
// from files or the module and creating the calibration files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app_fixture.h"
#include "badpixrevisedlg.h"
#include "calibration.h"
#include "caltable.h"
#include "display_map.h"
#include "emulator/module_model.h"
#include "imagefile.h"
#include "modal_dialog.h"
#include "pipeline.h"
#include "pixelops.h"

namespace {

namespace fs = std::filesystem;
using Frame = std::vector<std::uint16_t>;

// Width and height of the view's starting frame. Load asserts the raw buffer holds exactly kW*kH =
// 128000 pixels, so PatternFrame's defaults must match it.
constexpr int kW = 512, kH = 250;  // the TQA frame the view starts with

// A frame near the view's starting level 23500, with a few bright spikes.
Frame PatternFrame(int w = kW, int h = kH)
{
    // The size_t cast comes before the multiply, so the product is not formed in int.
    Frame f(static_cast<std::size_t>(w) * h);
    // Each pixel is 23400 + (7x + 13y) mod 200, so values run from 23400 to 23599. For example,
    // x=3, y=2 gives 21+26 = 47, which is 23447.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(23400 + (x * 7 + y * 13) % 200);
    // There are five spikes of 40000, at rows 40, 80, …, 200 and columns 80, 160, …, 400. The last
    // one (row 200, column 400) still lies inside the 512×250 frame.
    for (int k = 1; k < 6; ++k)
        f[static_cast<std::size_t>(k * 40) * w + k * 80] = 40000;
    return f;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    // Binary mode keeps the bytes exactly as written on every platform. The whole file is read
    // into one vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Frame ReadPixels(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    // Integer division drops an odd trailing byte, so only whole 16-bit pixels are returned.
    Frame f(bytes.size() / 2);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = zel::GetLe16(&bytes[2 * i]);
    return f;
}

void WritePixels(const fs::path& path, const Frame& pixels)
{
    // The pixels are written as one row of size() pixels. ASSERT_TRUE here returns only from this
    // helper, not from the calling test.
    ASSERT_TRUE(zel::WriteRawFrame(path, static_cast<int>(pixels.size()), 1, pixels));
}

// Runs fn on the next modal dialog once it shows.
void OnNextDialog(std::function<void(QWidget*)> fn)
{
    // A zero-delay timer fires only when an event loop runs, which here is the modal loop the
    // command opens next. That is why every call must come before the OnCommand that shows the
    // dialog.
    QTimer::singleShot(0, [fn] {
        QWidget* dialog = QApplication::activeModalWidget();
        // A failed ASSERT inside the lambda ends only the lambda. The command's dialog then stays
        // open.
        ASSERT_NE(dialog, nullptr);
        fn(dialog);
    });
}
// Dialog controls are found by the object name "id" followed by the control's number.
QLineEdit* EditOf(QWidget* dialog, int id) { return dialog->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)); }
QAbstractButton* ButtonOf(QWidget* dialog, int id)
{
    return dialog->findChild<QAbstractButton*>(QStringLiteral("id%1").arg(id));
}

class CalibView : public zeltest::AppFixture {
protected:
    // The module model is installed before Start so the view comes up against the emulated module.
    // Prompt history and log are then cleared so nothing from start-up counts, and all five
    // pipeline switches are cleared so no filter runs unless a test sets one.
    void SetUp() override
    {
        AppFixture::SetUp();
        model.Install();
        Start();
        prompts.ClearHistory();
        ClearLog();
        for (int id : {IDC_TWO_L, IDC_TWO_C, IDC_STRIP_L, IDC_STRIP_C, IDC_SHARP})
            panel->SetCheck(id, false);
    }

    // Copies into the view's own raw buffer, so the size must match exactly. Clearing the no-image
    // flag makes the image commands accept the frame.
    void Load(const Frame& f)
    {
        ASSERT_EQ(view->RawFrame().size(), f.size());
        std::copy(f.begin(), f.end(), view->RawFrame().begin());
        view->SetNoImage(false);
    }
    // Returns a snapshot copy, so later commands do not change what a test compares against.
    Frame Raw() { return {view->RawFrame().begin(), view->RawFrame().end()}; }
    // Commits a window width and level as the panel's locked edits give them.
    void LockedWindowLevel(int ww, int wl)
    {
        panel->SetText(IDC_WW, std::to_string(ww));
        panel->SetText(IDC_WL, std::to_string(wl));
        view->UpdateWindowLevel(true, true);
    }
    // The display bitmap the view shows for pixels at a window and level.
    std::vector<std::uint8_t> Mapped(const Frame& pixels, int ww, int wl)
    {
        // The bitmap has the size of the view's display buffer, with every byte preset to 0xFF.
        // This lets it be compared whole against that buffer.
        const zel::ModelGeometry& g = view->Geometry();
        std::vector<std::uint8_t> bitmap(view->Buffers().display.size(), 0xFF);
        zel::MapWindowLevel(pixels, g.displayWidth, g.displayHeight, ww, wl, false, bitmap, g.displayStride);
        return bitmap;
    }

    // The start folder: the working folders and the calibration files.
    const fs::path dir = start.path();
    // The emulated module, whose state a test can change through Edit.
    zelemu::ModuleModel model;
};

// ---- image commands ----------------------------------------------------------

struct ImageCommand {
    const char* name;
    int id;
    // This operation is applied to a copy of the loaded frame to build the raw frame the command
    // should leave. A no-op means the command leaves the raw frame unchanged.
    std::function<void(Frame&)> op;       // what the command does to the raw frame
    const char* log;
    // When empty, the test does not check the edits or the display.
    std::optional<std::pair<int, int>> shown;  // window and level of the display afterwards
};

const ImageCommand kImageCommands[] = {
    {"equalise", ID_EQUALIZE, [](Frame&) {}, "直方图均衡化完成\r\n", std::pair{65535, 32768}},
    {"invert", ID_INVERT, [](Frame& f) { zel::InvertFrame(f.data(), f.size()); }, "", std::pair{100, 42035}},
    {"sharpen", ID_SHARPEN, [](Frame&) {}, "图像锐化完成\r\n", std::pair{100, 23500}},
    // With every pipeline switch cleared the pipeline leaves the embossed frame.
    {"emboss", ID_EMBOSS, [](Frame& f) { zel::EmbossFrame(kW, kH, f.data()); }, "图像浮雕处理完成\r\n", std::nullopt},
    {"bad pixels", ID_BAD_PIXELS, [](Frame& f) { zel::CorrectBadPixels(kW, kH, f.data(), 150); }, "坏点校正完成\r\n",
     std::pair{100, 23500}},
    {"binarise", IDC_BINARIZE,
     [](Frame& f) {
         // The binarised frame is expected to have passed bad-pixel correction with threshold 0
         // first.
         zel::CorrectBadPixels(kW, kH, f.data(), 0);
         zel::BinarizeFrame(kW, kH, f.data());
     },
     "图像二值化完成\r\n", std::pair{100, 23500}},
};

TEST_F(CalibView, ImageCommandsChangeTheFrameAndShowIt)
{
    for (const ImageCommand& c : kImageCommands) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(frame->HasHandler(c.id));
        // Every command starts from the same window 100 and level 23500, which the shown checks
        // then compare against.
        LockedWindowLevel(100, 23500);
        panel->SetText(IDC_LOG, "");
        const Frame before = PatternFrame();
        Load(before);
        Frame expected = before;
        c.op(expected);
        // Only the bad-pixel command opens a dialog. The test checks its default of 200, then
        // enters 150 to match the operation in the table.
        if (c.id == ID_BAD_PIXELS)
            OnNextDialog([](QWidget* d) {
                EXPECT_EQ(EditOf(d, IDC_BADPIX_THRESHOLD)->text(), QStringLiteral("200"));
                EditOf(d, IDC_BADPIX_THRESHOLD)->setText(QStringLiteral("150"));
                ButtonOf(d, zel::ui::kIdOk)->click();
            });
        ASSERT_TRUE(frame->OnCommand(c.id));
        EXPECT_EQ(Raw(), expected);
        EXPECT_EQ(LogText(), c.log);
        // A successful command raises no message box.
        EXPECT_TRUE(prompts.Messages().empty());
        if (c.shown) {
            const auto [ww, wl] = *c.shown;
            EXPECT_EQ(panel->GetText(IDC_WW), std::to_string(ww));
            EXPECT_EQ(panel->GetText(IDC_WL), std::to_string(wl));
            // Equalisation shows its work copy; the others the raw frame.
            Frame shown = expected;
            // The equalise command's display is built by equalising the frame as loaded, not the
            // raw frame it leaves.
            if (c.id == ID_EQUALIZE)
                zel::EqualizeHistogram(before.data(), before.size(), shown.data());
            EXPECT_EQ(view->Buffers().display, Mapped(shown, ww, wl));
        }
    }
}

// The fixture never calls Load here. Each command except inversion must show exactly one message
// and leave the frame and the log as they were.
TEST_F(CalibView, ImageCommandsRefusedWithoutAnImage)
{
    for (const ImageCommand& c : kImageCommands) {
        if (c.id == ID_INVERT)
            continue;  // inversion has no such check
        SCOPED_TRACE(c.name);
        prompts.ClearHistory();
        const Frame before = Raw();
        ASSERT_TRUE(frame->OnCommand(c.id));
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"请先打开图像文件！\n"});
        EXPECT_EQ(Raw(), before);
        EXPECT_EQ(LogText(), "");
    }
    // Inverting twice restores the frame and the level the display started with.
    const Frame before = Raw();
    const int level = view->WindowLevel();
    frame->OnCommand(ID_INVERT);
    // Pixel 0 becomes its 16-bit complement, and the level is flipped the same way.
    EXPECT_EQ(Raw()[0], 65535 - before[0]);
    EXPECT_EQ(view->WindowLevel(), 65535 - level);
    frame->OnCommand(ID_INVERT);
    EXPECT_EQ(Raw(), before);
    EXPECT_EQ(view->WindowLevel(), level);
}

// An out-of-range threshold shows one message and reopens the dialog with the typed text still in
// the edit. Surrounding spaces are accepted, so " 0 " is read as threshold 0.
TEST_F(CalibView, BadPixelDialogKeepsAskingForAThresholdInRange)
{
    const Frame before = PatternFrame();
    Load(before);
    OnNextDialog([](QWidget* d) {
        EditOf(d, IDC_BADPIX_THRESHOLD)->setText(QStringLiteral("70000"));
        ButtonOf(d, zel::ui::kIdOk)->click();
        // The second hook is queued from inside the first, so it fires in the modal loop of the
        // reopened dialog.
        OnNextDialog([](QWidget* again) {
            EXPECT_EQ(EditOf(again, IDC_BADPIX_THRESHOLD)->text(), QStringLiteral("70000"));
            EditOf(again, IDC_BADPIX_THRESHOLD)->setText(QStringLiteral(" 0 "));
            ButtonOf(again, zel::ui::kIdOk)->click();
        });
    });
    frame->OnCommand(ID_BAD_PIXELS);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{std::string(kMsgThresholdRange)});
    Frame expected = before;
    zel::CorrectBadPixels(kW, kH, expected.data(), 0);
    EXPECT_EQ(Raw(), expected);

    // Cancel changes nothing.
    Load(before);
    panel->SetText(IDC_LOG, "");
    // Cancel leaves both the frame and the log as they were.
    OnNextDialog([](QWidget* d) { ButtonOf(d, zel::ui::kIdCancel)->click(); });
    frame->OnCommand(ID_BAD_PIXELS);
    EXPECT_EQ(Raw(), before);
    EXPECT_EQ(LogText(), "");

    // A value of -1 stands for "no value". Here 65535 is accepted, while "12a" and the empty text
    // give no value.
    for (auto [text, value] : {std::pair{"65535", 65535}, {"-1", -1}, {"12a", -1}, {"", -1}})
        EXPECT_EQ(ParseThreshold(text).value_or(-1), value) << text;
}

// ---- per-frame pipeline ----------------------------------------------------------

TEST_F(CalibView, PipelineReadsItsPanelSwitches)
{
    // Each checkbox is paired with the switch field it should set. This lets one loop check every
    // switch against every box.
    const std::pair<int, bool zel::PipelineSwitches::*> boxes[] = {
        {IDC_TWO_L, &zel::PipelineSwitches::twoRows},         {IDC_TWO_C, &zel::PipelineSwitches::twoColumns},
        {IDC_STRIP_L, &zel::PipelineSwitches::stripRows},     {IDC_STRIP_C, &zel::PipelineSwitches::stripColumns},
        {IDC_SHARP, &zel::PipelineSwitches::sharpen},
    };
    for (const auto& box : boxes) {
        const int id = box.first;
        // Exactly one box is checked on each pass. The inner loop then proves that only its own
        // field reads true.
        for (const auto& other : boxes)
            panel->SetCheck(other.first, other.first == id);
        const zel::PipelineSwitches s = view->ReadPipelineSwitches();
        for (auto [other, field] : boxes)
            EXPECT_EQ(s.*field, other == id) << id << " " << other;
    }
    // The sharpening kernel is read from the combo box selection, not from a checkbox.
    panel->SetCurSel(IDC_SHARPEN_KERNEL, zel::kSharpen5Weak);
    EXPECT_EQ(view->ReadPipelineSwitches().sharpenKernel, zel::kSharpen5Weak);
}

TEST_F(CalibView, ProcessCutWindowFiltersTheWindowAndKeepsBothCrops)
{
    const zel::ModelGeometry& g = view->Geometry();
    // The window is 450 columns wide. Its height and its position in the 512-wide frame come from
    // the geometry.
    ASSERT_EQ(g.windowWidth, 450);
    const int w = g.windowWidth, h = g.windowHeight;
    const Frame before = PatternFrame();
    Load(before);
    panel->SetCheck(IDC_TWO_L, true);
    view->ProcessCutWindow();

    // The expected window is cut row by row from the loaded frame, starting at row windowY and
    // column windowX.
    Frame window(static_cast<std::size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        std::copy_n(before.begin() + (g.windowY + r) * kW + g.windowX, w, window.begin() + r * w);
    // The cut file holds the window before any filtering.
    EXPECT_EQ(ReadPixels(dir / "cutimage.raw"), window);
    // The crops start at window row 75, column 175.
    for (int k = 0; k < 100; ++k)
        for (int c = 0; c < 100; c += 33)
            ASSERT_EQ(view->FingerImageOrg16()[k * 100 + c], window[(75 + k) * w + 175 + c]);

    // With the row-pair switch on, the filtered window is written back into the raw frame at its
    // place. Pixels outside the window keep their loaded values.
    zel::AverageRowPairs(h, window.data(), w);
    Frame expected = before;
    for (int r = 0; r < h; ++r)
        std::copy_n(window.begin() + r * w, w, expected.begin() + (g.windowY + r) * kW + g.windowX);
    EXPECT_EQ(Raw(), expected);
    zel::FingerCrop16 crop;
    // The filtered crop is expected to be CropFinger applied to the filtered window.
    zel::CropFinger(window.data(), w, h, crop);
    EXPECT_EQ(view->FingerImage16(), crop);

    // In the "part" pattern a strip correction first removes spikes and counts them.
    panel->SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternPart);
    view->ApplyCapturePattern();
    // After the pattern change the frame is sized from the raw buffer and indexed by g.frameWidth.
    // It holds a flat 1000 with one 9000 spike five rows and five columns into the window.
    Frame part(view->RawFrame().size(), 1000);
    part[static_cast<std::size_t>(g.windowY + 5) * g.frameWidth + g.windowX + 5] = 9000;
    Load(part);
    panel->SetCheck(IDC_TWO_L, false);
    // Only the row strip switch is on here, and the single spike is expected to be counted once.
    panel->SetCheck(IDC_STRIP_L, true);
    view->ProcessCutWindow();
    EXPECT_EQ(view->SpikeCount(), 1);
}

// "Setting" and "AutoEnhance" run the pipeline on the frame before they
// redisplay it.
TEST_F(CalibView, SettingAndAutoEnhanceRunThePipelineThenRedisplay)
{
    const Frame before = PatternFrame();
    panel->SetCheck(IDC_TWO_L, true);
    Load(before);
    view->ProcessCutWindow();
    // The reference result comes from running the pipeline directly. The ASSERT_NE below makes
    // sure the pipeline changed something, so equal frames below mean the commands really ran it.
    const Frame expected = Raw();
    const zel::FingerCrop16 crop = view->FingerImage16();
    ASSERT_NE(expected, before);

    // With both locks set, the commands take width and level from the edits: 2000 and 23400.
    panel->SetCheck(IDC_WW_LOCK, true);
    panel->SetCheck(IDC_WL_LOCK, true);
    for (int id : {IDC_WL_SETTING, IDC_AUTO_ENHANCE}) {
        SCOPED_TRACE(id);
        Load(before);
        // The cut file is deleted first, so its presence afterwards shows the command wrote it
        // again.
        fs::remove(dir / "cutimage.raw");
        panel->SetText(IDC_WW, "2000");
        panel->SetText(IDC_WL, "23400");
        ASSERT_TRUE(frame->OnCommand(id));
        EXPECT_EQ(Raw(), expected);
        EXPECT_EQ(view->FingerImage16(), crop);
        EXPECT_TRUE(fs::exists(dir / "cutimage.raw"));
        EXPECT_EQ(view->WindowWidth(), 2000);
        EXPECT_EQ(view->WindowLevel(), 23400);
        EXPECT_EQ(view->Buffers().display, Mapped(expected, 2000, 23400));
    }
}

TEST_F(CalibView, RowBaselineLevellingMovesTheWindowRows)
{
    const zel::ModelGeometry& g = view->Geometry();
    // Row 0 starts with two pixels of 1000 and ends with two of 3000, and every other pixel is
    // 2000.
    Frame f(view->RawFrame().size(), 2000);
    f[0] = f[1] = 1000;
    f[kW - 2] = f[kW - 1] = 3000;
    Load(f);
    view->LevelRowBaseline();
    const Frame raw = Raw();
    // The test checks window pixels in rows 0 and 1, which both become 4500. Column 0 of row 1,
    // outside the window, stays 2000.
    EXPECT_EQ(raw[static_cast<std::size_t>(g.windowX)], 4500);
    EXPECT_EQ(raw[static_cast<std::size_t>(kW + g.windowX + 10)], 4500);
    EXPECT_EQ(raw[static_cast<std::size_t>(kW)], 2000) << "outside the window";
}

// ---- calibration tables: loading and correction ---------------------------------

TEST_F(CalibView, LoadCalibrationFromTheSourceThePanelSelects)
{
    // Calibration tables cover the 450×250 window, not the whole frame.
    const std::size_t n = 450 * 250;
    // Each source gets its own fill value, so the values afterwards show which source filled each
    // table.
    const Frame offsetFile(n, 111), gainFile(n, 9000), providedGain(n, 8500);
    WritePixels(dir / "RawImages/Offset/TQA_Offset.raw", offsetFile);
    WritePixels(dir / "RawImages/Gain/TQA_Gain_One.raw", gainFile);
    WritePixels(dir / "RawImages/Gain/TQA_Gain.raw", providedGain);
    const Frame moduleGain(n, 7000), moduleOffset(n, 222);
    ASSERT_TRUE(view->WriteTableToModule(moduleGain, zel::kTableKindGain));
    ASSERT_TRUE(view->WriteTableToModule(moduleOffset, zel::kTableKindOffset));

    // The fields flag, correction, gain and source set the capture start flag and the three panel
    // selections. An after-value of 1 means the table was left as preset.
    struct Case {
        const char* name;
        int flag, correction, gain, source;
        bool ok;
        std::uint16_t offsetAfter, gainAfter;
        const char* box;
        const char* log;
    };
    // With correction 1 the gain stays 1. With flag 0 and gain mode 1 the gain comes from
    // TQA_Gain.raw. Source 1, and source 2 under flag 0, read both tables from the module and log
    // one line.
    const Case cases[] = {
        {"offset and gain files", 1, 2, 0, 0, true, 111, 9000, nullptr, ""},
        {"offset file only", 1, 1, 1, 0, true, 111, 1, nullptr, ""},
        {"provided gain file", 0, 2, 1, 0, true, 1, 8500, nullptr, ""},
        {"no correction", 1, 0, 1, 1, true, 1, 1, nullptr, ""},
        {"module tables", 1, 2, 0, 1, true, 222, 7000, nullptr, "Gain read OK!\r\n"},
        {"module tables for the plain capture", 0, 0, 1, 2, true, 222, 7000, nullptr, "Gain read OK!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are preset to 1 so an untouched table can be recognised.
        std::fill(view->Buffers().offset.begin(), view->Buffers().offset.end(), 1);
        std::fill(view->Buffers().gain.begin(), view->Buffers().gain.end(), 1);
        prompts.ClearHistory();
        panel->SetText(IDC_LOG, "");
        view->SetCaptureStartFlag(c.flag);
        panel->SetCurSel(IDC_CORRECTION, c.correction);
        panel->SetCurSel(IDC_GAIN_MODE, c.gain);
        panel->SetCurSel(IDC_GAIN_FROM, c.source);
        EXPECT_EQ(view->LoadCalibration(0), c.ok);
        EXPECT_EQ(view->Buffers().offset.front(), c.offsetAfter);
        EXPECT_EQ(view->Buffers().offset.back(), c.offsetAfter);
        EXPECT_EQ(view->Buffers().gain.back(), c.gainAfter);
        EXPECT_TRUE(prompts.Messages().empty());
        EXPECT_EQ(LogText(), c.log);
    }
}

TEST_F(CalibView, FailedLoadsAreReportedAndLeaveTheTables)
{
    const std::size_t n = 450 * 250;
    // The gain file has one pixel more than the window, which is the size mismatch the second case
    // expects.
    WritePixels(dir / "RawImages/Gain/TQA_Gain_One.raw", Frame(n + 1, 5));
    struct Case {
        const char* name;
        int correction, source;
        std::function<void()> fault;
        const char* box;
        std::string log;
    };
    // The cases run in order and their faults add up. The offset file written by case two is still
    // there in the later cases, which is why they get past the file check.
    const Case cases[] = {
        // The box keeps its text; the log says which file was looked for.
        {"offset file missing", 2, 0, [] {}, "Gain file not exists!",
         "Gain file not exists!\r\npath：" + (dir / "RawImages/Offset/TQA_Offset.raw").string() + "\r\n"},
        {"gain file of another size", 2, 0,
         [&] { WritePixels(dir / "RawImages/Offset/TQA_Offset.raw", Frame(n, 3)); },
         "File not compared,raw open failed！", ""},
        {"nothing stored in the module", 2, 1, [] {}, nullptr, "Gain read transmission error!\r\n"},
        {"module table corrupted", 2, 2,
         [&] {
             ASSERT_TRUE(view->WriteTableToModule(Frame(n, 9), zel::kTableKindGain));
             // The module then returns corrupted table reads, which the view reports as a CRC
             // error.
             model.Edit([](zelemu::ModuleState& s) { s.corruptTableReads = true; });
         },
         nullptr, "Gain read CRC error!\r\n"},
    };
    // The flag stays 1 through all four cases. Every failure must leave the gain table at its
    // preset 1.
    view->SetCaptureStartFlag(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        std::fill(view->Buffers().offset.begin(), view->Buffers().offset.end(), 1);
        std::fill(view->Buffers().gain.begin(), view->Buffers().gain.end(), 1);
        prompts.ClearHistory();
        panel->SetText(IDC_LOG, "");
        panel->SetCurSel(IDC_CORRECTION, c.correction);
        panel->SetCurSel(IDC_GAIN_FROM, c.source);
        EXPECT_FALSE(view->LoadCalibration(0));
        EXPECT_EQ(prompts.Messages(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(LogText(), c.log);
        EXPECT_EQ(view->Buffers().gain.back(), 1);
    }

    // The Capture button's defaults in a fresh folder: " Gain" from " Local"
    // reads the provided gain file.
    view->SetCaptureStartFlag(0);
    prompts.ClearHistory();
    panel->SetText(IDC_LOG, "");
    panel->SetCurSel(IDC_GAIN_MODE, 1);
    panel->SetCurSel(IDC_GAIN_FROM, 0);
    EXPECT_FALSE(view->LoadCalibration(0));
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Gain file not exists!"});
    EXPECT_EQ(LogText(), "Gain file not exists!\r\npath：" + (dir / "RawImages/Gain/TQA_Gain.raw").string() + "\r\n");
}

TEST_F(CalibView, ApplyFlatFieldCorrectsTheWindowOnly)
{
    const zel::ModelGeometry& g = view->Geometry();
    // Gain 16384 is twice the unity value 8192 that the created gain file holds. So (20100 − 100)
    // × 2 gives 40000 inside the window.
    std::fill(view->Buffers().offset.begin(), view->Buffers().offset.end(), 100);
    std::fill(view->Buffers().gain.begin(), view->Buffers().gain.end(), 16384);
    Load(Frame(view->RawFrame().size(), 20100));
    view->SetCaptureStartFlag(1);
    panel->SetCurSel(IDC_CORRECTION, zel::kCorrectionOffsetGain);
    EXPECT_TRUE(view->ApplyFlatField());
    const Frame raw = Raw();
    // These check the window's first and last pixels, at columns 0 and 449 and rows 0 and 249.
    EXPECT_EQ(raw[static_cast<std::size_t>(g.windowY) * kW + g.windowX], 40000);
    EXPECT_EQ(raw[static_cast<std::size_t>(g.windowY + 249) * kW + g.windowX + 449], 40000);
    // Pixels outside the window keep 20100.
    EXPECT_EQ(raw[static_cast<std::size_t>(g.windowX - 1)], 20100);
    EXPECT_EQ(raw.back(), 20100);

    // The plain capture with " Gain" only scales.
    Load(Frame(view->RawFrame().size(), 40000));
    view->SetCaptureStartFlag(0);
    panel->SetCurSel(IDC_GAIN_MODE, zel::kGainOn);
    view->ApplyFlatField();
    // 40000 × 2 exceeds 16 bits, so the result is expected to clamp to 65535 rather than wrap.
    EXPECT_EQ(Raw()[static_cast<std::size_t>(g.windowY) * kW + g.windowX], 65535);
}

// ---- calibration files from a dark and a bright raw file ------------------------

class OffsetGainFromFiles : public CalibView {
protected:
    // A dark frame with a varying offset and a bright frame 19000 above it:
    // every corrected bright pixel is 19000, the mean too, so every gain is
    // unity.
    void WriteFrames()
    {
        // Dark pixels run from 1000 to 1052 (i mod 53), and each bright pixel is its dark pixel
        // plus 19000.
        Frame dark(static_cast<std::size_t>(kW) * kH), bright(dark.size());
        for (std::size_t i = 0; i < dark.size(); ++i) {
            dark[i] = static_cast<std::uint16_t>(1000 + i % 53);
            bright[i] = static_cast<std::uint16_t>(dark[i] + 19000);
        }
        ASSERT_TRUE(zel::WriteRawFrame(darkPath, kW, kH, dark));
        ASSERT_TRUE(zel::WriteRawFrame(brightPath, kW, kH, bright));
        // The dark frame is kept so the tests can cut the expected offset window out of it.
        darkFrame = dark;
    }
    // Fills the dialog: the dark file through its "..." button, the bright
    // path typed; then OK.
    void AnswerDialog(const std::string& dark, const std::string& bright)
    {
        // The queued path answers the open-file prompt raised by the dark file's "..." button.
        prompts.QueuePath(dark);
        OnNextDialog([bright](QWidget* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("图像生成"));
            // Red starts checked, and clicking blue must uncheck it.
            EXPECT_TRUE(ButtonOf(d, IDC_GAINMAP_RED)->isChecked());
            ButtonOf(d, IDC_GAINMAP_BROWSE_DARK)->click();
            ButtonOf(d, IDC_GAINMAP_BLUE)->click();
            EXPECT_FALSE(ButtonOf(d, IDC_GAINMAP_RED)->isChecked());
            EditOf(d, IDC_GAINMAP_BRIGHT)->setText(QString::fromStdString(bright));
            ButtonOf(d, zel::ui::kIdOk)->click();
        });
    }

    const fs::path darkPath = dir / "dark.raw";
    const fs::path brightPath = dir / "bright.raw";
    const fs::path offsetFile = dir / "RawImages/Offset/TQA_Offset.raw";
    const fs::path gainFile = dir / "RawImages/Gain/TQA_Gain_One.raw";
    Frame darkFrame;
};

TEST_F(OffsetGainFromFiles, CreatesBothFilesWithTheirLogs)
{
    WriteFrames();
    // The command first returns to the "whole" pattern.
    panel->SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternPart);
    view->ApplyCapturePattern();
    // The correction lock is set to 1 here so the test can show that the command clears it.
    frame->Flags().correctionLocked.store(1);

    AnswerDialog(darkPath.string(), brightPath.string());
    ASSERT_TRUE(frame->OnCommand(ID_OFFSET_GAIN));

    EXPECT_EQ(view->Geometry().capturePattern, zel::kPatternWhole);
    EXPECT_EQ(panel->GetCurSel(IDC_CAPTURE_PATTERN), zel::kPatternWhole);
    const auto history = prompts.History();
    // The only prompt is the one open-file request for the dark file.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].kind, zel::ui::ScriptedPrompter::Kind::OpenFile);
    EXPECT_EQ(history[0].filter, "图像文件(*.raw)|*.raw||");

    const zel::ModelGeometry& g = view->Geometry();
    // The expected offset file is the dark frame's 450×250 window, taken row by row.
    Frame offset;
    for (int r = 0; r < 250; ++r)
        offset.insert(offset.end(), darkFrame.begin() + (g.windowY + r) * kW + g.windowX,
                      darkFrame.begin() + (g.windowY + r) * kW + g.windowX + 450);
    EXPECT_EQ(ReadPixels(offsetFile), offset);
    // Every gain is unity, which the file stores as 8192 in every pixel. The view's gain table
    // holds the same value afterwards.
    EXPECT_EQ(ReadPixels(gainFile), Frame(450 * 250, 8192));
    EXPECT_EQ(LogText(), "Offset creates successfully!\r\npath：" + offsetFile.string() +
                             "\r\nGain creates successfully\r\npath：" + gainFile.string() + "\r\n");
    EXPECT_EQ(frame->Flags().correctionLocked.load(), 0);
    EXPECT_EQ(view->Buffers().gain.front(), 8192);
    // The raw frame keeps the bright frame less its offset.
    EXPECT_EQ(Raw()[static_cast<std::size_t>(g.windowY) * kW + g.windowX], 19000);
}

TEST_F(OffsetGainFromFiles, RefusedInputsCreateNothing)
{
    WriteFrames();
    const fs::path small = dir / "small.raw";
    // The small file has 100 pixels, so it matches neither frame size.
    WritePixels(small, Frame(100, 1));
    struct Case {
        const char* name;
        std::string dark, bright;
        const char* box;
    };
    // Each refusal shows one message, creates neither file and writes no log.
    const Case cases[] = {
        {"no bright file", darkPath.string(), "", "亮态图文件不能为空！"},
        {"dark of another size", small.string(), brightPath.string(),
         "图像尺寸不符合要求，不能打开暗态图文件，请重新选择！！！"},
        {"bright of another size", darkPath.string(), small.string(),
         "图像尺寸不符合要求，不能打开亮态图文件，请重新选择！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.ClearHistory();
        AnswerDialog(c.dark, c.bright);
        frame->OnCommand(ID_OFFSET_GAIN);
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{c.box});
        EXPECT_FALSE(fs::exists(offsetFile));
        EXPECT_FALSE(fs::exists(gainFile));
        EXPECT_EQ(LogText(), "");
    }

    // Cancel ends the command.
    OnNextDialog([](QWidget* d) { ButtonOf(d, zel::ui::kIdCancel)->click(); });
    frame->OnCommand(ID_OFFSET_GAIN);
    EXPECT_FALSE(fs::exists(offsetFile));

    // An empty dark path means a zero offset.
    AnswerDialog("", brightPath.string());
    frame->OnCommand(ID_OFFSET_GAIN);
    EXPECT_EQ(ReadPixels(offsetFile), Frame(450 * 250, 0));
}

}  // namespace

// The view's start-up against the emulated module: the panel's defaults, the
// working folders, the stored model, the frame size sent to the module, the
// template store, the status bar, the result box and the test bench's
// buttons that work without a run.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextCursor>
#include <QTextEdit>

#include <fstream>

#include "app_fixture.h"
#include "bench_state.h"
#include "emulator/module_model.h"
#include "nocase_files.h"
#include "pmu_settings.h"
#include "res/resource.h"
#include "settings_commands.h"
#include "view_canvas.h"

namespace {

namespace fs = std::filesystem;
using zeltest::PageOf;
using zeltest::SentPages;

// Reads the whole file as bytes. A missing file yields an empty string, because the stream reports
// its end at once.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first, and binary mode keeps a written "\r\n" as exactly the two bytes
// given.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A template file: type 1, a little-endian size and that many bytes.
std::string TemplateFile(std::uint8_t size, char fill)
{
    // TemplateFile(10, 'a') gives 15 bytes: the five-byte header, in which only the first size
    // byte can be nonzero, followed by ten 'a'.
    return std::string{'\x01', static_cast<char>(size), '\0', '\0', '\0'} + std::string(size, fill);
}

// The text with every digit replaced by 'd'.
std::string Shape(std::string text)
{
    for (char& ch : text)
        if (ch >= '0' && ch <= '9')
            ch = 'd';
    return text;
}

// Tests that call model.Install before Start run against this emulated module. The others start
// without one.
class Startup : public zeltest::AppFixture {
protected:
    zelemu::ModuleModel model;
};

// Without a module, start-up logs one failure line, sends no page and raises no prompt. It still
// fills the panel, creates the folders and sizes the buffers checked below.
TEST_F(Startup, WithoutAModuleThePanelHasItsDefaultsAndNothingIsSent)
{
    Start(false);
    EXPECT_EQ(LogText(), "Open device failed!\r\n");
    EXPECT_EQ(PagesSent(), 0);
    EXPECT_TRUE(prompts.Messages().empty());

    const std::pair<int, const char*> texts[] = {
        {IDC_MOD1, "3300"},          {IDC_WW, "1500"},          {IDC_WL, "23500"},
        {IDC_MOD2, "1800"},          {IDC_BUF, "1800"},         {IDC_CAPTURE_ARG, "1480"},
        {IDC_LIGHT1_RANK, "0"},      {IDC_LIGHT2_RANK, "0"},    {IDC_SPI_CLOCK, "10.5M"},
        {IDC_GAIN_FROM, " Local"},   {IDC_GAIN_IN, " Local"},   {IDC_ELEC_ITEM, "Power On"},
        {IDC_MODEL, "TQA"},          {IDC_CAPTURE_PATTERN, "whole"},
        {IDC_FRAME_WIDTH, "512"},    {IDC_FRAME_HEIGHT, "250"}, {IDC_EFFECTIVE_WIDTH, "512"},
        {IDC_EFFECTIVE_HEIGHT, "250"}, {IDC_COVERAGE_THRESHOLD, "120"}, {IDC_VCOM_RAIL, "VDD"},
        {IDC_HW_CONTROL_ITEM, "rest ROIC"}, {IDC_GAIN_MODE, " Gain"}, {IDC_PCBA_SN, "EA000000"},
        {IDC_MODULE_SN, "EA0000000000"}, {IDC_GBNUM, "00"},     {IDC_EDIT1012, "5"},
        {IDC_CORRECTION, "NoGain"},  {IDC_SHARPEN_KERNEL, "5 strong"}, {IDC_FRAME_TOTAL, "500"},
        {IDC_EDIT1115, "30"},        {IDC_IMAGE_COUNT, "0"},    {IDC_TOUCH_X, "0"},
        {IDC_TOUCH_Y, "0"},          {IDC_EDIT1178, "0"},       {IDC_TEMPLATE_NUM, "TemplateNum:0/6"},
        {IDC_TEMPLATE_MAX, "Max template:6"}, {IDC_ALGORITHM_VERSION, "Algorithm Version:Tessaline_R9U01"},
        {IDC_EXPORT_NAME, "0"},      {IDC_VERSION_TEXT, "VER:ZEL_TestSystemV2 TQ LAB v3.4"},
    };
    for (auto [id, text] : texts)
        EXPECT_EQ(panel->GetText(id), text) << id;
    EXPECT_EQ(panel->GetCount(IDC_GAIN_MODE), 2);
    EXPECT_EQ(panel->GetCount(IDC_CORRECTION), 3);
    EXPECT_EQ(panel->GetCount(IDC_SHARPEN_KERNEL), 3);
    EXPECT_TRUE(panel->IsChecked(IDC_ONE_PAGE));
    EXPECT_FALSE(panel->IsChecked(IDC_DARK_L));
    // The edits cap their length at five characters for MOD1, WW and WL, and at four for the frame
    // size.
    for (auto [id, limit] : {std::pair{IDC_MOD1, 5}, {IDC_WW, 5}, {IDC_WL, 5}, {IDC_FRAME_WIDTH, 4}, {IDC_FRAME_HEIGHT, 4}})
        EXPECT_EQ(qobject_cast<QLineEdit*>(panel->Widget(id))->maxLength(), limit) << id;
    auto* progress = qobject_cast<QProgressBar*>(panel->Widget(IDC_PROGRESS));
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);

    // The register texts are at their defaults; the dialog will load a file first.
    EXPECT_EQ(zel::PmuSettings, zel::DefaultPmuSettings());
    EXPECT_EQ(zel::PmuAutoLoadPending.load(), 1);

    // The working folders and the selected-model file, created with the first model.
    for (const char* folder : {"Finger", "FPTEST", "FPTEST/Enroll", "FPTEST/Verify", "FPTEST/Template",
                               "FPTEST/TemplateNext", "RawImages", "RawImages/Offset", "RawImages/Gain", "Settings"})
        EXPECT_TRUE(fs::is_directory(StartPath(folder))) << folder;
    EXPECT_FALSE(fs::exists(StartPath("Capture")));
    EXPECT_EQ(ReadFile(StartPath("Settings/currentprod.txt")), "TQA");
    EXPECT_EQ(view->StartFolder(), start.path().string());
    // The path is spelled FPTest/Template although FPTEST was checked above. Folder names are
    // matched without regard to case, as the folder test below shows.
    EXPECT_EQ(zel::TemplateFolderPath, start.path().string() + "/FPTest/Template/");

    // TQA's geometry and its buffers, the raw frame at 30000 everywhere.
    const zel::ModelGeometry& g = view->Geometry();
    EXPECT_EQ(view->ModelName(), "TQA");
    EXPECT_EQ(g.windowX, 31);
    EXPECT_EQ(g.displayStride, 512);
    ASSERT_EQ(view->RawFrame().size(), 512u * 250u);
    for (std::uint16_t v : view->RawFrame())
        ASSERT_EQ(v, 30000);
    EXPECT_EQ(view->Buffers().offset.size(), 450u * 250u);
}

// With the module installed, start-up sends exactly one page, which leaves the emulated module at
// 512 x 250. It logs the size line after the open line.
TEST_F(Startup, WithTheModuleTheFrameSizeIsSent)
{
    model.Install();
    Start();
    EXPECT_EQ(LogText(), "Open device successfully!\r\nSize setting successfully\r\n");
    EXPECT_EQ(SentPages(), std::vector<zel::Page>{PageOf({0x55, 0x03, 0x02, 0x00, 0x00, 0xFA})});
    EXPECT_EQ(model.State().frameWidth, 512);
    EXPECT_EQ(model.State().frameHeight, 250);
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:0/6");
}

// Each case writes a stored name before start-up and checks which entry is chosen. Lower case
// still matches (tqgl gives TQGL). TQG selects TQGS at index 6, which comes ahead of TQGL at 7. A
// trailing CR LF still selects TQH, and a name that no entry matches leaves TQA, entry 0,
// selected.
TEST_F(Startup, TheStoredModelIsSelectedByItsBeginning)
{
    struct Case {
        const char* stored;
        int index;         // the entry selected
        const char* name;  // the model name afterwards
        int width, height;
    };
    const Case cases[] = {
        {"TQF", 5, "TQF", 512, 248},   {"tqgl", 7, "TQGL", 512, 292}, {"TQG", 6, "TQGS", 512, 228},
        {"TQH\r\n", 8, "TQH", 640, 655}, {"XYZ", 0, "TQA", 512, 250},  // no entry begins so: the first stays
    };
    // TearDown and SetUp give each case a fresh start folder, so the file written before Start is
    // the only one that start-up can read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TearDown();
        SetUp();
        model.Install();
        WriteFile(StartPath("Settings/currentprod.txt"), c.stored);
        Start();
        EXPECT_EQ(panel->GetCurSel(IDC_MODEL), c.index);
        EXPECT_EQ(view->ModelName(), c.name);
        EXPECT_EQ(view->FrameWidth(), c.width);
        EXPECT_EQ(view->FrameHeight(), c.height);
        EXPECT_EQ(panel->GetText(IDC_FRAME_WIDTH), std::to_string(c.width));
        EXPECT_EQ(model.State().frameHeight, c.height);
        // Start-up reads the file and never rewrites it.
        EXPECT_EQ(ReadFile(StartPath("Settings/currentprod.txt")), c.stored);
    }
}

// The test folder is made here as FPTest with a lower-case template folder. Start-up must reuse it
// rather than create FPTEST beside it. It must count the three .dat files whatever the case of
// their extension, ignore notes.txt, and count the two .bmp captures but not the .raw one.
TEST_F(Startup, TheTestFolderIsOneFolderWhateverItsSpelling)
{
    fs::create_directories(StartPath("FPTest/template"));
    WriteFile(StartPath("FPTest/template/0000.dat"), TemplateFile(10, 'a'));
    WriteFile(StartPath("FPTest/template/0001.dat"), TemplateFile(3, 'b'));
    WriteFile(StartPath("FPTest/template/0002.DAT"), TemplateFile(7, 'c'));
    WriteFile(StartPath("FPTest/template/notes.txt"), "x");
    WriteFile(StartPath("Capture/00000.bmp"), "");
    WriteFile(StartPath("Capture/00001.bmp"), "");
    WriteFile(StartPath("Capture/00000.raw"), "");
    Start(false);

    int test_folders = 0;
    for (const auto& entry : fs::directory_iterator(start.path()))
        test_folders += zel::EqualsNoCase(entry.path().filename().string(), "FPTEST");
    EXPECT_EQ(test_folders, 1);
    EXPECT_TRUE(fs::is_directory(StartPath("FPTest/Enroll")));
    EXPECT_FALSE(fs::exists(StartPath("FPTest/Template")));  // the "template" folder serves

    // Each template fills one slot of kTemplateSlotSize bytes with the whole file, header
    // included, and 0xFF after it. File 0's first 'a' sits at offset 5, just past the header. File
    // 1 is 8 bytes long, so its last 'b' is at 7 and byte 8 is 0xFF. Slot 3 is never filled.
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:3/6");
    EXPECT_EQ(zel::TemplateCount.load(), 3);
    EXPECT_EQ(zel::TemplateStore[5], 'a');
    EXPECT_EQ(zel::TemplateStore[zel::kTemplateSlotSize + 7], 'b');
    EXPECT_EQ(zel::TemplateStore[zel::kTemplateSlotSize + 8], 0xFF);
    EXPECT_EQ(zel::TemplateStore[3 * zel::kTemplateSlotSize], 0xFF);
    EXPECT_EQ(panel->GetText(IDC_IMAGE_COUNT), "2");
}

// The second file is three bytes long, shorter than the five-byte header. The count drops to zero
// for every file, the good one included, and a single prompt reports the damage.
TEST_F(Startup, AnUnreadableTemplateFileCountsNone)
{
    WriteFile(StartPath("FPTEST/Template/0000.dat"), TemplateFile(4, 'a'));
    WriteFile(StartPath("FPTEST/Template/0001.dat"), std::string(3, '\x01'));  // header cut off
    Start(false);
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:0/6");
    EXPECT_EQ(zel::TemplateCount.load(), 0);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_EQ(prompts.Messages()[0].rfind("template file damaged！", 0), 0u);
}

// 0001.dat is made read-only for everyone, and removal must still delete it once the user answers
// Yes.
TEST_F(Startup, RemoveAllTemplatesAsksThenDeletesReadOnlyFilesToo)
{
    const fs::path folder = StartPath("FPTEST/Template");
    WriteFile(folder / "0000.dat", TemplateFile(4, 'a'));
    WriteFile(folder / "0001.dat", TemplateFile(4, 'b'));
    WriteFile(folder / "keep.txt", "x");
    fs::permissions(folder / "0001.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Start(false);
    ASSERT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:2/6");

    prompts.QueueAnswer(zel::MsgAnswer::No);
    Click(IDC_REMOVE_TEMPLATES);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Delete all templates,yes or no?"});
    EXPECT_TRUE(fs::exists(folder / "0001.dat"));
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:2/6");

    // Yes deletes only the .dat files and keep.txt stays. The count and the first store byte
    // return to their empty values.
    prompts.QueueAnswer(zel::MsgAnswer::Yes);
    Click(IDC_REMOVE_TEMPLATES);
    EXPECT_FALSE(fs::exists(folder / "0000.dat"));
    EXPECT_FALSE(fs::exists(folder / "0001.dat"));
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));
    EXPECT_EQ(panel->GetText(IDC_TEMPLATE_NUM), "TemplateNum:0/6");
    EXPECT_EQ(zel::TemplateCount.load(), 0);
    EXPECT_EQ(zel::TemplateStore[0], 0xFF);
}

// StatusPanes gives four panes with ids 100 to 103. The cases fit two-fifths and one-third of the
// client width, rounded down, with 60 and 50 fixed: 999 gives 399 and 333, and 7 gives 2 and 2.
TEST_F(Startup, StatusBarShowsOkDateAndTime)
{
    const std::pair<int, std::array<int, 4>> widths[] = {
        {1000, {400, 333, 60, 50}}, {999, {399, 333, 60, 50}}, {7, {2, 2, 60, 50}}};
    for (const auto& [client, expected] : widths) {
        const auto panes = CZelViewView::StatusPanes(client);
        for (std::size_t i = 0; i < panes.size(); ++i) {
            EXPECT_EQ(panes[i].id, 100 + static_cast<int>(i));
            EXPECT_EQ(panes[i].width, expected[i]) << client << " pane " << i;
        }
    }

    Start(false);
    zel::ui::FrameWindow& w = frame->Window();
    ASSERT_EQ(w.PaneCount(), 4);
    // Pane 0 reads OK. Panes 2 and 3 change with the clock, so they are compared by shape, and
    // pane 2 must also start with 20.
    EXPECT_EQ(w.PaneText(0), "OK");
    EXPECT_EQ(w.PaneText(2).substr(0, 2), "20");
    EXPECT_EQ(Shape(w.PaneText(2)), "dddd/dd/dd");
    EXPECT_EQ(Shape(w.PaneText(3)), "dd:dd:dd");
    // Each pane is a QLabel named "pane" followed by its id. Its minimum width comes from
    // StatusPanes for the canvas's client width.
    const auto panes = CZelViewView::StatusPanes(view->Canvas().ClientWidth());
    for (const auto& pane : panes) {
        auto* label = w.Widget()->findChild<QLabel*>(QStringLiteral("pane%1").arg(pane.id));
        ASSERT_NE(label, nullptr) << pane.id;
        EXPECT_EQ(label->minimumWidth(), pane.width) << pane.id;
    }

    // The timer writes panes 2 and 3 again; another timer id changes nothing.
    w.SetPaneText(2, "");
    w.SetPaneText(3, "");
    view->OnTimer(1);
    EXPECT_EQ(w.PaneText(2), "");
    view->OnTimer(CZelViewView::kClockTimerId);
    EXPECT_FALSE(w.PaneText(2).empty());
    EXPECT_FALSE(w.PaneText(3).empty());
}

// ShowTestResult writes the text in bold 16-point 宋体: blue (58, 95, 205) for a pass and red for a
// fail. The empty case checks that the format is set even with no characters.
TEST_F(Startup, ResultBoxShowsPassBlueAndFailRedInBold)
{
    Start(false);
    auto* box = qobject_cast<QTextEdit*>(panel->Widget(IDC_RESULT));
    ASSERT_NE(box, nullptr);
    struct Case {
        bool pass;
        const char* text;
        QColor colour;
        bool bold;
    };
    const Case cases[] = {
        {true, "progress:1,Pass!Compared:0,Frame:1", QColor(58, 95, 205), true},
        {false, "Enroll Fake!\nCompared:2", QColor(255, 0, 0), true},
        {true, "", QColor(58, 95, 205), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        view->ShowTestResult(c.pass, c.text);
        EXPECT_EQ(panel->GetText(IDC_RESULT), c.text);
        // Every character has the format, and so has text typed after the end.
        const int length = static_cast<int>(box->toPlainText().size());
        // QTextCursor::charFormat gives the format of the character before the position, so
        // position 1 checks the first character and length checks the last. With empty text the
        // loop ends at once, and only the current format below is checked.
        for (int pos : {1, length}) {
            if (length == 0)
                break;
            QTextCursor cursor(box->document());
            cursor.setPosition(pos);
            const QTextCharFormat f = cursor.charFormat();
            EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{QStringLiteral("宋体")});
            EXPECT_EQ(f.fontPointSize(), 16.0);
            EXPECT_EQ(f.foreground().color(), c.colour);
            EXPECT_EQ(f.fontWeight() == QFont::Bold, c.bold);
        }
        EXPECT_EQ(box->currentCharFormat().foreground().color(), c.colour);
    }
}

// The centre 60 x 60 of the cut window splits into 15 x 15 blocks of 4 x 4 pixels, 225 blocks in
// all.
TEST_F(Startup, CoverageButtonChecksTheCutWindow)
{
    Start(false);
    const zel::ModelGeometry& g = view->Geometry();
    std::vector<std::uint16_t>& window = view->Buffers().window;
    ASSERT_EQ(window.size(), static_cast<std::size_t>(g.windowWidth * g.windowHeight));
    const int top = (g.windowHeight - 60) / 2;
    const int left = (g.windowWidth - 60) / 2;
    // The first `covered` blocks of the centre 60 x 60 get a contrast of 121.
    auto paint = [&](int covered) {
        std::fill(window.begin(), window.end(), std::uint16_t{1000});
        for (int b = 0; b < covered; ++b) {
            // Block b lies in row b / 15 and column b % 15. Only its top-left pixel is raised, to
            // 1121 against a background of 1000, which gives the contrast of 121.
            const int y = top + b / 15 * 4;
            const int x = left + b % 15 * 4;
            window[static_cast<std::size_t>(y * g.windowWidth + x)] = 1121;
        }
    };
    // With the default threshold of 120, 180 of 225 blocks gives rate 80. 179 gives 79.55, cut to
    // 79.
    const std::pair<int, const char*> cases[] = {{180, "rate:80\r\n"}, {179, "rate:79\r\n"}, {0, "rate:0\r\n"}};
    int checks = 0;
    for (auto [covered, line] : cases) {
        ClearLog();
        paint(covered);
        Click(IDC_TEST_COVERAGE);
        EXPECT_EQ(LogText(), line);
        ++checks;
    }
    // One line per block and check, never truncated.
    const std::string csv = ReadFile(StartPath("Finger.csv"));
    // checks is 3 here, so the file holds 675 lines before the threshold check below. Its first
    // two lines are 121, blocks 0 and 1 of the first check.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 225 * checks);
    EXPECT_EQ(csv.substr(0, 8), "121\n121\n");

    // The threshold comes from edit 1179: at 121 no block is covered.
    ClearLog();
    paint(225);
    panel->SetText(IDC_COVERAGE_THRESHOLD, "121");
    // A contrast of 121 is not counted against a threshold of 121, so a block counts only when its
    // contrast exceeds the threshold.
    Click(IDC_TEST_COVERAGE);
    EXPECT_EQ(LogText(), "rate:0\r\n");
}

}  // namespace

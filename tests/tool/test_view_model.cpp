// Model selection and the capture pattern as the user makes them: geometry,
// frame buffers, the selected-model file and the frame size sent; the snap-
// back without a module or during a run; programmatic selections.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_fixture.h"
#include "emulator/module_model.h"
#include "res/resource.h"
#include "settings_commands.h"

namespace {

namespace fs = std::filesystem;
using zeltest::SentPages;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The current frame and effective window with its origin.
struct Sizes {
    int frameW, frameH, windowW, windowH, originX, originY;
};

// Checks the six sizes and the derived fields. displayStride is the frame width rounded up to a
// multiple of 4, (w + 3) / 4 * 4, so 150 would give 152 and 148 stays 148. widthText is the width
// in decimal.
void ExpectSizes(const zel::ModelGeometry& g, const Sizes& s)
{
    EXPECT_EQ(g.frameWidth, s.frameW);
    EXPECT_EQ(g.frameHeight, s.frameH);
    EXPECT_EQ(g.windowWidth, s.windowW);
    EXPECT_EQ(g.windowHeight, s.windowH);
    EXPECT_EQ(g.windowX, s.originX);
    EXPECT_EQ(g.windowY, s.originY);
    EXPECT_EQ(g.displayStride, (s.frameW + 3) / 4 * 4);
    EXPECT_EQ(g.widthText, std::to_string(s.frameW));
}

// StartWithModel installs the module, starts, and then forgets the start-up log, traffic and
// prompts, so each check sees only what a selection produced.
class ModelSelection : public zeltest::AppFixture {
protected:
    void StartWithModel()
    {
        model.Install();
        Start();
        Forget();
    }
    void Forget()
    {
        ClearLog();
        zelemu::ClearTranscript();
        prompts.ClearHistory();
    }
    // Marks the current buffers so that a reallocation shows.
    void Scribble()
    {
        // raw[0] = 1 and offset[0] = 7 differ from a fresh frame's 30000 and a fresh table's 0.
        // RawIsFresh and offset[0] == 0 therefore prove that new buffers were made.
        view->Buffers().raw.at(0) = 1;
        view->Buffers().offset.at(0) = 7;
    }
    bool RawIsFresh()
    {
        for (std::uint16_t v : view->RawFrame())
            if (v != 30000)
                return false;
        return true;
    }
    std::string StoredModel() { return ReadFile(StartPath("Settings/currentprod.txt")); }

    zelemu::ModuleModel model;
};

// The cases start with TQF, so the first selection is a change from TQA. They end with TQA, so
// returning to the start-up model is also applied in full.
TEST_F(ModelSelection, EveryModelSetsItsGeometryBuffersFileAndModuleSize)
{
    struct Case {
        int index;
        const char* name;
        Sizes sizes;
    };
    const Case cases[] = {
        {5, "TQF", {512, 248, 400, 246, 56, 1}},     {1, "TQB", {384, 95, 350, 95, 17, 0}},
        {2, "TQC", {512, 250, 502, 250, 5, 0}},      {3, "TQD", {384, 120, 350, 120, 17, 0}},
        {4, "TQE", {640, 1340, 570, 1340, 35, 0}},   {6, "TQGS", {512, 228, 334, 228, 89, 0}},
        {7, "TQGL", {512, 292, 422, 292, 45, 0}},    {8, "TQH", {640, 655, 570, 655, 35, 0}},
        {0, "TQA", {512, 250, 450, 250, 31, 0}},
    };
    StartWithModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        Scribble();
        Choose(IDC_MODEL, c.index);

        const zel::ModelGeometry& g = view->Geometry();
        const Sizes& z = c.sizes;
        EXPECT_EQ(view->ModelName(), c.name);
        EXPECT_EQ(g.modelIndex, c.index);
        ExpectSizes(g, z);
        EXPECT_EQ(g.capturePattern, zel::kPatternWhole);

        const zel::FrameBuffers& b = view->Buffers();
        const auto frame = static_cast<std::size_t>(z.frameW * z.frameH);
        EXPECT_EQ(b.raw.size(), frame);
        EXPECT_TRUE(RawIsFresh());
        EXPECT_EQ(b.corrected.size(), frame);
        EXPECT_EQ(b.window.size(), static_cast<std::size_t>(z.windowW * z.windowH));
        EXPECT_EQ(b.offset.size(), static_cast<std::size_t>(z.windowW * z.windowH));
        EXPECT_EQ(b.offset[0], 0);
        EXPECT_EQ(b.display.size(), static_cast<std::size_t>(g.displayStride * z.frameH));

        for (int id : {IDC_FRAME_WIDTH, IDC_EFFECTIVE_WIDTH})
            EXPECT_EQ(panel->GetText(id), std::to_string(z.frameW));
        for (int id : {IDC_FRAME_HEIGHT, IDC_EFFECTIVE_HEIGHT})
            EXPECT_EQ(panel->GetText(id), std::to_string(z.frameH));
        EXPECT_EQ(StoredModel(), c.name);
        // Each selection writes the name file and sends exactly one size page, built by
        // FrameSizePage from the new frame size. It then logs one line.
        EXPECT_EQ(SentPages(), std::vector<zel::Page>{zel::FrameSizePage(static_cast<std::uint16_t>(z.frameW),
                                                                         static_cast<std::uint16_t>(z.frameH))});
        EXPECT_EQ(LogText(), "Size setting successfully\r\n");
        EXPECT_EQ(model.State().frameWidth, z.frameW);
    }
}

// A refused model change snaps the combo back to TQA and leaves the geometry, buffers, file and
// module alone. Only the missing module raises a prompt; a running capture or a cleared idle flag
// refuses silently.
TEST_F(ModelSelection, ChangeIsRefusedWithoutAModuleOrDuringARun)
{
    struct Case {
        const char* what;
        bool module;
        int captureState;
        std::uint8_t idle;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"no module", false, 2, 1, {"Please turn on the device and operate it."}},
        {"capture running", true, 1, 1, {}},
        {"controls locked by a run", true, 2, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        model.Install();
        Start(c.module);
        Forget();
        Scribble();
        zel::CaptureState = c.captureState;
        frame->Flags().idle = c.idle;

        Choose(IDC_MODEL, 5);
        EXPECT_EQ(prompts.Messages(), c.boxes);
        EXPECT_EQ(panel->GetText(IDC_MODEL), "TQA");  // snapped back
        EXPECT_EQ(view->ModelName(), "TQA");
        EXPECT_EQ(view->FrameHeight(), 250);
        EXPECT_EQ(view->RawFrame()[0], 1);  // the buffers were left alone
        EXPECT_EQ(StoredModel(), "TQA");
        EXPECT_EQ(PagesSent(), 0);

        // The pattern change is checked only with a module present, where a run alone must refuse
        // it.
        Choose(IDC_CAPTURE_PATTERN, 1);
        if (c.module) {  // the pattern needs no module, only no run
            EXPECT_EQ(panel->GetText(IDC_CAPTURE_PATTERN), "whole");
            EXPECT_EQ(view->Geometry().capturePattern, zel::kPatternWhole);
            EXPECT_EQ(view->RawFrame()[0], 1);
        }
        // CaptureState and the idle flag are put back to their idle values before the next case.
        zel::CaptureState = 2;
        frame->Flags().idle = 1;
    }
}

TEST_F(ModelSelection, FileThatCannotBeWrittenStopsBeforeTheSize)
{
    StartWithModel();
    const fs::path file = StartPath("Settings/currentprod.txt");
    fs::remove(file);
    // A folder in the file's place makes the write fail. The size page is then not sent, although
    // the tool already uses TQB's 384 width.
    fs::create_directories(file / "blocked");  // a folder in the file's place

    Choose(IDC_MODEL, 1);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"File save failed！"});
    EXPECT_EQ(PagesSent(), 0);
    // The model applies in the tool; the module keeps the old size.
    EXPECT_EQ(view->ModelName(), "TQB");
    EXPECT_EQ(view->FrameWidth(), 384);
    EXPECT_EQ(model.State().frameWidth, 512);
}

// Starting from TQB, pattern 1 switches to a 148 x 95 frame with a 128-wide window at x 10.
// Pattern 0 restores TQB's 384 x 95 frame.
TEST_F(ModelSelection, CapturePatternSwitchesSizesAndReallocates)
{
    StartWithModel();
    Choose(IDC_MODEL, 1);  // TQB
    Forget();

    struct Step {
        int pattern;
        Sizes sizes;
    };
    const Step steps[] = {
        {1, {148, 95, 128, 95, 10, 0}},
        {1, {148, 95, 128, 95, 10, 0}},  // the same pattern again reallocates again
        {0, {384, 95, 350, 95, 17, 0}},
    };
    for (const Step& s : steps) {
        Scribble();
        Choose(IDC_CAPTURE_PATTERN, s.pattern);
        const zel::ModelGeometry& g = view->Geometry();
        EXPECT_EQ(g.capturePattern, s.pattern);
        ExpectSizes(g, s.sizes);
        EXPECT_EQ(view->RawFrame().size(), static_cast<std::size_t>(s.sizes.frameW * s.sizes.frameH));
        EXPECT_TRUE(RawIsFresh());
        // The tables keep the model's whole-frame window.
        EXPECT_EQ(view->Buffers().offset.size(), 350u * 95u);
        // offset[0] is back at 0 after Scribble's 7, so the table is made anew on each switch,
        // even for the same pattern.
        EXPECT_EQ(view->Buffers().offset[0], 0);
    }
    // The panel's size texts stay, the module is not told and the file not written.
    EXPECT_EQ(panel->GetText(IDC_FRAME_WIDTH), "384");
    EXPECT_EQ(PagesSent(), 0);
    EXPECT_EQ(StoredModel(), "TQB");
}

TEST_F(ModelSelection, ProgrammaticSelectionsDoNotFireTheHandlers)
{
    StartWithModel();
    // SetCurSel changes the combo selections without running their handlers, so the model, pattern
    // and frame stay as they were.
    panel->SetCurSel(IDC_MODEL, 3);
    panel->SetCurSel(IDC_CAPTURE_PATTERN, 1);
    EXPECT_EQ(view->ModelName(), "TQA");
    EXPECT_EQ(view->Geometry().capturePattern, zel::kPatternWhole);
    EXPECT_EQ(view->FrameWidth(), 512);
    EXPECT_EQ(PagesSent(), 0);

    // A worker applies the pattern it selected; the work runs on the GUI thread.
    std::thread worker([this] { view->ApplyCapturePattern(); });
    // ApplyCapturePattern reads the pattern combo's selection, 1, and gives TQA a 148 x 148 frame.
    // The model combo's selection of 3 stays unapplied.
    zel::ui::JoinPumping(worker);
    EXPECT_EQ(view->Geometry().capturePattern, zel::kPatternPart);
    EXPECT_EQ(view->FrameWidth(), 148);
    EXPECT_EQ(view->RawFrame().size(), 148u * 148u);
    EXPECT_EQ(view->ModelName(), "TQA");  // combo 1132's selection was not applied
}

}  // namespace

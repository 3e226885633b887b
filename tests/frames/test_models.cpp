/*
 * Tests the model table and what is derived from it. This covers per-model frame, window and
 * display geometry in the whole and part capture patterns, sizing and reset of frame buffers,
 * model lookup by name prefix, and the current-product text file under a Settings folder. Geometry
 * comes from SelectModelGeometry, is adjusted by ApplyCapturePattern or ApplyModelGeometry, and
 * then sizes the buffers through FrameBuffers::Reallocate. The order of these calls decides what
 * the tests see. The product-file tests each get a fresh TempDir with a Settings folder from the
 * CurrentProduct fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "frames/temp_dir.h"
#include "models.h"

using namespace zel;

namespace {

// One row per model and pattern: frame size, the effective window size and origin inside the
// frame, and the display stride.
struct GeometryCase {
    int model;
    int pattern;
    int frameW, frameH, windowW, windowH, originX, originY, stride;
};

// Frame, effective window, window origin and display stride of every model
// in both capture patterns.
const GeometryCase kGeometry[] = {
    {0, kPatternWhole, 512, 250, 450, 250, 31, 0, 512},   {0, kPatternPart, 148, 148, 128, 128, 10, 10, 148},
    {1, kPatternWhole, 384, 95, 350, 95, 17, 0, 384},     {1, kPatternPart, 148, 95, 128, 95, 10, 0, 148},
    {2, kPatternWhole, 512, 250, 502, 250, 5, 0, 512},    {2, kPatternPart, 148, 148, 128, 128, 10, 10, 148},
    {3, kPatternWhole, 384, 120, 350, 120, 17, 0, 384},   {3, kPatternPart, 132, 120, 128, 120, 2, 0, 132},
    {4, kPatternWhole, 640, 1340, 570, 1340, 35, 0, 640}, {4, kPatternPart, 132, 128, 128, 128, 2, 0, 132},
    {5, kPatternWhole, 512, 248, 400, 246, 56, 1, 512},   {5, kPatternPart, 148, 148, 128, 128, 10, 10, 148},
    {6, kPatternWhole, 512, 228, 334, 228, 89, 0, 512},   {6, kPatternPart, 148, 148, 128, 128, 10, 10, 148},
    {7, kPatternWhole, 512, 292, 422, 292, 45, 0, 512},   {7, kPatternPart, 148, 148, 128, 128, 10, 10, 148},
    {8, kPatternWhole, 640, 655, 570, 655, 35, 0, 640},   {8, kPatternPart, 132, 128, 128, 128, 2, 0, 132},
};

}  // namespace

TEST(ModelGeometry, EveryModelInBothPatterns)
{
    for (const GeometryCase& c : kGeometry) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " pattern " << c.pattern);
        // In both patterns the display rectangle is the whole frame at (0, 0), and the width and
        // height texts are the frame size.
        ModelGeometry g = SelectModelGeometry(c.model);
        ApplyCapturePattern(g, c.pattern);
        EXPECT_EQ(g.modelName, kModelTable[static_cast<std::size_t>(c.model)].name);
        EXPECT_EQ(g.capturePattern, c.pattern);
        EXPECT_EQ(g.frameWidth, c.frameW);
        EXPECT_EQ(g.frameHeight, c.frameH);
        EXPECT_EQ(g.displayX, 0);
        EXPECT_EQ(g.displayY, 0);
        EXPECT_EQ(g.displayWidth, c.frameW);
        EXPECT_EQ(g.displayHeight, c.frameH);
        EXPECT_EQ(g.windowWidth, c.windowW);
        EXPECT_EQ(g.windowHeight, c.windowH);
        EXPECT_EQ(g.windowX, c.originX);
        EXPECT_EQ(g.windowY, c.originY);
        EXPECT_EQ(g.displayStride, c.stride);
        EXPECT_EQ(g.widthText, std::to_string(c.frameW));
        EXPECT_EQ(g.heightText, std::to_string(c.frameH));
    }
}

TEST(ModelGeometry, BackToWholeRestoresTheModelFrame)
{
    ModelGeometry g = SelectModelGeometry(5);
    // Switching to part and back to whole restores model 5's frame and its window origin (56, 1).
    ApplyCapturePattern(g, kPatternPart);
    ApplyCapturePattern(g, kPatternWhole);
    EXPECT_EQ(g.frameWidth, 512);
    EXPECT_EQ(g.frameHeight, 248);
    EXPECT_EQ(g.windowX, 56);
    EXPECT_EQ(g.windowY, 1);
    // Any pattern other than 0 is the window mode.
    ApplyCapturePattern(g, 7);
    EXPECT_EQ(g.frameWidth, 148);
}

TEST(ModelGeometry, IndexOutsideTheListTakesTheFirstRow)
{
    // Valid indices are 0..8, so -1, 9 and 100 all fall back to row 0.
    for (int index : {-1, 9, 100}) {
        const ModelGeometry g = SelectModelGeometry(index);
        EXPECT_EQ(g.modelIndex, 0);
        EXPECT_EQ(g.modelName, "TQA");
        EXPECT_EQ(g.frameWidth, 512);
        EXPECT_EQ(g.frameHeight, 250);
    }
}

TEST(ModelGeometry, ApplyModelGeometryLeavesOriginStrideAndPatternAlone)
{
    ModelGeometry g = SelectModelGeometry(0);
    ApplyCapturePattern(g, kPatternPart);
    // The sizes become model 1's whole-frame values, while the window origin 10, the stride 148
    // and the part pattern stay as they were.
    ApplyModelGeometry(g, 1);
    EXPECT_EQ(g.frameWidth, 384);
    EXPECT_EQ(g.windowWidth, 350);
    EXPECT_EQ(g.displayWidth, 384);
    EXPECT_EQ(g.widthText, "384");
    EXPECT_EQ(g.windowX, 10);
    EXPECT_EQ(g.displayStride, 148);
    EXPECT_EQ(g.capturePattern, kPatternPart);
}

TEST(FrameBuffers, SizesAndInitialValues)
{
    ModelGeometry g = SelectModelGeometry(1);
    ApplyCapturePattern(g, kPatternPart);
    FrameBuffers b;
    // Model 1 in part pattern: frame 148 x 95, window 128 x 95.
    b.Reallocate(g);
    const std::size_t frame = 148 * 95;
    EXPECT_EQ(b.raw.size(), frame);
    EXPECT_EQ(b.work.size(), frame);
    EXPECT_EQ(b.uncorrected.size(), frame);
    EXPECT_EQ(b.corrected.size(), frame);
    EXPECT_EQ(b.window.size(), 128u * 95);
    EXPECT_EQ(b.displayCopy.size(), frame);
    EXPECT_EQ(b.display.size(), 148u * 95);
    // The tables keep the model's whole-frame window in window mode.
    EXPECT_EQ(b.offset.size(), 350u * 95);
    EXPECT_EQ(b.gain.size(), 350u * 95);
    // Expected fills: raw frames start at 30000, the display at 0xFF, and the work buffer and gain
    // table at 0.
    for (auto v : b.raw)
        ASSERT_EQ(v, 30000);
    for (auto v : b.display)
        ASSERT_EQ(v, 0xFF);
    for (auto v : b.work)
        ASSERT_EQ(v, 0);
    for (auto v : b.gain)
        ASSERT_EQ(v, 0);
}

TEST(FrameBuffers, ReallocationResetsTheFrame)
{
    ModelGeometry g = SelectModelGeometry(0);
    FrameBuffers b;
    b.Reallocate(g);
    // Two values are changed and then two reallocations follow, so the checks below show a
    // reallocation resets contents, not only sizes.
    b.raw[7] = 1;
    b.offset[3] = 99;
    ApplyCapturePattern(g, kPatternPart);
    b.Reallocate(g);
    ApplyCapturePattern(g, kPatternWhole);
    b.Reallocate(g);
    EXPECT_EQ(b.raw.size(), 512u * 250);
    EXPECT_EQ(b.raw[7], 30000);
    EXPECT_EQ(b.offset[3], 0);
    // Odd display widths get 4-byte-aligned bitmap rows.
    g.displayWidth = 150;
    g.displayStride = DisplayStride(150);
    b.Reallocate(g);
    EXPECT_EQ(b.display.size(), 152u * 250);
    // Free leaves every buffer empty.
    b.Free();
    EXPECT_TRUE(b.raw.empty());
    EXPECT_TRUE(b.display.empty());
}

TEST(ModelNames, PrefixMatchAndFallback)
{
    // Matching ignores case and takes the first table entry starting with the text. A text longer
    // than any name, or an empty one, gives -1, and ResolveModelIndex then falls back to 0.
    EXPECT_EQ(FindModelByPrefix("TQA"), 0);
    EXPECT_EQ(FindModelByPrefix("TQH"), 8);
    EXPECT_EQ(FindModelByPrefix("tqgl"), 7);
    EXPECT_EQ(FindModelByPrefix("TQG"), 6);  // first entry beginning with it
    EXPECT_EQ(FindModelByPrefix("XYZ"), -1);
    EXPECT_EQ(FindModelByPrefix("TQAB"), -1);
    EXPECT_EQ(FindModelByPrefix(""), -1);
    EXPECT_EQ(ResolveModelIndex("TQF"), 5);
    EXPECT_EQ(ResolveModelIndex("XYZ"), 0);
    EXPECT_EQ(ResolveModelIndex(""), 0);
}

namespace {

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CurrentProduct : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(dir / "Settings"); }
    // Writes the text as given, with no line end added.
    void Store(const std::string& text) { std::ofstream(CurrentProductPath(dir.path()), std::ios::binary) << text; }
    TempDir dir;
};

}  // namespace

TEST_F(CurrentProduct, MissingFileIsCreatedWithTheFirstModel)
{
    // With no file present, the first model's name replaces "before" and is written to the new
    // file.
    std::string name = "before";
    EXPECT_EQ(LoadCurrentProduct(dir.path(), name), ProductFileStatus::Ok);
    EXPECT_EQ(name, "TQA");
    EXPECT_EQ(ReadAll(dir / "Settings/currentprod.txt"), "TQA");
}

TEST_F(CurrentProduct, StoredNamesAreMended)
{
    struct Case {
        const char* stored;
        const char* name;
        int model;
    } cases[] = {
        {"TQF", "TQF", 5},
        {"TQGL\r\n", "TQGL", 7},  // a line written with a CR LF end
        {"TQB\r", "TQB", 1},
        {"TQH\nrest", "TQH", 8},  // only the first line counts
        {"NOSUCH", "NOSUCH", 0},  // unknown: the first model is selected
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Store(c.stored);
        std::string name;
        ASSERT_EQ(LoadCurrentProduct(dir.path(), name), ProductFileStatus::Ok);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ResolveModelIndex(name), c.model);
    }
}

TEST_F(CurrentProduct, SaveReplacesTheFileWhole)
{
    // The old text is longer than the new, so any leftover tail would show in the read-back.
    Store("TQGL-and-a-longer-old-text\r\n");
    ASSERT_TRUE(SaveCurrentProduct(dir.path(), "TQC"));
    EXPECT_EQ(ReadAll(CurrentProductPath(dir.path())), "TQC");
    // No temporary file is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "Settings"))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(CurrentProduct, FailuresAreReportedAndLeaveTheNameAlone)
{
    std::string name = "TQD";
    // No Settings folder: the missing file cannot be created.
    std::filesystem::remove(dir / "Settings");
    EXPECT_EQ(LoadCurrentProduct(dir.path(), name), ProductFileStatus::CreateFailed);
    EXPECT_FALSE(SaveCurrentProduct(dir.path(), "TQA"));
    EXPECT_EQ(name, "TQD");
    // A file that cannot be read (here a folder in its place).
    std::filesystem::create_directories(dir / "Settings/currentprod.txt");
    EXPECT_EQ(LoadCurrentProduct(dir.path(), name), ProductFileStatus::ReadFailed);
    EXPECT_EQ(name, "TQD");
}

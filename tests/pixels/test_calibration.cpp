/*
 * Checks the calibration code against files in a TempDir: table file names, loading a raw table,
 * choosing what to load from panel settings, the flat-field arithmetic, gain entries, and building
 * the offset and gain pair from a dark and a bright frame. WriteFrames and ReadFrames move 16-bit
 * pixels in host order, so file contents can be compared pixel for pixel. SelectModelGeometry
 * gives each model's frame, window and table sizes, and FrameBuffers::Reallocate must follow it
 * before the buffers are filled. The CalibrationCommand fixture shares one dark and bright pair
 * across the command tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "calibration.h"
#include "fptest/bench_fixture.h"
#include "frames/temp_dir.h"
#include "raw_test_files.h"

using namespace zel;

namespace {

using test::Frame;
using test::ReadFrames;
using test::WriteFrames;
namespace fs = std::filesystem;

}  // namespace

// Offset tables go under RawImages/Offset as <model>_Offset.raw. A gain table is
// <model>_Gain_One.raw when Created and <model>_Gain.raw when Provided.
TEST(CalibrationFiles, Names)
{
    EXPECT_EQ(OffsetTableFile("/s", "TQA"), fs::path("/s/RawImages/Offset/TQA_Offset.raw"));
    EXPECT_EQ(GainTableFile("/s", "TQB", GainFile::Created), fs::path("/s/RawImages/Gain/TQB_Gain_One.raw"));
    EXPECT_EQ(GainTableFile("/s", "TQGS", GainFile::Provided), fs::path("/s/RawImages/Gain/TQGS_Gain.raw"));
}

// A file holding two tables is accepted and its first table is used. A trailing odd byte, an empty
// file or a missing file is refused with a message.
TEST(CalibrationFiles, LoadRawTableChecksBeforeReading)
{
    TempDir dir;
    const Frame table = {1, 2, 3, 4, 5, 6};  // 3 x 2
    Frame two = table;
    two.insert(two.end(), {9, 9, 9, 9, 9, 9});
    WriteFrames(dir / "one.raw", table);
    WriteFrames(dir / "two.raw", two);
    // This file is 13 bytes: one whole table plus a stray 0x7F byte, and it must still be refused.
    WriteFrames(dir / "long.raw", table, 1);
    WriteFrames(dir / "empty.raw", {});
    struct Case {
        const char* file;
        bool ok;
        std::string_view message;
    };
    const Case cases[] = {
        {"one.raw", true, {}},
        {"two.raw", true, {}},  // the first table is used
        {"missing.raw", false, "Gain file not exists!"},
        {"long.raw", false, "File not compared,raw open failed！"},
        {"empty.raw", false, "File not compared,raw open failed！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The 777 fill marks untouched entries, so a refused load must leave all six as they were.
        Frame dest(6, 777);
        const IoResult r = LoadRawTable(dir / c.file, 3, 2, dest);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(dest, c.ok ? table : Frame(6, 777));
    }
}

// Each row maps (flag, correction, gain, source) to whether the offset file is read, which gain
// file is read if any, and whether the tables come from the module instead of files. With flag 1
// the correction value decides. With flag 0 the gain value decides, and a local source then means
// the Provided gain file.
TEST(CalibrationLoad, PlanFromThePanelLists)
{
    struct Case {
        int flag, correction, gain, source;
        bool offsetFile;
        std::optional<GainFile> gainFile;
        bool fromModule;
    };
    const Case cases[] = {
        {1, 0, 1, 0, false, std::nullopt, false},             // "NoGain"
        {1, 1, 0, 0, true, std::nullopt, false},              // "Offset", local
        {1, 2, 0, 0, true, GainFile::Created, false},         // "Offset&Gain", local
        {1, 2, 0, 1, false, std::nullopt, true},              // " MCU"
        {1, 1, 0, 2, false, std::nullopt, true},              // " Flash"
        {0, 2, 0, 0, false, std::nullopt, false},             // " NoGain": 1134 does not apply
        {0, 0, 1, 0, false, GainFile::Provided, false},       // " Gain", local: "_Gain.raw"
        {0, 0, 1, 2, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const CalibrationLoadPlan p = PlanCalibrationLoad(c.flag, c.correction, c.gain, c.source);
        EXPECT_EQ(p.offsetFile, c.offsetFile);
        EXPECT_EQ(p.gainFile, c.gainFile);
        EXPECT_EQ(p.fromModule, c.fromModule);
    }
}

// The load follows the plan. The offset file and the Created gain file fill b.offset and b.gain. A
// plan that asks for the Provided file fails, because only TQB_Gain_One.raw exists.
TEST(CalibrationLoad, LocalFilesIntoTheTables)
{
    TempDir dir;
    fs::create_directories(dir / "RawImages/Offset");
    fs::create_directories(dir / "RawImages/Gain");
    const ModelGeometry g = SelectModelGeometry(1);  // TQB, tables 350 x 95
    FrameBuffers b;
    b.Reallocate(g);
    // The distinct fills, 300 and 9000, show which file landed in which table.
    WriteFrames(dir / "RawImages/Offset/TQB_Offset.raw", Frame(350 * 95, 300));
    WriteFrames(dir / "RawImages/Gain/TQB_Gain_One.raw", Frame(350 * 95, 9000));

    CalibrationLoadPlan plan = PlanCalibrationLoad(1, kCorrectionOffsetGain, 0, kGainSourceLocal);
    ASSERT_TRUE(LoadCalibrationFiles(plan, dir.path(), g, b).ok);
    EXPECT_EQ(b.offset, Frame(350 * 95, 300));
    EXPECT_EQ(b.gain, Frame(350 * 95, 9000));

    plan = PlanCalibrationLoad(0, 0, kGainOn, kGainSourceLocal);  // "_Gain.raw" is missing
    const IoResult r = LoadCalibrationFiles(plan, dir.path(), g, b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kMsgTableFileMissing);
}

// Gain is fixed point with 8192 as 1.0: out = (pixel - offset) x gain / 8192, floored at 0,
// truncated and saturated at 65535. For example, (1001 - 1) x 12288 / 8192 = 1500, 3 x 8191 / 8192
// = 2.99 gives 2, and 40000 x 16384 / 8192 = 80000 clips to 65535. Offset mode ignores the gain,
// Gain mode ignores the offset, and None changes nothing.
TEST(FlatField, CorrectionArithmetic)
{
    struct Case {
        const char* name;
        CorrectionMode mode;
        std::uint16_t pixel, offset, gain, expected;
    };
    const Case cases[] = {
        {"8192 leaves the pixel", CorrectionMode::OffsetGain, 1000, 0, 8192, 1000},
        {"16384 on 40000 saturates", CorrectionMode::OffsetGain, 40000, 0, 16384, 65535},
        {"offset above the pixel gives 0", CorrectionMode::OffsetGain, 100, 300, 8192, 0},
        {"offset then gain", CorrectionMode::OffsetGain, 1001, 1, 12288, 1500},
        {"truncated", CorrectionMode::OffsetGain, 3, 0, 8191, 2},
        {"offset only", CorrectionMode::Offset, 1000, 300, 99, 700},
        {"gain only, no offset", CorrectionMode::Gain, 1000, 300, 16384, 2000},
        {"gain 0", CorrectionMode::Gain, 1000, 300, 0, 0},
        {"nothing", CorrectionMode::None, 1000, 300, 16384, 1000},
    };
    const ModelGeometry g = SelectModelGeometry(0);  // TQA: window 450 x 250 at (31, 0)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuffers b;
        b.Reallocate(g);
        std::fill(b.raw.begin(), b.raw.end(), c.pixel);
        std::fill(b.offset.begin(), b.offset.end(), c.offset);
        std::fill(b.gain.begin(), b.gain.end(), c.gain);
        EXPECT_TRUE(ApplyFlatField(c.mode, g, 0, 0, b.raw, b.offset, b.gain));
        // Index 31 is the window's first pixel. 249 x 512 + 480 is its last pixel, since 31 + 449
        // = 480 in a 512-wide frame.
        EXPECT_EQ(b.raw[31], c.expected);
        EXPECT_EQ(b.raw[249 * 512 + 480], c.expected);
        EXPECT_EQ(b.raw[30], c.pixel);   // left of the window
        EXPECT_EQ(b.raw[481], c.pixel);  // right of the window
    }
}

// Here the tables are larger than the frame, so the touch position picks where the 128-wide window
// reads: window column c uses table column touchX + c. Only table column 100 has a 2x gain, so the
// doubled frame column shows the mapping. With touchX 60, table column 100 is window column 40,
// which is frame column 10 + 40 = 50. A window reaching past the table is refused and leaves the
// frame as it was.
TEST(FlatField, PartPatternReadsTheTablesAtTheTouchWindow)
{
    ModelGeometry g = SelectModelGeometry(1);  // TQB
    ApplyCapturePattern(g, kPatternPart);      // 148 x 95 frame, 128 x 95 window at (10, 0)
    FrameBuffers b;
    b.Reallocate(g);
    ASSERT_EQ(b.gain.size(), 350u * 95u);
    // Gain 2x in table column 100 only.
    std::fill(b.gain.begin(), b.gain.end(), 8192);
    for (int y = 0; y < 95; ++y)
        b.gain[static_cast<std::size_t>(y * 350 + 100)] = 16384;

    struct Case {
        int touchX, touchY;
        bool ok;
        int doubledColumn;  // frame column that doubles, -1 none
    };
    const Case cases[] = {
        {100, 0, true, 10},   // window column 0 reads table column 100
        {60, 0, true, 50},    // window column 40
        {222, 0, true, -1},   // the last position that fits: columns 222..349
        {223, 0, false, -1},  // one column past the table
        {0, 1, false, -1},    // 95 rows from row 1 leave the table
        {-1, 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.touchX);
        // The frame is refilled each round, so every case is checked against 1000 and not against
        // the previous result.
        std::fill(b.raw.begin(), b.raw.end(), 1000);
        EXPECT_EQ(ApplyFlatField(CorrectionMode::Gain, g, c.touchX, c.touchY, b.raw, b.offset, b.gain), c.ok);
        for (int x = 0; x < 148; ++x) {
            const std::uint16_t expected = x == c.doubledColumn ? 2000 : 1000;
            // Row 50 is used, but any window row would do, because column 100 holds 2x gain in
            // every table row.
            ASSERT_EQ(b.raw[static_cast<std::size_t>(50 * 148 + x)], expected) << x;
        }
    }
}

// GainEntry computes mean x 8192 / pixel, truncates the result and clamps it at 65535. For
// example, 30000 x 8192 / 15000 = 16384. A zero pixel gives 0 instead of a division by zero, and
// so does a zero mean.
TEST(CalibrationCreate, GainEntries)
{
    struct Case {
        std::uint64_t mean;
        std::uint16_t pixel, expected;
    };
    const Case cases[] = {
        {30000, 30000, 8192},
        {30000, 15000, 16384},
        {30000, 0, 0},
        {30000, 3751, 65518},  // 30000 / 3751 x 8192 = 65518.5
        {30000, 3750, 65535},  // exactly 65536: saturates, never wraps to 0
        {30000, 3000, 65535},  // 81920 would keep only 16384
        {0, 500, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GainEntry(c.mean, c.pixel), c.expected) << c.mean << "/" << c.pixel;
}

// Shared setup for CreateOffsetGainFromFiles. Both table folders exist, the buffers are sized for
// TQA, and 512 x 250 dark and bright frames are on disk. The offset table is the dark frame inside
// the window. The marked pixels of row 0 exercise the floor at 0, a doubled gain, saturation and a
// zero gain.
class CalibrationCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "RawImages/Offset");
        fs::create_directories(dir / "RawImages/Gain");
        // After this call b.raw is 512 x 250 and both tables are 450 x 250.
        b.Reallocate(g);
        // TQA frames: window 450 x 250 at (31, 0). Dark 100 everywhere, bright
        // 30100 (30000 after the offset) except a few pixels of row 0.
        dark.assign(512 * 250, 100);
        bright.assign(512 * 250, 30100);
        dark[31] = 500;       // window (0, 0): bright 400 < dark 500
        bright[31] = 400;
        bright[32] = 15100;   // window (1, 0): 15000, gain 16384
        bright[33] = 3100;    // window (2, 0): 3000, gain saturates
        bright[34] = 100;     // window (3, 0): 0, gain 0
        WriteFrames(dir / "dark.raw", dark);
        WriteFrames(dir / "bright.raw", bright);
    }

    TempDir dir;
    ModelGeometry g = SelectModelGeometry(0);
    FrameBuffers b;
    Frame dark, bright;
    test::RecordingLog log;
};

// The old ten-pixel gain file must be overwritten by a full 450 x 250 table.
TEST_F(CalibrationCommand, CreatesBothFilesFromDarkAndBright)
{
    // An old gain file is replaced, and no temporary file is left behind.
    WriteFrames(dir / "RawImages/Gain/TQA_Gain_One.raw", Frame(10, 1));
    const OffsetGainCommandResult r =
        CreateOffsetGainFromFiles(dir / "dark.raw", dir / "bright.raw", dir.path(), g, b, log);
    ASSERT_TRUE(r.filesCreated);
    EXPECT_TRUE(r.box.empty());

    const fs::path offsetPath = dir / "RawImages/Offset/TQA_Offset.raw";
    const fs::path gainPath = dir / "RawImages/Gain/TQA_Gain_One.raw";
    EXPECT_EQ(log.text, "Offset creates successfully!\r\npath：" + offsetPath.string() +
                            "\r\nGain creates successfully\r\npath：" + gainPath.string() + "\r\n");
    const Frame offset = ReadFrames(offsetPath);
    const Frame gain = ReadFrames(gainPath);
    ASSERT_EQ(offset.size(), 450u * 250u);
    ASSERT_EQ(gain.size(), 450u * 250u);
    // Table entry 0 is frame pixel 31, the window's first pixel, so the offset is simply the dark
    // value there.
    EXPECT_EQ(offset[0], 500);
    EXPECT_EQ(offset[1], 100);
    EXPECT_EQ(gain[0], 0);  // darker than its offset: 0, not a wrapped 65136
    EXPECT_EQ(gain[1], 16384);
    EXPECT_EQ(gain[2], 65535);
    EXPECT_EQ(gain[3], 0);
    EXPECT_EQ(gain[4], 8192);
    // 449 + 249 x 450 is the last entry of the 450-wide table.
    EXPECT_EQ(gain[449 * 1 + 249 * 450], 8192);
    // The command also leaves the new tables in the buffers, and they equal the files.
    EXPECT_EQ(b.gain, gain);
    EXPECT_EQ(b.offset, offset);
    // The raw frame keeps the bright frame less its offset inside the window.
    EXPECT_EQ(b.raw[31], 0);
    EXPECT_EQ(b.raw[32], 15000);
    EXPECT_EQ(b.raw[30], 30100);
    // Replacement goes through temporary files, so none may remain after success.
    for (const auto& e : fs::recursive_directory_iterator(dir / "RawImages"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();

    // The correction with the new tables maps the bright frame to its mean.
    std::copy(bright.begin(), bright.end(), b.raw.begin());
    // Offset then gain on the bright frame: (15100 - 100) x 16384 / 8192 = 30000, and (30100 -
    // 100) x 8192 / 8192 = 30000.
    ASSERT_TRUE(ApplyFlatField(CorrectionMode::OffsetGain, g, 0, 0, b.raw, b.offset, b.gain));
    EXPECT_EQ(b.raw[32], 30000);
    EXPECT_EQ(b.raw[31 + 100 * 512], 30000);
}

// With no dark path, the offset file is all zeros rather than the 55s in b.offset. Pixel 4 is
// bright like most others, so its gain is still 8192.
TEST_F(CalibrationCommand, EmptyDarkPathMeansZeroOffset)
{
    std::fill(b.offset.begin(), b.offset.end(), 55);
    ASSERT_TRUE(CreateOffsetGainFromFiles({}, dir / "bright.raw", dir.path(), g, b, log).filesCreated);
    EXPECT_EQ(ReadFrames(dir / "RawImages/Offset/TQA_Offset.raw"), Frame(450 * 250, 0));
    EXPECT_EQ(b.gain[4], 8192);
}

// Each refusal is reported only in the box. The buffers keep their fills, no offset file appears
// and nothing is logged. short.raw is one pixel under 512 x 250. A missing bright file gets the
// same message as a bright file of the wrong size.
TEST_F(CalibrationCommand, RefusalsChangeNothing)
{
    WriteFrames(dir / "short.raw", Frame(512 * 250 - 1, 0));
    struct Case {
        const char* name;
        fs::path darkPath, brightPath;
        std::string_view box;
    };
    const Case cases[] = {
        {"no bright path", dir / "dark.raw", {}, "亮态图文件不能为空！"},
        {"dark of the wrong size", dir / "short.raw", dir / "bright.raw",
         "图像尺寸不符合要求，不能打开暗态图文件，请重新选择！！！"},
        {"bright of the wrong size", dir / "dark.raw", dir / "short.raw",
         "图像尺寸不符合要求，不能打开亮态图文件，请重新选择！"},
        {"bright missing", {}, dir / "missing.raw", "图像尺寸不符合要求，不能打开亮态图文件，请重新选择！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(b.offset.begin(), b.offset.end(), 55);
        std::fill(b.raw.begin(), b.raw.end(), 66);
        const OffsetGainCommandResult r = CreateOffsetGainFromFiles(c.darkPath, c.brightPath, dir.path(), g, b, log);
        EXPECT_FALSE(r.filesCreated);
        EXPECT_EQ(r.box, c.box);
        EXPECT_EQ(b.offset, Frame(450 * 250, 55));
        EXPECT_EQ(b.raw, Frame(512 * 250, 66));
        EXPECT_FALSE(fs::exists(dir / "RawImages/Offset/TQA_Offset.raw"));
        EXPECT_TRUE(log.text.empty());
    }
}

// Every way the pair cannot be written leaves the old pair as it was and no
// temporary or kept file: a folder that is missing (no temporary file can be
// made), or a folder in the way of one file (its rename fails; for the gain
// file, after the new offset file was already in place).
TEST_F(CalibrationCommand, WriteFailuresAreLoggedAndKeepTheOldPair)
{
    const fs::path offsetPath = dir / "RawImages/Offset/TQA_Offset.raw";
    const fs::path gainPath = dir / "RawImages/Gain/TQA_Gain_One.raw";
    const Frame oldOffset(450 * 250, 123), oldGain(450 * 250, 4567);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string log;
    };
    // Each write failure logs its own line, followed by kLogCalibrationNotSaved.
    const std::string notSaved(kLogCalibrationNotSaved);
    const Case cases[] = {
        {"gain folder missing", [&] { fs::remove_all(dir / "RawImages/Gain"); }, "Create Gain file failed！" + notSaved},
        {"folder in the way of the gain file",
         [&] {
             fs::remove(gainPath);
             fs::create_directories(gainPath / "kept");
         },
         "Create Gain file failed！" + notSaved},
        {"folder in the way of the offset file",
         [&] {
             fs::remove(offsetPath);
             fs::create_directories(offsetPath / "kept");
         },
         "Create Offset file failed!" + notSaved},
        {"offset folder missing", [&] { fs::remove_all(dir / "RawImages/Offset"); },
         "Create Offset file failed!" + notSaved},
    };
    // Sorted relative paths of everything under RawImages, so before and after compare regardless
    // of directory order.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir / "RawImages"))
            out.push_back(fs::relative(e.path(), dir.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds both folders and the old pair, because the previous case spoiled
        // them.
        fs::remove_all(dir / "RawImages");
        fs::create_directories(dir / "RawImages/Offset");
        fs::create_directories(dir / "RawImages/Gain");
        WriteFrames(offsetPath, oldOffset);
        WriteFrames(gainPath, oldGain);
        c.spoil();
        // The snapshot is taken after spoiling, so the command must add nothing and remove
        // nothing, temporary files included.
        const std::vector<std::string> before = names();
        log.Clear();

        EXPECT_FALSE(
            CreateOffsetGainFromFiles(dir / "dark.raw", dir / "bright.raw", dir.path(), g, b, log).filesCreated);
        EXPECT_EQ(log.text, c.log);
        EXPECT_EQ(names(), before);  // nothing added, nothing gone
        if (fs::is_regular_file(offsetPath)) {
            EXPECT_EQ(ReadFrames(offsetPath), oldOffset);
        }
        if (fs::is_regular_file(gainPath)) {
            EXPECT_EQ(ReadFrames(gainPath), oldGain);
        }
    }
}

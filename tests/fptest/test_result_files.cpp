/*
 * Tests the test bench's result files. CSV lines are appended, and a prompt is shown when the file
 * cannot be opened. Coverage is measured on a 15 x 15 grid of 4 x 4 blocks inside the centred 60 x
 * 60 window, giving a rate and a pass mark, and each block's contrast is written to Finger.csv.
 * Also tested are parsing of the threshold text, naming of enroll and verify images with their
 * four raw paths, and writing those raws in order until the first failure.
 */
#include <gtest/gtest.h>

#include <climits>

#include "bench_fixture.h"
#include "result_files.h"

namespace zel::test {
namespace {

class ResultFilesTest : public TempFolderTest {
protected:
    std::string ReadText(const std::string& rel) const
    {
        const auto bytes = ReadBytes(rel);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(ResultFilesTest, AppendCsvLineCreatesThenAppendsUnchanged)
{
    MakeFolder("FPTEST/Verify");
    // The path is given as "FPTest", yet the file lands in the existing FPTEST folder.
    const std::string path = Path("FPTest/Verify/result.csv");
    ASSERT_TRUE(AppendCsvLine(path, ResultCsvLine("progress:1/50\nFailed!"), prompter_));
    ASSERT_TRUE(AppendCsvLine(path, ResultCsvLine("progress:2,Pass!Compared:3,Frame:1"), prompter_));
    ASSERT_TRUE(AppendCsvLine(path, ResultSummaryLine(1, 50), prompter_));
    // The embedded newline of the first line becomes a comma, and every line ends in "\n". The
    // summary for 1 of 50 is written as "1//50".
    EXPECT_EQ(ReadText("FPTEST/Verify/result.csv"),
              "progress:1/50,Failed!\n"
              "progress:2,Pass!Compared:3,Frame:1\n"
              "Pass/Total:,1//50\n");
    EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(ResultFilesTest, AppendCsvLineReportsAFileItCannotOpen)
{
    // A missing folder makes the append fail with exactly one message.
    EXPECT_FALSE(AppendCsvLine(Path("NoFolder/result.csv"), "x\n", prompter_));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text, "CSV file open failed,please close it and run again!");
}

// A 100 x 100 frame, flat except for one pixel per chosen block of the
// examined centre (rows and columns 20..79).
struct Frame {
    static constexpr int kSide = 100;
    std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(kSide * kSide, 1000);
    void SetContrast(int block, int contrast)
    {
        // Block b sits at row 20 + (b / 15) * 4 + 1 and column 20 + (b % 15) * 4 + 2. For example,
        // block 16 is at (25, 26). Its single pixel above the flat 1000 gives that block's
        // contrast.
        const int r = 20 + block / 15 * 4 + 1, c = 20 + block % 15 * 4 + 2;
        pixels[static_cast<std::size_t>(r * kSide + c)] = static_cast<std::uint16_t>(1000 + contrast);
    }
};

TEST_F(ResultFilesTest, CoverageRateAndPassMark)
{
    struct Case {
        int coveredBlocks;
        int rate;
        bool pass;
    };
    // The rate is covered * 100 / 225, truncated. 180 blocks give 80 and pass; 179 give 79.55,
    // truncated to 79, and fail.
    for (const Case& c : {Case{225, 100, true}, Case{180, 80, true}, Case{179, 79, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(c.coveredBlocks);
        Frame f;
        for (int b = 0; b < 225; ++b)
            f.SetContrast(b, b < c.coveredBlocks ? 121 : 120);  // covered only above the threshold
        const CoverageMeasure m = MeasureCoverage(f.pixels, 100, 100, 120);
        EXPECT_EQ(m.contrasts.size(), 225u);
        EXPECT_EQ(m.covered, c.coveredBlocks);
        EXPECT_EQ(m.rate, c.rate);
        EXPECT_EQ(m.pass, c.pass);
    }
}

TEST_F(ResultFilesTest, ThresholdZeroCountsAnyContrast)
{
    Frame f;
    for (int b = 0; b < 180; ++b)
        f.SetContrast(b, 1);
    // With threshold 0, contrast 1 counts but the 45 flat blocks (contrast 0) do not, giving 180 /
    // 225 = 80. With threshold 1, nothing counts.
    EXPECT_EQ(MeasureCoverage(f.pixels, 100, 100, 0).rate, 80);
    EXPECT_EQ(MeasureCoverage(f.pixels, 100, 100, 1).rate, 0);
}

TEST_F(ResultFilesTest, CoverageCheckAppendsOneLinePerBlockAndLogsTheRate)
{
    Frame f;
    // Only block 1 (contrast 7) stays at or below 120, so 224 * 100 / 225 = 99.55, truncated to
    // 99.
    for (int b = 0; b < 225; ++b)
        f.SetContrast(b, b == 1 ? 7 : 200 + b);
    const std::string csv = FingerCsvPath(root_);
    EXPECT_EQ(csv, Path("Finger.csv"));
    EXPECT_TRUE(CheckFingerCoverage(f.pixels, 100, 100, 120, csv, log_, prompter_));
    EXPECT_EQ(log_.text, "rate:99\r\n");

    // Each block's contrast is written on its own line, in block order.
    std::string expected = "200\n7\n";
    for (int b = 2; b < 225; ++b)
        expected += std::to_string(200 + b) + "\n";
    EXPECT_EQ(ReadText("Finger.csv"), expected);

    // A flat window: every block 0, rate 0, and the file keeps growing.
    const Frame flat;
    // A flat frame gives rate 0 and false. Its 225 zeros are appended after the earlier lines.
    EXPECT_FALSE(CheckFingerCoverage(flat.pixels, 100, 100, 120, csv, log_, prompter_));
    EXPECT_EQ(log_.text, "rate:99\r\nrate:0\r\n");
    std::string zeros;
    for (int b = 0; b < 225; ++b)
        zeros += "0\n";
    EXPECT_EQ(ReadText("Finger.csv"), expected + zeros);
    EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(ResultFilesTest, CoverageWindowOfOddSizeStaysInside)
{
    // 61 x 75: block columns start at 0, block rows at 7; the buffer is
    // exactly sized so a read past it is caught.
    const int w = 61, h = 75;
    std::vector<std::uint16_t> img(static_cast<std::size_t>(w * h), 500);
    // The window is centred: for 61 x 75 the column offset is (61 - 60) / 2 = 0 and the row offset
    // is (75 - 60) / 2 = 7. The first block's contrast is therefore 600 - 500 = 100.
    img[7 * w + 0] = 600;          // first block
    img[(7 + 59) * w + 59] = 530;  // last block's last pixel
    img[(7 + 60) * w + 60] = 9000; // outside the examined area
    const CoverageMeasure m = MeasureCoverage(img, w, h, 0);
    ASSERT_EQ(m.contrasts.size(), 225u);
    EXPECT_EQ(m.contrasts.front(), 100);
    EXPECT_EQ(m.contrasts.back(), 30);
    // At threshold 0 only the two blocks with any contrast are covered.
    EXPECT_EQ(m.covered, 2);
}

TEST_F(ResultFilesTest, WindowTooSmallOrShortBufferHasNoBlocks)
{
    const std::vector<std::uint16_t> img(100 * 100, 0);
    struct Case {
        int w, h;
        std::size_t pixels;
    };
    // A side below 60, or fewer pixels than w * h, yields no blocks. The rate is 0, the result is
    // false, and Finger.csv is never created.
    for (const Case& c : {Case{59, 100, 5900}, Case{100, 59, 5900}, Case{100, 100, 9999}}) {
        log_.Clear();
        EXPECT_FALSE(CheckFingerCoverage(std::span(img).first(c.pixels), c.w, c.h, 0, FingerCsvPath(root_), log_,
                                         prompter_));
        EXPECT_EQ(log_.text, "rate:0\r\n");
    }
    EXPECT_FALSE(Exists("Finger.csv"));
}

TEST(CoverageThreshold, ParsesTheEditLikeAtoi)
{
    struct Case {
        const char* text;
        int value;
    };
    // An empty text gives the default 120. Leading spaces are skipped, parsing stops at the first
    // non-digit, and an overflowing number gives INT_MAX.
    for (const Case& c : {Case{"", 120}, Case{"0", 0}, Case{"150", 150}, Case{" 42x", 42}, Case{"abc", 0},
                          Case{"-5", -5}, Case{"99999999999", INT_MAX}})
        EXPECT_EQ(ParseCoverageThreshold(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(ResultFilesTest, TestImageNamesAndPaths)
{
    MakeFolder("FPTEST/Enroll");
    MakeFolder("FPTEST/Verify");
    // The enroll number is zero-padded to four digits, followed by "_" and the second number.
    EXPECT_EQ(EnrollImageName(3, 11), "0003_11.bmp");
    EXPECT_EQ(VerifyImageName(50), "50.bmp");

    const TestImagePaths e = MakeTestImagePaths(root_, true, EnrollImageName(3, 11));
    const std::string ef = Path("FPTEST/Enroll/");
    EXPECT_EQ(e.bmp, ef + "0003_11.bmp");
    // Each raw path swaps ".bmp" for ".raw". The four raws are "org" + name, name, "org100" + name
    // and "100" + name, placed in Enroll or Verify by the flag. For example, "7.bmp" gives
    // "1007.raw".
    EXPECT_EQ(e.raws, (std::array<std::string, 4>{ef + "org0003_11.raw", ef + "0003_11.raw",
                                                   ef + "org1000003_11.raw", ef + "1000003_11.raw"}));
    const TestImagePaths v = MakeTestImagePaths(root_, false, "7.bmp");
    EXPECT_EQ(v.bmp, Path("FPTEST/Verify/7.bmp"));
    EXPECT_EQ(v.raws[3], Path("FPTEST/Verify/1007.raw"));
}

TEST(TestRawImages, WrittenInOrderUntilTheFirstFailure)
{
    const TestImagePaths paths{"n.bmp", {"orgn.raw", "n.raw", "org100n.raw", "100n.raw"}};
    const std::vector<std::uint16_t> frame(8 * 4), crop(100 * 100);
    const std::array<RawImageRef, 4> images{RawImageRef{frame, 8, 4}, RawImageRef{frame, 8, 4},
                                            RawImageRef{crop, 100, 100}, RawImageRef{crop, 100, 100}};
    std::vector<std::string> written;
    int failAt = -1;
    // The writer records each path and reports failure only at the index failAt.
    const RawFrameWriter writer = [&](const std::string& path, const std::uint16_t*, int, int) {
        written.push_back(path);
        return static_cast<int>(written.size()) - 1 != failAt;
    };

    EXPECT_TRUE(WriteTestRawImages(paths, images, writer));
    EXPECT_EQ(written, std::vector<std::string>(paths.raws.begin(), paths.raws.end()));

    written.clear();
    failAt = 1;
    // A failure on the second raw stops the run, so the third and fourth are never attempted.
    EXPECT_FALSE(WriteTestRawImages(paths, images, writer));
    EXPECT_EQ(written, (std::vector<std::string>{"orgn.raw", "n.raw"}));

    // A buffer shorter than its size claims never reaches the writer.
    written.clear();
    failAt = -1;
    std::array<RawImageRef, 4> shortImages = images;
    // A crop of 9999 pixels for a 100 x 100 image is refused before the writer is called, after
    // the first two were already written.
    shortImages[2].pixels = std::span(crop).first(9999);
    EXPECT_FALSE(WriteTestRawImages(paths, shortImages, writer));
    EXPECT_EQ(written.size(), 2u);
}

}  // namespace
}  // namespace zel::test

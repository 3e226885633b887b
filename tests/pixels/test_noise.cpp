/*
 * Checks the noise analysis: output names, the frame-count check, and the per-pixel mean and
 * sample deviation over 16 chosen frames of a raw multi-frame file. WriteNoiseFile puts head
 * frames of 60000 before the frames from ChosenFrame and later frames of 0 after them, so reading
 * the wrong frames changes the results. ComputeNoise fills NoiseImages. RunNoiseAnalysis also
 * writes the noise and mean images beside the input, copies the noise image into the raw frame and
 * logs its progress. Noise is the deviation times Cnt, truncated and saturated at 65535, and means
 * are truncated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fptest/bench_fixture.h"
#include "frames/temp_dir.h"
#include "noise.h"
#include "raw_test_files.h"

using namespace zel;

namespace {

using test::Frame;
using test::ReadFrames;
namespace fs = std::filesystem;

// 4 x 3 pixels, 12 per frame.
constexpr int kW = 4, kH = 3;

// Frame k (from 0) of the chosen run of 16: pixel 0 constant, pixel 1
// alternating 1000/1002, pixel 2 alternating 930/1070, pixel 3 equal to k,
// every other pixel 500.
Frame ChosenFrame(int k)
{
    Frame f(kW * kH, 500);
    f[0] = 1234;
    f[1] = k % 2 ? 1002 : 1000;
    f[2] = k % 2 ? 1070 : 930;
    f[3] = static_cast<std::uint16_t>(k);
    return f;
}

// head frames of 60000, the 16 chosen frames, later frames of 0.
void WriteNoiseFile(const fs::path& path, int head, int later)
{
    std::ofstream out(path, std::ios::binary);
    // Frames are written as host-order 16-bit values, which is what ReadFrames expects.
    auto put = [&out](const Frame& f) {
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size() * 2));
    };
    for (int i = 0; i < head; ++i)
        put(Frame(kW * kH, 60000));
    for (int k = 0; k < 16; ++k)
        put(ChosenFrame(k));
    for (int i = 0; i < later; ++i)
        put(Frame(kW * kH, 0));
}

// Expected images of the chosen frames with Cnt 1000:
//   pixel 1: deviation sqrt(16 / 15) = 1.0328 -> 1032;
//   pixel 2: deviation 70 x sqrt(16 / 15) = 72.3 -> 72296 -> saturates;
//   pixel 3: 0..15, deviation sqrt(340 / 15) = 4.7610 -> 4760, mean 7.5 -> 7.
const Frame kExpectedNoise = {0, 1032, 65535, 4760, 0, 0, 0, 0, 0, 0, 0, 0};
// Means truncate: pixel 1 averages 1001, pixel 2 averages 1000, and pixel 3 averages 7.5, which
// gives 7.
const Frame kExpectedMean = {1234, 1001, 1000, 7, 500, 500, 500, 500, 500, 500, 500, 500};

}  // namespace

TEST(Noise, OutputPaths)
{
    EXPECT_EQ(NoiseImagePath("/d/x/img01.raw"), "/d/x/img01_eNoise.raw");
    EXPECT_EQ(NoiseImagePath("/d/x/draw.raw"), "/d/x/d_eNoise.raw");
    EXPECT_EQ(MeanImagePath("/d/x/img01_eNoise.raw"), "/d/x/img01__Average.raw");
    EXPECT_EQ(MeanImagePath(NoiseImagePath("/d/x/draw.raw")), "/d/x/d__Average.raw");
}

// At least 16 frames must remain after the head and later frames are removed. 26 - 10 = 16 passes,
// 25 - 10 = 15 fails, and 28 - 10 - 3 = 15 fails. A negative head or later count gets its own
// message, and an empty message means accepted.
TEST(Noise, FrameSelectionCheck)
{
    struct Case {
        long long count, head, later;
        std::string_view message;
    };
    const Case cases[] = {
        {26, 10, 0, {}},
        {25, 10, 0, "计算Noise的帧数不能低于16帧，请重新输入！"},
        {1000, 10, 0, {}},
        {28, 10, 2, {}},
        {28, 10, 3, kMsgNoiseTooFewFrames},
        {30, -1, 0, kMsgNoiseNegativeSkip},
        {30, 0, -5, kMsgNoiseNegativeSkip},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNoiseFrames(c.count, c.head, c.later), c.message) << c.count << " " << c.head << " " << c.later;
}

TEST(Noise, TwentySixFramesWithHeadTen)
{
    TempDir dir;
    WriteNoiseFile(dir / "img01.raw", 10, 0);
    // Settings in order: path, width, height, frame count, head frames, later frames and Cnt.
    NoiseSettings s{dir / "img01.raw", kW, kH, 26, 10, 0, 1000};
    test::RecordingLog log;
    // The 30000 fill shows that the noise image overwrote the raw frame.
    Frame raw(kW * kH, 30000);
    const NoiseRun run = RunNoiseAnalysis(s, raw, log);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(raw, kExpectedNoise);
    EXPECT_EQ(ReadFrames(dir / "img01_eNoise.raw"), kExpectedNoise);
    EXPECT_EQ(ReadFrames(dir / "img01__Average.raw"), kExpectedMean);
    EXPECT_EQ(run.meanImagePath, (dir / "img01__Average.raw").string());
    EXPECT_EQ(log.text, "正在计算eNoise……\r\neNoise计算完成\r\n保存位置：" + run.meanImagePath + " \r\n");

    // 25 frames leave 15 after Head 10: refused before anything is read.
    s.frameCount = 25;
    // The 9s show that the refusal comes before either image is touched.
    NoiseImages images{Frame(1, 9), Frame(1, 9)};
    const IoResult r = ComputeNoise(s, images);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kMsgNoiseTooFewFrames);
    EXPECT_EQ(images.noise, Frame(1, 9));
}

TEST(Noise, LaterFramesAreSkippedAndConstantFramesHaveNoNoise)
{
    TempDir dir;
    WriteNoiseFile(dir / "a.raw", 10, 2);
    NoiseImages images;
    // The file has 10 + 16 + 2 frames, and the two trailing zero frames must be skipped.
    ASSERT_TRUE(ComputeNoise({dir / "a.raw", kW, kH, 28, 10, 2, 1000}, images).ok);
    EXPECT_EQ(images.noise, kExpectedNoise);
    EXPECT_EQ(images.mean, kExpectedMean);

    // Cnt scales the deviation: pixel 1 with Cnt 10 gives 10.
    ASSERT_TRUE(ComputeNoise({dir / "a.raw", kW, kH, 28, 10, 2, 10}, images).ok);
    EXPECT_EQ(images.noise[1], 10);
    // 4.761 x 10 = 47.6, which truncates to 47.
    EXPECT_EQ(images.noise[3], 47);

    // Twenty frames made only of 0x11 bytes, so every pixel is 0x1111 in every frame.
    std::ofstream(dir / "flat.raw", std::ios::binary) << std::string(20 * kW * kH * 2, '\x11');
    ASSERT_TRUE(ComputeNoise({dir / "flat.raw", kW, kH, 20, 0, 0, 1000}, images).ok);
    EXPECT_EQ(images.noise, Frame(kW * kH, 0));
    EXPECT_EQ(images.mean, Frame(kW * kH, 0x1111));
}

TEST(Noise, UnreadableOrShortInputIsRefused)
{
    TempDir dir;
    WriteNoiseFile(dir / "a.raw", 10, 0);
    NoiseImages images{Frame(1, 9), Frame(1, 9)};
    // The file holds 26 frames, not 27.
    IoResult r = ComputeNoise({dir / "a.raw", kW, kH, 27, 11, 0, 1000}, images);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "文件读取失败！请检查文件是否存在！");
    r = ComputeNoise({dir / "missing.raw", kW, kH, 26, 10, 0, 1000}, images);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(images.noise, Frame(1, 9));
}

TEST(Noise, OffsetsBeyondFourGigabytes)
{
    // A sparse file of 2^30 + 19 frames of 2 x 1 pixels: the 16 chosen
    // frames start past byte 2^32, where a 32-bit offset would wrap.
    TempDir dir;
    const fs::path path = dir / "big.raw";
    // Offsets need 64 bits: at 4 bytes per frame, the chosen frames start at byte (2^30 + 3) x 4 =
    // 2^32 + 12.
    const long long head = (1LL << 30) + 3;
    {
        std::ofstream(path, std::ios::binary).put('\0');
    }
    // resize_file extends the one-byte file with zeros to (head + 16) x 4 bytes.
    fs::resize_file(path, static_cast<std::uintmax_t>((head + 16) * 4));
    {
        std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
        // This seeks to the first chosen frame and writes 16 two-pixel frames: 1000 and 1002
        // alternating, then a constant 7.
        io.seekp(static_cast<std::streamoff>(head * 4));
        for (int k = 0; k < 16; ++k) {
            const std::uint16_t f[2] = {static_cast<std::uint16_t>(k % 2 ? 1002 : 1000), 7};
            io.write(reinterpret_cast<const char*>(f), sizeof f);
        }
        ASSERT_TRUE(io.good());
    }
    NoiseImages images;
    ASSERT_TRUE(ComputeNoise({path, 2, 1, head + 16, head, 0, 1000}, images).ok);
    // This is the same deviation as pixel 1 of the small file, and 0 for the constant 7.
    EXPECT_EQ(images.noise, (Frame{1032, 0}));
    EXPECT_EQ(images.mean, (Frame{1001, 7}));
}

// When saving fails, the noise image is already in the raw frame. When only the mean image fails,
// the noise file has already been written. The log is not cleared between the runs, so it keeps
// two start lines and no completion line.
TEST(Noise, OutputFilesThatCannotBeCreated)
{
    TempDir dir;
    WriteNoiseFile(dir / "img01.raw", 10, 0);
    const NoiseSettings s{dir / "img01.raw", kW, kH, 26, 10, 0, 1000};
    test::RecordingLog log;
    Frame raw(kW * kH, 30000);

    // A folder at the mean image path makes saving that file fail.
    fs::create_directory(dir / "img01__Average.raw");  // a folder where the mean image goes
    NoiseRun run = RunNoiseAnalysis(s, raw, log);
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.message, "_Average文件保存失败！\n");
    EXPECT_EQ(raw, kExpectedNoise);  // the noise values are already in the frame
    EXPECT_TRUE(fs::exists(dir / "img01_eNoise.raw"));

    fs::remove(dir / "img01_eNoise.raw");
    // Now the noise image path is a folder, so saving fails one step earlier, with its own
    // message.
    fs::create_directory(dir / "img01_eNoise.raw");
    run = RunNoiseAnalysis(s, raw, log);
    EXPECT_EQ(run.result.message, "eNoise文件保存失败！\n");
    EXPECT_EQ(log.text, std::string(kLogNoiseStarted) + std::string(kLogNoiseStarted));
}

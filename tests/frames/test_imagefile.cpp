/*
 * Tests the image file routines: 8-bit grey BMP files from SaveBitmapFile and MyDib, JPEG export,
 * and raw 16-bit frame files that are written, appended, counted and read back by frame number.
 * Also tests the stepping rules behind the previous and next frame buttons. Each test writes into
 * its own TempDir and reads the output back as bytes. QImage serves as an independent decoder to
 * confirm the picture's orientation. Failures are checked through IoResult's truth value and its
 * message text.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "frames/temp_dir.h"
#include "imagefile.h"
#include "mydib.h"
#include "protocol.h"

using namespace zel;

namespace {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file. A file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bottom-up rows of a grey ramp: stored row r, column x holds (x + 3r) & 0xFF.
std::vector<std::uint8_t> Ramp(std::size_t stride, int height)
{
    std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r)
        for (std::size_t x = 0; x < stride; ++x)
            bits[static_cast<std::size_t>(r) * stride + x] = static_cast<std::uint8_t>(x + 3u * static_cast<unsigned>(r));
    return bits;
}

}  // namespace

TEST(Bmp, GoldenHeaderOf100By100)
{
    TempDir dir;
    const auto bits = Ramp(100, 100);
    const auto path = dir / "finger.bmp";
    ASSERT_TRUE(SaveBitmapFile(path, bits, 100, 100));
    const auto file = ReadBytes(path);
    // 14-byte file header + 40-byte info header + 256 * 4 palette bytes = 1078, plus 100 * 100
    // pixel bytes = 11078.
    ASSERT_EQ(file.size(), 11078u);
    const std::uint8_t* p = file.data();
    EXPECT_EQ(p[0], 'B');
    EXPECT_EQ(p[1], 'M');
    EXPECT_EQ(GetLe32(p + 2), 11078u);
    EXPECT_EQ(GetLe32(p + 6), 0u);
    EXPECT_EQ(GetLe32(p + 10), 1078u);
    // Info header size 40, then width and height. A positive height means rows are stored
    // bottom-up.
    const std::uint32_t info[] = {40, 100, 100};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GetLe32(p + 14 + 4 * i), info[i]);
    EXPECT_EQ(GetLe16(p + 26), 1);  // planes
    EXPECT_EQ(GetLe16(p + 28), 8);  // bits per pixel
    // No compression, a 10000-byte image, 3780 pixels per metre on both axes, and 256 colours used
    // and important.
    const std::uint32_t rest[] = {0, 10000, 3780, 3780, 256, 256};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GetLe32(p + 30 + 4 * i), rest[i]) << i;
    // Each palette entry has equal blue, green and red, so pixel value i shows as grey i.
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* e = p + 54 + 4 * i;
        ASSERT_EQ(e[0], i);
        ASSERT_EQ(e[1], i);
        ASSERT_EQ(e[2], i);
        ASSERT_EQ(e[3], 0);
    }
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), file.begin() + 1078));

    // An independent decoder reads the same picture: stored row 0 is the
    // bottom row.
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path.string())));
    EXPECT_EQ(image.width(), 100);
    EXPECT_EQ(image.height(), 100);
    EXPECT_EQ(image.dotsPerMeterX(), 3780);
    EXPECT_EQ(image.dotsPerMeterY(), 3780);
    // Picture row y is stored row 99 - y, so its expected grey uses 3 * (99 - y).
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(qGray(image.pixel(x, y)), (x + 3 * (99 - y)) & 0xFF) << x << "," << y;
}

TEST(Bmp, RowsArePaddedToFourBytes)
{
    struct Case {
        int width;
        std::size_t rowBytes;
    } cases[] = {{512, 512}, {150, 152}, {1, 4}, {3, 4}, {5, 8}};
    for (const Case& c : cases) {
        const MyDib dib(c.width, 7, Ramp(c.rowBytes, 7));
        ASSERT_TRUE(dib.HasInfo()) << c.width;
        EXPECT_EQ(dib.Stride(), c.rowBytes);
        const auto file = dib.FileBytes();
        EXPECT_EQ(file.size(), 1078 + c.rowBytes * 7);
        EXPECT_EQ(GetLe32(&file[10]), 1078u);
        // Offset 34 is the info header's image size field: row bytes times the 7 rows.
        EXPECT_EQ(GetLe32(&file[34]), c.rowBytes * 7);
    }
}

TEST(Bmp, FailuresAreReported)
{
    TempDir dir;
    // Too few pixels for the rows, or no size: no bitmap to save.
    const MyDib shortDib(100, 100, std::vector<std::uint8_t>(9999));
    EXPECT_FALSE(shortDib.HasInfo());
    IoResult r = shortDib.SaveFile(dir / "a.bmp");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "DIB信息不存在！");
    EXPECT_FALSE(MyDib(0, 10, std::vector<std::uint8_t>(16)).HasInfo());
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bmp"));
    // A file that cannot be created.
    r = SaveBitmapFile(dir / "missing/a.bmp", Ramp(100, 100), 100, 100);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "建立文件失败！");
}

TEST(Jpeg, ExportReadsBack)
{
    TempDir dir;
    const auto path = dir / "picture.jpg";
    // A bitmap 152 wide (a display stride), smooth enough for JPEG.
    std::vector<std::uint8_t> bits(152 * 40);
    for (int r = 0; r < 40; ++r)
        for (int x = 0; x < 152; ++x)
            bits[static_cast<std::size_t>(r) * 152 + x] = static_cast<std::uint8_t>(r < 20 ? 40 : 200);
    const MyDib dib(152, 40, bits);
    ASSERT_TRUE(ExportJpeg(dib, path));
    const auto file = ReadBytes(path);
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);  // JPEG start-of-image
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path.string()), "JPEG"));
    EXPECT_EQ(image.width(), 152);
    EXPECT_EQ(image.height(), 40);
    // Stored rows 0..19 (dark) are the bottom half of the picture.
    EXPECT_NEAR(qGray(image.pixel(70, 35)), 40, 6);
    // EXPECT_NEAR leaves room for JPEG's lossy coding around the two flat greys.
    EXPECT_NEAR(qGray(image.pixel(70, 5)), 200, 6);

    IoResult r = ExportJpeg(dib, dir / "missing/picture.jpg");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "转换成JPG图像失败！");
    // An empty MyDib fails with the same message as an unwritable path.
    r = ExportJpeg(MyDib(), dir / "empty.jpg");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "转换成JPG图像失败！");
}

namespace {

constexpr int kW = 512, kH = 250;  // a TQA frame

std::vector<std::uint16_t> Frame(std::uint16_t seed)
{
    std::vector<std::uint16_t> f(static_cast<std::size_t>(kW) * kH);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint16_t>(seed * 1000u + i * 13u);
    return f;
}

}  // namespace

TEST(RawFile, ThreeFramesAreCountedAndRead)
{
    TempDir dir;
    const auto path = dir / "run.raw";
    ASSERT_TRUE(WriteRawFrame(path, kW, kH, Frame(1)));
    ASSERT_TRUE(AppendRawFrame(path, kW, kH, Frame(2)));
    ASSERT_TRUE(AppendRawFrame(path, kW, kH, Frame(3)));
    const auto bytes = ReadBytes(path);
    // Three frames of 512 * 250 pixels at 2 bytes each.
    ASSERT_EQ(bytes.size(), 768000u);
    // Little-endian pixels, rows top-down, no header.
    EXPECT_EQ(GetLe16(&bytes[2]), Frame(1)[1]);

    const RawFileScan scan = ScanRawFile(path, kW, kH);
    ASSERT_TRUE(scan.result);
    EXPECT_EQ(scan.frameCount, 3u);
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(kW) * kH);
    for (std::uint16_t n = 1; n <= 3; ++n) {
        // Frames are numbered from 1.
        ASSERT_TRUE(ReadRawFrame(path, kW, kH, n, frame));
        EXPECT_EQ(frame, Frame(n)) << n;
    }
    // Frames beyond the file, and too small a destination, leave it alone.
    EXPECT_EQ(ReadRawFrame(path, kW, kH, 4, frame).message, kMsgFileReadFailed);
    EXPECT_FALSE(ReadRawFrame(path, kW, kH, 0, frame));
    std::vector<std::uint16_t> small(frame.size() - 1, 9);
    EXPECT_FALSE(ReadRawFrame(path, kW, kH, 1, small));
    // The failed reads left the last good frame, Frame(3), in place.
    EXPECT_EQ(frame, Frame(3));
    EXPECT_EQ(small[0], 9);

    // Rewriting truncates.
    ASSERT_TRUE(WriteRawFrame(path, kW, kH, Frame(4)));
    EXPECT_EQ(ScanRawFile(path, kW, kH).frameCount, 1u);
}

TEST(RawFile, SizesThatAreNotWholeFramesAndUnreadableFiles)
{
    TempDir dir;
    const auto path = dir / "odd.raw";
    // 768001 bytes is one byte more than three whole 256000-byte frames, so the file is rejected.
    std::ofstream(path, std::ios::binary) << std::string(768001, '\0');
    RawFileScan scan = ScanRawFile(path, kW, kH);
    EXPECT_FALSE(scan.result);
    EXPECT_EQ(scan.result.message, "图像尺寸不符合要求，不能打开RAW文件，请重新设置！");

    // An empty file scans as valid with zero frames, but frame 1 cannot be read from it.
    std::ofstream(dir / "empty.raw", std::ios::binary).flush();
    scan = ScanRawFile(dir / "empty.raw", kW, kH);
    EXPECT_TRUE(scan.result);
    EXPECT_EQ(scan.frameCount, 0u);
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(kW) * kH, 5);
    EXPECT_FALSE(ReadRawFrame(dir / "empty.raw", kW, kH, 1, frame));
    EXPECT_EQ(frame[0], 5);

    scan = ScanRawFile(dir / "nothing.raw", kW, kH);
    EXPECT_FALSE(scan.result);
    EXPECT_EQ(scan.result.message, "文件读取失败！请检查文件是否存在！");
    // A folder in place of the file fails with the read-failed message.
    EXPECT_EQ(ScanRawFile(dir.path(), kW, kH).result.message, kMsgFileReadFailed);
    EXPECT_EQ(ReadRawFrame(dir / "nothing.raw", kW, kH, 1, frame).message, kMsgFileReadFailed);

    // Writers report files they cannot create and frames they are not given.
    const IoResult r = WriteRawFrame(dir / "missing/a.raw", kW, kH, frame);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "raw file open failed!");
    // A span of 100 values is shorter than a 512 x 250 frame, so the write is refused.
    EXPECT_FALSE(WriteRawFrame(dir / "a.raw", kW, kH, std::span(frame).first(100)));
    EXPECT_FALSE(AppendRawFrame(dir / "missing/a.raw", kW, kH, frame));
}

TEST(RawFile, SteppingThroughFrames)
{
    // Each case gives the button direction, the typed frame number, the frame count, and the
    // expected outcome. When ok is false, no frame or button state is expected. Traced: previous
    // from 3 gives frame 2, next from 1 gives 2, next from 0 gives 1, and next from -4 would give
    // -3 and fails.
    struct Case {
        bool next;
        long long typed;
        std::uint64_t count;
        bool ok;
        std::uint64_t frame;
        std::optional<bool> previous, nextButton;
    } cases[] = {
        {false, 1, 3, true, 1, false, std::nullopt},  // "←" at 1 reloads frame 1
        {false, 2, 3, true, 1, true, true},
        {false, 3, 3, true, 2, true, true},
        {false, 7, 3, false, 0, std::nullopt, std::nullopt},
        {false, 0, 3, false, 0, std::nullopt, std::nullopt},
        {true, 3, 3, true, 3, true, false},  // "→" at the count reloads the last frame
        {true, 1, 3, true, 2, true, true},
        {true, 7, 3, false, 0, std::nullopt, std::nullopt},
        {true, 0, 3, true, 1, true, true},
        {true, -4, 3, false, 0, std::nullopt, std::nullopt},  // would be frame -3
        {true, 0, 0, false, 0, std::nullopt, std::nullopt},   // an empty file has no frame 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.next ? "next " : "previous ") << c.typed << " of " << c.count);
        const FrameStep s = c.next ? NextFrameStep(c.typed, c.count) : PreviousFrameStep(c.typed, c.count);
        EXPECT_EQ(s.ok, c.ok);
        EXPECT_EQ(s.frame, c.frame);
        EXPECT_EQ(s.previousEnabled, c.previous);
        EXPECT_EQ(s.nextEnabled, c.nextButton);
    }
}

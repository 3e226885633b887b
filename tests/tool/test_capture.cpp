// Frame capture on the module link against the emulated module: the capture
// pages and reads as the module sees them, frames of every model coming back
// as the module's scene, the supply current, and failures that leave the
// frame alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "capture.h"
#include "link/link_test_support.h"
#include "models.h"

namespace {

using zelemu::Direction;

// Every model's whole frame: its byte total, chunk length and chunk count.
struct ModelCase {
    int type;
    std::uint32_t total;
    std::size_t chunk;
    int chunks;
};
constexpr ModelCase kModels[] = {
    {0, 256000, 128000, 2},  {1, 97280, 102400, 1},    {2, 256000, 128000, 2},
    {3, 122880, 102400, 2},  {4, 1715200, 128000, 14}, {5, 253952, 128000, 2},
    {6, 233472, 128000, 2},  {7, 299008, 128000, 3},   {8, 838400, 128000, 7},
};

// Scenes that tell every column (or every row) apart by both bytes of its pixels.
std::vector<std::uint16_t> ColumnScene(int width, int height)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::uint16_t>(i % static_cast<std::size_t>(width) * 101 + 3);
    return s;
}
std::vector<std::uint16_t> RowScene(int width, int height)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::uint16_t>(i / static_cast<std::size_t>(width) * 48 + 7);
    return s;
}

int ReadsSinceClear()
{
    int n = 0;
    for (const auto& e : zelemu::Transcript())
        n += e.direction == Direction::DeviceToHost;
    return n;
}

class Capture : public zeltest::ModelFixture {
protected:
    // A window capture of the model's window-mode frame at the touch origin.
    bool CaptureWindow(int type, int touchX, int touchY, std::vector<std::uint16_t>& raw)
    {
        zel::ModelGeometry g = zel::SelectModelGeometry(type);
        zel::ApplyCapturePattern(g, zel::kPatternPart);
        raw.assign(static_cast<std::size_t>(g.frameWidth) * static_cast<std::size_t>(g.frameHeight), 1);
        work.assign(raw.size(), 0);
        zel::WindowCaptureTarget t{g.frameWidth, g.frameHeight, raw, work, touchX, touchY};
        return zel::CaptureFrameWithCurrent(link, 1480, type, t);
    }
    std::vector<std::uint16_t> work;
};

TEST_F(Capture, WholeFramePagesAndReadsAsTheModuleReceivesThem)
{
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(zel::ModelRowAt(c.type).name);
        const zel::ModelRow& m = zel::ModelRowAt(c.type);
        std::vector<std::uint16_t> raw(static_cast<std::size_t>(m.frameWidth) * static_cast<std::size_t>(m.frameHeight));
        Fresh();
        // Only the low 16 bits of the capture argument travel.
        ASSERT_TRUE(zel::CaptureFrame(link, 0x12345, c.type, m.frameWidth, m.frameHeight, raw));

        const std::vector<zel::Page> pages = zeltest::SentPages();
        ASSERT_EQ(pages.size(), static_cast<std::size_t>(c.chunks));
        for (int k = 0; k < c.chunks; ++k) {
            const zel::Page& p = pages[static_cast<std::size_t>(k)];
            const std::uint8_t head[] = {0xEC,
                                         0x03,
                                         static_cast<std::uint8_t>(c.type),
                                         static_cast<std::uint8_t>(k + 1),
                                         static_cast<std::uint8_t>(c.total),
                                         static_cast<std::uint8_t>(c.total >> 8),
                                         static_cast<std::uint8_t>(c.total >> 16),
                                         static_cast<std::uint8_t>(c.total >> 24),
                                         0x45,
                                         0x23,
                                         0x00,
                                         0x01};
            EXPECT_TRUE(std::equal(std::begin(head), std::end(head), p.begin())) << "chunk " << k + 1;
            EXPECT_TRUE(std::all_of(p.begin() + 12, p.end(), [](std::uint8_t b) { return b == 0xFF; }));
        }
        // Each chunk is an answer of whole DataBlocks: a status page and 50 data pages per 25,600 bytes.
        EXPECT_EQ(ReadsSinceClear(), c.chunks * static_cast<int>(c.chunk / 25600) * 51);
        EXPECT_EQ(log.Text(), "CaptureCurrent:10000 μA\r\n");
    }
}

TEST_F(Capture, EveryModelsSceneComesBackInBothPatterns)
{
    for (const ModelCase& c : kModels) {
        const zel::ModelRow& m = zel::ModelRowAt(c.type);
        for (bool byColumn : {true, false}) {
            SCOPED_TRACE(testing::Message() << m.name << (byColumn ? " column ids" : " row ids"));
            const auto scene = byColumn ? ColumnScene(m.frameWidth, m.frameHeight) : RowScene(m.frameWidth, m.frameHeight);
            ASSERT_TRUE(model.Frames().SetScene(c.type, scene));

            // "whole": the chunks re-ordered give the scene.
            std::vector<std::uint16_t> raw(scene.size(), 1);
            ASSERT_TRUE(zel::CaptureFrame(link, 1480, c.type, m.frameWidth, m.frameHeight, raw));
            EXPECT_TRUE(raw == scene);

            // "part": the window the module cut at the touch origin.
            const int touchX = 5;
            const int touchY = zel::RowsBottomUp(c.type) ? 0 : 3;
            ASSERT_TRUE(CaptureWindow(c.type, touchX, touchY, raw));
            EXPECT_TRUE(raw == model.Frames().WindowScene(c.type, m.partFrameWidth, m.partFrameHeight, touchX, touchY));
            // The window-mode frame's own window starts at the touch origin
            // of the model's effective window.
            const int x = ((m.frameWidth - m.windowWidth) >> 1) + touchX;
            const int y = ((m.frameHeight - m.windowHeight) >> 1) + touchY;
            const int wx = (m.partFrameWidth - m.partWindowWidth) >> 1;
            const int wy = (m.partFrameHeight - m.partWindowHeight) >> 1;
            EXPECT_EQ(raw[static_cast<std::size_t>(wy * m.partFrameWidth + wx)],
                      scene[static_cast<std::size_t>(y * m.frameWidth + x)]);
        }
    }
}

TEST_F(Capture, WindowPageAndTheCurrentOfTheAnswer)
{
    model.Edit([](zelemu::ModuleState& s) { s.currentUa = 12345; });
    std::vector<std::uint16_t> raw;
    ASSERT_TRUE(CaptureWindow(1, 0x0102, 0, raw));
    const std::vector<zel::Page> pages = zeltest::SentPages();
    ASSERT_EQ(pages.size(), 1u);
    // TQB "part": 148 x 95 pixels, the touch origin big-endian twice.
    const std::uint8_t head[] = {0xEC, 0x04, 0x01, 0x01, 0xD8, 0x6D, 0x00, 0x00, 0xC8, 0x05,
                                 0x01, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), pages[0].begin()));
    EXPECT_TRUE(std::all_of(pages[0].begin() + 20, pages[0].end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(log.Text(), "CaptureCurrent:12345 μA\r\n");
}

TEST_F(Capture, AFailedChunkEndsTheCaptureAndLeavesTheFrame)
{
    // TQGL: three chunks of five DataBlocks (255 reads each).
    const zel::ModelRow& m = zel::ModelRowAt(7);
    const std::vector<std::uint16_t> before(static_cast<std::size_t>(m.frameWidth) * static_cast<std::size_t>(m.frameHeight), 7);
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::size_t pagesSent;
    } cases[] = {
        {"refused first chunk", [this] { model.Refuse(0xEC, 0x03, 1); }, 1},
        {"time-out inside the second chunk", [] { zelemu::ReadTimeoutAt(255 + 30); }, 2},
        {"short page in the second chunk's second block", [] { zelemu::ShortReadAt(255 + 51 + 7, 100); }, 2},
        {"module gone", [] { zelemu::VanishAtRead(255 * 2 + 3); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reconnect();
        c.fault();
        std::vector<std::uint16_t> raw = before;
        std::int32_t current = -1;
        EXPECT_FALSE(zel::CaptureFrameChunked(link, m.frameHeight, 7, m.frameWidth, raw, 1480, current));
        EXPECT_EQ(current, -1);
        EXPECT_TRUE(raw == before);
        EXPECT_EQ(zeltest::SentPages().size(), c.pagesSent);
    }
    // The capture of the worker says so in the log.
    Reconnect();
    model.Refuse(0xEC, 0x03, 1);
    std::vector<std::uint16_t> raw = before;
    EXPECT_FALSE(zel::CaptureFrame(link, 1480, 7, m.frameWidth, m.frameHeight, raw));
    EXPECT_EQ(log.Text(), "Transmission interruption!\r\n");
}

TEST_F(Capture, ABrokenAnswerDoesNotSpoilTheCapturesAfterIt)
{
    // A read time-out at page 2 of a frame leaves the rest of the answer in
    // the module; the next capture, or the restart of the link, must discard
    // it, so two captures succeed without unplugging the module.
    const zel::ModelRow& m = zel::ModelRowAt(0);
    const auto scene = ColumnScene(m.frameWidth, m.frameHeight);
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after restarting the link" : "straight on");
        Reconnect();
        ASSERT_TRUE(model.Frames().SetScene(0, scene));
        std::vector<std::uint16_t> raw(scene.size(), 1);
        zelemu::ReadTimeoutAt(2);
        ASSERT_FALSE(zel::CaptureFrame(link, 1480, 0, m.frameWidth, m.frameHeight, raw));
        ASSERT_GT(zelemu::PendingReplies(), 0u) << "the module still holds the broken answer";
        if (restart) {
            ASSERT_TRUE(link.Restart());
        }
        for (int frame = 0; frame < 2; ++frame) {
            std::fill(raw.begin(), raw.end(), 1);
            ASSERT_TRUE(zel::CaptureFrame(link, 1480, 0, m.frameWidth, m.frameHeight, raw)) << frame;
            EXPECT_TRUE(raw == scene) << frame;
        }
        EXPECT_EQ(zelemu::PendingReplies(), 0u);
    }
}

TEST_F(Capture, ASensorsFramesFollowTheLightAndCarryNoise)
{
    // The module as a sensor: the level follows the cover and the finger,
    // and two frames of the same light differ by temporal noise only.
    model.Frames().SetSensor(true, 3);
    zelemu::FrameSource& f = model.Frames();
    auto mean = [](const std::vector<std::uint16_t>& v) {
        double sum = 0;
        for (std::uint16_t p : v)
            sum += p;
        return sum / static_cast<double>(v.size());
    };
    model.SetCover(zelemu::ModuleModel::Cover::Dark);
    const double dark = mean(f.SensorFrame(0));
    model.SetCover(zelemu::ModuleModel::Cover::Bright);
    const std::vector<std::uint16_t> a = f.SensorFrame(0), b = f.SensorFrame(0);
    model.SetCover(zelemu::ModuleModel::Cover::Open);
    const double finger = mean(f.SensorFrame(0));
    f.SetFingerOn(false);
    const double open = mean(f.SensorFrame(0));
    EXPECT_LT(dark, 2300);
    EXPECT_GT(mean(a), 20000);
    EXPECT_GT(finger, 15000);
    EXPECT_LT(open, 4500);
    // Temporal noise: the difference of two frames has about sqrt(2) sigma.
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double sigma = std::sqrt(squares / static_cast<double>(a.size()) / 2);
    EXPECT_NEAR(sigma, zelemu::FrameSource::kNoiseSigma, 3.0);

    // Captures through the link see it too: the same light, different frames.
    model.SetCover(zelemu::ModuleModel::Cover::Bright);
    const zel::ModelRow& m = zel::ModelRowAt(0);
    std::vector<std::uint16_t> first(a.size()), second(a.size());
    ASSERT_TRUE(zel::CaptureFrame(link, 1480, 0, m.frameWidth, m.frameHeight, first));
    ASSERT_TRUE(zel::CaptureFrame(link, 1480, 0, m.frameWidth, m.frameHeight, second));
    EXPECT_NE(first, second);
    EXPECT_NEAR(mean(first), mean(second), 5.0);
}

TEST_F(Capture, AScriptedFingerLeavesItsNextImpressionAtEveryTouch)
{
    // Two impressions as large as TQA's window-mode frame, told apart by
    // their level, with a pattern that shows a shifted or turned picture.
    const zel::ModelRow& m = zel::ModelRowAt(0);
    const int side = m.partFrameWidth;
    auto picture = [side](int level) {
        std::vector<std::uint16_t> p(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint16_t>(level + (i % static_cast<std::size_t>(side)) * 3 + i / 97);
        return p;
    };
    zelemu::FrameSource& f = model.Frames();
    f.SetFingerImpressions({picture(10000), picture(20000)}, side);
    // The touch window in the middle of the effective window, where the
    // impressions lie.
    const int touchX = (m.windowWidth - m.partWindowWidth) / 2;
    const int touchY = (m.windowHeight - m.partWindowHeight) / 2;
    std::vector<std::uint16_t> raw;

    // Lifted: the open sensor's ambient light, also in a whole frame.
    ASSERT_TRUE(CaptureWindow(0, touchX, touchY, raw));
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [&](std::uint16_t v) { return v == raw[0]; }));
    EXPECT_LT(raw[0], 2000);
    const std::uint16_t ambient = raw[0];

    // Every touch the next impression, after the last the first again; the
    // finger staying down is no new touch.
    for (int touch = 1; touch <= 3; ++touch) {
        SCOPED_TRACE(touch);
        f.SetFingerOn(true);
        f.SetFingerOn(true);
        EXPECT_EQ(f.FingerTouches(), touch);
        ASSERT_TRUE(CaptureWindow(0, touchX, touchY, raw));
        EXPECT_TRUE(raw == picture(touch == 2 ? 20000 : 10000));
        f.SetFingerOn(false);
    }

    // In a whole frame the impression lies in the middle of the sensor with
    // the ambient light around it.
    f.SetFingerOn(true);
    std::vector<std::uint16_t> whole(static_cast<std::size_t>(m.frameWidth) * static_cast<std::size_t>(m.frameHeight));
    ASSERT_TRUE(zel::CaptureFrame(link, 1480, 0, m.frameWidth, m.frameHeight, whole));
    const int left = ((m.frameWidth - m.windowWidth) >> 1) + touchX - ((side - m.partWindowWidth) >> 1);
    const int top = touchY - ((m.partFrameHeight - m.partWindowHeight) >> 1);
    EXPECT_EQ(whole[static_cast<std::size_t>(top * m.frameWidth + left)], 20000);
    EXPECT_EQ(whole[static_cast<std::size_t>(top * m.frameWidth + left - 1)], ambient);
    EXPECT_EQ(whole[0], ambient);

    // A model whose frame is lower than the impression gets its middle rows.
    const zel::ModelRow& low = zel::ModelRowAt(1);
    std::vector<std::uint16_t> lowFrame(static_cast<std::size_t>(low.frameWidth) *
                                        static_cast<std::size_t>(low.frameHeight));
    ASSERT_TRUE(zel::CaptureFrame(link, 1480, 1, low.frameWidth, low.frameHeight, lowFrame));
    EXPECT_GE(*std::min_element(lowFrame.begin() + low.frameWidth / 2 - 10, lowFrame.begin() + low.frameWidth / 2 + 10),
              20000);

    // Impressions of another size take the finger away: the test picture is back.
    f.SetFingerImpressions({picture(10000), std::vector<std::uint16_t>(10)}, side);
    EXPECT_EQ(f.FingerTouches(), 0);
    ASSERT_TRUE(zel::CaptureFrame(link, 1480, 0, m.frameWidth, m.frameHeight, whole));
    EXPECT_TRUE(whole == zelemu::FrameSource::DefaultScene(0));
}

TEST_F(Capture, AFailedWindowLeavesTheFrameAndSaysSo)
{
    model.Refuse(0xEC, 0x04, 2);
    std::vector<std::uint16_t> raw;
    EXPECT_FALSE(CaptureWindow(0, 0, 0, raw));
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint16_t v) { return v == 1; }));
    EXPECT_EQ(log.Text(), "Transmission interruption\r\n\r\n");
}

TEST_F(Capture, SizesThatDoNotFitSendNothing)
{
    std::vector<std::uint16_t> small(100);
    std::int32_t current = 0;
    // A frame buffer smaller than the frame, a width that is not the model's.
    EXPECT_FALSE(zel::CaptureFrameChunked(link, 250, 0, 512, small, 1480, current));
    std::vector<std::uint16_t> raw(148 * 250);
    EXPECT_FALSE(zel::CaptureFrameChunked(link, 250, 0, 148, raw, 1480, current));
    EXPECT_FALSE(zel::CaptureFrameWithCurrent(link, 1480, 1, {148, 95, raw, small, 0, 0}));
    EXPECT_TRUE(zeltest::SentPages().empty());
    // Without a device nothing can be captured either.
    link.Close();
    std::vector<std::uint16_t> frame(512 * 250);
    EXPECT_FALSE(zel::CaptureFrame(link, 1480, 0, 512, 250, frame));
    EXPECT_EQ(log.Text(), "Transmission interruption\r\n\r\nTransmission interruption!\r\n");
}

}  // namespace

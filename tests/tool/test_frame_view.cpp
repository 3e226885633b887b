// The view with frames, headless, against the emulated module: a captured
// frame mapped with window and level and painted where the picture goes,
// the pixel read-out, the mouse, the raw-file viewer, Save As and the BMP
// and JPEG exports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "emulator/module_model.h"
#include "link/link_test_support.h"
#include "view_canvas.h"

namespace {

constexpr int kWidth = 512;  // TQA, the model the view starts with
constexpr int kHeight = 250;
constexpr std::size_t kPixels = static_cast<std::size_t>(kWidth) * kHeight;

std::size_t At(int x, int y) { return static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x); }

class FrameView : public zeltest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        model.Install();
        Start();
        ClearLog();
        canvas = frame->Canvas().Widget();
    }

    // A command as the panel or the menu sends it, then the update pass.
    void Command(int id)
    {
        frame->OnCommand(id);
        frame->OnUpdateCommandUI();
    }
    std::string Pane1() { return frame->Window().PaneText(1); }

    // Captures the scene of the model TQA into the view and redisplays it.
    void CaptureScene(const std::vector<std::uint16_t>& scene)
    {
        ASSERT_TRUE(model.Frames().SetScene(0, scene));
        ASSERT_TRUE(view->CaptureFrame(1480, 0));
        view->Redisplay();
    }

    // Paints the view as it is now; the picture's place follows from that paint.
    QImage Grab()
    {
        zeltest::ProcessEvents();
        return canvas->grab().toImage();
    }

    // The client point at the centre of display pixel (column, row) of the
    // fitted picture.
    QPoint PointOf(int column, int row)
    {
        const zel::PictureView v = view->PictureState();
        const double a = std::trunc((v.clientWidth - v.fit.width) * 0.5);
        const double b = std::trunc((v.clientHeight - v.fit.height) * 0.5);
        return QPoint(static_cast<int>(a + (column + 0.5) * v.fit.scale),
                      static_cast<int>(b + (row + 0.5) * v.fit.scale));
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, QPointF(at), QPointF(canvas->mapToGlobal(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &e);
    }
    void Wheel(int delta)
    {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &e);
    }

    // Answers the dialog "打开图像" once it shows: the path typed, then OK
    // (or Cancel).
    void AnswerOpenDialog(const std::string& path, bool ok = true)
    {
        QTimer::singleShot(0, [path, ok] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle().toStdString(), "打开图像");
            EXPECT_EQ(dialog->findChild<QLineEdit*>("id1017")->text().toStdString(), "512");
            EXPECT_EQ(dialog->findChild<QLineEdit*>("id1018")->text().toStdString(), "250");
            dialog->findChild<QLineEdit*>("id1011")->setText(QString::fromStdString(path));
            dialog->findChild<QPushButton*>(ok ? "id1" : "id2")->click();
        });
    }

    std::vector<std::uint16_t> Raw()
    {
        const auto raw = view->RawFrame();
        return {raw.begin(), raw.end()};
    }

    zeltest::ScopedTempDir folder;
    zelemu::ModuleModel model;
    QWidget* canvas = nullptr;
};

// A frame whose top-left quadrant is bright and the rest dark: shown the
// right way up, the picture is white at its top left only. The low digits
// tell the pixels apart.
bool Bright(int x, int y) { return x < kWidth / 2 && y < kHeight / 2; }
std::vector<std::uint16_t> QuadrantScene()
{
    std::vector<std::uint16_t> scene(kPixels);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            scene[At(x, y)] = static_cast<std::uint16_t>((Bright(x, y) ? 30000 : 20000) + (7 * x + 3 * y) % 100);
    return scene;
}

TEST_F(FrameView, ACapturedFrameIsPaintedTheRightWayUpInTheFittedPicture)
{
    const auto scene = QuadrantScene();
    CaptureScene(scene);
    EXPECT_EQ(LogText(), "CaptureCurrent:10000 μA\r\n");
    EXPECT_TRUE(Raw() == scene);

    // Unlocked: WW 1500, WL the mean of the effective window (columns 31..480).
    std::uint64_t sum = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 31; x < 31 + 450; ++x)
            sum += scene[At(x, y)];
    const auto mean = static_cast<int>(sum / (450u * kHeight));
    EXPECT_EQ(panel->GetText(IDC_WW), "1500");
    EXPECT_EQ(panel->GetText(IDC_WL), std::to_string(mean));
    EXPECT_EQ(view->WindowLevel(), mean);

    const QImage shot = Grab();
    const zel::PictureView v = view->PictureState();
    ASSERT_EQ(shot.width(), v.clientWidth);
    ASSERT_GT(v.fit.scale, 0.0f);
    const zel::PictureRect r = zel::PlacePicture(v);
    // Quadrant centres: white top left, black elsewhere.
    const struct {
        int column, row, grey;
    } probes[] = {{128, 62, 255}, {384, 62, 0}, {128, 187, 0}, {384, 187, 0}};
    for (const auto& p : probes) {
        const QPoint at = PointOf(p.column, p.row);
        EXPECT_EQ(qGray(shot.pixel(at)), p.grey) << p.column << "," << p.row;
    }
    // The orange outline around the picture, black around it.
    const QColor edge = shot.pixelColor(r.left, r.top + r.height / 2);
    EXPECT_EQ(edge.red(), 255);
    EXPECT_EQ(edge.green(), 128);
    EXPECT_EQ(edge.blue(), 0);
    if (r.top > 4) {
        EXPECT_EQ(shot.pixel(r.left + r.width / 2, r.top - 4), qRgb(0, 0, 0));
    }

    // The read-out under the mouse: position, grey and raw value; nothing outside.
    for (const QPoint at : {PointOf(100, 50), PointOf(400, 200)}) {
        const auto pos = zel::PixelUnderMouse(v, at.x(), at.y(), kWidth, kHeight);
        ASSERT_TRUE(pos);
        Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(Pane1(), zel::PixelReadoutText(*pos, Bright(pos->column, pos->row) ? 255 : 0,
                                                 scene[At(pos->column, pos->row)]));
    }
    EXPECT_NE(Pane1().find("Value:0,200"), std::string::npos);
    Mouse(QEvent::MouseMove, QPoint(r.left + r.width + 20, r.top + r.height + 20), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Pane1(), "");

    // A view of 1024 x 600: the picture at twice its size, 50 pixels down.
    canvas->setFixedSize(1024, 600);
    Grab();
    Mouse(QEvent::MouseMove, QPoint(201, 151), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Pane1(), "Pos( X:100 Y:50 ) Value:255,30050");
    Mouse(QEvent::MouseMove, QPoint(201, 47), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Pane1(), "");
}

TEST_F(FrameView, EveryModelCapturesIntoTheViewInBothPatterns)
{
    for (int type = 0; type < zel::kModelCount; ++type) {
        const zel::ModelRow& m = zel::ModelRowAt(type);
        SCOPED_TRACE(m.name);
        Choose(IDC_MODEL, type);
        Choose(IDC_CAPTURE_PATTERN, zel::kPatternWhole);
        ASSERT_EQ(view->FrameWidth(), m.frameWidth);
        ASSERT_TRUE(view->CaptureFrame(1480, type));
        EXPECT_TRUE(Raw() == model.Frames().Scene(type));

        Choose(IDC_CAPTURE_PATTERN, zel::kPatternPart);
        ASSERT_EQ(view->FrameWidth(), m.partFrameWidth);
        view->SetTouchOrigin(4, 0);
        ASSERT_TRUE(view->CaptureFrameWithCurrent(1480, type));
        EXPECT_TRUE(Raw() == model.Frames().WindowScene(type, m.partFrameWidth, m.partFrameHeight, 4, 0));
        // Shown with the level of the window's mean.
        view->Redisplay();
        const zel::ModelGeometry& g = view->Geometry();
        EXPECT_EQ(view->WindowLevel(),
                  zel::WindowMean(view->RawFrame(), g.frameWidth, g.frameHeight, g.windowX, g.windowY, g.windowWidth,
                                  g.windowHeight));
        EXPECT_EQ(view->DisplayBitmap().size(), static_cast<std::size_t>(g.displayStride * g.displayHeight));
    }
}

// A captured frame is an image the image commands work on; a failed capture
// leaves the view without one.
TEST_F(FrameView, ACaptureClearsTheNoImageFlagOnlyWhenItSucceeds)
{
    ASSERT_TRUE(view->NoImage());
    model.Refuse(0xEC, 0x03, 1);
    EXPECT_FALSE(view->CaptureFrame(1480, 0));
    EXPECT_TRUE(view->NoImage());
    EXPECT_TRUE(view->CaptureFrame(1480, 0));
    EXPECT_FALSE(view->NoImage());

    view->SetNoImage(true);
    Choose(IDC_CAPTURE_PATTERN, zel::kPatternPart);
    model.Refuse(0xEC, 0x04, 1);
    EXPECT_FALSE(view->CaptureFrameWithCurrent(1480, 0));
    EXPECT_TRUE(view->NoImage());
    EXPECT_TRUE(view->CaptureFrameWithCurrent(1480, 0));
    EXPECT_FALSE(view->NoImage());
}

TEST_F(FrameView, LockedWindowValuesAreClampedInTheirEdits)
{
    CaptureScene(std::vector<std::uint16_t>(kPixels, 20000));
    panel->SetCheck(IDC_WW_LOCK, true);
    panel->SetCheck(IDC_WL_LOCK, true);
    panel->SetText(IDC_WW, "0");
    panel->SetText(IDC_WL, "70000");
    view->Redisplay();
    EXPECT_EQ(panel->GetText(IDC_WW), "1");
    EXPECT_EQ(panel->GetText(IDC_WL), "65535");
    EXPECT_EQ(view->WindowWidth(), 1);
    EXPECT_EQ(view->WindowLevel(), 65535);
    // Everything lies below the window: black.
    const auto black = view->DisplayBitmap();
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](std::uint8_t g) { return g == 0; }));

    // "Setting" with the level in range: 20000 sits mid-window.
    panel->SetText(IDC_WW, "1500");
    panel->SetText(IDC_WL, "20000");
    Command(IDC_WL_SETTING);
    EXPECT_EQ(view->DisplayBitmap()[0], 127);

    // The round mask whitens what lies beyond half the height from the centre.
    panel->SetCheck(IDC_ROUND_MASK, true);
    Command(IDC_ROUND_MASK);
    const auto masked = view->DisplayBitmap();
    const int stride = view->DisplayStride();
    auto grey = [&](int x, int y) { return masked[static_cast<std::size_t>((kHeight - 1 - y) * stride + x)]; };
    EXPECT_EQ(grey(0, 0), 255);
    EXPECT_EQ(grey(256, 125), 127);
    EXPECT_EQ(grey(256, 0), 127);  // exactly 125 from the centre
    EXPECT_EQ(grey(130, 125), 255);

    // Unlocked again: the automatic values come back.
    panel->SetCheck(IDC_WW_LOCK, false);
    panel->SetCheck(IDC_WL_LOCK, false);
    view->Redisplay();
    EXPECT_EQ(panel->GetText(IDC_WW), "1500");
    EXPECT_EQ(panel->GetText(IDC_WL), "20000");
}

TEST_F(FrameView, MouseZoomsPansAndDragsTheWindow)
{
    CaptureScene(std::vector<std::uint16_t>(kPixels, 20000));
    Grab();
    Wheel(120);
    Wheel(120);
    Wheel(-120);
    zel::PictureView v = view->PictureState();
    EXPECT_FALSE(v.fitted);
    EXPECT_FLOAT_EQ(v.zoom, 1.3f);

    // Left drag pans.
    Mouse(QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, QPoint(80, 40), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, QPoint(80, 40), Qt::LeftButton, Qt::NoButton);
    v = view->PictureState();
    EXPECT_EQ(v.panX, 30);
    EXPECT_EQ(v.panY, -10);

    // Right drag widens the window (right) and raises the level (down).
    const int ww = view->WindowWidth();
    const int wl = view->WindowLevel();
    Mouse(QEvent::MouseButtonPress, QPoint(100, 100), Qt::RightButton, Qt::RightButton);
    Mouse(QEvent::MouseMove, QPoint(140, 120), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(view->WindowWidthDrag(), 40);
    EXPECT_EQ(view->WindowLevelDrag(), 20);
    EXPECT_EQ(panel->GetText(IDC_WW), std::to_string(ww + 40));
    EXPECT_EQ(panel->GetText(IDC_WL), std::to_string(wl + 20));
    Mouse(QEvent::MouseButtonRelease, QPoint(140, 120), Qt::RightButton, Qt::NoButton);

    // A double click fits the picture again; a redisplay clears the drag.
    Mouse(QEvent::MouseButtonDblClick, QPoint(60, 60), Qt::LeftButton, Qt::LeftButton);
    v = view->PictureState();
    EXPECT_TRUE(v.fitted);
    EXPECT_EQ(v.zoom, 0.0f);
    EXPECT_EQ(v.panX, 0);
    view->Redisplay();
    EXPECT_EQ(view->WindowWidthDrag(), 0);
    EXPECT_EQ(view->WindowLevelDrag(), 0);
}

// A raw file of frames whose pixels all hold 1000 × the frame number.
std::string WriteFrames(const std::filesystem::path& path, int frames, std::size_t extraBytes = 0)
{
    std::ofstream out(path, std::ios::binary);
    for (int n = 1; n <= frames; ++n) {
        const std::vector<std::uint16_t> frame(kPixels, static_cast<std::uint16_t>(1000 * n));
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(kPixels * 2));
    }
    out.write("\0\0\0\0", static_cast<std::streamsize>(extraBytes));
    return path.string();
}

TEST_F(FrameView, ARawFileOfThreeFramesIsBrowsedWithTheArrows)
{
    const std::string path = WriteFrames(folder.path() / "three.raw", 3);
    EXPECT_TRUE(view->NoImage());
    AnswerOpenDialog(path);
    Command(ID_FILE_OPEN);
    EXPECT_EQ(panel->GetText(IDC_FRAME_COUNT), "/3");
    EXPECT_EQ(panel->GetText(IDC_FRAME_NUMBER), "1");
    EXPECT_EQ(LogText(), "打开文件:" + path + "\r\n");
    EXPECT_FALSE(view->NoImage());
    EXPECT_EQ(Raw()[0], 1000);
    EXPECT_EQ(view->WindowLevel(), 1000);  // redisplayed
    EXPECT_FALSE(panel->IsEnabled(IDC_PREV_FRAME));
    EXPECT_TRUE(panel->IsEnabled(IDC_NEXT_FRAME));
    EXPECT_EQ(app.RecentFiles().Files().front(), path);

    // "→" to the last frame, where it stops; "←" back to the first.
    struct Step {
        int button;
        const char* number;
        std::uint16_t pixel;
        bool previous, next;
    } steps[] = {
        {IDC_NEXT_FRAME, "2", 2000, true, true},     {IDC_NEXT_FRAME, "3", 3000, true, true},
        {IDC_NEXT_FRAME, "3", 3000, true, false},    {IDC_PREV_FRAME, "2", 2000, true, true},
        {IDC_PREV_FRAME, "1", 1000, true, true},     {IDC_PREV_FRAME, "1", 1000, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.number);
        Command(s.button);
        EXPECT_EQ(panel->GetText(IDC_FRAME_NUMBER), s.number);
        EXPECT_EQ(Raw()[kPixels - 1], s.pixel);
        EXPECT_EQ(panel->IsEnabled(IDC_PREV_FRAME), s.previous);
        EXPECT_EQ(panel->IsEnabled(IDC_NEXT_FRAME), s.next);
    }
    EXPECT_TRUE(prompts.Messages().empty());

    // A frame number beyond the file is refused by both arrows.
    for (int button : {IDC_NEXT_FRAME, IDC_PREV_FRAME}) {
        panel->SetText(IDC_FRAME_NUMBER, "7");
        Command(button);
        EXPECT_EQ(panel->GetText(IDC_FRAME_NUMBER), "1");
        EXPECT_EQ(Raw()[0], 1000);
    }
    EXPECT_EQ(prompts.Messages(),
              (std::vector<std::string>{"输入的帧数错误！请重新输入", "输入的帧数错误！请重新输入"}));

    // The recent-file entries open their raw files again.
    const std::string two = WriteFrames(folder.path() / "two.raw", 2);
    AnswerOpenDialog(two);
    Command(IDC_FILE_OPEN);
    EXPECT_EQ(app.RecentFiles().Files(), (std::vector<std::string>{two, path}));
    frame->Window().TriggerAction(ID_FILE_MRU_FILE1 + 1);
    EXPECT_EQ(panel->GetText(IDC_FRAME_COUNT), "/3");
    EXPECT_EQ(app.RecentFiles().Files(), (std::vector<std::string>{path, two}));
    EXPECT_EQ(frame->Window().ActionText(ID_FILE_MRU_FILE1), "&1 " + path);
}

TEST_F(FrameView, RawFilesThatCannotBeShownAreRefused)
{
    const std::string odd = WriteFrames(folder.path() / "odd.raw", 3, 1);
    const std::string missing = (folder.path() / "missing.raw").string();
    const std::string empty = WriteFrames(folder.path() / "empty.raw", 0);
    AnswerOpenDialog(odd);
    Command(IDC_FILE_OPEN);
    AnswerOpenDialog(missing);
    Command(ID_FILE_OPEN);
    AnswerOpenDialog(empty, false);  // cancelled
    Command(ID_FILE_OPEN);
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"图像尺寸不符合要求，不能打开RAW文件，请重新设置！",
                                                            "文件读取失败！请检查文件是否存在！"}));
    EXPECT_EQ(panel->GetText(IDC_FRAME_COUNT), "");
    EXPECT_TRUE(view->NoImage());
    EXPECT_TRUE(app.RecentFiles().Files().empty());
    EXPECT_EQ(Raw()[0], 30000);

    // An empty file holds no frame: "/0", nothing loaded.
    AnswerOpenDialog(empty);
    Command(ID_FILE_OPEN);
    EXPECT_EQ(panel->GetText(IDC_FRAME_COUNT), "/0");
    EXPECT_EQ(Raw()[0], 30000);
}

TEST_F(FrameView, SaveAsAndTheExportsWriteTheirFilesOrSaySo)
{
    CaptureScene(QuadrantScene());
    const std::string raw = (folder.path() / "frame").string();  // the extension is added
    const std::string bmp = (folder.path() / "picture.bmp").string();
    const std::string jpg = (folder.path() / "picture.jpg").string();
    const std::string nowhere = (folder.path() / "no" / "such" / "folder").string();
    const std::string before = LogText();

    prompts.QueuePath(raw);
    Command(ID_FILE_SAVE_AS);
    prompts.QueuePath(bmp);
    Command(ID_EXPORT_BMP);
    prompts.QueuePath(jpg);
    Command(ID_EXPORT_JPEG);
    const std::string saved = before + "保存成功，保存路径：" + raw + ".raw\r\n" + "BMP图像保存成功，保存路径：" + bmp +
                              "\r\n" + "JPG图像保存成功，保存路径：" + jpg + "\r\n";
    EXPECT_EQ(LogText(), saved);
    EXPECT_TRUE(prompts.Messages().empty());

    // The raw file holds the frame; the BMP the display bitmap; the JPEG is one.
    std::ifstream rawIn(raw + ".raw", std::ios::binary);
    std::vector<std::uint16_t> frameSaved(kPixels);
    rawIn.read(reinterpret_cast<char*>(frameSaved.data()), static_cast<std::streamsize>(kPixels * 2));
    EXPECT_TRUE(frameSaved == Raw());
    EXPECT_EQ(std::filesystem::file_size(bmp), 1078u + kPixels);
    std::ifstream bmpIn(bmp, std::ios::binary);
    std::vector<char> bmpBytes((std::istreambuf_iterator<char>(bmpIn)), std::istreambuf_iterator<char>());
    const auto display = view->DisplayBitmap();
    EXPECT_TRUE(std::equal(display.begin(), display.end(), reinterpret_cast<const std::uint8_t*>(bmpBytes.data()) + 1078));
    std::ifstream jpgIn(jpg, std::ios::binary);
    EXPECT_EQ(jpgIn.get(), 0xFF);
    EXPECT_EQ(jpgIn.get(), 0xD8);

    // Files that cannot be created: a box each, and no success in the log.
    for (int command : {ID_FILE_SAVE_AS, ID_EXPORT_BMP, ID_EXPORT_JPEG}) {
        prompts.QueuePath(nowhere);
        Command(command);
    }
    EXPECT_EQ(prompts.Messages(),
              (std::vector<std::string>{"图像文件保存失败！\n", "建立文件失败！", "转换成JPG图像失败！"}));
    EXPECT_EQ(LogText(), saved);
    // A cancelled dialog writes nothing.
    Command(ID_EXPORT_BMP);
    EXPECT_EQ(prompts.Messages().size(), 3u);
}

}  // namespace

// The noise analysis and the analysis dialogs as the user meets them,
// headless: each dialog opened by its panel button or menu command, filled
// in and closed, the noise worker's files and frame, the histogram's chart as
// painted, the red/blue-light result and the model information table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "analysis.h"
#include "models.h"
#include "app_fixture.h"
#include "frames/temp_dir.h"
#include "noise.h"
#include "noisedlg.h"
#include "pixels/raw_test_files.h"

namespace {

using zel::test::Frame;
using zel::test::ReadFrames;
using zel::test::WriteFrames;

// 512 × 250 is the whole-pattern frame size the view starts with and the noise dialog shows,
// 128000 pixels.
constexpr int kW = 512, kH = 250;
constexpr std::size_t kPixels = kW * kH;

// Runs fn on the next modal dialog as soon as it shows.
void OnNextDialog(std::function<void(QDialog*)> fn)
{
    // exec() of a modal dialog blocks the test, so this polls from inside the dialog's own event
    // loop every millisecond. The timer has no parent and deletes itself after the first firing
    // that finds a visible modal dialog.
    auto* timer = new QTimer;
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // The timer is stopped before fn runs, so events that fn processes (button handlers,
        // prompts) cannot fire it again and run fn twice.
        timer->stop();
        timer->deleteLater();
        fn(dialog);
    });
    timer->start();
}

template <class W>
W* Item(QWidget* dialog, int id)
{
    // Controls are found by the object name "id" plus their resource number.
    W* w = dialog->findChild<W*>(QStringLiteral("id%1").arg(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

std::string Text(QWidget* dialog, int id)
{
    // A line edit is tried first; every other readable control is taken to be a label.
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)))
        return edit->text().toStdString();
    return Item<QLabel>(dialog, id)->text().toStdString();
}

void Press(QWidget* dialog, int id) { Item<QPushButton>(dialog, id)->click(); }

// Types text into an edit as keys: each key goes through the edit's filters.
void Type(QLineEdit* edit, const QString& text)
{
    for (QChar c : text) {
        // Key code 0 with the text makes the edit insert the character through its key handling
        // and filters, which setText would bypass.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// Replaces the text of an edit as a user would: select all, type.
void Retype(QLineEdit* edit, const QString& text)
{
    // The first typed key replaces the selection, so the old text is gone.
    edit->selectAll();
    Type(edit, text);
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons held)
{
    // Press and release report the left button as the one that changed, a move reports none, and
    // held carries the buttons still down.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Frame k of the 16 chosen frames: pixel 0 alternates 1000/1002, pixel 1
// counts 0..15, pixel 2 is 7 and every other pixel 500 (constant: no noise).
Frame ChosenFrame(int k)
{
    // Over 16 frames pixel 0 has mean 1001 and squared deviations summing to 16; pixel 1 has mean
    // 7.5 and squared deviations summing to 340. The expected noise divides each by 15 frames.
    Frame f(kPixels, 500);
    f[0] = k % 2 ? 1002 : 1000;
    f[1] = static_cast<std::uint16_t>(k);
    f[2] = 7;
    return f;
}

// head frames of 60000, the 16 chosen frames, later frames of 0.
void WriteNoiseFile(const std::filesystem::path& path, int head, int later, int chosen = 16)
{
    // The frames are written in one file: the head frames, then the chosen frames, then the later
    // frames.
    Frame all;
    for (int i = 0; i < head; ++i)
        all.insert(all.end(), kPixels, 60000);
    for (int k = 0; k < chosen; ++k) {
        const Frame f = ChosenFrame(k);
        all.insert(all.end(), f.begin(), f.end());
    }
    for (int i = 0; i < later; ++i)
        all.insert(all.end(), kPixels, 0);
    WriteFrames(path, all);
}

class Analysis : public zeltest::AppFixture {
protected:
    // The application starts before every test, and the log is cleared so that each test's log
    // text holds only its own lines.
    void SetUp() override
    {
        AppFixture::SetUp();
        Start();
        ClearLog();
    }

    zel::TempDir dir;
};

TEST_F(Analysis, NoiseOfTwentySixFramesThroughTheDialogAndTheWorker)
{
    const std::string input = (dir / "img01.raw").string();
    WriteNoiseFile(input, 10, 0);
    // The queued path answers the dialog's browse prompt.
    prompts.QueuePath(input);
    OnNextDialog([](QDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "Noise分析");
        EXPECT_EQ(Text(d, IDC_NOISE_WIDTH), "512");
        EXPECT_EQ(Text(d, IDC_NOISE_HEIGHT), "250");
        Press(d, IDC_NOISE_BROWSE);
        // 10 head frames plus 16 chosen make 26.
        EXPECT_EQ(Text(d, IDC_NOISE_FRAMES), "FrameNum: 26");
        EXPECT_EQ(Text(d, IDC_NOISE_HEAD), "10");
        EXPECT_EQ(Text(d, IDC_NOISE_LATER), "0");
        EXPECT_EQ(Text(d, IDC_NOISE_CNT), "1000");
        Press(d, IDOK);
    });
    Click(IDC_NOISE);
    // The worker writes its files and frame off the UI thread. Waiting for it, and then processing
    // its posted events, comes before any result is read.
    view->WaitForNoiseWorker();
    zeltest::ProcessEvents();

    Frame noise(kPixels, 0), mean(kPixels, 500);
    noise[0] = 1032;  // sqrt(16 / 15) x 1000
    noise[1] = 4760;  // sqrt(340 / 15) x 1000
    mean[0] = 1001;
    mean[1] = 7;
    mean[2] = 7;
    // The mean image is named after the input with "__Average" added, and the noise image with
    // "_eNoise".
    const std::string meanPath = (dir / "img01__Average.raw").string();
    EXPECT_EQ(ReadFrames(dir / "img01_eNoise.raw"), noise);
    EXPECT_EQ(ReadFrames(meanPath), mean);
    // The view's raw frame ends up holding the noise image, not the mean.
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), view->RawFrame().begin()));
    EXPECT_EQ(LogText(), "正在计算eNoise……\r\neNoise计算完成\r\n保存位置：" + meanPath + " \r\n");
    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_FALSE(view->NoImage());
    EXPECT_EQ(view->RawFilePath(), input);
    EXPECT_EQ(view->NoiseOutputPath(), meanPath);
    EXPECT_EQ(view->LastNoiseSettings().head, 10);
    EXPECT_EQ(view->LastNoiseSettings().frameCount, 26);
}

TEST_F(Analysis, ASecondAnalysisWaitsForTheFirst)
{
    // The second analysis is asked for while the first may still be running.
    for (const char* name : {"first.raw", "second.raw"}) {
        WriteNoiseFile(dir / name, 10, 0);
        prompts.QueuePath((dir / name).string());
        OnNextDialog([](QDialog* d) {
            Press(d, IDC_NOISE_BROWSE);
            Press(d, IDOK);
        });
        Click(IDC_NOISE);
    }
    view->WaitForNoiseWorker();
    EXPECT_FALSE(view->NoiseWorkerRunning());
    for (const char* name : {"first__Average.raw", "second__Average.raw"})
        EXPECT_EQ(ReadFrames(dir / name).size(), kPixels) << name;
    // The view remembers the output of the later run.
    EXPECT_EQ(view->NoiseOutputPath(), (dir / "second__Average.raw").string());
    EXPECT_TRUE(prompts.Messages().empty());
}

TEST_F(Analysis, ExitWhileAnAnalysisRunsStopsAndJoinsIt)
{
    // 226 frames keep the worker busy while the application exits.
    WriteNoiseFile(dir / "long.raw", 10, 0, 200);
    prompts.QueuePath((dir / "long.raw").string());
    OnNextDialog([](QDialog* d) {
        Press(d, IDC_NOISE_BROWSE);
        Press(d, IDOK);
    });
    Click(IDC_NOISE);
    app.ExitInstance();  // the worker ends before the view and its frame go away
    EXPECT_TRUE(prompts.Messages().empty());
}

TEST_F(Analysis, NoiseDialogRefusesTooFewFramesNegativeSkipsAndWrongSizes)
{
    // 25 frames with 10 at the head leave only 15 to analyse.
    WriteNoiseFile(dir / "few.raw", 10, 0, 15);  // 25 frames
    // One value more than a frame is not a whole number of frames, so that file is refused and the
    // path field is cleared.
    WriteFrames(dir / "odd.raw", Frame(kPixels + 1, 0));
    prompts.QueuePath((dir / "odd.raw").string());
    prompts.QueuePath((dir / "few.raw").string());
    OnNextDialog([this](QDialog* d) {
        Press(d, IDC_NOISE_BROWSE);  // not a whole number of frames
        EXPECT_EQ(Text(d, IDC_NOISE_FRAMES), "FrameNum: 0");
        EXPECT_EQ(Text(d, IDC_NOISE_PATH), "");
        Press(d, IDC_NOISE_BROWSE);
        EXPECT_EQ(Text(d, IDC_NOISE_FRAMES), "FrameNum: 25");
        Press(d, IDOK);
        // On each refusal the dialog stays open.
        EXPECT_TRUE(d->isVisible());
        // Later -5 would leave 20 frames, beyond the file's end.
        auto* later = Item<QLineEdit>(d, IDC_NOISE_LATER);
        later->clear();
        Type(later, "-5");
        EXPECT_EQ(Text(d, IDC_NOISE_LATER), "-5");
        Press(d, IDOK);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"图像尺寸不符合要求，不能打开RAW文件，请重新设置！",
                                                                "计算Noise的帧数不能低于16帧，请重新输入！",
                                                                std::string(zel::kMsgNoiseNegativeSkip)}));
        // Cancel closes the dialog without starting a worker or loading an image, and nothing is
        // logged.
        Press(d, zel::ui::kIdCancel);
    });
    // The same dialog is opened here through its menu command instead of the panel button.
    frame->Window().TriggerAction(ID_NOISE);
    EXPECT_FALSE(view->NoiseWorkerRunning());
    EXPECT_TRUE(view->NoImage());
    EXPECT_EQ(LogText(), "");
}

TEST_F(Analysis, NoiseFilesThatCannotBeCreatedAreReportedFromTheWorker)
{
    const std::string input = (dir / "img02.raw").string();
    WriteNoiseFile(input, 10, 0);
    // A directory at the noise image's path makes creating that file fail.
    std::filesystem::create_directory(dir / "img02_eNoise.raw");  // in the way of the noise image
    prompts.QueuePath(input);
    OnNextDialog([](QDialog* d) {
        Press(d, IDC_NOISE_BROWSE);
        Press(d, IDOK);
    });
    Click(IDC_NOISE);
    view->WaitForNoiseWorker();
    // The failure is prompted from the worker, and the log stops after the first line with no
    // completion.
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"eNoise文件保存失败！\n"});
    EXPECT_EQ(view->RawFrame()[1], 4760);  // the noise reached the frame all the same
    EXPECT_EQ(LogText(), "正在计算eNoise……\r\n");
}

TEST_F(Analysis, NumberEditFiltersKeysAndFillsAnEmptyField)
{
    // The dialog is built without exec(), so its edits can be driven directly.
    CNoiseDlg dlg(nullptr, prompts, kW, kH);
    auto* head = qobject_cast<QLineEdit*>(dlg.Controls().Widget(IDC_NOISE_HEAD));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->text().toStdString(), "0");
    // Each step types more keys into the head field: "-" is refused away from column 0, a second
    // point is refused, and the decimals stop at two, so "345" after "12." keeps only "34".
    struct Step {
        const char* typed;
        const char* shown;
    } steps[] = {
        {"12", "12"}, {"-", "12"}, {".", "12."}, {".", "12."}, {"345", "12.34"}, {"x", "12.34"},
    };
    head->clear();
    for (const Step& s : steps) {
        Type(head, QString::fromUtf8(s.typed));
        EXPECT_EQ(head->text().toStdString(), s.shown) << s.typed;
    }
    // A leading minus goes in at column 0 only.
    head->setCursorPosition(0);
    Type(head, "-");
    EXPECT_EQ(head->text().toStdString(), "-12.34");
    Type(head, "-");
    EXPECT_EQ(head->text().toStdString(), "-12.34");
    // Backspace always passes; the value is the leading integer.
    head->setText("12.5");
    // Backspace is sent with both its key code and its "\b" text.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    QApplication::sendEvent(head, &back);
    EXPECT_EQ(head->text().toStdString(), "12.");
    head->setText("12.5");
    // Setting the other field to "-" leaves head untouched; head's value is still read as its
    // leading integer 12.
    dlg.Controls().SetText(IDC_NOISE_LATER, "-");
    EXPECT_EQ(zel::LeadingInteger(head->text().toStdString()), 12);

    // Leaving an empty field or a lone minus shows 0.
    head->clear();
    // One focus-out event is sent to both fields; each is repaired on its own.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(head, &out);
    EXPECT_EQ(head->text().toStdString(), "0");
    auto* later = qobject_cast<QLineEdit*>(dlg.Controls().Widget(IDC_NOISE_LATER));
    QApplication::sendEvent(later, &out);
    EXPECT_EQ(later->text().toStdString(), "0");
}

TEST_F(Analysis, HistogramNeedsAnImage)
{
    frame->Window().TriggerAction(ID_HISTOGRAM);
    Click(IDC_HISTOGRAM);
    // The view starts with no image, so the menu action and the panel button each refuse with the
    // same prompt.
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"请先打开图像文件！\n", "请先打开图像文件！\n"}));
}

TEST_F(Analysis, HistogramChartMarkersAndReadout)
{
    // The raw frame holds 30000 everywhere until a frame arrives.
    view->SetNoImage(false);
    view->RawFrame()[0] = 0;
    OnNextDialog([](QDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "灰度直方图");
        QWidget* chart = d->findChild<QWidget*>(QStringLiteral("id%1").arg(IDC_HIST_CHART));
        ASSERT_NE(chart, nullptr);
        // The chart is grabbed so that its painted pixels can be checked.
        const QImage image = chart->grab().toImage();
        const QRgb grey = qRgb(128, 128, 128), white = qRgb(255, 255, 255), blue = qRgb(0, 0, 255);
        // One full bar at x 126 (30000 x 255 / 65535 + 10) from the axis up to y 30.
        for (int y = 31; y < 280; ++y) {
            ASSERT_EQ(image.pixel(126, y), grey) << y;
            ASSERT_EQ(image.pixel(125, y), white) << y;
            ASSERT_EQ(image.pixel(127, y), white) << y;
        }
        EXPECT_EQ(image.pixel(126, 28), white);
        // The lone pixel of 0 makes a bar one pixel high at x 10, over the low marker.
        EXPECT_EQ(image.pixel(10, 279), grey);
        // A dashed marker is blue on only part of the rows from 10 to 279.
        int blueRows = 0;
        for (int y = 10; y < 280; ++y)
            blueRows += image.pixel(265, y) == blue;
        EXPECT_GT(blueRows, 50);   // the high marker, dashed
        EXPECT_LT(blueRows, 270);

        // Low typed as 70000 gives 65535; with high at 40000 the two swap.
        auto* low = Item<QLineEdit>(d, IDC_HIST_LOW);
        auto* high = Item<QLineEdit>(d, IDC_HIST_HIGH);
        // High is typed first so that 70000 in low clamps to 65535 and then swaps with 40000.
        Retype(high, "40000");
        Retype(low, "70000");
        EXPECT_EQ(low->text().toStdString(), "40000");
        EXPECT_EQ(high->text().toStdString(), "65535");

        // The high marker dragged left past the low one stops there.
        Retype(low, "30000");
        // The press alone leaves the arrow cursor; the resize cursor shows on the first move while
        // the marker is held.
        SendMouse(chart, QEvent::MouseButtonPress, {265, 100}, Qt::LeftButton);
        EXPECT_EQ(chart->cursor().shape(), Qt::ArrowCursor);
        SendMouse(chart, QEvent::MouseMove, {262, 100}, Qt::LeftButton);
        EXPECT_EQ(chart->cursor().shape(), Qt::SizeHorCursor);
        SendMouse(chart, QEvent::MouseMove, {40, 100}, Qt::LeftButton);
        SendMouse(chart, QEvent::MouseButtonRelease, {40, 100}, Qt::NoButton);
        EXPECT_EQ(high->text().toStdString(), "30000");
        EXPECT_EQ(low->text().toStdString(), "30000");
        // After the drag, row 100 at x 265 is white: the high marker is no longer drawn there.
        const QImage moved = chart->grab().toImage();
        EXPECT_EQ(moved.pixel(265, 100), white);

        // The grey value under the mouse and its share of the pixels.
        Retype(low, "0");
        Retype(high, "65535");
        SendMouse(chart, QEvent::MouseMove, {10, 100}, Qt::NoButton);
        EXPECT_EQ(Text(d, IDC_HIST_VALUE), "0");
        // One pixel of 128000 is the expected share, formatted the way the dialog formats floats.
        EXPECT_EQ(Text(d, IDC_HIST_SHARE), zel::FormatFloat(100.0f / (kW * kH)));
        Press(d, IDOK);
    });
    Click(IDC_HISTOGRAM);
    EXPECT_TRUE(prompts.Messages().empty());
}

TEST_F(Analysis, RedBlueLightThroughTheDialog)
{
    // The two queued paths are taken in order by the red and then the blue browse button. With
    // factor 0.5, 50000 − 20000 = 30000, and 10000 − 20000 floors at 0.
    Frame red(kPixels, 50000), blue(kPixels, 40000);
    red[1] = 10000;
    WriteFrames(dir / "red.raw", red);
    WriteFrames(dir / "blue.raw", blue);
    prompts.QueuePath((dir / "red.raw").string());
    prompts.QueuePath((dir / "blue.raw").string());
    OnNextDialog([](QDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "Dialog");
        EXPECT_EQ(Text(d, IDC_RB_FACTOR), "1");
        EXPECT_EQ(Text(d, IDC_RB_BACKGROUND), "1");
        EXPECT_FALSE(Item<QCheckBox>(d, IDC_RB_SINGLE)->isChecked());
        // Neither file has been chosen yet.
        Press(d, IDOK);  // no red file
        EXPECT_TRUE(d->isVisible());
        Press(d, IDC_RB_BROWSE_RED);
        Press(d, IDOK);  // no blue file
        EXPECT_TRUE(d->isVisible());
        Press(d, IDC_RB_BROWSE_BLUE);
        Item<QLineEdit>(d, IDC_RB_FACTOR)->setText("0.5");
        Press(d, IDOK);
    });
    Click(IDC_RED_BLUE);
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"暗态图文件不能为空！", "亮态图文件不能为空！"}));
    EXPECT_EQ(view->RawFrame()[0], 30000);
    EXPECT_EQ(view->RawFrame()[1], 0);
    EXPECT_EQ(LogText(), "图像相减结果生成完成\r\n");

    // One image: red x factor - background.
    prompts.QueuePath((dir / "red.raw").string());
    OnNextDialog([](QDialog* d) {
        Press(d, IDC_RB_BROWSE_RED);
        Item<QCheckBox>(d, IDC_RB_SINGLE)->setChecked(true);
        Item<QLineEdit>(d, IDC_RB_FACTOR)->setText("0.5");
        Item<QLineEdit>(d, IDC_RB_BACKGROUND)->setText("100");
        Press(d, IDOK);
    });
    Click(IDC_RED_BLUE);
    EXPECT_EQ(view->RawFrame()[0], 24900);
    EXPECT_EQ(view->RawFrame()[1], 4900);
    EXPECT_EQ(LogText(), "图像相减结果生成完成\r\n图像拉伸结果生成完成\r\n");
}

TEST_F(Analysis, SubtractionWritesNextToTheBrightFileInTheWholePattern)
{
    // The file name holds ".raw" twice, so the output gains "New" twice. The part pattern's
    // 148-pixel width would not fit the whole-size file until the whole pattern is selected again.
    Frame bright(kPixels, 1234);
    bright[0] = 5;
    WriteFrames(dir / "a.raw.raw", bright);
    Choose(IDC_CAPTURE_PATTERN, zel::kPatternPart);
    EXPECT_EQ(view->FrameWidth(), 148);
    view->SelectWholeCapturePattern();
    EXPECT_EQ(panel->GetText(IDC_CAPTURE_PATTERN), "whole");
    EXPECT_EQ(view->FrameWidth(), kW);
    EXPECT_EQ(view->FrameHeight(), kH);

    // A file less itself gives zeros, and the input stays as written.
    view->SubtractImageFiles((dir / "a.raw.raw").string(), (dir / "a.raw.raw").string());
    EXPECT_EQ(ReadFrames(dir / "aNew.rawNew.raw"), Frame(kPixels, 0));
    EXPECT_EQ(ReadFrames(dir / "a.raw.raw"), bright);
    EXPECT_EQ(view->RawFrame()[0], 0);
}

TEST_F(Analysis, SubtractionMenuAsksForBothFilesThenSubtracts)
{
    Frame dark(kPixels, 1000);
    Frame bright(kPixels, 1500);
    bright[1] = 400;  // wraps below zero as unsigned 16-bit arithmetic
    WriteFrames(dir / "d.raw", dark);
    WriteFrames(dir / "b.raw", bright);
    // The part pattern is chosen first; the command switches to the whole pattern on its own, as
    // checked below.
    Choose(IDC_CAPTURE_PATTERN, zel::kPatternPart);

    OnNextDialog([&](QDialog* d) {
        Item<QLineEdit>(d, IDC_GAINMAP_DARK)->setText(QString::fromStdString((dir / "d.raw").string()));
        Item<QLineEdit>(d, IDC_GAINMAP_BRIGHT)->setText(QString::fromStdString((dir / "b.raw").string()));
        Press(d, IDOK);
    });
    frame->Window().TriggerAction(ID_SUBTRACT);

    EXPECT_EQ(panel->GetText(IDC_CAPTURE_PATTERN), "whole");
    // 1500 − 1000 = 500 everywhere; pixel 1 gives 400 − 1000, which wraps to 64936.
    Frame expected(kPixels, 500);
    expected[1] = static_cast<std::uint16_t>(400 - 1000);
    EXPECT_EQ(ReadFrames(dir / "bNew.raw"), expected);
    EXPECT_EQ(ReadFrames(dir / "b.raw"), bright);

    // An empty bright path is refused with its box and writes nothing.
    OnNextDialog([&](QDialog* d) { Press(d, IDOK); });
    frame->Window().TriggerAction(ID_SUBTRACT);
    ASSERT_FALSE(prompts.Messages().empty());
    EXPECT_EQ(prompts.Messages().back(), "亮态图文件不能为空！");
}

TEST_F(Analysis, ModelInformationTable)
{
    std::vector<std::vector<std::string>> rows;
    std::string title;
    OnNextDialog([&](QDialog* d) {
        title = d->windowTitle().toStdString();
        auto* grid = d->findChild<QGridLayout*>();
        ASSERT_NE(grid, nullptr);
        for (int r = 0; r < grid->rowCount(); ++r) {
            std::vector<std::string> row;
            QLayoutItem* previous = nullptr;  // a cell spanning columns is met once per column
            // Unlike a label cell, an empty cell or a widget that is not a label adds nothing to
            // the row.
            for (int c = 0; c < grid->columnCount(); ++c) {
                QLayoutItem* item = grid->itemAtPosition(r, c);
                if (item == previous)
                    continue;
                previous = item;
                if (auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr)
                    row.push_back(label->text().toStdString());
            }
            rows.push_back(row);
        }
        Press(d, IDOK);
    });
    frame->Window().TriggerAction(ID_SERIES_INFO);
    EXPECT_EQ(title, "Information");
    const std::vector<std::vector<std::string>> expected = {
        {"TQ Series Information"},
        {"model", "FullSize", "GainSize (WholeEffective)", "PartSize", "PartEffective", "MOD1(mV)", "MOD2(mV)",
         "BUF(mV)"},
        {"TQA", "512*250", "450*250", "148*148", "128*128", "3300", "1800", "1800"},
        {"TQB", "384*95", "350*95", "148*95", "128*95", "3300", "1800", "1800"},
        {"TQC", "512*250", "502*250", "132*128", "128*128", "3300", "1800", "1800"},
        {"TQD", "384*120", "350*120", "132*120", "128*120", "3300", "1800", "1800"},
        {"TQE", "640*1340", "570*1340", "132*128", "128*128", "3300", "1800", "1800"},
        {},  // OK
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(Analysis, MenuCommandsOfTheAnalysisAreAvailable)
{
    // Updating the command UI first makes the actions' enabled state current; all four are
    // expected on even with no image loaded.
    frame->OnUpdateCommandUI();
    for (int id : {ID_NOISE, ID_HISTOGRAM, ID_SERIES_INFO, ID_SUBTRACT})
        EXPECT_TRUE(frame->Window().IsActionEnabled(id)) << id;
}

}  // namespace

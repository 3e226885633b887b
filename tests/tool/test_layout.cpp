// The main window as a bench engineer sees it on common screens: every
// control of the panel and the log lie inside the window, none cut off by the
// panel's scroll area (nothing to scroll to), the groups do not overlap, and
// the picture keeps at least a third of the width.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "qt_env.h"
#include "view_canvas.h"

namespace {

struct Screen {
    int width;
    int height;
    bool wholePageLine;  // room for the log to show a 32-byte page line whole
};
void PrintTo(const Screen& s, std::ostream* os) { *os << s.width << " x " << s.height; }

std::string Describe(const QWidget* w)
{
    std::string name = w->objectName().toStdString();
    if (auto* box = qobject_cast<const QGroupBox*>(w))
        name += " group \"" + box->title().toStdString() + "\"";
    else if (!w->accessibleName().isEmpty())
        name += " \"" + w->accessibleName().toStdString() + "\"";
    return name.empty() ? w->metaObject()->className() : name;
}

// Where w lies in its window, or an empty rectangle when any widget it lies
// in (the panel's scroll area above all) cuts part of it off.
QRect ShownRect(const QWidget* w)
{
    QRect r = w->rect();
    for (const QWidget* at = w; !at->isWindow(); at = at->parentWidget()) {
        r.translate(at->pos());
        if (!at->parentWidget()->rect().contains(r))
            return {};
    }
    return r;
}

class Layout : public zeltest::AppFixture, public ::testing::WithParamInterface<Screen> {
protected:
    // The window at the screen's size; the panel then takes its width and
    // lays its groups out, which lays the window out again.
    void LayOut(QWidget* window, const Screen& s)
    {
        window->showNormal();
        window->setGeometry(0, 0, s.width, s.height);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        ASSERT_EQ(window->size(), QSize(s.width, s.height));
    }
    void ExpectEverythingShown(QWidget* window, const Screen& s);
};

TEST_P(Layout, EveryControlAndTheLogFitTheWindow)
{
    Start();
    QWidget* window = frame->Window().Widget();
    LayOut(window, GetParam());
    ExpectEverythingShown(window, GetParam());
    ASSERT_FALSE(HasFatalFailure());

    // Texts that the program sets while it runs (a light's result, the frame
    // count of a long raw file) lay the panel out again.
    panel->SetText(IDC_LIGHT_RESULT, "Light1  intensity:1234567890");
    panel->SetText(IDC_FRAME_COUNT, "/2147483647");
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    ExpectEverythingShown(window, GetParam());
}

void Layout::ExpectEverythingShown(QWidget* window, const Screen& s)
{
    // The controls of the panel (labels included) and their groups.
    auto* content = window->findChild<QWidget*>(QStringLiteral("dialog130"));
    ASSERT_NE(content, nullptr);
    auto* scroll = qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    std::vector<QWidget*> controls;
    std::vector<QGroupBox*> groups;
    for (QWidget* w : content->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            groups.push_back(box);
            controls.push_back(box);
        } else if (qobject_cast<QGroupBox*>(w->parentWidget()) != nullptr) {
            controls.push_back(w);
        }
    }
    ASSERT_EQ(groups.size(), 13u);
    ASSERT_GT(controls.size(), 150u);
    const QRect inside = window->rect();
    for (QWidget* w : controls) {
        const QRect r = ShownRect(w);
        EXPECT_TRUE(!r.isEmpty() && inside.contains(r)) << Describe(w) << " is cut off or outside the window";
    }
    // Every control with an id is among them unless it is hidden.
    for (int id : panel->Ids()) {
        QWidget* w = panel->Widget(id);
        if (w->isVisible()) {
            EXPECT_FALSE(ShownRect(w).isEmpty()) << "control " << id;
        }
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (std::size_t j = i + 1; j < groups.size(); ++j)
            EXPECT_FALSE(ShownRect(groups[i]).intersects(ShownRect(groups[j])))
                << Describe(groups[i]) << " overlaps " << Describe(groups[j]);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());

    // The log shows a few lines, and where the screen has room a whole page
    // line ("ff " 32 times).
    auto* log = qobject_cast<QPlainTextEdit*>(panel->Widget(IDC_LOG));
    ASSERT_NE(log, nullptr);
    EXPECT_GE(log->viewport()->height(), 5 * log->fontMetrics().lineSpacing());
    if (s.wholePageLine) {
        EXPECT_GE(log->viewport()->width(), log->fontMetrics().horizontalAdvance(QString(96, QLatin1Char('f'))));
    }

    // The picture keeps at least a third of the width.
    EXPECT_GE(frame->Window().Canvas().Widget()->width() * 3, s.width);
}

INSTANTIATE_TEST_SUITE_P(Screens, Layout,
                         ::testing::Values(Screen{1366, 768, false}, Screen{1280, 1024, false},
                                           Screen{1920, 1080, true}),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace

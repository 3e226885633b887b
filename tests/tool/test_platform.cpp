// The platform layer on its own: controls by id, the update pass, the log,
// prompts and their trip to the GUI thread, recent files, file filters.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <thread>

#include "application.h"
#include "clock.h"
#include "command_ui.h"
#include "controls.h"
#include "flow_plan.h"
#include "frame_window.h"
#include "gui_thread.h"
#include "log.h"
#include "prompts.h"
#include "qt_env.h"
#include "settings.h"

namespace {

using zel::MsgAnswer;
using zel::MsgButtons;
using zel::ui::ControlDef;
using zel::ui::Ctl;
using zel::ui::Notify;

// One control of each kind the registry builds, with ids 11 to 18; the group and the two labels
// carry id 0 and are reached only through what they hold. Each label row ends with the id of the
// field it names (11 and 12), which the label test relies on.
constexpr ControlDef kControls[] = {
    ControlDef{0, Ctl::Group, "Group", 0, 0},
    ControlDef{0, Ctl::Label, "Name", 0, 0, 1, 0, 11},
    ControlDef{11, Ctl::Edit, "start", 0, 1},
    ControlDef{0, Ctl::Label, "List", 1, 0, 1, 0, 12},
    ControlDef{12, Ctl::Combo, nullptr, 1, 1, 1, 0, 0, "one\ntwo\nthree", 0},
    ControlDef{13, Ctl::CheckBox, "check", 2, 0},
    ControlDef{14, Ctl::Radio, "radio", 2, 1},
    ControlDef{15, Ctl::PushCheck, "Open", 3, 0},
    ControlDef{16, Ctl::Button, "Served", 3, 1},
    ControlDef{17, Ctl::Button, "Unserved", 4, 0},
    ControlDef{18, Ctl::LogEdit, "", 5, 0, 2},
};
// The dialog the fixture docks on the right of the frame, built from kControls.
constexpr zel::ui::DialogTemplate kDialog{900, "Test", kControls};

// One top-level entry and three items under it with command ids 501 to 503; the update-pass test
// serves 501 and 503 only, so 502 is the item left with nothing behind it.
constexpr zel::ui::MenuItemDef kMenu[] = {
    {0, 0, "Menu"},
    {1, 501, "Served"},
    {1, 502, "Unserved"},
    {1, 503, "Checked"},
};

// A bare frame window with the test menu and the test panel docked right, without the application.
// notices records every notification the panel sends, in order, so a test can tell program
// changes, which must send none, from user actions.
class Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeltest::ClearOwnWarnings();
        // Undoes the state BeginShutdown leaves behind in the shutdown test, so questions and
        // control reads in the next test are served again.
        zel::ui::EndShutdown();
        frame.BuildMenu(kMenu);
        panel = &frame.DockPanelRight(kDialog);
        panel->SetNotifyHandler([this](int id, Notify code) { notices.emplace_back(id, code); });
    }
    void TearDown() override
    {
        zel::ui::EndShutdown();
        // Every test must end without warnings of its own; the unknown-id test clears the three it
        // causes on purpose.
        EXPECT_TRUE(zeltest::OwnWarnings().empty());
    }

    template <class W>
    W* Get(int id)
    {
        // qobject_cast gives null when the widget under that id is not a W, so a wrong type fails
        // the test at the dereference rather than passing silently.
        return qobject_cast<W*>(panel->Widget(id));
    }

    zel::ui::FrameWindow frame;
    zel::ui::ControlRegistry* panel = nullptr;
    std::vector<std::pair<int, Notify>> notices;
};

TEST_F(Platform, SettersNeverNotifyButTheUserDoes)
{
    panel->SetCurSel(12, 2);
    // SelectString matches a prefix: "tw" finds "two" at index 1, and a miss returns -1 without
    // moving the selection.
    EXPECT_EQ(panel->SelectString(12, "tw"), 1);
    // AddString appends after the three items of the template, so "four" sits at index 3 and the
    // count becomes 4.
    panel->AddString(12, "four");
    panel->SetText(11, "typed by the program");
    panel->SetCheck(13, true);
    panel->SetCheck(14, true);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(panel->GetCurSel(12), 1);
    EXPECT_EQ(panel->GetText(12), "two");
    EXPECT_EQ(panel->GetCount(12), 4);
    EXPECT_EQ(panel->GetLBText(12, 3), "four");
    EXPECT_EQ(panel->SelectString(12, "five"), -1);
    EXPECT_EQ(panel->GetCurSel(12), 1);  // no match leaves the selection

    auto* combo = Get<QComboBox>(12);
    combo->setCurrentIndex(0);
    // setCurrentIndex is a program change and must not notify; activated is the signal a choice in
    // the list emits, so emitting it stands in for the user.
    emit combo->activated(0);  // what a choice in the list emits
    Get<QAbstractButton>(13)->click();
    // Qt emits textEdited only for typing, unlike textChanged, so this notifies EditChange while
    // SetText above did not.
    Get<QLineEdit>(11)->textEdited(QStringLiteral("x"));
    const std::vector<std::pair<int, Notify>> expected = {
        {12, Notify::SelChange}, {13, Notify::Clicked}, {11, Notify::EditChange}};
    EXPECT_EQ(notices, expected);
    // Set true at the start, the check box toggles to false on the click; radios and push checks
    // behave differently in the next test.
    EXPECT_FALSE(panel->IsChecked(13));  // a check box toggles when clicked
}

TEST_F(Platform, CheckMarksOfRadiosAndPushChecksBelongToTheProgram)
{
    // A click on a radio or push check notifies but leaves its mark alone: only SetCheck sets it,
    // and once set, a click does not clear it.
    Get<QAbstractButton>(14)->click();
    Get<QAbstractButton>(15)->click();
    EXPECT_FALSE(panel->IsChecked(14));
    EXPECT_FALSE(panel->IsChecked(15));
    panel->SetCheck(15, true);
    Get<QAbstractButton>(15)->click();
    EXPECT_TRUE(panel->IsChecked(15));
    EXPECT_EQ(notices.size(), 3u);
}

TEST(PlatformText, QtsOwnDialogsSpeakChinese)
{
    // Needs Qt's own translation files installed; without them the test stops here with the
    // package named.
    ASSERT_TRUE(zel::ui::GuiApplication::LoadQtTranslations()) << "qt6-translations-l10n is missing";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "取消");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open").toStdString(), "打开");
}

TEST_F(Platform, LabelsNameTheirFieldsAndFollowThem)
{
    // A label's text becomes its field's accessible name, and the label is kept in the field's
    // "zelLabel" property with the field as its buddy.
    for (auto [id, name] : {std::pair{11, "Name"}, std::pair{12, "List"}}) {
        QWidget* field = panel->Widget(id);
        EXPECT_EQ(field->accessibleName().toStdString(), name);
        auto* label = qobject_cast<QLabel*>(field->property("zelLabel").value<QObject*>());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->buddy(), field);
    }
    // Hiding a field through the registry hides its label with it.
    panel->Show(11, false);
    EXPECT_FALSE(panel->IsShown(11));
    EXPECT_TRUE(qobject_cast<QLabel*>(panel->Widget(11)->property("zelLabel").value<QObject*>())->isHidden());
}

TEST_F(Platform, UnknownIdsAreReportedAndHarmless)
{
    // For an id the panel lacks, getters give empty text or false and setters do nothing; each of
    // the three calls adds one warning.
    EXPECT_EQ(panel->GetText(4242), "");
    panel->SetText(4242, "x");
    EXPECT_FALSE(panel->IsEnabled(4242));
    EXPECT_EQ(zeltest::OwnWarnings().size(), 3u);
    zeltest::ClearOwnWarnings();
}

TEST_F(Platform, UpdatePassEnablesChecksAndDisablesWhatNothingServes)
{
    bool enabled = false;
    bool checked = true;
    zel::ui::CommandUi update;
    // Rules are evaluated on every Run, so changing enabled and checked between runs flips the
    // controls. A rule overrides the handler query; an id with neither rule nor handler is
    // disabled.
    update.Enable({15, 16}, [&] { return enabled; });
    // One Check rule covers menu action 503 and panel control 14 alike.
    update.Check({503, 14}, [&] { return checked; });
    update.SetHandlerQuery([](int id) { return id == 16 || id == 501 || id == 503; });

    update.Run(frame, panel);
    EXPECT_FALSE(panel->IsEnabled(15));
    EXPECT_FALSE(panel->IsEnabled(16));  // the rule wins over the handler
    EXPECT_FALSE(panel->IsEnabled(17));  // no rule, no handler
    EXPECT_TRUE(panel->IsChecked(14));
    EXPECT_TRUE(frame.IsActionChecked(503));
    EXPECT_TRUE(frame.IsActionEnabled(501));
    EXPECT_FALSE(frame.IsActionEnabled(502));

    enabled = true;
    checked = false;
    update.Run(frame, panel);
    EXPECT_TRUE(panel->IsEnabled(15));
    EXPECT_TRUE(panel->IsEnabled(16));
    EXPECT_FALSE(panel->IsChecked(14));
    EXPECT_FALSE(frame.IsActionChecked(503));

    // A disabled entry cannot be chosen.
    std::vector<int> chosen;
    frame.SetCommandHandler([&](int id) { chosen.push_back(id); });
    // 502 was disabled by the update pass, so its trigger never reaches the handler.
    frame.TriggerAction(502);
    frame.TriggerAction(501);
    EXPECT_EQ(chosen, std::vector<int>{501});
}

TEST_F(Platform, LogKeepsTheExactTextAndMirrorsIt)
{
    zel::ui::PanelLog log;
    log.Attach(*panel, 18);
    log.Append("Open device failed!\r\n");
    // The log keeps the text exactly as appended, CR LF included; the widget shows it with the CRs
    // dropped.
    log.Append("两行\r\nsecond\r\n");
    EXPECT_EQ(log.Text(), "Open device failed!\r\n两行\r\nsecond\r\n");
    EXPECT_EQ(panel->GetText(18), log.Text());
    EXPECT_EQ(Get<QPlainTextEdit>(18)->toPlainText().toStdString(), "Open device failed!\n两行\nsecond\n");
    log.Clear();
    log.Append("after\r\n");
    EXPECT_EQ(Get<QPlainTextEdit>(18)->toPlainText().toStdString(), "after\n");
    // Setting the log control's text through the panel empties the log's own text too.
    panel->SetText(18, "");
    EXPECT_EQ(log.Text(), "");
}

TEST_F(Platform, LogDropsItsOldestLinesBeyondItsLimit)
{
    zel::ui::PanelLog log(2048);
    log.Attach(*panel, 18);
    for (int i = 0; i < 200; ++i)
        log.Append("line " + std::to_string(i) + "\r\n");
    const std::string text = log.Text();
    EXPECT_LE(text.size(), 2048u);
    EXPECT_EQ(text.rfind("line 199\r\n"), text.size() - 10);
    // Whatever is dropped from the front goes by whole lines, never leaving a partial one.
    EXPECT_EQ(text.compare(0, 5, "line "), 0);  // starts at a whole line
    QString shown = QString::fromStdString(text);
    shown.remove(QLatin1Char('\r'));
    EXPECT_EQ(Get<QPlainTextEdit>(18)->toPlainText(), shown);
}

TEST_F(Platform, WorkerReadsControlsLogsAndAsksWithoutDeadlock)
{
    zel::ui::PanelLog log;
    log.Attach(*panel, 18);
    zel::ui::ScriptedPrompter scripted;
    scripted.QueueAnswer(MsgAnswer::Yes);
    scripted.QueuePath(std::string("/tmp/chosen.raw"));
    // Wraps the scripted prompter so that questions from any thread are carried to the GUI thread
    // and answered there.
    zel::ui::GuiThreadPrompter prompter(scripted);

    std::string read;
    MsgAnswer answer = MsgAnswer::Ok;
    std::optional<std::string> path;
    std::thread worker([&] {
        read = panel->GetText(11);
        log.Append("from the worker\r\n");
        answer = prompter.Message("Go on?", MsgButtons::YesNo);
        path = prompter.SaveFile("保存RAW图像文件", "图像文件(*.raw)|*.raw||", "");
        panel->SetText(11, "written by the worker");
        log.Append("done\r\n");
    });
    log.Append("from the GUI\r\n");
    // A plain join would block: the worker's question waits for the GUI thread, so the GUI thread
    // must keep handling events while it waits for the worker.
    zel::ui::JoinPumping(worker);
    // Handles what the worker queued for the GUI before the widget text is compared.
    zeltest::ProcessEvents();

    EXPECT_EQ(read, "start");
    EXPECT_EQ(answer, MsgAnswer::Yes);
    EXPECT_EQ(path, std::optional<std::string>("/tmp/chosen.raw"));
    EXPECT_EQ(panel->GetText(11), "written by the worker");
    const std::string text = log.Text();
    // "from the worker" and "from the GUI" may come in either order, so only their presence is
    // checked. The worker cannot get past its question until JoinPumping runs, after the GUI's
    // append, so "done\r\n" (6 bytes) is always last.
    EXPECT_NE(text.find("from the worker\r\n"), std::string::npos);
    EXPECT_NE(text.find("from the GUI\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "done\r\n");
    QString shown = QString::fromStdString(text);
    shown.remove(QLatin1Char('\r'));
    EXPECT_EQ(Get<QPlainTextEdit>(18)->toPlainText(), shown);
    const auto asked = scripted.History();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, "Go on?");
    EXPECT_EQ(asked[1].kind, zel::ui::ScriptedPrompter::Kind::SaveFile);
}

TEST_F(Platform, WorkerQuestionsEndWhenTheGuiShutsDown)
{
    zel::ui::ScriptedPrompter scripted;
    zel::ui::GuiThreadPrompter prompter(scripted);
    // From here on, worker questions are answered at once instead of being carried to the GUI
    // thread.
    zel::ui::BeginShutdown();
    MsgAnswer answer = MsgAnswer::Ok;
    std::string read = "unchanged";
    std::thread worker([&] {
        answer = prompter.Message("Delete all templates,yes or no?", MsgButtons::YesNo);
        read = panel->GetText(11);
    });
    worker.join();  // nothing serves the GUI thread here: the worker must not wait for it
    // The YesNo question ends as No without reaching the scripted prompter, and the control read
    // gives empty text rather than "start".
    EXPECT_EQ(answer, MsgAnswer::No);
    EXPECT_EQ(read, "");
    EXPECT_TRUE(scripted.History().empty());
}

TEST(PlatformPrompts, ScriptedAnswersRunOutIntoTheCancellingOnes)
{
    zel::ui::ScriptedPrompter p;
    p.QueueAnswer(MsgAnswer::Ok);
    EXPECT_EQ(p.Message("a", MsgButtons::OkCancel), MsgAnswer::Ok);
    // Once the queue is empty, each prompt gets its cancelling answer: Cancel for OkCancel, No for
    // YesNo, Ok where Ok is the only button, and no path for a file dialog. Messages records every
    // text, answered from the queue or not.
    EXPECT_EQ(p.Message("b", MsgButtons::OkCancel), MsgAnswer::Cancel);
    EXPECT_EQ(p.Message("c", MsgButtons::YesNo), MsgAnswer::No);
    EXPECT_EQ(p.Message("d", MsgButtons::Ok), MsgAnswer::Ok);
    EXPECT_EQ(p.OpenFile("t", "f"), std::nullopt);
    EXPECT_EQ(p.Messages(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(PlatformPrompts, FileFiltersBecomeQtFiltersForBothCases)
{
    // A "text|patterns||" filter becomes "text (patterns)" with each pattern also in the other
    // case, the given case first; several pairs are joined by ";;" and empty stays empty.
    EXPECT_EQ(zel::ui::ConvertFileFilter("图像文件(*.raw)|*.raw||"), "图像文件(*.raw) (*.raw *.RAW)");
    EXPECT_EQ(zel::ui::ConvertFileFilter("bin File(*.BIN)|*.BIN||"), "bin File(*.BIN) (*.BIN *.bin)");
    EXPECT_EQ(zel::ui::ConvertFileFilter("a|*.x;*.y|b|*.z||"), "a (*.x *.X *.y *.Y);;b (*.z *.Z)");
    EXPECT_EQ(zel::ui::ConvertFileFilter(""), "");
}

TEST(PlatformClock, InstantSleepsOnlyMoveTheTime)
{
    zel::ui::InstantClock clock;
    const auto start = clock.NowMs();
    // The instant clock returns at once but moves its time by exactly the 8000 ms asked.
    clock.SleepMs(8000);
    EXPECT_EQ(clock.NowMs() - start, 8000u);
    zel::ui::SteadyClock steady;
    const auto a = steady.NowMs();
    EXPECT_GE(steady.NowMs(), a);
}

TEST(PlatformSettings, RecentFilesKeepFourNewestAndSurviveARestart)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + QStringLiteral("/settings.ini")).toStdString();
    {
        zel::ui::RecentFileList list("org", "app", file);
        // Newest first, at most four: after /e the list is e, d, c, b, and adding /c again moves
        // it to the front instead of adding a second entry.
        for (const char* p : {"/a.raw", "/b.raw", "/c.raw", "/d.raw", "/e.raw", "/c.raw"})
            list.Add(p);
        EXPECT_EQ(list.Files(), (std::vector<std::string>{"/c.raw", "/e.raw", "/d.raw", "/b.raw"}));
        list.Remove(1);
        // Remove(1) drops /e; the empty path is not added.
        list.Add("");
        list.Save();
    }
    zel::ui::RecentFileList again("org", "app", file);
    EXPECT_EQ(again.Files(), (std::vector<std::string>{"/c.raw", "/d.raw", "/b.raw"}));
}

TEST(PlatformSettings, ABrokenStoredListLoadsWhatIsUsable)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + QStringLiteral("/settings.ini")).toStdString();
    std::ofstream(file) << "[Recent%20File%20List]\nFile1=/x.raw\nFile2=\nFile3=/x.raw\nFile4=/y.raw\nFile9=/z.raw\n"
                           "garbage line without equals\n";
    zel::ui::RecentFileList list("org", "app", file);
    // The empty File2 and the repeated /x.raw in File3 are skipped; File9 and the line without '='
    // add nothing.
    EXPECT_EQ(list.Files(), (std::vector<std::string>{"/x.raw", "/y.raw"}));
}

// ---- the flowing panel's arrangement ----------------------------------------

using zel::ui::FlowFill;
using zel::ui::FlowPlan;
using zel::ui::FlowRect;
using zel::ui::FlowSize;

bool Overlap(const FlowRect& a, const FlowRect& b)
{
    // Rectangles are half-open, so boxes that only touch at an edge do not overlap.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whatever the room: every group at least its size, nothing overlapping,
// everything inside the plan, the fill box at least its minimum.
void ExpectSound(const FlowPlan& plan, std::span<const FlowSize> groups, const FlowFill& fill)
{
    ASSERT_EQ(plan.boxes.size(), groups.size());
    std::vector<FlowRect> all = plan.boxes;
    // The fill box is checked with the groups, for staying inside the plan and overlapping
    // nothing.
    all.push_back(plan.fill);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const FlowRect& r = all[i];
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= plan.width && r.y + r.height <= plan.height) << i;
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_FALSE(Overlap(r, all[j])) << i << " overlaps " << j;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // A box may be wider than its group, as spare width widens the columns, but never taller.
        EXPECT_GE(plan.boxes[i].width, groups[i].width) << i;
        EXPECT_EQ(plan.boxes[i].height, groups[i].height) << i;
    }
    EXPECT_GE(plan.fill.width, fill.minWidth);
    EXPECT_GE(plan.fill.height, fill.minHeight);
}

constexpr int kGap = 4;
// Width and height of four groups, in order.
constexpr FlowSize kGroups[] = {{100, 300}, {100, 200}, {120, 100}, {80, 150}};
constexpr FlowFill kFill{150, 300, 50};

TEST(PlatformFlow, GroupsRunDownColumnsInOrderAndTheFillTakesTheRoomBelow)
{
    // 500 high: the first two groups do not fit one column; the third does
    // not fit under the second above the fill box. The fill box spans the
    // whole width below the columns, as high as the room left.
    const FlowPlan plan = zel::ui::PlanFlow(kGroups, kFill, 400, 500, kGap);
    // Traced at 400 x 500: groups 0 and 1 would need 300 + 4 + 200 = 504, so group 1 starts a
    // second column; group 3 goes under group 2 at 100 + 4 = 104. The tallest column ends at 300,
    // so the fill box starts at 304 and gets 500 - 304 = 196.
    EXPECT_TRUE(plan.fits);
    ExpectSound(plan, kGroups, kFill);
    const std::vector<FlowRect>& b = plan.boxes;
    EXPECT_EQ(b[0].y, 0);
    EXPECT_EQ(b[1].y, 0);
    EXPECT_LT(b[0].x, b[1].x);
    EXPECT_LT(b[1].x, b[2].x);
    EXPECT_EQ(b[3].x, b[2].x);
    EXPECT_EQ(b[3].y, 104);
    EXPECT_EQ(plan.fill.x, 0);
    EXPECT_EQ(plan.fill.y, 304);
    EXPECT_EQ(plan.fill.width, 400);
    EXPECT_EQ(plan.fill.height, 196);
    // The spare width widens the columns to the edge.
    EXPECT_EQ(b[2].x + b[2].width, 400);

    // Too narrow for two columns: one, and the fill box beneath it. (Where
    // two fit, they leave the fill box more height.)
    const FlowPlan tall = zel::ui::PlanFlow(kGroups, kFill, 200, 1000, kGap);
    EXPECT_TRUE(tall.fits);
    ExpectSound(tall, kGroups, kFill);
    // 100 + 4 + 120 = 224 is wider than 200, so all four groups share one column.
    EXPECT_EQ(tall.boxes[3].x, 0);
    EXPECT_EQ(tall.fill.y, 300 + 200 + 100 + 150 + 4 * kGap);
    const FlowPlan wider = zel::ui::PlanFlow(kGroups, kFill, 300, 1000, kGap);
    // At 300 wide two columns fit: group 0 alone, groups 1 to 3 under each other, 200 + 4 + 100 +
    // 4 + 150 = 458 plus the gap gives 462.
    EXPECT_EQ(wider.fill.y, 200 + 100 + 150 + 3 * kGap);
}

TEST(PlatformFlow, TheWidthAskedForAndTheHeightNeeded)
{
    // The least width that gives the fill box its wanted 300 below three
    // columns (100 + 120 + 80 and the gaps); none within 300 wide.
    EXPECT_EQ(zel::ui::FlowWidth(kGroups, kFill, 500, 1000, kGap), 308);
    EXPECT_EQ(zel::ui::FlowWidth(kGroups, kFill, 500, 300, kGap), 300);
    // 150 wide: one column and the fill box below it.
    EXPECT_EQ(zel::ui::FlowHeight(kGroups, kFill, 150, kGap), 300 + 200 + 100 + 150 + 4 * kGap + 50);

    // Too low and too narrow for everything: the plan grows past the room
    // given (the panel scrolls) but stays sound.
    const FlowPlan cramped = zel::ui::PlanFlow(kGroups, kFill, 120, 300, kGap);
    EXPECT_FALSE(cramped.fits);
    EXPECT_GT(cramped.height, 300);
    ExpectSound(cramped, kGroups, kFill);
    // A plan that does not fit is as high as FlowHeight reports for its width, so the panel can
    // size its content to that height.
    EXPECT_EQ(cramped.height, zel::ui::FlowHeight(kGroups, kFill, 120, kGap));
}

}  // namespace

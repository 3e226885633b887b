// The program as assistive technology meets it, through Qt's accessibility
// interface: every edit, list and button of the panel and the dialogs has a
// name to announce, hidden controls stay out of the tree, and a checkable
// button's "toggle" action runs its handler like a click.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "controls.h"
#include "dialog_builder.h"
#include "qt_env.h"
#include "res/resource.h"

namespace {

using zel::ui::ControlRegistry;

struct Node {
    QAccessible::Role role;
    std::string name;
    bool invisible;
    QObject* object;
};

void Walk(QAccessibleInterface* iface, std::vector<Node>& out)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child == nullptr)
            continue;
        out.push_back({child->role(), child->text(QAccessible::Name).toStdString(), child->state().invisible != 0,
                       child->object()});
        Walk(child, out);
    }
}

// A window built from its table, shown, as the tree of its accessible nodes.
struct Built {
    explicit Built(const zel::ui::DialogTemplate& tmpl) : registry(tmpl.title ? tmpl.title : "panel")
    {
        widget = std::make_unique<QWidget>();
        zel::ui::BuildControls(widget.get(), tmpl, registry);
        widget->show();
        zeltest::ProcessEvents();
    }
    std::vector<Node> Tree() const
    {
        std::vector<Node> nodes;
        Walk(QAccessible::queryAccessibleInterface(widget.get()), nodes);
        return nodes;
    }
    ControlRegistry registry;
    std::unique_ptr<QWidget> widget;
};

bool Announced(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
        return true;
    default:
        return false;
    }
}

const zel::ui::DialogTemplate* const kWindows[] = {
    &zel::res::RightBarDialog(),   &zel::res::AboutDialog(),     &zel::res::BadPixReviseDialog(),
    &zel::res::GainMapDialog(),    &zel::res::SetConfigDialog(), &zel::res::OpenImageDialog(),
    &zel::res::NoiseDialog(),      &zel::res::HistogramDialog(), &zel::res::RedBlueDialog(),
    &zel::res::SeriesInfoDialog(),
};

TEST(Accessibility, EveryControlHasANameAndHiddenOnesStayOut)
{
    for (const zel::ui::DialogTemplate* tmpl : kWindows) {
        SCOPED_TRACE(tmpl->title ? tmpl->title : "panel");
        Built built(*tmpl);
        for (const Node& n : built.Tree()) {
            const std::string id = n.object ? n.object->objectName().toStdString() : "";
            // Our own controls and labels (the lists' popups are Qt's).
            const bool ours = id.rfind("id", 0) == 0 || qobject_cast<QLabel*>(n.object) != nullptr;
            if (ours) {
                EXPECT_FALSE(n.invisible) << id << " is hidden but in the tree";
            }
            if (Announced(n.role)) {
                EXPECT_FALSE(n.name.empty()) << id << " (role " << n.role << ") has no name";
            }
            // Edits and lists carry their name themselves: a list's text is
            // its selection, and the group's title names nothing.
            if (n.role == QAccessible::EditableText || n.role == QAccessible::ComboBox) {
                auto* w = qobject_cast<QWidget*>(n.object);
                EXPECT_TRUE(w != nullptr && !w->accessibleName().isEmpty()) << id << " has no name of its own";
            }
        }
    }
}

TEST(Accessibility, TheRegisterDialogsSendButtonsAreToldApartByTheirCommandWord)
{
    Built built(zel::res::SetConfigDialog());
    std::set<std::string> names;
    int sends = 0;
    for (const Node& n : built.Tree())
        if (n.role == QAccessible::PushButton && n.name.rfind("Send", 0) == 0) {
            ++sends;
            names.insert(n.name);
        }
    EXPECT_EQ(sends, 14);
    EXPECT_EQ(names.size(), 14u);
    EXPECT_EQ(names.count("Send 上电"), 1u);
    EXPECT_EQ(names.count("Send 多帧接收"), 1u);
    // Their visible text stays.
    EXPECT_EQ(built.registry.GetText(1105), "Send");  // RSTN0
}

// The "toggle" action of assistive technology on a checkable button.
void Toggle(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    zeltest::ProcessEvents();
}

TEST(Accessibility, ToggledRadioButtonsRunTheirHandlerOnceAndStayExclusive)
{
    Built built(zel::res::GainMapDialog());
    std::vector<int> raised;
    // The dialog's handlers set the marks of the two lights.
    built.registry.SetNotifyHandler([&](int id, zel::ui::Notify) {
        raised.push_back(id);
        built.registry.SetCheck(IDC_GAINMAP_RED, id == IDC_GAINMAP_RED);
        built.registry.SetCheck(IDC_GAINMAP_BLUE, id == IDC_GAINMAP_BLUE);
    });
    built.registry.SetCheck(IDC_GAINMAP_BLUE, true);
    // Found by its name, as a radio button.
    QWidget* red = nullptr;
    for (const Node& n : built.Tree())
        if (n.role == QAccessible::RadioButton && n.name == "红光")
            red = qobject_cast<QWidget*>(n.object);
    ASSERT_NE(red, nullptr);
    Toggle(red);
    EXPECT_EQ(raised, std::vector<int>{IDC_GAINMAP_RED});
    EXPECT_TRUE(built.registry.IsChecked(IDC_GAINMAP_RED));
    EXPECT_FALSE(built.registry.IsChecked(IDC_GAINMAP_BLUE));
    // The program may still set every mark, all of them off included, and
    // that runs no handler.
    built.registry.SetCheck(IDC_GAINMAP_RED, false);
    EXPECT_FALSE(built.registry.IsChecked(IDC_GAINMAP_RED));
    EXPECT_EQ(raised.size(), 1u);
}

TEST(PanelLooks, ListsShowTheirLongestEntryAndTheLogAWholePageLine)
{
    // The panel as on a full-HD screen: as wide as it asks to be at that
    // height.
    Built built(zel::res::RightBarDialog());
    const int height = 1000;
    built.widget->resize(zel::ui::FlowingWidth(built.widget.get(), height, 1280), height);
    zeltest::ProcessEvents();
    for (int id : built.registry.Ids()) {
        auto* combo = qobject_cast<QComboBox*>(built.registry.Widget(id));
        if (combo == nullptr)
            continue;
        int longest = 0;
        for (int i = 0; i < combo->count(); ++i)
            longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
        // The text area is the box less its frame and arrow.
        EXPECT_GE(combo->width() - combo->height(), longest) << "list " << id;
    }
    auto* log = built.registry.Widget(IDC_LOG);
    const QString line = QString::fromStdString(std::string(32, 'f')).replace(QLatin1String("f"), QLatin1String("ff "));
    EXPECT_GE(log->width(), log->fontMetrics().horizontalAdvance(line)) << "a 32-byte line needs scrolling";
}

class PanelAccess : public zeltest::AppFixture {};

TEST_F(PanelAccess, TheHiddenToolbarStaysOutAndItsButtonsHaveNamesWhenShown)
{
    Start();
    QWidget* window = frame->Window().Widget();
    auto tree = [&] {
        std::vector<Node> nodes;
        Walk(QAccessible::queryAccessibleInterface(window), nodes);
        return nodes;
    };
    auto inToolbar = [](const Node& n) {
        for (QObject* o = n.object; o != nullptr; o = o->parent())
            if (o->objectName() == QLatin1String("toolbar128"))
                return true;
        return false;
    };
    ASSERT_FALSE(frame->Window().ToolbarShown());
    for (const Node& n : tree())
        EXPECT_FALSE(inToolbar(n)) << "hidden toolbar in the tree: " << n.name;

    frame->Window().ShowToolbar(true);
    zeltest::ProcessEvents();
    std::set<std::string> names;
    int buttons = 0;
    for (const Node& n : tree()) {
        if (!inToolbar(n) || n.invisible || !Announced(n.role))
            continue;
        ++buttons;
        EXPECT_FALSE(n.name.empty()) << "toolbar button (role " << n.role << ") has no name";
        names.insert(n.name);
    }
    EXPECT_EQ(buttons, 5);  // four commands and "About"; the extension shows only when needed
    EXPECT_EQ(names.count("保存"), 1u);
    EXPECT_EQ(names.count("打印"), 1u);
    // The extension button, shown when the window is too narrow for them all.
    auto* more = window->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name).toStdString(), "更多");
}

TEST_F(PanelAccess, ToggleActionsRunTheHandlersAsClicksDo)
{
    Start();
    ASSERT_TRUE(view->IsDeviceOpen());
    // Open/Close: the toggle closes the module and the button says so.
    Toggle(panel->Widget(IDC_OPEN_CLOSE));
    EXPECT_FALSE(view->IsDeviceOpen());
    EXPECT_FALSE(panel->IsChecked(IDC_OPEN_CLOSE));
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Open");
    Toggle(panel->Widget(IDC_OPEN_CLOSE));
    EXPECT_TRUE(view->IsDeviceOpen());
    EXPECT_TRUE(panel->IsChecked(IDC_OPEN_CLOSE));
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Close");

    // The sensor shape from the keyboard's or a screen reader's toggle.
    Toggle(panel->Widget(IDC_RADIO_RACETRACK));
    frame->OnUpdateCommandUI();
    EXPECT_TRUE(frame->Window().IsActionChecked(ID_SHAPE_RACETRACK));
    EXPECT_TRUE(panel->IsChecked(IDC_RADIO_RACETRACK));
    EXPECT_FALSE(panel->IsChecked(IDC_RADIO_ROUND));

    // A check box's handler runs too: "save" follows its mark.
    Toggle(panel->Widget(IDC_SAVE));
    EXPECT_TRUE(panel->IsChecked(IDC_SAVE));
    EXPECT_TRUE(view->SaveReceivedFrames());
}

TEST_F(PanelAccess, ListsKeepTheirLongestEntryInTheProgramsWindow)
{
    // The window of the program, narrower than the panel would like: the
    // lists still show "Offset&Gain" whole.
    Start();
    zeltest::ProcessEvents();
    auto* c = qobject_cast<QComboBox*>(panel->Widget(IDC_CORRECTION));
    EXPECT_GE(c->width(), c->sizeHint().width());
    EXPECT_GE(c->width() - c->height(), c->fontMetrics().horizontalAdvance(QStringLiteral("Offset&Gain")));
}

}  // namespace

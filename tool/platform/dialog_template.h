// The data-table form of a dialog, menu or accelerator resource. The tables
// themselves live in tool/app/res; the platform layer turns them into widgets.
// Plain C++ (no Qt), so resources and the code that names their ids stay free
// of the toolkit.
#pragma once

#include <cstddef>
#include <span>

namespace zel::ui {

enum class Ctl : unsigned char {
    Group,        // starts a titled group box; the controls after it go inside
    Label,        // static text (id 0 when the program never addresses it)
    Button,       // push button
    PushCheck,    // push button with a check state set by the program only
    CheckBox,     // check box that toggles when clicked
    Radio,        // radio button; its check mark is set by the program
    Edit,         // one-line edit
    LogEdit,      // multi-line read-only edit, scrolled to the end on append
    Combo,        // drop-down list
    Progress,     // progress bar
    RichEdit,     // multi-line formatted text
    Picture,      // picture frame
};

// Style bits of a control.
enum : unsigned {
    kHidden = 1u << 0,    // created hidden
    kDisabled = 1u << 1,  // created disabled
    kChecked = 1u << 2,   // created checked
    kStretch = 1u << 3,   // takes the spare height of its column
};

struct ControlDef {
    int id;               // 0: no id
    Ctl kind;
    const char* text;     // caption, label or initial text (UTF-8)
    int row = 0;          // cell in the group's grid
    int col = 0;
    int colSpan = 1;
    unsigned style = 0;
    int buddy = 0;        // labels: the edit or combo they name
    const char* items = nullptr;  // combos: entries separated by '\n'
    int select = -1;      // combos: the entry selected at creation
    int limit = 0;        // edits: most characters accepted (0: no limit)
    const char* name = nullptr;  // what assistive technology announces where no label names the control
};
// A control with the name assistive technology announces for it.
constexpr ControlDef Named(ControlDef def, const char* name)
{
    def.name = name;
    return def;
}

// Group entries use row as nothing and col as the column the group is
// stacked in (tables arranged in columns).

// How the groups of a table are arranged.
enum class Arrange : unsigned char {
    Columns,  // in the columns their entries name, full-width groups below
    Flow,     // in their order, into as many columns as the height asks for;
              // the stretching group takes the room left (the control panel)
};

struct DialogTemplate {
    int id;
    const char* title;
    std::span<const ControlDef> controls;
    Arrange arrange = Arrange::Columns;
};

// Menus: a flat list in order; level 0 entries are the menu bar's popups,
// level 1 their items. An item with text nullptr is a separator. Shortcuts
// come from the accelerator table.
struct MenuItemDef {
    int level;
    int id;
    const char* text;
};

// Toolbars: a command (0: a separator) and the name of its button, for a
// command that has no menu entry to take the name from.
struct ToolbarButtonDef {
    int id;
    const char* name = nullptr;
};

struct AcceleratorDef {
    const char* keys;  // Qt key sequence text, e.g. "Ctrl+O"
    int id;
};

}  // namespace zel::ui

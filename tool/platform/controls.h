// Controls addressed by their numeric ids, one registry per window (the
// control panel and each dialog), as the application's code expects of its
// dialog items. Every accessor may be called from any thread: calls from a
// worker run on the GUI thread and the worker waits for them.
#pragma once

#include "dialog_template.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

namespace zel::ui {

// The character format a rich edit's whole text is given.
struct RichTextFormat {
    std::string face;         // font family
    int twips = 200;          // height in twentieths of a point
    std::uint32_t bgr = 0;    // Windows colour 0x00BBGGRR
    bool bold = false;
};

// What the user did to a control.
enum class Notify { Clicked, SelChange, EditChange };

using NotifyHandler = std::function<void(int id, Notify code)>;

// Holder of a control's text when the widget only mirrors it (the log).
class TextStore {
public:
    virtual ~TextStore() = default;
    virtual std::string Text() const = 0;
    virtual void Replace(std::string_view text) = 0;
};

class ControlRegistry {
public:
    explicit ControlRegistry(std::string window_name);
    ~ControlRegistry();
    ControlRegistry(const ControlRegistry&) = delete;
    ControlRegistry& operator=(const ControlRegistry&) = delete;

    const std::string& WindowName() const { return name_; }

    // Registers a widget under its id and connects its user actions.
    void Add(int id, QWidget* widget, Ctl kind);
    bool Has(int id) const;
    Ctl Kind(int id) const;
    std::vector<int> Ids() const;
    QWidget* Widget(int id) const;  // for the platform layer and tests

    // Handler of clicks, selection changes and edits made by the user; the
    // setters below never call it.
    void SetNotifyHandler(NotifyHandler handler) { handler_ = std::move(handler); }

    // GetText and SetText of id go to store instead of the widget.
    void AttachStore(int id, TextStore* store) { stores_[id] = store; }

    std::string GetText(int id) const;
    void SetText(int id, std::string_view text);
    bool IsChecked(int id) const;
    void SetCheck(int id, bool on);

    int GetCurSel(int id) const;  // -1 when nothing is selected
    void SetCurSel(int id, int index);  // -1 clears the selection
    // Selects the first entry that begins with prefix; returns its index or -1.
    int SelectString(int id, std::string_view prefix);
    void ResetContent(int id);
    void AddString(int id, std::string_view text);
    int GetCount(int id) const;
    std::string GetLBText(int id, int index) const;

    void Enable(int id, bool on);
    bool IsEnabled(int id) const;
    void Show(int id, bool on);
    bool IsShown(int id) const;  // not hidden (the window itself may be hidden)

    // Rich edits: replaces the text and formats all of it.
    void SetRichText(int id, std::string_view text, const RichTextFormat& format);

    // Picture controls: shows the image file (BMP) at path centred in the
    // control; false, and the control unchanged, when the file cannot be read.
    bool SetPictureFile(int id, std::string_view path);
    bool HasPicture(int id) const;

    void SetLimitText(int id, int max_chars);
    void SetRange(int id, int low, int high);
    void SetPos(int id, int pos);

private:
    struct Entry {
        QWidget* widget;
        Ctl kind;
    };
    const Entry* Find(int id) const;
    void Raise(int id, Notify code) const;

    std::string name_;
    // Context of the widget connections: they end with the registry.
    std::unique_ptr<QObject> guard_;
    std::map<int, Entry> controls_;
    std::map<int, TextStore*> stores_;
    NotifyHandler handler_;
};

}  // namespace zel::ui

// Behaviour added to controls of a registry after they are built: a control
// that shows a picture drawn from a DrawList and reports the mouse over it
// (the stand-in for a static control painted by its dialog), and edits that
// filter the characters typed into them and report losing the focus. GUI
// thread only.
#pragma once

#include "controls.h"
#include "draw_list.h"

#include <functional>
#include <memory>
#include <string_view>

namespace zel::ui {

// The mouse over a chart: position relative to the control's top-left
// corner, whether the left button is held and whether the position lies
// inside the control (moves with the button held are reported outside too).
struct ChartMouse {
    int x = 0;
    int y = 0;
    bool leftHeld = false;
    bool inside = false;
};

class ChartHook {
public:
    // Takes over the painting of control id, which gets the fixed size
    // width x height.
    ChartHook(ControlRegistry& registry, int id, int width, int height);
    ~ChartHook();
    ChartHook(const ChartHook&) = delete;
    ChartHook& operator=(const ChartHook&) = delete;

    // The picture, drawn into an off-screen image of the control's size and
    // copied to the control at every repaint; repaints soon.
    void SetPicture(DrawList picture);

    void OnButtonDown(std::function<void(const ChartMouse&)> fn);
    void OnButtonUp(std::function<void(const ChartMouse&)> fn);
    void OnMove(std::function<void(const ChartMouse&)> fn);

    // The horizontal-resize cursor over the control, or the default one.
    void SetResizeCursor(bool on);

private:
    class Filter;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Characters typed into edit id reach it only when accept(text, caret
// column, character) is true. Keys without text (arrows, Delete) and the
// dialog's own keys (Tab, Enter, Escape) are not filtered.
void SetEditCharFilter(ControlRegistry& registry, int id,
                       std::function<bool(std::string_view text, int caret, char32_t ch)> accept);

// fn runs whenever edit id loses the keyboard focus.
void SetEditFocusOutHandler(ControlRegistry& registry, int id, std::function<void()> fn);

}  // namespace zel::ui

// The grey-level histogram dialog (146, "灰度直方图"): the histogram of the
// view's raw frame drawn in the chart 1054, two markers that bound the grey
// range shown (edits 1057 and 1058, or dragged with the mouse) and the grey
// value under the mouse with its share of the pixels.
#pragma once

#include "analysis.h"
#include "control_hooks.h"
#include "controls.h"
#include "modal_dialog.h"

#include <cstdint>
#include <span>

class QWidget;

class CHistogramDlg {
public:
    // The chart's size in pixels: the axes, labels and bars fit inside.
    static constexpr int kChartWidth = 300;
    static constexpr int kChartHeight = 310;

    CHistogramDlg(QWidget* parent, std::span<const std::uint16_t> frame);

    int DoModal();
    // Counts the frame into the histogram and draws it.
    void OnInitDialog();
    void DrawHistogram();
    void OnChangeLow();
    void OnChangeHigh();
    void OnLButtonDown(const zel::ui::ChartMouse& m);
    void OnLButtonUp();
    void OnMouseMove(const zel::ui::ChartMouse& m);

    zel::ui::ControlRegistry& Controls() { return dialog_.Controls(); }
    QWidget* Widget() { return dialog_.Widget(); }
    zel::HistogramMarkers Markers() const { return mouse_.Markers(); }
    const zel::Histogram& Counts() const { return histogram_; }

private:
    void ReadMarkerFields();
    void WriteMarkerFields();

    zel::ui::ModalDialog dialog_;
    zel::ui::ChartHook chart_;
    std::span<const std::uint16_t> frame_;
    zel::Histogram histogram_;
    zel::HistogramMouse mouse_;
};

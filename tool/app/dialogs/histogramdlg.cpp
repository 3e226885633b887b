/*
 * Shows the histogram of the view's frame and keeps the two range markers, their edits and the
 * chart in step. The frame is counted once when the dialog opens. From then on HistogramMouse owns
 * the markers: the edits feed it through ReadMarkerFields, and drags change it in OnMouseMove.
 * Every change redraws the chart and writes the normalised values back to the edits.
 */
#include "histogramdlg.h"

#include "res/resource.h"

#include <string>

CHistogramDlg::CHistogramDlg(QWidget* parent, std::span<const std::uint16_t> frame)
    : dialog_(zel::res::HistogramDialog(), parent),
      chart_(dialog_.Controls(), IDC_HIST_CHART, kChartWidth, kChartHeight),
      frame_(frame)
{
    dialog_.SetInitHandler([this] { OnInitDialog(); });
    Controls().SetNotifyHandler([this](int id, zel::ui::Notify code) {
        if (code != zel::ui::Notify::EditChange)
            return;
        if (id == IDC_HIST_LOW)
            OnChangeLow();
        else if (id == IDC_HIST_HIGH)
            OnChangeHigh();
    });
    chart_.OnButtonDown([this](const zel::ui::ChartMouse& m) { OnLButtonDown(m); });
    chart_.OnButtonUp([this](const zel::ui::ChartMouse&) { OnLButtonUp(); });
    chart_.OnMove([this](const zel::ui::ChartMouse& m) { OnMouseMove(m); });
}

int CHistogramDlg::DoModal() { return dialog_.DoModal(); }

void CHistogramDlg::OnInitDialog()
{
    histogram_ = zel::CountHistogram(frame_);
    DrawHistogram();
}

void CHistogramDlg::DrawHistogram() { chart_.SetPicture(zel::HistogramChart(histogram_, mouse_.Markers())); }

void CHistogramDlg::ReadMarkerFields()
{
    mouse_.SetMarkers(zel::NormaliseMarkers(zel::LeadingInteger(Controls().GetText(IDC_HIST_LOW)),
                                            zel::LeadingInteger(Controls().GetText(IDC_HIST_HIGH))));
}

void CHistogramDlg::WriteMarkerFields()
{
    // Only changed texts are written, so that the caret of the edit being
    // typed into stays where it is.
    const zel::HistogramMarkers m = mouse_.Markers();
    // Each pair is the edit's id and the marker value it shows.
    for (const auto& [id, value] : {std::pair{IDC_HIST_LOW, m.low}, std::pair{IDC_HIST_HIGH, m.high}}) {
        const std::string text = std::to_string(value);
        if (Controls().GetText(id) != text)
            Controls().SetText(id, text);
    }
}

// Either field: clamped, swapped when out of order, drawn and shown again.
void CHistogramDlg::OnChangeLow()
{
    // The order matters: read and normalise the edits, redraw, then write the normalised values
    // back.
    ReadMarkerFields();
    DrawHistogram();
    WriteMarkerFields();
}

// Both edits share one handler because ReadMarkerFields always reads both.
void CHistogramDlg::OnChangeHigh() { OnChangeLow(); }

void CHistogramDlg::OnLButtonDown(const zel::ui::ChartMouse& m) { mouse_.ButtonDown(m.x); }

void CHistogramDlg::OnLButtonUp() { mouse_.ButtonUp(); }

void CHistogramDlg::OnMouseMove(const zel::ui::ChartMouse& m)
{
    // Move reports whether the markers moved and, optionally, a readout of the grey value under
    // the mouse.
    const zel::HistogramMouse::MoveResult r = mouse_.Move(m.x, m.leftHeld, m.inside, histogram_);
    // The chart is redrawn only when a drag actually moved a marker.
    if (r.markersChanged) {
        WriteMarkerFields();
        DrawHistogram();
    }
    if (r.readout) {
        Controls().SetText(IDC_HIST_VALUE, std::to_string(r.readout->value));
        Controls().SetText(IDC_HIST_SHARE, zel::FormatFloat(r.readout->share));
    }
    // The cursor is updated on every move, inside the chart or not.
    chart_.SetResizeCursor(mouse_.ResizeCursor(m.x, m.inside));
}

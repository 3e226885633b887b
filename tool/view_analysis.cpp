// Noise analysis and the analysis dialogs: the noise worker and its dialog,
// the grey-level histogram, the red/blue-light combination, the subtraction
// of a dark frame from a bright one and the model information table.
#include "analysis.h"
#include "analysisdlgs.h"
#include "gui_thread.h"
#include "histogramdlg.h"
#include "mainfrm.h"
#include "models.h"
#include "noisedlg.h"
#include "pixelops.h"
#include "res/resource.h"
#include "view.h"
#include "view_canvas.h"

#include <algorithm>

void CZelViewView::OnNoiseMenu() { OnNoiseAnalysis(); }

void CZelViewView::OnNoiseAnalysis()
{
    CNoiseDlg dlg(frame_.Window().Widget(), Prompts(), frame_width_, frame_height_);
    if (dlg.DoModal() != zel::ui::kIdOk)
        return;
    // One analysis at a time: the settings of a running one stay as they are.
    WaitForNoiseWorker();
    noise_settings_ = zel::NoiseSettings{dlg.imagePath, frame_width_, frame_height_, dlg.frameCount,
                                         dlg.head,      dlg.later,    dlg.cnt};
    SetRawFilePath(dlg.imagePath);
    noise_output_path_ = zel::NoiseImagePath(dlg.imagePath);
    noise_worker_.Start([this, settings = noise_settings_](const std::atomic<bool>& stop) {
        NoiseWorker(settings, stop);
    });
    no_image_ = false;
}

int CZelViewView::NoiseWorker(zel::NoiseSettings settings, const std::atomic<bool>& stop)
{
    settings.stop = &stop;
    // The worker computes into its own frame; the view's raw frame changes
    // on the GUI thread only.
    std::vector<std::uint16_t> noise(static_cast<std::size_t>(settings.width) *
                                     static_cast<std::size_t>(settings.height));
    const zel::NoiseRun run = zel::RunNoiseAnalysis(settings, noise, Log());
    if (stop.load())
        return 1;
    zel::ui::RunOnGui([&] {
        if (!run.meanImagePath.empty())
            noise_output_path_ = run.meanImagePath;
        if (run.computed && frame_width_ == settings.width && frame_height_ == settings.height &&
            raw_frame_.size() >= noise.size()) {
            std::copy(noise.begin(), noise.end(), raw_frame_.begin());
            if (run.result)
                ShowAnalysisResult();
        }
    });
    if (!run.result) {
        Prompts().Message(run.result.message);
        return 1;
    }
    return 0;
}

void CZelViewView::WaitForNoiseWorker() { noise_worker_.Join(); }
void CZelViewView::StopNoiseWorker() { noise_worker_.StopAndJoin(); }

void CZelViewView::OnHistogramMenu() { OnHistogram(); }

void CZelViewView::OnHistogram()
{
    if (no_image_) {
        Prompts().Message(zel::kMsgOpenImageFirst);
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(frame_width_) * static_cast<std::size_t>(frame_height_);
    CHistogramDlg dlg(frame_.Window().Widget(), std::span<const std::uint16_t>(raw_frame_).first(
                                                    std::min(pixels, raw_frame_.size())));
    dlg.DoModal();
}

void CZelViewView::OnRedBlueImages()
{
    CRedJBlueDlg dlg(frame_.Window().Widget(), Prompts(), Log(), frame_width_, frame_height_, raw_frame_);
    if (dlg.DoModal() == zel::ui::kIdOk)
        ShowAnalysisResult();
}

void CZelViewView::SelectWholeCapturePattern()
{
    if (Panel().GetCurSel(IDC_CAPTURE_PATTERN) != zel::kPatternPart)
        return;
    Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternWhole);
    // Applied as if the user had chosen it.
    OnCmdMsg(IDC_CAPTURE_PATTERN, zel::ui::Notify::SelChange);
}

void CZelViewView::SubtractImageFiles(std::string_view darkPath, std::string_view brightPath)
{
    // The dark frame is read into a work copy of the frame's size.
    std::vector<std::uint16_t> work(raw_frame_.size());
    zel::SubtractImageFiles(darkPath, brightPath, frame_width_, frame_height_, work, raw_frame_, Prompts(), Log());
}

void CZelViewView::OnSeriesInfo()
{
    CDLGSOP dlg(frame_.Window().Widget());
    dlg.DoModal();
}

// The display keeps its committed window width and level; the frame is shown
// with them.
void CZelViewView::ShowAnalysisResult() { Canvas().Invalidate(); }

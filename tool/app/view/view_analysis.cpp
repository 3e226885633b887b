// Noise analysis and the analysis dialogs: the noise worker and its dialog,
// the grey-level histogram, the red/blue-light combination, the subtraction
// of a dark frame from a bright one and the model information table.
#include "analysis.h"
#include "analysisdlgs.h"
#include "gainmapdlg.h"
#include "gui_thread.h"
#include "histogramdlg.h"
#include "imagefile.h"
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
    CNoiseDlg dlg(frame_.Window().Widget(), Prompts(), FrameWidth(), FrameHeight());
    if (dlg.DoModal() != zel::ui::kIdOk)
        return;
    // One analysis at a time: the settings of a running one stay as they are.
    WaitForNoiseWorker();
    noise_settings_ = zel::NoiseSettings{dlg.imagePath, FrameWidth(), FrameHeight(), dlg.frameCount,
                                         dlg.head,      dlg.later,    dlg.cnt};
    SetRawFilePath(dlg.imagePath);
    noise_output_path_ = zel::NoiseImagePath(dlg.imagePath);
    noise_worker_.Start([this, settings = noise_settings_](const std::atomic<bool>& stop) {
        NoiseWorker(settings, stop);
    });
    SetNoImage(false);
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
        // The frame may have changed size (another model) while the worker ran.
        if (run.computed && FrameWidth() == settings.width && FrameHeight() == settings.height &&
            buffers_.raw.size() >= noise.size()) {
            std::copy(noise.begin(), noise.end(), buffers_.raw.begin());
            if (run.result)
                ShowWithDraggedLevels();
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
    if (NoImage()) {
        Prompts().Message(zel::kMsgOpenImageFirst);
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(FrameWidth()) * static_cast<std::size_t>(FrameHeight());
    const std::span<const std::uint16_t> raw = RawFrame();
    CHistogramDlg dlg(frame_.Window().Widget(), raw.first(std::min(pixels, raw.size())));
    dlg.DoModal();
}

void CZelViewView::OnRedBlueImages()
{
    CRedJBlueDlg dlg(frame_.Window().Widget(), Prompts(), Log(), FrameWidth(), FrameHeight(), RawFrame());
    if (dlg.DoModal() == zel::ui::kIdOk)
        ShowWithDraggedLevels();
}

void CZelViewView::SelectWholeCapturePattern()
{
    if (Panel().GetCurSel(IDC_CAPTURE_PATTERN) != zel::kPatternPart)
        return;
    Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternWhole);
    ApplyCapturePattern();
}

void CZelViewView::SubtractImageFiles(std::string_view darkPath, std::string_view brightPath)
{
    // The dark frame goes into the whole-frame work copy, the bright one into the raw frame.
    zel::SubtractImageFiles(darkPath, brightPath, FrameWidth(), FrameHeight(), buffers_.work, buffers_.raw,
                            Prompts(), Log());
}

void CZelViewView::SubtractImages()
{
    SelectWholeCapturePattern();
    CGainMapDlg dialog(frame_.Window().Widget(), prompter_,
                       zel::RawFrameBytes(geometry_.frameWidth, geometry_.frameHeight));
    if (dialog.DoModal() != zel::ui::kIdOk)
        return;
    SubtractImageFiles(dialog.darkPath, dialog.brightPath);
}

void CZelViewView::OnSeriesInfo()
{
    CDLGSOP dlg(frame_.Window().Widget());
    dlg.DoModal();
}

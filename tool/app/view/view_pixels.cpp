// The image commands on the raw frame: histogram equalisation, inversion,
// sharpening, emboss, bad-pixel correction and binarisation. Each works on
// the current frame size and shows its result through the window and level.
#include "badpixrevisedlg.h"
#include "frame_window.h"
#include "mainfrm.h"
#include "modal_dialog.h"
#include "pixelops.h"
#include "view.h"
#include "view_canvas.h"

bool CZelViewView::RequireImage()
{
    if (!NoImage())
        return true;
    prompter_.Message(zel::kMsgOpenImageFirst);
    return false;
}

void CZelViewView::OnEqualizeHistogram()
{
    if (!RequireImage())
        return;
    // The equalised frame goes to the work copy; the raw frame stays, so the
    // next redisplay shows it again.
    zel::EqualizeHistogram(buffers_.raw.data(), buffers_.raw.size(), buffers_.work.data());
    CommitWindowLevel(65535, 32768);
    MapWindowLevelFrame(WindowWidth(), WindowLevel());
    Canvas().Invalidate();
    Log().Append(zel::kLogEqualizeDone);
}

void CZelViewView::OnInvert()
{
    zel::InvertFrame(buffers_.raw.data(), buffers_.raw.size());
    window_level_.store(65535 - window_level_.load());
    ShowWithDraggedLevels();
}

void CZelViewView::OnSharpen()
{
    if (!RequireImage())
        return;
    // The sharpening itself is the pipeline's "Sharp" switch; the command
    // shows the frame as it is.
    MapWindowLevelRoi(WindowWidth(), WindowLevel());
    Canvas().Invalidate();
    Log().Append(zel::kLogSharpenDone);
}

void CZelViewView::OnEmboss()
{
    if (!RequireImage())
        return;
    zel::EmbossFrame(FrameWidth(), FrameHeight(), buffers_.raw.data());
    ProcessCutWindow();
    Redisplay();
    Log().Append(zel::kLogEmbossDone);
}

void CZelViewView::OnCorrectBadPixels()
{
    if (!RequireImage())
        return;
    CBadPixReviseDlg dialog(frame_.Window().Widget(), prompter_);
    dialog.threshold = zel::kBadPixelDefaultThreshold;
    if (dialog.DoModal() != zel::ui::kIdOk)
        return;
    zel::CorrectBadPixels(FrameWidth(), FrameHeight(), buffers_.raw.data(), dialog.threshold);
    ShowWithDraggedLevels();
    Log().Append(zel::kLogBadPixelsDone);
}

void CZelViewView::OnBinarize()
{
    if (!RequireImage())
        return;
    zel::CorrectBadPixels(FrameWidth(), FrameHeight(), buffers_.raw.data(), 0);
    zel::BinarizeFrame(FrameWidth(), FrameHeight(), buffers_.raw.data());
    ShowWithDraggedLevels();
    Log().Append(zel::kLogBinarizeDone);
}

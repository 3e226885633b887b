// Image files of the view: the raw-file viewer (open a file of frames of the
// current size, step through them with "←" and "→"), Save As of the raw
// frame, and the BMP and JPEG exports of the display bitmap.
#include <cstdio>
#include <filesystem>

#include "app.h"
#include "imagefile.h"
#include "mainfrm.h"
#include "modal_dialog.h"
#include "mydib.h"
#include "openfiledlg.h"
#include "res/resource.h"
#include "settings_commands.h"
#include "view.h"
#include "view_canvas.h"

namespace {

// A log line of a printf format with one path.
std::string WithPath(std::string_view format, const std::string& path)
{
    const int n = std::snprintf(nullptr, 0, std::string(format).c_str(), path.c_str());
    std::string text(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), std::string(format).c_str(), path.c_str());
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

// A name typed without an extension gets the one of the dialog's filter.
std::string WithExtension(std::string path, std::string_view extension)
{
    if (std::filesystem::path(path).extension().empty())
        path += extension;
    return path;
}

}  // namespace

// ---- the raw-file viewer --------------------------------------------------------

void CZelViewView::OpenRawFile()
{
    COpenFileDlg dialog(frame_.Window().Widget(), prompter_);
    dialog.m_width = std::to_string(FrameWidth());
    dialog.m_height = std::to_string(FrameHeight());
    if (dialog.DoModal() != zel::ui::kIdOk)
        return;
    OpenRawFileAt(dialog.m_path);
}

bool CZelViewView::OpenRawFileAt(const std::string& path)
{
    const zel::RawFileScan scan = zel::ScanRawFile(path, FrameWidth(), FrameHeight());
    if (!scan.result) {
        // A wrong size, or a file that cannot be read at all.
        prompter_.Message(scan.result.message);
        return false;
    }
    raw_frame_count_ = static_cast<int>(std::min<std::uint64_t>(scan.frameCount, INT32_MAX));
    raw_frame_index_ = 1;
    char count[24];
    std::snprintf(count, sizeof count, "/%d", raw_frame_count_);
    Panel().SetText(IDC_FRAME_COUNT, count);
    Panel().SetText(IDC_FRAME_NUMBER, "1");
    frame_.Flags().prevFrameDisabled.store(1);
    frame_.Flags().nextFrameDisabled.store(0);
    LoadRawFrame(path, 1, false);
    Redisplay();
    frame_.App().AddToRecentFileList(path);
    return true;
}

bool CZelViewView::LoadRawFrame(const std::string& path, int n, bool showNumber)
{
    raw_file_path_ = path;
    SetNoImage(false);
    if (showNumber)
        Panel().SetText(IDC_FRAME_NUMBER, std::to_string(n));
    else
        Log().Append(WithPath(zel::kLogOpenFileFormat, path));
    if (n < 1)
        return false;
    // A frame that cannot be read leaves the raw frame as it was.
    return static_cast<bool>(
        zel::ReadRawFrame(path, FrameWidth(), FrameHeight(), static_cast<std::uint64_t>(n), RawFrame()));
}

void CZelViewView::PreviousFrame()
{
    LoadAndMapFrame(zel::PreviousFrameStep(zel::PanelNumber(Panel().GetText(IDC_FRAME_NUMBER)),
                                           static_cast<std::uint64_t>(std::max(raw_frame_count_, 0))));
}

void CZelViewView::NextFrame()
{
    LoadAndMapFrame(zel::NextFrameStep(zel::PanelNumber(Panel().GetText(IDC_FRAME_NUMBER)),
                                       static_cast<std::uint64_t>(std::max(raw_frame_count_, 0))));
}

// Loads the frame a step of "←" or "→" chose and maps it with the window
// width and level in use (drag offsets included); a wrong frame number is
// refused and the edit starts again at 1.
void CZelViewView::LoadAndMapFrame(const zel::FrameStep& step)
{
    if (!step.ok) {
        prompter_.Message(zel::kMsgFrameNumberWrong);
        Panel().SetText(IDC_FRAME_NUMBER, "1");
        return;
    }
    raw_frame_index_ = static_cast<int>(step.frame);
    LoadRawFrame(raw_file_path_, raw_frame_index_, true);
    if (step.previousEnabled)
        frame_.Flags().prevFrameDisabled.store(*step.previousEnabled ? 0 : 1);
    if (step.nextEnabled)
        frame_.Flags().nextFrameDisabled.store(*step.nextEnabled ? 0 : 1);
    ShowWithDraggedLevels();
}

// ---- saving and exports --------------------------------------------------------

void CZelViewView::SaveRawAs()
{
    const std::optional<std::string> chosen = prompter_.SaveFile(zel::kSaveRawTitle, zel::kRawFileFilter, {});
    if (!chosen)
        return;
    const std::string path = WithExtension(*chosen, ".raw");
    const std::span<const std::uint16_t> raw = RawFrame();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(raw.data()),
                                              zel::RawFrameBytes(FrameWidth(), FrameHeight()));
    if (!zel::WriteWholeFile(path, bytes)) {
        prompter_.Message(zel::kMsgSaveRawFailed);
        return;
    }
    Log().Append(WithPath(zel::kLogRawSavedFormat, path));
}

namespace {

// Asks where to export the display bitmap, writes it there with save and
// logs the success; a failure is shown in a box and not logged.
void ExportPicture(zel::Prompter& prompter, zel::LogSink& log, const zel::MyDib& dib, std::string_view title,
                   std::string_view filter, std::string_view extension, std::string_view logFormat,
                   zel::IoResult (*save)(const zel::MyDib&, const std::filesystem::path&))
{
    const std::optional<std::string> chosen = prompter.SaveFile(title, filter, {});
    if (!chosen)
        return;
    const std::string path = WithExtension(*chosen, extension);
    if (const zel::IoResult saved = save(dib, path); !saved) {
        prompter.Message(saved.message);
        return;
    }
    log.Append(WithPath(logFormat, path));
}

zel::IoResult SaveBmp(const zel::MyDib& dib, const std::filesystem::path& path) { return dib.SaveFile(path); }

}  // namespace

void CZelViewView::ExportBmp()
{
    const zel::MyDib dib(DisplayStride(), FrameHeight(), DisplayBitmap());
    ExportPicture(prompter_, Log(), dib, zel::kSaveBmpTitle, zel::kBmpFileFilter, ".bmp", zel::kLogBmpSavedFormat,
                  SaveBmp);
}

void CZelViewView::ExportJpeg()
{
    const zel::MyDib dib(DisplayStride(), FrameHeight(), DisplayBitmap());
    ExportPicture(prompter_, Log(), dib, zel::kSaveJpegTitle, zel::kJpegFileFilter, ".jpg", zel::kLogJpegSavedFormat,
                  zel::ExportJpeg);
}

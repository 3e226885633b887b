// Offset and gain tables: loading them from the calibration files or the
// module as the panel selects, correcting frames with them, creating the
// calibration files from a dark and a bright frame, and the tables kept in
// the module.
#include "calibration.h"
#include "caltable_io.h"
#include "frame_window.h"
#include "gainmapdlg.h"
#include "imagefile.h"
#include "log_format.h"
#include "mainfrm.h"
#include "modal_dialog.h"
#include "res/resource.h"
#include "view.h"

namespace {

std::size_t ModelTableEntries(const zel::ModelGeometry& g)
{
    return static_cast<std::size_t>(g.model.windowWidth) * static_cast<std::size_t>(g.model.windowHeight);
}

}  // namespace

bool CZelViewView::LoadCalibration(int modelIndex)
{
    zel::ui::ControlRegistry& panel = Panel();
    const zel::CalibrationLoadPlan plan =
        zel::PlanCalibrationLoad(capture_start_flag_, panel.GetCurSel(IDC_CORRECTION),
                                 panel.GetCurSel(IDC_GAIN_MODE), panel.GetCurSel(IDC_GAIN_FROM));
    if (plan.fromModule)
        return ReadCalibrationFromModule(modelIndex);
    std::filesystem::path failedPath;
    const zel::IoResult loaded = zel::LoadCalibrationFiles(plan, start_folder_, geometry_, buffers_, &failedPath);
    if (!loaded) {
        // The box alone does not say which file is meant: the log does.
        if (loaded.message == zel::kMsgTableFileMissing)
            Log().Append(zel::FormatOne(zel::kLogTableFileMissingFormat, failedPath.string()));
        prompter_.Message(loaded.message);
    }
    return static_cast<bool>(loaded);
}

bool CZelViewView::ApplyFlatField()
{
    zel::ui::ControlRegistry& panel = Panel();
    const zel::CorrectionMode mode =
        zel::SelectCorrection(capture_start_flag_, panel.GetCurSel(IDC_CORRECTION), panel.GetCurSel(IDC_GAIN_MODE));
    // A touch window that does not lie inside the tables is left uncorrected
    // rather than read from outside them.
    zel::ApplyFlatField(mode, geometry_, touch_x_, touch_y_, buffers_.raw, buffers_.offset, buffers_.gain);
    return true;
}

bool CZelViewView::CreateCalibrationFiles()
{
    return zel::CreateCalibrationFiles(start_folder_, geometry_, buffers_, Log());
}

void CZelViewView::CreateOffsetGainFromFiles()
{
    if (geometry_.capturePattern != zel::kPatternWhole) {
        Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternWhole);
        ApplyCapturePattern();
    }
    CGainMapDlg dialog(frame_.Window().Widget(), prompter_,
                       zel::RawFrameBytes(geometry_.frameWidth, geometry_.frameHeight));
    if (dialog.DoModal() != zel::ui::kIdOk)
        return;
    const zel::OffsetGainCommandResult result = zel::CreateOffsetGainFromFiles(
        dialog.darkPath, dialog.brightPath, start_folder_, geometry_, buffers_, Log());
    if (!result.box.empty()) {
        prompter_.Message(result.box);
        return;
    }
    if (result.filesCreated)
        frame_.Flags().correctionLocked.store(0);
}

bool CZelViewView::WriteTableToModule(std::span<const std::uint16_t> table, std::uint8_t kind)
{
    return zel::WriteTableToModule(link_, zel::TableBytes(table), kind);
}

bool CZelViewView::ReadTableFromModule(std::span<std::uint16_t> dest, std::uint8_t kind, int modelIndex)
{
    return zel::ReadTableFromModule(link_, kind, modelIndex, dest) == zel::TableReadStatus::Ok;
}

bool CZelViewView::ReadCalibrationFromModule(int modelIndex)
{
    const std::size_t entries = ModelTableEntries(geometry_);
    if (buffers_.gain.size() < entries || buffers_.offset.size() < entries)
        return false;
    return zel::ReadCalibrationFromModule(link_, modelIndex, std::span(buffers_.gain).first(entries),
                                          std::span(buffers_.offset).first(entries));
}

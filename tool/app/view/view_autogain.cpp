// The automatic-gain worker: with the sensor under a black box it captures a
// dark series, with the reflecting glass a bright series; the averages of
// frames 7 to 12 become the offset table and, through the calibration
// files, the gain table, which the run stores in the module when the
// panel's "Gain in" list says so. The series are kept in "RawImages/RL.raw"
// and "RawImages/RH.raw".
#include "caltable.h"
#include "capture_run.h"
#include "globals.h"
#include "imagefile.h"
#include "res/resource.h"
#include "view.h"

#include <algorithm>
#include <new>

namespace {

std::span<const std::uint8_t> Bytes(std::span<const std::uint16_t> pixels)
{
    return {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size_bytes()};
}

}  // namespace

void CZelViewView::OnAutoGain()
{
    if (!link_.RequireOpen(prompter_))
        return;
    if (zel::CaptureState.load() == 1 || run_worker_.Running() || stopping_run_.load())
        return;
    // The references are whole frames.
    SelectWholeCapturePattern();
    // The run holds the state at 1, so that Stop and the closing view end it
    // between two frames.
    zel::CaptureState.store(1);
    StartWorker(&CZelViewView::AutoGainWorker);
}

void CZelViewView::AutoGainWorker()
{
    RunSettings run;
    run.darkL = Panel().IsChecked(IDC_DARK_L);
    Log().Clear();
    const std::optional<zel::Voltages> voltages = ReadPanelVoltages();
    if (!voltages || !link_.RequireOpen(prompter_, zel::kTextPleaseOpenDeviceLower) || !SendSizeSetting() ||
        !SendSpiSetting() || !SendVolSetting(*voltages)) {
        zel::CaptureState.store(2);
        return;
    }
    run.captureArgument = zel::PanelNumber(Panel().GetText(IDC_CAPTURE_ARG));
    run.captureType = geometry_.modelIndex;
    LockCaptureControls();
    run.keepPowered = Panel().IsChecked(IDC_KEEP_POWER);
    const bool storeInModule = Panel().GetCurSel(IDC_GAIN_IN) != 0;

    Log().Append(zel::kLogAutoGainStart);
    const std::size_t pixels = static_cast<std::size_t>(FrameWidth()) * static_cast<std::size_t>(FrameHeight());
    std::vector<std::uint16_t> series, dark, bright;
    try {
        series.assign(pixels * zel::kReferenceFrames, 0);
        dark.assign(pixels, 0);
        bright.assign(pixels, 0);
    } catch (const std::bad_alloc&) {
        UnlockCaptureControls();
        return;
    }
    // Frames 7 to 12 of a series.
    const std::span<const std::uint16_t> averaged =
        std::span<const std::uint16_t>(series).subspan(pixels * zel::kAveragedFirst, pixels * zel::kAveragedFrames);

    // One reference: the box, the series, its file and the average of
    // frames 7 to 12, which is left in the raw frame.
    const auto reference = [&](bool isDark, std::vector<std::uint16_t>& average) {
        if (prompter_.Message(isDark ? zel::kMsgReferenceLow : zel::kMsgReferenceHigh, zel::MsgButtons::OkCancel) !=
            zel::MsgAnswer::Ok)
            return false;
        Log().Append(isDark ? zel::kLogReferenceLow : zel::kLogReferenceHigh);
        if (!CaptureReferenceSeries(run, isDark, series))
            return false;
        zel::WriteFileAtomically(isDark ? zel::DarkReferenceFile(start_folder_) : zel::BrightReferenceFile(start_folder_),
                                 Bytes(series));
        zel::AverageFrames(averaged, pixels, zel::kAveragedFrames, average);
        std::copy(average.begin(), average.end(), buffers_.raw.begin());
        return true;
    };

    // The run, up to its end: a Cancel, a failure or the tables done.
    [&] {
        if (!reference(true, dark))
            return;
        Redisplay();
        std::fill(series.begin(), series.end(), 0);
        if (!reference(false, bright))
            return;
        UpdateWindowLevel(Panel().IsChecked(IDC_WW_LOCK), Panel().IsChecked(IDC_WL_LOCK));

        // The offset table is the model's effective window of the dark average.
        const zel::ModelGeometry& g = geometry_;
        if (!zel::CutWindow(dark, g.frameWidth, g.frameHeight, g.windowX, g.windowY, g.model.windowWidth,
                            g.model.windowHeight, buffers_.offset))
            return;
        // Tables whose files could not be written are neither stored in the
        // module nor reported as created.
        if (!CreateCalibrationFiles())
            return;
        if (storeInModule && !StoreTablesInModule(run))
            return;
        Log().Append(zel::kLogGainCreated);
        if (run.keepPowered)
            SetPower(false);
    }();
    UnlockCaptureControls();
}

bool CZelViewView::CaptureReferenceSeries(const RunSettings& run, bool dark, std::vector<std::uint16_t>& series)
{
    // Kept powered: switched on once, before the dark series, and off after
    // the tables are done.
    if (dark && run.keepPowered && !SetPower(true))
        return false;
    const std::size_t pixels = static_cast<std::size_t>(FrameWidth()) * static_cast<std::size_t>(FrameHeight());
    for (int n = 0; n < zel::kReferenceFrames; ++n) {
        if (zel::CaptureState.load() != 1) {
            Log().Append(zel::kLogCaptureStop);
            return false;
        }
        if (!run.keepPowered && !SetPower(true))
            return false;
        const std::uint64_t t0 = clock_.NowMs();
        if (!CaptureFrame(run.captureArgument, run.captureType))
            return false;
        const std::uint64_t t1 = clock_.NowMs();
        if (!run.keepPowered && !SetPower(false))
            return false;
        Log().Append(zel::FormatRunText(zel::kLogReferenceTimeFormat, static_cast<int>(t1 - t0)));
        if (run.darkL)
            LevelRowBaseline();
        Redisplay();
        std::copy_n(buffers_.raw.begin(), pixels, series.begin() + static_cast<std::ptrdiff_t>(pixels * n));
    }
    return true;
}

bool CZelViewView::StoreTablesInModule(const RunSettings& run)
{
    if (!run.keepPowered && !SetPower(true))
        return false;
    const std::size_t entries = static_cast<std::size_t>(geometry_.model.windowWidth) *
                                static_cast<std::size_t>(geometry_.model.windowHeight);
    if (buffers_.gain.size() < entries || buffers_.offset.size() < entries)
        return false;
    // The offset table is stored only after the gain table was.
    if (!WriteTableToModule(std::span(buffers_.gain).first(entries), zel::kTableKindGain) ||
        !WriteTableToModule(std::span(buffers_.offset).first(entries), zel::kTableKindOffset))
        return false;
    AppendLog(zel::kLogGainWriteOk);
    return run.keepPowered || SetPower(false);
}

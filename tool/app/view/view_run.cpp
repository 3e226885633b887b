// The capture worker and the run's controls: the start buttons of the four
// kinds of run (capture, enrol, verify, image collection), Stop, the "save"
// check box, the locked and unlocked controls, and the worker itself, which
// sends the settings, loads the calibration and then captures, corrects,
// processes and shows frames until the count, Stop, the test bench or a
// failure ends the run.
//
// The worker is a real thread owned by the view (StartWorker) and joined by
// StopRunWorker before the view or its buffers go away. Every control it reads
// or writes and every box it shows goes through the platform layer, which
// carries the call over to the GUI thread.
#include "capture_run.h"
#include "bench_state.h"
#include "globals.h"
#include "gui_thread.h"
#include "imagefile.h"
#include "mainfrm.h"
#include "nocase_files.h"
#include "res/resource.h"
#include "view.h"
#include "zelfp_mirrel.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr std::string_view kMsgMaxFingerStart = "Max finger limit!";
constexpr std::string_view kMsgNoTemplate = "No template!";

// Writes the busy flags of a run: Stop on, the run's other controls off, or
// the reverse.
void SetRunFlags(CommandFlags& flags, bool locked)
{
    const std::uint8_t busy = locked ? 1 : 0;
    flags.idle.store(locked ? 0 : 1);
    flags.gainFirmwareLocked.store(busy);
    flags.captureLocked.store(busy);
    flags.openLocked.store(busy);
    flags.settingLocked.store(busy);
}

}  // namespace

// ---- start, stop and the controls of a run ----------------------------------------

void CZelViewView::OnCapture() { StartCaptureRun(1, 0); }
void CZelViewView::OnCaptureWindow() { StartCaptureRun(1, 1); }
void CZelViewView::OnEnroll() { StartCaptureRun(2, 1); }
void CZelViewView::OnVerify() { StartCaptureRun(3, 1); }
void CZelViewView::OnCollectImages() { StartCaptureRun(4, 0); }

bool CZelViewView::BenchAllowsRun(int testMode)
{
    switch (testMode) {
    case 2:
    case 4:
        if (zel::TemplateCount >= zel::kMaxTemplates) {
            prompter_.Message(kMsgMaxFingerStart);
            return false;
        }
        return true;
    case 3: {
        if (zel::TemplateCount <= 0) {
            prompter_.Message(kMsgNoTemplate);
            return false;
        }
        // Every verify run starts a result file of its own.
        std::error_code ec;
        std::filesystem::remove(zel::ResolvePathNoCase(zel::ResultCsvPath), ec);
        return true;
    }
    default:
        return true;
    }
}

void CZelViewView::StartCaptureRun(int testMode, int captureStartFlag)
{
    if (!link_.RequireOpen(prompter_))
        return;
    // One run at a time, also while the automatic-gain worker runs.
    if (zel::CaptureState.load() == 1 || run_worker_.Running() || stopping_run_.load())
        return;
    if (!BenchAllowsRun(testMode))
        return;
    capture_start_flag_ = captureStartFlag;
    zel::TestMode.store(testMode);
    // Enrol and verify capture the touch window.
    if ((testMode == 2 || testMode == 3) && geometry_.capturePattern == zel::kPatternWhole) {
        Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternPart);
        ApplyCapturePattern();
    }
    // The run is active from here on: a Stop made before the worker has
    // started is not lost, and the model cannot change under the worker.
    zel::CaptureState.store(1);
    StartWorker(&CZelViewView::CaptureWorker);
}

void CZelViewView::StartWorker(void (CZelViewView::*procedure)())
{
    // The runs stop through CaptureState rather than the worker's own flag.
    run_worker_.Start([this, procedure](const std::atomic<bool>&) { (this->*procedure)(); });
}

void CZelViewView::StopRunWorker()
{
    // The worker stops at its next test of the run state; the GUI thread
    // keeps serving its calls while it is joined.
    zel::CaptureState.store(2);
    stopping_run_.store(true);
    run_worker_.StopAndJoin();
    stopping_run_.store(false);
}

void CZelViewView::OnStop() { zel::CaptureState.store(2); }

void CZelViewView::OnSaveCheck() { save_received_frames_ = Panel().IsChecked(IDC_SAVE); }

void CZelViewView::LockCaptureControls()
{
    SetRunFlags(frame_.Flags(), true);
    zel::ui::RunOnGui([this] { frame_.OnUpdateCommandUI(); });
}

void CZelViewView::UnlockCaptureControls()
{
    SetRunFlags(frame_.Flags(), false);
    zel::CaptureState.store(2);
    zel::ui::RunOnGui([this] { frame_.OnUpdateCommandUI(); });
}

// ---- the worker ----------------------------------------------------------------------

void CZelViewView::CaptureWorker()
{
    zel::EnrollStepCount = 0;
    zel::VerifyAttemptCount = 0;
    zel::VerifyPassCount = 0;
    zel::EnrollTemplate.fill(0xFF);
    Log().Clear();
    if (zel::CaptureState.load() != 1)
        return;

    // The touch window must lie inside the model's effective window.
    const int touchX = zel::PanelNumber(Panel().GetText(IDC_TOUCH_X));
    const int touchY = zel::PanelNumber(Panel().GetText(IDC_TOUCH_Y));
    const zel::TouchOriginCheck origin = zel::CheckTouchOrigin(geometry_.model, touchX, touchY);
    if (origin != zel::TouchOriginCheck::Ok) {
        if (origin == zel::TouchOriginCheck::Negative)
            Log().Append(zel::FormatRunText(zel::kLogTouchNegativeFormat, touchX, touchY));
        prompter_.Message(zel::kMsgTouchOutOfLimit);
        zel::CaptureState.store(2);
        return;
    }
    SetTouchOrigin(touchX, touchY);

    const std::optional<zel::Voltages> voltages = ReadPanelVoltages();
    if (!voltages || !link_.RequireOpen(prompter_, zel::kTextPleaseOpenDeviceLower)) {
        zel::CaptureState.store(2);
        return;
    }

    // Enrol, verify and image collection run on the test settings.
    if (zel::TestMode.load() != 1) {
        zel::ui::ControlRegistry& panel = Panel();
        panel.SetCheck(IDC_TOUCH, true);
        panel.SetCheck(IDC_DARK_L, false);
        panel.SetCheck(IDC_SAVE, false);
        panel.SetCheck(IDC_CONTINUOUS, false);
        panel.SetCurSel(IDC_GAIN_FROM, 0);
        panel.SetCurSel(IDC_CORRECTION, 2);
        panel.SetCheck(IDC_STRIP_L, true);
    }

    RunSettings run;
    run.save = Panel().IsChecked(IDC_SAVE);
    if (run.save) {
        const std::optional<std::string> path = prompter_.SaveFile(zel::kSaveRawTitle, zel::kRawFileFilter, {});
        if (!path) {
            UnlockCaptureControls();
            return;
        }
        run.rawFile = *path;
        zel::ui::RunOnGui([this, &path] { raw_file_path_ = *path; });
    }
    run.keepPowered = Panel().IsChecked(IDC_KEEP_POWER);

    if (!SendSizeSetting() || !SendSpiSetting() || !SendVolSetting(*voltages)) {
        zel::CaptureState.store(2);
        return;
    }

    run.captureArgument = zel::PanelNumber(Panel().GetText(IDC_CAPTURE_ARG));
    run.captureType = geometry_.modelIndex;
    run.touch = Panel().IsChecked(IDC_TOUCH);
    run.darkL = Panel().IsChecked(IDC_DARK_L);

    // Touch cycles capture the window at the touch origin.
    if (run.touch && geometry_.capturePattern == zel::kPatternWhole) {
        Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternPart);
        ApplyCapturePattern();
    }

    if (!SetPower(true)) {
        zel::CaptureState.store(2);
        return;
    }
    LockCaptureControls();
    if (!LoadCalibration(run.captureType) || (!run.keepPowered && !SetPower(false))) {
        UnlockCaptureControls();
        return;
    }

    const RunEnd end = run.touch ? TouchRun(run) : ContinuousRun(run);
    if (end != RunEnd::Failed && run.keepPowered)
        SetPower(false);
    UnlockCaptureControls();
}

CZelViewView::RunEnd CZelViewView::ContinuousRun(const RunSettings& run)
{
    const int count = zel::PanelNumber(Panel().GetText(IDC_FRAME_TOTAL));
    const bool whole = geometry_.capturePattern == zel::kPatternWhole;
    for (int n = 1; n <= count; ++n) {
        if (const std::optional<RunEnd> end = PrepareFrame(run))
            return *end;
        const std::uint64_t t0 = clock_.NowMs();
        const bool captured = whole ? CaptureFrame(run.captureArgument, run.captureType)
                                    : CaptureFrameWithCurrent(run.captureArgument, run.captureType);
        if (!captured)
            return RunEnd::Failed;
        if (run.darkL)
            LevelRowBaseline();
        const std::uint64_t t1 = clock_.NowMs();
        WriteWorkingFile(0);
        Log().Append(zel::FormatRunText(zel::kLogFrameCapturedFormat, n, static_cast<int>(t1 - t0)));
        ApplyFlatField();
        WriteWorkingFile(1);
        ProcessCutWindow();
        WriteWorkingFile(2);
        Redisplay();
        WriteWorkingFile(3);
        Log().Append(std::to_string(WindowLevel()) + "\r\n");
        if (n % zel::kContinuousLogFrames == 0)
            Log().Clear();
        if (run.save && !zel::AppendRawFrame(run.rawFile, FrameWidth(), FrameHeight(), RawFrame())) {
            Log().Append(zel::kLogRunFileOpenFailed);
            return RunEnd::Failed;
        }
        if (!run.keepPowered && !SetPower(false))
            return RunEnd::Failed;
    }
    return RunEnd::Completed;
}

CZelViewView::RunEnd CZelViewView::TouchRun(const RunSettings& run)
{
    const FingerConverter convert = finger_converter_ ? finger_converter_ : &convertto8bit;
    int cycle = 0;
    while (zel::CaptureState.load() == 1) {
        if (!WaitForFingerStatus(0))
            return RunEnd::Failed;
        if (const std::optional<RunEnd> end = PrepareFrame(run))
            return *end;
        const std::uint64_t t0 = clock_.NowMs();
        if (!CaptureFrameWithCurrent(run.captureArgument, run.captureType))
            return RunEnd::Failed;
        ShowTestResult(true, "");
        if (run.darkL)
            LevelRowBaseline();
        const std::uint64_t t1 = clock_.NowMs();
        Log().Append(zel::FormatRunText(zel::kLogTouchCapturedFormat, static_cast<int>(t1 - t0)));

        std::copy(buffers_.raw.begin(), buffers_.raw.end(), buffers_.uncorrected.begin());
        ApplyFlatField();
        std::copy(buffers_.raw.begin(), buffers_.raw.end(), buffers_.corrected.begin());
        ProcessCutWindow();
        Redisplay();
        if (!run.keepPowered && !SetPower(false))
            return RunEnd::Failed;

        zel::FingerCrop16 source = FingerImage16();
        const int converted = convert(source.data(), zel::kFingerSide, zel::kFingerSide, finger_image8_.data());
        if (converted != 0) {
            Log().Append(zel::FormatRunText(zel::kLogConvertErrorFormat, converted));
            return RunEnd::Failed;
        }
        if (++cycle % zel::kTouchLogCycles == 0)
            Log().Clear();

        switch (zel::TestMode.load()) {
        case 4:
            if (!CollectImages())
                return RunEnd::Failed;
            break;
        case 2:
            if (!EnrollStep()) {
                zel::CaptureState.store(2);
                return RunEnd::Failed;
            }
            break;
        case 3:
            if (VerifyStep() == -1)
                return RunEnd::Failed;
            break;
        default: break;
        }

        if (run.save && !zel::AppendRawFrame(run.rawFile, FrameWidth(), FrameHeight(), RawFrame())) {
            Log().Append(zel::kTextFileOpenFailed);
            return RunEnd::Failed;
        }
        if (!WaitForFingerStatus(1))
            return RunEnd::Failed;
    }
    return RunEnd::Completed;
}

std::optional<CZelViewView::RunEnd> CZelViewView::PrepareFrame(const RunSettings& run)
{
    if (zel::CaptureState.load() != 1) {
        Log().Append(zel::kLogCaptureStop);
        return RunEnd::Stopped;
    }
    if (!run.keepPowered && !SetPower(true))
        return RunEnd::Failed;
    return std::nullopt;
}

bool CZelViewView::WaitForFingerStatus(int wanted)
{
    // Each query is bounded by the link's transfer time-out; a Stop ends the
    // wait at the next query.
    while (zel::CaptureState.load() == 1) {
        const int status = QueryCaptureStatus();
        if (status == wanted)
            return true;
        if (status != 0 && status != 1)
            return false;
        clock_.SleepMs(zel::kFingerPollPauseMs);
    }
    return true;
}

bool CZelViewView::CollectImages()
{
    const int counter = zel::PanelNumber(Panel().GetText(IDC_IMAGE_COUNT));
    const zel::CollectedImageFiles files = zel::CollectedFiles(start_folder_, counter);
    // Images collected into a folder that does not exist would be lost.
    std::error_code ec;
    std::filesystem::create_directories(files.corrected.parent_path(), ec);

    const int w = FrameWidth();
    const int h = FrameHeight();
    zel::IoResult written = zel::WriteRawFrame(files.uncorrected, w, h, buffers_.uncorrected);
    if (written)
        written = zel::WriteRawFrame(files.corrected, w, h, buffers_.corrected);
    if (written)
        written = zel::WriteRawFrame(files.finger16, zel::kFingerSide, zel::kFingerSide, FingerImage16());
    if (written)
        written = zel::WriteRawFrame(files.fingerOrg16, zel::kFingerSide, zel::kFingerSide, FingerImageOrg16());
    if (written)
        written = zel::SaveBitmapFile(files.finger8, finger_image8_, zel::kFingerSide, zel::kFingerSide);
    if (!written) {
        // The run stops rather than go on collecting images it cannot keep.
        prompter_.Message(written.message);
        return false;
    }

    const long long next = counter + 1LL;
    Panel().SetText(IDC_IMAGE_COUNT, std::to_string(next));
    if (zel::AsksForNextFinger(static_cast<int>(next % 10)))
        prompter_.Message(zel::kMsgNextFinger);
    return true;
}

void CZelViewView::WriteWorkingFile(int stage)
{
    // Rewritten for every frame; a failure is not reported.
    zel::WriteRawFrame(std::filesystem::path(start_folder_) / zel::kWorkingFiles[stage], FrameWidth(), FrameHeight(),
                       RawFrame());
}

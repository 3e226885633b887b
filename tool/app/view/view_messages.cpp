// The view's message map: which handler serves which panel control and menu
// command. Commands listed with OnNothing exist but have no effect.
#include "res/resource.h"
#include "view.h"

namespace {

using zel::ui::Notify;
using V = CZelViewView;

constexpr ViewMessage kMessageMap[] = {
    // The module connection and the manual page exchange.
    {IDC_RESTART_USB, Notify::Clicked, &V::RestartDevice},
    {IDC_SEND, Notify::Clicked, &V::SendHexText},
    {IDC_OPEN_CLOSE, Notify::Clicked, &V::ToggleDevice},
    {IDC_RECEIVE, Notify::Clicked, &V::ReceivePages},

    // Sensor shape: menu and panel call the same handlers.
    {ID_SHAPE_ROUND, Notify::Clicked, &V::OnShapeRound},
    {ID_SHAPE_RACETRACK, Notify::Clicked, &V::OnShapeRacetrack},
    {IDC_RADIO_ROUND, Notify::Clicked, &V::OnShapeRound},
    {IDC_RADIO_RACETRACK, Notify::Clicked, &V::OnShapeRacetrack},

    // Model, capture pattern and the module's settings.
    {IDC_MODEL, Notify::SelChange, &V::SelectModel},
    {IDC_CAPTURE_PATTERN, Notify::SelChange, &V::OnCapturePatternChange},
    {IDC_DEVICE_SETTING, Notify::Clicked, &V::ApplyDeviceSettings},
    {IDC_LIGHT1_SET, Notify::Clicked, &V::SetLight1Rank},
    {IDC_LIGHT2_SET, Notify::Clicked, &V::SetLight2Rank},
    {ID_FIRMWARE_VERSION, Notify::Clicked, &V::OnFirmwareVersion},

    // Electrical tests.
    {IDC_ELEC_TEST, Notify::Clicked, &V::RunElectricTest},
    {IDC_POWER_ON, Notify::Clicked, &V::OnPowerOn},
    {IDC_POWER_OFF, Notify::Clicked, &V::OnPowerOff},
    {IDC_SWITCH_VCOM, Notify::Clicked, &V::SwitchVCom},
    {IDC_ELEC_CALIBRATE, Notify::Clicked, &V::CalibrateElec},
    {IDC_HW_CONTROL, Notify::Clicked, &V::ControlHardware},
    {IDC_READ_FRAME_LINE, Notify::Clicked, &V::ReadFrameLineTiming},
    {IDC_CURRENT_READ, Notify::Clicked, &V::ReadCurrent},

    // Flash identity.
    {IDC_PCBA_SN_WRITE, Notify::Clicked, &V::OnWritePcbaSerial},
    {IDC_MODULE_SN_WRITE, Notify::Clicked, &V::OnWriteModuleSerial},
    {IDC_GBNUM_WRITE, Notify::Clicked, &V::OnWriteGbNum},
    {IDC_PCBA_SN_READ, Notify::Clicked, &V::OnReadPcbaSerial},
    {IDC_MODULE_SN_READ, Notify::Clicked, &V::OnReadModuleSerial},
    {IDC_GBNUM_READ, Notify::Clicked, &V::OnReadGbNum},

    // The test bench's buttons that work without a run.
    {IDC_REMOVE_TEMPLATES, Notify::Clicked, &V::OnRemoveTemplates},
    {IDC_TEST_COVERAGE, Notify::Clicked, &V::OnTestCoverage},
    {IDC_ENROLL_HAND, Notify::Clicked, &V::OnEnrollHand},
    {IDC_VERIFY_HAND, Notify::Clicked, &V::OnVerifyHand},
    {IDC_EXPORT, Notify::Clicked, &V::OnExport},
    // Register configuration and firmware.
    {IDC_CONFIG, Notify::Clicked, &V::OnPmuConfig},
    {IDC_UPDATE_FW, Notify::Clicked, &V::UpdateFirmwareBin},
    {IDC_UPDATE_MODEL_FW, Notify::Clicked, &V::UpdateModelFirmware},
    {IDC_MODEL_FW_VERSION, Notify::Clicked, &V::QueryModuleFirmwareVersion},
    {IDC_AUTO_UPDATE_MDFW, Notify::Clicked, &V::StartModuleFirmwareAutoUpdate},

    // Noise analysis and the analysis dialogs.
    {IDC_NOISE, Notify::Clicked, &V::OnNoiseAnalysis},
    {ID_NOISE, Notify::Clicked, &V::OnNoiseMenu},
    {IDC_HISTOGRAM, Notify::Clicked, &V::OnHistogram},
    {ID_HISTOGRAM, Notify::Clicked, &V::OnHistogramMenu},
    {IDC_RED_BLUE, Notify::Clicked, &V::OnRedBlueImages},
    {ID_SERIES_INFO, Notify::Clicked, &V::OnSeriesInfo},
    {ID_SUBTRACT, Notify::Clicked, &V::SubtractImages},
    // Image commands and the calibration files from raw files.
    {ID_EQUALIZE, Notify::Clicked, &V::OnEqualizeHistogram},
    {ID_INVERT, Notify::Clicked, &V::OnInvert},
    {ID_SHARPEN, Notify::Clicked, &V::OnSharpen},
    {ID_EMBOSS, Notify::Clicked, &V::OnEmboss},
    {ID_BAD_PIXELS, Notify::Clicked, &V::OnCorrectBadPixels},
    {IDC_BINARIZE, Notify::Clicked, &V::OnBinarize},
    {ID_OFFSET_GAIN, Notify::Clicked, &V::CreateOffsetGainFromFiles},

    // Image files: the raw-file viewer, Save As and the exports.
    {ID_FILE_OPEN, Notify::Clicked, &V::OpenRawFile},
    {IDC_FILE_OPEN, Notify::Clicked, &V::OpenRawFile},
    {IDC_PREV_FRAME, Notify::Clicked, &V::PreviousFrame},
    {IDC_NEXT_FRAME, Notify::Clicked, &V::NextFrame},
    {ID_FILE_SAVE_AS, Notify::Clicked, &V::SaveRawAs},
    {ID_EXPORT_BMP, Notify::Clicked, &V::ExportBmp},
    {ID_EXPORT_JPEG, Notify::Clicked, &V::ExportJpeg},

    // Frame display: window/level, automatic enhancement, round mask.
    {IDC_WL_SETTING, Notify::Clicked, &V::OnApplyWindowLevel},
    {IDC_AUTO_ENHANCE, Notify::Clicked, &V::OnAutoEnhance},
    {IDC_ROUND_MASK, Notify::Clicked, &V::OnRoundMask},

    // Capture runs: start, stop, the save check box and automatic gain.
    {IDC_CAPTURE, Notify::Clicked, &V::OnCapture},
    {IDC_CAPTURE_WINDOW, Notify::Clicked, &V::OnCaptureWindow},
    {IDC_ENROLL, Notify::Clicked, &V::OnEnroll},
    {IDC_VERIFY, Notify::Clicked, &V::OnVerify},
    {IDC_COLLECT, Notify::Clicked, &V::OnCollectImages},
    {IDC_STOP, Notify::Clicked, &V::OnStop},
    {IDC_SAVE, Notify::Clicked, &V::OnSaveCheck},
    {IDC_AUTO_GAIN, Notify::Clicked, &V::OnAutoGain},

    // No effect.
    {ID_COMMAND_32789, Notify::Clicked, &V::OnNothing},
    {ID_COMMAND_32792, Notify::Clicked, &V::OnNothing},
    {ID_COMMAND_32796, Notify::Clicked, &V::OnNothing},
    {IDC_STOP_CAPTURE, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1003, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1014, Notify::Clicked, &V::OnNothing},
    {IDC_RADIO_FOUR, Notify::Clicked, &V::OnNothing},
    {IDC_TOUCH, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1067, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1118, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1119, Notify::Clicked, &V::OnNothing},
    {IDC_BUTTON1122, Notify::Clicked, &V::OnNothing},
};

}  // namespace

std::span<const ViewMessage> CZelViewView::MessageMap() { return kMessageMap; }

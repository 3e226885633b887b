// CZelViewView: the view of the single-document program and the home of
// nearly all of the tool's behaviour. It owns the module link, the frame and
// its buffers, the display state and the worker threads, and serves every
// command of the control panel and the menu through its message map.
//
// Its methods live in one source file per topic:
//   view.cpp            construction, destruction, message routing, panel access
//   view_messages.cpp   the message map
//   view_startup.cpp    the first update
//   view_device.cpp     the module connection, manual send and receive, sensor shape
//   view_model.cpp      model selection, capture pattern, geometry and frame buffers
//   view_module.cpp     module settings, electrical tests and flash identity buttons
//   view_bench.cpp      the test bench's result box, template store and coverage button
//   view_pixels.cpp     the image commands on the raw frame
//   view_pipeline.cpp   the per-frame pipeline and its panel switches
//   view_calibration.cpp  offset and gain tables: files, module, correction
//   view_pmu.cpp        the register configuration dialog
//   view_firmware.cpp   firmware and model-firmware updates, version read-out
//   view_analysis.cpp   noise analysis, histogram, red/blue light, subtraction, model table
//   view_capture.cpp    frame capture (whole frame in chunks, window with the current)
//   view_display.cpp    window/level mapping, fit, zoom, pan, pixel read-out, painting
//   view_files.cpp      raw files (open, browse, save as), BMP and JPEG exports
//   view_run.cpp        the capture worker and the run's buttons and controls
//   view_autogain.cpp   the automatic-gain worker
//   view_teststeps.cpp  the test bench's enrol and verify steps of a touch run
//   view_handtests.cpp  the hand tests from BMP images and the export of the test folder
#pragma once

#include "controls.h"
#include "display_map.h"
#include "finger_library.h"
#include "frame_window.h"
#include "models.h"
#include "module_link.h"
#include "pipeline.h"
#include "settings_commands.h"
#include "owned_threads.h"
#include "ui_api.h"
// Analysis
#include "noise.h"
#include "view_worker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CMainFrame;
class CZelViewDoc;
class CRightBar;
class CZelViewView;

namespace zel {
struct FrameStep;
}  // namespace zel

namespace zel::ui {
class IntervalTimer;
class ViewCanvas;
class Painter;
struct MouseEvent;
}  // namespace zel::ui

// One row of the view's message map: a control or menu command, what the
// user did, and the handler.
struct ViewMessage {
    int id;
    zel::ui::Notify code;
    void (CZelViewView::*handler)();
};

class CZelViewView {
public:
    CZelViewView(CMainFrame& frame, CZelViewDoc& doc, zel::Prompter& prompter, zel::Clock& clock);
    ~CZelViewView();
    CZelViewView(const CZelViewView&) = delete;
    CZelViewView& operator=(const CZelViewView&) = delete;

    // ---- message routing (view.cpp, view_messages.cpp) ----
    static std::span<const ViewMessage> MessageMap();
    // Runs the handler of id for code; false when the view has none.
    bool OnCmdMsg(int id, zel::ui::Notify code);
    bool HasHandler(int id, zel::ui::Notify code) const;
    // The shared handler of commands that have no effect.
    void OnNothing();

    // ---- start-up and end (view_startup.cpp, view.cpp) ----
    void OnInitialUpdate();
    // Asks running workers to stop (CaptureState 2). Workers are joined with
    // zel::ui::JoinPumping, which keeps serving their calls to the GUI.
    void StopWorkers();

    // ---- module link (view_device.cpp) ----
    // Clears the log, opens the module and claims its interface; shows the
    // opened state on success.
    bool OpenDevice();
    void ToggleDevice();       // button 1110 "Open"/"Close"
    void RestartDevice();      // button 1066 "重启USB"
    void ShowDeviceOpened();
    void ShowDeviceClosed();
    void SendHexText();        // button 1105 "Send" with edit 1104
    void ReceivePages();       // button 1111 "Receive"; check box 1125 "null"
    void AppendLog(std::string_view text);  // text and "\r\n"
    void OnShapeRound();       // menu 32797, radio 1033
    void OnShapeRacetrack();   // menu 32798, radio 1034
    bool IsDeviceOpen() const { return link_.IsOpen(); }
    zel::ModuleLink& Link() { return link_; }

    // ---- frame capture (view_capture.cpp) ----
    // Whole-frame capture into the raw frame (current frame size); logs the
    // supply current, or "Transmission interruption!" and false.
    bool CaptureFrame(int captureArgument, int captureType);
    // The chunked transfer and re-ordering into dest; current in µA.
    bool CaptureFrameChunked(int frameHeight, int captureType, int frameWidth, std::span<std::uint16_t> dest,
                             int captureArgument, std::int32_t& current);
    // Window capture at the touch window origin straight into the raw frame;
    // logs the supply current, or "Transmission interruption" and false.
    bool CaptureFrameWithCurrent(int captureArgument, int captureType);
    // Swaps the two bytes of every pixel of the raw frame.
    void SwapFrameBytes();
    // The touch window origin sent with window captures (edits 1174, 1175).
    void SetTouchOrigin(int x, int y);
    int TouchX() const { return touch_x_; }
    int TouchY() const { return touch_y_; }

    // ---- display (view_display.cpp) ----
    // Chooses window width and level from the lock check boxes 1137 and
    // 1138, maps the raw frame for display and repaints. Any thread.
    void Redisplay();
    // WW lock: WW from edit 1006, else 1500. WL lock: WL from edit 1007,
    // else the mean of the effective window. Clears the drag offsets, maps,
    // updates the read-out and repaints. Any thread.
    void UpdateWindowLevel(bool wwLock, bool wlLock);
    // Clamps WW and WL to 1..65535, shows them in edits 1006 and 1007 and
    // maps the display region of the raw frame into the display bitmap
    // (round mask when set). Does not repaint. Any thread.
    void MapWindowLevelRoi(int windowWidth, int windowLevel);
    // The same from the whole-frame work copy, without the round mask.
    void MapWindowLevelFrame(int windowWidth, int windowLevel);
    // "Pos( X:%d Y:%d ) Value:%d,%d" for the last mouse position in status
    // pane 1, or an empty pane outside the picture.
    void ShowPixelReadout();
    void OnApplyWindowLevel();  // button 1008 "Setting"
    void OnAutoEnhance();       // button 1013 "AutoEnhance"
    void OnRoundMask();         // check box 1038 "圆形"
    // Mouse on the picture: pan with the left button, window/level with the
    // right, zoom with the wheel, back to the fitted picture on a double click.
    void OnLButtonDown(int x, int y);
    void OnRButtonDown(int x, int y);
    void OnMouseMove(int x, int y, bool leftHeld, bool rightHeld);
    void OnMouseWheel(int delta);
    void OnLButtonDblClk();
    // Paints the picture: black background, the display bitmap stretched into
    // place with an orange outline, the overlay text.
    void OnDraw(zel::ui::Painter& painter);
    void DrawFrame(zel::ui::Painter& painter);
    // The text drawn in the top-left corner of the view.
    void SetOverlayText(std::string text);

    // What the display shows: committed window width and level, their drag
    // offsets, the zoom state and the display bitmap (rows bottom-up).
    int WindowWidth() const { return window_width_.load(); }
    int WindowLevel() const { return window_level_.load(); }
    int WindowWidthDrag() const { return ww_drag_.load(); }
    int WindowLevelDrag() const { return wl_drag_.load(); }
    bool RoundMask() const { return round_mask_.load(); }
    zel::PictureView PictureState();
    std::vector<std::uint8_t> DisplayBitmap();
    int DisplayStride();

    // ---- what the handlers use ----
    CMainFrame& MainFrame() { return frame_; }
    CZelViewDoc& Document() { return doc_; }
    zel::ui::ControlRegistry& Panel();
    zel::LogSink& Log();
    zel::Prompter& Prompts() { return prompter_; }
    zel::Clock& Clock() { return clock_; }
    zel::ui::ViewCanvas& Canvas();

    // ---- frame geometry and buffers ----
    int FrameWidth() const { return geometry_.frameWidth; }
    int FrameHeight() const { return geometry_.frameHeight; }
    std::span<std::uint16_t> RawFrame() { return buffers_.raw; }

    // ---- start-up, status bar and working folders (view_startup.cpp) ----
    static constexpr int kClockTimerId = 1111;
    // Timer 1111: the date and the time in status panes 2 and 3.
    void OnTimer(int timer_id);
    // The status panes of a view client_width pixels wide.
    static std::array<zel::ui::StatusPane, 4> StatusPanes(int client_width);
    // The folder current at start: the root of every working file.
    const std::string& StartFolder() const { return start_folder_; }
    // Creates the working folders under start (missing ones only; failures
    // are ignored). The test folder is one folder whatever its spelling.
    static void CreateWorkingFolders(const std::string& start);

    // ---- model and geometry (view_model.cpp) ----
    // Combo box 1132, the user's selection: geometry, buffers, the selected-
    // model file and the module's frame size. Snaps back when no module is
    // open or a run is active.
    void SelectModel();
    // Combo box 1173, the user's selection; refused while a run is active.
    void OnCapturePatternChange();
    // Applies the selection of combo box 1173 and reallocates the buffers;
    // callable from any thread, the work runs on the GUI thread. Callers must
    // not hold spans of the buffers across the call.
    void ApplyCapturePattern();
    void ApplyModelGeometry(int model_index);
    // Reallocate or free every frame buffer (GUI thread).
    void AllocateFrameBuffers();
    void FreeFrameBuffers();
    // Reads the stored model name from "Settings/currentprod.txt".
    void LoadCurrentProduct();
    // True while a capture or another run uses the module and the buffers.
    bool RunActive() const;
    const zel::ModelGeometry& Geometry() const { return geometry_; }
    zel::FrameBuffers& Buffers() { return buffers_; }
    const std::string& ModelName() const { return model_name_; }

    // ---- module settings, electrical tests, flash identity (view_module.cpp) ----
    // VOL (edit 1131), MOD1 (combo 1129) and MOD2 (combo 1130); a VOL out of
    // range shows its box and gives nothing.
    std::optional<zel::Voltages> ReadPanelVoltages();
    bool SendVolSetting(const zel::Voltages& v);
    bool SendSizeSetting();   // the model's frame size
    bool SendSpiSetting();    // combo 1135
    bool QueryFirmwareVersion();
    int QueryCaptureStatus();
    void ApplyDeviceSettings();  // button 1128 "Setting"
    void SetLight1Rank();        // button 1184
    void SetLight2Rank();        // button 1186
    void OnFirmwareVersion();    // menu 32802 "固件版本"
    bool SetPower(bool on);      // waits 100 ms first; also the workers' power switch
    void OnPowerOn();            // button 1191
    void OnPowerOff();           // button 1192
    void RunElectricTest();      // button 1190 with combo 1189
    void SwitchVCom();           // button 1194 with combo 1193
    void CalibrateElec();        // button 1196
    void ControlHardware();      // button 1198 with combo 1197
    void ReadFrameLineTiming();  // button 1199
    void ReadCurrent();          // button 1200
    void OnWritePcbaSerial();    // button 1144 with edit 1143
    void OnWriteModuleSerial();  // button 1145 with edit 1147
    void OnWriteGbNum();         // button 1146 with edit 1148
    void OnReadPcbaSerial();     // button 1149
    void OnReadModuleSerial();   // button 1150
    void OnReadGbNum();          // button 1151

    // ---- fingerprint test bench (view_bench.cpp, view_teststeps.cpp,
    // view_handtests.cpp) ----
    // Rich edit 1159: the text in "宋体" 16 pt bold, blue when passed, else red.
    void ShowTestResult(bool pass, std::string_view text);
    // The library calls of the bench: the library's exports unless a test
    // has put a stand-in in their place (nullptr: back to the exports). Not
    // while a run or a hand test uses it.
    void SetFingerLibrary(zel::FingerLibrary* library) { finger_library_ = library; }
    zel::FingerLibrary& FingerLibrary() { return finger_library_ ? *finger_library_ : DefaultFingerLibrary(); }
    // Writes FingerImage8 as the BMP `name` in the enrol or verify folder and
    // the frame's four raw images beside it; false after a failure (shown).
    bool SaveTestImages(bool enrol, std::string_view name);
    // The hand tests (buttons 1168 "EnrollHand" and 1169 "VerifyHand") and
    // the export of the test folder into "Finger" (button 1167 with edit 1166).
    void OnEnrollHand();
    void OnVerifyHand();
    void OnExport();
    // Reads the pixels of an 8-bit BMP of exactly width x height + 1078
    // bytes into dest as stored; false after a message.
    bool LoadBitmap8(std::span<std::uint8_t> dest, int width, int height, const std::string& path);
    // The image the hand tests give the library (100 x 100).
    std::span<const std::uint8_t> HandImage() const { return hand_image_; }
    // The hand tests' template file: start folder + "/FPTest/0.dat".
    std::string HandTemplateFile() const;
    void OnRemoveTemplates();  // button 1165 "Remove All Templates"
    // Coverage check of an image with the threshold of edit 1179; logs the rate.
    bool CheckFingerCoverage(std::span<const std::uint16_t> image, int width, int height);
    void OnTestCoverage();     // button 1095: the check on the current cut window

    // ---- files ----
    // File Open (57601, Ctrl+O) and button 1004 "File open": the dialog
    // "打开图像", then OpenRawFileAt.
    void OpenRawFile();
    // Opens a raw file of frames of the current size: "/%d" frames in label
    // 1030, frame 1 loaded and shown, the file added to the recent files.
    // False (after a message box) when it cannot be read or its size is not
    // a whole number of frames.
    bool OpenRawFileAt(const std::string& path);
    // Reads frame n (from 1) into the raw frame; shows n in edit 1031, or
    // logs "打开文件:%s". False when the frame cannot be read (nothing
    // changes). The caller maps and repaints.
    bool LoadRawFrame(const std::string& path, int n, bool showNumber);
    void PreviousFrame();  // button 1028 "←"
    void NextFrame();      // button 1029 "→"
    void SaveRawAs();      // command 57604 "另存为(&A)"
    void ExportBmp();      // menu 32780 "转成BMP图像"
    void ExportJpeg();     // menu 32779 "转成JPEG图像"
    // Set until a frame is loaded from a file or captured (or a noise
    // analysis starts); the image commands refuse to run while it is set.
    bool NoImage() const { return no_image_.load(); }
    void SetNoImage(bool on) { no_image_.store(on); }
    int RawFrameCount() const { return raw_frame_count_; }

    void SetSaveReceivedFrames(bool on) { save_received_frames_ = on; }
    bool SaveReceivedFrames() const { return save_received_frames_; }
    void SetRawFilePath(std::string path) { raw_file_path_ = std::move(path); }
    const std::string& RawFilePath() const { return raw_file_path_; }

    // ---- image commands, per-frame pipeline, calibration ----
    // Image commands on the raw frame (view_pixels.cpp). All but the
    // inversion refuse with "请先打开图像文件！\n" while no image is loaded.
    void OnEqualizeHistogram();  // menu 32785 "直方图均衡化"
    void OnInvert();             // menu 32786 "图像反色"
    void OnSharpen();            // menu 32787 "图像锐化"
    void OnEmboss();             // menu 32788 "浮雕处理"
    void OnCorrectBadPixels();   // menu 32790 "坏点校正"
    void OnBinarize();           // button 1084 "图像二值化"

    // The per-frame pipeline (view_pipeline.cpp), run by the capture worker
    // on every frame and by the display's "Setting" and "AutoEnhance".
    // "Dark-L": row-baseline levelling of the raw frame's effective window.
    void LevelRowBaseline();
    // Cuts the effective window out of the raw frame, writes it to
    // "cutimage.raw", crops FingerImageOrg16, filters the window as the
    // panel's "ImageSetting" switches ask, puts it back and crops
    // FingerImage16.
    void ProcessCutWindow();
    // Check boxes 1044 "Two-L", 1045 "Two-C", 1157 "strip-L", 1158
    // "strip-C", 1040 "Sharp" and the kernel of combo box 1155.
    zel::PipelineSwitches ReadPipelineSwitches();
    const zel::FingerCrop16& FingerImageOrg16() const { return finger_image_org16_; }
    const zel::FingerCrop16& FingerImage16() const { return finger_image16_; }
    // Pixels replaced by the last spike removal.
    int SpikeCount() const { return spike_count_; }

    // Offset and gain tables (view_calibration.cpp).
    // Loads the tables that the panel's correction lists and source ask for,
    // from the calibration files or the module; false after a failure (shown
    // in a box or logged). Called by the capture worker before its frames.
    bool LoadCalibration(int modelIndex);
    // Corrects the raw frame's effective window with the tables as the
    // correction lists and the capture-start flag say.
    bool ApplyFlatField();
    // Writes both calibration files from the dark offset table and the
    // bright frame in the raw frame (pattern "whole"); the gain stays in the
    // gain table.
    bool CreateCalibrationFiles();
    // Menu 32795 "Offset+Gain图像生成": the files from a dark and a bright raw
    // file chosen in CGainMapDlg.
    void CreateOffsetGainFromFiles();
    // The tables kept in the module.
    bool WriteTableToModule(std::span<const std::uint16_t> table, std::uint8_t kind);
    bool ReadTableFromModule(std::span<std::uint16_t> dest, std::uint8_t kind, int modelIndex);
    bool ReadCalibrationFromModule(int modelIndex);

    // 1 for the window capture, Enroll and Verify (list 1134 applies), 0 for
    // the plain capture and image collection (list 1127).
    int CaptureStartFlag() const { return capture_start_flag_; }
    void SetCaptureStartFlag(int flag) { capture_start_flag_ = flag; }

    // ---- register configuration (view_pmu.cpp) ----
    void OnPmuConfig();       // button 1002 "Config": the register dialog, modal
    // The thread the dialog's multi-frame receive starts; it has nothing to
    // do. The view owns it and joins it.
    void StartEmptyWorker();

    // ---- firmware (view_firmware.cpp) ----
    void UpdateFirmwareBin();              // button 1133 "UpdateFW"
    void UpdateModelFirmware();            // button 1176 "UpdateModelFW"
    void QueryModuleFirmwareVersion();     // button 1177 "ModFWVersion"
    void StartModuleFirmwareAutoUpdate();  // button 1181 "AutoUpdateMDFW"
    // The auto update itself, as the worker runs it before its box: the
    // module updates its model firmware and answers with the new version.
    bool AutoUpdateModuleFirmware();
    // ---- noise analysis and analysis dialogs (view_analysis.cpp) ----
    void OnNoiseAnalysis();    // button 1005 "Noise分析": dialog, then the noise worker
    void OnNoiseMenu();        // menu 32791 "Noise分析"
    // The noise thread's procedure: 0 when both images were written.
    int NoiseWorker(zel::NoiseSettings settings, const std::atomic<bool>& stop);
    void WaitForNoiseWorker();  // until a running analysis has ended
    void StopNoiseWorker();     // ends a running analysis early and waits for it
    bool NoiseWorkerRunning() const { return noise_worker_.Running(); }
    const zel::NoiseSettings& LastNoiseSettings() const { return noise_settings_; }
    const std::string& NoiseOutputPath() const { return noise_output_path_; }
    void OnHistogram();         // button 1053 "灰度直方图"
    void OnHistogramMenu();     // menu 32782 "灰度直方图"
    void OnRedBlueImages();     // button 1094 "图像相减"
    void OnSeriesInfo();        // menu 32806 "TQ Series Information"
    // The subtraction of menu 32805 "减法" once its files are chosen: the
    // bright frame less the dark one, written next to the bright file.
    void SubtractImageFiles(std::string_view darkPath, std::string_view brightPath);
    // Menu 32805 "减法": the whole pattern, CGainMapDlg for the two files,
    // then the subtraction.
    void SubtractImages();
    // Selects and applies the "whole" capture pattern when "part" is selected.
    void SelectWholeCapturePattern();

    // ---- capture worker, run control and automatic gain (view_run.cpp,
    // view_autogain.cpp, view_teststeps.cpp) ----
    void OnCapture();        // button 1123 "Capture"
    void OnCaptureWindow();  // button 1010 "Capture" of "Capture Auto"
    void OnEnroll();         // button 1160 "Enroll"
    void OnVerify();         // button 1161 "Verify"
    void OnCollectImages();  // button 1170 "Capture" of image collection
    void OnStop();           // button 1000 "Stop": CaptureState 2
    void OnSaveCheck();      // check box 1032 "save"
    void OnAutoGain();       // button 1124 "AutoGain"
    // The busy flags of the main frame: Stop enabled and the run's start,
    // setting, model and firmware controls disabled, or the reverse (which
    // also sets CaptureState 2). Any thread.
    void LockCaptureControls();
    void UnlockCaptureControls();
    // One step of the test bench on FingerImage8: false (enrol) or -1
    // (verify) ends the run.
    bool EnrollStep();
    int VerifyStep();
    // True from a start button until its worker has returned.
    bool WorkerRunning() const { return run_worker_.Running(); }
    // The 8-bit conversion of FingerImage16 of the last touch cycle, rows
    // bottom-up as the library writes them.
    using FingerImage8Buffer = std::array<std::uint8_t, zel::kFingerPixels>;
    const FingerImage8Buffer& FingerImage8() const { return finger_image8_; }
    // The library's 16-to-8-bit conversion, replaceable for tests.
    using FingerConverter = int (*)(unsigned short* source, int width, int height, unsigned char* destination);
    void SetFingerConverter(FingerConverter convert) { finger_converter_ = convert; }

private:
    void SetSensorShape(zel::SensorShape shape);
    // Start-up steps (view_startup.cpp).
    void SetPanelDefaults();
    void SelectStoredModel();
    void LoadTemplateStore();
    void ShowStatusBar();
    // Frame size texts in edits 1015, 1016 and labels 1152, 1153.
    void ShowFrameSize();
    void SetLightRank(int light, int rank_edit);
    // True when an image is loaded; otherwise shows "请先打开图像文件！\n".
    bool RequireImage();
    // The test bench (view_teststeps.cpp, view_handtests.cpp).
    static zel::FingerLibrary& DefaultFingerLibrary();
    // Loads the store from the template files, keeps each slot's file and
    // shows the count in 1163; the count, or -1 when a file could not be read.
    int ReloadTemplateStore();
    // The coverage check of the current cut window.
    bool CheckWindowCoverage();
    // Loads one hand-test image into hand_image_ and turns it upside down.
    bool LoadHandImage(const std::string& path);

    CMainFrame& frame_;
    CZelViewDoc& doc_;
    zel::Prompter& prompter_;
    zel::Clock& clock_;
    zel::ModuleLink link_;

    // The working folders' root, the selected model and its geometry, and
    // the frame buffers sized from it (reallocated on the GUI thread only).
    std::string start_folder_;
    std::string model_name_;
    zel::ModelGeometry geometry_;
    zel::FrameBuffers buffers_;
    // Timer 1111 of the status bar's clock.
    std::unique_ptr<zel::ui::IntervalTimer> clock_timer_;
    // Image collection's counter (edit 1171) and the touch window origin.
    int image_counter_ = 0;
    int touch_x_ = 0;
    int touch_y_ = 0;

    // Received frames are appended to the current raw file while this is set
    // (check box 1032 "save").
    bool save_received_frames_ = false;
    std::string raw_file_path_;

    // The raw-file viewer: frames in the loaded file and the one shown.
    int raw_frame_count_ = 0;
    int raw_frame_index_ = 0;

    // ---- image commands, per-frame pipeline, calibration ----
    zel::FingerCrop16 finger_image_org16_{};
    zel::FingerCrop16 finger_image16_{};
    int spike_count_ = 0;
    // The capture-start flag of the run that uses the calibration tables.
    int capture_start_flag_ = 0;

    // ---- capture, display and files (view_capture.cpp, view_display.cpp,
    // view_files.cpp) ----
    void ConnectDisplay();     // paint and mouse handlers of the canvas
    void DisconnectDisplay();
    zel::WindowLevel ClampAndShowWindowLevel(int windowWidth, int windowLevel);
    void MapIntoDisplay(std::span<const std::uint16_t> source, int windowWidth, int windowLevel, bool roundMask);
    zel::PictureView PictureViewLocked(int clientWidth, int clientHeight) const;
    void LoadAndMapFrame(const zel::FrameStep& step);
    // Maps the raw frame with the committed window width and level plus
    // their drag offsets and repaints.
    void ShowWithDraggedLevels();
    // Makes width and level the committed ones, without drag offsets.
    void CommitWindowLevel(int width, int level);

    std::atomic<bool> no_image_{true};

    // Committed window width and level and the offsets a right-button drag
    // adds to them.
    std::atomic<int> window_width_{100};
    std::atomic<int> window_level_{23500};
    std::atomic<int> ww_drag_{0};
    std::atomic<int> wl_drag_{0};
    std::atomic<bool> round_mask_{false};

    // Held while the display copy and the display bitmap are written (a
    // mapping, on any thread), reallocated or painted; never while calling
    // the GUI.
    std::mutex map_mutex_;

    // The picture's place in the view, the mouse and the overlay text, under
    // view_mutex_ (taken before map_mutex_ where both are needed).
    std::mutex view_mutex_;
    zel::FittedPicture fit_;
    bool fitted_ = true;
    float zoom_ = 0;
    int pan_x_ = 0, pan_y_ = 0;
    int left_x_ = 0, left_y_ = 0;
    int right_x_ = 0, right_y_ = 0;
    int mouse_x_ = 0, mouse_y_ = 0;
    std::string overlay_;

    // ---- capture worker, run control and automatic gain ----
    // What a run reads from the panel when it starts.
    struct RunSettings {
        int captureArgument = 0;   // edit 1180 (0 when empty)
        int captureType = 0;       // the model index
        bool touch = false;        // check box 1042 "touch"
        bool darkL = false;        // check box 1043 "Dark-L"
        bool keepPowered = false;  // check box 1195 "不下电"
        bool save = false;         // check box 1032 "save"
        std::string rawFile;       // the raw file the frames are appended to when saving
    };
    enum class RunEnd { Completed, Stopped, Failed };
    // Starts the capture worker for a test mode, unless a run is active.
    void StartCaptureRun(int testMode, int captureStartFlag);
    // The test bench's checks of its start buttons: room for another finger
    // (enrol, image collection), a template to verify against (verify, which
    // also deletes the last run's result file).
    bool BenchAllowsRun(int testMode);
    // Runs one worker procedure on the view's worker thread.
    void StartWorker(void (CZelViewView::*procedure)());
    // Asks the capture or automatic-gain worker to stop and joins it.
    void StopRunWorker();
    void CaptureWorker();
    RunEnd ContinuousRun(const RunSettings& run);
    // Before a frame: the stop test ("capture stop!") and, unless the sensor
    // is kept powered, the power-on; the end of the run, or nothing.
    std::optional<RunEnd> PrepareFrame(const RunSettings& run);
    RunEnd TouchRun(const RunSettings& run);
    // Polls the capture status while the run is active until it reads
    // `wanted` (0 finger present, 1 none); false when another answer or a
    // failed query ends the run.
    bool WaitForFingerStatus(int wanted);
    bool CollectImages();
    void WriteWorkingFile(int stage);
    void AutoGainWorker();
    bool CaptureReferenceSeries(const RunSettings& run, bool dark, std::vector<std::uint16_t>& series);
    bool StoreTablesInModule(const RunSettings& run);

    zel::ViewWorker run_worker_;
    // Set while StopRunWorker waits: a start button pressed meanwhile is refused.
    std::atomic<bool> stopping_run_{false};
    FingerImage8Buffer finger_image8_{};
    FingerConverter finger_converter_ = nullptr;  // null: the library's convertto8bit
    // The test bench: the library calls, the file behind each slot of the
    // loaded store, the hand tests' image.
    zel::FingerLibrary* finger_library_ = nullptr;
    std::vector<std::string> template_slot_files_;
    std::array<std::uint8_t, zel::kFingerPixels> hand_image_{};

    // ---- register configuration and firmware workers ----
    // The empty worker of the register dialog and the firmware auto-update
    // workers; each ends by itself (the auto update is one transaction,
    // bounded by its time-out) and is joined before the view goes away
    // (declared last: destroyed, and so joined, before what they use).
    OwnedThreads service_workers_;
    // ---- end of register configuration and firmware workers ----
    // ---- noise analysis and analysis dialogs ----
    zel::NoiseSettings noise_settings_;
    std::string noise_output_path_;
    // Last, so that it is joined before the members its run uses go away.
    zel::ViewWorker noise_worker_;
};

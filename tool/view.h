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
//   view_pixels.cpp     the image commands on the raw frame
//   view_pipeline.cpp   the per-frame pipeline and its panel switches
//   view_calibration.cpp  offset and gain tables: files, module, correction
//   view_shared.cpp     geometry, buffers and window/level state these use
#pragma once

#include "controls.h"
#include "models.h"
#include "module_link.h"
#include "pipeline.h"
#include "ui_api.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CMainFrame;
class CZelViewDoc;
class CRightBar;
class CZelViewView;

namespace zel::ui {
class ViewCanvas;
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

    // ---- display ----
    // Maps the raw frame for display and repaints.
    void Redisplay();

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

    // ---- files ----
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

    // Geometry, buffers and the state the commands above share with the
    // model selection, the display, the raw-file viewer and the capture
    // worker (view_shared.cpp).
    const zel::ModelGeometry& Geometry() const { return geometry_; }
    zel::FrameBuffers& Buffers() { return buffers_; }
    // The folder current at start: working files and "RawImages" live here.
    const std::filesystem::path& StartFolder() const { return start_folder_; }
    // Set while no frame has been loaded from a file.
    bool NoImage() const { return no_image_; }
    void SetNoImage(bool on) { no_image_ = on; }
    // 1 for the window capture, Enroll and Verify (list 1134 applies), 0 for
    // the plain capture and image collection (list 1127).
    int CaptureStartFlag() const { return capture_start_flag_; }
    void SetCaptureStartFlag(int flag) { capture_start_flag_ = flag; }
    // The touch window's origin in the model's effective window (edits 1174
    // and 1175 as a run reads them); the "part" pattern's tables start there.
    void SetTouchOrigin(int x, int y)
    {
        touch_x_ = x;
        touch_y_ = y;
    }
    // Committed window width and level and their right-drag offsets.
    int WindowWidth() const { return window_width_; }
    int WindowLevel() const { return window_level_; }
    void SetWindowLevel(int width, int level, int widthDrag = 0, int levelDrag = 0);
    // Maps the raw frame's display region (WW, WL clamped, shown in edits
    // 1006 and 1007) into the display bitmap; no repaint.
    void MapWindowLevelRoi(int windowWidth, int windowLevel);
    // The same for the whole-frame work copy, without the round mask.
    void MapWindowLevelFrame(int windowWidth, int windowLevel);
    // Capture-pattern list 1173: takes its selection, reallocates the
    // buffers and repaints.
    void ApplyCapturePattern();

private:
    void SetSensorShape(zel::SensorShape shape);
    // True when an image is loaded; otherwise shows "请先打开图像文件！\n".
    bool RequireImage();
    // Maps the raw frame with the committed window and level plus their drag
    // offsets and repaints.
    void ShowWithDraggedLevels();
    // The window and level mapping shared by MapWindowLevelRoi and
    // MapWindowLevelFrame.
    void MapPixels(std::span<const std::uint16_t> pixels, int windowWidth, int windowLevel, bool roundMask);

    CMainFrame& frame_;
    CZelViewDoc& doc_;
    zel::Prompter& prompter_;
    zel::Clock& clock_;
    zel::ModuleLink link_;

    // Frame geometry and the frame buffers (the raw frame is 30000 in every
    // pixel until a frame arrives).
    zel::ModelGeometry geometry_;
    zel::FrameBuffers buffers_;

    // Received frames are appended to the current raw file while this is set
    // (check box 1032 "save").
    bool save_received_frames_ = false;
    std::string raw_file_path_;

    // The raw-file viewer: frames in the loaded file and the one shown.
    int raw_frame_count_ = 0;
    int raw_frame_index_ = 0;

    // ---- image commands, per-frame pipeline, calibration ----
    std::filesystem::path start_folder_;
    bool no_image_ = true;
    int capture_start_flag_ = 0;
    int touch_x_ = 0;
    int touch_y_ = 0;
    zel::FingerCrop16 finger_image_org16_{};
    zel::FingerCrop16 finger_image16_{};
    int spike_count_ = 0;
    // Display state: committed window width and level, right-drag offsets,
    // the round mask of check box 1038.
    int window_width_ = 100;
    int window_level_ = 23500;
    int width_drag_ = 0;
    int level_drag_ = 0;
    bool round_mask_ = false;
};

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
//   view_analysis.cpp   noise analysis, histogram, red/blue light, subtraction, model table
#pragma once

#include "controls.h"
#include "module_link.h"
#include "ui_api.h"
// Analysis
#include "noise.h"
#include "view_worker.h"

#include <cstdint>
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
    int FrameWidth() const { return frame_width_; }
    int FrameHeight() const { return frame_height_; }
    std::span<std::uint16_t> RawFrame() { return raw_frame_; }

    // ---- files ----
    void SetSaveReceivedFrames(bool on) { save_received_frames_ = on; }
    bool SaveReceivedFrames() const { return save_received_frames_; }
    void SetRawFilePath(std::string path) { raw_file_path_ = std::move(path); }
    const std::string& RawFilePath() const { return raw_file_path_; }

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
    // Selects and applies the "whole" capture pattern when "part" is selected.
    void SelectWholeCapturePattern();
    // No frame loaded yet: the histogram and the image operations refuse.
    bool NoImage() const { return no_image_; }
    void SetNoImage(bool on) { no_image_ = on; }

private:
    void SetSensorShape(zel::SensorShape shape);

    CMainFrame& frame_;
    CZelViewDoc& doc_;
    zel::Prompter& prompter_;
    zel::Clock& clock_;
    zel::ModuleLink link_;

    // Frame geometry: the current frame size and the raw frame (every pixel
    // 30000 until a frame arrives).
    int frame_width_ = 512;
    int frame_height_ = 250;
    std::vector<std::uint16_t> raw_frame_;

    // Received frames are appended to the current raw file while this is set
    // (check box 1032 "save").
    bool save_received_frames_ = false;
    std::string raw_file_path_;

    // The raw-file viewer: frames in the loaded file and the one shown.
    int raw_frame_count_ = 0;
    int raw_frame_index_ = 0;

    // ---- noise analysis and analysis dialogs ----
    // Shows the raw frame mapped with the committed window width and level.
    void ShowAnalysisResult();
    bool no_image_ = true;
    zel::NoiseSettings noise_settings_;
    std::string noise_output_path_;
    // Last, so that it is joined before the members its run uses go away.
    zel::ViewWorker noise_worker_;
};

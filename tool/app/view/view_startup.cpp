// The view's first update: what the program needs at start before the user
// works with it. Also the working folders, the status bar and its clock.
#include "bench_state.h"
#include "electrical.h"
#include "globals.h"
#include "interval_timer.h"
#include "mainfrm.h"
#include "nocase_files.h"
#include "res/resource.h"
#include "template_store.h"
#include "view.h"
#include "view_canvas.h"
#include "zelfp_mirrel.h"

#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The fingerprint library keeps this many samples per enrolled finger.
constexpr int kEnrollSamples = 12;
constexpr char kAlgorithmVersionText[] = "Algorithm Version:Tessaline_R9U01";
constexpr char kToolVersionText[] = "VER:ZEL_TestSystemV2 TQ LAB v3.4";

std::string FormatNow(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

std::string CurrentFolder()
{
    std::error_code ec;
    return fs::current_path(ec).string();
}

}  // namespace

void CZelViewView::CreateWorkingFolders(const std::string& start)
{
    const fs::path root(start);
    // Paths spell the test folder "FPTEST" or "FPTest": an existing folder of
    // either spelling is used instead of a second one beside it.
    const fs::path fptest = zel::ResolvePathNoCase((root / "FPTEST").string());
    const fs::path folders[] = {
        root / "Finger",
        fptest,
        zel::ResolvePathNoCase((fptest / "Enroll").string()),
        zel::ResolvePathNoCase((fptest / "Verify").string()),
        zel::ResolvePathNoCase((fptest / "Template").string()),
        zel::ResolvePathNoCase((fptest / "TemplateNext").string()),
        root / "RawImages",
        root / "RawImages" / "Offset",
        root / "RawImages" / "Gain",
        root / "Settings",
    };
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directory(folder, ec);
    }
}

std::array<zel::ui::StatusPane, 4> CZelViewView::StatusPanes(int client_width)
{
    // Pane 0 is two fifths of the view (the width divided by 2.5, truncated).
    return {{{100, client_width * 2 / 5}, {101, client_width / 3}, {102, 60}, {103, 50}}};
}

void CZelViewView::ShowStatusBar()
{
    zel::ui::FrameWindow& window = frame_.Window();
    window.SetStatusPanes(StatusPanes(Canvas().ClientWidth()));
    window.SetPaneText(0, "OK");
    OnTimer(kClockTimerId);
}

void CZelViewView::OnTimer(int timer_id)
{
    if (timer_id != kClockTimerId)
        return;
    frame_.Window().SetPaneText(2, FormatNow("20%y/%m/%d"));
    frame_.Window().SetPaneText(3, FormatNow("%H:%M:%S"));
}

void CZelViewView::OnInitialUpdate()
{
    zel::ui::ControlRegistry& panel = Panel();

    // Supply voltages and window/level, with their limits.
    panel.SetLimitText(IDC_MOD1, 5);
    panel.SetText(IDC_MOD1, "3300");
    panel.SetLimitText(IDC_WW, 5);
    panel.SetLimitText(IDC_WL, 5);
    panel.SetText(IDC_WW, "1500");
    panel.SetText(IDC_WL, "23500");
    panel.SetLimitText(IDC_FRAME_WIDTH, 4);
    panel.SetLimitText(IDC_FRAME_HEIGHT, 4);
    panel.SetCurSel(IDC_MOD2, 1);  // "1800"
    panel.SetCurSel(IDC_BUF, 14);  // "1800"
    panel.SetText(IDC_CAPTURE_ARG, "1480");
    panel.SetText(IDC_LIGHT1_RANK, "0");
    panel.SetText(IDC_LIGHT2_RANK, "0");

    // The round sensor shape is checked in the menu and on the panel.
    frame_.Flags().SetShape(zel::ShapeSettings(zel::SensorShape::Round).flags);

    ShowStatusBar();
    clock_timer_->Start(1000, [this] { OnTimer(kClockTimerId); });

    start_folder_ = CurrentFolder();
    panel.SetCurSel(IDC_SPI_CLOCK, zel::kSpiClockStartIndex);
    panel.SetCurSel(IDC_GAIN_FROM, 0);
    panel.SetCurSel(IDC_GAIN_IN, 0);
    panel.SetCurSel(IDC_ELEC_ITEM, 0);

    SelectStoredModel();
    SetPanelDefaults();

    // Open the module and tell it the frame size.
    if (OpenDevice())
        SendSizeSetting();

    image_counter_ = zel::CountMatchingFiles(start_folder_ + "/Capture/*.bmp");
    panel.SetText(IDC_IMAGE_COUNT, std::to_string(image_counter_));
    touch_x_ = 0;
    touch_y_ = 0;
    for (int id : {IDC_TOUCH_X, IDC_TOUCH_Y, IDC_EDIT1178})
        panel.SetText(id, "0");

    // The fingerprint library and the template store. The library's answers
    // are not needed here: a failed initialisation shows in the bench's runs.
    zel::SetBenchPaths(start_folder_);
    KVAlgorithmInit(kEnrollSamples);
    LoadTemplateStore();
    const char* version = getKVVersion();
    const std::string library_version = version ? version : "";
    (void)library_version;  // the panel names the algorithm by its own text
    panel.SetText(IDC_ALGORITHM_VERSION, kAlgorithmVersionText);
    panel.SetText(IDC_EXPORT_NAME, "0");

    // Controls the panel keeps hidden until the view has started.
    for (int id : {IDC_STATIC1172, IDC_WL, IDC_TOUCH, IDC_SAVE, IDC_DARK_L, IDC_TWO_L, IDC_TWO_C, IDC_STRIP_L,
                   IDC_STRIP_C, IDC_FILE_OPEN})
        panel.Show(id, true);
    panel.SetText(IDC_VERSION_TEXT, kToolVersionText);
}

// The model stored in the selected-model file, its geometry in the "whole"
// pattern and the frame buffers.
void CZelViewView::SelectStoredModel()
{
    LoadCurrentProduct();
    // A name that begins no entry leaves the selection as it was.
    Panel().SelectString(IDC_MODEL, model_name_);
    const int selected = Panel().GetCurSel(IDC_MODEL);
    ApplyModelGeometry(selected);
    // The model's own name from here on: a stored prefix or another case
    // would otherwise name the calibration files differently from the model.
    model_name_ = selected >= 0 ? Panel().GetLBText(IDC_MODEL, selected) : geometry_.model.name;
    geometry_.modelName = model_name_;

    geometry_.capturePattern = zel::kPatternWhole;
    Panel().SetCurSel(IDC_CAPTURE_PATTERN, zel::kPatternWhole);
    zel::UpdateDerivedGeometry(geometry_);
    AllocateFrameBuffers();
    ShowFrameSize();
}

void CZelViewView::SetPanelDefaults()
{
    zel::ui::ControlRegistry& panel = Panel();
    panel.SetText(IDC_COVERAGE_THRESHOLD, "120");
    panel.SetCurSel(IDC_VCOM_RAIL, 0);
    panel.SetRange(IDC_PROGRESS, 0, 100);
    panel.SetCurSel(IDC_HW_CONTROL_ITEM, 0);

    panel.ResetContent(IDC_GAIN_MODE);
    for (const char* entry : {" NoGain", " Gain"})
        panel.AddString(IDC_GAIN_MODE, entry);
    panel.SetText(IDC_PCBA_SN, "EA000000");
    panel.SetText(IDC_MODULE_SN, "EA0000000000");
    panel.SetText(IDC_GBNUM, "00");
    panel.SetText(IDC_EDIT1012, "5");
    panel.SetCurSel(IDC_GAIN_MODE, 1);

    panel.ResetContent(IDC_CORRECTION);
    for (const char* entry : {"NoGain", "Offset", "Offset&Gain"})
        panel.AddString(IDC_CORRECTION, entry);
    panel.SetCurSel(IDC_CORRECTION, 0);
    panel.ResetContent(IDC_SHARPEN_KERNEL);
    for (const char* entry : {"3 weak", "5 strong", "5 weak"})
        panel.AddString(IDC_SHARPEN_KERNEL, entry);
    panel.SetCurSel(IDC_SHARPEN_KERNEL, 1);

    panel.SetText(IDC_FRAME_TOTAL, "500");
    panel.SetCheck(IDC_ONE_PAGE, true);
    panel.SetCheck(IDC_DARK_L, false);
    panel.SetText(IDC_EDIT1115, "30");
}

void CZelViewView::LoadTemplateStore()
{
    ReloadTemplateStore();
    Panel().SetText(IDC_TEMPLATE_MAX, zel::MaxTemplateText());
}

// The test bench's buttons that work on stored files instead of live frames:
// enrolling a finger from twelve BMP images and verifying one chosen BMP
// image against it (the hand tests), and the export of everything under the
// test folder into a named folder under "Finger". They run on the GUI thread
// and only while no run uses the library (their buttons are locked with the
// run's controls; the handlers check again).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "bench_state.h"
#include "capture_run.h"
#include "folder_export.h"
#include "mydib.h"
#include "nocase_files.h"
#include "res/resource.h"
#include "template_store.h"
#include "view.h"
#include "view_canvas.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMsgBmpSizeMismatch = "图像尺寸不符合要求，不能打开bmp文件，请重新设置！";
constexpr std::string_view kMsgFileOpenFailed = "file open failed！";
constexpr std::string_view kMsgRefuse = "refuse!";
constexpr std::string_view kHandImageFilter = "图像文件(*.BMP)|*.BMP||";
constexpr char kHandImageFormat[] = "%s/%06d_0_ok.bmp";
constexpr int kFirstHandImage = 30;
constexpr char kSearchErrorFormat[] = "SearchFinger error!code:%d\r\n";

// Reverses the order of the rows: row r becomes row height - 1 - r.
void FlipRows(std::span<std::uint8_t> image, int width, int height)
{
    const auto w = static_cast<std::ptrdiff_t>(width);
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(image.begin() + top * w, image.begin() + (top + 1) * w, image.begin() + bottom * w);
}

}  // namespace

std::string CZelViewView::HandTemplateFile() const { return start_folder_ + "/FPTest/0.dat"; }

bool CZelViewView::LoadBitmap8(std::span<std::uint8_t> dest, int width, int height, const std::string& path)
{
    const std::string file = zel::ResolvePathNoCase(path);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        prompter_.Message(kMsgFileOpenFailed);
        return false;
    }
    if (size != pixels + zel::MyDib::kPixelOffset || dest.size() < pixels) {
        prompter_.Message(kMsgBmpSizeMismatch);
        return false;
    }
    Log().Append("打开文件:" + path + "\r\n");
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(zel::MyDib::kPixelOffset));
    std::vector<char> bytes(pixels);
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(pixels))) {
        prompter_.Message(kMsgFileOpenFailed);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), dest.begin());
    Canvas().Invalidate();
    return true;
}

bool CZelViewView::LoadHandImage(const std::string& path)
{
    if (!LoadBitmap8(hand_image_, zel::kFingerSide, zel::kFingerSide, path))
        return false;
    // The BMP's rows as stored, turned upside down: the hand tests hand the
    // library their images in the opposite row order to the live runs.
    FlipRows(hand_image_, zel::kFingerSide, zel::kFingerSide);
    Canvas().Invalidate();
    return true;
}

void CZelViewView::OnEnrollHand()
{
    if (RunActive())
        return;
    const std::optional<std::string> folder = prompter_.PickFolder({});
    if (!folder)
        return;
    zel::EnrollTemplate.fill(0xFF);
    zel::FingerLibrary& library = FingerLibrary();
    for (int i = 0; i < zel::kEnrollSteps; ++i) {
        char path[4096];
        std::snprintf(path, sizeof path, kHandImageFormat, folder->c_str(), kFirstHandImage + i);
        if (!LoadHandImage(path))
            return;
        int size = 0;
        if (library.EnrollFinger(hand_image_.data(), zel::kFingerSide, zel::kFingerSide, zel::EnrollTemplate.data(),
                                 &size, i + 1) != 0) {
            prompter_.Message(kMsgRefuse);
            return;
        }
    }
    zel::TemplateFileIo(zel::EnrollTemplate, true, HandTemplateFile(), prompter_);
}

void CZelViewView::OnVerifyHand()
{
    if (RunActive())
        return;
    ShowTestResult(true, "");
    if (!zel::TemplateFileIo(zel::EnrollTemplate, false, HandTemplateFile(), prompter_))
        return;
    const std::optional<std::string> path = prompter_.OpenFile({}, kHandImageFilter);
    if (!path || !LoadHandImage(*path))
        return;

    int size = 0;
    int update = 1;
    const int r = FingerLibrary().SearchFinger(hand_image_.data(), zel::kFingerSide, zel::kFingerSide,
                                               zel::EnrollTemplate.data(), &size, 1, 1, &update);
    if (r == zel::kLibraryNoMatch) {
        Log().Append("Failed\r\n");
        ShowTestResult(false, "Failed\r\n");
    } else if (r != 0) {
        // One template: any answer but slot 0 is an error.
        const std::string text = zel::FormatRunText(kSearchErrorFormat, r);
        Log().Append(text);
        ShowTestResult(false, text);
    } else {
        Log().Append("Pass\r\n");
        ShowTestResult(true, "Pass\r\n");
        // The library may have refreshed the template in place (slot 0 is
        // the only slot): keep it.
        zel::TemplateFileIo(zel::EnrollTemplate, true, HandTemplateFile(), prompter_);
    }
}

void CZelViewView::OnExport()
{
    if (RunActive())
        return;
    const std::string name = Panel().GetText(IDC_EXPORT_NAME);
    if (name.empty()) {
        prompter_.Message(zel::kMsgExportNameEmpty);
        return;
    }
    // The name is one folder under "Finger": nothing may land elsewhere.
    if (!zel::IsPlainFolderName(name)) {
        prompter_.Message(zel::kMsgExportNameInvalid);
        return;
    }
    const std::string testFolder = zel::ResolvePathNoCase(start_folder_ + "/FPTEST");
    const std::string target = zel::ResolvePathNoCase(start_folder_ + "/Finger") + "/" + name;
    // The test folder is emptied only once everything is safe in the copy.
    if (!zel::CopyFolderTree(testFolder, target)) {
        prompter_.Message(zel::kMsgExportCopyFailed);
        return;
    }
    zel::DeleteFolderFiles(testFolder);
    // The template files went with the export: the store and its count follow.
    ReloadTemplateStore();
    prompter_.Message(zel::kMsgExportDone);
}

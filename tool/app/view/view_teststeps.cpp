// The test bench's steps of a touch run. The capture worker calls one enrol
// step or one verify step for every frame it has captured and converted to
// FingerImage8; each step reloads the template store from the template
// files, saves the frame's test images, calls the fingerprint library and
// reports in the log, the result box and the files of the run.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_state.h"
#include "capture_run.h"
#include "globals.h"
#include "imagefile.h"
#include "res/resource.h"
#include "result_files.h"
#include "template_store.h"
#include "view.h"
#include "zelfp_mirrel.h"

namespace {

// Texts of the enrol and verify steps.
constexpr std::string_view kMsgMaxFingerStep = "MAX Finger limit!";
constexpr std::string_view kMsgEntryComplete = "The entry is complete!";
constexpr std::string_view kMsgNoTemplateOrError = "No template or error!";
constexpr char kSearchErrorFormat[] = "SearchFinger error!code:%d\r\n";
constexpr char kEnrollFakeFormat[] = "Enroll Fake!Compared:%d\r\n";
constexpr char kEnrollRefusedFormat[] = "Refuse to enroll,try again!%d\r\n";
constexpr char kEnrollProgressFormat[] = "Enroll Successfully!\r\nprogress:%d/%d!\r\n";
constexpr char kVerifyFailedFormat[] = "progress:%d/%d\nFailed!";
constexpr char kVerifyPassFormat[] = "progress:%d,Pass!Compared:%d,Frame:%d";
constexpr char kVerifyOverFormat[] = "Verify over!,Pass/Total:%d/%d\n";

// A refreshed template is kept only from a frame with fewer spike pixels.
constexpr int kMaxSpikesForUpdate = 10;

std::string Format3(const char* format, int a, int b, int c)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The library's own exports.
class ExportedFingerLibrary final : public zel::FingerLibrary {
public:
    int EnrollFinger(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step) override
    {
        return ::EnrollFinger(image, width, height, slot, size, step);
    }
    int SearchFinger(unsigned char* image, int width, int height, unsigned char* slots, int* size, int count,
                     int mode, int* update) override
    {
        return ::SearchFinger(image, width, height, slots, size, count, mode, update);
    }
};

}  // namespace

zel::FingerLibrary& CZelViewView::DefaultFingerLibrary()
{
    static ExportedFingerLibrary library;
    return library;
}

int CZelViewView::ReloadTemplateStore()
{
    const int count = zel::ScanTemplateFiles(zel::kScanLoad, zel::TemplateFolderPath, zel::TemplateStore, prompter_,
                                             Log(), &template_slot_files_);
    zel::TemplateCount = std::max(count, 0);
    Panel().SetText(IDC_TEMPLATE_NUM, zel::TemplateNumText(count));
    return count;
}

bool CZelViewView::SaveTestImages(bool enrol, std::string_view name)
{
    const zel::TestImagePaths paths = zel::MakeTestImagePaths(start_folder_, enrol, name);
    if (const zel::IoResult saved = zel::SaveBitmapFile(paths.bmp, finger_image8_, zel::kFingerSide, zel::kFingerSide);
        !saved) {
        prompter_.Message(saved.message);
        return false;
    }
    // The last test image, as written, in the panel's picture.
    Panel().SetPictureFile(IDC_PICTURE, paths.bmp);
    const int w = FrameWidth();
    const int h = FrameHeight();
    const std::array<zel::RawImageRef, 4> images = {{
        {buffers_.uncorrected, w, h},
        {buffers_.corrected, w, h},
        {FingerImageOrg16(), zel::kFingerSide, zel::kFingerSide},
        {FingerImage16(), zel::kFingerSide, zel::kFingerSide},
    }};
    return zel::WriteTestRawImages(paths, images,
                                   [this](const std::string& path, const std::uint16_t* pixels, int width, int height) {
                                       const std::size_t n = static_cast<std::size_t>(width) * height;
                                       const zel::IoResult written =
                                           zel::WriteRawFrame(path, width, height, {pixels, n});
                                       if (!written)
                                           prompter_.Message(written.message);
                                       return written.ok;
                                   });
}

bool CZelViewView::CheckWindowCoverage()
{
    return CheckFingerCoverage(buffers_.window, geometry_.windowWidth, geometry_.windowHeight);
}

bool CZelViewView::EnrollStep()
{
    const int count = ReloadTemplateStore();
    if (count < 0)
        return false;
    if (count >= zel::kMaxTemplates) {
        prompter_.Message(kMsgMaxFingerStep);
        return false;
    }
    if (!SaveTestImages(true, zel::EnrollImageName(count, zel::EnrollStepCount)))
        return false;
    // A frame the finger does not cover enough is skipped without a word.
    if (!CheckWindowCoverage())
        return true;

    zel::FingerLibrary& library = FingerLibrary();
    int size = 0;
    // A finger already stored is not enrolled a second time.
    if (count > 0) {
        int flag = 0;
        const int r = library.SearchFinger(finger_image8_.data(), zel::kFingerSide, zel::kFingerSide,
                                           zel::TemplateStore.data(), &size, count, 0, &flag);
        if (r > zel::kLibraryErrorAbove && r != zel::kLibraryNoMatch) {
            Log().Append(zel::FormatRunText(kSearchErrorFormat, r));
            return false;
        }
        if (r != zel::kLibraryNoMatch) {
            const std::string fake = zel::FormatRunText(kEnrollFakeFormat, r);
            Log().Append(fake);
            ShowTestResult(false, fake);
            return false;
        }
    }

    const int step = zel::EnrollStepCount + 1;
    const int r = library.EnrollFinger(finger_image8_.data(), zel::kFingerSide, zel::kFingerSide,
                                       zel::EnrollTemplate.data(), &size, step);
    std::string text;
    if (r != 0) {
        text = zel::FormatRunText(kEnrollRefusedFormat, r);
        // Without an open session every further frame would be refused the
        // same way: the library has closed the finger (a refused sample can
        // still count towards it), so the run ends and nothing is written.
        if (r == zel::kLibraryNoSession && step > 1) {
            Log().Append(text);
            ShowTestResult(false, text);
            return false;
        }
    } else {
        zel::EnrollStepCount = step;
        text = zel::FormatRunText(kEnrollProgressFormat, step, zel::kEnrollSteps);
        if (step == zel::kEnrollSteps) {
            // The lowest free name: a gap left by a removed file is filled
            // and no other finger's file is overwritten.
            const int index = zel::NextFreeTemplateIndex(zel::TemplateFolderPath);
            zel::CurrentTemplateFile = zel::TemplateFileName(zel::TemplateFolderPath, std::max(index, 0));
            if (index < 0 || !zel::TemplateFileIo(zel::EnrollTemplate, true, zel::CurrentTemplateFile, prompter_))
                return false;
            ReloadTemplateStore();
        }
    }
    Log().Append(text);
    ShowTestResult(r == 0, text);

    if (zel::EnrollStepCount == zel::kEnrollSteps) {
        zel::EnrollStepCount = 0;
        prompter_.Message(kMsgEntryComplete);
        zel::CaptureState = 2;
    }
    return true;
}

int CZelViewView::VerifyStep()
{
    const int attempt = ++zel::VerifyAttemptCount;
    const int count = ReloadTemplateStore();
    if (count <= 0) {
        prompter_.Message(kMsgNoTemplateOrError);
        return -1;
    }
    if (!SaveTestImages(false, zel::VerifyImageName(attempt)))
        return -1;

    int update = 1;
    int size = 0;
    const int r = FingerLibrary().SearchFinger(finger_image8_.data(), zel::kFingerSide, zel::kFingerSide,
                                               zel::TemplateStore.data(), &size, count, 1, &update);
    std::string text;
    int result = 0;
    if (r == zel::kLibraryNoMatch) {
        text = zel::FormatRunText(kVerifyFailedFormat, attempt, zel::kVerifyAttempts);
        Log().Append(text + "\n");
        result = 100;
    } else if (r > zel::kLibraryErrorAbove || r < 0 || r >= count) {
        // An index outside the store is no match the bench could file.
        text = zel::FormatRunText(kSearchErrorFormat, r);
        Log().Append(text);
        ShowTestResult(false, text);
        return -1;
    } else {
        text = Format3(kVerifyPassFormat, attempt, r, 1);
        Log().Append(text + "\n");
        ++zel::VerifyPassCount;
        // The library put finger r's refreshed template in slot 0; it goes to
        // finger r's own file when the frame is good enough to learn from.
        if (update == 1 && CheckWindowCoverage() && SpikeCount() < kMaxSpikesForUpdate) {
            zel::CurrentTemplateFile = template_slot_files_.at(static_cast<std::size_t>(r));
            const zel::TemplateSlotSpan slot0(zel::TemplateStore.data(), zel::kTemplateSlotSize);
            if (!zel::TemplateFileIo(slot0, true, zel::CurrentTemplateFile, prompter_))
                return -1;
        }
    }
    ShowTestResult(result == 0, text);
    if (!zel::AppendCsvLine(zel::ResultCsvPath, zel::ResultCsvLine(text), prompter_))
        return -1;

    if (attempt == zel::kVerifyAttempts) {
        zel::CaptureState = 2;
        Log().Append(zel::FormatRunText(kVerifyOverFormat, zel::VerifyPassCount, zel::kVerifyAttempts));
        if (!zel::AppendCsvLine(zel::ResultCsvPath, zel::ResultSummaryLine(zel::VerifyPassCount, attempt), prompter_))
            return -1;
    }
    return result;
}

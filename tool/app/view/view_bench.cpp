// The test bench's parts of the panel that exist without a run: the result
// box, removing the stored templates and the coverage check of the cut window.
#include "bench_state.h"
#include "res/resource.h"
#include "result_files.h"
#include "template_store.h"
#include "view.h"

namespace {

// The result box's font: "宋体" at 320 twips (16 pt).
constexpr char kResultFace[] = "宋体";
constexpr int kResultTwips = 320;
constexpr std::uint32_t kPassColour = 0xCD5F3A;  // RGB(58, 95, 205)
constexpr std::uint32_t kFailColour = 0x0000FF;  // red

}  // namespace

void CZelViewView::ShowTestResult(bool pass, std::string_view text)
{
    const zel::ui::RichTextFormat format{kResultFace, kResultTwips, pass ? kPassColour : kFailColour, true};
    Panel().SetRichText(IDC_RESULT, text, format);
}

void CZelViewView::OnRemoveTemplates()
{
    const std::optional<int> count =
        zel::RemoveAllTemplates(zel::TemplateFolderPath, zel::TemplateStore, prompter_, Log());
    if (!count)
        return;
    zel::TemplateCount = *count;
    Panel().SetText(IDC_TEMPLATE_NUM, zel::TemplateNumText(*count));
}

bool CZelViewView::CheckFingerCoverage(std::span<const std::uint16_t> image, int width, int height)
{
    const int threshold = zel::ParseCoverageThreshold(Panel().GetText(IDC_COVERAGE_THRESHOLD));
    return zel::CheckFingerCoverage(image, width, height, threshold, zel::FingerCsvPath(start_folder_), Log(),
                                    prompter_);
}

void CZelViewView::OnTestCoverage()
{
    CheckFingerCoverage(buffers_.window, geometry_.windowWidth, geometry_.windowHeight);
}

/*
 * Provides a filtered numeric edit and the noise-analysis dialog built on three of them.
 * CNumberEdit hooks a character filter and a focus-out handler onto an existing edit and removes
 * both in its destructor. CNoiseDlg builds its edits from dialog_'s controls, so dialog_ must be
 * initialised before them. Browsing scans the chosen raw file at the current width and height,
 * shows its frame count and resets Head, Later and Cnt to their defaults. OK reads everything back
 * and lets CheckNoiseFrames refuse counts that do not fit.
 */
#include "noisedlg.h"

#include "analysis.h"
#include "control_hooks.h"
#include "imagefile.h"
#include "log_format.h"
#include "noise.h"
#include "res/resource.h"

#include <algorithm>
#include <limits>

CNumberEdit::CNumberEdit(zel::ui::ControlRegistry& controls, int id)
    : controls_(controls), id_(id), decimals_(zel::kNumberEditDecimals)
{
    zel::ui::SetEditCharFilter(controls_, id_,
                               [this](std::string_view, int caret, char32_t ch) { return OnChar(ch, caret); });
    zel::ui::SetEditFocusOutHandler(controls_, id_, [this] { OnKillFocus(); });
    // Starts at "0", the same text an emptied edit gets on focus-out.
    SetText("0");
}

// The edit may outlive this object while its dialog is torn down.
CNumberEdit::~CNumberEdit()
{
    zel::ui::SetEditCharFilter(controls_, id_, nullptr);
    zel::ui::SetEditFocusOutHandler(controls_, id_, nullptr);
}

bool CNumberEdit::OnChar(char32_t ch, int caret) const
{
    // Judged against the current text and caret, with decimals_ limiting the digits after the
    // point.
    return zel::NumberEditAccepts(Text(), caret, ch, decimals_);
}

void CNumberEdit::OnKillFocus()
{
    const std::string text = Text();
    // Written back only when the focus-lost form differs from the current text.
    const std::string shown = zel::NumberEditFocusLost(text);
    if (shown != text)
        SetText(shown);
}

void CNumberEdit::SetText(std::string_view text) { controls_.SetText(id_, text); }
std::string CNumberEdit::Text() const { return controls_.GetText(id_); }
// Only the leading integer counts, so a typed "12.75" reads as 12.
int CNumberEdit::Value() const { return zel::LeadingInteger(Text()); }

CNoiseDlg::CNoiseDlg(QWidget* parent, zel::Prompter& prompts, int width, int height)
    : width(width),
      height(height),
      dialog_(zel::res::NoiseDialog(), parent),
      prompts_(prompts),
      head_edit_(dialog_.Controls(), IDC_NOISE_HEAD),
      later_edit_(dialog_.Controls(), IDC_NOISE_LATER),
      cnt_edit_(dialog_.Controls(), IDC_NOISE_CNT)
{
    dialog_.SetInitHandler([this] { OnInitDialog(); });
    dialog_.SetOkHandler([this] { return OnOK(); });
    Controls().SetNotifyHandler([this](int id, zel::ui::Notify code) {
        if (id == IDC_NOISE_BROWSE && code == zel::ui::Notify::Clicked)
            OnBrowse();
    });
}

int CNoiseDlg::DoModal() { return dialog_.DoModal(); }

void CNoiseDlg::OnInitDialog()
{
    Controls().SetText(IDC_NOISE_WIDTH, std::to_string(width));
    Controls().SetText(IDC_NOISE_HEIGHT, std::to_string(height));
}

void CNoiseDlg::OnBrowse()
{
    const std::optional<std::string> path = prompts_.OpenFile({}, zel::kRawFileFilter);
    if (!path)
        return;
    const zel::RawFileScan scan = zel::ScanRawFile(*path, width, height);
    // A failed scan shows its message and leaves the earlier path and counts untouched.
    if (!scan.result) {
        prompts_.Message(scan.result.message);
        return;
    }
    // Clamped so that a very large frame count cannot overflow the int.
    frameCount = static_cast<int>(std::min<std::uint64_t>(scan.frameCount, std::numeric_limits<int>::max()));
    Controls().SetText(IDC_NOISE_FRAMES, zel::FormatOne(zel::kNoiseFrameCountFormat, std::to_string(frameCount)));
    cnt_edit_.SetText(zel::kNoiseDefaultCnt);
    head_edit_.SetText(zel::kNoiseDefaultHead);
    later_edit_.SetText(zel::kNoiseDefaultLater);
    imagePath = *path;
    Controls().SetText(IDC_NOISE_PATH, imagePath);
}

bool CNoiseDlg::OnOK()
{
    // The path is read again from the edit, so a typed path replaces a browsed one; frameCount
    // still comes from the last scan.
    imagePath = Controls().GetText(IDC_NOISE_PATH);
    head = head_edit_.Value();
    later = later_edit_.Value();
    cnt = cnt_edit_.Value();
    const std::string_view refused = zel::CheckNoiseFrames(frameCount, head, later);
    // An empty message means the counts were accepted.
    if (!refused.empty()) {
        prompts_.Message(refused);
        return false;
    }
    return true;
}

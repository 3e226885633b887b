/*
 * Parses and checks the bad-pixel threshold, and keeps the dialog open until a valid value is
 * entered or the user cancels.
 */
#include "badpixrevisedlg.h"

#include <charconv>
#include <string>

#include "modal_dialog.h"
#include "pixelops.h"
#include "res/resource.h"

std::optional<int> ParseThreshold(std::string_view text)
{
    // Only spaces and tabs are trimmed, at both ends.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a non-number, trailing characters such as "12a", or a value out of range all
    // fail; for example, " 300 " gives 300 and "-1" gives nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < zel::kBadPixelThresholdMin || value > zel::kBadPixelThresholdMax)
        return std::nullopt;
    return value;
}

CBadPixReviseDlg::CBadPixReviseDlg(QWidget* parent, zel::Prompter& prompter) : parent_(parent), prompter_(prompter)
{
}

int CBadPixReviseDlg::DoModal()
{
    zel::ui::ModalDialog dialog(zel::res::BadPixReviseDialog(), parent_);
    dialog.Controls().SetText(IDC_BADPIX_THRESHOLD, std::to_string(threshold));
    // Each pass shows the same dialog again, so the rejected text stays in the edit; threshold
    // changes only on a valid OK.
    for (;;) {
        if (dialog.DoModal() != zel::ui::kIdOk)
            return zel::ui::kIdCancel;
        if (const std::optional<int> value = ParseThreshold(dialog.Controls().GetText(IDC_BADPIX_THRESHOLD))) {
            threshold = *value;
            return zel::ui::kIdOk;
        }
        prompter_.Message(kMsgThresholdRange);
    }
}

/*
 * Runs the gain-map dialog with its handlers bound only while DoModal runs. controls_ points at
 * the live dialog's controls between creation and return, so the handlers and ShowLight must not
 * run at any other time. The edits start from darkPath and brightPath, which are read back only on
 * OK. light records the chosen radio, and ShowLight mirrors it onto both buttons.
 */
#include "gainmapdlg.h"

#include "imagefile.h"
#include "modal_dialog.h"
#include "res/resource.h"

CGainMapDlg::CGainMapDlg(QWidget* parent, zel::Prompter& prompter, std::uint64_t frameBytes)
    : frameBytes(frameBytes), parent_(parent), prompter_(prompter)
{
}

int CGainMapDlg::DoModal()
{
    zel::ui::ModalDialog dialog(zel::res::GainMapDialog(), parent_);
    // The handlers reach the dialog only through this pointer.
    controls_ = &dialog.Controls();
    dialog.SetInitHandler([this] { OnInitDialog(); });
    dialog.Controls().SetNotifyHandler([this](int id, zel::ui::Notify code) {
        if (code != zel::ui::Notify::Clicked)
            return;
        switch (id) {
        case IDC_GAINMAP_BROWSE_DARK: OnBrowseDark(); break;
        case IDC_GAINMAP_BROWSE_BRIGHT: OnBrowseBright(); break;
        case IDC_GAINMAP_RED: OnRedLight(); break;
        case IDC_GAINMAP_BLUE: OnBlueLight(); break;
        default: break;
        }
    });
    const int result = dialog.DoModal();
    // On cancel the paths keep their earlier values.
    if (result == zel::ui::kIdOk) {
        darkPath = dialog.Controls().GetText(IDC_GAINMAP_DARK);
        brightPath = dialog.Controls().GetText(IDC_GAINMAP_BRIGHT);
    }
    // Cleared so no pointer to the destroyed dialog remains.
    controls_ = nullptr;
    return result;
}

void CGainMapDlg::OnInitDialog()
{
    controls_->SetText(IDC_GAINMAP_DARK, darkPath);
    controls_->SetText(IDC_GAINMAP_BRIGHT, brightPath);
    ShowLight();
}

void CGainMapDlg::Browse(int editId)
{
    // The picker's own title; only raw files are offered.
    if (const std::optional<std::string> path = prompter_.OpenFile({}, zel::kRawFileFilter))
        controls_->SetText(editId, *path);
}

void CGainMapDlg::OnBrowseDark() { Browse(IDC_GAINMAP_DARK); }
void CGainMapDlg::OnBrowseBright() { Browse(IDC_GAINMAP_BRIGHT); }

void CGainMapDlg::OnRedLight()
{
    light = 0;
    ShowLight();
}

void CGainMapDlg::OnBlueLight()
{
    light = 1;
    ShowLight();
}

void CGainMapDlg::ShowLight()
{
    // Both radios are set each time, so exactly one is checked.
    controls_->SetCheck(IDC_GAINMAP_RED, light == 0);
    controls_->SetCheck(IDC_GAINMAP_BLUE, light == 1);
}

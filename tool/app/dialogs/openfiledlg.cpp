/*
 * Runs the open-image dialog, fills its edits from m_path, m_width and m_height, and fills the
 * path from a raw-file picker when browse is clicked.
 */
#include "openfiledlg.h"

#include "imagefile.h"
#include "modal_dialog.h"
#include "res/resource.h"

COpenFileDlg::COpenFileDlg(QWidget* parent, zel::Prompter& prompter) : parent_(parent), prompter_(prompter) {}

int COpenFileDlg::DoModal()
{
    zel::ui::ModalDialog dialog(zel::res::OpenImageDialog(), parent_);
    zel::ui::ControlRegistry& controls = dialog.Controls();
    // Both handlers capture controls by reference; this holds because they run only inside
    // dialog.DoModal, while the local dialog exists.
    dialog.SetInitHandler([&] {
        controls.SetText(IDC_OPEN_PATH, m_path);
        controls.SetText(IDC_OPEN_WIDTH, m_width);
        controls.SetText(IDC_OPEN_HEIGHT, m_height);
    });
    controls.SetNotifyHandler([&](int id, zel::ui::Notify code) {
        if (id != IDC_OPEN_BROWSE || code != zel::ui::Notify::Clicked)
            return;
        if (std::optional<std::string> path = prompter_.OpenFile({}, zel::kRawFileFilter))
            controls.SetText(IDC_OPEN_PATH, *path);
    });
    const int result = dialog.DoModal();
    // On cancel m_path keeps its earlier value.
    if (result == zel::ui::kIdOk)
        m_path = controls.GetText(IDC_OPEN_PATH);
    return result;
}

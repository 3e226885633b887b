/*
 * Shows the about box modally over the given parent.
 */
#include "aboutdlg.h"

#include "modal_dialog.h"
#include "res/resource.h"

CAboutDlg::CAboutDlg(QWidget* parent) : parent_(parent) {}

int CAboutDlg::DoModal()
{
    zel::ui::ModalDialog dialog(zel::res::AboutDialog(), parent_);
    return dialog.DoModal();
}

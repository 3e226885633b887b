/*
 * Builds a QDialog from a DialogTemplate into its own ControlRegistry and connects the OK and
 * Cancel buttons to End. End accepts or rejects, which ends the exec in DoModal.
 */
#include "modal_dialog.h"

#include "dialog_builder.h"
#include "text.h"

#include <QDialog>
#include <QPushButton>

namespace zel::ui {

ModalDialog::ModalDialog(const DialogTemplate& tmpl, QWidget* parent)
    : controls_(tmpl.title ? tmpl.title : "dialog"), dialog_(new QDialog(parent))
{
    dialog_->setWindowTitle(ToQ(tmpl.title ? tmpl.title : ""));
    dialog_->setObjectName(QStringLiteral("dialog%1").arg(tmpl.id));
    BuildControls(dialog_, tmpl, controls_);
    for (int id : {kIdOk, kIdCancel}) {
        if (!controls_.Has(id))
            continue;
        auto* button = qobject_cast<QPushButton*>(controls_.Widget(id));
        if (!button)
            continue;
        if (id == kIdOk)
            button->setDefault(true);
        // ok_closes_ is read at click time, so SetOkCloses may change it while the dialog is
        // showing. Cancel always ends the dialog.
        QObject::connect(button, &QPushButton::clicked, dialog_, [this, id] {
            if (id != kIdOk || ok_closes_)
                End(id);
        });
    }
}

ModalDialog::~ModalDialog() { delete dialog_; }

int ModalDialog::DoModal()
{
    if (init_)
        init_();
    // Any close other than accept, such as the window's own close button, reports kIdCancel.
    return dialog_->exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

void ModalDialog::End(int result)
{
    if (result == kIdOk)
        dialog_->accept();
    else
        dialog_->reject();
}

QWidget* ModalDialog::Widget() { return dialog_; }

}  // namespace zel::ui

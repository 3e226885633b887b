/*
 * Runs the PMU configuration dialog. Its edits mirror the shared PmuSettings texts through texts_,
 * and each button sends one command word or the whole register set, or loads or saves a .pmu file.
 * UpdateData(true) copies the edits and the save-image check into texts_ and saveImage_;
 * UpdateData(false) does the reverse. Every send first pulls the edits, so the latest text is both
 * sent and stored in PmuSettings. The OK handler always returns false, so the dialog closes only
 * through End, which the two frame-receive sends call after a successful send.
 */
#include "setconfigdlg.h"

#include <functional>
#include <optional>
#include <string_view>

#include "modal_dialog.h"
#include "res/resource.h"
#include "view.h"

namespace {

using zel::ui::Notify;

inline constexpr std::string_view kRawSaveTitle = "保存RAW图像文件";
inline constexpr std::string_view kRawFileFilter = "图像文件(*.raw)|*.raw||";

// A name typed without an extension in a save dialog gets the one of the
// dialog's filter, so that a saved ".pmu" file is found again by the
// automatic load.
std::string WithDefaultExtension(std::string path, std::string_view extension)
{
    const std::size_t slash = path.find_last_of('/');
    // Example: in "/a/b.c/name" the last dot comes before the last slash, so ".pmu" is appended;
    // "/a/name.txt" is left as it is.
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        path += extension;
    return path;
}

}  // namespace

CSetConfigDlg::CSetConfigDlg(CZelViewView& view, QWidget* parent, std::string folder)
    : view_(view),
      folder_(std::move(folder)),
      texts_(zel::PmuSettings),
      dialog_(std::make_unique<zel::ui::ModalDialog>(zel::res::SetConfigDialog(), parent))
{
    // "配置" sends and keeps the dialog open.
    dialog_->SetOkHandler([] { return false; });
    dialog_->Controls().SetNotifyHandler([this](int id, Notify code) { OnCommand(id, code); });
    dialog_->SetInitHandler([this] { OnInitDialog(); });
}

CSetConfigDlg::~CSetConfigDlg() = default;

zel::ui::ControlRegistry& CSetConfigDlg::Controls() { return dialog_->Controls(); }

int CSetConfigDlg::DoModal() { return dialog_->DoModal(); }

void CSetConfigDlg::OnCommand(int id, Notify code)
{
    if (code != Notify::Clicked)
        return;
    switch (id) {
    // The OK click arrives here as well and sends the registers; the OK handler above keeps the
    // dialog open.
    case zel::ui::kIdOk: OnOK(); return;
    case IDC_PMU_LOAD: OnLoadPmu(); return;
    case IDC_PMU_SAVE: OnSavePmu(); return;
    case IDC_PMU_SAVE_IMAGE: OnSaveImage(); return;
    default: break;
    }
    // Finds the command word, 1 to kPmuCommandWords, whose send button was clicked; three words
    // have their own handling, and the rest just send their text.
    for (int word = 1; word <= zel::kPmuCommandWords; ++word) {
        if (zel::PmuValueTable()[zel::PmuCommandWordIndex(word)].sendButtonId != id)
            continue;
        switch (word) {
        case zel::kPmuReconfigureWord: SendHexPairs(); break;
        case zel::kPmuFrameReceiveWord: SendFrameReceive(); break;
        case zel::kPmuMultiFrameReceiveWord: SendMultiFrameReceive(); break;
        default: SendCommandWord(word); break;
        }
        return;
    }
}

void CSetConfigDlg::UpdateData(bool save)
{
    zel::ui::ControlRegistry& c = Controls();
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        const int edit = zel::PmuValueTable()[i].editId;
        if (save)
            texts_[i] = c.GetText(edit);
        else
            c.SetText(edit, texts_[i]);
    }
    if (save)
        saveImage_ = c.IsChecked(IDC_PMU_SAVE_IMAGE) ? 1 : 0;
    else
        c.SetCheck(IDC_PMU_SAVE_IMAGE, saveImage_ != 0);
}

void CSetConfigDlg::OnInitDialog()
{
    UpdateData(false);
    // Auto-load happens only while the flag is set and the folder has a .pmu file. The flag is
    // cleared once such a file is read, so later openings keep the current texts.
    if (zel::PmuAutoLoadPending.load() != 0) {
        if (const std::optional<std::string> path = zel::FirstPmuFile(folder_)) {
            ReadPmuFile(*path);
            zel::PmuAutoLoadPending.store(0);
        }
    }
    // Shown again so that any loaded values reach the edits.
    UpdateData(false);
}

void CSetConfigDlg::OnOK()
{
    UpdateData(true);
    // Only the register entries are copied back; command words are stored when they are sent.
    for (int reg = 1; reg <= zel::kPmuRegisters; ++reg)
        zel::PmuSettings[zel::PmuRegisterIndex(reg)] = texts_[zel::PmuRegisterIndex(reg)];
    zel::SendPmuConfig(view_.Link(), view_.Prompts(), texts_, [this] { view_.ReceivePages(); });
}

bool CSetConfigDlg::SendWord(int word, const std::function<void()>& beforeReceive)
{
    UpdateData(true);
    const std::size_t index = zel::PmuCommandWordIndex(word);
    zel::PmuSettings[index] = texts_[index];
    // beforeReceive, when given, runs just before the view receives pages.
    return zel::SendPmuCommandWord(view_.Link(), view_.Prompts(), word, texts_[index], [&] {
        if (beforeReceive)
            beforeReceive();
        view_.ReceivePages();
    });
}

void CSetConfigDlg::SendCommandWord(int word) { SendWord(word); }

void CSetConfigDlg::SendHexPairs() { SendWord(zel::kPmuReconfigureWord); }

void CSetConfigDlg::EndDialogOk()
{
    UpdateData(true);
    dialog_->End(zel::ui::kIdOk);
}

void CSetConfigDlg::SendFrameReceive()
{
    if (SendWord(zel::kPmuFrameReceiveWord))
        EndDialogOk();
}

void CSetConfigDlg::SendMultiFrameReceive()
{
    // Whether received frames are saved is set before reception starts.
    const bool sent = SendWord(zel::kPmuMultiFrameReceiveWord, [this] { view_.SetSaveReceivedFrames(saveImage_ != 0); });
    if (!sent)
        return;
    // The worker starts only after a successful send.
    view_.StartEmptyWorker();
    EndDialogOk();
}

void CSetConfigDlg::OnLoadPmu()
{
    if (const std::optional<std::string> path = view_.Prompts().OpenFile({}, zel::kPmuFileFilter))
        ReadPmuFile(*path);
}

void CSetConfigDlg::OnSavePmu()
{
    if (const std::optional<std::string> path = view_.Prompts().SaveFile(zel::kPmuSaveTitle, zel::kPmuFileFilter, {}))
        WritePmuFile(WithDefaultExtension(*path, ".pmu"));
}

void CSetConfigDlg::OnSaveImage()
{
    UpdateData(true);
    // With the box unchecked, no file is asked for.
    if (saveImage_ == 0)
        return;
    if (const std::optional<std::string> path = view_.Prompts().SaveFile(kRawSaveTitle, kRawFileFilter, {}))
        view_.SetRawFilePath(WithDefaultExtension(*path, ".raw"));
}

void CSetConfigDlg::ReadPmuFile(const std::string& path)
{
    // texts_ and the edits are refreshed only when the read succeeds.
    if (!zel::ReadPmuFile(path, zel::PmuSettings, view_.Prompts()))
        return;
    texts_ = zel::PmuSettings;
    UpdateData(false);
}

void CSetConfigDlg::WritePmuFile(const std::string& path)
{
    // Pulls the edits first so the file holds what is on screen.
    UpdateData(true);
    zel::WritePmuFile(path, texts_, view_.Prompts());
    UpdateData(false);
}

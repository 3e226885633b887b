// The register configuration dialog as the panel opens it, and the thread
// its multi-frame receive starts.
#include <filesystem>
#include <system_error>

#include "mainfrm.h"
#include "setconfigdlg.h"
#include "view.h"

namespace {

// The application folder: the folder current at start, which the tool never
// changes.
std::string ApplicationFolder()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    return ec ? std::string(".") : folder.string();
}

// The thread procedure of the multi-frame receive: it has nothing to do.
void EmptyWorker() {}

}  // namespace

void CZelViewView::OnPmuConfig()
{
    CSetConfigDlg dialog(*this, frame_.Window().Widget(), ApplicationFolder());
    dialog.DoModal();
}

void CZelViewView::StartEmptyWorker() { service_workers_.Start(EmptyWorker); }

/*
 * Builds and tears down the program's one frame, document and view, and runs the application's own
 * commands: about box, new document, exit and the recent-file entries. InitInstance must run
 * first. It creates the recent-file list, the prompters and the clock, which the view holds by
 * reference, and then the frame, document and view in that order. ExitInstance undoes this in
 * reverse, so the view's workers stop before the document and frame go away, and it saves the
 * recent list last. OnCmdMsg asks HasHandler first and returns false for ids it does not own.
 */
#include "app.h"

#include "aboutdlg.h"
#include "doc.h"
#include "gui_thread.h"
#include "mainfrm.h"
#include "res/resource.h"
#include "view.h"

#include <filesystem>

namespace {
// The settings key under which the framework keeps the recent-file list.
constexpr char kRegistryKey[] = "应用程序向导生成的本地应用程序";
constexpr char kAppName[] = "ZelView";
}  // namespace

CZelViewApp::CZelViewApp() = default;

CZelViewApp::~CZelViewApp() { ExitInstance(); }

bool CZelViewApp::InitInstance(const AppServices& services)
{
    // Paired with the BeginShutdown call that starts ExitInstance.
    zel::ui::EndShutdown();
    // AddToRecentFileList, RecentFiles and OnOpenRecentFile dereference recent_, so they need
    // InitInstance to have run.
    recent_ = std::make_unique<zel::ui::RecentFileList>(kRegistryKey, kAppName, services.settingsFile);

    dialogs_ = std::make_unique<zel::ui::DialogPrompter>(kAppName);
    // Uses the injected prompter when given, otherwise the Qt dialogs; either way calls go through
    // the GUI-thread wrapper.
    prompter_ = std::make_unique<zel::ui::GuiThreadPrompter>(services.prompter ? *services.prompter : *dialogs_);
    clock_ = services.clock ? services.clock : &steady_clock_;

    // The single-document template: main frame, document, view.
    frame_ = std::make_unique<CMainFrame>(*this);
    // On failure only the frame is dropped; the list and prompters live until ExitInstance.
    if (!frame_->PreCreateWindow() || !frame_->OnCreate()) {
        frame_.reset();
        return false;
    }
    dialogs_->SetParent(frame_->Window().Widget());
    // Returning true lets the close go ahead.
    frame_->Window().SetCloseHandler([this] {
        // Workers stop before the windows they use go away.
        if (view_)
            view_->StopWorkers();
        return true;
    });
    doc_ = std::make_unique<CZelViewDoc>();
    doc_->OnNewDocument();
    // The view keeps references to the frame, document, prompter and clock, which is why
    // ExitInstance destroys the view before them.
    view_ = std::make_unique<CZelViewView>(*frame_, *doc_, *prompter_, *clock_);
    frame_->SetActiveView(view_.get());

    if (services.showWindow)
        frame_->ShowWindow();
    view_->OnInitialUpdate();
    frame_->OnUpdateCommandUI();
    return true;
}

int CZelViewApp::ExitInstance()
{
    zel::ui::BeginShutdown();
    // Clears the frame's active view before the view is destroyed, so the frame never points at a
    // freed view.
    if (frame_)
        frame_->SetActiveView(nullptr);
    view_.reset();  // stops and joins the workers
    doc_.reset();
    if (frame_)
        frame_->DestroyWindow();
    frame_.reset();
    prompter_.reset();
    dialogs_.reset();
    // Guarded because the destructor calls ExitInstance again, and InitInstance may never have
    // run.
    if (recent_)
        recent_->Save();
    recent_.reset();
    return 0;
}

void CZelViewApp::OnAppAbout()
{
    CAboutDlg about(frame_ ? frame_->Window().Widget() : nullptr);
    about.DoModal();
}

void CZelViewApp::OnFileNew()
{
    // The document holds nothing; the view and the module stay as they are.
    if (doc_)
        doc_->OnNewDocument();
}

void CZelViewApp::OnAppExit()
{
    if (frame_)
        frame_->Window().Close();
}

void CZelViewApp::AddToRecentFileList(const std::string& path)
{
    recent_->Add(path);
    recent_->Save();
    if (frame_)
        frame_->Window().SetRecentFiles(recent_->Files(), ID_FILE_MRU_FILE1);
}

void CZelViewApp::OnOpenRecentFile(int index)
{
    const auto& files = recent_->Files();
    if (index < 0 || static_cast<std::size_t>(index) >= files.size())
        return;
    // Copied because Remove and Add change the list that files refers to.
    const std::string path = files[static_cast<std::size_t>(index)];
    std::error_code ec;
    // The error_code overload returns false on an error instead of throwing, so an unreadable path
    // is treated as gone.
    if (!std::filesystem::exists(path, ec)) {
        // A file that is gone leaves the list.
        recent_->Remove(static_cast<std::size_t>(index));
        recent_->Save();
    } else {
        doc_->OnNewDocument();
        // A raw file opens in the view's viewer, which lists it first again.
        if (view_ && view_->OpenRawFileAt(path))
            return;
        recent_->Add(path);
        recent_->Save();
    }
    if (frame_)
        frame_->Window().SetRecentFiles(recent_->Files(), ID_FILE_MRU_FILE1);
}

bool CZelViewApp::HasHandler(int id, zel::ui::Notify code) const
{
    if (code != zel::ui::Notify::Clicked)
        return false;
    // Accepts ids from ID_FILE_MRU_FILE1 up to, but not including, ID_FILE_MRU_FILE1 + kSize; for
    // example, ID_FILE_MRU_FILE1 + 2 opens entry 2.
    return id == ID_APP_ABOUT || id == ID_FILE_NEW || id == ID_APP_EXIT ||
           (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + zel::ui::RecentFileList::kSize);
}

bool CZelViewApp::OnCmdMsg(int id, zel::ui::Notify code)
{
    if (!HasHandler(id, code))
        return false;
    if (id == ID_APP_ABOUT)
        OnAppAbout();
    else if (id == ID_FILE_NEW)
        OnFileNew();
    else if (id == ID_APP_EXIT)
        OnAppExit();
    else
        OnOpenRecentFile(id - ID_FILE_MRU_FILE1);
    return true;
}

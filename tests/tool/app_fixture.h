// The program started as the user meets it, headless, against the emulated
// module, in a fresh start folder of its own (the working folders and the
// selected-model file are created there), with scripted prompts and an
// instant clock.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include "app.h"
#include "emulator/emulator.h"
#include "globals.h"
#include "gui_thread.h"
#include "link/link_test_support.h"
#include "mainfrm.h"
#include "qt_env.h"
#include "res/resource.h"
#include "rightbar.h"
#include "view.h"

namespace zeltest {

// Makes a fresh folder the current one for the test and goes back after it.
class ScopedStartFolder {
public:
    ScopedStartFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~ScopedStartFolder()
    {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScopedStartFolder(const ScopedStartFolder&) = delete;
    ScopedStartFolder& operator=(const ScopedStartFolder&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    std::filesystem::path previous_;
    ScopedTempDir dir_;
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearOwnWarnings();
        zelemu::Reset();
        zel::CaptureState = 0;
    }
    void TearDown() override
    {
        app.ExitInstance();
        EXPECT_TRUE(OwnWarnings().empty());
    }

public:
    // Starts the program; the module is plugged in unless said otherwise.
    // The boxes go to the scripted prompts unless another prompter is given.
    void Start(bool module_present = true, zel::Prompter* prompter = nullptr)
    {
        zelemu::SetPresent(module_present);
        AppServices services;
        services.prompter = prompter ? prompter : &prompts;
        services.clock = &clock;
        services.settingsFile = (settings_dir.path() + QStringLiteral("/zelview.ini")).toStdString();
        ASSERT_TRUE(app.InitInstance(services));
        frame = app.MainFrame();
        view = app.View();
        panel = &frame->RightBar().Controls();
    }

    std::string LogText() { return panel->GetText(IDC_LOG); }
    void ClearLog() { frame->RightBar().Log().Clear(); }
    void Click(int id) { qobject_cast<QAbstractButton*>(panel->Widget(id))->click(); }
    // Selects an entry of a combo box as the user does, which notifies the view.
    void Choose(int id, int index)
    {
        auto* combo = qobject_cast<QComboBox*>(panel->Widget(id));
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    int PagesSent()
    {
        int n = 0;
        for (const auto& t : zelemu::Transcript())
            n += t.direction == zelemu::Direction::HostToDevice && !t.zeroLength;
        return n;
    }
    std::filesystem::path StartPath(const std::filesystem::path& relative) const { return start.path() / relative; }

    ScopedStartFolder start;
    QTemporaryDir settings_dir;
    zel::ui::ScriptedPrompter prompts;
    zel::ui::InstantClock clock;
    CZelViewApp app;
    CMainFrame* frame = nullptr;
    CZelViewView* view = nullptr;
    zel::ui::ControlRegistry* panel = nullptr;
};

}  // namespace zeltest

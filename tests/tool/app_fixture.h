// The program started headless against the emulated module, with scripted
// prompts, an instant clock and settings of its own; it ends after each
// test, which fails on warnings our own code wrote through Qt.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

#include "app.h"
#include "emulator/emulator.h"
#include "globals.h"
#include "mainfrm.h"
#include "qt_env.h"
#include "res/resource.h"
#include "rightbar.h"
#include "view.h"

namespace zeltest {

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

    // Starts the program; the module is plugged in unless said otherwise.
    void Start(bool module_present = true)
    {
        zelemu::SetPresent(module_present);
        AppServices services;
        services.prompter = &prompts;
        services.clock = &clock;
        services.settingsFile = (settings_dir.path() + QStringLiteral("/zelview.ini")).toStdString();
        ASSERT_TRUE(app.InitInstance(services));
        frame = app.MainFrame();
        view = app.View();
        panel = &frame->RightBar().Controls();
    }

    std::string LogText() { return panel->GetText(IDC_LOG); }

    QTemporaryDir settings_dir;
    zel::ui::ScriptedPrompter prompts;
    zel::ui::InstantClock clock;
    CZelViewApp app;
    CMainFrame* frame = nullptr;
    CZelViewView* view = nullptr;
    zel::ui::ControlRegistry* panel = nullptr;
};

}  // namespace zeltest

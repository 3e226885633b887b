/*
 * Sets up one headless GUI application for the whole test process through a gtest global
 * environment. It also installs a Qt message handler that records warnings and worse from "zel."
 * categories while still passing every message to the handler it replaced. Tests read and clear
 * that record through OwnWarnings and ClearOwnWarnings.
 */
#include "qt_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <memory>
#include <mutex>

#include "application.h"

namespace zeltest {

namespace {

// Guards g_warnings, because messages may be logged from worker threads.
std::mutex g_mutex;
std::vector<std::string> g_warnings;
QtMessageHandler g_previous = nullptr;

void Record(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Debug and info messages, and messages without a category, are never recorded.
    if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
        QByteArray(context.category).startsWith("zel.")) {
        std::lock_guard lock(g_mutex);
        g_warnings.push_back(text.toStdString());
    }
    if (g_previous)
        g_previous(type, context, text);
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The handler goes in before the application is built, so messages logged during
        // construction are caught too.
        g_previous = qInstallMessageHandler(Record);
        // Static, so argc and argv outlive the application that is given them.
        static int argc = 1;
        static char name[] = "tool_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<zel::ui::GuiApplication>(argc, argv);
    }
    void TearDown() override
    {
        // The application is destroyed before the old handler is restored, so messages logged
        // during shutdown are still recorded.
        app_.reset();
        qInstallMessageHandler(g_previous);
    }

private:
    std::unique_ptr<zel::ui::GuiApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

std::vector<std::string> OwnWarnings()
{
    std::lock_guard lock(g_mutex);
    // Returns a copy taken under the lock, so callers never see the vector change under them.
    return g_warnings;
}

void ClearOwnWarnings()
{
    std::lock_guard lock(g_mutex);
    g_warnings.clear();
}

void ProcessEvents() { QCoreApplication::processEvents(); }

}  // namespace zeltest

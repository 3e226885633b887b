// The GUI application object of the process (one per process).
#pragma once

#include <memory>

class QApplication;

namespace zel::ui {

class GuiApplication {
public:
    GuiApplication(int& argc, char** argv);
    ~GuiApplication();
    // Runs the event loop until the last window closes; returns the exit code.
    int Exec();
    void Quit();
    // Installs Qt's own Chinese translations (qtbase_zh_CN) into the running
    // application; false when the files are not installed.
    static bool LoadQtTranslations();

private:
    std::unique_ptr<QApplication> app_;
};

}  // namespace zel::ui

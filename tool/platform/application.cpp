#include "application.h"

#include "gui_thread.h"

#include <QApplication>

namespace zel::ui {

GuiApplication::GuiApplication(int& argc, char** argv) : app_(std::make_unique<QApplication>(argc, argv))
{
    QApplication::setApplicationName(QStringLiteral("ZelView"));
    EndShutdown();
}

GuiApplication::~GuiApplication() { BeginShutdown(); }

int GuiApplication::Exec() { return QApplication::exec(); }
void GuiApplication::Quit() { QApplication::quit(); }

}  // namespace zel::ui

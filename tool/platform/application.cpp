#include "application.h"

#include "gui_thread.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zel::ui {

GuiApplication::GuiApplication(int& argc, char** argv) : app_(std::make_unique<QApplication>(argc, argv))
{
    QApplication::setApplicationName(QStringLiteral("ZelView"));
    LoadQtTranslations();
    EndShutdown();
}

bool GuiApplication::LoadQtTranslations()
{
    // Qt's own dialogs (file pickers, the buttons of message boxes) speak
    // Chinese like the rest of the program. Without the translation files
    // they stay English.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const bool loaded = translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded)
        QApplication::installTranslator(translator);
    else
        delete translator;
    return loaded;
}

GuiApplication::~GuiApplication() { BeginShutdown(); }

int GuiApplication::Exec() { return QApplication::exec(); }
void GuiApplication::Quit() { QApplication::quit(); }

}  // namespace zel::ui

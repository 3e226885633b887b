// ZelView: the test station for TQ series fingerprint sensor modules.
#include "app.h"
#include "application.h"

// The one application object.
CZelViewApp theApp;

int main(int argc, char** argv)
{
    zel::ui::GuiApplication gui(argc, argv);
    if (!theApp.InitInstance()) {
        theApp.ExitInstance();
        return 1;
    }
    const int code = gui.Exec();
    theApp.ExitInstance();
    return code;
}

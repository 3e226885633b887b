// The view's first update: what the program needs at start before the user
// works with it.
#include "mainfrm.h"
#include "res/resource.h"
#include "view.h"

void CZelViewView::OnInitialUpdate()
{
    // The round sensor shape is checked in the menu and on the panel.
    frame_.Flags().SetShape(zel::ShapeSettings(zel::SensorShape::Round).flags);

    // Open the module.
    OpenDevice();

    // Controls the panel keeps hidden until the view has started.
    for (int id : {IDC_STATIC1172, IDC_WL, IDC_TOUCH, IDC_SAVE, IDC_DARK_L, IDC_TWO_L, IDC_TWO_C, IDC_STRIP_L,
                   IDC_STRIP_C, IDC_FILE_OPEN})
        Panel().Show(id, true);
    Panel().SetText(IDC_VERSION_TEXT, "VER:ZEL_TestSystemV2 TQ LAB v3.4");
}

// The window/level state that the image commands set for the display.
#include "view.h"

void CZelViewView::SetWindowLevel(int width, int level, int widthDrag, int levelDrag)
{
    window_width_.store(width);
    window_level_.store(level);
    ww_drag_.store(widthDrag);
    wl_drag_.store(levelDrag);
}

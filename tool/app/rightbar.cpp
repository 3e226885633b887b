/*
 * Binds the panel's running log to its control IDC_LOG at construction.
 */
#include "rightbar.h"

#include "res/resource.h"

CRightBar::CRightBar(zel::ui::ControlRegistry& controls) : controls_(controls) { log_.Attach(controls_, IDC_LOG); }

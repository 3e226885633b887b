// The one function the test twin of the shared library shows beside the
// twelve exports: it puts the export layer back as it was at load, so that
// tests of the exports run in any order within one process. The shipped
// library is built without this file.
#include "match/exports/export_state.h"

extern "C" __attribute__((visibility("default"))) void zelfp_test_reset_exports(void)
{
    ResetExportState();
}

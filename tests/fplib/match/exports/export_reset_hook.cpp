// The functions the test twin of the shared library shows beside the twelve
// exports: one puts the export layer back as it was at load, so that tests
// of the exports run in any order within one process; one switches the
// keeping of working memory on or off (off by default in the sanitizer
// builds), for the tests of what the library keeps. The shipped library is
// built without this file.
#include "core/kv_kept.h"
#include "match/exports/export_state.h"

extern "C" __attribute__((visibility("default"))) void zelfp_test_reset_exports(void)
{
    ResetExportState();
}

extern "C" __attribute__((visibility("default"))) void zelfp_test_keep_memory(int keep)
{
    kv_kept_set_keeping(keep != 0);
}

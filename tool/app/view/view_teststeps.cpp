// The test bench's steps of a touch run. The enrol and verify tests are not
// part of this program yet: an enrol or verify run says so in the result box
// and the log and ends after its first finger, with the controls unlocked.
#include "view.h"

namespace {
constexpr std::string_view kEnrollUnavailable = "Enroll is not available";
constexpr std::string_view kVerifyUnavailable = "Verify is not available";
}  // namespace

bool CZelViewView::EnrollStep()
{
    ShowTestResult(false, kEnrollUnavailable);
    AppendLog(kEnrollUnavailable);
    return false;
}

int CZelViewView::VerifyStep()
{
    ShowTestResult(false, kVerifyUnavailable);
    AppendLog(kVerifyUnavailable);
    return -1;
}

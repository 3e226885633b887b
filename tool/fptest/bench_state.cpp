/*
 * Defines the bench's shared template buffers, atomic run counters and path strings, and builds
 * the template and result paths from the start folder.
 */
#include "bench_state.h"

namespace zel {

TemplateStoreBuffer TemplateStore{};
TemplateSlotBuffer EnrollTemplate{};

std::atomic<int> TemplateCount{0};
std::atomic<int> EnrollStepCount{0};
std::atomic<int> VerifyAttemptCount{0};
std::atomic<int> VerifyPassCount{0};

std::string TemplateFolderPath;
std::string ResultCsvPath;
std::string CurrentTemplateFile;

void SetBenchPaths(const std::string& startFolder)
{
    // Both paths use the "FPTest" spelling, and the template folder keeps its trailing "/".
    TemplateFolderPath = startFolder + "/FPTest/Template/";
    ResultCsvPath = startFolder + "/FPTest/Verify/result.csv";
}

}  // namespace zel

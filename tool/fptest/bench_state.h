// Process-wide storage of the fingerprint test bench: the template store the
// library searches, the slot an enrolment is built in, the run counters and
// the bench's paths. The view sets the paths and the count at start-up, the
// capture worker zeroes the step counters when a run starts.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// One template as it crosses the library boundary: 1-byte type, 4-byte
// little-endian size n, then n template bytes.
inline constexpr std::size_t kTemplateSlotSize = 0x50000;
inline constexpr std::size_t kTemplateHeaderSize = 5;
inline constexpr std::size_t kMaxTemplateBytes = kTemplateSlotSize - kTemplateHeaderSize;  // 327,675

// The store holds one slot per enrolled finger.
inline constexpr int kMaxTemplates = 6;
inline constexpr std::size_t kTemplateStoreSize = kTemplateSlotSize * kMaxTemplates;

// Run lengths of the enrol and verify runs.
inline constexpr int kEnrollSteps = 12;
inline constexpr int kVerifyAttempts = 50;

using TemplateSlotBuffer = std::array<std::uint8_t, kTemplateSlotSize>;
using TemplateStoreBuffer = std::array<std::uint8_t, kTemplateStoreSize>;

extern TemplateStoreBuffer TemplateStore;
extern TemplateSlotBuffer EnrollTemplate;

extern std::atomic<int> TemplateCount;       // slots loaded, 0..6
extern std::atomic<int> EnrollStepCount;     // accepted enrol frames, 0..12
extern std::atomic<int> VerifyAttemptCount;  // 0..50
extern std::atomic<int> VerifyPassCount;

// Folders end in "/". Empty until SetBenchPaths runs at start-up.
extern std::string TemplateFolderPath;
extern std::string ResultCsvPath;
extern std::string CurrentTemplateFile;

// Sets TemplateFolderPath and ResultCsvPath under the folder the tool started in.
void SetBenchPaths(const std::string& startFolder);

}  // namespace zel

// Internals of the export layer that tests reach through the static library:
// the debug line sink and the names of the false-accept levels.
#ifndef ZELFP_EXPORT_LOG_H
#define ZELFP_EXPORT_LOG_H

#include <cstddef>
#include <cstdint>

// Longest debug line; longer ones are cut.
constexpr size_t kDebugLineMax = 4095;

// Receives every formatted debug line. Lines go to standard error when the
// environment variable ZELFP_DEBUG is set at load; otherwise nowhere, and the
// exports then skip the formatting.
using DebugSink = void (*)(const char* line);
// Replaces the sink (null: lines are dropped); returns the previous one.
DebugSink SetDebugSink(DebugSink sink);

// Whether a sink receives the lines.
bool DebugEnabled();

void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of a false-accept level, "1:?" for a level without a name.
const char* FarLevelName(uint32_t level);

#endif

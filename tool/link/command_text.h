// Helpers the module commands share to report their results.
#pragma once

#include <string>
#include <string_view>

#include "module_link.h"

namespace zel {

// printf-style formatting into a string, for the log's formatted lines.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The usual report of a command with a status reply: ok on result 0,
// kTextTransmissionInterruption on -1, refused on any other result. Returns
// whether the result was 0.
bool LogOutcome(ModuleLink& link, int result, std::string_view ok, std::string_view refused);

}  // namespace zel

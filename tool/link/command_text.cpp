/*
 * Formats log lines printf-style and maps a command's result code to one of three log texts.
 */
#include "command_text.h"

#include <cstdarg>
#include <cstdio>

namespace zel {

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures and uses up args, so the second pass writes from the copy. A
    // count of zero or below gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // The extra byte takes the terminator that vsnprintf writes; it is trimmed afterwards.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

bool LogOutcome(ModuleLink& link, int result, std::string_view ok, std::string_view refused)
{
    if (result == kCommandOk)
        link.Log().Append(ok);
    else if (result == kCommandFailed)
        link.Log().Append(kTextTransmissionInterruption);
    else
        link.Log().Append(refused);
    return result == kCommandOk;
}

}  // namespace zel

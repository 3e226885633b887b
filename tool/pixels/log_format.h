// Log and message texts that carry one value: the tool's texts are printf
// formats with a single %s or %d, filled here without printf so that a value
// holding '%' is copied as it is.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// The format with its first "%s" or "%d" replaced by the value (the format as
// it is when it has neither).
inline std::string FormatOne(std::string_view format, std::string_view value)
{
    std::size_t at = format.find("%s");
    if (at == std::string_view::npos)
        at = format.find("%d");
    if (at == std::string_view::npos)
        return std::string(format);
    std::string out(format.substr(0, at));
    out += value;
    out += format.substr(at + 2);
    return out;
}

}  // namespace zel

// The head of a template slot of the exports, read independently of the
// library: byte 0 the template type, bytes 1..4 the template's size,
// little-endian, then the template.
#pragma once

#include <cstdint>

namespace export_slots {

inline std::uint32_t template_size(const unsigned char* slot)
{
    return std::uint32_t(slot[1]) | std::uint32_t(slot[2]) << 8 | std::uint32_t(slot[3]) << 16 |
           std::uint32_t(slot[4]) << 24;
}

}  // namespace export_slots

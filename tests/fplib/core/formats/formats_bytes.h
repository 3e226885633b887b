// Byte-string helpers of the format tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "support/exact_bytes.h"

namespace formats_test {

using Bytes = std::vector<uint8_t>;

// Heap copies of exact size, and taking over the library's buffers.
using exact_bytes::Exact;
using exact_bytes::take;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A TLV element with a short length (the content stays below 128 bytes).
inline Bytes tlv(uint16_t tag, const Bytes& content)
{
    Bytes out;
    if (tag > 0xFF)
        out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    EXPECT_LT(content.size(), 128u);
    out.push_back(static_cast<uint8_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline uint32_t be32(const Bytes& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline uint32_t be16(const Bytes& b, size_t at)
{
    return (uint32_t{b[at]} << 8) | b[at + 1];
}

}  // namespace formats_test

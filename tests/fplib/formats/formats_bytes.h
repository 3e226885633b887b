// Byte-string helpers of the format tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace formats_test {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly the given bytes, so that AddressSanitizer reports any
// read past the end.
struct Exact {
    explicit Exact(const Bytes& b) : size(static_cast<uint32_t>(b.size())), data(new uint8_t[b.empty() ? 1 : b.size()])
    {
        if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
    }
    uint32_t size;
    std::unique_ptr<uint8_t[]> data;
    const uint8_t* get() const { return data.get(); }
};

// Takes over a malloc'ed buffer of the library.
inline Bytes take(uint8_t* p, uint32_t size)
{
    Bytes b(p, p + (p ? size : 0));
    std::free(p);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A TLV element with a short length (the content stays below 128 bytes).
inline Bytes tlv(uint16_t tag, const Bytes& content)
{
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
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
inline uint32_t be16(const Bytes& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }

}  // namespace formats_test

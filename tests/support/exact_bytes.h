// Byte-string helpers shared by the record and format tests: heap copies of
// exact size, so that AddressSanitizer reports any read past the end, and
// taking over a buffer the library allocated.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace exact_bytes {

using Bytes = std::vector<uint8_t>;

struct Exact {
    explicit Exact(const Bytes& b)
        : size(static_cast<uint32_t>(b.size())), data(new uint8_t[b.empty() ? 1 : b.size()])
    {
        if (!b.empty())
            std::memcpy(data.get(), b.data(), b.size());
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

}  // namespace exact_bytes

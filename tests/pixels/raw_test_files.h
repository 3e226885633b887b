// Raw frame files for the pixel tests: 16-bit pixels written and read back
// as they lie in a file (little-endian, the host order).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace zel::test {

using Frame = std::vector<std::uint16_t>;

// Writes the pixels, then extraBytes bytes of 0x7F.
inline void WriteFrames(const std::filesystem::path& path, const Frame& pixels, std::size_t extraBytes = 0)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 2));
    for (std::size_t i = 0; i < extraBytes; ++i)
        out.put('\x7F');
}

// Every whole pixel of the file.
inline Frame ReadFrames(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Frame f(bytes.size() / 2);
    std::memcpy(f.data(), bytes.data(), f.size() * 2);
    return f;
}

}  // namespace zel::test

// Helpers of the contrast and segmentation tests: block maps drawn as text
// pictures ('#' set, '.' clear) and a failing allocation function.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace contrast_test {

inline std::vector<uint8_t> from_picture(const std::vector<std::string>& rows)
{
    std::vector<uint8_t> map;
    for (const auto& row : rows)
        for (char c : row)
            map.push_back(c == '#' ? 1 : 0);
    return map;
}

inline std::vector<std::string> to_picture(const std::vector<uint8_t>& map, uint32_t cols)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < map.size(); i += cols) {
        std::string row;
        for (uint32_t j = 0; j < cols; ++j)
            row += map[i + j] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The allocation numbered fail_at (from 1) returns null.
inline int g_calls = 0;
inline int g_fail_at = 0;
inline void* failing_alloc(std::size_t n)
{
    return ++g_calls == g_fail_at ? nullptr : std::malloc(n);
}
inline void fail_allocation(int which)
{
    g_calls = 0;
    g_fail_at = which;
}

}  // namespace contrast_test

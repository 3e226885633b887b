// Helpers shared by the image filter tests: an allocation function that fails
// on a chosen call, seeded random rasters, equality of whole rasters and a
// filter run into a fresh raster.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "core/kv_kit.h"

namespace filter_test {

// Allocation seam for the out-of-memory paths: the call numbered fail_at
// (from 1) returns null, the others allocate normally.
inline int g_alloc_calls = 0;
inline int g_fail_at = 1;
inline void* failing_alloc(std::size_t n)
{
    return ++g_alloc_calls == g_fail_at ? nullptr : std::malloc(n);
}
inline void fail_allocation(int which)
{
    g_alloc_calls = 0;
    g_fail_at = which;
}

// rows * cols values drawn uniformly from [lo, hi].
template <typename T>
std::vector<T> random_raster(uint32_t rows, uint32_t cols, uint32_t seed, int64_t lo, int64_t hi)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int64_t> dist(lo, hi);
    std::vector<T> v(std::size_t(rows) * cols);
    for (auto& x : v)
        x = T(dist(gen));
    return v;
}

// Values that use a good part of the type's range but keep 3x3 sums of 32-bit
// elements inside 32 bits.
template <typename T>
std::vector<T> random_raster(uint32_t rows, uint32_t cols, uint32_t seed)
{
    constexpr int64_t lo = std::numeric_limits<T>::min() / (sizeof(T) == 4 ? 32 : 1);
    constexpr int64_t hi = std::numeric_limits<T>::max() / (sizeof(T) == 4 ? 32 : 1);
    return random_raster<T>(rows, cols, seed, lo, hi);
}

template <typename T>
std::vector<int64_t> widen(const std::vector<T>& v)
{
    return std::vector<int64_t>(v.begin(), v.end());
}

// Runs a raster filter (src, rows, cols, out) into a fresh raster of the
// source's size; the filter must succeed.
template <typename T, typename Fn>
std::vector<T> filtered(Fn fn, const std::vector<T>& src, uint32_t rows, uint32_t cols)
{
    std::vector<T> out(src.size(), T(0));
    EXPECT_EQ(fn(src.data(), rows, cols, out.data()), KV_OK);
    return out;
}

}  // namespace filter_test

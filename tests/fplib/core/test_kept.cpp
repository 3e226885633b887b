// The library's kept working memory: freed blocks serve later allocations of
// their size, blocks from either allocator may be freed by the other, and
// what is kept stays within its bounds (the most kept, the shrink after a
// call that needed far more than usual, the ceiling of an export call).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/kv_kept.h"

namespace {

class KeptMemory : public testing::Test {
protected:
    void SetUp() override { kv_kept_release(); }
    void TearDown() override { kv_kept_release(); }
};

TEST_F(KeptMemory, AFreedBlockServesTheNextAllocationOfItsSize)
{
    void* first = kv_malloc(10000);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5A, 10000);
    kv_free(first);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 1u);
    // Any size up to its class's start comes back to the same block ...
    void* again = kv_malloc(9000);
    EXPECT_EQ(again, first);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 0u);
    kv_free(again);
    // ... zeroed when asked for with calloc ...
    auto* zeroed = static_cast<unsigned char*>(kv_calloc(100, 90));
    ASSERT_EQ(static_cast<void*>(zeroed), first);
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ(zeroed[i], 0) << i;
    kv_free(zeroed);
    // ... but a larger request never gets a block that may be too small.
    void* larger = kv_malloc(20000);
    EXPECT_NE(larger, first);
    kv_free(larger);
    // Small blocks are left to the C library.
    const kv_kept_stats before = kv_kept_get_stats();
    kv_free(kv_malloc(100));
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, before.kept_blocks);
}

TEST_F(KeptMemory, BlocksOfEitherAllocatorMayBeFreedByTheOther)
{
    void* ours = kv_malloc(4096);
    ASSERT_NE(ours, nullptr);
    std::free(ours);  // a caller handed a library buffer frees it with free
    void* theirs = std::malloc(4096);
    ASSERT_NE(theirs, nullptr);
    kv_free(theirs);  // adopted into the kept blocks
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 1u);
    void* reused = kv_malloc(4000);
    EXPECT_EQ(reused, theirs);
    kv_free(reused);
}

#if defined(__SANITIZE_ADDRESS__)
// A kept block is poisoned, so that a use after free is still caught; the
// block handed out again is addressable up to the size asked for only.
TEST_F(KeptMemory, AKeptBlockIsPoisonedUntilItIsHandedOutAgain)
{
    auto* block = static_cast<char*>(kv_malloc(8192));
    ASSERT_NE(block, nullptr);
    kv_free(block);
    EXPECT_TRUE(__asan_address_is_poisoned(block));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 4000));
    auto* again = static_cast<char*>(kv_malloc(8000));
    ASSERT_EQ(again, block);
    EXPECT_FALSE(__asan_address_is_poisoned(again));
    EXPECT_FALSE(__asan_address_is_poisoned(again + 7999));
    EXPECT_TRUE(__asan_address_is_poisoned(again + 8000));
    kv_free(again);
}
#endif

TEST_F(KeptMemory, WhatIsKeptStaysWithinItsBounds)
{
    // Never more than the most kept, however much is freed at once.
    constexpr size_t kBlock = size_t(4) << 20;
    std::vector<void*> blocks;
    for (size_t total = 0; total < 2 * kv_kept_max_bytes; total += kBlock)
        blocks.push_back(kv_malloc(kBlock));
    for (void* p : blocks) {
        ASSERT_NE(p, nullptr);
        kv_free(p);
    }
    EXPECT_LE(kv_kept_get_stats().kept_bytes, kv_kept_max_bytes);
    EXPECT_GT(kv_kept_get_stats().kept_bytes, 0u);
    kv_kept_release();
    EXPECT_EQ(kv_kept_get_stats().kept_bytes, 0u);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 0u);
}

// Runs one export call that holds `count` blocks of `size` bytes at once.
void Call(size_t count, size_t size)
{
    const kv_kept_call call;
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i)
        blocks.push_back(kv_malloc(size));
    for (void* p : blocks) {
        ASSERT_NE(p, nullptr);
        kv_free(p);
    }
}

TEST_F(KeptMemory, ACallThatNeededFarMoreThanUsualShrinksItBack)
{
    for (int i = 0; i < 3; ++i)
        Call(8, 64 << 10);
    const kv_kept_stats usual = kv_kept_get_stats();
    EXPECT_GE(usual.kept_bytes, 8u * (64 << 10));
    EXPECT_GE(usual.last_call_peak, 8u * (64 << 10));
    // Similar calls keep what they use.
    Call(10, 64 << 10);
    EXPECT_GE(kv_kept_get_stats().kept_bytes, 10u * (64 << 10));
    // One call of 24 MiB: afterwards no more than the usual stays kept.
    Call(24, 1 << 20);
    EXPECT_GE(kv_kept_get_stats().last_call_peak, 24u << 20);
    EXPECT_LE(kv_kept_get_stats().kept_bytes, 10u * (80 << 10));
}

TEST_F(KeptMemory, AnExportCallIsRefusedWhatGoesBeyondItsCeiling)
{
    EXPECT_EQ(kv_kept_call_ceiling(100 * 100), (uint64_t(32) << 20) + 2048u * 10000u);
    EXPECT_EQ(kv_kept_call_ceiling(uint64_t(65535) * 65535),
              (uint64_t(32) << 20) + uint64_t(2048) * 4294836225u);
    const size_t beyond = size_t(kv_kept_call_ceiling(100 * 100)) + 1;
    {
        const kv_kept_call call;
        kv_kept_limit_call(100 * 100);
        EXPECT_EQ(kv_malloc(beyond), nullptr);
        EXPECT_EQ(kv_calloc(beyond, 1), nullptr);
        // What the call frees again makes room.
        void* half = kv_malloc(beyond / 2);
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(kv_malloc(beyond / 2 + 4096), nullptr);
        kv_free(half);
        void* again = kv_malloc(beyond / 2 + 4096);
        EXPECT_NE(again, nullptr);
        kv_free(again);
    }
    // Outside an export call there is no ceiling.
    void* big = kv_malloc(beyond);
    EXPECT_NE(big, nullptr);
    kv_free(big);
}

}  // namespace

// The library's kept working memory: freed blocks serve later allocations of
// their size, blocks from either allocator may be freed by the other, the
// sanitizer sees kept blocks and the ends of blocks handed out, and what is
// kept follows the working set of the recent export calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_kept.h"

#if defined(KV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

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

#if defined(KV_ADDRESS_SANITIZER)
// A kept block is poisoned, so that a use after free is still caught; a
// block handed out, fresh from the C library or kept, is addressable up to
// the size asked for only, so that an overflow into the rest of its size
// class is caught too.
TEST_F(KeptMemory, TheSanitizerSeesKeptBlocksAndTheEndsOfBlocksHandedOut)
{
    auto* block = static_cast<char*>(kv_malloc(8000));
    ASSERT_NE(block, nullptr);
    // Fresh: allocated at its class's start (8192 bytes), the tail poisoned.
    EXPECT_FALSE(__asan_address_is_poisoned(block));
    EXPECT_FALSE(__asan_address_is_poisoned(block + 7999));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 8000));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 8191));
    kv_free(block);
    EXPECT_TRUE(__asan_address_is_poisoned(block));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 4000));
    // Kept and handed out again for fewer bytes, at an odd length.
    auto* again = static_cast<char*>(kv_malloc(7501));
    ASSERT_EQ(again, block);
    EXPECT_FALSE(__asan_address_is_poisoned(again));
    EXPECT_FALSE(__asan_address_is_poisoned(again + 7500));
    EXPECT_TRUE(__asan_address_is_poisoned(again + 7501));
    EXPECT_TRUE(__asan_address_is_poisoned(again + 8000));
    kv_free(again);
    // Zeroed blocks alike.
    auto* zeroed = static_cast<char*>(kv_calloc(1071, 7));
    ASSERT_EQ(zeroed, block);
    EXPECT_FALSE(__asan_address_is_poisoned(zeroed + 7496));
    EXPECT_TRUE(__asan_address_is_poisoned(zeroed + 7497));
    kv_free(zeroed);
}

// Kept blocks are still the library's: the leak checker, which follows no
// pointer held in poisoned memory, finds each of them.
TEST_F(KeptMemory, KeptBlocksAreNotReportedAsLeaks)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i)
        blocks.push_back(kv_malloc(i < 3 ? 3000 : 70000));
    for (void* p : blocks)
        kv_free(p);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 6u);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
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
        EXPECT_NE(p, nullptr);
        kv_free(p);
    }
}

// The bytes the last call had to ask the C library for.
uint64_t Fresh()
{
    return kv_kept_get_stats().last_call_fresh;
}

// An ordinary call here holds ten 64 KiB blocks at once (its needs).
constexpr size_t kOrdinaryBlocks = 10;
constexpr size_t kOrdinaryBlock = size_t(64) << 10;
constexpr uint64_t kOrdinaryNeeds = kOrdinaryBlocks * kOrdinaryBlock;

TEST_F(KeptMemory, CallsLikeTheLastOnesFindTheirBlocksKept)
{
    Call(kOrdinaryBlocks, kOrdinaryBlock);
    EXPECT_GE(Fresh(), kOrdinaryNeeds);
    EXPECT_EQ(kv_kept_get_stats().last_call_needs, kOrdinaryNeeds);
    for (int i = 0; i < 5; ++i) {
        Call(kOrdinaryBlocks, kOrdinaryBlock);
        EXPECT_EQ(Fresh(), 0u) << "call " << i;
    }
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, kOrdinaryBlocks);
}

TEST_F(KeptMemory, AfterLargerCallsWhatIsKeptComesBackToTheOrdinaryWorkingSet)
{
    // Calls on larger images, growing, each needing other block sizes.
    for (size_t size : {size_t(64) << 10, size_t(256) << 10, size_t(1) << 20, size_t(3) << 20})
        for (int i = 0; i < 3; ++i)
            Call(12, size);
    EXPECT_GE(kv_kept_get_stats().kept_bytes, uint64_t(36) << 20);
    // Ordinary calls: the blocks of the larger ones go within sixteen of them,
    // and what stays is at most twice what an ordinary call needs.
    for (int i = 0; i < 20; ++i)
        Call(kOrdinaryBlocks, kOrdinaryBlock);
    EXPECT_LE(kv_kept_get_stats().kept_bytes, 2 * kOrdinaryNeeds);
    EXPECT_GE(kv_kept_get_stats().kept_bytes, kOrdinaryNeeds);
    EXPECT_EQ(Fresh(), 0u);
}

TEST_F(KeptMemory, CallsThatNeedAlmostNothingDoNotCount)
{
    for (int i = 0; i < 3; ++i)
        Call(kOrdinaryBlocks, kOrdinaryBlock);
    // Many small calls in between (a conversion, a version query)...
    for (int i = 0; i < 20; ++i) {
        Call(4, 8 << 10);
        Call(0, 0);
    }
    EXPECT_LT(kv_kept_get_stats().last_call_needs, kv_kept_light_call_bytes);
    // ... leave the ordinary call its blocks.
    Call(kOrdinaryBlocks, kOrdinaryBlock);
    EXPECT_EQ(Fresh(), 0u);
}

// An enrolment: each step keeps one more sample in the session (a block
// that outlives the call) besides its working blocks, and the first step of
// the next enrolment frees the old session. The blocks the old session
// leaves are kept for the steps that follow, as what the recent calls had
// in use at once.
TEST_F(KeptMemory, BlocksThatOutliveTheirCallAreKeptForTheNextRound)
{
    constexpr int kSteps = 12;
    constexpr size_t kSample = size_t(96) << 10;
    std::vector<void*> session;
    const auto step = [&](bool first) {
        const kv_kept_call call;
        if (first) {
            for (void* p : session)
                kv_free(p);
            session.clear();
        }
        session.push_back(kv_malloc(kSample));
        std::vector<void*> work;
        for (int i = 0; i < 6; ++i)
            work.push_back(kv_malloc(kOrdinaryBlock));
        for (void* p : work)
            kv_free(p);
    };
    for (int round = 0; round < 3; ++round) {
        uint64_t fresh = 0;
        for (int k = 0; k < kSteps; ++k) {
            step(k == 0);
            fresh += Fresh();
        }
        if (round == 0)
            EXPECT_GE(fresh, kSteps * kSample);
        else
            EXPECT_EQ(fresh, 0u) << "round " << round;
    }
    for (void* p : session)
        kv_free(p);
}

TEST_F(KeptMemory, OneCallFarLargerThanUsualGivesItsBlocksBackAndASeriesKeepsThem)
{
    for (int i = 0; i < 3; ++i)
        Call(kOrdinaryBlocks, kOrdinaryBlock);
    // One call of 24 MiB: afterwards no more than the usual stays kept.
    Call(24, 1 << 20);
    EXPECT_GE(kv_kept_get_stats().last_call_peak, 24u << 20);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, kOrdinaryBlocks);
    // A second one is no longer unusual: its blocks stay for the third.
    Call(24, 1 << 20);
    Call(24, 1 << 20);
    EXPECT_EQ(Fresh(), 0u);
    // The ordinary call still finds its own.
    Call(kOrdinaryBlocks, kOrdinaryBlock);
    EXPECT_EQ(Fresh(), 0u);
}

}  // namespace

// The library's kept working memory: freed blocks serve later allocations of
// their size, a block is counted and kept only when it was handed out here,
// a block freed twice stops the process, what goes back to the C library
// leaves the process, the sanitizer sees kept blocks and the ends of blocks
// handed out (and everything when nothing is kept, the sanitizer builds'
// default), and what is kept follows the working set of the recent export
// calls.
//
// This binary is linked with -Wl,--wrap=malloc -Wl,--wrap=calloc: the kept
// memory's own calls ask the C library for the block glibc would make (24 +
// 16k usable bytes; malloc(505) holds 520), so that the sizes it decides by
// are glibc's also under AddressSanitizer, whose blocks hold exactly what
// is asked.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <vector>

#include "core/kv_kept.h"

#if defined(KV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t n, std::size_t size);

static std::size_t GlibcUsable(std::size_t n)
{
    return std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t(15)) - 8;
}
void* __wrap_malloc(std::size_t n)
{
    return __real_malloc(GlibcUsable(n));
}
void* __wrap_calloc(std::size_t n, std::size_t size)
{
    if (size && n > SIZE_MAX / size)
        return nullptr;
    return __real_calloc(GlibcUsable(n * size), 1);
}
}

namespace {

class KeptMemory : public testing::Test {
protected:
    void SetUp() override
    {
        keeping_ = kv_kept_keeping();
        kv_kept_set_keeping(true);
        kv_kept_release();
    }
    void TearDown() override
    {
        kv_kept_release();
        kv_kept_set_keeping(keeping_);
    }

private:
    bool keeping_ = false;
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

// The bytes in use are exactly those of the live blocks handed out for a
// kept size: a block is counted and kept by one rule at both ends, the size
// asked for, also where the C library makes a block of fewer bytes as large
// (505 to 511 bytes in glibc); a block from the C library itself is neither
// counted nor kept.
TEST_F(KeptMemory, OneRuleCountsAndKeepsABlockAtBothEnds)
{
    const uint64_t base = kv_kept_get_stats().in_use_bytes;
    std::vector<void*> live;
    for (int i = 0; i < 4; ++i)
        live.push_back(kv_malloc(600));
    const uint64_t four = kv_kept_get_stats().in_use_bytes - base;
    EXPECT_EQ(four, 4u * 648);  // 600 bytes come from the 640 class: 648 usable
    for (const size_t n : {size_t(480), size_t(504), size_t(505), size_t(511), size_t(512), size_t(513)}) {
        SCOPED_TRACE(n);
        for (int pair = 0; pair < 8; ++pair) {
            void* p = pair % 2 ? kv_calloc(1, n) : kv_malloc(n);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(malloc_usable_size(p) >= kv_kept_min_bytes, n >= 505);
            EXPECT_EQ(kv_kept_get_stats().in_use_bytes - base,
                      four + (n >= kv_kept_min_bytes ? malloc_usable_size(p) : 0));
            kv_free(p);
            EXPECT_EQ(kv_kept_get_stats().in_use_bytes - base, four);
        }
    }
    // Only the blocks of 512 and 513 bytes are kept, one a class.
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 2u);
    void* theirs = std::malloc(4096);
    ASSERT_NE(theirs, nullptr);
    kv_free(theirs);
    EXPECT_EQ(kv_kept_get_stats().in_use_bytes - base, four);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 2u);
    for (void* p : live)
        kv_free(p);
    EXPECT_EQ(kv_kept_get_stats().in_use_bytes, base);
}

// Thousands of blocks live at once, freed in random order: each is found
// and counted, none is taken for freed twice.
TEST_F(KeptMemory, ManyBlocksLiveAtOnceAreEachFoundOnce)
{
    const uint64_t base = kv_kept_get_stats().in_use_bytes;
    std::mt19937 random(7);
    std::vector<void*> live;
    uint64_t expected = 0;
    for (int i = 0; i < 6000; ++i) {
        const size_t n = 512 + random() % 20000;
        live.push_back(kv_malloc(n));
        ASSERT_NE(live.back(), nullptr);
        expected += malloc_usable_size(live.back());
    }
    EXPECT_EQ(kv_kept_get_stats().in_use_bytes - base, expected);
    std::shuffle(live.begin(), live.end(), random);
    for (size_t i = 0; i < live.size(); ++i) {
        expected -= malloc_usable_size(live[i]);
        kv_free(live[i]);
        if (i % 500 == 0) {
            ASSERT_EQ(kv_kept_get_stats().in_use_bytes - base, expected) << i;
        }
    }
    EXPECT_EQ(kv_kept_get_stats().in_use_bytes, base);
    // The table grew for them (16 bytes a place, at most half of them
    // used) and shrinks back after the next call to at most eight places a
    // block it still notes (the kept ones).
    EXPECT_GE(kv_kept_get_stats().table_bytes, 6000u * 2 * 16);
    {
        const kv_kept_call call;
    }
    const kv_kept_stats after = kv_kept_get_stats();
    EXPECT_EQ(after.noted_blocks, after.kept_blocks);
    EXPECT_LE(after.table_bytes, std::max<uint64_t>(16 << 10, after.noted_blocks * 8 * 16));
}

// Blocks handed out while keeping is on are still counted when freed after
// it is switched off, and go back to the C library.
TEST_F(KeptMemory, SwitchedOffItKeepsNothingAndStillCountsWhatItHandedOut)
{
    const uint64_t base = kv_kept_get_stats().in_use_bytes;
    void* before = kv_malloc(3000);
    kv_free(kv_malloc(5000));
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 1u);
    kv_kept_set_keeping(false);
    EXPECT_FALSE(kv_kept_keeping());
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 0u);
    void* after = kv_malloc(5000);
    kv_free(after);
    kv_free(before);
    EXPECT_EQ(kv_kept_get_stats().kept_blocks, 0u);
    EXPECT_EQ(kv_kept_get_stats().in_use_bytes, base);
}

// A block freed twice stops the process as the C library's free does: when
// it is kept, with the kept memory's own message; when it went back to the
// C library, whichever way, with the C library's (or the sanitizer's)
// report, since kv_free reads nothing of a block it has no record of. Each
// case gives a block back and returns it; the death statement frees it
// again. The sizes are such that glibc's checks see the second free (a
// block it has handed back to the system it cannot check) and differ from
// case to case: blocks merged into the top of the heap, and blocks between
// blocks still in use.
struct SecondFree {
    const char* how;
    void* (*give_back)();
    const char* report;
};

const SecondFree kSecondFrees[] = {
    {"kept",
     [] {
         void* p = kv_malloc(4096);
         kv_free(p);
         return p;
     },
     "kv_free\\(\\): double free detected"},
    {"released",
     [] {
         void* p = kv_malloc(100 << 10);
         kv_free(p);
         kv_kept_release();
         return p;
     },
     "double.free"},
    {"released, small",
     [] {
         void* p = kv_malloc(600);
         kv_free(p);
         kv_kept_release();
         return p;
     },
     "double.free"},
    {"trimmed after a call",
     [] {
         void* p = kv_malloc(100 << 10);
         kv_free(p);
         // A counted call that used another class only: p's class is
         // emptied at its end.
         {
             const kv_kept_call call;
             kv_free(kv_malloc(300 << 10));
         }
         return p;
     },
     "double.free"},
    {"beyond the per-class count",
     [] {
         std::vector<void*> blocks;
         for (int i = 0; i < 65; ++i)
             blocks.push_back(kv_malloc(3000));
         for (void* p : blocks)
             kv_free(p);
         return blocks.back();
     },
     "double.free"},
    {"beyond the byte bound",
     [] {
         // From the heap rather than mapped on their own, so that glibc can
         // check the second free; the first block goes back, between blocks
         // still kept.
         mallopt(M_MMAP_THRESHOLD, 64 << 20);
         constexpr size_t kBlock = size_t(4) << 20;
         std::vector<void*> blocks;
         for (size_t i = 0; i <= kv_kept_max_bytes / kBlock; ++i)
             blocks.push_back(kv_malloc(kBlock));
         for (size_t i = 1; i < blocks.size(); ++i)
             kv_free(blocks[i]);
         kv_free(blocks[0]);
         return blocks[0];
     },
     "double.free"},
    {"handed out while keeping was off",
     [] {
         (void)kv_malloc(3000);  // a record left: kv_free looks blocks up
         kv_kept_set_keeping(false);
         void* p = kv_malloc(100 << 10);
         kv_free(p);
         return p;
     },
     "double.free"},
    {"after keeping was switched off",
     [] {
         (void)kv_malloc(3000);
         void* p = kv_malloc(100 << 10);
         kv_kept_set_keeping(false);
         kv_free(p);
         return p;
     },
     "double.free"},
};

TEST_F(KeptMemory, ABlockFreedTwiceStopsTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const SecondFree& c : kSecondFrees) {
        SCOPED_TRACE(c.how);
        EXPECT_DEATH(kv_free(c.give_back()), c.report);
    }
    // And nothing kept is handed out twice.
    void* a = kv_malloc(4096);
    kv_free(a);
    void* b = kv_malloc(4096);
    void* c = kv_malloc(4096);
    EXPECT_EQ(b, a);
    EXPECT_NE(c, a);
    kv_free(b);
    kv_free(c);
}

// Whether the page holding p is resident (false where it is not mapped).
bool Resident(const void* p)
{
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    unsigned char state = 0;
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(page - 1));
    return mincore(start, page, &state) == 0 && (state & 1);
}

// Blocks of 64 KiB and more hand their pages to the system when they go
// back to the C library, whether trimmed after a call or released, so that
// what the library gives back leaves the process.
TEST_F(KeptMemory, WhatGoesBackToTheCLibraryLeavesTheProcess)
{
    constexpr size_t kBlock = size_t(3) << 20;
    auto* p = static_cast<unsigned char*>(kv_malloc(kBlock));
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, kBlock);
    kv_free(p);
    const uint64_t returned = kv_kept_get_stats().returned_bytes;
    // Kept: still resident, ready for the next call.
    EXPECT_TRUE(Resident(p + kBlock / 2));
    kv_kept_release();
    EXPECT_GE(kv_kept_get_stats().returned_bytes - returned, kBlock - (size_t(16) << 10));
    EXPECT_FALSE(Resident(p + kBlock / 2));
    EXPECT_FALSE(Resident(p + kBlock - (size_t(8) << 10)));
    // Small blocks stay with the C library, which serves them again soon.
    const uint64_t after = kv_kept_get_stats().returned_bytes;
    kv_free(kv_malloc(4000));
    kv_kept_release();
    EXPECT_EQ(kv_kept_get_stats().returned_bytes, after);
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

// Under the sanitizer nothing is kept unless a test switches keeping on, so
// it reports a use after free also once the memory would have been handed
// out again, and a double free, with its own reports.
TEST(KeptMemorySanitizer, ByDefaultTheSanitizerSeesEveryUseAfterFreeAndDoubleFree)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ASSERT_FALSE(kv_kept_keeping());
    EXPECT_DEATH(
        {
            auto* stale = static_cast<volatile char*>(kv_malloc(4096));
            stale[10] = 1;
            kv_free(const_cast<char*>(stale));
            auto* next = static_cast<char*>(kv_malloc(4096));
            std::memset(next, 2, 4096);
            std::fprintf(stderr, "%d\n", stale[10]);
            kv_free(next);
        },
        "heap-use-after-free");
    EXPECT_DEATH(
        {
            void* p = kv_calloc(1, 70000);
            kv_free(p);
            kv_free(p);
        },
        "attempting double-free");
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

// A call's needs are the blocks it took itself and held at once: freeing a
// block an earlier call left in use does not lower them, also when the
// call's serial number comes round again to that of the call that took it.
TEST_F(KeptMemory, ACallsNeedsCountItsOwnBlocksHeldAtOnce)
{
    constexpr size_t kBlock = size_t(64) << 10;
    const auto call = [](void* earlier) {
        const kv_kept_call in;
        void* a = kv_malloc(kBlock);
        kv_free(earlier);
        void* b = kv_malloc(kBlock);  // earlier's block, kept
        kv_free(a);
        kv_free(b);
    };
    call(kv_malloc(kBlock));
    EXPECT_EQ(kv_kept_get_stats().last_call_needs, 2 * kBlock);

    void* earlier = nullptr;
    {
        const kv_kept_call taking;
        earlier = kv_malloc(kBlock);
    }
    for (unsigned i = 1; i < kv_kept_call_serials; ++i) {
        const kv_kept_call empty;
    }
    call(earlier);
    EXPECT_EQ(kv_kept_get_stats().last_call_needs, 2 * kBlock);
}

TEST_F(KeptMemory, AfterLargerCallsWhatIsKeptComesBackToTheOrdinaryWorkingSet)
{
    // Calls on larger images, growing, each needing other block sizes.
    for (size_t size : {size_t(64) << 10, size_t(256) << 10, size_t(1) << 20, size_t(3) << 20})
        for (int i = 0; i < 3; ++i)
            Call(12, size);
    EXPECT_GE(kv_kept_get_stats().kept_bytes, uint64_t(36) << 20);
    const uint64_t returned = kv_kept_get_stats().returned_bytes;
    // Ordinary calls: the blocks of the larger ones go within sixteen of them,
    // and what stays is at most twice what an ordinary call needs.
    for (int i = 0; i < 20; ++i)
        Call(kOrdinaryBlocks, kOrdinaryBlock);
    EXPECT_LE(kv_kept_get_stats().kept_bytes, 2 * kOrdinaryNeeds);
    EXPECT_GE(kv_kept_get_stats().kept_bytes, kOrdinaryNeeds);
    EXPECT_EQ(Fresh(), 0u);
    // What they gave back went to the system.
    EXPECT_GE(kv_kept_get_stats().returned_bytes - returned, uint64_t(36) << 20);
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

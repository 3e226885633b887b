// A store in the state it reaches after use: every finger's template grown
// by the refresh of update-mode searches, near the slot's limit for the
// primary variant, and the store filled to 255 slots with them. A search of
// a finger the store does not hold answers no match and one of a stored
// finger its slot (the refresh of that grown template included), as the
// library answered before its working memory was kept between calls, and
// the memory the library holds at the peak of each search stays within a
// bound that does not grow with the store.
//
// The binary wraps malloc, calloc, realloc and free at link time and routes
// operator new through them, so that the heap meter sees the library's C
// blocks and C++ objects alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kv_kept.h"
#include "core/kv_kit.h"
#include "support/export_slots.h"
#include "support/failing_new.h"
#include "support/grown_store.h"
#include "support/heap_meter.h"

namespace {

using grown_store::kSlot;
constexpr int kFingers = 3;  // fingers 1..3 grown; finger 0 is the stranger
constexpr int kStoreSlots = 255;
// The most the library may hold at the peak of a search over the whole
// store: its kept blocks and everything the call allocates.
constexpr int64_t kHeldBound = 16'000'000;

// What the library answered before it kept memory between calls (pinned by
// running the same steps against it): the grown slots' bytes, the stranger's
// and the genuine finger's answers over 255 slots, and the refreshed slot 0.
struct Pinned {
    uint32_t grown[kFingers];  // CRC of type, size and template of each grown slot
    uint32_t refreshed_size;   // size answered by the update-mode search
    uint32_t refreshed_slot;   // CRC of the whole slot 0 after it
};
constexpr Pinned kPrimaryPinned = {{0x71375458u, 0xdaf31dedu, 0xa67766bdu}, 318736, 0x3728385bu};
constexpr Pinned kSecondPinned = {{0x4589c7d1u, 0xe53ae40du, 0xafe76287u}, 31699, 0xf010a80eu};

// One search with the most the library held at its peak: what it kept
// before the call, everything in use beyond what was in use then, and the
// most pages the kept memory's table of blocks took.
struct Answer {
    int result;
    int size;
    int update;
    int64_t held;
};

Answer Search(const grown_store::Variant& v, grown_store::Image image, std::vector<unsigned char>& store,
              int mode)
{
    Answer a{0, -1, 1, 0};
    const int64_t outside = heap_meter::in_use() - int64_t(kv_kept_get_stats().kept_bytes);
    heap_meter::reset_peak();
    a.result = v.search(image.data(), grown_store::kSide, grown_store::kSide, store.data(), &a.size,
                        kStoreSlots, mode, &a.update);
    a.held = heap_meter::peak() - outside + int64_t(kv_kept_get_stats().last_call_table);
    return a;
}

void SearchTheGrownStore(const grown_store::Variant& v, const Pinned& pinned)
{
    std::vector<unsigned char> grown;
    ASSERT_TRUE(grown_store::Grow(v, kFingers, &grown));
    for (int f = 0; f < kFingers; ++f) {
        const unsigned char* slot = grown.data() + size_t(f) * kSlot;
        const uint32_t n = export_slots::template_size(slot);
        ASSERT_LE(n, kSlot - 5);
        EXPECT_EQ(kv_crc32(slot, n + 5), pinned.grown[f]) << "finger " << f + 1 << ", " << n << " bytes";
    }
    std::vector<unsigned char> store = grown_store::Store(grown, kFingers, kStoreSlots);
    const std::vector<unsigned char> before = store;

    const grown_store::Image stranger = grown_store::Stranger();
    const grown_store::Image genuine = grown_store::Genuine(3);
    const Answer no_match = Search(v, stranger, store, 0);
    EXPECT_EQ(no_match.result, ZELFP_NO_MATCH);
    EXPECT_LE(no_match.held, kHeldBound);
    const Answer match = Search(v, genuine, store, 0);
    EXPECT_EQ(match.result, 2);  // the first slot of finger 3
    EXPECT_LE(match.held, kHeldBound);
    EXPECT_TRUE(store == before);

    // With the refresh of the matched grown template into slot 0.
    const Answer refreshed = Search(v, genuine, store, 1);
    EXPECT_EQ(refreshed.result, 2);
    EXPECT_EQ(refreshed.update, 1);
    EXPECT_EQ(refreshed.size, int(pinned.refreshed_size));
    EXPECT_EQ(kv_crc32(store.data(), kSlot), pinned.refreshed_slot);
    EXPECT_TRUE(std::memcmp(store.data() + kSlot, before.data() + kSlot, store.size() - kSlot) == 0);
    EXPECT_LE(refreshed.held, kHeldBound);
}

TEST(ExportsGrownStore, PrimaryVariantAnswersAsBeforeWithinTheBound)
{
    SearchTheGrownStore(grown_store::kPrimary, kPrimaryPinned);
}

TEST(ExportsGrownStore, SecondVariantAnswersAsBeforeWithinTheBound)
{
    SearchTheGrownStore(grown_store::kSecond, kSecondPinned);
}

}  // namespace

/*
 * Tests for the core kit: status mapping, the unsupported-operation slot, allocation checks,
 * reference-counted objects, a two-ended queue, an intrusive list, a gap-based sort, CRC-32, a
 * xorshift64* generator and bit scans. Each test calls the functions directly and compares them
 * with values written out here or with a reference computed in the test itself: a bitwise CRC, a
 * written-out xorshift64*, std::sort and the plain bit-scan loops. Some freeing is seen only by
 * LeakSanitizer at exit, so those tests show nothing without it. The globals g_compare_calls and
 * g_trace are shared by the sort tests, and each test resets the one it reads before sorting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_kit.h"

TEST(KitStatus, MapTable)
{
    // Kit status for each internal status, written out group by group.
    struct Range {
        // Inclusive bounds: each status from..to must map to kit.
        std::uint32_t from, to;
        kv_status kit;
    };
    const Range groups[] = {{0, 0, 0},    {1, 1, 4},        {2, 2, 7},
                            {3, 3, 17},   {4, 5, 3},        {6, 6, 13},
                            {7, 8, 17},   {9, 9, 9},        {10, 11, 17},
                            {12, 12, 5},  {13, 13, 1},      {14, 14, 2},
                            {15, 15, 14}, {16, 16, 8},      {17, 24, 17},
                            {25, 26, 4},  {27, 33, 17},     {34, 34, 21},
                            {35, 35, 17}, {1000, 1000, 17}, {0xFFFFFFFFu, 0xFFFFFFFFu, 17}};
    // The counter is 64-bit so that the last group, ending at 0xFFFFFFFF, ends the loop; a 32-bit
    // counter would wrap to 0 after it and never stop.
    for (const Range& g : groups)
        for (std::uint64_t v = g.from; v <= g.to; ++v)
            EXPECT_EQ(kv_status_map(static_cast<std::uint32_t>(v)), g.kit) << v;
    // -1 converted to 32 bits is 0xFFFFFFFF, so a signed error code passed in lands on the same
    // value as the last group.
    EXPECT_EQ(kv_status_map(static_cast<std::uint32_t>(-1)), 17);
}

TEST(KitStatus, UnsupportedSlot)
{
    EXPECT_EQ(kv_op_unsupported(), KV_ERR_UNSUPPORTED);
    // The templated form gives a function with the slot's own parameter list; called with
    // arbitrary arguments it still returns 13.
    kv_status (*slot)(int, void*) = kv_op_unsupported_as<int, void*>;
    EXPECT_EQ(slot(3, nullptr), 13);
}

// The freeing side is checked by LeakSanitizer: a pointer that
// kv_check_allocs should free but does not shows up as a leak.
TEST(KitCheckAllocs, FailureFreesEveryPointerOfTheSeven)
{
    void* a = std::malloc(8);
    void* c = std::malloc(8);
    void* g = std::malloc(8);  // beyond n, freed all the same
    // n is 3, so a, the null second pointer and c are tested; the null one makes the call fail,
    // and all seven pointers are then freed, g too.
    EXPECT_EQ(kv_check_allocs(a, nullptr, c, nullptr, nullptr, nullptr, g, 3), KV_ERR_NO_MEMORY);
}

TEST(KitCheckAllocs, SuccessKeepsEverything)
{
    struct Case {
        std::uint32_t n;
        bool second_null;
    };
    // n counts only its low byte; pointers after the first n are not tested.
    const Case cases[] = {{0, true}, {1, true}, {7, false}, {0x101, true}, {0x100, true}};
    // Only the low byte of n counts: 0x101 acts as 1 and 0x100 as 0, so their null second pointer
    // is never reached, and with n of 1 it lies past the tested range; the case with 7 has no null
    // at all.
    for (const Case& c : cases) {
        void* p[7];
        for (void*& q : p)
            q = std::malloc(4);
        if (c.second_null) {
            // Freed before nulling, so that the final loop frees every block once and its free of
            // the null pointer does nothing.
            std::free(p[1]);
            p[1] = nullptr;
        }
        EXPECT_EQ(kv_check_allocs(p[0], p[1], p[2], p[3], p[4], p[5], p[6], c.n), KV_OK) << c.n;
        // On success nothing is freed by kv_check_allocs, so the test frees all seven itself.
        for (void* q : p)
            std::free(q);
    }
}

namespace {
// refcount and destroy_fn are set up by kv_object_init; destroyed points at a counter the test
// reads to see the destroy function run.
struct Counted {
    std::uint32_t refcount;
    int* destroyed;
    void (*destroy_fn)(Counted*);
};
KV_ASSERT_COUNTED(Counted);

// Frees the object itself, so after the release that reaches zero the pointer must not be touched
// again.
void counted_destroy(Counted* c)
{
    ++*c->destroyed;
    std::free(c);
}
}  // namespace

TEST(KitObjects, RetainReleaseDestroysAtZero)
{
    int destroyed = 0;
    auto* c = static_cast<Counted*>(std::malloc(sizeof(Counted)));
    c->destroyed = &destroyed;
    kv_object_init(c, counted_destroy);
    EXPECT_EQ(c->refcount, 1u);
    EXPECT_EQ(kv_object_retain(c), c);
    EXPECT_EQ(c->refcount, 2u);
    kv_object_release(c);
    EXPECT_EQ(destroyed, 0);
    // The second release brings the count from 1 to 0, which calls counted_destroy once.
    kv_object_release(c);
    EXPECT_EQ(destroyed, 1);
    // A null object is accepted by both calls: release does nothing and retain hands back null.
    kv_object_release<Counted>(nullptr);
    EXPECT_EQ(kv_object_retain<Counted>(nullptr), nullptr);
}

TEST(KitObjects, StaticInstancesAreNeverCounted)
{
    int destroyed = 0;
    // Built by hand with a null destroy function, not through kv_object_init.
    Counted fixed{1, &destroyed, nullptr};
    EXPECT_EQ(kv_object_retain_static(&fixed), &fixed);
    EXPECT_EQ(fixed.refcount, 1u);
    kv_object_release_static(&fixed);
    kv_object_release_static(&fixed);
    EXPECT_EQ(fixed.refcount, 1u);
    EXPECT_EQ(destroyed, 0);

    // Set up by kv_object_init, it is counted as usual: retain_static takes it from 1 to 2, and
    // two release_static calls reach zero and destroy it.
    auto* heap = static_cast<Counted*>(std::malloc(sizeof(Counted)));
    heap->destroyed = &destroyed;
    kv_object_init(heap, counted_destroy);
    kv_object_retain_static(heap);
    EXPECT_EQ(heap->refcount, 2u);
    kv_object_release_static(heap);
    kv_object_release_static(heap);
    EXPECT_EQ(destroyed, 1);
}

TEST(KitQueue, BothEndsAndSizes)
{
    // A zero-initialised queue is an empty one, with no setup call.
    kv_queue q{};
    int items[3];
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_NE(kv_queue_push_back(&q, &items[i], 10 + i), nullptr);
    EXPECT_EQ(q.count, 3u);

    std::uint32_t size = 0;
    EXPECT_EQ(kv_queue_peek_back(&q, &size), &items[2]);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(q.count, 3u);
    EXPECT_EQ(kv_queue_pop_front(&q, &size), &items[0]);
    EXPECT_EQ(size, 10u);
    // A null size pointer is allowed, and only the item comes back.
    EXPECT_EQ(kv_queue_pop_back(&q, nullptr), &items[2]);
    EXPECT_EQ(kv_queue_pop_back(&q, &size), &items[1]);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(q.count, 0u);
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, nullptr);

    // Preset so that any write by the calls on an empty queue would show.
    size = 77;
    EXPECT_EQ(kv_queue_pop_front(&q, &size), nullptr);
    EXPECT_EQ(kv_queue_pop_back(&q, &size), nullptr);
    EXPECT_EQ(kv_queue_peek_back(&q, &size), nullptr);
    EXPECT_EQ(size, 77u);  // nothing written for an empty queue

    // The queue keeps working after being emptied.
    ASSERT_NE(kv_queue_push_back(&q, &items[1], 5), nullptr);
    EXPECT_EQ(kv_queue_pop_front(&q, &size), &items[1]);
    EXPECT_EQ(size, 5u);
}

namespace {
struct Node {
    kv_list_node link;
    std::uint32_t words[6];  // with the two links on 64 bits: bytes 16..39
};
static_assert(sizeof(Node) >= 40);

Node* make_node(std::uint32_t word9)
{
    // calloc leaves the links null, so a new node starts unlinked and its other words zero.
    auto* n = static_cast<Node*>(std::calloc(1, sizeof(Node)));
    // The tenth 32-bit word of the node: byte offset 36.
    std::memcpy(reinterpret_cast<unsigned char*>(n) + 36, &word9, 4);
    return n;
}
}  // namespace

TEST(KitList, AppendUnlinkAndDestroy)
{
    kv_list* list = kv_list_create();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kv_list_first(list), nullptr);
    EXPECT_EQ(kv_list_last(list), nullptr);
    EXPECT_EQ(kv_list_first(nullptr), nullptr);
    EXPECT_EQ(kv_list_last(nullptr), nullptr);
    // On an empty list the result is 0.
    EXPECT_EQ(kv_list_last_nonzero_word9(list), 0u);

    Node* a = make_node(5);
    Node* b = make_node(9);
    Node* c = make_node(0);
    kv_list_append(list, &a->link);
    kv_list_append(list, &b->link);
    kv_list_append(list, &c->link);
    EXPECT_EQ(kv_list_count(list), 3u);
    EXPECT_EQ(kv_list_first(list), &a->link);
    EXPECT_EQ(kv_list_last(list), &c->link);
    EXPECT_EQ(b->link.prev, &a->link);
    EXPECT_EQ(b->link.next, &c->link);
    // From the back: c holds 0 and is passed over, b holds 9; once b is unlinked the walk reaches
    // a and gives 5.
    EXPECT_EQ(kv_list_last_nonzero_word9(list), 9u);

    EXPECT_EQ(kv_list_unlink(list, &b->link), &b->link);
    EXPECT_EQ(b->link.next, nullptr);
    EXPECT_EQ(b->link.prev, nullptr);
    EXPECT_EQ(a->link.next, &c->link);
    EXPECT_EQ(c->link.prev, &a->link);
    EXPECT_EQ(kv_list_count(list), 2u);
    EXPECT_EQ(kv_list_last_nonzero_word9(list), 5u);
    // Unlinking does not free the node, so b is the test's to free.
    std::free(b);

    kv_list_destroy(list);  // frees a and c (LeakSanitizer checks)
    // A null list is accepted.
    kv_list_destroy(nullptr);
}

namespace {
struct Keyed {
    std::int32_t key;
    std::int32_t tag;
};

int g_compare_calls = 0;
int compare_keyed(const void* a, const void* b)
{
    ++g_compare_calls;
    Keyed ka, kb;
    // Copied out rather than cast, since the sort may hand in elements that sit at odd addresses,
    // as in the misaligned test.
    std::memcpy(&ka, a, sizeof ka);
    std::memcpy(&kb, b, sizeof kb);
    return ka.key - kb.key;
}

// Records the element tags in the order the sort compares them.
std::vector<int> g_trace;
int compare_traced(const void* a, const void* b)
{
    Keyed ka, kb;
    std::memcpy(&ka, a, sizeof ka);
    std::memcpy(&kb, b, sizeof kb);
    // Both tags of each comparison, in order, so two runs can be compared step by step.
    g_trace.push_back(ka.tag);
    g_trace.push_back(kb.tag);
    return ka.key - kb.key;
}
}  // namespace

TEST(KitSort, CountZeroOrOneNeverCompares)
{
    Keyed one{3, 0};
    g_compare_calls = 0;
    kv_sort(&one, 0, sizeof one, compare_keyed);
    kv_sort(&one, 1, sizeof one, compare_keyed);
    // With 0 or 1 element the sort returns before its first comparison.
    EXPECT_EQ(g_compare_calls, 0);
}

TEST(KitSort, NotStableForEqualKeys)
{
    // Gap 3 first swaps element 0 with element 3, then gap 1 leaves the
    // equal keys in the order b, c, a.
    Keyed v[4] = {{1, 'a'}, {1, 'b'}, {1, 'c'}, {0, 'd'}};
    kv_sort(v, 4, sizeof(Keyed), compare_keyed);
    const int expected[4] = {'d', 'b', 'c', 'a'};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v[i].tag, expected[i]) << i;
}

TEST(KitSort, SortsLikeTheStandardSortAcrossGaps)
{
    for (std::uint32_t n : {2u, 3u, 8u, 50u, 1000u, 5000u}) {
        std::vector<Keyed> v(n);
        std::uint32_t x = 12345;
        for (std::uint32_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            // Keys fall in 0..996, so larger arrays hold many duplicates; only keys are compared,
            // because the sort is not stable.
            v[i] = {static_cast<std::int32_t>((x >> 8) % 997), static_cast<std::int32_t>(i)};
        }
        std::vector<int> keys;
        for (const Keyed& k : v)
            keys.push_back(k.key);
        std::sort(keys.begin(), keys.end());
        kv_sort(v.data(), n, sizeof(Keyed), compare_keyed);
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(v[i].key, keys[i]) << "n=" << n << " i=" << i;
    }
}

TEST(KitSort, WordAndByteSwapsMakeTheSameMoves)
{
    const Keyed input[7] = {{5, 0}, {3, 1}, {9, 2}, {3, 3}, {1, 4}, {8, 5}, {0, 6}};
    // Aligned: word swaps.
    alignas(4) unsigned char aligned[sizeof input];
    std::memcpy(aligned, input, sizeof input);
    g_trace.clear();
    kv_sort(aligned, 7, sizeof(Keyed), compare_traced);
    // Kept for comparison with the run on the same elements one byte off their alignment.
    const std::vector<int> word_trace = g_trace;

    // Misaligned by one byte: byte swaps.
    alignas(4) unsigned char storage[sizeof input + 1];
    unsigned char* misaligned = storage + 1;
    std::memcpy(misaligned, input, sizeof input);
    g_trace.clear();
    kv_sort(misaligned, 7, sizeof(Keyed), compare_traced);

    // Same comparisons in the same order, and below the same final bytes, whichever swap the sort
    // used.
    EXPECT_EQ(g_trace, word_trace);
    EXPECT_EQ(std::memcmp(aligned, misaligned, sizeof input), 0);

    // An element size that is no multiple of 4 also sorts (byte swaps).
    unsigned char triples[5][3] = {{9, 1, 1}, {2, 2, 2}, {7, 3, 3}, {2, 4, 4}, {0, 5, 5}};
    // The bytes are promoted to int before subtracting, so the difference keeps its sign.
    kv_sort(triples, 5, 3, [](const void* a, const void* b) {
        return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
    });
    const unsigned char first_bytes[5] = {0, 2, 2, 7, 9};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(triples[i][0], first_bytes[i]);
    // The last element started as {9, 1, 1}; its second byte following it shows each three-byte
    // element moved whole.
    EXPECT_EQ(triples[4][1], 1);  // the rest of each element moved with it
}

TEST(KitCrc32, CheckValueAndEmptyInputs)
{
    const char* digits = "123456789";
    // The well-known CRC-32 check value for the nine ASCII digits.
    EXPECT_EQ(kv_crc32(digits, 9), 0xCBF43926u);
    // A null pointer counts as empty input, whatever the length, and gives 0 as an empty run does.
    EXPECT_EQ(kv_crc32(nullptr, 9), 0u);
    EXPECT_EQ(kv_crc32(digits, 0), 0u);
    const unsigned char zero = 0;
    EXPECT_EQ(kv_crc32(&zero, 1), 0xD202EF8Du);
}

TEST(KitCrc32, RunningRegisterEqualsOneCall)
{
    std::vector<unsigned char> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::uint32_t whole = kv_crc32(data.data(), data.size());
    // Splits at 0 and at 999 give an empty piece and a one-byte piece.
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{333}, std::size_t{999}}) {
        std::uint32_t reg = 0;
        // The register starts at all ones, and kv_crc32_final must turn it into the same value the
        // one-call form returns.
        EXPECT_EQ(kv_crc32_init(&reg), 0xFFFFFFFFu);
        EXPECT_EQ(reg, 0xFFFFFFFFu);
        kv_crc32_update(data.data(), split, &reg);
        kv_crc32_update(nullptr, 5, &reg);  // leaves the register unchanged
        kv_crc32_update(data.data() + split, data.size() - split, &reg);
        EXPECT_EQ(kv_crc32_final(reg), whole) << split;
    }
}

// Every length and starting alignment against the CRC computed one bit at a
// time from the polynomial, so that any run of bytes the table walk splits
// into words and a tail, or the folding splits into 64-byte steps, 16-byte
// lanes and a tail, gives the same register.
TEST(KitCrc32, AnyLengthAndAlignmentMatchesTheBitwiseDefinition)
{
    auto bitwise = [](const unsigned char* p, std::size_t n) {
        // The reflected CRC-32 polynomial, with the register starting at all ones and complemented
        // at the end.
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return ~c;
    };
    std::vector<unsigned char> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 151 + 17 + (i >> 5) * 29);
    // Starts 0 to 15 cover every offset within a 16-byte lane, and lengths up to 300 cover several
    // 64-byte steps and every tail.
    for (std::size_t start = 0; start < 16; ++start)
        for (std::size_t n = 1; start + n <= data.size(); ++n)
            EXPECT_EQ(kv_crc32(data.data() + start, n), bitwise(data.data() + start, n)) << start << " " << n;
    std::vector<unsigned char> long_run(1000);
    for (std::size_t i = 0; i < long_run.size(); ++i)
        long_run[i] = static_cast<unsigned char>(i * 7 + 3);
    // The same 1000 bytes as the running-register test, pinned to a fixed result.
    EXPECT_EQ(kv_crc32(long_run.data(), long_run.size()), 0x17bc2a46u);
}

namespace {
// xorshift64* written out from its definition, for the expected outputs.
struct Reference {
    std::uint64_t x;
    std::uint64_t next()
    {
        // The shifts 12, 25, 27 update the state; only the returned value is multiplied, and the
        // stored state x stays unmultiplied.
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return x * 2685821657736338717ull;  // 0x2545F4914F6CDD1D
    }
};
}  // namespace

TEST(KitRandom, OutputsForAFixedSeed)
{
    const std::uint64_t seed = 0x0123456789ABCDEFull;
    // The 64-bit seed is split into lo (low word) and hi (high word).
    kv_random_state s{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    Reference ref{seed};
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t expected = ref.next();
        ASSERT_EQ(kv_random_u64(&s), expected) << i;
        // After each call the kit's state, read as hi:lo, must equal the reference state.
        ASSERT_EQ((static_cast<std::uint64_t>(s.hi) << 32) | s.lo, ref.x) << i;
    }
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t u20 = kv_random_u20(&s);
        // The low 20 bits of the next output.
        ASSERT_EQ(u20, ref.next() % 1048576u) << i;
        ASSERT_LE(u20, 1048575u);
    }
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t low = 10, high = 19;
        const std::uint64_t r = ref.next() & 0xFFFFFFFFu;
        const std::uint32_t got = kv_random_range(&s, low, high);
        // Span is high - low + 1 = 10, scaled by the low 32 bits r: r = 2^31 gives 10 + 5 = 15,
        // and the largest r gives 19.
        ASSERT_EQ(got, low + (10 * r) / 4294967296ull) << i;
        ASSERT_GE(got, low);
        ASSERT_LE(got, high);
    }
}

TEST(KitRandom, RangeEdgesAndZeroState)
{
    kv_random_state s{0x9E3779B9u, 0x7F4A7C15u};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(kv_random_range(&s, 5, 5), 5u);
        // high - low + 1 wraps to 0, so the scaled value is 0 and the result is low.
        EXPECT_EQ(kv_random_range(&s, 0, 0xFFFFFFFFu), 0u);  // span wraps to 0
    }
    // An all-zero state stays zero under the shifts and yields 0.
    kv_random_state zero{0, 0};
    EXPECT_EQ(kv_random_u64(&zero), 0u);
    EXPECT_EQ(zero.lo, 0u);
    EXPECT_EQ(zero.hi, 0u);
}

TEST(KitBits, LeadingZerosAndHighestBit)
{
    struct Case {
        std::uint32_t v;
        int clz, highest;
    };
    // 0 gives a highest bit of 0, the same as 1; only clz (32) tells them apart.
    const Case cases[] = {{0, 32, 0},          {1, 31, 0},           {2, 30, 1},
                          {3, 30, 1},          {0x8000, 16, 15},     {0xFFFF, 16, 15},
                          {0x7FFFFFFF, 1, 30}, {0x80000000u, 0, 31}, {0xFFFFFFFFu, 0, 31}};
    for (const Case& c : cases) {
        EXPECT_EQ(kv_clz32(c.v), c.clz) << c.v;
        EXPECT_EQ(kv_highest_bit(c.v), c.highest) << c.v;
        EXPECT_EQ(kv_highest_bit64(c.v), c.highest) << c.v;
    }
    // Above 32 bits the high word decides; 2^32 itself is bit 32.
    EXPECT_EQ(kv_highest_bit64(std::uint64_t(1) << 32), 32);
    EXPECT_EQ(kv_highest_bit64(~std::uint64_t(0)), 63);
}

TEST(KitBits, BitScansMatchTheReferenceLoops)
{
    // Every power of two, its neighbours, both ends, then seeded random
    // values of every width.
    std::vector<std::uint64_t> values = {0, 1, 2, 3, ~std::uint64_t(0)};
    for (int b = 0; b < 64; ++b) {
        const std::uint64_t p = std::uint64_t(1) << b;
        values.insert(values.end(), {p - 1, p, p + 1, p | (p >> 1), p | 1});
    }
    kv_random_state rng{0x5EED0049u, 0x1234567u};
    for (int i = 0; i < 200000; ++i)
        values.push_back(kv_random_u64(&rng) >> (i % 64));
    for (const std::uint64_t v : values) {
        const auto low = static_cast<std::uint32_t>(v);
        ASSERT_EQ(kv_clz32(low), kv_clz32_plain(low)) << low;
        ASSERT_EQ(kv_highest_bit(low), kv_highest_bit64_plain(low)) << low;
        ASSERT_EQ(kv_highest_bit64(v), kv_highest_bit64_plain(v)) << v;
    }
}

TEST(KitBits, FarLevelOffset)
{
    struct Case {
        int level, offset, result;
    };
    // By these cases the sum is held within 0..27 (20 + 10 and 20 + 7 give 27, 3 - 5 gives 0),
    // while a level of 28 comes back unchanged for either sign of offset.
    const Case cases[] = {{28, -5, 28},
                          {28, 5, 28},
                          {3, -5, 0},
                          {20, 10, 27},
                          {20, 7, 27},
                          {20, 6, 26},
                          {0, 0, 0},
                          {5, -5, 0},
                          {10, 3, 13},
                          // 16-bit sum: 32767 + 1 wraps to a negative level
                          {32767, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(kv_far_level_offset(c.level, c.offset), c.result) << c.level << " " << c.offset;
}

/*
 * Support routines shared by the library's integer image code: status translation, an
 * all-or-nothing check on up to seven allocations, a queue and a doubly linked list built on
 * kv_chain_append and kv_chain_unlink, an in-place Shell sort, CRC-32, a small pseudo-random
 * generator, and bit and level helpers. Queue nodes, lists and the blocks given to kv_check_allocs
 * go through kv_malloc, kv_calloc and kv_free, so they take part in the kept memory of kv_kept.h.
 * CRC-32 runs through one register, either whole (kv_crc32) or in pieces (init, update, final).
 * Long runs fold with carry-less multiplication where the processor has it, and the rest goes
 * through sixteen-way table look-ups.
 */
#include "core/kv_kept.h"
#include "core/kv_kit.h"

#include <array>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------

namespace {
// Kit status for each internal status 0..34 of the integer image primitives.
constexpr std::array<kv_status, 35> kStatusMap = {
    0,  4,  7,  17, 3,  3,  13, 17, 17, 9,  17, 17, 5,  1,  2,  14, 8,  17,  // 0..17
    17, 17, 17, 17, 17, 17, 17, 4,  4,  17, 17, 17, 17, 17, 17, 17, 21,      // 18..34
};
// Pins three entries of the table, so an edit that shifts its rows fails to compile.
static_assert(kStatusMap[14] == 2 && kStatusMap[25] == 4 && kStatusMap[34] == 21);
}  // namespace

kv_status kv_status_map(std::uint32_t internal)
{
    // Any internal status past the table's last index, 34, becomes the generic failure rather than
    // reading out of bounds.
    return internal < kStatusMap.size() ? kStatusMap[internal] : KV_ERR_FAILURE;
}

kv_status kv_op_unsupported(void)
{
    return KV_ERR_UNSUPPORTED;
}

// ---------------------------------------------------------------------------
// Allocation check
// ---------------------------------------------------------------------------

kv_status kv_check_allocs(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6, void* p7,
                          std::uint32_t n)
{
    void* const ptrs[7] = {p1, p2, p3, p4, p5, p6, p7};
    // Only the low eight bits of n give the count, and at most seven pointers are checked. For
    // example, n = 0x103 checks p1 to p3 only.
    const std::uint32_t wanted = n & 0xFF;
    bool all_present = true;
    for (std::uint32_t i = 0; i < wanted && i < 7; ++i)
        all_present = all_present && ptrs[i] != nullptr;
    // A null among the first "wanted" pointers fails the whole set. Then all seven pointers go to
    // kv_free, including those past the count, so a caller passes nothing there that it still
    // owns.
    if (all_present)
        return KV_OK;
    for (void* p : ptrs)
        kv_free(p);
    return KV_ERR_NO_MEMORY;
}

// ---------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------

kv_queue_node* kv_queue_push_back(kv_queue* queue, void* item, std::uint32_t size)
{
    if (!queue)
        return nullptr;
    // On a null queue or a failed allocation nothing is linked, and the item stays the caller's.
    auto* node = static_cast<kv_queue_node*>(kv_malloc(sizeof(kv_queue_node)));
    if (!node)
        return nullptr;
    node->item = item;
    node->size = size;
    kv_chain_append(queue, node);
    return node;
}

namespace {
void* queue_take(kv_queue* queue, kv_queue_node* node, std::uint32_t* size_out)
{
    // Only the node is freed. The item and its size go back to the caller, who then owns the item.
    kv_chain_unlink(queue, node);
    void* item = node->item;
    if (size_out)
        *size_out = node->size;
    kv_free(node);
    return item;
}
}  // namespace

void* kv_queue_pop_front(kv_queue* queue, std::uint32_t* size_out)
{
    // An empty queue answers null, and size_out is left untouched.
    if (!queue || !queue->first)
        return nullptr;
    return queue_take(queue, queue->first, size_out);
}

void* kv_queue_pop_back(kv_queue* queue, std::uint32_t* size_out)
{
    if (!queue || !queue->last)
        return nullptr;
    return queue_take(queue, queue->last, size_out);
}

void* kv_queue_peek_back(const kv_queue* queue, std::uint32_t* size_out)
{
    if (!queue || !queue->last)
        return nullptr;
    // The node stays queued, so the item is still the queue's to hand out.
    if (size_out)
        *size_out = queue->last->size;
    return queue->last->item;
}

// ---------------------------------------------------------------------------
// List
// ---------------------------------------------------------------------------

kv_list* kv_list_create(void)
{
    // The block is zero-filled, so first, last and count all start empty.
    return static_cast<kv_list*>(kv_calloc(1, sizeof(kv_list)));
}

void kv_list_append(kv_list* list, kv_list_node* node)
{
    kv_chain_append(list, node);
}

kv_list_node* kv_list_unlink(kv_list* list, kv_list_node* node)
{
    kv_chain_unlink(list, node);
    // Clearing the links keeps a detached node from pointing at its old neighbours if it is
    // appended again.
    node->next = nullptr;
    node->prev = nullptr;
    return node;
}

kv_list_node* kv_list_first(const kv_list* list)
{
    return list ? list->first : nullptr;
}

kv_list_node* kv_list_last(const kv_list* list)
{
    return list ? list->last : nullptr;
}

std::uint32_t kv_list_count(const kv_list* list)
{
    return list->count;
}

void kv_list_destroy(kv_list* list)
{
    if (!list)
        return;
    // Each node is unlinked first and then freed, so the nodes must be kv_malloc or kv_calloc
    // blocks. The list block itself goes last.
    while (list->first)
        kv_free(kv_list_unlink(list, list->first));
    kv_free(list);
}

std::uint32_t kv_list_last_nonzero_word9(const kv_list* list)
{
    std::uint32_t found = 0;
    for (const kv_list_node* n = kv_list_first(list); n; n = n->next) {
        std::uint32_t word;
        // Reads the 32-bit word at byte offset 36 of each node. memcpy avoids an unaligned or
        // aliasing read. The answer is the last nonzero word in list order, or 0 for a null list
        // or when every word is zero.
        std::memcpy(&word, reinterpret_cast<const unsigned char*>(n) + 9 * sizeof(std::uint32_t),
                    sizeof word);
        if (word != 0)
            found = word;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Shell sort
// ---------------------------------------------------------------------------

namespace {
void swap_words(unsigned char* a, unsigned char* b, std::size_t size)
{
    // Moves four bytes per step. kv_sort chooses this only when size is a multiple of 4 and the
    // base is 4-aligned, so every access stays within the element.
    for (std::size_t k = 0; k < size; k += 4) {
        std::uint32_t wa, wb;
        std::memcpy(&wa, a + k, 4);
        std::memcpy(&wb, b + k, 4);
        std::memcpy(a + k, &wb, 4);
        std::memcpy(b + k, &wa, 4);
    }
}

void swap_bytes(unsigned char* a, unsigned char* b, std::size_t size)
{
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned char t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}
}  // namespace

void kv_sort(void* base, std::uint32_t count, std::uint32_t size, kv_compare_fn compare)
{
    if (!base || !compare || size == 0 || count < 2)
        return;
    auto* bytes = static_cast<unsigned char*>(base);
    // Word swaps when both the base and the element size allow them; the
    // order of comparisons and swaps is the same either way.
    const bool by_words = reinterpret_cast<std::uintptr_t>(base) % 4 == 0 && size % 4 == 0;
    // One gapped insertion sort per gap in KV_SHELL_GAPS. A gap at or past count has no pairs and
    // is skipped.
    for (const std::uint32_t h : KV_SHELL_GAPS) {
        if (h >= count)
            continue;
        for (std::size_t i = h; i < count; ++i) {
            // The loop stops once j < h, so j - h never wraps below zero.
            for (std::size_t j = i; j >= h; j -= h) {
                unsigned char* lower = bytes + (j - h) * size;
                unsigned char* upper = bytes + j * size;
                // Equal elements are left in place. The sort is still not stable, because gapped
                // moves can jump an element past its equals.
                if (compare(lower, upper) <= 0)
                    break;
                if (by_words)
                    swap_words(lower, upper, size);
                else
                    swap_bytes(lower, upper, size);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// CRC-32
// ---------------------------------------------------------------------------

namespace {
// Table k advances the register over a byte followed by k zero bytes, so
// sixteen bytes fold in with sixteen independent look-ups (slicing by
// sixteen); table 0 is the classic byte-at-a-time table.
constexpr int kCrc32Slices = 16;
using crc32_tables = std::array<std::array<std::uint32_t, 256>, kCrc32Slices>;

constexpr crc32_tables make_crc32_tables()
{
    crc32_tables tables{};
    // Table 0 shifts each byte value through eight bit steps of the bit-reflected polynomial.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    // Each further table advances a table-(k - 1) entry by one more zero byte, so table k covers a
    // byte followed by k zero bytes.
    for (std::size_t k = 1; k < kCrc32Slices; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ (tables[k - 1][i] >> 8);
    return tables;
}

constexpr crc32_tables kCrc32Tables = make_crc32_tables();
// These two entries match the standard reflected CRC-32 table, which catches a wrong polynomial or
// shift direction.
static_assert(kCrc32Tables[0][1] == 0x77073096u && kCrc32Tables[0][255] == 0x2D02EF8Du);

// The table walk: any length.
std::uint32_t crc32_by_tables(std::uint32_t reg, const unsigned char* p, std::size_t length)
{
    const auto& t = kCrc32Tables;
    for (; length >= 16; length -= 16, p += 16) {
        // The register overlaps only the first four bytes. Each byte looks up the table for the
        // bytes that still follow it within the block: byte 0 uses table 15, and byte 15 uses
        // table 0.
        const std::uint32_t lo = reg ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                        std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        std::uint32_t next = t[15][lo & 0xFF] ^ t[14][(lo >> 8) & 0xFF] ^ t[13][(lo >> 16) & 0xFF] ^ t[12][lo >> 24];
        for (int k = 4; k < 16; ++k)
            next ^= t[15 - k][p[k]];
        reg = next;
    }
    // The last 0 to 15 bytes go one at a time through table 0.
    for (std::size_t i = 0; i < length; ++i)
        reg = t[0][(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KV_CLMUL __attribute__((target("pclmul,sse4.1")))

KV_CLMUL inline __m128i load16(const unsigned char* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// The lane x carried over the distance whose two constants k holds, plus
// the next 16 bytes.
KV_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

// Folding with carry-less multiplication, on processors that have it: four
// 16-byte lanes are carried 64 bytes ahead at a time (x^(512+64) and x^512
// mod P, bit-reflected), then folded into one lane (x^(128+64), x^128), that
// lane reduced to 64 and 32 bits (x^64) and the remainder taken with Barrett's
// reduction (P and floor(x^64 / P)). The same register as the table walk, for
// a length of at least 64 bytes that is a multiple of 16.
KV_CLMUL std::uint32_t crc32_folded(std::uint32_t reg, const unsigned char* p, std::size_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    // The register enters by XOR into the low 32 bits of the first lane, the same place the table
    // walk folds it in.
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x2 = load16(p + 16);
    __m128i x3 = load16(p + 32);
    __m128i x4 = load16(p + 48);
    // The four lanes are loaded from the first 64 bytes, so the caller must pass at least 64
    // bytes, in a multiple of 16.
    for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
        x1 = fold(x1, k1k2, load16(p));
        x2 = fold(x2, k1k2, load16(p + 16));
        x3 = fold(x3, k1k2, load16(p + 32));
        x4 = fold(x4, k1k2, load16(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    // After the lanes merge, 0 to 48 bytes remain in blocks of 16, and each folds into the single
    // lane.
    for (; length >= 16; p += 16, length -= 16)
        x1 = fold(x1, k3k4, load16(p));
    // 128 to 64 bits, then 64 to 32.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
    // Barrett's reduction.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return std::uint32_t(_mm_extract_epi32(_mm_xor_si128(q, x1), 1));
}

bool has_clmul()
{
    // The processor check runs once. The function-local static makes that first call thread-safe.
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

std::uint32_t crc32_run(std::uint32_t reg, const unsigned char* p, std::size_t length)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (length >= 64 && has_clmul()) {
        // Only whole 16-byte blocks are folded. For length 100, 96 bytes are folded (64 in the
        // lanes, then two single folds) and the last 4 go through the tables.
        const std::size_t folded = length & ~std::size_t{15};
        reg = crc32_folded(reg, p, folded);
        p += folded;
        length -= folded;
    }
#endif
    return crc32_by_tables(reg, p, length);
}
}  // namespace

std::uint32_t kv_crc32(const void* data, std::size_t length)
{
    if (!data || length == 0)
        return 0;
    // Null or empty input returns 0, which is also the CRC of zero bytes, since ~0xFFFFFFFF is 0.
    // The result equals init, update and final over the same bytes.
    return ~crc32_run(0xFFFFFFFFu, static_cast<const unsigned char*>(data), length);
}

std::uint32_t kv_crc32_init(std::uint32_t* reg)
{
    if (reg)
        *reg = 0xFFFFFFFFu;
    // The start value is returned as well as stored, so a caller may skip the pointer.
    return 0xFFFFFFFFu;
}

std::uint32_t kv_crc32_update(const void* data, std::size_t length, std::uint32_t* reg)
{
    if (!reg)
        return 0;
    // Null data or zero length leaves the register as it was, so empty pieces can be fed in. A
    // null register answers 0.
    if (data && length != 0)
        *reg = crc32_run(*reg, static_cast<const unsigned char*>(data), length);
    return *reg;
}

std::uint32_t kv_crc32_final(std::uint32_t reg)
{
    // Only the final inversion sets a finished CRC apart from the running register, and updates
    // continue from the register, not from this value.
    return ~reg;
}

// ---------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------

std::uint64_t kv_random_u64(kv_random_state* state)
{
    // The generator is xorshift64* with its 64-bit state split across two 32-bit fields. The state
    // advances by the three shifts, and only the output is multiplied.
    std::uint64_t x = (static_cast<std::uint64_t>(state->hi) << 32) | state->lo;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state->lo = static_cast<std::uint32_t>(x);
    state->hi = static_cast<std::uint32_t>(x >> 32);
    return x * 0x2545F4914F6CDD1Dull;
}

std::uint32_t kv_random_u20(kv_random_state* state)
{
    // The low 20 bits give a value from 0 to 1,048,575.
    return static_cast<std::uint32_t>(kv_random_u64(state)) & 0xFFFFFu;
}

std::uint32_t kv_random_range(kv_random_state* state, std::uint32_t low, std::uint32_t high)
{
    const std::uint32_t r = static_cast<std::uint32_t>(kv_random_u64(state));
    const std::uint32_t span = high - low + 1;  // wraps to 0 for the whole 32-bit range
    // Scales r into [0, span) by a multiply and shift instead of a modulo. For low 10 and high 19,
    // span is 10, and r = 0x80000000 gives 5, so the result is 15.
    return low + static_cast<std::uint32_t>((static_cast<std::uint64_t>(span) * r) >> 32);
}

// ---------------------------------------------------------------------------
// Bits and levels
// ---------------------------------------------------------------------------

int kv_clz32(std::uint32_t v)
{
    // __builtin_clz is undefined for 0, so zero is answered with 32 here.
    return v ? __builtin_clz(v) : 32;
}

int kv_highest_bit(std::uint32_t v)
{
    // 31 - clz is 0 for 1 already; 0 maps to 0 as well.
    return v ? 31 - __builtin_clz(v) : 0;
}

int kv_highest_bit64(std::uint64_t v)
{
    return v ? 63 - __builtin_clzll(v) : 0;
}

int kv_clz32_plain(std::uint32_t v)
{
    // Counts zero bits from the top down to the first set bit. Zero gives 32, the same as
    // kv_clz32.
    int n = 0;
    for (std::uint32_t bit = 0x80000000u; bit && !(v & bit); bit >>= 1)
        ++n;
    return n;
}

int kv_highest_bit64_plain(std::uint64_t v)
{
    // The upper half decides when it is nonzero. For v = 1 << 40 the upper half is 256, whose
    // highest bit is 8, so the result is 40.
    const auto highest32 = [](std::uint32_t w) { return w <= 1 ? 0 : 31 - kv_clz32_plain(w); };
    return v >> 32 ? 32 + highest32(static_cast<std::uint32_t>(v >> 32)) : highest32(static_cast<std::uint32_t>(v));
}

int kv_far_level_offset(int level, int offset)
{
    // Level 28 is returned unchanged, whatever the offset.
    if (level == 28)
        return level;
    // The sum is taken in signed 16 bits, as the level fields are.
    const auto sum = static_cast<std::int16_t>(static_cast<unsigned>(level) + static_cast<unsigned>(offset));
    // The sum is clamped to 0..27. Level 20 with offset 10 gives 30, which becomes 27; level 3
    // with offset -5 gives -2, which becomes 0. A sum past 32,767 wraps negative and also gives 0.
    if (sum < 0)
        return 0;
    return sum > 27 ? 27 : sum;
}

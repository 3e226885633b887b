// Kept working memory: free lists of C library blocks by usable size, each
// class trimmed after every export call to what the recent calls had in use
// of it.
#include "core/kv_kept.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(KV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define KV_KEPT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KV_KEPT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KV_KEPT_POISON(p, n) ((void)(p), (void)(n))
#define KV_KEPT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Size classes: four a power of two, class c starting at
// (4 + c % 4) << (c / 4 + 7) bytes: 512, 640, 768, 896, 1024, 1280, ...
constexpr unsigned kFirstOctave = 9;  // 512 = 1 << 9
constexpr unsigned kLastOctave = 47;
constexpr unsigned kClasses = 4 * (kLastOctave - kFirstOctave + 1);
// Blocks kept in one class at most; a free beyond it goes back at once.
constexpr unsigned kPerClass = 64;
// The counted export calls whose blocks in use the kept blocks follow: more
// than the steps of a long enrolment, whose session grows step by step.
constexpr unsigned kHistory = 16;
// A call that needs more than twice the usual and this much more gives its
// blocks back at its end instead of keeping them.
constexpr std::uint64_t kShrinkMargin = std::uint64_t(1) << 20;

constexpr std::size_t class_start(unsigned c)
{
    return std::size_t(4 + c % 4) << (c / 4 + kFirstOctave - 2);
}

// The class whose blocks all hold u bytes or more: the largest class start
// at or below u (u >= 512).
unsigned floor_class(std::size_t u)
{
    const unsigned octave = unsigned(std::bit_width(u)) - 1;
    if (octave > kLastOctave)
        return kClasses - 1;
    const unsigned step = unsigned(u >> (octave - 2)) - 4;
    return 4 * (octave - kFirstOctave) + step;
}

// The smallest class whose start is at least n (n >= 512); kClasses when
// none is.
unsigned ceil_class(std::size_t n)
{
    const unsigned c = floor_class(n);
    if (c >= kClasses - 1 && class_start(kClasses - 1) < n)
        return kClasses;
    return class_start(c) == n ? c : c + 1;
}

// The kept blocks are noted in one pool of entries, each class's linked by
// index (1-based, 0 ends a list), so that the lists live outside the
// poisoned blocks (the leak checker follows no pointer held in poisoned
// memory) and a call touches only as many entries as it keeps blocks, in
// order, instead of a page per class.
constexpr unsigned kEntries = 1024;
struct Entry {
    void* block;
    std::size_t usable;
    std::uint32_t next;
};
struct FreeList {
    std::uint32_t first;
    unsigned count;
};
// What one export call needed: of each class the most blocks in use at once
// (the call's own and those that earlier calls left in use, such as an
// enrolment's session), and the bytes of the blocks it held at once of
// its own, class by class (its needs).
struct CallUse {
    std::uint16_t in_use[kClasses];
    std::uint64_t needs;
};

std::mutex g_lock;
FreeList g_lists[kClasses];
Entry g_entries[kEntries];
std::uint32_t g_spare_entry = 0;     // a list of entries given back
std::uint32_t g_unused_entries = 0;  // entries from here on were never used
std::uint64_t g_kept_bytes = 0;
std::uint64_t g_kept_blocks = 0;
std::uint64_t g_in_use = 0;
// Blocks of each class handed out and not yet given back.
std::uint32_t g_in_use_blocks[kClasses] = {};
// The running export call: nesting depth, the bytes in use when it began,
// the most it added to them, the blocks of each class it holds now and the
// most it held, what it used so far, and the bytes it had to ask the C
// library for.
unsigned g_call_depth = 0;
std::uint64_t g_call_base = 0;
std::uint64_t g_call_peak = 0;
std::int32_t g_call_holds[kClasses] = {};
std::int32_t g_call_most[kClasses] = {};
CallUse g_call_use = {};
std::uint64_t g_call_fresh = 0;
// What the last kHistory counted calls used (a ring), and the last call's
// peak, needs and fresh bytes.
CallUse g_history[kHistory] = {};
unsigned g_history_count = 0;
std::uint64_t g_last_peak = 0;
std::uint64_t g_last_needs = 0;
std::uint64_t g_last_fresh = 0;
// Set once the library is being unloaded: nothing is kept from then on.
std::atomic<bool> g_closed{false};

// Takes a kept block of class c, or null. Lock held.
void* take(unsigned c, std::size_t* usable)
{
    FreeList& list = g_lists[c];
    if (list.count == 0)
        return nullptr;
    Entry& e = g_entries[list.first - 1];
    const std::uint32_t spare = list.first;
    list.first = e.next;
    --list.count;
    e.next = g_spare_entry;
    g_spare_entry = spare;
    *usable = e.usable;
    g_kept_bytes -= e.usable;
    --g_kept_blocks;
    return e.block;
}

// Keeps a block in class c's list, poisoned whole; false when no entry is
// left (the caller then gives the block back). Lock held.
bool put(unsigned c, void* p, std::size_t usable)
{
    std::uint32_t index = g_spare_entry;
    if (index)
        g_spare_entry = g_entries[index - 1].next;
    else if (g_unused_entries < kEntries)
        index = ++g_unused_entries;
    else
        return false;
    FreeList& list = g_lists[c];
    g_entries[index - 1] = {p, usable, list.first};
    list.first = index;
    ++list.count;
    KV_KEPT_POISON(p, usable);
    g_kept_bytes += usable;
    ++g_kept_blocks;
    return true;
}

// Gives a kept block back to the C library. Lock held.
void release(void* p, std::size_t usable)
{
    KV_KEPT_UNPOISON(p, usable);
    std::free(p);
}

// Frees the kept blocks of each class beyond keep[c]. Lock held.
void trim_classes(const std::uint8_t* keep)
{
    for (unsigned c = 0; c < kClasses; ++c) {
        while (g_lists[c].count > keep[c]) {
            std::size_t usable = 0;
            void* p = take(c, &usable);
            release(p, usable);
        }
    }
}

// Frees every kept block. Lock held.
void release_all()
{
    const std::uint8_t none[kClasses] = {};
    trim_classes(none);
}

// What the running call has added to the bytes in use.
std::uint64_t call_growth()
{
    return g_in_use > g_call_base ? g_in_use - g_call_base : 0;
}

// A block of class c (kClasses: no class) handed out. Lock held.
void note_taken(unsigned c, std::size_t usable)
{
    g_in_use += usable;
    if (c < kClasses)
        ++g_in_use_blocks[c];
    if (!g_call_depth)
        return;
    g_call_peak = std::max(g_call_peak, call_growth());
    if (c >= kClasses)
        return;
    g_call_use.in_use[c] = std::uint16_t(std::min<std::uint32_t>(
        std::max<std::uint32_t>(g_call_use.in_use[c], g_in_use_blocks[c]), UINT16_MAX));
    const std::int32_t holds = ++g_call_holds[c];
    if (holds > g_call_most[c]) {
        g_call_most[c] = holds;
        g_call_use.needs += class_start(c);
    }
}

// A block of class c given back. A block given back that was not counted
// out (one from the C library, adopted) lowers no count below none, nor does
// a call's giving back blocks it did not take. Lock held.
void note_given(unsigned c, std::size_t usable)
{
    g_in_use -= std::min<std::uint64_t>(g_in_use, usable);
    if (g_in_use_blocks[c] > 0)
        --g_in_use_blocks[c];
    if (g_call_depth && g_call_holds[c] > 0)
        --g_call_holds[c];
}

// The largest needs among the counted calls remembered (0 before any).
// Lock held.
std::uint64_t usual_needs()
{
    std::uint64_t usual = 0;
    for (unsigned i = 0; i < std::min(g_history_count, kHistory); ++i)
        usual = std::max(usual, g_history[i].needs);
    return usual;
}

// Ends the outermost export call: a call that needed almost nothing is not
// counted; otherwise it joins the history, and each class keeps the blocks
// that bring what is in use of it now back to the most the remembered calls
// had in use at once. A call that needed far more than usual does not count
// for what is kept after it: a single large call does not leave its blocks
// behind, and a series of them keeps them from the second on. Lock held.
void end_call()
{
    g_last_peak = g_call_peak;
    g_last_needs = g_call_use.needs;
    g_last_fresh = g_call_fresh;
    if (g_call_use.needs >= kv_kept_light_call_bytes) {
        const bool outlier = g_history_count && g_call_use.needs > 2 * usual_needs() + kShrinkMargin;
        std::uint32_t most[kClasses] = {};
        const unsigned known = std::min(g_history_count, kHistory);
        for (unsigned i = 0; i < known; ++i)
            for (unsigned c = 0; c < kClasses; ++c)
                most[c] = std::max<std::uint32_t>(most[c], g_history[i].in_use[c]);
        if (!outlier)
            for (unsigned c = 0; c < kClasses; ++c)
                most[c] = std::max<std::uint32_t>(most[c], g_call_use.in_use[c]);
        std::uint8_t keep[kClasses] = {};
        for (unsigned c = 0; c < kClasses; ++c)
            keep[c] = std::uint8_t(std::min<std::uint32_t>(
                most[c] > g_in_use_blocks[c] ? most[c] - g_in_use_blocks[c] : 0, kPerClass));
        trim_classes(keep);
        g_history[g_history_count % kHistory] = g_call_use;
        ++g_history_count;
    }
}

// Frees every kept block when the library is unloaded; frees that come
// later (other objects' destructors) go straight to the C library.
struct Reaper {
    ~Reaper()
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_closed = true;
        release_all();
    }
} g_reaper;

}  // namespace

void* kv_malloc(std::size_t n)
{
    if (n < kv_kept_min_bytes || g_closed.load(std::memory_order_relaxed))
        return std::malloc(n ? n : 1);
    const unsigned c = ceil_class(n);
    // Allocated at its class's start, so that it comes back to this class.
    const std::size_t asked = c < kClasses ? class_start(c) : n;
    std::lock_guard<std::mutex> hold(g_lock);
    std::size_t usable = 0;
    void* p = c < kClasses ? take(c, &usable) : nullptr;
    if (p) {
        // The rest of the block stays poisoned from its free.
        KV_KEPT_UNPOISON(p, n);
    } else {
        p = std::malloc(asked);
        if (!p)
            return nullptr;
        usable = malloc_usable_size(p);
        // Only the bytes asked for are the caller's.
        KV_KEPT_POISON(static_cast<char*>(p) + n, usable - n);
        if (g_call_depth)
            g_call_fresh += usable;
    }
    note_taken(c, usable);
    return p;
}

void* kv_calloc(std::size_t count, std::size_t size)
{
    if (size && count > SIZE_MAX / size)
        return nullptr;
    const std::size_t n = count * size;
    if (n < kv_kept_min_bytes)
        return std::calloc(count ? count : 1, size ? size : 1);
    void* p = kv_malloc(n);
    if (p)
        std::memset(p, 0, n);
    return p;
}

void kv_free(void* p)
{
    if (!p)
        return;
    const std::size_t usable = malloc_usable_size(p);
    if (usable < kv_kept_min_bytes || g_closed.load(std::memory_order_relaxed)) {
        std::free(p);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        const unsigned c = floor_class(usable);
        note_given(c, usable);
        if (g_lists[c].count < kPerClass && g_kept_bytes + usable <= kv_kept_max_bytes && put(c, p, usable))
            return;
    }
    std::free(p);
}

void kv_kept_release()
{
    std::lock_guard<std::mutex> hold(g_lock);
    release_all();
    g_history_count = 0;
}

kv_kept_call::kv_kept_call()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_call_depth++ == 0) {
        g_call_base = g_in_use;
        g_call_peak = 0;
        g_call_fresh = 0;
        std::fill(std::begin(g_call_holds), std::end(g_call_holds), 0);
        std::fill(std::begin(g_call_most), std::end(g_call_most), 0);
        g_call_use = {};
        // What earlier calls left in use counts for this call too.
        for (unsigned c = 0; c < kClasses; ++c)
            g_call_use.in_use[c] = std::uint16_t(std::min<std::uint32_t>(g_in_use_blocks[c], UINT16_MAX));
    }
}

kv_kept_call::~kv_kept_call()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (--g_call_depth == 0)
        end_call();
}

kv_kept_stats kv_kept_get_stats()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return {g_kept_bytes, g_kept_blocks, g_in_use, g_last_peak, g_last_needs, g_last_fresh};
}

// Kept working memory: free lists of C library blocks by usable size.
#include "core/kv_kept.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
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
// Peaks of the export calls before the last, whose largest is "the usual".
constexpr unsigned kHistory = 8;
// A call that needs more than twice the usual and this much more shrinks the
// kept blocks back to the usual afterwards.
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

struct FreeList {
    void* blocks[kPerClass];
    std::size_t usable[kPerClass];
    unsigned count;
};

std::mutex g_lock;
FreeList g_lists[kClasses];
std::uint64_t g_kept_bytes = 0;
std::uint64_t g_kept_blocks = 0;
std::uint64_t g_in_use = 0;
// The running export call: nesting depth, the bytes in use when it began,
// the most it added to them, its ceiling on what it adds (0: none).
unsigned g_call_depth = 0;
std::uint64_t g_call_base = 0;
std::uint64_t g_call_peak = 0;
std::uint64_t g_call_limit = 0;
std::uint64_t g_last_peak = 0;
std::uint64_t g_history[kHistory] = {};
unsigned g_history_count = 0;
// Set once the library is being unloaded: nothing is kept from then on.
std::atomic<bool> g_closed{false};

// Takes a kept block of class c, or null. Lock held.
void* take(unsigned c, std::size_t* usable)
{
    FreeList& list = g_lists[c];
    if (list.count == 0)
        return nullptr;
    --list.count;
    *usable = list.usable[list.count];
    g_kept_bytes -= *usable;
    --g_kept_blocks;
    return list.blocks[list.count];
}

// Frees kept blocks, the largest first, until at most `target` bytes stay
// kept. Lock held.
void shrink_to(std::uint64_t target)
{
    for (unsigned c = kClasses; c-- > 0 && g_kept_bytes > target;) {
        FreeList& list = g_lists[c];
        while (list.count && g_kept_bytes > target) {
            std::size_t usable = 0;
            void* p = take(c, &usable);
            KV_KEPT_UNPOISON(p, usable);
            std::free(p);
        }
    }
}

// What the running call has added to the bytes in use.
std::uint64_t call_growth()
{
    return g_in_use > g_call_base ? g_in_use - g_call_base : 0;
}

void note_in_use(std::size_t usable)
{
    g_in_use += usable;
    if (g_call_depth)
        g_call_peak = std::max(g_call_peak, call_growth());
}

// The largest peak of the export calls before the last (0 before any).
// Lock held.
std::uint64_t usual_peak()
{
    const unsigned known = std::min(g_history_count, kHistory);
    return known ? *std::max_element(g_history, g_history + known) : 0;
}

// Frees every kept block when the library is unloaded; frees that come
// later (other objects' destructors) go straight to the C library.
struct Reaper {
    ~Reaper()
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_closed = true;
        shrink_to(0);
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
    if (g_call_limit && (call_growth() > g_call_limit || asked > g_call_limit - call_growth()))
        return nullptr;
    std::size_t usable = 0;
    void* p = c < kClasses ? take(c, &usable) : nullptr;
    if (p) {
        KV_KEPT_UNPOISON(p, n);
    } else {
        p = std::malloc(asked);
        if (!p)
            return nullptr;
        usable = malloc_usable_size(p);
    }
    note_in_use(usable);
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
        g_in_use -= std::min<std::uint64_t>(g_in_use, usable);
        FreeList& list = g_lists[floor_class(usable)];
        if (list.count < kPerClass && g_kept_bytes + usable <= kv_kept_max_bytes) {
            KV_KEPT_POISON(p, usable);
            list.blocks[list.count] = p;
            list.usable[list.count] = usable;
            ++list.count;
            g_kept_bytes += usable;
            ++g_kept_blocks;
            return;
        }
    }
    std::free(p);
}

std::uint64_t kv_kept_call_ceiling(std::uint64_t pixels)
{
    constexpr std::uint64_t kBase = std::uint64_t(32) << 20;
    constexpr std::uint64_t kPerPixel = 2048;
    return pixels > (UINT64_MAX - kBase) / kPerPixel ? UINT64_MAX : kBase + kPerPixel * pixels;
}

void kv_kept_release()
{
    std::lock_guard<std::mutex> hold(g_lock);
    shrink_to(0);
    g_history_count = 0;
}

kv_kept_call::kv_kept_call()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_call_depth++ == 0) {
        g_call_base = g_in_use;
        g_call_peak = 0;
        g_call_limit = 0;
    }
}

kv_kept_call::~kv_kept_call()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (--g_call_depth != 0)
        return;
    g_call_limit = 0;
    const std::uint64_t peak = g_call_peak;
    g_last_peak = peak;
    const std::uint64_t usual = usual_peak();
    if (g_history_count && peak > 2 * usual + kShrinkMargin)
        shrink_to(usual);
    g_history[g_history_count % kHistory] = peak;
    ++g_history_count;
}

void kv_kept_limit_call(std::uint64_t pixels)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_call_depth)
        g_call_limit = kv_kept_call_ceiling(pixels);
}

kv_kept_stats kv_kept_get_stats()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return {g_kept_bytes, g_kept_blocks, g_in_use, g_last_peak};
}

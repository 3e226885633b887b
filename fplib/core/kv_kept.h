// The library's allocation functions: malloc, calloc and free, except that
// the blocks a call frees are kept for the calls that follow instead of
// going back to the C library at once.
//
// Why: a search or an enrolment step makes a few hundred short-lived
// working buffers (rasters, fields, grids, decoded templates), most of them
// some kilobytes to some hundred kilobytes. When the C library hands the free
// top of its heap back to the system between two calls (it does so by
// itself, and callers' heaps are trimmed), the next call faults all those
// pages in again, which costs more than the work done on many of them. Kept
// blocks stay mapped and touched, so a call that follows a similar one finds
// its working memory ready.
//
// How: blocks are plain C library blocks; a freed block of at least
// kv_kept_min_bytes goes into a free list by its usable size (four size
// classes per power of two), and an allocation takes a kept block from the
// class that guarantees its size before it asks the C library. Since a
// block carries no header of its own, a block from kv_malloc may be given to
// std::free and one from std::malloc to kv_free. Outputs that leave the
// library are never kept: the caller owns every buffer it passes in.
//
// Bounds: the kept (free) blocks never exceed kv_kept_max_bytes. Each export
// call notes, class by class, the most blocks in use at once while it ran
// (its own and those earlier calls left in use, such as an enrolment's
// session growing step by step); at the end of a call each class keeps the
// free blocks that bring what is in use of it back to the most the last
// sixteen counted calls had in use, so what is kept follows the working set
// of the recent calls and a class they no longer use is emptied. A call
// whose own blocks held at once (its needs) come to less than
// kv_kept_light_call_bytes (a conversion, a version query) is not counted
// and trims nothing. A call that needs more than twice the largest needs
// remembered, plus a megabyte, does not count for what is kept after it, so
// a single large call gives its blocks back at once. kv_kept_release frees
// every kept block (initialisation, tests); they are freed when the library
// is unloaded.
// Nothing limits what a call may allocate beyond what the C library grants.
//
// Under AddressSanitizer a kept block is poisoned, and a block handed out is
// addressable only up to the size asked for, so a use after free or an
// overflow into the rest of the block is reported as it would be without
// the kept memory.
//
// Thread-safe: one small lock guards the free lists. A failure to grow (the
// C library refusing a block) answers null, like malloc.
#pragma once

#include <cstddef>
#include <cstdint>

// Defined when the build runs under AddressSanitizer (gcc and clang say so
// differently).
#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_SANITIZER 1
#endif
#endif

// Drop-in forms of std::malloc, std::calloc and std::free.
void* kv_malloc(std::size_t n);
void* kv_calloc(std::size_t count, std::size_t size);
void kv_free(void* p);

// Blocks below this usable size are left to the C library (its own caches
// serve them, and they share pages with longer-lived objects).
inline constexpr std::size_t kv_kept_min_bytes = 512;
// The most memory kept in free blocks between calls.
inline constexpr std::size_t kv_kept_max_bytes = std::size_t(64) << 20;
// An export call that needs less than this is not counted among the calls
// whose needs the kept blocks follow.
inline constexpr std::size_t kv_kept_light_call_bytes = std::size_t(256) << 10;

// Frees every kept block and forgets the calls before.
void kv_kept_release();

// One export call: notes what it has in use of each size class; at its end
// the kept blocks are trimmed to what the recent calls had in use. Calls nest (an
// export reached from inside an export); only the outermost one counts.
class kv_kept_call {
public:
    kv_kept_call();
    ~kv_kept_call();
    kv_kept_call(const kv_kept_call&) = delete;
    kv_kept_call& operator=(const kv_kept_call&) = delete;
};

// What the kept memory holds now, and what the last export call did, for
// tests and benchmarks.
struct kv_kept_stats {
    std::uint64_t kept_bytes;  // in free blocks
    std::uint64_t kept_blocks;
    std::uint64_t in_use_bytes;     // handed out through kv_malloc/kv_calloc, not yet freed
    std::uint64_t last_call_peak;   // the most the last export call added to what was in use
    std::uint64_t last_call_needs;  // the bytes of its own blocks it held at once, class by class
    std::uint64_t last_call_fresh;  // the bytes it had to ask the C library for
};
kv_kept_stats kv_kept_get_stats();

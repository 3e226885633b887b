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
// Bounds: the kept (free) blocks never exceed kv_kept_max_bytes; at the end
// of an export call whose working memory was far above the usual, the kept
// blocks shrink back to the usual amount; kv_kept_release frees them all
// (initialisation, tests); they are freed when the library is unloaded.
// During an export call that names its image size, the memory the call adds
// to what is in use is limited to kv_kept_call_ceiling(pixels): an
// allocation beyond it fails
// as an allocation the C library refuses does, and the call answers with its
// out-of-memory code.
//
// Thread-safe: one small lock guards the free lists. A failure to grow (the
// C library refusing a block) answers null, like malloc.
#pragma once

#include <cstddef>
#include <cstdint>

// Drop-in forms of std::malloc, std::calloc and std::free.
void* kv_malloc(std::size_t n);
void* kv_calloc(std::size_t count, std::size_t size);
void kv_free(void* p);

// Blocks below this usable size are left to the C library (its own caches
// serve them, and they share pages with longer-lived objects).
inline constexpr std::size_t kv_kept_min_bytes = 512;
// The most memory kept in free blocks between calls.
inline constexpr std::size_t kv_kept_max_bytes = std::size_t(64) << 20;

// The working-memory ceiling of an export call on an image of `pixels`
// pixels: 32 MiB plus 2 KiB a pixel (51.5 MiB for 100 x 100).
std::uint64_t kv_kept_call_ceiling(std::uint64_t pixels);

// Frees every kept block.
void kv_kept_release();

// One export call: begins the accounting of its peak working memory; at its
// end the kept blocks shrink back when the call needed far more than the
// calls before it. Calls nest (an export reached from inside an export);
// only the outermost one counts.
class kv_kept_call {
public:
    kv_kept_call();
    ~kv_kept_call();
    kv_kept_call(const kv_kept_call&) = delete;
    kv_kept_call& operator=(const kv_kept_call&) = delete;
};

// Limits the memory the running export call adds to what is in use to the
// ceiling of an image of `pixels` pixels (no limit outside an export call).
void kv_kept_limit_call(std::uint64_t pixels);

// What the kept memory holds now, for tests and benchmarks.
struct kv_kept_stats {
    std::uint64_t kept_bytes;  // in free blocks
    std::uint64_t kept_blocks;
    std::uint64_t in_use_bytes;    // handed out through kv_malloc/kv_calloc, not yet freed
    std::uint64_t last_call_peak;  // the most the last export call added to what was in use
};
kv_kept_stats kv_kept_get_stats();

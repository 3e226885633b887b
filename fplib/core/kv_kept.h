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
// How: blocks are plain C library blocks; a block asked for with
// kv_kept_min_bytes or more is allocated at the start of its size class
// (four classes per power of two) and, when freed, goes into that class's
// free list, and an allocation takes a kept block from the class that
// guarantees its size before it asks the C library. A table
// notes every block handed out for kv_kept_min_bytes or more and every
// block kept, so that one rule decides at both ends: a block is counted in
// use from its allocation to its free, and kept, only when it was handed
// out here for a kept size. A block asked for with fewer bytes stays the C
// library's, even where the C library makes it as large (glibc's
// malloc(505) holds 520 bytes): kv_free finds no record of it. A block
// freed here that was not handed out here goes to the C library,
// uncounted. kv_free reads nothing of a block before it finds its record:
// a block it has no record of goes to the C library's free untouched.
// Library blocks are freed with kv_free. One given to free() instead (a
// pixel buffer handed over) keeps its record, and stays counted, until
// kv_malloc or kv_calloc notes a block at that address again, or kv_free is
// given that address: a block of the C library's there with the same
// usable size (one asked for with 505 to 511 bytes where the freed one held
// 520) is then taken for the library's block, counted down and kept; one of
// another size ends the record and goes to the C library. The caller owns
// every buffer it passes in.
//
// A block freed twice stops the process, as the C library's free does:
// kv_free finds a kept block in the table and aborts with "kv_free(): double
// free detected"; a block the second free finds neither handed out nor kept
// here (it went back to the C library: released, trimmed after a call,
// beyond the bounds, or freed while nothing was kept) goes to the C
// library's free, which reports it as it would without the kept memory (or
// faults where the C library itself faults, on a block it already gave back
// to the system). A block is never handed out twice.
//
// Bounds: the kept (free) blocks never exceed kv_kept_max_bytes. Each export
// call notes, class by class, the most blocks in use at once while it ran
// (its own and those earlier calls left in use, such as an enrolment's
// session growing step by step); at the end of a call each class keeps the
// free blocks that bring what is in use of it back to the most the last
// sixteen counted calls had in use, so what is kept follows the working set
// of the recent calls and a class they no longer use is emptied. A call's
// needs are the bytes of the blocks it took itself and held at once, class
// by class (the class's start for each block); blocks of earlier calls
// that it frees meanwhile do not lower them. A call whose needs come to
// less than kv_kept_light_call_bytes (a conversion, a version query) is
// not counted and trims nothing. A call that needs more than twice the largest needs
// remembered, plus a megabyte, does not count for what is kept after it, so
// a single large call gives its blocks back at once. Every kept block is
// freed when the library is unloaded, when keeping is switched off, and by
// kv_kept_release (tests and benchmarks that want the C library's own
// behaviour from a known start).
// Nothing limits what a call may allocate beyond what the C library grants.
//
// Given back: a block of 64 KiB or more that goes back to the C library
// (trimmed, or beyond the bounds) hands its whole pages to the system as it
// goes (madvise), so that what the library gives back leaves the process:
// the C library would keep it resident inside its heap.
//
// What the sanitizers see. Under AddressSanitizer (the test and fuzz builds)
// nothing is kept unless a test switches keeping on (kv_kept_set_keeping):
// kv_malloc, kv_calloc and kv_free are the C library's functions, so the
// sanitizer reports every use after free (its quarantine holds freed blocks
// back from reuse), every double free and every overflow past the size
// asked for, as in a build without the kept memory. With keeping switched on
// (the kept memory's own tests and fuzz target), a kept block is poisoned
// whole and a block handed out is addressable only up to the size asked
// for: an overflow into the rest of the block, and a use after free while
// the block is kept, are reported; a use after free once the block is
// handed out again is not (its new owner's bytes are addressable); a double
// free stops with the message above.
//
// Thread-safe: one small lock guards the free lists and the table. A failure
// to grow (the C library refusing a block) answers null, like malloc; a
// block the table has no room for (or whose size does not fit its record)
// is left to the C library, uncounted.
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

// Drop-in forms of std::malloc, std::calloc and std::free; a block from
// kv_malloc or kv_calloc goes back through kv_free.
void* kv_malloc(std::size_t n);
void* kv_calloc(std::size_t count, std::size_t size);
void kv_free(void* p);

// Blocks asked for with fewer bytes are left to the C library (its own
// caches serve them, and they share pages with longer-lived objects).
inline constexpr std::size_t kv_kept_min_bytes = 512;
// The most memory kept in free blocks between calls.
inline constexpr std::size_t kv_kept_max_bytes = std::size_t(64) << 20;
// An export call that needs less than this is not counted among the calls
// whose needs the kept blocks follow.
inline constexpr std::size_t kv_kept_light_call_bytes = std::size_t(256) << 10;

// Export calls after which a call's serial number comes round again (the
// table notes which call took each block by it; every block's is cleared
// then, so a call never takes an older call's block for its own).
inline constexpr unsigned kv_kept_call_serials = 32767;

// Frees every kept block and forgets the calls before.
void kv_kept_release();

// Switches keeping on or off (on by default, off under AddressSanitizer).
// Off frees every kept block; from then on freed blocks go back to the C
// library and new blocks are its plain blocks. Blocks handed out before
// are still counted when freed.
void kv_kept_set_keeping(bool keep);
bool kv_kept_keeping();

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
    std::uint64_t returned_bytes;   // handed to the system with blocks given back, since the start
    std::uint64_t noted_blocks;     // blocks in the table: handed out and not freed, and kept
    std::uint64_t table_bytes;      // the pages the table takes
    std::uint64_t last_call_table;  // the most pages the table took during the last export call
};
kv_kept_stats kv_kept_get_stats();

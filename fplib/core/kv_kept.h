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
// How: blocks are plain C library blocks. While keeping is on, a block asked
// for with kv_kept_min_bytes or more is taken from the free list of the
// smallest size class whose start holds it (four classes per power of two),
// or else allocated from the C library at that class's start. A table
// records each such block by address, with the usable size the C library
// gave it, from when it is handed out until it goes back to the C library
// (kept blocks included); a block with a record is counted in use from its
// allocation to its free. A block asked for with fewer bytes is the C library's and gets no
// record, even where the C library makes it as large (glibc's malloc(505)
// holds 520 bytes).
//
// kv_free reads nothing of a block before it finds its record, and then:
// - no record: the block goes to the C library's free untouched, uncounted;
// - the record of a kept block: the process stops (below);
// - the record of a block handed out: the record is counted down. A block of
//   the recorded usable size goes into the free list of the class that size
//   falls in while keeping is on and within the bounds below; otherwise its
//   record ends and it goes back to the C library. A block of another size
//   ends the record and goes to the C library.
// Library blocks are freed with kv_free. One given to free() instead (a
// pixel buffer handed over) keeps its record, and stays counted, until
// kv_malloc or kv_calloc gets a block at that address from the C library
// (the record then stands for that block) or kv_free is given that address:
// a C library block there of the recorded usable size (one asked for with
// 505 to 511 bytes where the freed one held 520) is then taken for the
// library's block. The caller owns every buffer it passes in.
//
// Freed twice through kv_free, a block stops the process as the C library's
// free does: a kept block aborts with "kv_free(): double free detected"; a
// block that went back to the C library (released, trimmed after a call,
// beyond the bounds, or freed while nothing was kept) has no record, so its
// second free goes to the C library's free, which reports it as it would
// without the kept memory (or faults where the C library itself faults, on a
// block it already gave back to the system). Through kv_malloc, kv_calloc
// and kv_free alone, a block is never handed out twice.
// Where one of the two frees is free(), kv_free cannot tell without reading
// the C library's private notes: a block given to free() and then to
// kv_free, whose chunk the C library leaves looking in use with its size
// (glibc's per-thread cache does so for small blocks), is kept while the C
// library holds it free too; a kept block also given to free() is the C
// library's to hand out as well, and the process stops only when kv_malloc
// gets that address from the C library ("kv_malloc(): double free detected:
// a kept block was also given to free()"). Meanwhile malloc and kv_malloc
// may hand out the same block. The AddressSanitizer builds, which keep
// nothing (below), report both.
//
// Bounds: the kept (free) blocks hold at most kv_kept_max_bytes, at most 64
// blocks a class and 1,024 blocks in all; a block freed beyond them goes back
// to the C library. Each export call notes, class by class, the most blocks
// in use at once while it ran (its own and those earlier calls left in use,
// such as an enrolment's session growing step by step). At the end of a
// counted call each class keeps the free blocks that bring what is in use of
// it back to the most that call and the counted calls remembered before it
// (the last sixteen) had in use, so what is kept follows the working set of the
// recent calls and a class they no longer use is emptied. A call's needs are
// the bytes of the blocks it took itself and held at once, class by class
// (the class's start for each block); blocks of earlier calls that it frees
// meanwhile do not lower them. A call whose needs come to less than
// kv_kept_light_call_bytes (a conversion, a version query) is not counted
// and trims nothing. A call that needs more than twice the largest needs
// remembered, plus a megabyte, keeps at its end only up to what the
// remembered calls had in use, so a single large call gives back at once
// what it took beyond them; it is remembered all the same, so the calls
// after it keep up to what it had in use. With no call remembered (the
// first counted call, or the first after kv_kept_release or keeping switched
// off) no call is taken for a large one. Every kept block is freed when the
// library is unloaded, when keeping is switched off, and by kv_kept_release
// (tests and benchmarks that want the C library's own behaviour from a known
// start).
// Nothing limits what a call may allocate beyond what the C library grants.
//
// Given back: a block of 64 KiB or more that the kept memory gives back to
// the C library (trimmed, released, beyond the bounds, or freed while
// nothing is kept) hands its whole pages to the system as it goes (madvise),
// so that what the library gives back leaves the process: the C library may
// keep it resident inside its heap.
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
// handed out again is not (its new owner's bytes are addressable); a kept
// block freed again stops with the message above.
//
// Thread-safe: one small lock guards the free lists and the table; kv_free
// first reads, without it, a filter of the table that is changed only under
// it, and sends a block whose bucket counts no record straight to the C
// library. A failure to grow (the C library refusing a block) answers
// null, like malloc; a block the table has no room for (or whose size does
// not fit its record) is left to the C library, uncounted.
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
// Off frees every kept block and forgets the calls before; from then on
// freed blocks go back to the C library and new blocks are its plain
// blocks. Blocks handed out before are still counted when freed.
void kv_kept_set_keeping(bool keep);
bool kv_kept_keeping();

// One export call: notes what it has in use of each size class; at its end
// the kept blocks are trimmed to what the recent calls had in use. The
// running call is one for the whole process, not one a thread: a call begun
// while another runs (an export reached from inside an export, or a call on
// another thread) joins it, the call ends when the last of them ends, and a
// block that any thread takes meanwhile counts as the call's own. The
// library's exports run one at a time under the export lock, so this matters
// only to a direct user of kv_malloc and kv_kept_call.
class kv_kept_call {
public:
    kv_kept_call();
    ~kv_kept_call();
    kv_kept_call(const kv_kept_call&) = delete;
    kv_kept_call& operator=(const kv_kept_call&) = delete;
};

// What the kept memory holds now, and what the last export call did, for
// tests and benchmarks. The bytes in use and the last call's fresh bytes are
// those of counted blocks, the blocks that got a record: a block asked for
// with fewer than kv_kept_min_bytes, or one the table had no room for, is
// asked of the C library and not counted.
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

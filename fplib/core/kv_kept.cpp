// Kept working memory: free lists of C library blocks by usable size, each
// class trimmed after every counted export call to what the recent calls had
// in use of it; a table of the blocks handed out and kept, by whose records
// kv_free decides whether a block is counted and kept, and stops at a kept
// block freed again.
#include "core/kv_kept.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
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
// The counted export calls remembered, whose blocks in use the kept blocks
// follow together with those of the call that ends: more than the steps of a
// long enrolment, whose session grows step by step.
constexpr unsigned kHistory = 16;
// A call that needs more than twice the largest needs remembered and this
// much more keeps at its end only what the remembered calls had in use.
constexpr std::uint64_t kShrinkMargin = std::uint64_t(1) << 20;
// A block given back to the C library from this size on hands its whole
// pages to the system as well; below it, the pages stay with the C library,
// which serves small blocks from them again soon.
constexpr std::size_t kReturnPagesFrom = std::size_t(64) << 10;
// The bytes at each end of a block given back whose page stays: the C library
// notes a free chunk's size and links there.
constexpr std::size_t kChunkNotes = 64;

constexpr std::size_t class_start(unsigned c)
{
    return std::size_t(4 + c % 4) << (c / 4 + kFirstOctave - 2);
}

// The class a block of u usable bytes belongs to (u >= 512): the largest
// class start at or below u, so that every block of the class holds at
// least its start.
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

// Every block that kv_malloc or kv_calloc handed out for kv_kept_min_bytes
// or more and that is not freed yet, and every kept block, by address:
// its usable size when it was handed out, whether it is kept, and the serial
// number of the export call that took it (0: taken outside a call), so that
// a call tells its own blocks from those earlier calls left in use. An open
// table with linear probing in pages of its own (mapped, not from the heap
// it watches), grown as blocks are handed out and shrunk after a call when
// few are left.
constexpr unsigned kUsableBits = 48;
constexpr unsigned kSerialBits = 15;
static_assert(kv_kept_call_serials == (1u << kSerialBits) - 1);
struct Record {
    std::uintptr_t block;  // 0: an empty place
    std::uint64_t usable : kUsableBits;
    std::uint64_t kept : 1;
    std::uint64_t call : kSerialBits;
};
static_assert(sizeof(Record) == 16);
constexpr std::size_t kFirstPlaces = 1024;

std::mutex g_lock;
FreeList g_lists[kClasses];
Entry g_entries[kEntries];
std::uint32_t g_spare_entry = 0;     // a list of entries given back
std::uint32_t g_unused_entries = 0;  // entries from here on were never used
std::uint64_t g_kept_bytes = 0;
std::uint64_t g_kept_blocks = 0;
std::uint64_t g_in_use = 0;
// Bytes handed to the system with blocks given back.
std::uint64_t g_returned = 0;
// Blocks of each class handed out and not yet given back.
std::uint32_t g_in_use_blocks[kClasses] = {};
// The table of blocks: its places (a power of two, 0 before the first
// block) and the records in it.
Record* g_places = nullptr;
std::size_t g_place_count = 0;
std::size_t g_records = 0;
// A filter over the table that kv_free reads without the lock: how many
// records there are of the blocks whose addresses fall in each bucket. A
// block whose bucket counts none has no record, so most frees of blocks
// that are not the kept memory's (small ones) go to the C library without
// the lock. Changed only under the lock, with the records. A free reads
// the count of its own block's bucket: the block's record, if it has one,
// was noted before the block was handed out, so before the free.
constexpr unsigned kFilterBits = 13;
std::atomic<std::uint16_t> g_filter[std::size_t(1) << kFilterBits];
// The running export call, one for the whole process whichever threads
// begin it and take blocks during it: nesting depth, its serial number (1 to
// kv_kept_call_serials, counted on from call to call), the bytes in use when
// it began, the most it added to them, the blocks of each class it took and
// holds now and the most it held, what it used so far, the bytes it asked
// the C library for in blocks that got a record, and the most bytes the
// table took.
unsigned g_call_depth = 0;
unsigned g_call_serial = 0;
std::uint64_t g_call_base = 0;
std::uint64_t g_call_peak = 0;
std::int32_t g_call_holds[kClasses] = {};
std::int32_t g_call_most[kClasses] = {};
CallUse g_call_use = {};
std::uint64_t g_call_fresh = 0;
std::uint64_t g_call_table = 0;
// What the last kHistory counted calls used (a ring), and the last call's
// peak, needs, fresh bytes and the most its table took.
CallUse g_history[kHistory] = {};
unsigned g_history_count = 0;
std::uint64_t g_last_peak = 0;
std::uint64_t g_last_needs = 0;
std::uint64_t g_last_fresh = 0;
std::uint64_t g_last_table = 0;
// Whether freed blocks are kept (off by default under AddressSanitizer, so
// that its quarantine sees every use after free), whether the library is
// being unloaded (nothing is kept or noted from then on), and the two
// together where the allocation functions read them without the lock.
#if defined(KV_ADDRESS_SANITIZER)
constexpr bool kKeepByDefault = false;
#else
constexpr bool kKeepByDefault = true;
#endif
bool g_keeping = kKeepByDefault;
bool g_closed = false;
std::atomic<bool> g_active{kKeepByDefault};

// Stops the process: a block was freed twice. The message goes out without
// the heap, which may be what is broken.
[[noreturn]] void stop(const char* what, const void* p)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s (block %p)\n", what, p);
    if (n > 0)
        (void)!write(STDERR_FILENO, line, std::size_t(n));
    std::abort();
}

// What the running call has added to the bytes in use.
std::uint64_t call_growth()
{
    return g_in_use > g_call_base ? g_in_use - g_call_base : 0;
}

// The class a counted block of `usable` bytes belongs to (kClasses: none,
// a block larger than the last class).
unsigned class_of(std::size_t usable)
{
    return usable >> (kLastOctave + 1) ? kClasses : floor_class(usable);
}

// The block of record r handed out, by the running call if there is one.
// Lock held.
void note_taken(Record& r)
{
    const unsigned c = class_of(r.usable);
    g_in_use += r.usable;
    if (c < kClasses)
        ++g_in_use_blocks[c];
    r.call = g_call_depth ? g_call_serial : 0;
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

// A counted block given back. Every block given back was counted out, so
// the counts never fall below what is in use. Only a block the running call
// took itself lowers what the call holds: its giving back blocks that
// earlier calls took does not lower its own. Lock held.
void note_given(const Record& r)
{
    const unsigned c = class_of(r.usable);
    g_in_use -= r.usable;
    if (c < kClasses)
        --g_in_use_blocks[c];
    if (g_call_depth && c < kClasses && r.call == g_call_serial)
        --g_call_holds[c];
}

// The filter's bucket of a block (other bits of the same product than its
// home place in the table).
std::size_t bucket(std::uintptr_t block)
{
    return std::size_t(((block >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - kFilterBits));
}

// Counts a record in or out of its bucket. Lock held.
void filter_add(std::uintptr_t block, int step)
{
    std::atomic<std::uint16_t>& count = g_filter[bucket(block)];
    count.store(std::uint16_t(count.load(std::memory_order_relaxed) + step), std::memory_order_relaxed);
}

// The place where a block's record starts its search.
std::size_t home(std::uintptr_t block)
{
    return std::size_t(((block >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & (g_place_count - 1);
}

// The block's record, or null. Lock held.
Record* find(const void* p)
{
    if (!g_records)
        return nullptr;
    const auto block = reinterpret_cast<std::uintptr_t>(p);
    for (std::size_t i = home(block);; i = (i + 1) & (g_place_count - 1)) {
        if (g_places[i].block == block)
            return &g_places[i];
        if (g_places[i].block == 0)
            return nullptr;
    }
}

// Moves the records into a table of `places` places (a power of two that
// holds them); false when the pages cannot be mapped (the table stays).
// Lock held.
bool rehash(std::size_t places)
{
    void* mapped = mmap(nullptr, places * sizeof(Record), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    Record* old = g_places;
    const std::size_t old_count = g_place_count;
    g_places = static_cast<Record*>(mapped);
    g_place_count = places;
    g_call_table = std::max<std::uint64_t>(g_call_table, places * sizeof(Record));
    for (std::size_t i = 0; i < old_count; ++i) {
        if (old[i].block == 0)
            continue;
        std::size_t j = home(old[i].block);
        while (g_places[j].block != 0)
            j = (j + 1) & (places - 1);
        g_places[j] = old[i];
    }
    if (old)
        munmap(old, old_count * sizeof(Record));
    return true;
}

// Notes a block handed out fresh from the C library: its record, or null
// when it cannot be noted (the table cannot grow, its filter bucket is full,
// or its size does not fit a record), and the block is then left to the C
// library, uncounted. A record already there is of a block given to free()
// instead of kv_free and handed out again by the C library: a live one is
// counted down and stands for the new block from then on; a kept one means
// the block was freed twice (once into the kept lists, once to the C
// library). Lock held.
Record* note_block(void* p, std::size_t usable)
{
    if (usable >> kUsableBits)
        return nullptr;
    if (Record* r = find(p)) {
        if (r->kept)
            stop("kv_malloc(): double free detected: a kept block was also given to free()", p);
        note_given(*r);
        r->usable = usable;
        return r;
    }
    const auto block = reinterpret_cast<std::uintptr_t>(p);
    if (g_filter[bucket(block)].load(std::memory_order_relaxed) == UINT16_MAX)
        return nullptr;
    if ((g_records + 1) * 2 > g_place_count && !rehash(g_place_count ? 2 * g_place_count : kFirstPlaces))
        return nullptr;
    std::size_t i = home(block);
    while (g_places[i].block != 0)
        i = (i + 1) & (g_place_count - 1);
    g_places[i] = {block, usable, 0, 0};
    ++g_records;
    filter_add(block, 1);
    return &g_places[i];
}

// Removes a record, moving back the records after it that would no longer
// be found past the emptied place. Lock held.
void forget_block(Record* r)
{
    filter_add(r->block, -1);
    const std::size_t mask = g_place_count - 1;
    std::size_t hole = std::size_t(r - g_places);
    for (std::size_t i = (hole + 1) & mask; g_places[i].block != 0; i = (i + 1) & mask) {
        const std::size_t want = home(g_places[i].block);
        // The record at i may fill the hole when its home is not within
        // (hole, i], cyclically.
        if (((i - want) & mask) >= ((i - hole) & mask)) {
            g_places[hole] = g_places[i];
            hole = i;
        }
    }
    g_places[hole] = {};
    --g_records;
}

// Shrinks a table left sparse (after a call that handed out many blocks) to
// four times its records. Lock held.
void shrink_table()
{
    if (g_place_count <= kFirstPlaces || g_records * 8 >= g_place_count)
        return;
    const std::size_t places = std::max(kFirstPlaces, std::bit_ceil(std::max<std::size_t>(g_records, 1) * 4));
    if (places < g_place_count)
        rehash(places);
}

// Hands the whole pages inside a block going back to the C library to the
// system, so that what the library gives back leaves the process even where
// the C library keeps the block in its heap (it hands back only the free
// top of its heap by itself). The block's contents are dropped.
void return_pages(void* p, std::size_t usable)
{
    if (usable < kReturnPagesFrom)
        return;
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kChunkNotes + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + usable - kChunkNotes) & ~(page - 1);
    if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0)
        g_returned += to - from;
}

// Gives a block back to the C library, its large pages to the system.
void give_back(void* p, std::size_t usable)
{
    KV_KEPT_UNPOISON(p, usable);
    return_pages(p, usable);
    std::free(p);
}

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

// Frees the kept blocks of each class beyond keep[c]. Lock held.
void trim_classes(const std::uint8_t* keep)
{
    for (unsigned c = 0; c < kClasses; ++c) {
        while (g_lists[c].count > keep[c]) {
            std::size_t usable = 0;
            void* p = take(c, &usable);
            forget_block(find(p));
            give_back(p, usable);
        }
    }
}

// Frees every kept block. Lock held.
void release_all()
{
    const std::uint8_t none[kClasses] = {};
    trim_classes(none);
}

// Counts a block fresh from the C library, in the call's fresh bytes too,
// and poisons its bytes beyond the n asked for; a block that cannot be noted
// stays the C library's, uncounted. Lock held.
void count_fresh(void* p, std::size_t n, std::size_t usable)
{
    Record* r = note_block(p, usable);
    if (!r)
        return;
    KV_KEPT_POISON(static_cast<char*>(p) + n, usable - n);
    note_taken(*r);
    if (g_call_depth)
        g_call_fresh += usable;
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
// counted; otherwise each class keeps the blocks, at most kPerClass, that
// bring what is in use of it now back to the most this call and the
// remembered calls had in use at once, and the call joins the history. A
// call that needed far more than the remembered calls (when any are
// remembered) keeps only what they had in use: a single large call does not
// leave its blocks behind; it joins the history all the same, so a series
// of them keeps them from the second on. Lock held.
void end_call()
{
    g_last_peak = g_call_peak;
    g_last_needs = g_call_use.needs;
    g_last_fresh = g_call_fresh;
    g_last_table = g_call_table;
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
    shrink_table();
}

// When the library is unloaded: frees every kept block and the table, and
// from then on keeps and notes nothing, so that frees that come later
// (other objects' destructors) go straight to the C library.
struct Reaper {
    ~Reaper()
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_closed = true;
        g_active = false;
        release_all();
        if (g_places)
            munmap(g_places, g_place_count * sizeof(Record));
        g_places = nullptr;
        g_place_count = 0;
        g_records = 0;
        for (std::atomic<std::uint16_t>& count : g_filter)
            count.store(0, std::memory_order_relaxed);
    }
} g_reaper;

}  // namespace

void* kv_malloc(std::size_t n)
{
    if (n < kv_kept_min_bytes || !g_active.load(std::memory_order_relaxed))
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
        Record* r = find(p);
        r->kept = 0;
        note_taken(*r);
        return p;
    }
    p = std::malloc(asked);
    if (p && !g_closed)
        count_fresh(p, n, malloc_usable_size(p));
    return p;
}

void* kv_calloc(std::size_t count, std::size_t size)
{
    if (size && count > SIZE_MAX / size)
        return nullptr;
    const std::size_t n = count * size;
    if (n < kv_kept_min_bytes || !g_active.load(std::memory_order_relaxed))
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
    // No record of the block: the C library's free, which reports a block
    // freed twice itself.
    if (g_filter[bucket(reinterpret_cast<std::uintptr_t>(p))].load(std::memory_order_relaxed) == 0) {
        std::free(p);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Nothing of the block is read before its record is found: a block
        // with none may be one the C library already holds free (a second
        // free), whose notes only the C library's free may read.
        if (Record* r = find(p)) {
            if (r->kept)
                stop("kv_free(): double free detected", p);
            // The record is of a block handed out here; a block of the C
            // library's at the address of one that went to free() instead of
            // kv_free (its record stayed) is taken for it when its usable
            // size is the recorded one. Either way the record is counted
            // down.
            const std::size_t usable = malloc_usable_size(p);
            const bool ours = r->usable == usable;
            note_given(*r);
            const unsigned c = class_of(usable);
            if (ours && g_keeping && !g_closed && c < kClasses && g_lists[c].count < kPerClass &&
                g_kept_bytes + usable <= kv_kept_max_bytes && put(c, p, usable)) {
                r->kept = 1;
                return;
            }
            forget_block(r);
            if (ours) {
                give_back(p, usable);
                return;
            }
        }
    }
    // Not handed out here for a kept size (from the C library directly, or
    // for fewer bytes), or a stale record's address: the C library's,
    // uncounted; a block it holds free already, it reports.
    std::free(p);
}

void kv_kept_release()
{
    std::lock_guard<std::mutex> hold(g_lock);
    release_all();
    g_history_count = 0;
}

void kv_kept_set_keeping(bool keep)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_keeping = keep;
    g_active = keep && !g_closed;
    if (!keep) {
        release_all();
        g_history_count = 0;
    }
}

bool kv_kept_keeping()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_keeping && !g_closed;
}

kv_kept_call::kv_kept_call()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_call_depth++ == 0) {
        // When the serial comes round again, no block may still carry it
        // from an earlier call: every record's is cleared.
        if (++g_call_serial > kv_kept_call_serials) {
            g_call_serial = 1;
            for (std::size_t i = 0; i < g_place_count; ++i)
                g_places[i].call = 0;
        }
        g_call_base = g_in_use;
        g_call_peak = 0;
        g_call_fresh = 0;
        g_call_table = g_place_count * sizeof(Record);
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
    return {g_kept_bytes, g_kept_blocks, g_in_use,
            g_last_peak,  g_last_needs,  g_last_fresh,
            g_returned,   g_records,     g_place_count * sizeof(Record),
            g_last_table};
}

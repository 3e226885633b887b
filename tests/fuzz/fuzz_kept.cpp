// The library's kept working memory under AddressSanitizer, with the
// sanitizer's own query. Keeping is switched on (the sanitizer builds keep
// nothing by default). Input: a sequence of operations, one byte each plus
// its arguments: allocate or zero-allocate a block of a size from the next
// two bytes (times a scale from the operation byte, so that blocks from a
// few bytes to some megabytes come up), free the n-th live block, or end
// the export call that is open and begin the next (the kept blocks are
// trimmed there).
// Checks, after every operation: every live block is addressable up to the
// size asked for and poisoned from there to its size class's end, holds the
// bytes written into it (zero from calloc), and no two live blocks overlap;
// a block just freed into the kept lists is poisoned; the bytes counted in
// use are exactly those of the live blocks asked for with
// kv_kept_min_bytes or more, and what is kept stays within its bound. At
// start-up the same checks run once on fixed blocks, so that a build
// without the sanitizer's poisoning stops at once.
#include <sanitizer/asan_interface.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/kv_kept.h"

#if !defined(KV_ADDRESS_SANITIZER)
#error "fuzz_kept checks the poisoning of AddressSanitizer builds"
#endif

namespace {

struct Block {
    unsigned char* p;
    size_t n;
    unsigned char fill;
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The size class a block of n bytes (n >= 512) comes from: the first of
// 512, 640, 768, 896, 1024, 1280, ... at or above n.
size_t ClassEnd(size_t n)
{
    size_t octave = 512;
    while (octave * 2 <= n)
        octave *= 2;
    const size_t step = octave / 4;
    return (n + step - 1) / step * step;
}

void CheckLive(const Block& b)
{
    Check(!__asan_address_is_poisoned(b.p));
    Check(!__asan_address_is_poisoned(b.p + b.n - 1));
    Check(__asan_region_is_poisoned(b.p, b.n) == nullptr);
    if (b.n >= kv_kept_min_bytes) {
        const size_t end = ClassEnd(b.n);
        Check(__asan_address_is_poisoned(b.p + b.n));
        Check(end == b.n || __asan_region_is_poisoned(b.p + b.n, end - b.n) == b.p + b.n);
        Check(__asan_address_is_poisoned(b.p + end - 1) || end == b.n);
    }
    for (size_t i = 0; i < b.n; i += 97)
        Check(b.p[i] == b.fill);
    Check(b.p[b.n - 1] == b.fill);
}

void CheckFreed(unsigned char* p, size_t n)
{
    // Kept or given back to the C library: poisoned either way.
    Check(__asan_address_is_poisoned(p));
    Check(__asan_address_is_poisoned(p + n - 1));
}

Block Allocate(size_t n, bool zeroed, unsigned char fill)
{
    auto* p = static_cast<unsigned char*>(zeroed ? kv_calloc(n, 1) : kv_malloc(n));
    Check(p != nullptr);
    if (zeroed)
        for (size_t i = 0; i < n; i += 61)
            Check(p[i] == 0);
    std::memset(p, fill, n);
    return {p, n, fill};
}

// Fixed blocks: fresh, kept and handed out again, zeroed.
void SelfCheck()
{
    kv_kept_release();
    Block a = Allocate(8000, false, 1);
    CheckLive(a);
    kv_free(a.p);
    CheckFreed(a.p, a.n);
    Block b = Allocate(7501, true, 2);
    Check(b.p == a.p);
    CheckLive(b);
    kv_free(b.p);
    kv_kept_release();
}

}  // namespace

// The bytes counted in use are those of the live blocks of kept sizes.
void CheckCounts(const std::vector<Block>& live, uint64_t base)
{
    uint64_t counted = 0;
    for (const Block& b : live)
        if (b.n >= kv_kept_min_bytes)
            counted += malloc_usable_size(b.p);
    const kv_kept_stats stats = kv_kept_get_stats();
    Check(stats.in_use_bytes == base + counted);
    Check(stats.kept_bytes <= kv_kept_max_bytes);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kv_kept_set_keeping(true);
    SelfCheck();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv_kept_release();
    const uint64_t base = kv_kept_get_stats().in_use_bytes;
    std::vector<Block> live;
    auto call = std::make_unique<kv_kept_call>();
    unsigned char fill = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 4) {
        case 0:
        case 1: {
            if (at + 2 > size)
                break;
            const size_t raw = size_t(data[at]) << 8 | data[at + 1];
            at += 2;
            // Scales 1, 16 and 64: up to 64 KiB, 1 MiB and 4 MiB.
            const size_t scale = (op >> 2) % 3 == 0 ? 1 : ((op >> 2) % 3 == 1 ? 16 : 64);
            const size_t n = raw * scale + 1;
            if (live.size() < 64)
                live.push_back(Allocate(n, op % 4 == 1, ++fill));
            break;
        }
        case 2:
            if (!live.empty()) {
                const size_t i = (op >> 2) % live.size();
                const Block b = live[i];
                live.erase(live.begin() + long(i));
                kv_free(b.p);
                CheckFreed(b.p, b.n);
            }
            break;
        default:
            call.reset();
            call = std::make_unique<kv_kept_call>();
            break;
        }
        for (const Block& b : live)
            CheckLive(b);
        for (size_t i = 0; i < live.size(); ++i)
            for (size_t j = i + 1; j < live.size(); ++j)
                Check(live[i].p + live[i].n <= live[j].p || live[j].p + live[j].n <= live[i].p);
        CheckCounts(live, base);
    }
    for (const Block& b : live)
        kv_free(b.p);
    call.reset();
    return 0;
}

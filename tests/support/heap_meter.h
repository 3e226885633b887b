// Heap metering for test and benchmark binaries linked with
// -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free:
// counts the bytes of C library blocks in use (their usable size) and the
// most that were in use since the peak was last reset, so that a test can
// tell how much memory a call of the library held at its peak, kept blocks
// and C++ objects included. Include this header in exactly one source file
// of the binary, beside failing_new.h, which routes operator new and delete
// through malloc and free. Blocks the C++ runtime allocates inside its own
// shared library are not seen.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace heap_meter {

inline std::atomic<std::int64_t> g_in_use{0};
inline std::atomic<std::int64_t> g_peak{0};

inline void add(void* p)
{
    if (!p)
        return;
    const auto bytes = std::int64_t(malloc_usable_size(p));
    const std::int64_t now = g_in_use.fetch_add(bytes) + bytes;
    std::int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}

inline void remove(void* p)
{
    if (p)
        g_in_use.fetch_sub(std::int64_t(malloc_usable_size(p)));
}

// Bytes in use now, and the most in use since reset_peak.
inline std::int64_t in_use()
{
    return g_in_use.load();
}
inline std::int64_t peak()
{
    return g_peak.load();
}
// Starts a new peak from what is in use now.
inline void reset_peak()
{
    g_peak.store(g_in_use.load());
}

}  // namespace heap_meter

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t n);
void __real_free(void* p);

void* __wrap_malloc(std::size_t n)
{
    void* p = __real_malloc(n);
    heap_meter::add(p);
    return p;
}
void* __wrap_calloc(std::size_t n, std::size_t size)
{
    void* p = __real_calloc(n, size);
    heap_meter::add(p);
    return p;
}
void* __wrap_realloc(void* p, std::size_t n)
{
    const std::size_t before = p ? malloc_usable_size(p) : 0;
    void* q = __real_realloc(p, n);
    // A failed realloc leaves the block as it was.
    if (q || n == 0) {
        heap_meter::g_in_use.fetch_sub(std::int64_t(before));
        heap_meter::add(q);
    }
    return q;
}
void __wrap_free(void* p)
{
    heap_meter::remove(p);
    __real_free(p);
}
}

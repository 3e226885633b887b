// Out-of-memory injection for test binaries linked with
// -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc: while armed, the
// allocation numbered `at` (counted from 0 after arming) fails and every
// other one succeeds. Include this header in exactly one source file of the
// binary, since it defines the wrappers.
//
// Arming also frees the library's kept working memory, so that each armed
// run asks the C library for the same blocks in the same order, as a fresh
// process would.
#pragma once

#include <cstddef>

#include "core/kv_kept.h"

namespace failing_alloc {

inline bool g_armed = false;
inline long g_calls = 0;
inline long g_fail_at = -1;
inline bool g_failed = false;

inline bool fail_now()
{
    if (!g_armed) return false;
    if (g_calls++ != g_fail_at) return false;
    g_failed = true;
    return true;
}

// Arms the injector: allocation `at` from now fails.
inline void arm(long at)
{
    kv_kept_release();
    g_calls = 0;
    g_fail_at = at;
    g_failed = false;
    g_armed = true;
}

inline void disarm() { g_armed = false; }

// Whether the armed allocation was reached (and failed).
inline bool failed() { return g_failed; }

}  // namespace failing_alloc

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t n);
void* __wrap_malloc(std::size_t n) { return failing_alloc::fail_now() ? nullptr : __real_malloc(n); }
void* __wrap_calloc(std::size_t n, std::size_t size)
{
    return failing_alloc::fail_now() ? nullptr : __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) { return failing_alloc::fail_now() ? nullptr : __real_realloc(p, n); }
}

// Routes the global operator new and delete through malloc and free, so that
// in a binary linked with failing_alloc.h's wrappers the allocations of C++
// containers and new expressions fail in turn too: operator new then throws
// std::bad_alloc, the nothrow forms return null. Over-aligned forms are left
// to the runtime (they are not counted). Include this header in exactly one
// source file of the binary, beside failing_alloc.h.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free by design; the compiler sees only
// operator new and free where it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace failing_alloc {

inline void* counted_new(std::size_t n)
{
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace failing_alloc

void* operator new(std::size_t n)
{
    return failing_alloc::counted_new(n);
}
void* operator new[](std::size_t n)
{
    return failing_alloc::counted_new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#pragma GCC diagnostic pop

// Which sanitizer a test binary is built with, asked the way each compiler
// answers: gcc defines __SANITIZE_ADDRESS__, clang answers
// __has_feature(address_sanitizer) instead. A test that checks memory through
// the sanitizer's runtime asks ZEL_TEST_ADDRESS_SANITIZER, so that it checks
// under both compilers rather than falling back to the C library's counts
// (which read nothing under the sanitizer's allocator).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// Functions built twice on x86-64 with GCC, for the baseline processor and
// for AVX2, the loader choosing at start-up the build the processor runs;
// elsewhere they are built once. Both builds compute the same integers.
// KV_SINGLE_BUILD builds them once on x86-64 too, for the baseline: the
// thread sanitizer's runtime cannot run the loader's choice, which comes
// before the runtime is set up. KV_TWO_BUILDS says which it is, for files
// that ask for builds of their own.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(KV_SINGLE_BUILD)
#define KV_TWO_BUILDS 1
#define KV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
// As above, with every call inside inlined into each build.
#define KV_AVX2_CLONES_FLATTEN __attribute__((target_clones("avx2", "default"), flatten))
// As above, never inlined into its callers.
#define KV_AVX2_CLONES_NOINLINE __attribute__((target_clones("avx2", "default"), noinline))
#else
#define KV_TWO_BUILDS 0
#define KV_AVX2_CLONES
#define KV_AVX2_CLONES_FLATTEN
#define KV_AVX2_CLONES_NOINLINE
#endif

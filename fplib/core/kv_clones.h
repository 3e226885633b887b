// Functions built twice on x86-64 with GCC, for the baseline processor and
// for AVX2, the loader choosing at start-up the build the processor runs;
// elsewhere they are built once. Both builds compute the same integers.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
// As above, with every call inside inlined into each build.
#define KV_AVX2_CLONES_FLATTEN __attribute__((target_clones("avx2", "default"), flatten))
// As above, never inlined into its callers.
#define KV_AVX2_CLONES_NOINLINE __attribute__((target_clones("avx2", "default"), noinline))
#else
#define KV_AVX2_CLONES
#define KV_AVX2_CLONES_FLATTEN
#define KV_AVX2_CLONES_NOINLINE
#endif

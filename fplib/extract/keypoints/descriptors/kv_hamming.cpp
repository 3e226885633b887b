// Hamming kernels over aligned descriptor arrays.
#include "extract/keypoints/descriptors/kv_hamming.h"

#include <cstring>

#include "core/kv_clones.h"

namespace {

bool aligned16(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

// Bits are counted 64 at a time with the processor's population count where
// it has one: the x86-64 build is made twice, with the popcnt instruction
// and for the baseline, and the loader picks one. The count of a word is the
// count of its two 32-bit halves, so every distance stays what the 32-bit
// count gives.
#if KV_TWO_BUILDS
#define KV_HAMMING_CLONES __attribute__((target_clones("popcnt", "default"), flatten))
#else
#define KV_HAMMING_CLONES
#endif

inline uint32_t bits64(uint64_t v)
{
    return uint32_t(__builtin_popcountll(v));
}

// `Words` 32-bit words held as Words / 2 64-bit ones.
template <int Words>
struct words {
    static_assert(Words % 2 == 0);
    uint64_t w[Words / 2];
};

template <int Words>
words<Words> load(const uint8_t* p)
{
    words<Words> v;
    std::memcpy(v.w, p, sizeof v.w);
    return v;
}

// Differing bits of the first `Words` words of two descriptors.
template <int Words>
uint32_t differing(const words<Words>& q, const uint8_t* e)
{
    const words<Words> d = load<Words>(e);
    uint32_t bits = 0;
    for (int k = 0; k < Words / 2; ++k)
        bits += bits64(q.w[k] ^ d.w[k]);
    return bits;
}

template <int Words, uint32_t Stride>
kv_status plain(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out)
{
    if (!aligned16(query) || !aligned16(array))
        return 33;
    const words<Words> q = load<Words>(query);
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t bits = differing<Words>(q, array + size_t(e) * Stride);
        out[e] = uint8_t(bits > 255 ? 255 : bits);
    }
    return KV_OK;
}

template <int Words>
kv_status masked(const uint8_t* query, const uint8_t* query_mask, const uint8_t* array,
                 const uint8_t* array_masks, uint32_t n, uint8_t* out)
{
    const words<Words> q = load<Words>(query);
    const words<Words> qm = load<Words>(query_mask);
    for (uint32_t e = 0; e < n; ++e) {
        const words<Words> d = load<Words>(array + size_t(e) * 16);
        const words<Words> dm = load<Words>(array_masks + size_t(e) * 16);
        uint32_t in_query = 0, in_element = 0;
        for (int k = 0; k < Words / 2; ++k) {
            const uint64_t x = q.w[k] ^ d.w[k];
            in_query += bits64(x & qm.w[k]);
            in_element += bits64(x & dm.w[k]);
        }
        out[2 * e] = uint8_t(in_query);
        out[2 * e + 1] = uint8_t(in_element);
    }
    return KV_OK;
}

}  // namespace

KV_HAMMING_CLONES kv_status kv_hamming128(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out)
{
    return plain<4, 16>(query, array, n, out);
}

KV_HAMMING_CLONES kv_status kv_hamming64(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out)
{
    return plain<2, 16>(query, array, n, out);
}

KV_HAMMING_CLONES kv_status kv_hamming256(const uint8_t* query, const uint8_t* array, uint32_t n, uint8_t* out)
{
    return plain<8, 32>(query, array, n, out);
}

KV_HAMMING_CLONES kv_status kv_hamming128_masked(const uint8_t* query, const uint8_t* query_mask, const uint8_t* array,
                               const uint8_t* array_masks, uint32_t n, uint8_t* out)
{
    if (!aligned16(query) || !aligned16(query_mask) || !aligned16(array) || !aligned16(array_masks))
        return 33;
    return masked<4>(query, query_mask, array, array_masks, n, out);
}

KV_HAMMING_CLONES kv_status kv_hamming64_masked(const uint8_t* query, const uint8_t* query_mask, const uint8_t* array,
                              const uint8_t* array_masks, uint32_t n, uint8_t* out)
{
    if (!aligned16(query) || !aligned16(array))
        return 33;
    return masked<2>(query, query_mask, array, array_masks, n, out);
}

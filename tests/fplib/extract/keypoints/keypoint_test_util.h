// Helpers of the keypoint tests: sets owned by a smart pointer, records
// filled from short descriptions, bodies from byte lists.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "extract/keypoints/kv_keypoint.h"

namespace keypoint_test {

struct set_deleter {
    void operator()(kv_keypoint_set* s) const { kv_keypoints_free(s); }
};
using set_ptr = std::unique_ptr<kv_keypoint_set, set_deleter>;

struct body_deleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using body_ptr = std::unique_ptr<uint8_t, body_deleter>;

using bytes = std::vector<uint8_t>;

inline set_ptr make_set(uint32_t mask, int32_t count, uint16_t rows = 100, uint16_t columns = 100)
{
    kv_keypoint_set* s = nullptr;
    if (kv_keypoints_create(rows, columns, count, mask, &s) != KV_OK)
        return nullptr;
    return set_ptr(s);
}

// Fills every descriptor byte of a record from a seed, so records differ.
inline void fill_descriptors(kv_keypoint* r, uint32_t seed)
{
    auto* b = reinterpret_cast<uint8_t*>(r);
    for (size_t k = 8; k < sizeof(kv_keypoint); ++k)
        b[k] = uint8_t(seed * 131 + k * 29 + (seed >> 3));
}

inline void append_be16(bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void append_block(bytes& b, uint32_t id, const bytes& payload)
{
    append_be16(b, id);
    append_be16(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

}  // namespace keypoint_test

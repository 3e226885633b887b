// Helpers of the keypoint matching tests: keypoint sets laid out by hand
// (sorted by class and recounted, as parsed sets are), seeded random
// descriptors, their polarity-inverted form, and bodies written from sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "fplib/extract/keypoints/keypoint_test_util.h"
#include "match/keypoint/kv_keypoint_match.h"

namespace ransac_test {

using keypoint_test::bytes;
using keypoint_test::set_ptr;

struct point {
    int x;
    int y;
    uint8_t cls = 3;
    uint8_t flag = 0;
    uint8_t angle = 0;
    uint8_t attr = 100;
};

// A random 128-bit descriptor of a seed.
inline std::vector<uint8_t> descriptor(uint32_t seed)
{
    std::mt19937 gen(seed * 7919u + 17u);
    std::vector<uint8_t> d(16);
    for (auto& b : d)
        b = uint8_t(gen());
    return d;
}

// Ridge and valley exchanged: halves swapped, every byte complemented.
inline std::vector<uint8_t> inverted(const std::vector<uint8_t>& d)
{
    std::vector<uint8_t> r(16);
    for (int b = 0; b < 8; ++b) {
        r[b] = uint8_t(~d[8 + b]);
        r[8 + b] = uint8_t(~d[b]);
    }
    return r;
}

// A set of the given points (already in class order), descriptors of the
// mask's slots from the seeds (seed i for point i unless given).
inline set_ptr make_set(uint32_t mask, const std::vector<point>& pts,
                        const std::vector<std::vector<uint8_t>>& descs, uint16_t rows = 200,
                        uint16_t columns = 200)
{
    set_ptr s = keypoint_test::make_set(mask, int32_t(pts.size()), rows, columns);
    for (size_t k = 0; k < pts.size(); ++k) {
        kv_keypoint& r = s->records[k];
        r.x = uint16_t(pts[k].x);
        r.y = uint16_t(pts[k].y);
        r.cls = pts[k].cls;
        r.flag = pts[k].flag;
        r.angle = pts[k].angle;
        r.attr = pts[k].attr;
        r.extra_256 = KV_EXTRA_256_NONE;
        std::memset(r.mask_64, KV_MASK_64_NONE, 16);
        const std::vector<uint8_t>& d = descs[k];
        std::memcpy(r.desc_2_32_64, d.data(), 16);
        std::memcpy(r.desc_1, d.data(), 16);
        std::memcpy(r.desc_8, d.data(), 16);
        std::memcpy(r.desc_16, d.data(), 8);
    }
    kv_keypoints_recount(s.get());
    return s;
}

inline std::vector<std::vector<uint8_t>> seeds(size_t n, uint32_t first = 1)
{
    std::vector<std::vector<uint8_t>> d;
    for (size_t k = 0; k < n; ++k)
        d.push_back(descriptor(first + uint32_t(k)));
    return d;
}

inline bytes body_of(kv_keypoint_set* s)
{
    uint8_t* body = nullptr;
    uint32_t size = 0;
    if (kv_keypoints_serialize(s, &body, &size) != KV_OK)
        return {};
    bytes b(body, body + size);
    std::free(body);
    return b;
}

inline std::vector<kv_keypoint_pair> table(const kv_keypoint_set* r, const kv_keypoint_set* p)
{
    return std::vector<kv_keypoint_pair>(size_t(r->count) + size_t(p->count));
}

inline std::vector<kv_keypoint_pair> compacted(std::vector<kv_keypoint_pair> t)
{
    t.resize(kv_keypoint_pairs_compact(t.data(), uint32_t(t.size()), t.data()));
    return t;
}

inline bool operator==(const kv_keypoint_pair& a, const kv_keypoint_pair& b)
{
    return a.distance == b.distance && a.first == b.first && a.second == b.second;
}

}  // namespace ransac_test

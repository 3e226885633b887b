// Binary descriptor types. Each of the nine types (ids 1, 2, 4, 8, 16, 32,
// 64, 128, 256) is a constant object of operation slots; an empty slot means
// the type lacks that operation (type 128 has none at all). A set's types are
// chosen from an id mask in the selection order 16, 1, 2, 4, 8, 32, 64, 128,
// 256.
#ifndef KV_DESCRIPTOR_TYPE_H
#define KV_DESCRIPTOR_TYPE_H

#include <cstdint>

#include "extract/keypoints/kv_keypoint.h"

// Status of a descriptor array that does not start on a 16-byte boundary.
inline constexpr kv_status KV_ERR_MISALIGNED = 33;

// The descriptors of one type for every keypoint of a set, built for
// matching: one 16-byte element per keypoint starting on a 16-byte boundary
// (type 16 fills the first 8 bytes of each), and for the masked types a mask
// array of the same shape.
struct kv_descriptor_set {
    uint8_t* desc;   // aligned start of the descriptor array
    uint8_t* mask;   // aligned start of the mask array, or null
    int32_t count;
    void* desc_block;  // the allocations behind the aligned starts
    void* mask_block;
};

// Best-match entries of the nearest-neighbour search. Best-of-A entries take
// the index of their match in `second`, best-of-B entries in `first`, so
// both have the layout of the verifier's keypoint pairs {distance,
// reference index, probe index}.
struct kv_nn_entry {
    uint32_t distance;
    uint16_t first;
    uint16_t second;
};

struct kv_descriptor_type {
    void* reserved;  // always empty
    // Computes the type's descriptor of every record of the set from an
    // 8-bit image; the mask image (same size, 0 excluded, 255 valid) is
    // optional.
    kv_status (*compute)(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask, uint32_t rows,
                         uint32_t columns);
    uint32_t (*size)(void);
    // Copies the slot into buf (when given); returns the bytes it takes.
    uint32_t (*write)(const kv_keypoint* record, uint8_t* buf);
    // Copies the slot from buf; 0 and nothing read when buf is null or fewer
    // than size() bytes remain.
    uint32_t (*read)(const uint8_t* buf, uint32_t remaining, kv_keypoint* record);
    // 0 when the record has no extra, else the extra's size (written when buf
    // is given; multi-byte extras big-endian).
    uint32_t (*write_extra)(const kv_keypoint* record, uint8_t* buf);
    // With no buf: stores the none marker, returns 0. Fewer bytes than the
    // extra's size: 0. Else reads the extra and returns its size.
    uint32_t (*read_extra)(const uint8_t* buf, uint32_t remaining, kv_keypoint* record);
    // For every j <= k < end: d = differing bits of the 64-bit descriptors of
    // query and records_b[k]; best_a[i] becomes {d, -, k} when d is smaller
    // than its distance, best_b[k] {d, i, -} likewise. Only a strictly
    // smaller distance replaces an entry, so the first minimum stays.
    kv_status (*nn_search)(uint32_t i, uint32_t j, uint32_t end, const kv_keypoint* query,
                           const kv_keypoint* records_b, kv_nn_entry* best_a, kv_nn_entry* best_b);
    // Compares element i of a with elements j .. j + n - 1 of b over `bits`
    // bits (0 or 128: all, 64: the first 64; any other value gives 13).
    // Plain types write n counts, masked types 2n (inside a's mask, then
    // inside b's mask for every element).
    kv_status (*distance)(uint32_t i, uint32_t j, uint32_t n, const kv_descriptor_set* a,
                          const kv_descriptor_set* b, uint32_t bits, uint8_t* out);
    // The descriptor set of a keypoint set; flags must be 0 except for type
    // 32, whose non-zero flag builds the polarity-inverted variant.
    kv_status (*build_set)(const kv_keypoint_set* set, uint32_t flags, kv_descriptor_set** out);
    uint32_t (*pattern)(void);  // checksum of the type's pattern table
    uint32_t (*flag)(void);     // 1 for the masked types 64 and 256
};

extern const kv_descriptor_type kv_descriptor_type_1;
extern const kv_descriptor_type kv_descriptor_type_2;
extern const kv_descriptor_type kv_descriptor_type_4;
extern const kv_descriptor_type kv_descriptor_type_8;
extern const kv_descriptor_type kv_descriptor_type_16;
extern const kv_descriptor_type kv_descriptor_type_32;
extern const kv_descriptor_type kv_descriptor_type_64;
extern const kv_descriptor_type kv_descriptor_type_128;
extern const kv_descriptor_type kv_descriptor_type_256;

struct kv_descriptor_list {
    const kv_descriptor_type* types[10];
    int32_t count;
};

// The types whose id bit is set, in selection order; bits above 256 are
// ignored.
kv_descriptor_list kv_descriptor_types_select(uint32_t mask);
// The type of an id (one bit), or null.
const kv_descriptor_type* kv_descriptor_type_by_id(uint32_t id);
// The id of a type object, 0 for an unknown one.
uint32_t kv_descriptor_type_id(const kv_descriptor_type* type);

// A mask can be computed and stored when it names at most one type of each
// record slot (4 or 256; one of 2, 32, 64) and not type 128, which has no
// operations.
bool kv_descriptor_mask_usable(uint32_t mask);

void kv_descriptor_set_free(kv_descriptor_set* set);
using kv_descriptor_set_ptr = std::unique_ptr<kv_descriptor_set, kv_release_deleter<kv_descriptor_set_free>>;

#endif

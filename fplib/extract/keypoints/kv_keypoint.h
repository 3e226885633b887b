// Keypoints: the 98-byte keypoint record, the set that owns an array of them
// together with its descriptor types and per-class bookkeeping, the
// detectors' candidate record, and the orders in which keypoints are sorted.
//
// Every order sorts with the kit's Shell sort (kv_sort), which is not stable:
// which of several tied keypoints survive a cut depends on it, so no other
// sort may be substituted.
#ifndef KV_KEYPOINT_H
#define KV_KEYPOINT_H

#include <cstddef>
#include <cstdint>

#include "core/kv_kit.h"

struct kv_descriptor_type;

// Classes of keypoints: bright surroundings (a valley point), dark
// surroundings (a ridge point), or mixed. 0 marks a record that no keypoint
// block of a template filled.
inline constexpr uint8_t KV_KEYPOINT_VALLEY = 1;
inline constexpr uint8_t KV_KEYPOINT_RIDGE = 2;
inline constexpr uint8_t KV_KEYPOINT_MIXED = 3;
inline constexpr int KV_KEYPOINT_CLASSES = 8;  // class values 0..7 are counted

// The "none" markers of the two extras.
inline constexpr uint16_t KV_EXTRA_256_NONE = 0xFFFF;
inline constexpr uint8_t KV_MASK_64_NONE = 0xFF;  // every one of the 16 bytes

// One keypoint. Records are copied, sorted and exchanged whole, so every
// field is part of its value. Descriptor bit i of a slot is bit (i mod 8) of
// byte (i div 8). Types that share a slot: 4 and 256; 2, 32 and 64.
struct kv_keypoint {
    uint16_t x;             // column in the working image
    uint16_t y;             // row
    uint8_t angle;          // byte angle, 256 to a turn
    uint8_t attr;           // strength: the key of the attribute order
    uint8_t cls;            // class (the word `class` is reserved in C++)
    uint8_t flag;           // non-zero when the mask marks the keypoint's pixel
    uint8_t desc_1[16];
    uint8_t desc_8[16];
    uint8_t desc_4_256[16];
    uint16_t extra_256;     // bit k: cell k of desc_4_256 valid; 0xFFFF: none
    uint8_t desc_2_32_64[16];
    uint8_t mask_64[16];    // bit i: bit i of desc_2_32_64 valid; all 0xFF: none
    uint8_t desc_16[8];
};
static_assert(sizeof(kv_keypoint) == 98, "the keypoint record is 98 bytes");
static_assert(offsetof(kv_keypoint, extra_256) == 56 && offsetof(kv_keypoint, desc_16) == 90);

// A detector's candidate; every producer sets all six fields.
struct kv_keypoint_candidate {
    uint16_t x;
    uint16_t y;
    uint8_t angle;
    uint8_t attr;
    uint8_t cls;
    uint8_t flag;
};
static_assert(sizeof(kv_keypoint_candidate) == 8);

// A local maximum of a corner response: position and the signed 16-bit
// score, whose bits the response order reads as unsigned.
struct kv_local_maximum {
    uint16_t x;
    uint16_t y;
    int16_t score;
};
static_assert(sizeof(kv_local_maximum) == 6);

inline constexpr int KV_MAX_DESCRIPTOR_TYPES = 9;

struct kv_keypoint_set {
    uint16_t width;           // columns of the image the keypoints were found in
    uint16_t height;          // rows of that image
    uint32_t types_mask;      // descriptor type ids, OR-ed
    uint32_t desc_bytes;      // descriptor bytes per keypoint of the set's types
    int32_t n_types;
    const kv_descriptor_type* types[KV_MAX_DESCRIPTOR_TYPES];  // selection order
    int32_t count;
    kv_keypoint* records;     // owned, `count` records
    uint8_t projection_counts[12];
    int32_t class_count[KV_KEYPOINT_CLASSES];
    int32_t class_start[KV_KEYPOINT_CLASSES];
};

// A new set of `capacity` zero-filled records over a rows x columns image,
// carrying the descriptor types of `types_mask` in selection order. 13 for a
// types mask that cannot be computed or stored (see
// kv_descriptor_mask_usable), 2 for a negative capacity, 9 when memory runs
// out; *out is null on failure.
kv_status kv_keypoints_create(uint16_t rows, uint16_t columns, int32_t capacity, uint32_t types_mask,
                              kv_keypoint_set** out);
// Frees the records and the set; null does nothing.
void kv_keypoints_free(kv_keypoint_set* set);
using kv_keypoint_set_ptr = std::unique_ptr<kv_keypoint_set, kv_release_deleter<kv_keypoints_free>>;

// Copies every descriptor slot and both extras; the target keeps its
// position, angle, attribute, class and flag.
void kv_keypoint_copy_descriptors(kv_keypoint* target, const kv_keypoint* source);

// class_count from the records' classes (0..7), class_start as the running
// sum of the counts before each class.
void kv_keypoints_recount(kv_keypoint_set* set);

// Keeps the n strongest records: attribute order over all records, cut to n,
// class order over the rest, recount. n outside 0..count keeps every record.
void kv_keypoints_sort_and_bucket(kv_keypoint_set* set, int32_t n);

// Orders, as kv_sort comparators (> 0 when a must come after b).
int kv_keypoint_order_attribute(const void* a, const void* b);        // attr descending
int kv_keypoint_order_class(const void* a, const void* b);            // class ascending
int kv_keypoint_order_class_attribute(const void* a, const void* b);  // class, then attr descending
int kv_local_maximum_order_score(const void* a, const void* b);       // signed score descending
int kv_local_maximum_order_response(const void* a, const void* b);    // unsigned score descending

#endif

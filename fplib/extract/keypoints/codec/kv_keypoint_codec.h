// The keypoint template body (template type 79): a big-endian 16-bit
// version, then, from version 6 on, a sequence of blocks {id, payload
// length, payload}, all numbers big-endian. The writer produces version 6;
// the parser also reads the fixed layouts of versions 1 to 5.
//
// Blocks of version 6: 0x1234 header (types mask, width, height, count),
// 6 descriptor types (id, size, pattern checksum each), 1 keypoints of one
// class (x, y, angle and the descriptors in block-6 order), 3 projection
// counts, 4 attributes, 5 flags (bitmap), 7 extras of one type and class
// (presence bitmap, then the extras present).
#ifndef KV_KEYPOINT_CODEC_H
#define KV_KEYPOINT_CODEC_H

#include <cstdint>

#include "core/kv_bytes.h"
#include "extract/keypoints/kv_keypoint.h"

inline constexpr uint16_t KV_KEYPOINT_BODY_VERSION = 6;

// Writes the set as a version-6 body into a new buffer (malloc; the caller
// frees it). 1, with the set untouched, when the body cannot hold the set:
// more than 65535 keypoints or a keypoint to be written (class 1..7) at a
// column or row above 255; these are refused rather than cut to their low
// bits. Otherwise the records are sorted by class, then attribute, and
// recounted; then 1 when a block would be longer than 65535 bytes, 9 when
// memory runs out. 2 for a missing argument. Outputs are cleared first and
// stay so on failure.
kv_status kv_keypoints_serialize(kv_keypoint_set* set, uint8_t** out_body, uint32_t* out_size);

// Reads a body into a new set (free it with kv_keypoints_free). A non-zero
// skip_valley drops the keypoints of class 1; 0 < maximum < count keeps the
// `maximum` strongest (sort-and-bucket). Statuses: 14 no body, 1 short or
// mismatched lengths, 3 malformed structure or foreign descriptor types,
// 13 an old layout that cannot be read or an empty version-4/5 set, 9 out
// of memory, 2 no output. Nothing is returned on failure.
kv_status kv_keypoints_parse(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                             kv_keypoint_set** out);
// The same reader with every record zero-filled when allocated (the parser
// zeroes each record on its first write instead); kept for the tests.
kv_status kv_keypoints_parse_plain(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                                   kv_keypoint_set** out);

// What the pre-alignment reads of a body: the angle and strength of each
// record that kv_keypoints_parse(body, length, 0, 0) keeps, in the set's
// order, and the projection counts.
struct kv_keypoint_brief {
    int32_t count;
    uint8_t projection_counts[12];
    uint8_t (*pairs)[2];  // count {angle, attr} pairs (kv_malloc), owned
};
// Reads a body as kv_keypoints_parse(body, length, 0, 0) does, with the same
// checks and the same status for every body, without storing the records'
// descriptors and positions: several times faster, for a comparison that
// needs only the brief form. *out is cleared first and stays so on failure;
// release it with kv_keypoint_brief_free.
kv_status kv_keypoints_parse_brief(const uint8_t* body, uint32_t length, kv_keypoint_brief* out);
// Frees the pairs and clears the form; null does nothing.
void kv_keypoint_brief_free(kv_keypoint_brief* brief);

// The fixed layouts of versions 0 to 5 (version 0 is refused with 13); the
// body holds at least the two version bytes.
kv_status kv_keypoints_parse_fixed(const uint8_t* body, uint32_t length, int skip_valley, int32_t maximum,
                                   kv_keypoint_set** out);

#endif

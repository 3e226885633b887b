// Compact cell records of the ehm verifier and the grid elements they are
// built from.
//
// A cell is two bytes: an orientation (256 units to a half turn) and a ridge
// frequency (1024 / ridge period in pixels); a frequency of 0 marks a cell
// without information, which no count, histogram or comparison includes.
// Grids are stored row by row. A fine grid of a w x h coarse grid has 3h rows
// of 3w sub-cells; the nine sub-cells of coarse cell (r, c) lie in fine rows
// 3r..3r+2 and fine columns 3c..3c+2.
//
// Grid element (payload of the type-66 part):
//   raw     cell size (low 4 bits), vertical offset (signed), rows h,
//           horizontal offset (signed), columns w, then h*w cells of 3 or 2
//           bytes (the length decides; 3 is tried first). First byte non-zero.
//   framed  0, 0, body length N (big-endian 16), the raw layout as body, then
//           optionally: kind (1 byte), length E (big-endian 16), E bytes.
//           Kind 1: the fine grid as it is (E = 18*h*w). Kind 2: the fine grid
//           as corrections of the coarse cells, two prefix-coded streams
//           (E1, stream 1, E2, stream 2; lengths big-endian 16) of 8*h*w
//           values in -2..2 each, for orientation and frequency.
//
// Compact cell record (multi-byte fields big-endian):
//   0  magic 0x5BDA          6  columns w
//   2  version 2             7  rows h
//   3  cell size, not 0      8  check byte 1
//   4  resolution (dpi)      9  check byte 2
//   10 coarse cells (2*w*h), then optionally the fine grid (18*w*h), the
//   4-byte ridge-curvature summary and a flag byte, recognised by length in
//   that order. When either check byte is non-zero the XOR of all bytes is 0.
//   Records are at most 65,535 bytes long.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_template;

inline constexpr uint16_t KV_EHM_MAGIC = 0x5BDA;
inline constexpr uint8_t KV_EHM_VERSION = 2;
inline constexpr uint32_t KV_EHM_HEADER_SIZE = 10;
inline constexpr uint32_t KV_EHM_SUMMARY_SIZE = 4;
inline constexpr uint32_t KV_EHM_MAX_RECORD = 0xFFFF;

// Statuses of this family.
inline constexpr kv_status KV_EHM_INVALID = 1;          // malformed element or invalid record
inline constexpr kv_status KV_EHM_BAD_FRAME = 4;        // framed element with a non-zero second byte
inline constexpr kv_status KV_EHM_SHORT = 5;            // body (or image element) runs past the input
inline constexpr kv_status KV_EHM_BAD_EXTENSION = 6;    // extension runs past the input or cannot be decoded

// The fields of a valid record; the pointers point into the record.
struct kv_ehm_record_view {
    uint8_t columns;
    uint8_t rows;
    uint8_t cell_size;
    uint16_t resolution;
    const uint8_t* coarse;    // 2 * columns * rows bytes
    const uint8_t* fine;      // 18 * columns * rows bytes, or null
    const uint8_t* summary;   // 4 bytes, or null
    uint8_t flag;             // 0 when the record has no flag byte
};

// Builds a record from a grid element. Without record_out it only checks the
// element and reports its offsets and dimensions. The record is allocated
// (malloc) and owned by the caller. With coarse_only set an extension is
// ignored. flag and summary, when given, are appended (1 and 4 bytes).
// Outputs are cleared first and written only on success.
// 1 malformed element (too short, no cell width fits, cell size 0, record
// longer than 65,535 bytes), 4 framed element with a non-zero second byte,
// 5 body longer than the input, 6 extension longer than the input or a
// correction stream that lies outside it or runs out, 9 out of memory.
kv_status kv_ehm_record_from_type66(const uint8_t* element, uint32_t length, uint8_t** record_out,
                                    uint16_t* record_length, int32_t* vertical_offset,
                                    int32_t* horizontal_offset, uint16_t* rows, uint16_t* columns,
                                    int coarse_only, const uint8_t* flag, const uint8_t* summary);

// Prefix-code decoder of the correction streams: bits most significant first;
// "00" 0, "01" +1, "11" -1, "100" -2, "101" +2. Decodes up to `wanted`
// values into out and reports how many through decoded. Returns -1 when the
// stream ran out first, 1 when at least one whole byte is left unread, 0
// when it ended within its last byte.
int kv_bitcode_decode(const uint8_t* stream, uint32_t length, uint32_t wanted, int8_t* out,
                      uint32_t* decoded);

// Validates a record and returns its fields: 0, or 1 for an invalid record
// (then view is untouched).
kv_status kv_ehm_record_read(const uint8_t* record, uint32_t length, kv_ehm_record_view* view);

// The same as separate outputs; fine and summary are optional, the others
// too. Nothing is written on failure.
kv_status kv_ehm_record_parse(const uint8_t* record, uint32_t length, uint8_t* columns, uint8_t* rows,
                              uint8_t* cell_size, uint16_t* resolution, const uint8_t** coarse,
                              const uint8_t** fine, uint8_t* flag, const uint8_t** summary);

// Size of the record's grid in pixels at 500 dpi. Both outputs are 192 first;
// 4 for a length of 9 or less, 13 for a wrong magic or version, 0 with 192 x
// 192 for a resolution of 0.
kv_status kv_ehm_record_size_500dpi(const uint8_t* record, uint32_t length, uint32_t* width,
                                    uint32_t* height);

// Histogram agreement of two records: out[0] the best circular overlap of
// their 12-bin orientation histograms, out[1] the overlap of their 12-bin
// frequency histograms. Both outputs are cleared first; 1 when either record
// is invalid; 0 and (0, 0) when record A has no cells.
kv_status kv_ehm_record_compare_histograms(const uint8_t* record_a, uint32_t length_a,
                                           const uint8_t* record_b, uint32_t length_b, uint16_t out[2]);

// The 12-bin orientation histograms that both the histogram comparison and
// the record matcher's rotation gate use: bin (o + 10) / 21 with 12 folded
// to 0, over the valid cells of n cells; and their overlap under a circular
// shift, the sum over k of min(a[k], b[(k + shift) mod 12]).
inline constexpr int KV_EHM_HIST_BINS = 12;
int kv_ehm_orientation_bin(uint32_t orientation);
void kv_ehm_orientation_histogram(const uint8_t* cells, uint32_t n, uint32_t* histogram);
uint32_t kv_ehm_histogram_overlap(const uint32_t* a, const uint32_t* b, int shift);

// Image-information element: version 1, rows and columns (little-endian 16),
// optionally the image quality. 5 when shorter than 5 bytes or of another
// version, outputs untouched; otherwise the outputs are cleared and filled
// (quality 0 without its byte). Rows and columns are written only when both
// pointers are given.
kv_status kv_image_info_read(const uint8_t* element, uint32_t length, uint16_t* rows, uint16_t* columns,
                             uint8_t* quality);

// The image-information element of a template (its composite part for a
// container): rows and columns start at 192 and the quality at 0; the status
// of the part lookup, of the template parse or of the element read (5 when
// the template has none).
kv_status kv_template_image_quality(const kv_template* tpl, uint16_t* rows, uint16_t* columns,
                                    uint8_t* quality);

// Building compact cell records from grid elements, and the prefix-code
// decoder of the fine-grid corrections.
#include <cstdlib>
#include <cstring>

#include "core/kv_bytes.h"
#include "core/kv_kept.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

// Where the fine grid comes from.
enum class fine_source { none, plain, coded };

// Holds the five header bytes of a raw body plus the cell width derived from the body length.
// cells points into the caller's element and is not owned.
struct element_header {
    uint8_t cell;
    int8_t vertical_offset;
    uint8_t rows;
    int8_t horizontal_offset;
    uint8_t columns;
    uint32_t cell_width;     // 2 or 3 bytes a cell
    const uint8_t* cells;
};

// Fills the nine sub-cells of every coarse cell from the coarse cell and its
// eight corrections: the centre is the cell itself, the others, in the order
// (0,0) (0,1) (0,2) (1,0) (1,2) (2,0) (2,1) (2,2), add four times the
// correction to orientation and frequency, modulo 256.
void expand_corrections(const uint8_t* coarse, uint32_t w, uint32_t h, const int8_t* d_orientation,
                        const int8_t* d_frequency, uint8_t* fine)
{
    // kRow and kCol list the eight non-centre sub-cells row by row. Index j also selects
    // correction 8 * cell + j.
    static constexpr int kRow[8] = {0, 0, 0, 1, 1, 2, 2, 2};
    static constexpr int kCol[8] = {0, 1, 2, 0, 2, 0, 1, 2};
    // This is the byte length of one fine row: 3w sub-cells of 2 bytes. For example, w = 2 gives
    // 12.
    const uint32_t fine_row = 3 * w * 2;
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            const uint32_t cell = r * w + c;
            const uint8_t o = coarse[2 * cell];
            const uint8_t v = coarse[2 * cell + 1];
            // block points at the top-left sub-cell of coarse cell (r, c), at fine row 3r and
            // column 3c. For example, with r = c = 1 and w = 2 the offset is 36 + 6 = 42.
            uint8_t* block = fine + 3 * r * fine_row + 3 * c * 2;
            // The centre sub-cell sits one fine row down and one sub-cell (2 bytes) across.
            block[fine_row + 2] = o;
            block[fine_row + 3] = v;
            for (int j = 0; j < 8; ++j) {
                uint8_t* sub = block + kRow[j] * fine_row + kCol[j] * 2;
                // Corrections move by -8..+8 and wrap. For example, o = 2 with a correction of -2
                // becomes 2 - 8 = -6, stored as 250.
                sub[0] = static_cast<uint8_t>(o + 4 * d_orientation[8 * cell + j]);
                sub[1] = static_cast<uint8_t>(v + 4 * d_frequency[8 * cell + j]);
            }
        }
    }
}

// Decodes the two correction streams of a kind-2 extension and writes the
// fine grid. The streams must lie inside the extension and yield every value.
kv_status decode_coded_fine(const uint8_t* ext, uint32_t ext_length, const uint8_t* coarse, uint32_t w,
                            uint32_t h, uint8_t* fine)
{
    if (ext_length < 2) return KV_EHM_BAD_EXTENSION;
    const uint32_t e1 = kv_get_be16(ext);
    // Stream 1 and the 2-byte length of stream 2 must both fit. For example, ext_length 10 with e1
    // = 5 needs 9 bytes and leaves e2 at most 1.
    if (2 + e1 + 2 > ext_length) return KV_EHM_BAD_EXTENSION;
    const uint8_t* stream1 = ext + 2;
    const uint32_t e2 = kv_get_be16(ext + 2 + e1);
    // Both streams must lie inside the extension; bytes after stream 2 are allowed.
    if (4 + e1 + e2 > ext_length) return KV_EHM_BAD_EXTENSION;
    const uint8_t* stream2 = ext + 4 + e1;

    // There are eight corrections per coarse cell, one per non-centre sub-cell.
    const uint32_t n = 8 * w * h;
    // Zeroed, so nothing undefined can reach the record whatever happens below.
    auto* d1 = static_cast<int8_t*>(kv_calloc(n ? n : 1, 1));
    // At least one byte is requested, so a grid without cells never asks for size 0.
    auto* d2 = static_cast<int8_t*>(kv_calloc(n ? n : 1, 1));
    if (!d1 || !d2) {
        kv_free(d1);
        kv_free(d2);
        return KV_ERR_NO_MEMORY;
    }
    uint32_t got1 = 0;
    uint32_t got2 = 0;
    // Both streams are always decoded. Only running out (-1) fails; a stream with whole bytes left
    // over (1) is accepted.
    const int r1 = kv_bitcode_decode(stream1, e1, n, d1, &got1);
    const int r2 = kv_bitcode_decode(stream2, e2, n, d2, &got2);
    kv_status status = KV_OK;
    if (r1 < 0 || r2 < 0)
        status = KV_EHM_BAD_EXTENSION;
    else
        expand_corrections(coarse, w, h, d1, d2, fine);
    kv_free(d1);
    kv_free(d2);
    return status;
}

}  // namespace

int kv_bitcode_decode(const uint8_t* stream, uint32_t length, uint32_t wanted, int8_t* out, uint32_t* decoded)
{
    // The reader is given length * 8 bits and reads the most significant bit first. For example,
    // the byte 0x4C, bits 0100 1100, decodes as +1, 0, -1, 0.
    kv_bit_reader in(stream, length * 8);
    uint32_t count = 0;
    int result = 0;
    while (count < wanted) {
        int a;
        int b;
        // If the first read fails the second is not tried. A code cut off part-way counts no
        // value, so decoded holds only complete values.
        if (!in.next(&a) || !in.next(&b)) {
            result = -1;
            break;
        }
        int8_t value;
        if (a == 0) {
            value = b ? 1 : 0;                  // 00, 01
        } else if (b == 1) {
            value = -1;                         // 11
        } else {
            int c;
            if (!in.next(&c)) {
                result = -1;
                break;
            }
            value = c ? 2 : -2;                 // 101, 100
        }
        out[count++] = value;
    }
    if (decoded) *decoded = count;
    if (result < 0) return -1;
    // Returns 1 when a whole byte or more is unused. For example, 2 bytes carrying four 2-bit
    // codes leave 8 bits, giving 1.
    return in.left() >= 8 ? 1 : 0;
}

kv_status kv_ehm_record_from_type66(const uint8_t* element, uint32_t length, uint8_t** record_out,
                                    uint16_t* record_length, int32_t* vertical_offset,
                                    int32_t* horizontal_offset, uint16_t* rows, uint16_t* columns,
                                    int coarse_only, const uint8_t* flag, const uint8_t* summary)
{
    // All outputs are cleared first, and geometry is written only on success, so every failure
    // leaves them cleared.
    if (record_out) *record_out = nullptr;
    if (record_length) *record_length = 0;
    if (vertical_offset) *vertical_offset = 0;
    if (horizontal_offset) *horizontal_offset = 0;
    if (rows) *rows = 0;
    if (columns) *columns = 0;
    if (!element || length < 4) return KV_EHM_INVALID;

    // Layout: raw (the whole input is the body) or framed.
    const bool framed = element[0] == 0;
    const uint8_t* body = element;
    uint32_t body_length = length;
    if (framed) {
        if (element[1] != 0) return KV_EHM_BAD_FRAME;
        body_length = kv_get_be16(element + 2);
        // body_length is at most 65,535, so adding 4 cannot overflow.
        if (length < body_length + 4) return KV_EHM_SHORT;
        body = element + 4;
    }
    if (body_length < 5) return KV_EHM_INVALID;

    element_header head{};
    head.cell = body[0];
    head.vertical_offset = static_cast<int8_t>(body[1]);
    head.rows = body[2];
    head.horizontal_offset = static_cast<int8_t>(body[3]);
    head.columns = body[4];
    head.cells = body + 5;
    const uint32_t w = head.columns;
    const uint32_t h = head.rows;
    // The 3-byte width is tried first. For example, h = 2 and w = 3 give a body of 23 (3-byte) or
    // 17 (2-byte); any other length is invalid. With no cells both equal 5 and width 3 is chosen.
    if (body_length == 5 + 3 * h * w)
        head.cell_width = 3;
    else if (body_length == 5 + 2 * h * w)
        head.cell_width = 2;
    else
        return KV_EHM_INVALID;
    // A cell size of 0 would make a record that no reader accepts.
    if ((head.cell & 0x0F) == 0) return KV_EHM_INVALID;

    // The geometry is reported from two places, the check-only return and the success end, so the
    // outputs are never half-filled.
    const auto report_geometry = [&] {
        if (vertical_offset) *vertical_offset = head.vertical_offset;
        if (horizontal_offset) *horizontal_offset = head.horizontal_offset;
        if (rows) *rows = head.rows;
        if (columns) *columns = head.columns;
    };
    // Without record_out, the extension, flag and summary are never examined, so an extension
    // error is not reported in this mode.
    if (!record_out) {
        report_geometry();
        return KV_OK;
    }

    // Fine-grid extension, only behind a framed body.
    fine_source fine = fine_source::none;
    const uint8_t* ext = nullptr;
    uint32_t ext_length = 0;
    const uint32_t body_end = 4 + body_length;
    // Fewer than 3 trailing bytes (kind plus length) are ignored without error.
    if (framed && !coarse_only && length - body_end >= 3) {
        const uint8_t kind = element[body_end];
        ext_length = kv_get_be16(element + body_end + 1);
        if (length < body_end + 3 + ext_length) return KV_EHM_BAD_EXTENSION;
        ext = element + body_end + 3;
        // Kind 1 with the wrong length, or an unknown kind, leaves the record coarse-only. A
        // kind-2 length is checked by decode_coded_fine.
        if (kind == 1 && ext_length == 18 * h * w)
            fine = fine_source::plain;
        else if (kind == 2)
            fine = fine_source::coded;
    }

    // The length is a 16-bit field everywhere a record travels: refuse rather
    // than wrap it.
    const uint32_t coarse_bytes = 2 * w * h;
    // Both kinds produce the same 18 * w * h bytes.
    const uint32_t fine_bytes = fine == fine_source::none ? 0 : 18 * w * h;
    const uint32_t total = KV_EHM_HEADER_SIZE + coarse_bytes + fine_bytes + (summary ? KV_EHM_SUMMARY_SIZE : 0) +
                           (flag ? 1 : 0);
    // For example, w = h = 20 with summary and flag gives 10 + 800 + 7200 + 4 + 1 = 8015. With
    // every part present the limit allows w * h up to 3276.
    if (total > KV_EHM_MAX_RECORD) return KV_EHM_INVALID;

    // Zeroed, so check bytes 8 and 9 start at 0.
    auto* record = static_cast<uint8_t*>(kv_calloc(total, 1));
    if (!record) return KV_ERR_NO_MEMORY;
    record[0] = KV_EHM_MAGIC >> 8;
    record[1] = KV_EHM_MAGIC & 0xFF;
    record[2] = KV_EHM_VERSION;
    record[3] = head.cell & 0x0F;
    // Built records always state 500 dpi.
    record[4] = 500 >> 8;
    record[5] = 500 & 0xFF;
    record[6] = head.columns;
    record[7] = head.rows;
    // Check bytes 8 and 9 stay 0: no check.
    uint8_t* coarse = record + KV_EHM_HEADER_SIZE;
    // Only the first two bytes of each cell are kept, whatever the cell width.
    for (uint32_t i = 0; i < w * h; ++i) {
        coarse[2 * i] = head.cells[head.cell_width * i];
        coarse[2 * i + 1] = head.cells[head.cell_width * i + 1];
    }
    uint8_t* tail = coarse + coarse_bytes;
    if (fine == fine_source::plain) {
        std::memcpy(tail, ext, fine_bytes);
    } else if (fine == fine_source::coded) {
        // Decoding reads the record's own coarse copy, so the copy must be complete before this
        // call.
        const kv_status s = decode_coded_fine(ext, ext_length, coarse, w, h, tail);
        if (s != KV_OK) {
            // The record is freed and the outputs stay cleared.
            kv_free(record);
            return s;
        }
    }
    tail += fine_bytes;
    if (summary) {
        std::memcpy(tail, summary, KV_EHM_SUMMARY_SIZE);
        tail += KV_EHM_SUMMARY_SIZE;
    }
    // Parts are written in the order fine grid, summary, flag, which is the order the reader
    // recognises them by length.
    if (flag) *tail = *flag;

    report_geometry();
    *record_out = record;
    // total was checked against 65,535, so the cast does not truncate.
    if (record_length) *record_length = static_cast<uint16_t>(total);
    return KV_OK;
}

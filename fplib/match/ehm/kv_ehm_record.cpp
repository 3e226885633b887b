// Reading compact cell records: validation, the grid size at 500 dpi and the
// histogram comparison of two records.
#include <algorithm>

#include "core/kv_bytes.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

constexpr int kBins = KV_EHM_HIST_BINS;

// Frequency bin: (2 f - 114) / 21 towards zero, kept within 0..11.
int frequency_bin(uint32_t f)
{
    // Division truncates towards zero, so everything below the first boundary lands in bin 0. For
    // example, f = 10 gives -94 / 21 = -4, clamped to 0. f = 67 gives 20 / 21 = 0. f = 120 gives
    // 126 / 21 = 6. f = 255 gives 18, clamped to 11.
    const int bin = (2 * static_cast<int>(f) - 114) / 21;
    return std::clamp(bin, 0, kBins - 1);
}

// Cells are two bytes with the frequency second. The histogram is overwritten, and cells whose
// frequency is 0 are skipped, the same validity test the orientation histogram uses.
void frequency_histogram(const uint8_t* cells, uint32_t n, uint32_t* frequency)
{
    std::fill_n(frequency, kBins, 0u);
    for (uint32_t i = 0; i < n; ++i)
        if (cells[2 * i + 1] != 0) ++frequency[frequency_bin(cells[2 * i + 1])];
}

}  // namespace

int kv_ehm_orientation_bin(uint32_t orientation)
{
    // Bins are centred on multiples of 21, so bin 0 spans the half-turn wrap. For example, o =
    // 0..10 gives bin 0, o = 11 gives 1, and o = 242..255 gives (252..265) / 21 = 12, which is
    // folded back to 0.
    const int bin = static_cast<int>((orientation + 10) / 21);
    return bin == kBins ? 0 : bin;
}

void kv_ehm_orientation_histogram(const uint8_t* cells, uint32_t n, uint32_t* histogram)
{
    std::fill_n(histogram, kBins, 0u);
    // A cell counts by its frequency byte, not its orientation, so an orientation of 0 with a
    // non-zero frequency is counted in bin 0.
    for (uint32_t i = 0; i < n; ++i)
        if (cells[2 * i + 1] != 0) ++histogram[kv_ehm_orientation_bin(cells[2 * i])];
}

uint32_t kv_ehm_histogram_overlap(const uint32_t* a, const uint32_t* b, int shift)
{
    uint32_t sum = 0;
    // Bin k of a meets bin k + shift of b. For example, with a[0] = 5, b[1] = 3 and shift 1, that
    // pair adds min(5, 3) = 3.
    for (int k = 0; k < kBins; ++k)
        sum += std::min(a[k], b[(k + shift) % kBins]);
    return sum;
}

kv_status kv_ehm_record_read(const uint8_t* record, uint32_t length, kv_ehm_record_view* view)
{
    // Records must be 10 to 65,535 bytes long; anything outside that range, or a null record,
    // fails before any byte is read.
    if (!record || length < KV_EHM_HEADER_SIZE || length > KV_EHM_MAX_RECORD) return KV_EHM_INVALID;
    if (kv_get_be16(record) != KV_EHM_MAGIC || record[2] != KV_EHM_VERSION) return KV_EHM_INVALID;
    // The XOR check runs only when a check byte is set. It covers every byte, the check bytes
    // included, so a record with both check bytes 0 is never checked.
    if (record[8] != 0 || record[9] != 0) {
        uint8_t x = 0;
        for (uint32_t i = 0; i < length; ++i)
            x ^= record[i];
        if (x != 0) return KV_EHM_INVALID;
    }
    const uint8_t cell = record[3];
    const uint16_t resolution = static_cast<uint16_t>(kv_get_be16(record + 4));
    if (cell == 0 || resolution == 0) return KV_EHM_INVALID;

    const uint32_t w = record[6];
    const uint32_t h = record[7];
    // w and h are at most 255, so cells is at most 65,025 and 2 * cells cannot overflow 32 bits.
    const uint32_t cells = w * h;
    const uint32_t coarse_bytes = 2 * cells;
    // Safe to subtract, because length is at least the header size here.
    if (length - KV_EHM_HEADER_SIZE < coarse_bytes) return KV_EHM_INVALID;
    uint32_t rest = length - KV_EHM_HEADER_SIZE - coarse_bytes;
    const uint8_t* tail = record + KV_EHM_HEADER_SIZE + coarse_bytes;

    // Optional parts by length: fine grid, summary, flag byte. A grid without
    // cells has no fine grid.
    const uint8_t* fine = nullptr;
    // The parts are taken greedily by length. A fine grid is at least 18 bytes while summary plus
    // flag is 5, so a short tail is never mistaken for a fine grid. For example, w = h = 2 gives 8
    // coarse and 72 fine bytes, and length 95 yields fine grid, summary and flag.
    if (cells > 0 && rest >= 18 * cells) {
        fine = tail;
        tail += 18 * cells;
        rest -= 18 * cells;
    }
    const uint8_t* summary = nullptr;
    if (rest >= KV_EHM_SUMMARY_SIZE) {
        summary = tail;
        tail += KV_EHM_SUMMARY_SIZE;
        rest -= KV_EHM_SUMMARY_SIZE;
    }
    // At most the flag byte may remain. For example, a tail of 18 * cells + 3 bytes has no room
    // for a summary and leaves 3, which is invalid.
    if (rest > 1) return KV_EHM_INVALID;

    // A null view makes this a pure validity check.
    if (view) {
        view->columns = static_cast<uint8_t>(w);
        view->rows = static_cast<uint8_t>(h);
        view->cell_size = cell;
        view->resolution = resolution;
        view->coarse = record + KV_EHM_HEADER_SIZE;
        view->fine = fine;
        view->summary = summary;
        // An absent flag and a flag byte of 0 look the same to the caller.
        view->flag = rest == 1 ? *tail : 0;
    }
    return KV_OK;
}

kv_status kv_ehm_record_parse(const uint8_t* record, uint32_t length, uint8_t* columns, uint8_t* rows,
                              uint8_t* cell_size, uint16_t* resolution, const uint8_t** coarse,
                              const uint8_t** fine, uint8_t* flag, const uint8_t** summary)
{
    kv_ehm_record_view v;
    // Everything is validated before any output is touched.
    const kv_status s = kv_ehm_record_read(record, length, &v);
    if (s != KV_OK) return s;
    if (columns) *columns = v.columns;
    if (rows) *rows = v.rows;
    if (cell_size) *cell_size = v.cell_size;
    if (resolution) *resolution = v.resolution;
    if (coarse) *coarse = v.coarse;
    if (fine) *fine = v.fine;
    if (flag) *flag = v.flag;
    if (summary) *summary = v.summary;
    return KV_OK;
}

kv_status kv_ehm_record_size_500dpi(const uint8_t* record, uint32_t length, uint32_t* width, uint32_t* height)
{
    // The 192 defaults are written before any check, so they remain on every failure.
    if (width) *width = 192;
    if (height) *height = 192;
    // Only the magic, the version and the resolution are examined here. The check bytes and a cell
    // size of 0 (which yields 0 x 0) are not.
    if (!record || length <= 9) return KV_EHM_BAD_FRAME;
    if (kv_get_be16(record) != KV_EHM_MAGIC || record[2] != KV_EHM_VERSION) return KV_ERR_UNSUPPORTED;
    const uint32_t resolution = kv_get_be16(record + 4);
    // A resolution of 0 would divide by zero, so the defaults stand and the call succeeds.
    if (resolution == 0) return KV_OK;
    const uint32_t cell = record[3];
    // This rounds to the nearest pixel. For example, 12 columns of 16 at 1000 dpi give (96000 +
    // 500) / 1000 = 96, and at 500 dpi give 192. The largest product, 255 * 255 * 500, fits in 32
    // bits.
    if (width) *width = (uint32_t{record[6]} * cell * 500 + resolution / 2) / resolution;
    if (height) *height = (uint32_t{record[7]} * cell * 500 + resolution / 2) / resolution;
    return KV_OK;
}

kv_status kv_ehm_record_compare_histograms(const uint8_t* record_a, uint32_t length_a,
                                           const uint8_t* record_b, uint32_t length_b, uint16_t out[2])
{
    // out is checked only after both records are valid, so an invalid record reports 1 even when
    // out is null.
    if (out) out[0] = out[1] = 0;
    kv_ehm_record_view a;
    kv_ehm_record_view b;
    kv_status s = kv_ehm_record_read(record_a, length_a, &a);
    if (s != KV_OK) return s;
    s = kv_ehm_record_read(record_b, length_b, &b);
    if (s != KV_OK) return s;
    if (!out) return KV_ERR_BAD_ARGUMENT;
    // Only record A is tested for cells. An empty B yields all-zero histograms and therefore zero
    // overlaps.
    if (a.columns == 0 || a.rows == 0) return KV_OK;

    const uint32_t cells_a = uint32_t{a.columns} * a.rows;
    const uint32_t cells_b = uint32_t{b.columns} * b.rows;
    uint32_t ha_o[kBins], ha_f[kBins], hb_o[kBins], hb_f[kBins];
    kv_ehm_orientation_histogram(a.coarse, cells_a, ha_o);
    kv_ehm_orientation_histogram(b.coarse, cells_b, hb_o);
    frequency_histogram(a.coarse, cells_a, ha_f);
    frequency_histogram(b.coarse, cells_b, hb_f);
    uint32_t best = 0;
    // Trying all 12 circular shifts makes the orientation score tolerant of rotation, in steps of
    // one bin of 21 units.
    for (int shift = 0; shift < kBins; ++shift)
        best = std::max(best, kv_ehm_histogram_overlap(ha_o, hb_o, shift));
    uint32_t common = 0;
    // Frequencies are compared bin for bin, without a shift.
    for (int k = 0; k < kBins; ++k)
        common += std::min(ha_f[k], hb_f[k]);
    // An overlap cannot exceed a record's cell count of at most 65,025, so the 16-bit casts do not
    // truncate.
    out[0] = static_cast<uint16_t>(best);
    out[1] = static_cast<uint16_t>(common);
    return KV_OK;
}

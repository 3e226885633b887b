// Fuzz target for the cell-grid records: grid elements built into records,
// records read, sized, compared and matched (each with itself and with the
// built record), the correction-stream decoder and the image-information
// reader. Invariants: every record the builder writes reads back with the
// element's dimensions, a record matched with itself succeeds, and every
// pointer a reader returns stays inside its input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "match/ehm/kv_ehm_match.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool inside(const uint8_t* p, uint32_t length, const uint8_t* base, uint32_t size)
{
    return p >= base && p + length <= base + size;
}

// Matches a with b at every kind of level and with the options given; a work
// area of exactly the size the pair check asks for.
kv_status run_match(const uint8_t* a, uint32_t la, const uint8_t* b, uint32_t lb, uint32_t options, uint32_t level)
{
    const uint16_t size = kv_ehm_record_check_pair(a, la, b, lb, options);
    if (size == 0) return -1;
    std::vector<uint8_t> work(size);
    uint16_t block[KV_EHM_STATS_WORDS] = {0, KV_EHM_STATS_CAPACITY, 0};
    int32_t decision = -1;
    kv_ehm_alignment alignment{static_cast<int32_t>(options >> 9), static_cast<int32_t>(la) - 40, 7};
    const kv_status s = kv_ehm_record_match(work.data(), size, a, la, b, lb, level, block, &decision, &alignment, options);
    if (s == 0) {
        check(decision == 0 || (level != 0 && (decision == 1 || decision == 2)));
        check(block[2] == 0 || block[2] == KV_EHM_STATS_TAKEN || block[2] == KV_EHM_STATS_FILLED);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    // First byte: choices; the rest: the element (or record) under test.
    const uint8_t choice = data[0];
    const uint8_t* bytes = data + 1;
    const auto n = static_cast<uint32_t>(size - 1);
    const uint32_t options = (choice & 0x7F) | ((choice & 0x80) ? KV_EHM_OPT_LOW_LATENCY : 0) | (uint32_t{choice} << 9);

    // Element -> record.
    const uint8_t flag = 0x42;
    const uint8_t summary[4] = {10, 20, 30, 40};
    uint8_t* record = nullptr;
    uint16_t length = 0;
    int32_t voff = 0, hoff = 0;
    uint16_t rows = 0, columns = 0;
    const kv_status built = kv_ehm_record_from_type66(bytes, n, &record, &length, &voff, &hoff, &rows, &columns,
                                                      choice & 1, (choice & 2) ? &flag : nullptr,
                                                      (choice & 4) ? summary : nullptr);
    int32_t voff2 = 0, hoff2 = 0;
    uint16_t rows2 = 0, columns2 = 0;
    const kv_status checked =
        kv_ehm_record_from_type66(bytes, n, nullptr, nullptr, &voff2, &hoff2, &rows2, &columns2, 0, nullptr, nullptr);
    if (built == 0) {
        check(record != nullptr && checked == 0 && rows == rows2 && columns == columns2 && voff == voff2);
        kv_ehm_record_view view;
        check(kv_ehm_record_read(record, length, &view) == 0);
        check(view.columns == columns && view.rows == rows && view.resolution == 500);
        check(((choice & 2) ? view.flag == flag : view.flag == 0));
        check((view.summary != nullptr) == ((choice & 4) != 0));
        const kv_status self = run_match(record, length, record, length, options, choice % 13);
        check(self == 0 || self == -1);   // -1: too large to place
    } else {
        check(record == nullptr && length == 0 && rows == 0);
    }

    // The bytes as a record.
    kv_ehm_record_view view;
    if (kv_ehm_record_read(bytes, n, &view) == 0) {
        const uint32_t cells = uint32_t{view.columns} * view.rows;
        check(inside(view.coarse, 2 * cells, bytes, n));
        if (view.fine) check(inside(view.fine, 18 * cells, bytes, n));
        if (view.summary) check(inside(view.summary, 4, bytes, n));
        const kv_status self = run_match(bytes, n, bytes, n, options, choice % 13);
        check(self == 0 || self == -1);
    }
    uint32_t width = 0, height = 0;
    kv_ehm_record_size_500dpi(bytes, n, &width, &height);
    uint16_t out[2];
    if (record) {
        kv_ehm_record_compare_histograms(bytes, n, record, length, out);
        kv_ehm_record_compare_histograms(record, length, bytes, n, out);
        run_match(bytes, n, record, length, options, 0);
        run_match(record, length, bytes, n, options, 0);
    }
    std::free(record);

    // Correction streams and the image-information element.
    std::vector<int8_t> values(4 * size_t{n} + 4);
    uint32_t decoded = 0;
    const int ended = kv_bitcode_decode(bytes, n, static_cast<uint32_t>(values.size()), values.data(), &decoded);
    check(ended >= -1 && ended <= 1 && decoded <= values.size());
    for (uint32_t i = 0; i < decoded; ++i) check(values[i] >= -2 && values[i] <= 2);
    uint16_t info_rows = 0, info_columns = 0;
    uint8_t quality = 0;
    kv_image_info_read(bytes, n, &info_rows, &info_columns, &quality);
    return 0;
}

// Fuzz target for the minutiae record readers and their extended data
// blocks: every reader, the header checks, the block getters, re-encoding,
// and on records that pass the header check, the block adders.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_blocks.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

using reader = kv_status (*)(const uint8_t*, uint32_t, kv_minutiae_record*);

// A refused read leaves the record as it was; a successful one gives 197.
void read_with(reader read, const uint8_t* buf, uint32_t n)
{
    // Each reader first gets a record filled with 0xA5, so a reader that writes part of the record
    // and then refuses is caught by the byte compare against the copy.
    kv_minutiae_record r;
    std::memset(&r, 0xA5, sizeof r);
    const kv_minutiae_record before = r;
    if (read(buf, n, &r) == 0)
        check(r.resolution == 197);
    else
        check(std::memcmp(&r, &before, sizeof r) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20000) return 0;
    const auto n = static_cast<uint32_t>(size);
    // The exact-size heap copy lets AddressSanitizer report any read past n; an empty input still
    // gets a one-byte block, so the pointer is never null.
    auto* buf = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(buf, data, n);

    for (reader read : {kv_fmr_read_v20_a, kv_fmr_read_v30_a, kv_fmr_read_a, kv_fmr_read_v20_b, kv_fmr_read_v30_b,
                        kv_fmr_read_v30_b_alt, kv_fmr_read_b})
        read_with(read, buf, n);

    // A layout B record read back and written again reads the same.
    kv_minutiae_record r{};
    if (kv_fmr_read_b(buf, n, &r) == 0) {
        uint8_t* written = nullptr;
        // The writer's version follows byte 5 of the input; the n > 5 test keeps that index in
        // bounds.
        const bool v30 = n > 5 && buf[5] == '3';
        check((v30 ? kv_fmr_write_v30_b(&r, &written) : kv_fmr_write_v20_b(&r, &written)) == 0);
        // The writer returns no size, so the length is read from the written record's own header,
        // with only 12 bytes declared to the getter.
        const uint32_t length = kv_fmr_get_record_length(written, 12);
        check(kv_fmr_check_header(written, length) == 0);
        kv_minutiae_record again{};
        check(kv_fmr_read_b(written, length, &again) == 0);
        // Only the first count minutiae are compared, since the records were zero-initialised and
        // nothing past count is written.
        check(again.count == r.count && std::memcmp(again.minutiae, r.minutiae, r.count * sizeof(kv_minutia)) == 0);
        std::free(written);
    }
    uint8_t* out = nullptr;
    // The output pointer is reused and is freed only when the conversion succeeded.
    if (kv_fmr_a_to_v20_b(buf, n, 200, &out) == 0) std::free(out);
    if (kv_fmr_a_to_v30_b(buf, n, 200, &out) == 0) std::free(out);

    const uint32_t length = kv_fmr_get_record_length(buf, n);
    uint32_t at = 0;
    // The two-byte extended length field found must lie wholly inside the input.
    if (kv_fmr_find_extended_length(buf, n, &at) == 0) check(at + 2 <= n);
    const kv_status header = kv_fmr_check_header(buf, n);
    // A record that passes the header check has a length field equal to the buffer's size.
    if (header == 0) check(length == n);

    kv_cell_map map{};
    if (kv_fmr_get_block_edff(buf, n, &map) == 0) std::free(map.cells);
    if (kv_fmr_get_block_ed0f(buf, n, &map) == 0) std::free(map.cells);
    if (kv_fmr_get_zonal_quality(buf, n, &map) == 0) std::free(map.cells);
    kv_singular_list cores{}, deltas{};
    if (kv_fmr_get_core_delta(buf, n, &cores, &deltas) == 0) check(cores.count <= 4 && deltas.count <= 4);
    kv_fmr_block block;
    for (uint16_t type : {uint16_t{0x0002}, uint16_t{0x0003}, uint16_t{0xEDFF}, uint16_t{0xED0F}}) {
        // This finder reports success with 1, not 0.
        if (kv_fmr_find_block(buf, n, type, &block) == 1)
            check(block.data >= buf && block.data + block.length <= buf + n);
    }

    // The adders work on records whose length field is their size.
    if (header == 0) {
        // A return of 0 means the input held no 0x0002 block before the adders ran; the count
        // check further down relies on that.
        const int had_core_delta = kv_fmr_find_block(buf, n, 0x0002, &block);
        // The adders take the record by address and may replace it, so they work on a copy of
        // their own.
        uint8_t* rec = static_cast<uint8_t*>(std::malloc(n));
        std::memcpy(rec, buf, n);
        kv_singular_list c{};
        c.count = 2;
        c.entries[0] = {10, 20, {1, 2, 3}, 1};
        uint8_t cells[4] = {0, 50, 100, 200};
        const kv_cell_map grid{0, cells, 2, 2, 10, 12, -1, 300, nullptr};
        if (kv_fmr_add_core_delta(&rec, &c, &c) == 0 && kv_fmr_add_zonal_quality(&rec, &grid, 3) == 0 &&
            kv_fmr_add_block_edff(&rec, &grid) == 0) {
            const uint32_t grown = kv_fmr_get_record_length(rec, 12);
            const kv_status got = kv_fmr_get_core_delta(rec, grown, &cores, &deltas);
            // The same list is passed as cores and deltas, so each reads back with count 2.
            if (had_core_delta == 0) check(got == 0 && cores.count == 2 && deltas.count == 2);
            if (kv_fmr_get_block_edff(rec, grown, &map) == 0) std::free(map.cells);
        }
        std::free(rec);
    }
    std::free(buf);
    return 0;
}

// Fuzz target for the card minutiae conversions: the input as a layout B
// record converted to a card template, and as a card template (or group)
// converted to records of both versions and read into a kv_minutiae_record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20000) return 0;
    const auto n = static_cast<uint32_t>(size);
    auto* buf = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(buf, data, n);

    // Record to card: the template holds at most 128 minutiae.
    uint8_t* card = nullptr;
    uint32_t card_size = 0;
    const uint8_t limit = n ? buf[n - 1] : 0;
    if (kv_fmr_to_card(buf, n, limit, &card, &card_size) == 0) {
        kv_tlv_item item;
        check(kv_bit_find_minutiae(card, card_size, &item) == 0);
        check(item.length % 3 == 0 && item.length / 3 <= 128 && item.length / 3 <= limit);
        kv_minutiae_record r{};
        check(kv_card_to_minutiae_record(card, card_size, &r) == 0);
        check(r.count == item.length / 3);
        std::free(card);
    } else {
        check(card == nullptr);
    }

    // Card to record: the records pass their own header check.
    for (int v30 = 0; v30 < 2; ++v30) {
        uint8_t* rec = nullptr;
        uint32_t rec_size = 0;
        const kv_status s = v30 ? kv_card_to_fmr_v30(buf, n, &rec, &rec_size) : kv_card_to_fmr_v20(buf, n, &rec, &rec_size);
        if (s != 0) {
            check(rec == nullptr);
            continue;
        }
        check(kv_fmr_check_header(rec, rec_size) == 0);
        kv_minutiae_record r{};
        check(kv_fmr_read_b(rec, rec_size, &r) == 0);
        uint8_t* again = nullptr;
        uint32_t again_size = 0;
        if (kv_fmr_to_card(rec, rec_size, 255, &again, &again_size) == 0) std::free(again);
        std::free(rec);
    }
    kv_minutiae_record r;
    std::memset(&r, 0x5A, sizeof r);
    const kv_minutiae_record before = r;
    if (kv_bit_read_minutiae(buf, n, &r) != 0) check(std::memcmp(&r, &before, sizeof r) == 0);
    std::free(buf);
    return 0;
}

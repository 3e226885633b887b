// Template slots as the caller hands them to SearchFinger and UpdateTemplate.
// Input: one option byte, then the slot's type byte, size field and bytes.
// Option bits 0-1: slots in the store (1..3, every one a copy of the input
// slot); bit 2: UpdateTemplate instead of SearchFinger; bit 3: the size field
// is taken from the input as it is, else it is set to the bytes that follow;
// bit 4: SearchFinger in update mode.
// The probe is a fixed synthetic finger, so the verification reaches the
// stored templates. Checks: a size field beyond the slot is refused with 1010
// and nothing is written; outside update mode nothing is read past the
// template (the rest of each slot is poisoned); results are a slot index or
// an export code, and refused calls leave size and update as they were.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../support/synthetic_finger.h"
#include "match/zelfp_mirrel.h"

namespace {

constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
constexpr int kSide = synthetic::kSide;

const std::vector<unsigned char>& Probe()
{
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned short> frame = synthetic::Impression(synthetic::MakeFinger(0), 1.5, -2, 4, 77);
        std::vector<unsigned char> out(frame.size());
        if (convertto8bit(frame.data(), kSide, kSide, out.data()) != 0)
            std::abort();
        return out;
    }();
    return image;
}

bool IsExportCode(int r)
{
    return r == 1010 || r == 1022 || r == 1028 || r == 1033;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (KVAlgorithmInit(12) != 0)
        std::abort();
    (void)Probe();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kSlot - 5)
        return 0;
    const uint8_t option = data[0];
    const int count = 1 + std::min(option & 3, 2);
    const bool update_export = option & 4;
    const bool raw_size = option & 8;
    const bool update_mode = option & 16;
    ++data;
    --size;

    // The slot: type, size field, bytes.
    std::vector<unsigned char> slot(kSlot, 0);
    slot[0] = data[0];
    uint32_t n;
    size_t body = 1;
    if (raw_size && size >= 5) {
        std::memcpy(&n, data + 1, 4);
        body = 5;
    } else {
        n = uint32_t(size - 1);
    }
    const uint32_t le = n;
    slot[1] = uint8_t(le);
    slot[2] = uint8_t(le >> 8);
    slot[3] = uint8_t(le >> 16);
    slot[4] = uint8_t(le >> 24);
    std::memcpy(slot.data() + 5, data + body, size - body);

    std::vector<unsigned char> store(size_t(count) * kSlot);
    for (int i = 0; i < count; ++i)
        std::memcpy(store.data() + size_t(i) * kSlot, slot.data(), kSlot);
    const std::vector<unsigned char> before = store;
    const bool fits = n <= ZELFP_TEMPLATE_MAX_BYTES;
    const bool writes = update_export || update_mode;
    if (fits && !writes)
        for (int i = 0; i < count; ++i)
            ASAN_POISON_MEMORY_REGION(store.data() + size_t(i) * kSlot + 5 + n, kSlot - 5 - n);

    std::vector<unsigned char> image = Probe();
    int out_size = -5, update = 1;
    int r;
    if (update_export)
        r = UpdateTemplate(image.data(), kSide, kSide, store.data(), &out_size);
    else
        r = SearchFinger(image.data(), kSide, kSide, store.data(), &out_size, count, update_mode ? 1 : 0, &update);
    ASAN_UNPOISON_MEMORY_REGION(store.data(), store.size());

    if (!fits) {
        if (r != 1010 || store != before)
            std::abort();
    }
    if (update_export) {
        if (r != 0 && !IsExportCode(r))
            std::abort();
    } else if (!(r >= 0 && r < count) && !IsExportCode(r)) {
        std::abort();
    }
    if (r >= 1000 && (out_size != -5 || update != 1 || store != before))
        std::abort();
    if (!update_export && (r < 0 || r >= count) && store != before)
        std::abort();
    return 0;
}

// Fuzz target for the template update: the input is read as a stored
// multi-template and one fixed new sub-template is brought into it, by the
// grouping strategy (the counter selectors) and, with a member walk that
// finds nothing, by the graph strategy; a multi-template without groups is
// appended to. Invariants: an update that succeeds leaves a multi-template
// that serialises, reads back with the same entries and keeps within its
// capacity; a refused input is not read past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/kv_template.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

kv_status empty_walk(kv_template**, std::uint8_t, const kv_list*, kv_context*, std::uint32_t, std::uint32_t,
                     std::uint8_t* count, kv_match_entry*, kv_model_list)
{
    *count = 0;
    return KV_OK;
}

void run(const std::uint8_t* data, std::size_t size, std::uint8_t mode)
{
    // An owned exact-size copy: AddressSanitizer sees any read past the end.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    kv_template* stored = kv_template_adopt(KV_TEMPLATE_MULTI, copy, static_cast<std::uint32_t>(size), 1, nullptr,
                                            nullptr);
    kv_multitemplate* mt = kv_multitemplate_create_from_template(stored);
    if (mt) {
        mt->updatable = 1;
        switch (mode % 4) {
        case 0: kv_multitemplate_set_select_mode(mt, 2); break;
        case 1: kv_multitemplate_set_select_mode(mt, 4); kv_multitemplate_set_replace_key(mt, 2); break;
        case 2: kv_multitemplate_use_size_callbacks(mt); break;
        default: kv_multitemplate_use_highest_selector(mt); break;
        }
        static const std::uint8_t fresh[] = {0x4B, 0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
        kv_template* add = kv_template_create(KV_TEMPLATE_KEYPOINTS, fresh, sizeof fresh);
        std::uint32_t updated = 0xAA;
        const kv_status s = kv_multitemplate_dynamic_update_with(mt, nullptr, &add, 1, nullptr, mode >> 2,
                                                                 &updated, nullptr, empty_walk);
        if (s == KV_OK) {
            check(updated <= KV_MT_UPDATED_REWRITTEN);
            check(kv_mt_store_count(mt->store) <= KV_MT_MAX_ENTRIES);
            kv_template* out = kv_multitemplate_to_template(mt, 0);
            check(out != nullptr);
            kv_multitemplate* back = kv_multitemplate_create_from_template(out);
            check(back != nullptr);
            check(kv_mt_store_count(back->store) == kv_mt_store_count(mt->store));
            kv_multitemplate_release(back);
            kv_template_release(out);
        }
        kv_template_release(add);
        kv_multitemplate_release(mt);
    }
    kv_template_release(stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the selector and the update flags.
    run(data + 1, size - 1, data[0]);
    return 0;
}

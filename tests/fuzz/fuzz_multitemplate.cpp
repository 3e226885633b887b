// Fuzz target for the multi-template readers: the KVMT store reader (over
// borrowed bytes, whose sub-templates are views, and over an owned copy) and
// the object reader with its header forms, then every read-only operation on
// what they accept. Invariants: views stay inside the input, and read -> write
// -> read -> write gives the same bytes both times.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool same(const kv_template* a, const kv_template* b)
{
    return a && b && kv_template_get_size(a) == kv_template_get_size(b) &&
           std::memcmp(kv_template_get_data(a), kv_template_get_data(b), kv_template_get_size(a)) == 0;
}

// Writes the store, reads the result back and writes that again.
void check_stable(kv_mt_store* store)
{
    kv_template* first = nullptr;
    if (kv_multitemplate_serialize(store, &first) != KV_OK) return;
    check(kv_template_get_size(first) == kv_multitemplate_serialized_size(store));
    kv_mt_store* back = nullptr;
    check(kv_mt_store_parse(first, &back) == KV_OK);
    check(kv_mt_store_count(back) == kv_mt_store_count(store));
    check(back->next_key == store->next_key);
    kv_template* second = nullptr;
    check(kv_multitemplate_serialize(back, &second) == KV_OK);
    check(same(first, second));
    kv_template_release(second);
    kv_mt_store_free(back);
    kv_template_release(first);
}

void check_views(const kv_mt_store* store, const uint8_t* data, size_t size)
{
    for (const kv_mt_item* it = store->entries; it; it = it->next) {
        const uint8_t* p = kv_template_get_data(it->tpl);
        const uint32_t n = kv_template_get_size(it->tpl);
        check(n == 0 || (p >= data && p + n <= data + size));
    }
}

void exercise_object(kv_multitemplate* mt, const kv_template* source)
{
    kv_multitemplate_count_active(mt);
    kv_multitemplate_count_inactive(mt);
    kv_multitemplate_active_percent(mt);
    uint32_t keys[255];
    uint32_t count = 0;
    check(kv_multitemplate_list_active(mt, keys, &count) == KV_OK && count <= kv_mt_store_count(mt->store));
    for (uint32_t n = 0;; ++n) {
        kv_transform* t = nullptr;
        uint8_t group = 0;
        kv_template* sub = kv_multitemplate_get_nth_active(mt, n, &t, &group);
        if (!sub) break;
        kv_transform* found = kv_multitemplate_find_template(mt, sub, &group);
        check(found != nullptr);
        kv_transform_release(found);
        const uint8_t* px = nullptr;
        uint16_t rows = 0, columns = 0;
        kv_template_blob_dimensions(sub, &px, &rows, &columns);
        kv_transform_release(t);
        kv_template_release(sub);
    }
    kv_multitemplate_get_nth_key(source, 0);
    kv_template* converted = nullptr;
    if (kv_multitemplate_convert_to_minutiae(source, KV_TEMPLATE_COMPOSITE, &converted) == KV_OK) {
        kv_mt_store* s = nullptr;
        check(kv_mt_store_parse(converted, &s) == KV_OK);
        kv_mt_store_free(s);
    }
    kv_template_release(converted);

    // The object's own round trip: its serialisation reads back into an
    // object that serialises to the same bytes.
    kv_template* first = kv_multitemplate_to_template(mt, 0);
    if (!first) return;
    kv_multitemplate* back = kv_multitemplate_create_from_template(first);
    check(back != nullptr);
    kv_template* second = kv_multitemplate_to_template(back, 0);
    check(same(first, second));
    check(kv_multitemplate_equal(mt, back) == 1);
    kv_multitemplate_mark_groups(back);
    kv_template_release(second);
    kv_multitemplate_release(back);
    kv_template_release(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) return 0;
    const auto n = static_cast<uint32_t>(size);

    kv_template* borrowed = kv_template_wrap(KV_TEMPLATE_MULTI, data, n);
    if (!borrowed) return 0;
    kv_mt_store* store = nullptr;
    const kv_status s = kv_mt_store_parse(borrowed, &store);
    check((s == KV_OK) == (store != nullptr));
    if (store) {
        check_views(store, data, size);
        check_stable(store);
        kv_mt_store_free(store);
    }

    // An owned copy: the sub-templates are copies, the outcome the same.
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (copy) {
        if (size) std::memcpy(copy, data, size);
        kv_template* owned = kv_template_adopt(KV_TEMPLATE_MULTI, copy, n, 1, nullptr, nullptr);
        if (owned) {
            kv_mt_store* again = nullptr;
            check(kv_mt_store_parse(owned, &again) == s);
            kv_mt_store_free(again);
            kv_template_release(owned);
        } else {
            std::free(copy);
        }
    }

    kv_multitemplate* mt = nullptr;
    if (kv_multitemplate_read(borrowed, &mt) == KV_OK) {
        check(mt->pass_count >= 1 && mt->pass_count <= KV_MT_MAX_PASSES);
        exercise_object(mt, borrowed);
        kv_multitemplate_release(mt);
    }
    kv_template_release(borrowed);
    return 0;
}

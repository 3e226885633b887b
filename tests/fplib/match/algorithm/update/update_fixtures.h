// Fixtures of the template update tests: multi-templates with chosen
// entries, placements and groups, minutiae templates, selection records and
// owners for the counted objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/formats/kv_fmr.h"
#include "core/formats/kv_minutiae_record.h"
#include "core/kv_context.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/update/kv_mt_update.h"
#include "match/multitemplate/kv_multitemplate.h"
#include "match/multitemplate/pose/kv_mt_link.h"

#include "support/owned_handles.h"

namespace upd_test {

using Bytes = std::vector<uint8_t>;

using owned_handles::Context;
using owned_handles::Mt;
using owned_handles::Tpl;
using owned_handles::Xf;

struct RecDeleter {
    void operator()(kv_mt_entry* r) const { kv_mt_entry_free(r); }
};
using Rec = std::unique_ptr<kv_mt_entry, RecDeleter>;

struct LinkDeleter {
    void operator()(kv_mt_link* l) const { kv_mt_link_release(l); }
};
using Link = std::unique_ptr<kv_mt_link, LinkDeleter>;

// An opaque sub-template (no minutiae) of `size` bytes starting with `tag`.
inline Tpl blob(uint8_t tag, uint32_t size = 4)
{
    Bytes b(size, 0x5A);
    b[0] = tag;
    return Tpl(kv_template_create(KV_TEMPLATE_KEYPOINTS, b.data(), size));
}

// A layout A minutiae record template of a height x width image with the
// minutiae at the given (y, x) positions.
inline Tpl minutiae(const std::vector<std::pair<uint16_t, uint16_t>>& at, uint16_t height = 100,
                    uint16_t width = 80)
{
    kv_minutiae_record rec{};
    for (size_t i = 0; i < at.size(); ++i) {
        rec.minutiae[i].y = at[i].first;
        rec.minutiae[i].x = at[i].second;
        rec.minutiae[i].angle = static_cast<uint8_t>(i);
        rec.minutiae[i].type = 1;
        rec.minutiae[i].quality = 60;
    }
    rec.count = static_cast<uint8_t>(at.size());
    rec.height = height;
    rec.width = width;
    rec.resolution = KV_RECORD_RESOLUTION;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kv_fmr_write_v20_a(&rec, &out, &size), KV_OK);
    Tpl t(kv_template_create(KV_TEMPLATE_FMR_A, out, size));
    std::free(out);
    return t;
}

// One stored entry: its template, its placement record (absent when
// nullopt) and its group record (absent when nullopt).
struct EntrySpec {
    uint32_t key;
    kv_template* tpl;
    std::optional<Bytes> placement;
    std::optional<uint8_t> group;
};

inline Bytes placed(int16_t dx, int16_t dy, uint8_t angle, uint8_t flags)
{
    const auto ux = static_cast<uint16_t>(dx);
    const auto uy = static_cast<uint16_t>(dy);
    return {static_cast<uint8_t>(ux >> 8),
            static_cast<uint8_t>(ux),
            static_cast<uint8_t>(uy >> 8),
            static_cast<uint8_t>(uy),
            angle,
            flags};
}

inline Mt multitemplate(uint8_t capacity, const std::vector<EntrySpec>& entries)
{
    Mt mt(kv_multitemplate_create(capacity));
    for (const EntrySpec& e : entries) {
        EXPECT_EQ(kv_mt_store_add_entry(mt->store, e.key, e.tpl), KV_OK);
        if (e.placement) {
            EXPECT_EQ(kv_mt_store_add(mt->store, e.key, KV_MT_ATTR_PLACEMENT, e.placement->data(),
                                      static_cast<uint16_t>(e.placement->size())),
                      KV_OK);
        }
        if (e.group) {
            EXPECT_EQ(kv_mt_store_add(mt->store, e.key, KV_MT_ATTR_GROUP, &*e.group, 1), KV_OK);
        }
    }
    return mt;
}

inline std::vector<uint32_t> keys_of(const kv_multitemplate* mt)
{
    std::vector<uint32_t> keys;
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next)
        keys.push_back(it->key);
    return keys;
}

inline Bytes attr(const kv_multitemplate* mt, uint32_t key, uint32_t id)
{
    uint16_t n = 0;
    const uint8_t* p = kv_mt_store_lookup(mt->store, key, id, &n);
    return p ? Bytes(p, p + n) : Bytes{};
}

inline Bytes bytes_of(const kv_template* t)
{
    return Bytes(kv_template_get_data(t), kv_template_get_data(t) + kv_template_get_size(t));
}

inline Bytes serialised(kv_multitemplate* mt)
{
    Tpl t(kv_multitemplate_to_template(mt, 0));
    return t ? bytes_of(t.get()) : Bytes{};
}

// The key of the entry holding a template whose first byte is tag.
inline uint32_t key_of_tag(const kv_multitemplate* mt, uint8_t tag)
{
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next)
        if (kv_template_get_size(it->tpl) && kv_template_get_data(it->tpl)[0] == tag)
            return it->key;
    return 0;
}

}  // namespace upd_test

// Helpers of the multi-template tests: byte strings, exact-size templates and
// owning handles for the library's counted objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_multitemplate.h"

#include "support/owned_handles.h"

namespace mt_test {

using Bytes = std::vector<uint8_t>;

using owned_handles::Mt;
using owned_handles::Tpl;
using owned_handles::Xf;

struct StoreDeleter {
    void operator()(kv_mt_store* s) const { kv_mt_store_free(s); }
};
using Store = std::unique_ptr<kv_mt_store, StoreDeleter>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A template over a heap buffer of exactly these bytes, owned by the template
// (AddressSanitizer reports any read past the end).
inline Tpl exact(const Bytes& b, uint32_t type = KV_TEMPLATE_MULTI)
{
    auto* buf = static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()));
    if (!b.empty())
        std::memcpy(buf, b.data(), b.size());
    return Tpl(kv_template_adopt(type, buf, static_cast<uint32_t>(b.size()), 1, nullptr, nullptr));
}

inline Tpl make(uint32_t type, const Bytes& b)
{
    return Tpl(kv_template_create(type, b.data(), static_cast<uint32_t>(b.size())));
}

inline Bytes bytes_of(const kv_template* t)
{
    return Bytes(kv_template_get_data(t), kv_template_get_data(t) + kv_template_get_size(t));
}

// KVMT pieces: the 8-byte header, a record, an entry (u16 length in version 1).
inline Bytes kvmt_head(uint8_t version, uint8_t count, uint8_t globals)
{
    return {'K', 'V', 'M', 'T', 0, version, count, globals};
}

inline Bytes record(uint8_t id, const Bytes& data)
{
    return cat({{id, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())}, data});
}

inline Bytes entry(uint8_t version, uint32_t key, uint8_t type, const Bytes& tpl,
                   std::initializer_list<Bytes> records)
{
    Bytes out = be32(key);
    out.push_back(static_cast<uint8_t>(records.size()));
    out.push_back(type);
    const uint32_t n = static_cast<uint32_t>(tpl.size());
    if (version == 1) {
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    } else {
        const Bytes len = be32(n);
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), tpl.begin(), tpl.end());
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The keys of a store in entry order.
inline std::vector<uint32_t> keys_of(const kv_mt_store* s)
{
    std::vector<uint32_t> keys;
    for (const kv_mt_item* it = s ? s->entries : nullptr; it; it = it->next)
        keys.push_back(it->key);
    return keys;
}

inline Bytes attr(const kv_mt_store* s, uint32_t key, uint32_t id)
{
    uint16_t n = 0;
    const uint8_t* p = kv_mt_store_lookup(s, key, id, &n);
    return p ? Bytes(p, p + n) : Bytes{};
}

// The ids of one list in list order.
inline std::vector<uint32_t> ids_of(const kv_mt_store* s, uint32_t key)
{
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    while (kv_mt_store_next_attribute(s, key, &id))
        ids.push_back(id);
    return ids;
}

}  // namespace mt_test

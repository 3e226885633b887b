// Fuzz target for the BER-TLV readers: bounded in-place reads, the path walk,
// the validator, the parser and a parse/encode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/kv_tlv.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// Pre-order walk touching every node's fields, as a reader of the tree would.
void walk(const kv_tlv_node* node, int depth)
{
    for (; node; node = kv_tlv_get_next(node)) {
        check(depth <= KV_TLV_MAX_DEPTH);
        const uint32_t length = kv_tlv_get_length(node);
        if (kv_tlv_is_primitive(node->tag)) {
            volatile uint8_t sink = 0;
            for (uint32_t i = 0; i < length; ++i) sink = sink ^ node->value[i];
        }
        walk(kv_tlv_get_first_child(node), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFF) return 0;
    const auto n = static_cast<uint32_t>(size);

    kv_tlv_item item;
    const uint32_t first = kv_tlv_read_item_bounded(data, &item, n);
    check(first <= n);

    // The first bytes choose a path of tags to look for in the rest.
    if (n >= 4) {
        const uint16_t path[2] = {static_cast<uint16_t>((data[0] << 8) | data[1]),
                                  static_cast<uint16_t>((data[2] << 8) | data[3])};
        for (uint32_t count = 1; count <= 2; ++count) {
            if (kv_tlv_find_path(data + 4, n - 4, path, count, &item)) {
                check(item.value >= data + 4 && item.value + item.length <= data + n);
            }
        }
        kv_tlv_find_tag_in_buffer(data + 4, n - 4, data[0], &item);
    }

    const kv_status valid = kv_tlv_validate(data, n);
    kv_tlv_node* tree = nullptr;
    const kv_status parsed = kv_tlv_parse(data, n, &tree);
    if (valid == 0) check(parsed == 0);  // a valid sequence starts with a parsable element
    if (parsed != 0) {
        check(tree == nullptr);
        return 0;
    }
    walk(tree, 1);

    // Encoding gives shortest forms; parsing that and encoding again is stable.
    uint8_t* encoded = nullptr;
    uint32_t encoded_size = 0;
    check(kv_tlv_encode(tree, &encoded, &encoded_size) == 0);
    check(encoded_size <= first);
    kv_tlv_node* again = nullptr;
    check(kv_tlv_parse(encoded, encoded_size, &again) == 0);
    uint8_t* re_encoded = nullptr;
    uint32_t re_size = 0;
    check(kv_tlv_encode(again, &re_encoded, &re_size) == 0);
    check(re_size == encoded_size && std::memcmp(encoded, re_encoded, re_size) == 0);

    std::free(re_encoded);
    std::free(encoded);
    kv_tlv_free(again);
    kv_tlv_free(tree);
    return 0;
}

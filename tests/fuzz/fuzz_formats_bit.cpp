// Fuzz target for the biometric information template readers and builders:
// finders, checking and splitting, removing the image, the part lookup of
// composite templates, and the builders fed with the input as their template.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/formats/kv_bit.h"
#include "core/kv_template.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

const uint8_t* g_begin;
const uint8_t* g_end;

// Every item handed out lies inside the input.
void inside(const kv_tlv_item& item)
{
    if (!item.value) return;
    check(item.value >= g_begin && item.value + item.length <= g_end);
}

void touch(const uint8_t* p, uint32_t n)
{
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < n; ++i) sink = sink ^ p[i];
}

// A builder's output is a template or group that parses again.
void built(kv_status s, uint8_t* out, uint32_t size)
{
    if (s != 0) {
        check(out == nullptr);
        return;
    }
    kv_tlv_node* tree = nullptr;
    check(kv_tlv_parse(out, size, &tree) == 0);
    kv_tlv_free(tree);
    std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x10000) return 0;
    const auto n = static_cast<uint32_t>(size);
    // An exact heap copy, so that a read past the end is reported.
    auto* buf = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(buf, data, n);
    g_begin = buf;
    g_end = buf + n;

    kv_tlv_item item;
    const uint32_t whole = kv_bit_is_template(buf, n);
    check(whole <= n);
    for (uint16_t tag : {uint16_t{0x81}, uint16_t{0x82}, uint16_t{0x90}, uint16_t{0x92}, uint16_t{0x94}, uint16_t{0xC1}, uint16_t{0xC2}}) {
        for (int header = 0; header < 2; ++header)
            if (kv_bit_find_data_object(buf, n, header, tag, &item) == 0) inside(item);
    }
    if (kv_bit_find_minutiae(buf, n, &item) == 0) inside(item);
    const uint16_t path[2] = {0xA2, 0xC5};
    if (kv_bit_find_path(buf, n, path, 2, &item) == 0) inside(item);

    kv_tlv_item tpl, c1, c2, c3;
    if (kv_bit_parse(buf, n, &tpl, &c1, &c2, &c3) == 0) {
        inside(tpl);
        inside(c1);
        inside(c2);
        inside(c3);
        check(tpl.length > 0);
    }
    uint8_t* out = nullptr;
    uint32_t out_size = 0;
    const kv_status removed = kv_bit_remove_c2(buf, n, &out, &out_size);
    if (removed == 0) {
        // The rest is still a template or group, one image object shorter.
        check(kv_bit_parse(out, out_size, nullptr, nullptr, nullptr, nullptr) == 0);
        check(out_size < n);
        std::free(out);
    } else {
        check(out == nullptr);
    }

    // The part lookup over the input as a composite and as a whole template.
    for (uint32_t type : {67u, 78u}) {
        kv_template* t = kv_template_wrap(type, buf, n);
        for (uint32_t wanted : {2u, 66u, 67u, 73u, 77u, 78u, 79u, 83u, 85u, 80u}) {
            const uint8_t* part = nullptr;
            uint32_t part_size = 0;
            if (kv_template_get_part(t, wanted, &part, &part_size) == 0 && part) {
                check(part >= buf && part + part_size <= buf + n);
                touch(part, part_size);
            }
            kv_template_has_part(t, wanted);
        }
        kv_template_release(t);
    }

    // Builders with the input as their template.
    uint8_t cells_a[6] = {1, 2, 3, 4, 5, 6}, cells_b[6] = {6, 5, 4, 3, 2, 1};
    uint8_t ext[54];
    for (int i = 0; i < 54; ++i) ext[i] = static_cast<uint8_t>(i * 37);
    const kv_cell_map a{0, cells_a, 2, 3, 16, 16, 1, 2, ext};
    const kv_cell_map b{0, cells_b, 2, 3, 16, 16, 3, 4, ext};
    const uint8_t pixels[6] = {9, 8, 7, 6, 5, 4};
    const uint8_t value[3] = {1, 2, 3};
    built(kv_bit_add_data_object(buf, n, 0xCA, value, 3, &out, &out_size), out, out_size);
    built(kv_bit_group_with_grid(buf, n, &a, &b, &out, &out_size), out, out_size);
    built(kv_bit_rebuild_ex(buf, n, &a, &b, pixels, 2, 3, 1, 7, &out, &out_size), out, out_size);

    kv_minutiae_record record{};
    record.count = n < 255 ? static_cast<uint8_t>(n) : 255;
    for (int i = 0; i < record.count; ++i) {
        record.minutiae[i].quality = buf[i];
        record.minutiae[i].kind = static_cast<uint8_t>(i);
    }
    auto* owned = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(owned, buf, n);
    if (kv_bit_add_quality(&owned, n, &record, &out_size) == 0) {
        check(kv_bit_is_template(owned, out_size) == out_size);
    }
    std::free(owned);
    std::free(buf);
    return 0;
}

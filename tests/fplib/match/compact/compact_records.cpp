/*
 * Builds the encoded card records and synthetic minutiae sets that the compact matcher's tests
 * feed in. write_card turns a CardRecord into a 7F2E tree through the kv_tlv encoder and returns a
 * copy of the encoded bytes. scatter produces a repeatable spaced-out set, and rotate_shift moves
 * it with the matcher's fixed-point trigonometry. Exact holds the bytes passed to the matcher.
 */
#include "fplib/match/compact/compact_records.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "core/kv_fixed.h"
#include "core/kv_tlv.h"

namespace compact_test {

namespace {
constexpr uint8_t kMarker[4] = {0x98, 0xEC, 0x15, 0xE1};
}

Bytes write_card(const CardRecord& record)
{
    // Three bytes per minutia in order x, y, direction; the direction byte is written whole, not
    // masked to six bits.
    Bytes minutiae;
    for (const CardMinutia& m : record.minutiae) {
        minutiae.push_back(m.x);
        minutiae.push_back(m.y);
        minutiae.push_back(m.direction);
    }
    Bytes quality;
    if (record.quality) {
        quality.assign(kMarker, kMarker + 4);
        quality.insert(quality.end(), record.quality->begin(), record.quality->end());
    }
    kv_tlv_node* root = kv_tlv_node_create(0x7F2E, 0, nullptr);
    kv_tlv_node* m_parent = root;
    kv_tlv_node* q_parent = root;
    if (record.nested) {
        // Nested records put the minutiae element under A1 and the quality element under A2, both
        // under the 7F2E root.
        m_parent = kv_tlv_node_create(0xA1, 0, nullptr);
        q_parent = kv_tlv_node_create(0xA2, 0, nullptr);
        kv_tlv_append_child(root, m_parent);
    }
    kv_tlv_append_child(
        m_parent,
        kv_tlv_node_create(record.minutiae_tag, static_cast<uint32_t>(minutiae.size()), minutiae.data()));
    if (record.quality) {
        kv_tlv_append_child(q_parent,
                            kv_tlv_node_create(0x82, static_cast<uint32_t>(quality.size()), quality.data()));
        if (record.nested)
            kv_tlv_append_child(root, q_parent);
    } else if (record.nested) {
        // A2 is attached only when it gets a quality child, so an empty one is freed here; A1 goes
        // with the root.
        kv_tlv_free(q_parent);
    }
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kv_tlv_encode(root, &out, &size), 0);
    Bytes bytes(out, out + size);
    std::free(out);
    kv_tlv_free(root);
    return bytes;
}

Bytes plain_quality(size_t count)
{
    return Bytes(count, 0xF0);
}

std::vector<CardMinutia> scatter(uint32_t seed, int n, int x0, int y0, int w, int h)
{
    std::vector<CardMinutia> out;
    // Linear congruential generator; next draws from the bits above the low eight, so the same
    // seed always gives the same sequence.
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    while (static_cast<int>(out.size()) < n) {
        const int x = x0 + static_cast<int>(next(static_cast<uint32_t>(w)));
        const int y = y0 + static_cast<int>(next(static_cast<uint32_t>(h)));
        bool close = false;
        for (const CardMinutia& m : out)
            close = close || (m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) < 64;
        // Drawn before the check, so each candidate takes three draws whether kept or not.
        const uint8_t direction = static_cast<uint8_t>(next(64));
        if (!close)
            out.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), direction});
    }
    return out;
}

std::vector<CardMinutia> rotate_shift(const std::vector<CardMinutia>& in, int angle, int dx, int dy)
{
    const int32_t c = kv_cos8(angle);
    const int32_t s = kv_sin8(angle);
    std::vector<CardMinutia> out;
    for (const CardMinutia& m : in) {
        // The sine table scales by 16384, so each product is shifted back by 14 separately.
        const int32_t x = ((c * m.x) >> 14) - ((s * m.y) >> 14) + dx;
        const int32_t y = ((s * m.x) >> 14) + ((c * m.y) >> 14) + dy;
        EXPECT_TRUE(x >= 0 && x <= 255 && y >= 0 && y <= 255) << "rotated minutia leaves the byte range";
        // Positions turn one way in the card's angle convention, directions
        // the same way: the matcher reads the difference A - B as the angle.
        out.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                       static_cast<uint8_t>((m.direction - angle / 4) & 63)});
    }
    return out;
}

Exact::Exact(const Bytes& b) : storage(b)
{
    // Requests capacity equal to size, so the buffer ends at the last byte.
    storage.shrink_to_fit();
}

}  // namespace compact_test

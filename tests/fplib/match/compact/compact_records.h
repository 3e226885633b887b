// Card minutiae records written by hand for the compact matcher's tests, and
// synthetic minutiae sets to fill them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace compact_test {

using Bytes = std::vector<uint8_t>;

// A card minutia as stored: position and 6-bit direction (1/64 turn), plus
// the bits above it.
struct CardMinutia {
    uint8_t x;
    uint8_t y;
    uint8_t direction;  // low six bits used
};

struct CardRecord {
    std::vector<CardMinutia> minutiae;
    // Quality element content after its marker; none for no element.
    std::optional<Bytes> quality;
    bool nested = false;           // 7F2E/A1/81 (and 7F2E/A2/82) instead of 7F2E/81
    uint16_t minutiae_tag = 0x81;  // 0x90 is the other tag of the element
};

// Encodes 7F2E { minutiae element [, quality element] } with the marker
// 98 EC 15 E1 in front of the quality bytes.
Bytes write_card(const CardRecord& record);
// One quality byte of 0xF0 per minutia (class 15, kind 0): the same minutiae
// with the quality flag set.
Bytes plain_quality(size_t count);

// n minutiae spread over [x0, x0 + w) x [y0, y0 + h), at least 8 units
// apart, with random directions; the same seed gives the same set.
std::vector<CardMinutia> scatter(uint32_t seed, int n, int x0, int y0, int w, int h);

// The set rotated by `angle` byte units (a multiple of 4) and shifted, with
// the same integer arithmetic the matcher uses to state its alignment.
std::vector<CardMinutia> rotate_shift(const std::vector<CardMinutia>& in, int angle, int dx, int dy);

// A heap copy of exactly the given bytes, so that AddressSanitizer reports any
// read past the end.
struct Exact {
    explicit Exact(const Bytes& b);
    std::vector<uint8_t> storage;
    const uint8_t* data() const { return storage.data(); }
    uint32_t size() const { return static_cast<uint32_t>(storage.size()); }
};

}  // namespace compact_test

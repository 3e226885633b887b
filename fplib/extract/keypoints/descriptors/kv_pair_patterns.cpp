// The pair-test pattern tables.
//
// P2 is fixed in full. P16, P8 and the first half of P32 are fixed in their
// first six pairs; the remaining pairs are completed by one rule, evaluated
// at compile time with integer arithmetic:
//
//   A xorshift32 generator (x ^= x << 13; x ^= x >> 17; x ^= x << 5) starts
//   from the table's seed. Each offset is drawn as 2 * (x mod 15) - 14, an
//   even value in -14..14, dx before dy. A point is kept only when
//   dx^2 + dy^2 <= 196, the disc that holds every point of P2, so a rotated
//   point never reaches further than P2's do; a pair is kept only when its
//   two points differ. Points are drawn until the table is full.
//
// The second half of P32 is its first half turned by half a turn: pair
// 64 + i is pair i with all four offsets negated.
#include "extract/keypoints/descriptors/kv_pair_patterns.h"

#include <cstddef>

namespace {

template <size_t Pairs, size_t Given>
constexpr std::array<int8_t, Pairs * 4> complete(const int8_t (&given)[Given * 4], uint32_t seed)
{
    std::array<int8_t, Pairs * 4> t{};
    for (size_t k = 0; k < Given * 4; ++k)
        t[k] = given[k];
    uint32_t x = seed;
    auto offset = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return int(2 * (x % 15)) - 14;
    };
    auto point = [&offset](int& dx, int& dy) {
        do {
            dx = offset();
            dy = offset();
        } while (dx * dx + dy * dy > 196);
    };
    for (size_t p = Given; p < Pairs; ++p) {
        int dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
        do {
            point(dx1, dy1);
            point(dx2, dy2);
        } while (dx1 == dx2 && dy1 == dy2);
        t[4 * p] = int8_t(dx1);
        t[4 * p + 1] = int8_t(dy1);
        t[4 * p + 2] = int8_t(dx2);
        t[4 * p + 3] = int8_t(dy2);
    }
    return t;
}

constexpr int8_t kP16Given[6 * 4] = {-2, -12, 10, 4, -12, -6, -4, -6, 2, 10, 12, 0,
                                     -6, -2, 6, 8, -10, -2, -10, 6, -12, -4, 8, 10};
constexpr int8_t kP8Given[6 * 4] = {-6, -10, -6, -6, 2, -10, 4, 4, -8, -6, -6, 2,
                                    -4, -6, -4, -2, 6, 8, 6, 12, -6, -2, -4, 12};
constexpr int8_t kP32Given[6 * 4] = {-2, -12, 10, 4, 2, 10, 12, 0, 2, 8, 2, -10,
                                     -4, 6, -2, -4, 2, -12, 12, -6, 10, 8, 10, -6};

constexpr kv_pair_table_128 turned_half(const kv_pair_table_64& first)
{
    kv_pair_table_128 t{};
    for (size_t k = 0; k < first.size(); ++k) {
        t[k] = first[k];
        t[first.size() + k] = int8_t(-first[k]);
    }
    return t;
}

}  // namespace

// clang-format off
constexpr kv_pair_table_128 kv_pattern_p2 = {
     -6, -10,  -6,  12,   0,   8,  10,   8, -10,  -8,   6, -12,   4,   8,   4,  12,   8,  -8,   8,   6,   8,  -6,   8,  -2,  -6,   0,   6, -12,  -6,   4,   6,  -2,
    -10,   8,   0,  -8, -10,   4,  -6,  10, -10,  -2, -10,   4, -12,   6,  -4,  -6,   6, -10,   6,  10,  -8, -10,   2, -10,   2,  12,   4,   8,   2,   4,  12,   0,
     -8,  10,   2,   8,   2,   8,  14,   0,  -6,  -6,  -6,   6,   4,  -8,   4,  10,  -2,   8,   8, -10, -12,  -2,  -2,  -2,  10,  -4,  10,   2,  -4, -12,  -4,  12,
      2,  -6,   2,  10,   0,   2,   0,  14,   2,   8,   2,  12,  -8,   0,  -8,   6,  -2,  -8,  -2,   6,   0,  14,  10,  -8, -10,  -8,  10,   6, -10,  -6,   0, -14,
      0, -14,   0,  -6, -14,   0,  -4,  10,  -6, -12,  -6,  -4,  12,  -4,  12,   6,   6,  -4,   6,   4, -12,  -6, -12,  -2, -10,   4, -10,   8,  -2, -12,  -2,  -8,
    -12,  -6,  -4,   6,  10,  -8,  10,  -4,   8,  -2,   8,   4,   0,   4,   0,   8,   2,  -4,   2,   6,  -8,  -4,  -8,   0,   8,  -4,   8,   0,  -4, -12,  -4,  -8,
     -8,   4,  -8,   8,   6,   4,   6,  12,   2,  -2,   2,   2,   4,  -6,  12,   4, -12,   0, -12,   4,   0,  -4,   0,  10,  -6,  -2,  -6,   2,  -2, -12,   6,   4,
     12,  -6,  12,   0,  -4,  -4,  -4,   4, -12,   2, -12,   6, -12,  -4, -12,   0,  -2,  -2,  -2,   2,   0, -10,   0,   8,  -6,   6,  -6,  10,   4,  -2,   4,   2,
      2, -10,   2,  -6,   4,  -4,   4,   6,   2,  -8,   2,   6,  -8,  -6,  -8,  -2,   4, -12,   4,  -8,  -2,   8,  -2,  12,   0,  -8,   0,  -4,  10,   0,  10,   4,
      6,  -8,   6,  -4, -12,  -6,   6,   8,   4, -12,  12,  -6,   0,  -6,   0,   2,   0,   0,   0,   4,   8, -10,   8,  -6,   6,   2,   6,   6, -12,   4,   6,  -8,
    -12,   2,  -4,  12,   4,  12,  12,  -2,  -4,   8,  -4,  12, -10,  -6, -10,   0,  -8,  -8,  -8,   4,  -6,  -8,  12,  -4,  -2,   4,  -2,   8,  10,   2,  10,   6,
      2,   8,  10,   8,  -2,  -4,  -2,   6, -10,  -8, -10,  -4,  -6,   0,  -6,   4,   0, -12,   8,  10,  -8, -10,   0, -14,   8,   2,   8,   8,  -8,  10,   0,  12,
    -10,  -2,  10,  -4,   6,   0,  14,   0, -14,   0,  -6,   0,   0, -14,   8, -10, -10,   8,  -2,  10,  -2,  -4,  -2,   0,   6,  -6,   6,   0,  -4,  -8,  -4,  -4,
      2,  -8,  10,  -6,  -6,   2,  -6,   8,  -8, -10,  -8,  -6,   4, -10,   4,  -4,   8,   6,   8,  10,  -8, -10,  -2, -10,   0,  10,   8,   8,  -4,   4,  -4,  10,
     -2,  12,  12,   6,  -4,  -6,  -4,  -2,  -2, -10,  12,  -6,  -2,   0,  -2,   4,  -4,  12,   4,  12,   0,  -4,   8,  -6,  -4, -12,   4, -12,   2,  -6,   2,   0,
      0,   4,   8,   0,  -4,   2,  -4,   6,   4,  -6,   4,  -2, -12,  -6,  12,   4,  -8,   8,   8,  -8,  -4,   8,   4,   6,  -2,  -2,   2,   6,  -4,  -6,   4,  -6,
};
// clang-format on

constexpr kv_pair_table_64 kv_pattern_p16 = complete<64, 6>(kP16Given, 0x16161616u);
constexpr kv_pair_table_128 kv_pattern_p8 = complete<128, 6>(kP8Given, 0x08080808u);
constexpr kv_pair_table_128 kv_pattern_p32 = turned_half(complete<64, 6>(kP32Given, 0x32323232u));

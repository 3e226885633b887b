// Filter banks of the ridge enhancement: the reference rows, peaks and zero
// frequencies of the masks, the banks' largest gains, the shape of a band
// (direction, radius falling with the period class, Hermitian columns), the
// class mappings and the run-length code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/enhance/kv_rle.h"
#include "image/enhance/kv_stft_bank.h"

namespace {

// Decodes one mask's gains into a fresh buffer of bank.entries bytes; if kv_stft_mask refuses the
// class or orientation, the failure is recorded with both indices and the buffer is still
// returned.
std::vector<uint8_t> mask(const kv_stft_bank& bank, int c, int o)
{
    std::vector<uint8_t> g(size_t(bank.entries));
    EXPECT_TRUE(kv_stft_mask(bank, c, o, g.data())) << c << " " << o;
    return g;
}

// Where a mask's largest gain lies: row v and column u of the half spectrum, the gain, and whether
// that gain occurs only once.
struct Peak {
    int v, u, gain;
    bool unique;
};

// Scans in index order, so the first entry with the largest gain wins and any later tie clears
// unique. Example: n = 16 gives h = 9, and index 50 becomes v = 5, u = 5.
Peak peak_of(const kv_stft_bank& bank, const std::vector<uint8_t>& g)
{
    // A half spectrum has n / 2 + 1 columns per row (9 for 16 points, 17 for 32), which makes
    // bank.entries equal to n * h.
    const int h = bank.n / 2 + 1;
    // Starting at gain -1 makes the first entry always replace this peak, even when every gain is
    // 0.
    Peak p{0, 0, -1, true};
    for (int i = 0; i < bank.entries; ++i) {
        if (g[size_t(i)] > p.gain)
            p = {i / h, i % h, g[size_t(i)], true};
        else if (g[size_t(i)] == p.gain)
            p.unique = false;
    }
    return p;
}

// Pins chosen masks to fixed numbers: the peak's place and value, the zero-frequency gain and,
// where given, the whole row v = 0.
TEST(StftBank, ReferenceMasks)
{
    struct Case {
        const kv_stft_bank* bank;
        int c, o;
        int v, u, peak;  // the largest gain and where it lies
        int dc;
        std::vector<int> row0;  // empty: not checked
    } cases[] = {
        {&kv_stft_bank16, 0, 0, 0, 8, 232, 0, {0, 1, 7, 26, 69, 133, 194, 225, 232}},
        {&kv_stft_bank16, 0, 4, 5, 5, 190, 0, {}},
        {&kv_stft_bank16, 0, 8, 8, 0, 232, 0, {}},
        {&kv_stft_bank16, 5, 0, 0, 3, 197, 28, {28, 58, 137, 197, 168, 85, 26, 5, 1}},
        {&kv_stft_bank16, 10, 0, 0, 2, 204, 124, {124, 161, 204, 167, 82, 24, 4, 0, 0}},
        {&kv_stft_bank32,
         0,
         0,
         0,
         6,
         198,
         72,
         {72, 79, 99, 128, 158, 184, 198, 196, 179, 150, 116, 82, 54, 32, 18, 9, 4}},
        {&kv_stft_bank32,
         5,
         0,
         0,
         3,
         197,
         71,
         {71, 98, 157, 197, 178, 115, 53, 18, 4, 1, 0, 0, 0, 0, 0, 0, 0}},
        {&kv_stft_bank32,
         10,
         0,
         0,
         2,
         201,
         122,
         {122, 158, 201, 164, 80, 23, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bank->n << "-point c " << k.c << " o " << k.o);
        const std::vector<uint8_t> g = mask(*k.bank, k.c, k.o);
        const Peak p = peak_of(*k.bank, g);
        EXPECT_EQ(p.gain, k.peak);
        EXPECT_EQ(p.v, k.v);
        EXPECT_EQ(p.u, k.u);
        EXPECT_TRUE(p.unique);
        // g[0] is the zero-frequency gain.
        EXPECT_EQ(g[0], k.dc);
        for (size_t u = 0; u < k.row0.size(); ++u)
            EXPECT_EQ(g[u], k.row0[u]) << "u " << u;
    }
}

// The largest gain over every class and orientation mask of a bank: 255 for the 16-point bank, 212
// for the 32-point one.
TEST(StftBank, LargestGains)
{
    for (const auto& [bank, largest] : {std::pair{&kv_stft_bank16, 255}, std::pair{&kv_stft_bank32, 212}}) {
        int most = 0;
        for (int c = 0; c < KV_STFT_PERIOD_CLASSES; ++c)
            for (int o = 0; o < KV_STFT_ORIENT_MASKS; ++o)
                most = std::max(most, peak_of(*bank, mask(*bank, c, o)).gain);
        EXPECT_EQ(most, largest) << bank->n;
    }
}

// The offsets table runs from 0 to code_size, and each mask's slice of the code must decode using
// exactly its own bytes, since kv_rle_decode returns the count of bytes it read.
TEST(StftBank, EveryMaskDecodesToItsSpectrumSize)
{
    for (const kv_stft_bank* bank : {&kv_stft_bank16, &kv_stft_bank32}) {
        EXPECT_EQ(bank->entries, bank->n * (bank->n / 2 + 1));
        EXPECT_EQ(bank->offsets[0], 0u);
        EXPECT_EQ(bank->offsets[KV_STFT_MASKS], bank->code_size);
        std::vector<uint8_t> g(size_t(bank->entries));
        for (int i = 0; i < KV_STFT_MASKS; ++i) {
            const size_t size = bank->offsets[i + 1] - bank->offsets[i];
            EXPECT_EQ(kv_rle_decode(bank->code + bank->offsets[i], size, g.data(), g.size()), size) << i;
        }
    }
}

TEST(StftBank, BandsFollowDirectionAndPeriod)
{
    for (const kv_stft_bank* bank : {&kv_stft_bank16, &kv_stft_bank32}) {
        const int n = bank->n, h = n / 2 + 1;
        for (int c = 0; c < KV_STFT_PERIOD_CLASSES; ++c) {
            // The zero frequency is passed alike in every direction.
            const uint8_t dc = mask(*bank, c, 0)[0];
            // Starting very large lets the first class pass the check on radius.
            double previous_radius = 1e9;
            for (int o = 0; o < KV_STFT_ORIENT_MASKS; ++o) {
                SCOPED_TRACE(testing::Message() << n << "-point c " << c << " o " << o);
                const std::vector<uint8_t> g = mask(*bank, c, o);
                EXPECT_EQ(g[0], dc);
                // Conjugate entries of the columns u = 0 and u = N/2 agree.
                for (int v = 1; v < n / 2; ++v)
                    for (int u : {0, n / 2})
                        EXPECT_EQ(g[size_t(v * h + u)], g[size_t((n - v) * h + u)]) << v << "," << u;
                // The peak lies within half a class of the class's direction.
                const Peak p = peak_of(*bank, g);
                // Rows above n / 2 are negative frequencies, so v - n is used. Radians times 128 /
                // pi give byte-angle units, in which class o is centred on 8 * o. Example: v = 5,
                // u = 5 gives pi / 4, which is 32, so o = 4.
                const double angle = std::atan2(double(p.v > n / 2 ? p.v - n : p.v), double(p.u)) * 128 /
                                     M_PI;
                // A peak at the zero frequency has no direction, so it is not checked.
                if (p.v != 0 || p.u != 0) {
                    EXPECT_LE(std::abs(angle - 8 * o), 8.0) << p.v << "," << p.u;
                }
                if (o == 0) {
                    // Along the axis the band's peak moves inwards as the
                    // period grows.
                    const double radius = std::hypot(double(p.v), double(p.u));
                    EXPECT_LE(radius, previous_radius);
                    previous_radius = radius;
                }
            }
        }
    }
}

// For o from 9 to 15 the mask must equal the one for 16 - o with row v read from row (n - v) % n.
// Row 0 maps onto itself.
TEST(StftBank, MirroredOrientations)
{
    for (const kv_stft_bank* bank : {&kv_stft_bank16, &kv_stft_bank32}) {
        const int n = bank->n, h = n / 2 + 1;
        for (int o = 9; o < 16; ++o) {
            const std::vector<uint8_t> stored = mask(*bank, 3, 16 - o);
            const std::vector<uint8_t> mirrored = mask(*bank, 3, o);
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < h; ++u)
                    ASSERT_EQ(mirrored[size_t(v * h + u)], stored[size_t(((n - v) % n) * h + u)]) << o;
        }
    }
    std::vector<uint8_t> g(32 * 17);
    // Class 11, orientation 16 and class -1 lie outside the bank, so kv_stft_mask returns false
    // for each.
    EXPECT_FALSE(kv_stft_mask(kv_stft_bank32, 11, 0, g.data()));
    EXPECT_FALSE(kv_stft_mask(kv_stft_bank32, 0, 16, g.data()));
    EXPECT_FALSE(kv_stft_mask(kv_stft_bank32, -1, 0, g.data()));
}

// Periods up to 5 give class 0, and from 6 the class is the period minus 5, held at 10 from period
// 15 on. Class o covers angles 8o - 4 to 8o + 3, taken modulo 128, so angle 130 falls in class 0.
TEST(StftBank, ClassMappings)
{
    struct PeriodCase {
        int period, c;
    } periods[] = {{0, 0}, {4, 0}, {5, 0}, {6, 1}, {15, 10}, {16, 10}, {255, 10}};
    for (const PeriodCase& p : periods)
        EXPECT_EQ(kv_stft_period_class(p.period), p.c) << p.period;
    struct AngleCase {
        int first, last, o;
    } angles[] = {{0, 3, 0},     {4, 11, 1},    {12, 19, 2},    {60, 67, 8},  {116, 123, 15},
                  {124, 131, 0}, {132, 139, 1}, {244, 251, 15}, {252, 255, 0}};
    for (const AngleCase& a : angles)
        for (int angle = a.first; angle <= a.last; ++angle)
            EXPECT_EQ(kv_stft_orient_class(uint8_t(angle)), a.o) << angle;
}

TEST(RunLengthCode, RoundTrip)
{
    // The fixed seed makes the random inputs the same on every run.
    std::mt19937 gen(7);
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0},
        {5},
        {0, 7, 0},
        std::vector<uint8_t>(300, 0),  // zero runs longer than one control byte
        std::vector<uint8_t>(300, 9),  // literal runs likewise
    };
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> v(size_t(gen() % 600));
        for (auto& b : v)
            b = gen() % 3 ? uint8_t(0) : uint8_t(gen());
        inputs.push_back(v);
    }
    for (const auto& in : inputs) {
        // A null output with capacity 0 only measures the size of the code.
        const size_t size = kv_rle_encode(in.data(), in.size(), nullptr, 0);
        std::vector<uint8_t> code(size);
        ASSERT_EQ(kv_rle_encode(in.data(), in.size(), code.data(), code.size()), size);
        // Every code ends in a 0 byte.
        EXPECT_EQ(code.back(), 0);
        // Filling with 0xEE first shows any byte the decoder leaves unwritten.
        std::vector<uint8_t> out(in.size(), 0xEE);
        EXPECT_EQ(kv_rle_decode(code.data(), code.size(), out.data(), out.size()), size);
        EXPECT_EQ(out, in);
        // A buffer one byte short of the code must make the encoder return 0.
        if (size > 1) {
            EXPECT_EQ(kv_rle_encode(in.data(), in.size(), code.data(), size - 1), 0u) << "too small";
        }
    }
}

// In these codes a control byte below 0x80 stands for that many zeros, 0x80 + k is followed by k
// literal bytes, and 0 ends the code. Decoding returns the bytes it read, or 0 unless the output
// is filled exactly.
TEST(RunLengthCode, MalformedCodeIsRefused)
{
    // Each case must produce exactly four bytes. Example: {0x82, 1, 2, 0x02, 0x00} gives two
    // literals and two zeros, and reads 5 bytes.
    uint8_t out[4];
    struct Case {
        std::vector<uint8_t> code;
        size_t expected;
    } cases[] = {
        {{0x04, 0x00}, 2},                    // four zeros
        {{0x82, 1, 2, 0x02, 0x00}, 5},        // two literals, two zeros
        {{0x82, 1, 2, 0x02, 0x00, 0x55}, 5},  // bytes after the end are not read
        {{0x03, 0x00}, 0},                    // ends short of the size
        {{0x05, 0x00}, 0},                    // runs past the size
        {{0x84, 1, 2, 3}, 0},                 // literals cut off
        {{0x04}, 0},                          // no end byte
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv_rle_decode(c.code.data(), c.code.size(), out, 4), c.expected);
}

}  // namespace

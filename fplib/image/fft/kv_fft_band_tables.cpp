// The band filters' gain tables, generated at compile time from radial
// profiles with exact integer arithmetic.
//
// Design. Every table is radial: the gain of entry (v, u) is a function of
// the squared radius s = u^2 + v'^2 (v' = v, or N - v for the lower half, so
// row v equals row N - v). Each profile is a list of knots (s, gain); between
// two knots the gain is interpolated linearly in s, rounded to nearest
// (halves up), and beyond the last knot it is 0, which is the cut-off. No
// square root is needed and the interpolation never leaves the range of its
// two knots, so no entry exceeds 255.
//
// 64-point tables: the knots sit at the whole radii 0, 1, ..., R (s = r^2),
// so row 0 (and column 0) of a table reads its profile exactly: the printed
// rows are the profiles, R is the last non-zero column of row 0 and the
// first 255 is the peak radius. Where the printed rows stop, the profiles
// continue the same band shape: the rise of the 374, 397, 547 and 667 classes
// follows the Gaussian high-pass 1 - exp(-r^2 / x) that fits their printed
// first entries (x = 24, 21.2, 11.15 and 7.5, scaled to reach 255 exactly at
// the peak), and the fall after the peak is a raised cosine from half a
// column after the peak to just beyond the cut-off column, the shape that the
// printed 508 row follows; the 250 tail continues its printed 251, 243 with
// the same cosine widened to reach column 29. The 339 class has the printed
// plateau (253..255 over columns 11..16, 255 first at 14) and ends with 4 at
// column 32: its only entry in row 32 is column 0, because every other entry
// of that row lies beyond radius 32.
//
// 32-point tables: knots at the whole radii plus one knot at the printed peak
// entry, so the peak of 255 is reached there and nowhere else: s = 29 (2, 5)
// for 500 dpi, s = 64 (0, 8) for 363 and s = 53 (2, 7) for 420. The 500
// profile is its printed row 0; the 363 and 420 profiles are the 500 shape
// stretched to their peaks and cut-offs, rising from their printed means (93
// and 56). Their last knots (radius 10, 15 and 14) make rows 11..21, row 16
// and rows 15..17 the all-zero rows.
#include "image/fft/kv_fft_band_tables.h"

#include <cstddef>

namespace {

struct Knot {
    int32_t s;  // squared radius
    int32_t g;  // gain
};

template <size_t K>
using Profile = std::array<Knot, K>;

// Knots at whole radii 0..K-1 from a row of gains.
template <size_t K>
constexpr Profile<K> whole_radii(const std::array<int32_t, K>& gains)
{
    Profile<K> p{};
    for (size_t r = 0; r < K; ++r)
        p[r] = {int32_t(r * r), gains[r]};
    return p;
}

template <size_t K>
constexpr uint8_t gain_at(const Profile<K>& p, int32_t s)
{
    if (s > p[K - 1].s)
        return 0;
    size_t k = 0;
    while (p[k + 1].s < s)
        ++k;
    const Knot a = p[k], b = p[k + 1];
    if (s == a.s)
        return uint8_t(a.g);
    const int32_t span = b.s - a.s;
    return uint8_t((a.g * (b.s - s) + b.g * (s - a.s) + span / 2) / span);
}

template <int N, size_t K>
constexpr std::array<uint8_t, size_t(N) * (N / 2 + 1)> make_table(const Profile<K>& p)
{
    std::array<uint8_t, size_t(N) * (N / 2 + 1)> t{};
    for (int v = 0; v < N; ++v) {
        const int32_t vv = v <= N / 2 ? v : N - v;
        for (int u = 0; u <= N / 2; ++u)
            t[size_t(v * (N / 2 + 1) + u)] = gain_at(p, u * u + vv * vv);
    }
    return t;
}

// 64-point profiles: gains at radius 0, 1, 2, ... up to the cut-off column.
constexpr auto k250 = whole_radii<30>({0,   5,   19,  41,  68,  98,  129, 158, 184, 206, 223, 236, 246, 253, 255,
                                       251, 243, 231, 215, 196, 174, 151, 126, 102, 79,  57,  38,  22,  10,  3});
constexpr auto k339 = whole_radii<33>({0,   10,  38,  77,  121, 161, 195, 219, 235, 245, 250,
                                       253, 254, 254, 255, 255, 254, 251, 243, 232, 217, 200,
                                       181, 160, 138, 115, 93,  72,  53,  36,  22,  11,  4});
constexpr auto k374 = whole_radii<30>({0,   10,  39,  80,  124, 165, 199, 222, 238, 247, 252, 254, 255, 254, 250,
                                       242, 230, 214, 196, 175, 153, 130, 107, 84,  63,  44,  28,  15,  6,   1});
constexpr auto k397 = whole_radii<29>({0,   12,  44,  88,  135, 177, 209, 230, 243, 250, 253, 254, 255, 254, 250,
                                       240, 227, 209, 189, 166, 142, 118, 93,  70,  49,  31,  17,  7,   1});
constexpr auto k508 = whole_radii<23>({0,   19,  68,  128, 181, 218, 239, 249, 253, 255, 255, 248,
                                       234, 213, 188, 159, 128, 97,  67,  42,  22,  7,   1});
constexpr auto k547 = whole_radii<21>({0,   22,  77,  141, 194, 228, 245, 252, 254, 255, 254,
                                       244, 225, 198, 166, 131, 96,  63,  35,  14,  2});
constexpr auto k667 = whole_radii<17>({0, 32, 105, 178, 225, 246, 253, 255, 253, 239, 211, 174, 132, 89, 50, 21, 4});
constexpr auto k1000 = whole_radii<12>({0, 66, 178, 238, 253, 255, 237, 194, 136, 75, 27, 2});

// 32-point profiles: whole radii plus the peak knot.
constexpr Profile<12> k500 = {{{0, 60}, {1, 64}, {4, 77}, {9, 105}, {16, 159}, {25, 240},
                               {29, 255}, {36, 228}, {49, 92}, {64, 25}, {81, 6}, {100, 1}}};
constexpr Profile<16> k363 = {{{0, 93}, {1, 95}, {4, 100}, {9, 108}, {16, 123}, {25, 147}, {36, 178}, {49, 223},
                               {64, 255}, {81, 222}, {100, 132}, {121, 68}, {144, 25}, {169, 12}, {196, 4},
                               {225, 1}}};
constexpr Profile<16> k420 = {{{0, 56}, {1, 59}, {4, 66}, {9, 80}, {16, 101}, {25, 140}, {36, 193}, {49, 247},
                               {53, 255}, {64, 233}, {81, 151}, {100, 75}, {121, 29}, {144, 13}, {169, 4},
                               {196, 1}}};

// Each table is its own constant expression, which keeps every compile-time
// evaluation small.
constexpr auto t250 = make_table<64>(k250);
constexpr auto t339 = make_table<64>(k339);
constexpr auto t374 = make_table<64>(k374);
constexpr auto t397 = make_table<64>(k397);
constexpr auto t508 = make_table<64>(k508);
constexpr auto t547 = make_table<64>(k547);
constexpr auto t667 = make_table<64>(k667);
constexpr auto t1000 = make_table<64>(k1000);
constexpr auto t500 = make_table<32>(k500);
constexpr auto t363 = make_table<32>(k363);
constexpr auto t420 = make_table<32>(k420);

}  // namespace

constinit const std::array<std::array<uint8_t, KV_BAND64_ENTRIES>, 8> kv_fft_band64_gains = {
    t250, t339, t374, t397, t508, t547, t667, t1000};

constinit const std::array<std::array<uint8_t, KV_BAND32_ENTRIES>, 3> kv_fft_band32_gains = {t500, t363, t420};

const uint8_t* kv_fft_band64_table(int32_t resolution)
{
    static constexpr int32_t kCentres[8] = {250, 339, 374, 397, 508, 547, 667, 1000};
    for (size_t i = 0; i < 8; ++i)
        if (resolution >= kCentres[i] - 16 && resolution <= kCentres[i] + 16)
            return kv_fft_band64_gains[i].data();
    return nullptr;
}

const uint8_t* kv_fft_band32_table(int32_t resolution)
{
    struct Window {
        int32_t low, high;
        size_t table;
    };
    static constexpr Window kWindows[3] = {{490, 510, 0}, {333, 393, 1}, {400, 440, 2}};
    for (const Window& w : kWindows)
        if (resolution >= w.low && resolution <= w.high)
            return kv_fft_band32_gains[w.table].data();
    return nullptr;
}

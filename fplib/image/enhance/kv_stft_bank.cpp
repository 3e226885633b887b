// The enhancement filter banks, designed and run-length coded while the
// library is compiled, with exact integer arithmetic only.
//
// Design. A mask is a ring band around the origin of the frequency plane,
// narrowed to the mask's direction, and folded into the N x N periodic
// spectrum:
//
//   gain(v, u) = round( sum over aliases (y, x) of (v, u) of B(x^2 + y^2) A(y, x) )
//
// where the aliases are (v + aN, u + bN) for a, b in {-1, 0, 1} (v taken as
// -N/2..N/2), B is the radial profile of the period class and A the angular
// window of the orientation class. Folding is what a sampled filter does to
// frequencies beyond N/2; it also keeps the mask Hermitian on the columns
// u = 0 and u = N/2, whose entries (v, u) and (-v, u) are conjugates of each
// other in a real block's spectrum, so the filtered block stays real.
//
// Radial profiles. A profile is a list of knots at the whole radii 0, 1, 2,
// ..., in units of half a gain; between two knots it is linear in the
// squared radius (no square root needed), beyond the last knot it is 0.
//  - Reference classes 0, 5 and 10 of each bank: the row u = 0..N/2 of
//    orientation class 0 is given (kRef16, kRef32 below), together with an
//    outer tail beyond radius N/2 where the band reaches it. Along that row
//    only the entry itself and its alias at radius N - u are non-zero, so the
//    knots are unfolded from it: B(N/2) = row(N/2) / 2, B(r) = row(r) -
//    B(N - r) below. The row then reads back exactly, and so do the zero
//    frequency and the row's peak.
//  - The class-0 band of the 16-point bank reaches the border of the
//    spectrum: its row rises to 232 at u = 8 only because the band and its
//    alias meet there (2 x 116). Its tail 30, 8, 2 at radii 9..11 sets the
//    unfolded knots at radii 5..7 to 131, 186, 195, so that along the
//    diagonal, where nothing folds, the band peaks at (5, 5) with 190.
//  - Classes in between (1..4, 6..9): the two neighbouring reference bands
//    a < c < b are moved to the class's own centre frequency 32 / (c + 5) by
//    stretching their radius by (c + 5) / (a + 5) and (c + 5) / (b + 5)
//    (linear in the radius between knots), and blended with weights
//    (b - c) / 5 and (c - a) / 5. Blending two bands that peak at slightly
//    different radii flattens the peak, so each blend is rescaled to the
//    bank's ceiling: its largest knot becomes 255 in the 16-point bank and
//    212 in the 32-point bank. These are the largest gains of the banks;
//    where a fold adds to a 16-point band at its ceiling (classes 1 and 2
//    near u or v = 5, whose alias at radius 11 still carries a few units)
//    the gain saturates at 255.
//
// Angular window. A(y, x) = cos^12 of the angle between (x, y) and the
// direction of orientation class o, taken modulo half a turn:
// cos^2 = (x C + y S)^2 / ((x^2 + y^2)(C^2 + S^2)) with (C, S) the Q10
// cosine and sine of o * 11.25 degrees (the FFT twiddles), in Q30 rounded,
// then raised to the 6th power in Q30 with rounding at every product. It is
// exactly 1 in the class's own direction and at the zero frequency, and
// about 0.68, 0.23 and 0.01 at 11.25, 22.5 and 45 degrees from it. Each
// term of the sum is floored in Q30 and the sum rounded to the nearest gain.
#include "image/enhance/kv_stft_bank.h"

#include <array>
#include <utility>

#include "image/enhance/kv_rle.h"
#include "image/fft/kv_fft.h"

namespace {

constexpr int kMaxKnots = 24;
constexpr int kAngularPower = 6;  // cos^(2 * 6)

struct Profile {
    std::array<int32_t, kMaxKnots> h{};  // knots in half gains at radii 0, 1, ...
    int len = 0;                         // zero from radius len on
};

struct Reference {
    int c;
    std::array<int32_t, 17> row;  // u = 0..N/2 of orientation class 0
    std::array<int32_t, 3> tail;  // knots beyond radius N/2, in gains
};

// Rows of the reference bands.
constexpr Reference kRef16[3] = {
    {0, {0, 1, 7, 26, 69, 133, 194, 225, 232}, {30, 8, 2}},
    {5, {28, 58, 137, 197, 168, 85, 26, 5, 1}, {}},
    {10, {124, 161, 204, 167, 82, 24, 4, 0, 0}, {}},
};
constexpr Reference kRef32[3] = {
    {0, {72, 79, 99, 128, 158, 184, 198, 196, 179, 150, 116, 82, 54, 32, 18, 9, 4}, {1}},
    {5, {71, 98, 157, 197, 178, 115, 53, 18, 4, 1, 0, 0, 0, 0, 0, 0, 0}, {}},
    {10, {122, 158, 201, 164, 80, 23, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
};

constexpr int32_t knot(const Profile& p, int r)
{
    return r < p.len ? p.h[size_t(r)] : 0;
}

constexpr void trim(Profile& p)
{
    p.len = kMaxKnots;
    while (p.len > 0 && p.h[size_t(p.len - 1)] == 0)
        --p.len;
}

constexpr Profile unfold(const Reference& ref, int n)
{
    Profile p;
    const int half = n / 2;
    for (int i = 0; i < 3; ++i)
        p.h[size_t(half + 1 + i)] = 2 * ref.tail[size_t(i)];
    p.h[size_t(half)] = ref.row[size_t(half)];
    for (int r = half - 1; r >= 0; --r)
        p.h[size_t(r)] = 2 * ref.row[size_t(r)] - (n - r < kMaxKnots ? p.h[size_t(n - r)] : 0);
    trim(p);
    return p;
}

// The profile at radius num / den times den, linear between knots.
constexpr int64_t at_radius(const Profile& p, int num, int den)
{
    const int i = num / den, f = num % den;
    return int64_t(knot(p, i)) * (den - f) + int64_t(knot(p, i + 1)) * f;
}

constexpr Profile blend(const Profile& pa, int a, const Profile& pb, int b, int c, int ceiling)
{
    Profile p;
    const int t = c - a, qa = a + 5, qb = b + 5;
    const int64_t den = int64_t(5) * qa * qb;
    for (int r = 0; r < kMaxKnots; ++r) {
        const int64_t num = (5 - t) * at_radius(pa, r * (c + 5), qa) * qb + t * at_radius(pb, r * (c + 5), qb) * qa;
        p.h[size_t(r)] = int32_t((num + den / 2) / den);
    }
    int32_t top = 0;
    for (int32_t v : p.h)
        top = v > top ? v : top;
    for (int32_t& v : p.h)
        v = (v * 2 * ceiling + top / 2) / top;
    trim(p);
    return p;
}

template <int N>
constexpr std::array<Profile, KV_STFT_PERIOD_CLASSES> make_profiles(const Reference (&refs)[3], int ceiling)
{
    std::array<Profile, KV_STFT_PERIOD_CLASSES> p{};
    for (const Reference& r : refs)
        p[size_t(r.c)] = unfold(r, N);
    for (int c = 1; c < KV_STFT_PERIOD_CLASSES; ++c) {
        if (c % 5 == 0)
            continue;
        const int a = c < 5 ? 0 : 5;
        p[size_t(c)] = blend(p[size_t(a)], a, p[size_t(a + 5)], a + 5, c, ceiling);
    }
    return p;
}

// floor(sqrt(s)) for the squared radii a profile can reach.
constexpr std::array<uint8_t, kMaxKnots * kMaxKnots> kIsqrt = [] {
    std::array<uint8_t, kMaxKnots * kMaxKnots> t{};
    for (int r = 0; r < kMaxKnots; ++r)
        for (int s = r * r; s < (r + 1) * (r + 1) && s < kMaxKnots * kMaxKnots; ++s)
            t[size_t(s)] = uint8_t(r);
    return t;
}();

// cos^12 of the angle between (x, y) and orientation class o, Q30.
constexpr uint64_t angular(int o, int y, int x)
{
    const int64_t s = int64_t(x) * x + int64_t(y) * y;
    if (s == 0)
        return uint64_t(1) << 30;
    const kv_fft_twiddle d = kv_fft_twiddles[size_t(2 * o)];
    const int64_t len2 = int64_t(d.c) * d.c + int64_t(d.s) * d.s;
    const int64_t dot = int64_t(x) * d.c + int64_t(y) * d.s;
    const uint64_t den = uint64_t(s * len2);
    const uint64_t q = ((uint64_t(dot * dot) << 30) + den / 2) / den;
    uint64_t a = q;
    for (int i = 1; i < kAngularPower; ++i)
        a = (a * q + (uint64_t(1) << 29)) >> 30;
    return a;
}

// The gain of one entry: the folded sum, saturated at 255 (where a fold
// adds to a band at the 16-point ceiling).
template <int N>
constexpr uint8_t gain(const Profile& p, int o, int v, int u)
{
    const int vv = v <= N / 2 ? v : v - N;
    uint64_t sum = 0;
    for (int dy = -N; dy <= N; dy += N) {
        const int y = vv + dy;
        if (y <= -p.len || y >= p.len)
            continue;
        for (int dx = -N; dx <= N; dx += N) {
            const int x = u + dx;
            const int s = x * x + y * y;
            if (s >= p.len * p.len)
                continue;
            const int r0 = kIsqrt[size_t(s)], s0 = r0 * r0, s1 = (r0 + 1) * (r0 + 1);
            const uint64_t num =
                uint64_t(knot(p, r0)) * uint64_t(s1 - s) + uint64_t(knot(p, r0 + 1)) * uint64_t(s - s0);
            sum += num * angular(o, y, x) / uint64_t(2 * (s1 - s0));
        }
    }
    const uint64_t g = (sum + (uint64_t(1) << 29)) >> 30;
    return uint8_t(g > 255 ? 255 : g);
}

template <int N>
constexpr int kEntries = N * (N / 2 + 1);

// The nine masks of one period class, coded one after another.
template <int N>
struct ClassMasks {
    std::array<std::array<uint8_t, size_t(kEntries<N>)>, KV_STFT_ORIENT_MASKS> gains{};
};

template <int N>
constexpr ClassMasks<N> make_class(const Profile& p)
{
    ClassMasks<N> m{};
    for (int o = 0; o < KV_STFT_ORIENT_MASKS; ++o)
        for (int v = 0; v < N; ++v)
            for (int u = 0; u <= N / 2; ++u)
                m.gains[size_t(o)][size_t(v * (N / 2 + 1) + u)] = gain<N>(p, o, v, u);
    return m;
}

template <int N>
constexpr std::size_t coded_size(const ClassMasks<N>& m)
{
    std::size_t total = 0;
    for (const auto& g : m.gains)
        total += kv_rle_encode(g.data(), g.size(), nullptr, 0);
    return total;
}

template <std::size_t Size>
struct Coded {
    std::array<uint8_t, Size> code{};
    std::array<uint32_t, KV_STFT_ORIENT_MASKS + 1> offsets{};
};

template <std::size_t Size, int N>
constexpr Coded<Size> encode(const ClassMasks<N>& m)
{
    Coded<Size> out{};
    std::size_t at = 0;
    for (size_t o = 0; o < m.gains.size(); ++o) {
        out.offsets[o] = uint32_t(at);
        at += kv_rle_encode(m.gains[o].data(), m.gains[o].size(), out.code.data() + at, Size - at);
    }
    out.offsets[KV_STFT_ORIENT_MASKS] = uint32_t(at);
    return out;
}

constexpr auto kProfiles16 = make_profiles<16>(kRef16, 255);
constexpr auto kProfiles32 = make_profiles<32>(kRef32, 212);

template <int N>
constexpr const Profile& profile(int c)
{
    if constexpr (N == 16)
        return kProfiles16[size_t(c)];
    else
        return kProfiles32[size_t(c)];
}

// Each class is designed and coded in a constant evaluation of its own,
// which keeps every evaluation small.
template <int N, int C>
constexpr ClassMasks<N> kClassMasks = make_class<N>(profile<N>(C));
template <int N, int C>
constexpr auto kClassCode = encode<coded_size<N>(kClassMasks<N, C>), N>(kClassMasks<N, C>);

template <int N, int... C>
constexpr std::size_t total_size(std::integer_sequence<int, C...>)
{
    return (kClassCode<N, C>.code.size() + ...);
}

template <std::size_t Size>
struct Bank {
    std::array<uint8_t, Size> code{};
    std::array<uint32_t, KV_STFT_MASKS + 1> offsets{};
};

template <int N, std::size_t Size, int... C>
constexpr Bank<Size> join(std::integer_sequence<int, C...>)
{
    Bank<Size> bank{};
    std::size_t at = 0;
    int index = 0;
    auto append = [&](const auto& part) {
        for (int o = 0; o < KV_STFT_ORIENT_MASKS; ++o)
            bank.offsets[size_t(index++)] = uint32_t(at + part.offsets[size_t(o)]);
        for (uint8_t b : part.code)
            bank.code[at++] = b;
    };
    (append(kClassCode<N, C>), ...);
    bank.offsets[KV_STFT_MASKS] = uint32_t(at);
    return bank;
}

using Classes = std::make_integer_sequence<int, KV_STFT_PERIOD_CLASSES>;
constexpr auto kBank16 = join<16, total_size<16>(Classes{})>(Classes{});
constexpr auto kBank32 = join<32, total_size<32>(Classes{})>(Classes{});

}  // namespace

const kv_stft_bank kv_stft_bank16 = {16, kEntries<16>, kBank16.code.data(), kBank16.code.size(),
                                     kBank16.offsets.data()};
const kv_stft_bank kv_stft_bank32 = {32, kEntries<32>, kBank32.code.data(), kBank32.code.size(),
                                     kBank32.offsets.data()};

bool kv_stft_mask(const kv_stft_bank& bank, int c, int o, uint8_t* gains)
{
    if (c < 0 || c >= KV_STFT_PERIOD_CLASSES || o < 0 || o > 15)
        return false;
    const int stored = o <= 8 ? o : 16 - o;
    const int index = c * KV_STFT_ORIENT_MASKS + stored;
    const uint32_t begin = bank.offsets[index], end = bank.offsets[index + 1];
    const std::size_t size = std::size_t(bank.entries);
    if (kv_rle_decode(bank.code + begin, end - begin, gains, size) != end - begin)
        return false;
    if (stored != o) {
        // Row r of the mirrored mask is row (N - r) mod N of the stored one.
        const int n = bank.n, h = n / 2 + 1;
        for (int r = 1; r < n / 2; ++r)
            for (int u = 0; u < h; ++u) {
                const uint8_t t = gains[r * h + u];
                gains[r * h + u] = gains[(n - r) * h + u];
                gains[(n - r) * h + u] = t;
            }
    }
    return true;
}

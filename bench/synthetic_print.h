// A 204 x 204 synthetic print at 500 dpi for the minutiae benchmarks: an
// elliptic finger area of ridges about 9 px apart, bent around two cores
// and two deltas, white outside.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bench_print {

inline constexpr std::uint16_t kSide = 204;

inline std::vector<std::uint8_t> synthetic_print()
{
    const double points[][3] = {{0.3, 0.35, 1}, {0.55, 0.6, -1}, {0.7, 0.3, 1}, {0.35, 0.7, -1}};
    std::vector<std::uint8_t> image(kSide * kSide, 255);
    const double centre = kSide / 2.0;
    for (std::uint32_t r = 0; r < kSide; ++r)
        for (std::uint32_t c = 0; c < kSide; ++c) {
            const double ey = (r - centre) / (kSide * 0.47), ex = (c - centre) / (kSide * 0.42);
            if (ey * ey + ex * ex > 1)
                continue;
            double phase = 2 * std::numbers::pi * (c + 0.3 * r) / 9.0;
            for (const auto& p : points)
                phase += p[2] * std::atan2(r - p[0] * kSide, c - p[1] * kSide);
            image[r * kSide + c] = std::uint8_t(128 + 90 * std::cos(phase));
        }
    return image;
}

}  // namespace bench_print

// A synthetic print at 500 dpi for the minutiae tests and benchmarks:
// parallel ridges of the given period whose phase turns once around two
// cores and two deltas (ridge endings and bifurcations), inside an ellipse
// on paper white.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace synthetic {

// The benchmarks' size.
inline constexpr std::uint16_t kPrintSide = 204;

inline std::vector<std::uint8_t> synthetic_print(std::uint32_t rows = kPrintSide, std::uint32_t columns = kPrintSide,
                                                 double period = 9.0)
{
    const double points[][3] = {{0.3, 0.35, 1}, {0.55, 0.6, -1}, {0.7, 0.3, 1}, {0.35, 0.7, -1}};
    std::vector<std::uint8_t> image(std::size_t(rows) * columns, 255);
    const double cy = rows / 2.0, cx = columns / 2.0;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) {
            const double ey = (r - cy) / (rows * 0.47), ex = (c - cx) / (columns * 0.42);
            if (ey * ey + ex * ex > 1)
                continue;
            double phase = 2 * std::numbers::pi * (c + 0.3 * r) / period;
            for (const auto& p : points)
                phase += p[2] * std::atan2(r - p[0] * rows, c - p[1] * columns);
            image[r * columns + c] = std::uint8_t(128 + 90 * std::cos(phase));
        }
    return image;
}

}  // namespace synthetic

// Synthetic fingerprints for the library's tests, its benchmark and the
// emulated module's finger: ridges grown from random noise along an
// orientation field with cores and deltas (period about 4.5 px, the ridge
// spacing at 254 dpi), rendered larger than the sensor window; impressions
// are shifted, rotated and noised square frames of 16-bit pixels (100 x 100,
// the library's window, unless asked otherwise), as the sensor delivers
// them. Everything is seeded, so a finger and its impressions are the same
// on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace synthetic {

inline constexpr int kCanvas = 176;  // master print side, larger than the window
inline constexpr int kSide = 100;    // the sensor window
inline constexpr double kPeriod = 4.5;
inline constexpr double kPi = 3.14159265358979323846;

struct Singularity {
    double x, y;
    int sign;  // +1 core, -1 delta
};

struct Finger {
    std::vector<float> ridges;  // kCanvas x kCanvas, -1 valley .. +1 ridge
};

// Ridge direction at (x, y): half the sum of the singularities' angles.
inline double Orientation(const std::vector<Singularity>& points, double base, double x, double y)
{
    double angle = base;
    for (const Singularity& s : points)
        angle += 0.5 * s.sign * std::atan2(y - s.y, x - s.x);
    return angle;
}

// Grows ridges: noise filtered again and again with an oriented ridge filter
// (a Gabor filter across the ridge direction), clipped after each pass.
inline Finger MakeFinger(uint32_t seed, const std::vector<Singularity>& points, double base)
{
    constexpr int kBins = 32, kRadius = 5;
    constexpr int kTaps = 2 * kRadius + 1;
    std::vector<float> kernels(size_t(kBins) * kTaps * kTaps);
    for (int b = 0; b < kBins; ++b) {
        const double theta = kPi * b / kBins;
        const double nx = -std::sin(theta), ny = std::cos(theta);  // across the ridge
        double sum = 0;
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx) {
                const double across = dx * nx + dy * ny;
                const double g = std::exp(-(dx * dx + dy * dy) / (2 * 2.6 * 2.6)) * std::cos(2 * kPi * across / kPeriod);
                kernels[(size_t(b) * kTaps + dy + kRadius) * kTaps + dx + kRadius] = float(g);
                sum += g;
            }
        // Zero mean, so flat areas stay flat.
        for (int k = 0; k < kTaps * kTaps; ++k)
            kernels[size_t(b) * kTaps * kTaps + k] -= float(sum / (kTaps * kTaps));
    }
    std::vector<uint8_t> bin(size_t(kCanvas) * kCanvas);
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x) {
            double a = std::fmod(Orientation(points, base, x, y), kPi);
            if (a < 0)
                a += kPi;
            bin[size_t(y) * kCanvas + x] = uint8_t(int(a / kPi * kBins + 0.5) % kBins);
        }
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    Finger finger;
    finger.ridges.resize(size_t(kCanvas) * kCanvas);
    for (float& v : finger.ridges)
        v = noise(random);
    std::vector<float> next(finger.ridges.size());
    for (int pass = 0; pass < 6; ++pass) {
        for (int y = 0; y < kCanvas; ++y)
            for (int x = 0; x < kCanvas; ++x) {
                const float* k = &kernels[size_t(bin[size_t(y) * kCanvas + x]) * kTaps * kTaps];
                double acc = 0;
                for (int dy = -kRadius; dy <= kRadius; ++dy) {
                    const int yy = std::clamp(y + dy, 0, kCanvas - 1);
                    for (int dx = -kRadius; dx <= kRadius; ++dx) {
                        const int xx = std::clamp(x + dx, 0, kCanvas - 1);
                        acc += k[(dy + kRadius) * kTaps + dx + kRadius] * finger.ridges[size_t(yy) * kCanvas + xx];
                    }
                }
                next[size_t(y) * kCanvas + x] = float(std::clamp(acc * 1.5, -1.0, 1.0));
            }
        finger.ridges.swap(next);
    }
    return finger;
}

// Fingers 0, 1, 2, ...: a loop, a loop the other way, a whorl, then loops at
// other places.
inline Finger MakeFinger(int id)
{
    switch (id) {
    case 0:
        return MakeFinger(1001, {{88, 72, +1}, {58, 138, -1}}, 0.0);
    case 1:
        return MakeFinger(2002, {{84, 80, +1}, {124, 140, -1}}, 0.3);
    case 2:
        return MakeFinger(3003, {{80, 84, +1}, {96, 80, +1}, {48, 140, -1}, {130, 138, -1}}, 0.0);
    default:
        return MakeFinger(4004 + uint32_t(id), {{70.0 + 7 * id, 70.0 + 3 * id, +1}, {150.0 - 9 * id, 150, -1}},
                          0.2 * id);
    }
}

// Pose k of a series of touches: shifts within +-6 px and turns within +-12
// degrees, the enrolment's and the probes' at different places.
struct Pose {
    double dx, dy, degrees;
};

inline Pose EnrolPose(int k)
{
    return {double(k % 4) * 3 - 4.5, double(k / 4) * 4 - 4, double(k % 5) * 4 - 8};
}

inline Pose ProbePose(int k)
{
    return {double(k % 5) * 2.5 - 5, double(k % 3) * 3 - 3, double(k % 7) * 3 - 9};
}

// How an impression's pixels are made: the frame's side, the level midway
// between ridge and valley, how far ridges lie below it and valleys above
// it, and the standard deviation of the noise.
struct Rendering {
    int side = kSide;
    double level = 2600.0;
    double depth = 700.0;
    double noise = 90.0;
};

// One impression: the window centred on the print, shifted by (dx, dy)
// pixels and turned by `degrees`, as 16-bit pixels (ridges dark) with noise.
// A frame wider than the library's window holds the same 100 x 100 centre.
inline std::vector<unsigned short> Impression(const Finger& finger, double dx, double dy, double degrees,
                                              uint32_t noise_seed, const Rendering& rendering = {})
{
    const int side = rendering.side;
    std::vector<unsigned short> frame(size_t(side) * size_t(side));
    std::mt19937 random(noise_seed);
    std::normal_distribution<double> gauss(0.0, rendering.noise);
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    const double centre = (kCanvas - 1) / 2.0, half = (side - 1) / 2.0;
    for (int r = 0; r < side; ++r)
        for (int col = 0; col < side; ++col) {
            const double u = col - half, v = r - half;
            const double x = centre + dx + c * u - s * v, y = centre + dy + s * u + c * v;
            const int x0 = std::clamp(int(std::floor(x)), 0, kCanvas - 2);
            const int y0 = std::clamp(int(std::floor(y)), 0, kCanvas - 2);
            const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
            const float* p = &finger.ridges[size_t(y0) * kCanvas + x0];
            const double ridge = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[kCanvas] + fx * p[kCanvas + 1]);
            const double value = rendering.level - rendering.depth * ridge + gauss(random);
            frame[size_t(r) * size_t(side) + size_t(col)] =
                static_cast<unsigned short>(std::clamp(value, 0.0, 65535.0));
        }
    return frame;
}

}  // namespace synthetic

#include "core/kv_fixed.h"
#include "image/spectral_tools/kv_spectral_tools.h"

int32_t kv_dft_band_power(const uint8_t* signal, int32_t lowest, int32_t highest, int32_t n)
{
    if (lowest > highest || n <= 0)
        return 0;
    constexpr int64_t kTurn = 411774;  // a full turn in Q16 radians
    int64_t best_power = 0;
    int32_t best = 0;
    for (int32_t k = lowest; k <= highest; ++k) {
        // Angles and sums are formed in 64 bits, so long signals and high
        // frequencies do not wrap.
        int64_t re = 0, im = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t angle = ((-kTurn * k * i) / n) % kTurn;  // sine and cosine repeat every turn
            re += int64_t(signal[i]) * kv_cos_rad16(int32_t(angle));
            im += int64_t(signal[i]) * kv_sin_rad16(int32_t(angle));
        }
        re >>= 8;
        im >>= 8;
        const int64_t power = re * re + im * im;
        if (power > best_power) {
            best_power = power;
            best = k;
        }
    }
    if (best == 0)
        return 0;
    return int32_t((int64_t(n) << 8) / best);
}

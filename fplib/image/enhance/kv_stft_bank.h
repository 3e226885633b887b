// Filter banks of the short-time Fourier ridge enhancement: for the 16-point
// and the 32-point transform, 99 gain masks, one per ridge-period class c
// (0..10, periods 5..15 pixels) and orientation class o (0..8, steps of
// 11.25 degrees from the horizontal frequency axis towards the vertical one),
// at index c * 9 + o. A mask holds one gain per entry of the half spectrum
// (N rows x (N/2 + 1) columns, row-major); a coefficient is multiplied by
// g / 256. Orientation classes 9..15 use the mask of 16 - o with its rows
// mirrored. The masks are stored run-length coded (kv_rle.h).
#ifndef KV_STFT_BANK_H
#define KV_STFT_BANK_H

#include <cstddef>
#include <cstdint>

inline constexpr int KV_STFT_PERIOD_CLASSES = 11;
inline constexpr int KV_STFT_ORIENT_MASKS = 9;
inline constexpr int KV_STFT_MASKS = KV_STFT_PERIOD_CLASSES * KV_STFT_ORIENT_MASKS;

struct kv_stft_bank {
    int n;                     // transform size, 16 or 32
    int entries;               // n * (n / 2 + 1)
    const uint8_t* code;       // the run-length coded masks, one after another
    std::size_t code_size;
    const uint32_t* offsets;   // KV_STFT_MASKS + 1 offsets into code
};

extern const kv_stft_bank kv_stft_bank16;
extern const kv_stft_bank kv_stft_bank32;

// The period class of a period in pixels: min(max(period - 5, 0), 10).
inline int kv_stft_period_class(int period)
{
    return period < 5 ? 0 : period > 15 ? 10 : period - 5;
}

// The orientation class 0..15 of a byte angle of the ridge frequency
// direction, taken modulo half a turn: ((a' + 4) >> 3) with 16 as 0, where
// a' = a - 128 for a of 129 and above.
inline int kv_stft_orient_class(uint8_t angle)
{
    const int a = angle >= 129 ? angle - 128 : angle;
    return ((a + 4) >> 3) & 15;
}

// Decodes the mask of period class c and orientation class o (0..15) into
// gains (bank.entries bytes), mirroring the rows for o of 9 and above.
// False when c or o is out of range or the stored code is malformed.
bool kv_stft_mask(const kv_stft_bank& bank, int c, int o, uint8_t* gains);

#endif

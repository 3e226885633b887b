// Gain tables of the resolution-selected band filters and the choice of a
// table by resolution. A table is laid out like a half spectrum: N rows x
// (N/2 + 1) columns of unsigned gains, entry (v, u) for vertical frequency v
// (rows of N/2 and above standing for v - N) and horizontal frequency u. The
// gain callbacks multiply a coefficient by (g + 1) / 256 or (256 - g) / 256.
#ifndef KV_FFT_BAND_TABLES_H
#define KV_FFT_BAND_TABLES_H

#include <array>
#include <cstdint>

inline constexpr int KV_BAND64_ENTRIES = 64 * 33;
inline constexpr int KV_BAND32_ENTRIES = 32 * 17;

// 64-point band-passes, one per resolution class, in the order of their
// class centres 250, 339, 374, 397, 508, 547, 667 and 1000 dpi.
extern const std::array<std::array<uint8_t, KV_BAND64_ENTRIES>, 8> kv_fft_band64_gains;
// 32-point band-passes that keep part of the mean, for 500, 363 and 420 dpi.
extern const std::array<std::array<uint8_t, KV_BAND32_ENTRIES>, 3> kv_fft_band32_gains;

// The 64-point table of the first class, in the order above, whose centre
// lies within 16 dpi of the resolution (bounds included); null when none.
const uint8_t* kv_fft_band64_table(int32_t resolution);
// The 32-point table: 490..510 dpi the 500 table, then 333..393 the 363
// table, then 400..440 the 420 table; null for any other resolution.
const uint8_t* kv_fft_band32_table(int32_t resolution);

#endif

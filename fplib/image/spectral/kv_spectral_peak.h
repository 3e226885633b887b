// The ridge wave of a block from its power spectrum: the strongest isolated
// peaks of the low-frequency half plane, each refined to 1/4096 of a
// frequency bin by the power balance around it, and the first of them that
// passes the checks gives the period and the direction.
//
// The cell grid and both ridge-period estimators share this analysis; the
// points where they differ are the fields of kv_spectral_peak_rules.
#pragma once

#include <cstdint>

// The power of one block's spectrum, centred: p[a + 8][b + 8] for row
// frequency a = -8..9 and column frequency b = -8..2 (in bins). The analysis
// reads rows a = -8..8 only.
struct kv_centred_power {
    int64_t p[18][11];
};

// Work memory of a 32 x 32 window and its half spectrum.
struct kv_window32_work {
    int32_t block[32 * 32];
    int32_t re[32 * 17];
    int32_t im[32 * 17];
};

// Power plane of the 32 x 32 window whose first row and column are (top,
// left): pixels inside the raster minus mean, weighted by the triangular
// window round(16.5 i) (mirrored) in both directions and divided by 16,
// truncated toward zero; pixels outside the raster count 0. The power of
// each bin is (re^2 + im^2) >> 10 of the library's forward transform.
void kv_window32_power(const uint8_t* raster, uint32_t rows, uint32_t columns, int64_t top, int64_t left,
                       int32_t mean, kv_window32_work* work, kv_centred_power* power);

// The same for eight windows at once (kv_window32_power_x8): the windows'
// blocks one after another, the same in the lane layout, and their half
// spectra and transform work as kv_fft2d_forward32_low_x8 lays them out
// (block w in vector lane w).
struct kv_window32_work_x8 {
    int32_t lanes[8 * 32 * 32];
    // The blocks are turned into lanes before the transform writes its
    // planes, so they share the memory.
    union {
        int32_t blocks[8 * 32 * 32];
        struct {
            int32_t re[9 * 32 * 8];
            int32_t im[9 * 32 * 8];
            int32_t fft[2 * 9 * 32 * 8];
        };
    };
};

// Power planes of eight windows, window w in lane w: p[a + 8][b + 8][w] for
// row frequency a = -8..9 and column frequency b = -8..3, where the column
// b = 3 is always 0 (so that the response plane reads every neighbour
// without a test).
struct kv_centred_power_x8 {
    int64_t p[18][12][8];
};

// kv_window32_power of the windows at (top[w], left[w]) around mean[w],
// w < count (at most 8), into lane w; lanes from count on hold the planes of
// empty windows (all 0).
void kv_window32_power_x8(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                          const int32_t* left, const int32_t* mean, uint32_t count, kv_window32_work_x8* work,
                          kv_centred_power_x8* power);

// kv_window32_power_x8 built for the baseline processor whatever the
// processor runs (the same results; for the tests of that build).
void kv_window32_power_x8_baseline(const uint8_t* raster, uint32_t rows, uint32_t columns, const int32_t* top,
                                   const int32_t* left, const int32_t* mean, uint32_t count,
                                   kv_window32_work_x8* work, kv_centred_power_x8* power);

// How the candidates are checked, in list order. Each candidate is first
// refined; one whose wave vector lies within sqrt(47586034) / 4096 bins of
// the centre is passed over; a candidate that holds less than 1/8 of the
// band's energy in its 3 x 3 neighbourhood ends the search without a peak.
struct kv_spectral_peak_rules {
    // The cell grid checks the energy before the distance from the centre,
    // so a weak candidate near the centre ends its search; the ridge-period
    // estimators check the distance first and pass over such a candidate.
    bool energy_before_centre;
    // Candidates whose period (1/256 pixel) lies outside [shortest, longest]
    // are passed over for the next. The ridge-period estimators take the
    // first candidate whatever its period (0 and UINT32_MAX) and apply their
    // limits afterwards.
    uint32_t shortest;
    uint32_t longest;
};

// Result of the analysis.
struct kv_spectral_peak {
    bool found;              // a candidate passed; the fields below are set
    uint8_t direction;       // byte angle of the doubled direction of the ridge normal
    uint32_t period;         // 1/256 pixel: 33554432 / floor(sqrt(d2)), d2 the squared wave vector in
                             // 1/4096 bin; the centre check keeps it at most 4864 (16 bits hold it)
    int64_t response;        // peak response of the accepted candidate
    int64_t next_response;   // response of the candidate after it in the list; 0 when none
};

// Band energy of the half plane, peak response where the power passes 1/128
// of it, the five strongest local maxima of the response (visited row by
// row; of equal values the one found first stays ahead), then the checks.
kv_spectral_peak kv_spectral_peak_find(const kv_centred_power& power, const kv_spectral_peak_rules& rules);

// kv_spectral_peak_find of lanes 0 .. count-1 (at most 8) of eight power
// planes, into peaks[0 .. count-1]; the same results, with the band energy
// and the response plane computed for all lanes at once.
void kv_spectral_peak_find_x8(const kv_centred_power_x8& power, const kv_spectral_peak_rules& rules,
                              uint32_t count, kv_spectral_peak* peaks);

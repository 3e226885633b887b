// Contrast boost of the finger area before segmentation: when the grey-level
// histogram of the finger's blocks shows a dark mode of ridges well apart
// from two lighter modes, the lighter pixels are pushed toward white so that
// the ridges stand out.
//
// Histograms here have 64 bins of grey >> 2, normalised to 1024 for the whole
// count.
#ifndef KV_FOREGROUND_BOOST_H
#define KV_FOREGROUND_BOOST_H

#include <cstdint>

// Answers 1 when it changed the destination, 0 when the destination is a
// plain copy of the source: a flag, not a status (1 is no failure). The
// destination may be the source. Images smaller than one block, histograms
// without exactly three modes after merging, and work memory that cannot be
// allocated all answer 0.
int kv_raster_normalise_blocks(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst, uint32_t block);
int kv_raster_normalise_blocks12(const uint8_t* src, uint32_t rows, uint32_t cols, uint8_t* dst);

// The blocks taking part are those whose mean lies below this limit: 247 when
// a pixel is 255, else the brightest grey minus 8 (0 when that is not
// positive).
uint32_t kv_boost_limit(const uint8_t* src, uint32_t rows, uint32_t cols);

// Modes of a smoothed histogram: up to eight maxima in increasing order and
// between each two the last marked extremum before the later one.
struct kv_histogram_modes {
    int32_t count;
    int32_t peak[8];
    int32_t valley[7];
};
// Marks the extrema of the slopes, prunes wiggles of at most 7 on both sides
// and collects the maxima (a ninth ends the collection).
void kv_histogram_find_modes(const int32_t* smoothed, kv_histogram_modes* modes);
// While four or more modes remain, drops the least massive of the first
// three and closes the valleys up around it.
void kv_histogram_merge_modes(const int32_t* smoothed, kv_histogram_modes* modes);
// From a normalised histogram: 1 and the boost threshold when exactly three
// modes remain (after merging) and the dark one is far enough from the
// middle one and holds more than 20 percent of their mass; else 0.
int kv_histogram_boost_threshold(const uint32_t* histogram, uint8_t* threshold);

#endif

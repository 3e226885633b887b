// Two-class labelling of a signed 16-bit image into packed bitmaps (centre
// brighter than its ring or not), and the unpacking of such bitmaps. Packed
// rows hold ceil(cols / 8) bytes, pixel x in bit 7 - (x mod 8) of byte x / 8.
#ifndef KV_RING_BITS_H
#define KV_RING_BITS_H

#include <cstdint>

// Bytes in one packed row of cols pixels.
inline uint32_t kv_bits_row_bytes(uint32_t cols)
{
    return (cols + 7) / 8;
}

// Clears both bitmaps, then sets every pixel's bit in exactly one of them:
// in b when its centre is brighter than its ring (16 inner - 9 outer > 0),
// otherwise, and when the pixel is too close to the border for its test, in
// a. The steering value selects the test: below 2304 the 3x3 square against
// the rim of the 5x5 square (2 pixels from the border needed); from 2304 a
// wider pattern of 9 inner and 16 outer pixels (5 pixels needed).
void kv_raster_centre_ring_bits(const int16_t* src, uint32_t rows, uint32_t cols, const uint16_t* steering,
                                uint8_t* a, uint8_t* b);

// dst(y, x) = bit x of packed row y, as 0 or 1.
void kv_bits_unpack(const uint8_t* bitmap, uint32_t rows, uint32_t cols, uint8_t* dst);

#endif

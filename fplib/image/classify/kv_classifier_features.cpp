/*
 * Fills the classifier's feature record from the pixels inside the region: a 128-bin grey
 * histogram, two 256-bin neighbour-comparison histograms at distances 1 and 2, the curve features
 * of both layers, and a 32-bin histogram of the signs of five learned 3 x 3 kernels. Each
 * histogram is normalised by the number of pixels it counted.
 */
#include <climits>
#include <cstring>

#include "image/classify/kv_classifier.h"
#include "image/classify/kv_classifier_blocks.h"

namespace {

constexpr int32_t kGreyBase = 0;
constexpr int32_t kGreyBins = 128;
constexpr int32_t kLbp1Base = 128;
constexpr int32_t kLbp2Base = 384;
constexpr int32_t kCodeBase = 688;
constexpr int32_t kCodeBins = 32;

// The five learned 3 x 3 kernels of the pattern code, for bits 1 .. 16, taps
// top-left to bottom-right.
constexpr int32_t kCodeKernels[5][9] = {
    {-2656, 4096, -996, -3210, 3694, -1478, -1999, 3774, -1225},
    {-339, 1559, 2227, -1243, -1328, -4096, -209, 2305, 1124},
    {15, -276, -3329, 110, -156, 4096, -100, 423, -784},
    {332, 1075, -320, -994, -4096, -1139, 201, 3551, 1391},
    {1542, -3872, 1660, -282, 4096, -3474, -877, -120, 1327},
};

}  // namespace

// A bin holding every counted pixel becomes about INT32_MAX >> 11 = 1048575, so bins are shares in
// units of 2^-20. Example: 250 of 1000 gives scale 2147483 and a bin of 262143. With nothing
// counted the bins stay unchanged.
void kv_classifier_normalise_histogram(int32_t* bins, int32_t n, uint32_t counted)
{
    if (counted == 0)
        return;
    const int64_t scale = INT32_MAX / int64_t(counted);
    for (int32_t i = 0; i < n; ++i)
        bins[i] = int32_t((int64_t(bins[i]) * scale) >> 11);
}

void kv_classifier_window_stats(int32_t* bins, const uint8_t* pixels, const uint8_t* region, uint32_t distance,
                                uint32_t rows, uint32_t cols)
{
    std::memset(bins, 0, 256 * sizeof(int32_t));
    const int64_t d = distance;
    const int64_t c = cols;
    // (row, column) offsets of the eight neighbours by bit; the diagonal ones
    // stay at distance 1.
    const int64_t offsets[8] = {-c - 1, -d * c, -c + 1, d, c + 1, d * c, c - 1, -d};
    uint32_t counted = 0;
    // Only region pixels at least distance from every border are coded, and their neighbours are
    // read whether or not they lie in the region; bit k is set when neighbour k is strictly
    // brighter.
    for (uint32_t y = distance; y + distance < rows; ++y)
        for (uint32_t x = distance; x + distance < cols; ++x) {
            const size_t i = size_t(y) * cols + x;
            if (!region[i])
                continue;
            const uint8_t v = pixels[i];
            uint32_t code = 0;
            for (int k = 0; k < 8; ++k)
                if (pixels[int64_t(i) + offsets[k]] > v)
                    code |= 1u << k;
            ++bins[code];
            ++counted;
        }
    kv_classifier_normalise_histogram(bins, 256, counted);
}

void kv_classifier_features(const uint8_t* pixels, uint8_t* region, kv_classifier_record* record, uint32_t rows,
                            uint32_t cols)
{
    int32_t* r = record->values;
    std::memset(r, 0, sizeof(record->values));
    const size_t n = size_t(rows) * cols;

    uint32_t counted = 0;
    for (size_t i = 0; i < n; ++i)
        if (region[i]) {
            // Grey values are halved into 128 bins.
            ++r[kGreyBase + (pixels[i] >> 1)];
            ++counted;
        }
    kv_classifier_normalise_histogram(r + kGreyBase, kGreyBins, counted);

    kv_classifier_window_stats(r + kLbp1Base, pixels, region, 1, rows, cols);
    kv_classifier_window_stats(r + kLbp2Base, pixels, region, 2, rows, cols);

    // The curve passes clear layer bits in region, so the pattern code below counts only pixels
    // whose region byte is still nonzero after them.
    kv_classifier_texture_features(pixels, region, rows, cols, r);
    kv_classifier_pattern_features(pixels, region, rows, cols, r);

    counted = 0;
    for (uint32_t y = 1; y + 1 < rows; ++y)
        for (uint32_t x = 1; x + 1 < cols; ++x) {
            const size_t i = size_t(y) * cols + x;
            if (!region[i])
                continue;
            uint32_t code = 0;
            for (int k = 0; k < 5; ++k) {
                int32_t sum = 0;
                for (int t = 0; t < 9; ++t)
                    sum += kCodeKernels[k][t] * pixels[i + size_t(t / 3) * cols + size_t(t % 3) - cols - 1];
                if (sum > 0)
                    code |= 1u << k;
            }
            ++r[kCodeBase + code];
            ++counted;
        }
    kv_classifier_normalise_histogram(r + kCodeBase, kCodeBins, counted);
}

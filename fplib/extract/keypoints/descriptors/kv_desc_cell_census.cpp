// Types 4 and 256: a census of a turned 22 x 22 sample grid. Each central
// sample (16 x 16, cells of 4 x 4) is compared with the samples three steps
// above, left, below and right; the comparison code picks one of 8 bins and
// a cell's bit of a bin is set when more than one of its samples falls in
// it. extra_256 marks the cells with at most 9 invalid samples (outside the
// image or on excluded mask pixels).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "extract/keypoints/descriptors/kv_descriptor_compute.h"
#include "image/canvas/kv_canvas.h"

namespace {

constexpr int32_t kPad = 16;
constexpr int kGrid = 22;
constexpr int kCentre = 11;
constexpr int kStep = 3;              // comparison distance, also the central grid's first index
constexpr int kMaxInvalidPerCell = 9;

// Comparison code (above, left, below, right) to bin: the code halved, so
// the right-hand comparison never changes the bin.
constexpr uint8_t kCodeBin[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};

}  // namespace

kv_status kv_descriptor_compute_4(kv_keypoint_set* set, const uint8_t* pixels, const uint8_t* mask,
                                  uint32_t rows, uint32_t columns)
{
    if (const kv_status st = kv_descriptor_compute_check(set, pixels, rows, columns))
        return st;
    const int32_t pr = int32_t(rows) + 2 * kPad;
    const int32_t pc = int32_t(columns) + 2 * kPad;
    const size_t padded_area = size_t(pr) * size_t(pc);
    kv_malloc_ptr<uint8_t> work(static_cast<uint8_t*>(kv_malloc(2 * padded_area)));
    if (!work)
        return KV_ERR_NO_MEMORY;
    uint8_t* p = work.get();
    uint8_t* pm = p + padded_area;
    kv_raster_pad_extend(pixels, rows, columns, uint32_t(pr), uint32_t(pc), kPad, kPad, p);
    // Padded mask: 0 in the border, the given mask (or all valid) inside.
    std::memset(pm, 0, padded_area);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* line = pm + size_t(y + kPad) * pc + kPad;
        if (mask)
            std::memcpy(line, mask + size_t(y) * columns, columns);
        else
            std::memset(line, 255, columns);
    }
    for (int32_t n = 0; n < set->count; ++n) {
        kv_keypoint* r = &set->records[n];
        const int32_t cq = (kv_cos8(r->angle) + 64) >> 7;
        const int32_t sq = (kv_sin8(r->angle) + 64) >> 7;
        int32_t value[kGrid][kGrid];
        bool invalid[kGrid][kGrid];
        for (int i = 0; i < kGrid; ++i) {
            for (int j = 0; j < kGrid; ++j) {
                const int32_t du = j - kCentre, dv = i - kCentre;
                const int32_t X = 128 * (int32_t(r->x) + kPad) + du * cq - dv * sq;
                const int32_t Y = 128 * (int32_t(r->y) + kPad) + du * sq + dv * cq;
                const int32_t ix = X >> 7, iy = Y >> 7;
                const int32_t fx = X - 128 * ix, fy = Y - 128 * iy;
                if (X < 0 || iy < 0 || ix + 1 >= pc || iy + 1 >= pr) {
                    value[i][j] = 128;
                    invalid[i][j] = true;
                    continue;
                }
                const uint8_t* a = p + size_t(iy) * pc + ix;
                const uint8_t* b = a + pc;
                value[i][j] = ((a[0] * (128 - fx) + a[1] * fx) * (128 - fy) + (b[0] * (128 - fx) + b[1] * fx) * fy +
                               8192) >>
                              14;
                invalid[i][j] = pm[size_t(iy) * pc + ix] == 0;
            }
        }
        uint8_t counts[16][8] = {};
        int invalid_in_cell[16] = {};
        for (int i = kStep; i < kGrid - kStep; ++i) {
            for (int j = kStep; j < kGrid - kStep; ++j) {
                const int cell = 4 * ((i - kStep) >> 2) + ((j - kStep) >> 2);
                const int32_t v = value[i][j];
                const int code = 8 * int(v < value[i - kStep][j]) + 4 * int(v < value[i][j - kStep]) +
                                 2 * int(v < value[i + kStep][j]) + int(v < value[i][j + kStep]);
                ++counts[cell][kCodeBin[code]];
                invalid_in_cell[cell] += int(invalid[i][j]);
            }
        }
        std::memset(r->desc_4_256, 0, sizeof r->desc_4_256);
        uint16_t valid_cells = 0;
        for (int k = 0; k < 16; ++k) {
            for (int b = 0; b < 8; ++b)
                if (counts[k][b] > 1)
                    r->desc_4_256[k] = uint8_t(r->desc_4_256[k] | (1u << b));
            if (invalid_in_cell[k] <= kMaxInvalidPerCell)
                valid_cells = uint16_t(valid_cells | (1u << k));
        }
        r->extra_256 = valid_cells;
    }
    return KV_OK;
}

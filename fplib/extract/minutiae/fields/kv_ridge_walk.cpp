#include "kv_ridge_walk.h"

#include <algorithm>
#include <cstring>

namespace {

struct tap {
    int8_t dr;
    int8_t dc;
};

// Five taps on the ridge line of each bin: bin 0 vertical, bin 4 horizontal.
constexpr tap kFive[8][5] = {
    {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}},
    {{-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}},
    {{-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}},
    {{-1, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -2}},
    {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}},
    {{1, 2}, {0, 1}, {0, 0}, {0, -1}, {-1, -2}},
    {{2, 2}, {1, 1}, {0, 0}, {-1, -1}, {-2, -2}},
    {{2, 1}, {1, 0}, {0, 0}, {-1, 0}, {-2, -1}},
};

// Nine taps, mostly on the ridge line of each bin.
constexpr tap kNine[8][9] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}, {0, 0}, {0, 1}, {1, -3}, {1, -2}, {1, -1}},
    {{-1, 0}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}},
};

// Runs pixel(src, r, c, bin) over rows and columns margin .. size - 1 -
// margin, reading from a copy of the raster.
template <typename PixelFn>
kv_status walk(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation, uint8_t* out,
               uint32_t margin, kv_alloc_fn alloc, PixelFn pixel)
{
    const std::size_t n = std::size_t(rows) * columns;
    kv_work_mem work(alloc);
    uint8_t* copy = work.take<uint8_t>(n);
    if (work.failed())
        return KV_ERR_NO_MEMORY;
    std::memcpy(copy, raster, n);
    if (out != raster)
        std::memcpy(out, raster, n);
    if (rows <= 2 * margin || columns <= 2 * margin)
        return KV_OK;
    for (uint32_t r = margin; r < rows - margin; ++r)
        for (uint32_t c = margin; c < columns - margin; ++c) {
            const std::size_t k = std::size_t(r) * columns + c;
            out[k] = pixel(copy + k, std::ptrdiff_t(columns), kv_ridge_bin(orientation[k]));
        }
    return KV_OK;
}

}  // namespace

uint32_t kv_ridge_bin(uint8_t orientation)
{
    const uint32_t o = orientation >= 129 ? orientation - 128u : orientation;
    const uint32_t bin = (o + 8) >> 4;
    return bin == 8 ? 0 : bin;
}

kv_status kv_ridge_walk2(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                         uint8_t* out, kv_alloc_fn alloc)
{
    return walk(raster, rows, columns, orientation, out, 2, alloc,
                [](const uint8_t* p, std::ptrdiff_t stride, uint32_t bin) {
                    uint8_t v[5];
                    for (int t = 0; t < 5; ++t)
                        v[t] = p[kFive[bin][t].dr * stride + kFive[bin][t].dc];
                    std::nth_element(v, v + 2, v + 5);
                    return v[2];
                });
}

kv_status kv_ridge_walk3(const uint8_t* raster, uint32_t rows, uint32_t columns, const uint8_t* orientation,
                         uint8_t* out, kv_alloc_fn alloc)
{
    return walk(raster, rows, columns, orientation, out, 3, alloc,
                [](const uint8_t* p, std::ptrdiff_t stride, uint32_t bin) {
                    uint32_t sum = 0;
                    for (int t = 0; t < 9; ++t)
                        sum += p[kNine[bin][t].dr * stride + kNine[bin][t].dc];
                    return uint8_t(sum / 9);
                });
}

// How the strip-wise extractors cut an image: the slice table, the working
// resolution, the number of slices and where each one lies, and the
// resolution operations that tell a caller the working size in advance.
#include "core/kv_context.h"
#include "extract/plugin/kv_minutiae_plugin.h"

// Heights, steps and margins in pixels at 500 dpi; every slice overlaps the
// next by height - step pixels, of which the margins leave the outer 12 on
// each side to the neighbour, so the bands between the margins overlap and
// minutiae found twice there are merged.
const kv_minutiae_slice_row kv_minutiae_slice_table[KV_SLICE_ROWS] = {
    {48, 12, 12, 25, 32},
    {60, 24, 12, 25, 32},
    {72, 36, 12, 25, 32},
    {84, 48, 12, 25, 32},
    {96, 60, 12, 25, 32},
};

namespace {

constexpr uint32_t kFullBase = 500, kHalfBase = 250;
constexpr uint32_t kTolerance = 8;       // dpi at full scale, halved at half scale
constexpr uint32_t kLeastRows = 24;      // rows of the smallest slice at full scale, halved at half scale
constexpr uint32_t kLargestSide = 32767; // the record's coordinates are signed 16-bit

void resolution_towards(uint32_t base, uint32_t tolerance, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                        uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                        uint16_t* out_rows, uint16_t* out_columns)
{
    uint16_t v = vertical_dpi, h = horizontal_dpi, nr = rows, nc = columns;
    // Nothing to divide by without both resolutions: the inputs stand.
    if (vertical_dpi && horizontal_dpi) {
        const uint64_t t = kv_minutiae_plugin_dpi(vertical_dpi, base, tolerance);
        v = h = uint16_t(t);
        nr = uint16_t(rows * t / vertical_dpi);
        nc = uint16_t(columns * t / horizontal_dpi);
    }
    if (out_vertical_dpi)
        *out_vertical_dpi = v;
    if (out_horizontal_dpi)
        *out_horizontal_dpi = h;
    if (out_rows)
        *out_rows = nr;
    if (out_columns)
        *out_columns = nc;
}

}  // namespace

uint32_t kv_minutiae_slice_row_for(int32_t setting)
{
    const uint32_t first = kv_minutiae_slice_table[0].height;
    const uint32_t last = kv_minutiae_slice_table[KV_SLICE_ROWS - 1].height;
    if (setting > int32_t(last))
        setting = int32_t(last);
    if (setting < int32_t(first))
        return KV_SLICE_ROWS - 1;
    return uint32_t(setting - int32_t(first)) / 12;
}

uint32_t kv_minutiae_plugin_dpi(uint32_t vertical_dpi, uint32_t base, uint32_t tolerance)
{
    auto near = [&](uint32_t dpi) { return (dpi > base ? dpi - base : base - dpi) <= tolerance; };
    if (near(vertical_dpi))
        return vertical_dpi;
    if (near(vertical_dpi / 2))
        return vertical_dpi / 2;
    if (near(2 * vertical_dpi))
        return 2 * vertical_dpi;
    return base;
}

kv_status kv_minutiae_slice_plan_for(const kv_context* context, uint16_t flags, uint16_t rows, uint16_t columns,
                                     uint16_t vertical_dpi, uint16_t horizontal_dpi, kv_minutiae_slice_plan* plan)
{
    if (!plan)
        return KV_ERR_BAD_ARGUMENT;
    kv_minutiae_slice_plan p{};
    p.scale = (flags & KV_MX_HALF_SCALE) ? 2 : 1;
    const uint32_t base = p.scale == 2 ? kHalfBase : kFullBase;
    p.row = &kv_minutiae_slice_table[kv_minutiae_slice_row_for(kv_params_get_slice_rows(context))];
    if (vertical_dpi == 0 || vertical_dpi != horizontal_dpi)
        return KV_ERR_WRONG_TYPE;
    p.dpi = kv_minutiae_plugin_dpi(vertical_dpi, base, kTolerance / p.scale);
    p.source_dpi = vertical_dpi;
    p.source_rows = rows;
    p.rows = uint32_t(uint64_t(rows) * p.dpi / vertical_dpi);
    p.columns = uint32_t(uint64_t(columns) * p.dpi / vertical_dpi);

    const uint32_t height = p.row->height / p.scale, step = p.row->step / p.scale;
    if (p.rows > height) {
        p.slices = (p.rows - height - 1) / step + 2;
    } else {
        p.slices = 1;
        if (p.rows < kLeastRows / p.scale)
            return KV_ERR_BAD_ARGUMENT;
    }
    // Minutiae and grids are placed in the whole image's frame, whose height
    // and width the record keeps as signed 16-bit coordinates.
    if (p.columns == 0 || uint64_t(p.scale) * p.rows > kLargestSide ||
        uint64_t(p.scale) * p.columns > kLargestSide)
        return KV_ERR_BAD_ARGUMENT;
    *plan = p;
    return KV_OK;
}

void kv_minutiae_slice_source(const kv_minutiae_slice_plan& plan, uint32_t index, uint32_t* first_row,
                              uint32_t* rows)
{
    const uint64_t V = plan.source_dpi, t = plan.dpi;
    const uint64_t first = uint64_t(index) * (plan.row->step / plan.scale) * V / t;
    const uint64_t height = (t - 1 + (plan.row->height / plan.scale) * V) / t;
    const uint64_t left = first < plan.source_rows ? plan.source_rows - first : 0;
    *first_row = uint32_t(first);
    *rows = uint32_t(left < height ? left : height);
}

int32_t kv_minutiae_slice_shift(const kv_minutiae_slice_plan& plan, uint32_t first_row)
{
    const uint64_t V = plan.source_dpi;
    return int32_t((plan.dpi * uint64_t(first_row) * plan.scale + V / 2) / V);
}

void kv_minutiae_plugin_resolution(kv_context*, uint16_t vertical_dpi, uint16_t horizontal_dpi, uint16_t rows,
                                   uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                                   uint16_t* out_rows, uint16_t* out_columns)
{
    resolution_towards(kFullBase, kTolerance, vertical_dpi, horizontal_dpi, rows, columns, out_vertical_dpi,
                       out_horizontal_dpi, out_rows, out_columns);
}

void kv_minutiae_plugin_resolution250(kv_context*, uint16_t vertical_dpi, uint16_t horizontal_dpi, uint16_t rows,
                                      uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                                      uint16_t* out_rows, uint16_t* out_columns)
{
    resolution_towards(kHalfBase, kTolerance / 2, vertical_dpi, horizontal_dpi, rows, columns, out_vertical_dpi,
                       out_horizontal_dpi, out_rows, out_columns);
}

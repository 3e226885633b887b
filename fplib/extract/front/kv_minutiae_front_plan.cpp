// What the minutiae extractor's front decides before it touches an image:
// the template type table, the order code and the working size and
// resolution.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "extract/front/kv_minutiae_front.h"

namespace {

// Requested type -> stored type, output kind, bits added to the flag word.
// Types 1 to 3 write version 3.0 content, 4 to 6 the same at version 2.0
// (stored as 1 to 3); 67 and 72 rebuild the card template with both block
// grids (72 with the image), 74 and 75 likewise with the fine grids, and 73
// wraps the card template and both grids in one group.
struct type_row {
    uint32_t requested;
    kv_minutiae_output_plan plan;
};
constexpr type_row kTypes[] = {
    {1, {KV_TEMPLATE_FMR_B, KV_MX_OUT_RECORD_B, KV_MX_VERSION_30}},
    {2, {KV_TEMPLATE_CARD, KV_MX_OUT_CARD, KV_MX_VERSION_30}},
    {3, {KV_TEMPLATE_FMR_A, KV_MX_OUT_RECORD_A, KV_MX_VERSION_30}},
    {4, {KV_TEMPLATE_FMR_B, KV_MX_OUT_RECORD_B, 0}},
    {5, {KV_TEMPLATE_CARD, KV_MX_OUT_CARD, 0}},
    {6, {KV_TEMPLATE_FMR_A, KV_MX_OUT_RECORD_A, 0}},
    {67, {KV_TEMPLATE_COMPOSITE, KV_MX_OUT_CARD, 0x0430}},
    {72, {KV_TEMPLATE_COMPOSITE_VARIANT, KV_MX_OUT_CARD, 0x0630}},
    {73, {KV_TEMPLATE_COMPOSITE, KV_MX_OUT_CARD_GROUP, 0}},
    {74, {KV_TEMPLATE_COMPOSITE, KV_MX_OUT_CARD, 0x04B0}},
    {75, {KV_TEMPLATE_COMPOSITE_VARIANT, KV_MX_OUT_CARD, 0x06B0}},
};

int64_t distance(int64_t a, int64_t b)
{
    return a > b ? a - b : b - a;
}

// The working size towards `target` dpi with blocks of `block` pixels and a
// tolerance of `tolerance` dpi. Products are taken in 64 bits so that no
// setting or size overflows; the intermediate row and column counts are
// kept to 16 bits as the outputs are.
void working_size(int32_t target, int32_t block, int32_t tolerance, uint16_t vertical_dpi,
                  uint16_t horizontal_dpi, uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                  uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns)
{
    uint16_t v = vertical_dpi, h = horizontal_dpi, nr = rows, nc = columns;
    // Nothing to scale without a size or a resolution (and nothing to divide by).
    if (vertical_dpi && horizontal_dpi && rows && columns) {
        const int64_t D = target, R = rows, W = columns, V = vertical_dpi, H = horizontal_dpi;
        const int64_t r = uint16_t((D * R + V / 2) / V);
        const int64_t c = uint16_t((D * W + H / 2) / H);
        auto round_up = [block](int64_t x) { return (x + block - 1) / block * block; };
        int64_t r2, c2;
        if (r < c) {
            r2 = round_up(r);
            c2 = (W * r2 + R / 2) / R;
        } else if (r == c) {
            r2 = c2 = round_up(r);
        } else {
            c2 = round_up(c);
            r2 = (R * c2 + W / 2) / W;
        }
        const int64_t a = (V * r2 + R / 2) / R, b = (H * c2 + W / 2) / W;
        const bool at_target = distance(V, D) <= tolerance && distance(H, D) <= tolerance;
        const bool close = distance(V, a) <= tolerance && distance(H, b) <= tolerance;
        if (!at_target && !close) {
            v = uint16_t(a);
            h = uint16_t(b);
            nr = uint16_t(r2);
            nc = uint16_t(c2);
        }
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

bool kv_minutiae_output_plan_for(uint32_t template_type, kv_minutiae_output_plan* plan)
{
    for (const type_row& row : kTypes)
        if (row.requested == template_type) {
            if (plan)
                *plan = row.plan;
            return true;
        }
    return false;
}

uint8_t kv_minutiae_order_code(int32_t setting)
{
    if (setting == 0)
        return 21;
    uint8_t code;
    switch (setting & 28) {
    case 4:
        code = 1;
        break;
    case 8:
        code = 2;
        break;
    case 12:
        code = 3;
        break;
    case 16:
        code = 4;
        break;
    default:
        return 21;
    }
    return (setting & 3) == 2 ? uint8_t(code + 16) : code;
}

kv_minutiae_selection kv_minutiae_read_selection(const kv_context* context)
{
    return {kv_minutiae_order_code(kv_params_get_int(context, KV_KEY_MINUTIAE_ORDER, 0)),
            uint8_t(kv_params_get_int(context, KV_KEY_MAX_MINUTIAE, KV_DEFAULT_MAX_MINUTIAE))};
}

void kv_minutiae_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi, uint16_t rows,
                            uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                            uint16_t* out_rows, uint16_t* out_columns)
{
    const int32_t target = kv_params_get_int(context, KV_KEY_EXTRACTOR_DPI, KV_DEFAULT_EXTRACTOR_DPI);
    working_size(target, 12, 8, vertical_dpi, horizontal_dpi, rows, columns, out_vertical_dpi,
                 out_horizontal_dpi, out_rows, out_columns);
}

void kv_minutiae_resolution_half(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi,
                                 uint16_t rows, uint16_t columns, uint16_t* out_vertical_dpi,
                                 uint16_t* out_horizontal_dpi, uint16_t* out_rows, uint16_t* out_columns)
{
    const int32_t target = kv_params_get_int(context, KV_KEY_EXTRACTOR_DPI, KV_DEFAULT_EXTRACTOR_DPI) / 2;
    working_size(target, 6, 4, vertical_dpi, horizontal_dpi, rows, columns, out_vertical_dpi,
                 out_horizontal_dpi, out_rows, out_columns);
}

// Point sets of selection records: where a sub-template's minutiae and
// extent lie in its group's frame. The weakest-group selector measures the
// area a group covers from them.
#include <cstdlib>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"
#include "core/formats/kv_minutiae_record.h"
#include "core/kv_container.h"
#include "core/kv_fixed.h"
#include "core/kv_kept.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/update/kv_mt_update.h"

namespace {

constexpr std::uint32_t kGridSteps = 4;  // 5 x 5 grid points over the extent
constexpr std::uint32_t kGridPoints = (kGridSteps + 1) * (kGridSteps + 1);

// Reads the template's minutiae by its type; false for types without
// minutiae and for reads that fail.
bool read_minutiae(const kv_template* tpl, kv_minutiae_record* record)
{
    const std::uint8_t* data = kv_template_get_data(tpl);
    const std::uint32_t size = kv_template_get_size(tpl);
    switch (kv_template_get_type(tpl)) {
    case KV_TEMPLATE_FMR_B:
        return kv_fmr_read_b(data, size, record) == KV_OK;
    case KV_TEMPLATE_CARD:
        return kv_card_to_minutiae_record(data, size, record) == KV_OK;
    case KV_TEMPLATE_FMR_A:
        return kv_fmr_read_a(data, size, record) == KV_OK;
    case KV_TEMPLATE_COMPOSITE:
    case KV_TEMPLATE_WHOLE_BIT:
        return kv_bit_read_minutiae(data, size, record) == KV_OK;
    case KV_TEMPLATE_COMPOSITE_VARIANT:
        return kv_bit_to_minutiae_record(data, size, record) == KV_OK;
    case KV_TEMPLATE_CONTAINER: {
        const std::uint8_t* part = nullptr;
        std::uint32_t part_size = 0;
        if (kv_container_get_entry(tpl, KV_TEMPLATE_COMPOSITE, &part, &part_size) != KV_OK)
            return false;
        return kv_bit_read_minutiae(part, part_size, record) == KV_OK;
    }
    default:
        return false;
    }
}

bool is_identity(const kv_transform* t)
{
    return !t || (t->dx == 0 && t->dy == 0 && t->angle == 0);
}

}  // namespace

// Points are the minutiae (y, x) followed by the grid (height k / 4,
// width i / 4), k outer and i inner. The count is 16-bit so that a record of
// more than 230 minutiae keeps every point. A group transform other than the
// identity moves each point p to R(-a)(p - t), t its translation and a its
// byte angle (whole pixels at 500 dpi, Q14 sine and cosine, shifted by 14).
kv_status kv_mt_entry_make_points(kv_mt_entry* record)
{
    if (!record)
        return KV_ERR_BAD_ARGUMENT;
    kv_free(record->points);
    record->points = nullptr;
    record->point_count = 0;
    if (!record->tpl)
        return KV_OK;

    auto* m = static_cast<kv_minutiae_record*>(kv_calloc(1, sizeof(kv_minutiae_record)));
    if (!m)
        return KV_ERR_NO_MEMORY;
    if (!read_minutiae(record->tpl, m)) {
        kv_free(m);
        return KV_OK;
    }
    const std::uint32_t n = m->count + kGridPoints;
    auto* pts = static_cast<kv_mt_point*>(kv_malloc(n * sizeof(kv_mt_point)));
    if (!pts) {
        kv_free(m);
        return KV_ERR_NO_MEMORY;
    }
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < m->count; ++i)
        pts[k++] = {static_cast<std::int16_t>(m->minutiae[i].y), static_cast<std::int16_t>(m->minutiae[i].x)};
    for (std::uint32_t row = 0; row <= kGridSteps; ++row)
        for (std::uint32_t col = 0; col <= kGridSteps; ++col)
            pts[k++] = {static_cast<std::int16_t>(m->height * row / kGridSteps),
                        static_cast<std::int16_t>(m->width * col / kGridSteps)};
    kv_free(m);

    const kv_transform* g = record->group_transform;
    if (!is_identity(g)) {
        const std::int32_t tx = kv_transform_get_dx(g);
        const std::int32_t ty = kv_transform_get_dy(g);
        const std::int32_t a = kv_transform_get_angle(g) & 0xFF;
        const std::int32_t s = kv_sin8(a);
        const std::int32_t c = kv_cos8(a);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::int32_t vx = pts[i].x - tx;
            const std::int32_t vy = pts[i].y - ty;
            pts[i].x = static_cast<std::int16_t>((c * vx + s * vy) >> 14);
            pts[i].y = static_cast<std::int16_t>((c * vy - s * vx) >> 14);
        }
    }
    record->points = pts;
    record->point_count = n;
    return KV_OK;
}

// Merging the slices of a strip-wise extraction: the record that gathers
// them, their minutiae (each overlap band found twice is merged into one)
// and their block grids (stacked at their rows in the whole image).
#include <cstdlib>
#include <cstring>

#include "core/kv_kept.h"
#include "core/kv_transform.h"
#include "extract/plugin/kv_minutiae_plugin.h"

namespace {

void* zeroed(kv_alloc_fn alloc, size_t bytes)
{
    void* p = alloc(bytes ? bytes : 1);
    if (p)
        std::memset(p, 0, bytes ? bytes : 1);
    return p;
}

// Appends while the record has room; the 256th minutia and those after it
// are left out.
void append(kv_minutiae_record* record, const kv_minutia& m)
{
    if (record->count < KV_MAX_MINUTIAE)
        record->minutiae[record->count++] = m;
}

// The slice's minutia moved into the record's rows.
kv_minutia moved(const kv_minutia& m, int32_t shift)
{
    kv_minutia out = m;
    out.y = uint16_t(int16_t(m.y) + shift);
    return out;
}

int32_t row_of(const kv_minutia& m)
{
    return int16_t(m.y);
}

// The record minutia takes the mid-point, the circular mean of the
// directions and the means of quality and period; its type stays.
void absorb(kv_minutia& into, const kv_minutia& m)
{
    into.y = uint16_t((int16_t(into.y) + int16_t(m.y)) / 2);
    into.x = uint16_t((int16_t(into.x) + int16_t(m.x)) / 2);
    into.angle = uint8_t(kv_angle_mean(into.angle, m.angle));
    into.quality = uint8_t((into.quality + m.quality) / 2);
    into.kind = uint8_t((into.kind + m.kind) / 2);
}

// Grows a record grid's buffer to `bytes`, keeping what it holds.
struct growth {
    uint8_t* cells = nullptr;
    uint32_t bytes = 0;
};

bool plan_growth(const kv_cell_map& into, uint32_t held, uint32_t needed, kv_alloc_fn alloc, growth* g)
{
    if (needed <= held)
        return true;
    g->cells = static_cast<uint8_t*>(zeroed(alloc, needed));
    if (!g->cells)
        return false;
    if (into.cells && held)
        std::memcpy(g->cells, into.cells, held);
    g->bytes = needed;
    return true;
}

// The record grid's row count once the slice grid is stacked in: the rows
// down to the slice's last cell row, at most the 255 a grid can count.
uint32_t stacked_rows(const kv_cell_map& from)
{
    const int32_t cell = from.cell_height;
    const int32_t rows = (from.param_b + int32_t(from.rows) * cell) / cell;
    return rows < 0 ? 0 : rows > 255 ? 255 : uint32_t(rows);
}

// Copies the slice grid's cell rows (the first two of every slice but the
// first lie in the overlap and are left to the slice above) to the record
// rows they cover, and takes the slice grid's width, cell size and column
// offset.
void stack(kv_cell_map& into, const kv_cell_map& from, uint32_t rows, uint32_t index)
{
    const int32_t cell = from.cell_height;
    const uint32_t columns = from.columns;
    for (uint32_t r = index == 0 ? 0 : 2; r < from.rows; ++r) {
        const int32_t target = (from.param_b + int32_t(r) * cell) / cell;
        if (target < 0 || uint32_t(target) >= rows)
            continue;
        std::memcpy(into.cells + size_t(target) * columns, from.cells + size_t(r) * columns, columns);
    }
    into.rows = uint8_t(rows);
    into.columns = from.columns;
    into.cell_height = from.cell_height;
    into.cell_width = from.cell_height;
    into.param_a = from.param_a;
    into.param_b = 0;
}

}  // namespace

kv_minutiae_merged* kv_minutiae_merged_create(uint32_t grid_bytes, kv_alloc_fn alloc)
{
    if (!alloc)
        alloc = kv_malloc;
    auto* merged = static_cast<kv_minutiae_merged*>(zeroed(alloc, sizeof(kv_minutiae_merged)));
    if (!merged)
        return nullptr;
    merged->orientation.cells = static_cast<uint8_t*>(zeroed(alloc, grid_bytes));
    merged->frequency.cells = merged->orientation.cells ? static_cast<uint8_t*>(zeroed(alloc, grid_bytes)) : nullptr;
    if (!merged->frequency.cells) {
        kv_minutiae_merged_free(merged);
        return nullptr;
    }
    merged->orientation_bytes = merged->frequency_bytes = grid_bytes;
    return merged;
}

void kv_minutiae_merged_free(kv_minutiae_merged* merged)
{
    if (!merged)
        return;
    kv_free(merged->orientation.cells);
    kv_free(merged->frequency.cells);
    kv_free(merged);
}

void kv_minutiae_merge_slice(kv_minutiae_record* record, const kv_minutiae_record& slice, int32_t shift,
                             uint32_t index, uint32_t slices, const kv_minutiae_slice_row& row)
{
    const int32_t height = int32_t(row.height), margin = int32_t(row.margin);
    const int32_t top = int32_t(index * row.step);
    if (index == 0) {
        for (uint32_t i = 0; i < slice.count; ++i) {
            const kv_minutia m = moved(slice.minutiae[i], shift);
            if (row_of(m) < height - margin)
                append(record, m);
        }
        record->product_id = slice.product_id;
        record->finger_position = slice.finger_position;
        record->impression = slice.impression;
        record->resolution = KV_RECORD_RESOLUTION;
    } else {
        // Only minutiae of the slices above can take a minutia of this one:
        // the pipeline has already merged what coincides within one slice,
        // and a minutia appended from this slice stays as found, as it does
        // in the first and the last slice's own bands.
        const uint32_t earlier = record->count;
        for (uint32_t i = 0; i < slice.count; ++i) {
            const kv_minutia m = moved(slice.minutiae[i], shift);
            const int32_t y = row_of(m);
            if (!(top + margin < y && y < top + height - margin))
                continue;
            kv_minutia* into = nullptr;
            for (uint32_t j = 0; j < earlier && !into; ++j) {
                kv_minutia& r = record->minutiae[j];
                const int32_t dy = row_of(r) - y, dx = int32_t(int16_t(r.x)) - int16_t(m.x);
                if (kv_angle_diff(r.angle, m.angle) < row.angle && dy * dy + dx * dx < row.distance2)
                    into = &r;
            }
            if (into)
                absorb(*into, m);
            else
                append(record, m);
        }
    }
    if (index + 1 == slices)
        for (uint32_t i = 0; i < slice.count; ++i) {
            const kv_minutia m = moved(slice.minutiae[i], shift);
            if (row_of(m) >= top + height - margin)
                append(record, m);
        }
}

kv_status kv_minutiae_merge_grids(kv_minutiae_merged* merged, const kv_minutiae_context& slice, uint32_t index,
                                  kv_alloc_fn alloc)
{
    if (!merged)
        return KV_ERR_BAD_ARGUMENT;
    if (!alloc)
        alloc = kv_malloc;
    const kv_cell_map& o = slice.orientation;
    const kv_cell_map& f = slice.frequency;
    if (!o.cells || !f.cells || o.param_b != f.param_b || o.rows != f.rows || o.columns != f.columns ||
        o.cell_height == 0 || f.cell_height == 0)
        return KV_ERR_FAILURE;
    if (index > 0 && (o.columns != merged->orientation.columns || f.columns != merged->frequency.columns ||
                      o.cell_height != merged->orientation.cell_height ||
                      f.cell_height != merged->frequency.cell_height))
        return KV_ERR_FAILURE;

    // Both buffers are made before either grid changes, so a failure leaves
    // the record as it was.
    const uint32_t o_rows = stacked_rows(o), f_rows = stacked_rows(f);
    growth go, gf;
    if (!plan_growth(merged->orientation, merged->orientation_bytes, o_rows * o.columns, alloc, &go) ||
        !plan_growth(merged->frequency, merged->frequency_bytes, f_rows * f.columns, alloc, &gf)) {
        kv_free(go.cells);
        kv_free(gf.cells);
        return KV_ERR_NO_MEMORY;
    }
    if (go.cells) {
        kv_free(merged->orientation.cells);
        merged->orientation.cells = go.cells;
        merged->orientation_bytes = go.bytes;
    }
    if (gf.cells) {
        kv_free(merged->frequency.cells);
        merged->frequency.cells = gf.cells;
        merged->frequency_bytes = gf.bytes;
    }
    stack(merged->orientation, o, o_rows, index);
    stack(merged->frequency, f, f_rows, index);
    return KV_OK;
}

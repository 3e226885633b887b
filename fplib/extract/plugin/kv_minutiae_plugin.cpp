// The strip-wise minutiae extractors: their descriptors and the body they
// share, which runs the pipeline slice by slice, merges the slices and
// writes the requested template.
#include "core/kv_kept.h"
#include "extract/plugin/kv_minutiae_plugin.h"

#include <cstdlib>
#include <memory>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"
#include "core/kv_image.h"
#include "core/kv_image_window.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "extract/front/kv_minutiae_front.h"
#include "extract/minutiae/kv_minutiae_order.h"
#include "image/objects/kv_image_ops.h"

namespace {

// Template types the body writes. The card templates carry at most 128
// minutiae; 67 and 73 also carry the merged block grids, which the slices
// are asked for.
enum class content { record_b, record_a, card, card_grouped, card_rebuilt };
struct type_row {
    uint32_t requested;
    uint32_t stored;
    content what;
    bool version_30;
};
constexpr type_row kTypes[] = {
    {1, KV_TEMPLATE_FMR_B, content::record_b, true},
    {2, KV_TEMPLATE_CARD, content::card, true},
    {3, KV_TEMPLATE_FMR_A, content::record_a, true},
    {4, KV_TEMPLATE_FMR_B, content::record_b, false},
    {5, KV_TEMPLATE_CARD, content::card, false},
    {6, KV_TEMPLATE_FMR_A, content::record_a, false},
    {67, KV_TEMPLATE_COMPOSITE, content::card_rebuilt, true},
    {73, KV_TEMPLATE_COMPOSITE, content::card_grouped, false},
};
// The minutiae limit handed to both card writers.
constexpr uint8_t kCardLimit = 128;

// Linear search of kTypes; a number it lacks gives null, which the body turns into
// KV_ERR_UNSUPPORTED.
const type_row* type_for(uint32_t requested)
{
    for (const type_row& row : kTypes)
        if (row.requested == requested)
            return &row;
    return nullptr;
}

using merged_ptr = std::unique_ptr<kv_minutiae_merged, kv_release_deleter<kv_minutiae_merged_free>>;

// The requested content of the merged record; a writer's status as it is.
kv_status write(const kv_minutiae_merged& merged, const type_row& type, uint16_t height, uint16_t width,
                kv_owned_bytes& out)
{
    const kv_minutiae_record& record = merged.record;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    kv_status st = KV_OK;
    switch (type.what) {
    case content::record_b:
        // The record_b writers return no size, so the length is read back from the written bytes;
        // on failure size stays 0.
        st = type.version_30 ? kv_fmr_write_v30_b(&record, &bytes) : kv_fmr_write_v20_b(&record, &bytes);
        if (st == KV_OK)
            size = kv_fmr_get_record_length(bytes, 12);
        // out is handed the writer's buffer whatever the status.
        out.replace(bytes, size);
        return st;
    case content::record_a:
        st = type.version_30 ? kv_fmr_write_v30_a(&record, &bytes, &size) : kv_fmr_write_v20_a(&record, &bytes, &size);
        out.replace(bytes, size);
        return st;
    default:
        break;
    }
    // Card, grouped and rebuilt content all start as a card of at most kCardLimit minutiae.
    st = type.version_30 ? kv_minutiae_record_to_card_v30(&record, kCardLimit, &bytes, &size)
                         : kv_minutiae_record_to_card(&record, kCardLimit, &bytes, &size);
    out.replace(bytes, size);
    if (st != KV_OK)
        return st;
    // The quality goes in through out's own fields, so the call may change both out.data and
    // out.size.
    if ((st = kv_bit_add_quality(&out.data, out.size, &record, &out.size)) != KV_OK)
        return st;
    // Grouped and rebuilt content go one step further and combine the card with the merged
    // orientation and frequency grids. Rebuilt also takes the frame size and the finger quality.
    if (type.what == content::card_grouped)
        st = kv_bit_group_with_grid(out.data, out.size, &merged.orientation, &merged.frequency, &bytes, &size);
    else if (type.what == content::card_rebuilt)
        st = kv_bit_rebuild(out.data, out.size, &merged.orientation, &merged.frequency, height, width,
                            record.finger_quality, &bytes, &size);
    else
        return KV_OK;
    // On failure out keeps the card with its quality.
    if (st == KV_OK)
        out.replace(bytes, size);
    return st;
}

// One slice cut from the image at the working resolution.
kv_image_ptr cut_slice(kv_image* image, const kv_minutiae_slice_plan& plan, uint32_t index, uint32_t* first_row)
{
    uint32_t rows = 0;
    // Source rows of the slice. Example: a 1000 dpi image worked at 500 dpi with the 96-row table
    // row gives slice 1 a first row of 60 * 1000 / 500 = 120 and (499 + 96000) / 500 = 192 rows.
    kv_minutiae_slice_source(plan, index, first_row, &rows);
    // Each slice spans the full image width.
    kv_image_ptr cut(kv_image_crop(image, uint16_t(rows), kv_image_get_columns(image), int32_t(*first_row), 0));
    // A slice already at the working resolution is not resampled; in the example the 192 rows
    // become 96.
    if (!cut || plan.dpi == plan.source_dpi)
        return cut;
    return kv_image_ptr(kv_image_resample_to_resolution(cut.get(), uint16_t(plan.dpi), uint16_t(plan.dpi)));
}

}  // namespace

kv_status kv_minutiae_plugin_body(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t template_type,
                                  kv_template** out, uint16_t flags, const kv_minutiae_plugin_hooks* hooks)
{
    if (!image || !out)
        return KV_ERR_BAD_ARGUMENT;
    // A null hooks pointer or a null member falls back to the library's pipeline and allocator.
    const kv_minutiae_list_fn pipeline = hooks && hooks->pipeline ? hooks->pipeline : kv_minutiae_extract_list;
    const kv_alloc_fn alloc = hooks && hooks->alloc ? hooks->alloc : kv_malloc;

    const bool flagged = !kv_image_is_unflagged(image);
    kv_minutiae_slice_plan plan{};
    // Plan statuses are returned as they are, without kv_status_map.
    if (kv_status st = kv_minutiae_slice_plan_for(context, flags, kv_image_get_rows(image),
                                                  kv_image_get_columns(image), kv_image_get_vertical_resolution(image),
                                                  kv_image_get_horizontal_resolution(image), &plan))
        return st;
    const kv_minutiae_selection selection = kv_minutiae_read_selection(context);
    // An unknown type is refused before any slice is extracted for it.
    const type_row* type = type_for(template_type);
    if (!type)
        return KV_ERR_UNSUPPORTED;
    // Types 67 and 73 need the merged grids, so the slices are asked for them whatever the
    // caller's flags.
    if (type->what == content::card_grouped || type->what == content::card_rebuilt)
        flags |= KV_MX_ORIENTATION_GRID | KV_MX_FREQUENCY_GRID;

    const uint32_t s = plan.scale;
    // The record frame is at full-scale size: a 250 dpi half-scale image of 400 rows gives an
    // 800-row frame.
    const uint32_t height = s * plan.rows, width = s * plan.columns;
    // The grids start with room for the whole image in cells of 12 pixels.
    merged_ptr merged(kv_minutiae_merged_create(((width + 11) / 12) * ((height + 11) / 12), alloc));
    if (!merged)
        return KV_ERR_NO_MEMORY;
    kv_minutiae_record& record = merged->record;

    const auto position = uint8_t(finger ? kv_id_ref_get_number(finger) : 0);
    uint32_t quality_sum = 0, quality_count = 0;
    for (uint32_t a = 0; a < plan.slices; ++a) {
        uint32_t first_row = 0;
        kv_image_ptr cut = cut_slice(image, plan, a, &first_row);
        uint8_t* pixels = cut ? kv_image_get_pixels(cut.get()) : nullptr;
        // A failed cut and an image without pixels are both reported as memory shortage.
        if (!pixels)
            return KV_ERR_NO_MEMORY;
        uint8_t* raw = nullptr;
        const kv_status st =
            pipeline(pixels, kv_image_get_rows(cut.get()), kv_image_get_columns(cut.get()), position,
                     uint8_t(kv_image_get_impression_type(cut.get())), 0, 0, selection.maximum, selection.order,
                     flags, KV_MX_OUT_CONTEXT, &raw, nullptr);
        // The output is wrapped before the status is checked, so slice holds it on the error
        // returns as well.
        kv_minutiae_context_ptr slice(reinterpret_cast<kv_minutiae_context*>(raw));
        // The slice image is released before merging; the merge reads only the slice context.
        cut.reset();
        if (st != KV_OK)
            return kv_status_map(uint32_t(st));
        if (!slice)
            return KV_ERR_FAILURE;

        // The slice's first row in the record frame is a times the full-scale step. merge_grids
        // expects the grid row offsets set to this value.
        const int32_t top = int32_t(a * plan.row->step);
        slice->orientation.param_b = slice->frequency.param_b = int16_t(top);
        // In the 1000 dpi example, slice 1 moves down by (500 * 120 + 500) / 1000 = 60 rows.
        kv_minutiae_merge_slice(&record, slice->record, kv_minutiae_slice_shift(plan, first_row), a, plan.slices,
                                *plan.row);
        // Grids are merged only when they were asked for, and for 67 and 73 they always are.
        if (flags & KV_MX_ORIENTATION_GRID)
            if (kv_status grid = kv_minutiae_merge_grids(merged.get(), *slice, a, alloc))
                return grid;
        record.height = uint16_t(height);
        record.width = uint16_t(width);
        merged->centre_y = int32_t(height / 2);
        merged->centre_x = int32_t(width / 2);
        // Slices with quality 0 do not count towards the finger quality.
        if (slice->record.finger_quality) {
            quality_sum += slice->record.finger_quality;
            ++quality_count;
        }
    }
    // This line is reached only when every slice succeeded, so on an earlier failure the pixels
    // stay.
    if (flagged)
        kv_image_drop_pixels(image, nullptr);
    if (quality_count)
        record.finger_quality = uint8_t((quality_sum + quality_count / 2) / quality_count);
    // Minutiae are ordered around the frame's centre by the configured order.
    kv_minutiae_sort(&record, selection.order, merged->centre_y, merged->centre_x);

    kv_owned_bytes bytes;
    kv_status st = write(*merged, *type, uint16_t(height), uint16_t(width), bytes);
    // The merged record and its grids are freed once their bytes are written, before the template
    // is made.
    merged.reset();
    if (st != KV_OK)
        return kv_status_map(uint32_t(st));
    // The template takes the stored kind, not the requested number: type 4 becomes
    // KV_TEMPLATE_FMR_B.
    kv_template* t = kv_template_create(type->stored, bytes.data, bytes.size);
    if (!t)
        return KV_ERR_NO_MEMORY;
    *out = t;
    return KV_OK;
}

kv_status kv_minutiae_plugin_extract(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t template_type,
                                     kv_template** out)
{
    return kv_minutiae_plugin_body(context, image, finger, template_type, out, 0);
}

kv_status kv_minutiae_plugin_extract2048(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out)
{
    return kv_minutiae_plugin_body(context, image, finger, template_type, out, KV_MX_REDUCED);
}

kv_status kv_minutiae_plugin_extract4096(kv_context* context, kv_image* image, kv_id_ref* finger,
                                         uint32_t template_type, kv_template** out)
{
    return kv_minutiae_plugin_body(context, image, finger, template_type, out, KV_MX_HALF_SCALE);
}

const kv_extractor kv_extractor_plugin = {kv_minutiae_plugin_extract, kv_minutiae_plugin_resolution};
const kv_extractor kv_extractor_plugin_2048 = {kv_minutiae_plugin_extract2048, kv_minutiae_plugin_resolution};
// Half scale works towards 250 dpi, so this descriptor pairs with the 250 dpi resolution
// operation.
const kv_extractor kv_extractor_plugin_4096 = {kv_minutiae_plugin_extract4096, kv_minutiae_plugin_resolution250};

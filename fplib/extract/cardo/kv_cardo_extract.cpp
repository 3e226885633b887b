// The cardo keypoint extraction and its extractor descriptors.
#include <cstdlib>
#include <cstring>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_kept.h"
#include "core/kv_mask.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "extract/cardo/kv_cardo.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"
#include "extract/keypoints/kv_keypoint_sort.h"
#include "image/contrast/kv_stretch.h"
#include "image/kv_raster_util.h"
#include "image/objects/kv_image_ops.h"

namespace {

// Working contrast: every image is stretched to this mean and deviation
// before detection.
constexpr uint8_t kStretchMean = 128;
constexpr uint32_t kStretchDeviation = 100;
// Resolutions this close to the preferred one are used as they are.
constexpr int32_t kResolutionTolerance = 8;
// Keypoint positions are stored as single bytes.
constexpr uint32_t kMaxWorkingSize = 255;
// The area below which the derived cap is area / 25, and the cap above it.
constexpr uint32_t kCapArea = 8775;
constexpr uint32_t kCapMax = 350;

// A percentage or scale equal to this fails the >= 0 tests in kv_cardo_extract_plan, so that step
// is skipped for the detector.
constexpr int32_t kUnused = -1;
// kKindCap fills up to the cap, and kKindValidArea up to a limit derived from the image's valid
// area. A detector of any other kind runs but contributes no candidates.
enum : int32_t { kKindCap = 0, kKindValidArea = 1 };

// The detector sets chosen by kv_cardo_detector_set, run in array order. None of them sets a
// percentage or scale.
constexpr kv_cardo_detector kSetCorner[] = {{kv_detector_detect_corner_l0, kKindCap, kUnused, kUnused}};
constexpr kv_cardo_detector kSetCircles[] = {{kv_detector_create_circles, kKindCap, kUnused, kUnused}};
constexpr kv_cardo_detector kSetCirclesCorner[] = {{kv_detector_create_circles, kKindCap, kUnused, kUnused},
                                                   {kv_detector_detect_corner, kKindValidArea, kUnused, kUnused}};
constexpr kv_cardo_detector kSetIntensity[] = {{kv_detector_create_intensity, kKindValidArea, kUnused, kUnused}};
constexpr kv_cardo_detector kSetFast[] = {{kv_detector_create_fast, kKindCap, kUnused, kUnused}};

// Keeping the first entries after this sort is how the extraction picks a subset. Which candidates
// are kept follows the order kv_candidates_sort_by_attribute produces.
void sort_by_attribute(kv_keypoint_candidate* candidates, uint32_t count)
{
    kv_candidates_sort_by_attribute(candidates, count);
}

// Everything an extraction holds, released on every way out.
struct Extraction {
    // Each field starts null, so the destructor can run after a failure at any step. A field freed
    // early is reset to null, as found is after each detector.
    kv_image* resized = nullptr;
    uint8_t* working = nullptr;       // stretched pixels of an unflagged image
    kv_keypoint_candidate* kept = nullptr;
    kv_keypoint_candidate* found = nullptr;  // the running detector's candidates
    uint8_t* mask_bytes = nullptr;
    kv_keypoint_set* set = nullptr;
    ~Extraction()
    {
        // resized holds the reference from kv_image_resize_ex. The caller's image is never
        // released here.
        kv_image_release(resized);
        kv_keypoints_free(set);
        kv_free(mask_bytes);
        kv_free(found);
        kv_free(kept);
        kv_free(working);
    }
};

// Brings the image to the preferred resolution, scaling both sides with its
// vertical resolution. *image stays when no copy is needed.
kv_status to_working_resolution(kv_context* context, kv_image** image, Extraction& x)
{
    // Only the vertical resolution is read, and both sides scale with it. kv_cardo_resolution
    // instead scales each side by its own resolution.
    const uint32_t r = kv_image_get_vertical_resolution(*image);
    const int32_t p = kv_params_get_int(context, KV_KEY_CARDO_PREFERRED_DPI, KV_DEFAULT_CARDO_PREFERRED_DPI);
    // Nothing can be scaled from or to a resolution of 0.
    if (r == 0 || p <= 0 || p > UINT16_MAX)
        return KV_ERR_WRONG_TYPE;
    // Within 8 dpi the image is used as it is and its size is checked by the caller; for example,
    // 505 dpi against 500 is kept.
    const int32_t off = p - int32_t(r);
    if (off >= -kResolutionTolerance && off <= kResolutionTolerance)
        return KV_OK;
    // Sizes scale by p / r, rounded to the nearest with halves up. 400 rows at 1000 dpi with p =
    // 500 give (200000 + 500) / 1000 = 200.
    const uint64_t rows = (uint64_t{kv_image_get_rows(*image)} * uint32_t(p) + r / 2) / r;
    const uint64_t columns = (uint64_t{kv_image_get_columns(*image)} * uint32_t(p) + r / 2) / r;
    // Checked before resizing, so no oversized image is ever made. The 255 bound keeps positions
    // within one byte.
    if (rows > kMaxWorkingSize || columns > kMaxWorkingSize)
        return KV_ERR_WRONG_TYPE;
    // A side that rounds to 0 leaves nothing to search. For example, 1 row at 3000 dpi with p =
    // 500 gives (500 + 1500) / 3000 = 0.
    if (rows == 0 || columns == 0)
        return KV_ERR_NO_KEYPOINT;
    // From here on the extraction works on the resized copy, which x owns and releases when the
    // extraction ends.
    x.resized = kv_image_resize_ex(*image, uint16_t(rows), uint16_t(columns), uint16_t(p), uint16_t(p));
    if (!x.resized)
        return KV_ERR_NO_MEMORY;
    *image = x.resized;
    return KV_OK;
}

}  // namespace

uint32_t kv_cardo_area_cap(uint32_t area)
{
    // 8774 / 25 is 350, so the cap grows with the area and stays at 350 from there. An area of
    // 5000 gives 200.
    return area < kCapArea ? area / 25 : kCapMax;
}

const kv_cardo_detector* kv_cardo_detector_set(int32_t value, uint32_t* count)
{
    const kv_cardo_detector* set = nullptr;
    uint32_t n = 0;
    // Only these five values name a set. Any other value gives null and a count of 0, after which
    // the extraction finds nothing and returns 21.
    switch (value) {
    case 1: set = kSetCorner; n = 1; break;
    case 2: set = kSetCircles; n = 1; break;
    case 4: set = kSetCirclesCorner; n = 2; break;
    case 8: set = kSetIntensity; n = 1; break;
    case 16: set = kSetFast; n = 1; break;
    default: break;
    }
    if (count)
        *count = n;
    return set;
}

kv_status kv_keypoints_filter_by_mask(const kv_mask* mask, kv_keypoint_candidate* candidates, uint32_t* count)
{
    if (!mask || !candidates || !count)
        return KV_OK;
    const uint32_t columns = kv_mask_get_columns(mask);
    uint32_t n = *count;
    // A dropped candidate is overwritten by the last one and i is not advanced, so the moved
    // candidate is tested too; the survivors' order is not kept. With three candidates and the
    // first dropped, the third moves to index 0 and n becomes 2.
    for (uint32_t i = 0; i < n;) {
        // Row-major offset into the mask, using the mask's column count as the row length. The
        // candidate's x and y must lie inside the mask.
        const uint32_t at = uint32_t(candidates[i].y) * columns + candidates[i].x;
        if (kv_mask_is_clear(mask, at) || kv_mask_test(mask, KV_MASK_FLAGGED, at)) {
            candidates[i] = candidates[--n];
            continue;
        }
        candidates[i].flag = uint8_t(kv_mask_test(mask, 0x20, at));
        ++i;
    }
    *count = n;
    return KV_OK;
}

kv_status kv_cardo_pack_template(kv_keypoint_set* set, kv_template** out)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!set)
        return KV_ERR_BAD_ARGUMENT;
    uint8_t* body = nullptr;
    uint32_t size = 0;
    // On failure the serialiser's status is returned and *out stays null.
    const kv_status s = kv_keypoints_serialize(set, &body, &size);
    if (s != KV_OK)
        return s;
    // The template owns the bytes from here and frees them once, through
    // its free callback.
    kv_template* tpl = kv_template_adopt(KV_TEMPLATE_KEYPOINTS, body, size, 1, kv_attachment_free, body);
    if (!tpl) {
        kv_free(body);
        return KV_ERR_NO_MEMORY;
    }
    *out = tpl;
    return KV_OK;
}

kv_status kv_cardo_extract_plan(kv_context* context, kv_image* image, uint32_t template_type,
                                const kv_cardo_plan* plan, kv_template** out)
{
    // *out is cleared before any check, so every failure below leaves it null.
    if (out)
        *out = nullptr;
    // The type is checked first, so a wrong type with a null output gives 1, not 2.
    if (template_type != KV_TEMPLATE_KEYPOINTS)
        return KV_ERR_WRONG_TYPE;
    if (!out || !image || !plan)
        return KV_ERR_BAD_ARGUMENT;
    Extraction x;

    // image may now point to the resized copy held by x, and everything below uses it.
    kv_status s = to_working_resolution(context, &image, x);
    if (s != KV_OK)
        return s;
    const uint32_t rows = kv_image_get_rows(image);
    const uint32_t columns = kv_image_get_columns(image);
    // Checked again because an image within the resolution tolerance comes back from
    // to_working_resolution without a size check.
    if (rows > kMaxWorkingSize || columns > kMaxWorkingSize)
        return KV_ERR_WRONG_TYPE;
    if (rows == 0 || columns == 0)
        return KV_ERR_NO_KEYPOINT;
    uint8_t* pixels = kv_image_get_pixels(image);
    if (!pixels)
        return KV_ERR_NO_MEMORY;

    // Contrast: into a working buffer, or in place when the image's pixels
    // are scratch that the caller lets the extraction overwrite.
    const size_t area = size_t(rows) * columns;
    // An unflagged image keeps its pixels: the stretch writes into a buffer owned by x, and pixels
    // is redirected there for detection and the descriptors.
    if (kv_image_is_unflagged(image)) {
        x.working = static_cast<uint8_t*>(kv_malloc(area));
        if (!x.working)
            return KV_ERR_NO_MEMORY;
        kv_raster_stretch_mean_dev(pixels, rows, columns, kStretchMean, kStretchDeviation, x.working);
        pixels = x.working;
    } else {
        kv_raster_stretch_mean_dev(pixels, rows, columns, kStretchMean, kStretchDeviation, pixels);
    }

    // The cap, and the candidates kept under it.
    const int32_t max_keypoints = kv_params_get_int(context, KV_KEY_CARDO_MAX_KEYPOINTS, 0);
    // A nonzero setting uses its low 16 bits, so -1 gives 65535 and 65536 gives 0. A setting of 0
    // derives the cap from the area: 100 x 100 gives 10000, which is at least 8775, so the cap is
    // 350.
    const uint32_t cap = max_keypoints != 0 ? uint32_t(max_keypoints) & 0xFFFF : kv_cardo_area_cap(uint32_t(area));
    // At least one element is allocated. With a cap of 0 every detector is skipped and the result
    // is 21.
    x.kept = static_cast<kv_keypoint_candidate*>(kv_malloc((cap ? cap : 1) * sizeof(kv_keypoint_candidate)));
    if (!x.kept)
        return KV_ERR_NO_MEMORY;
    const kv_mask* mask = kv_image_peek_mask(image);

    uint32_t n = 0;
    // Detectors run in plan order and fill the kept buffer in turn. Once n reaches the cap the
    // rest are skipped, so later detectors only fill the room earlier ones left.
    for (uint32_t d = 0; d < plan->detector_count; ++d) {
        if (n >= cap)
            continue;
        const kv_cardo_detector& det = plan->detectors[d];
        uint32_t found = 0;
        // The detector allocates its candidate array into x.found. If the detector fails, x.found
        // is left for the destructor.
        s = det.entry(context, pixels, rows, columns, &x.found, &found);
        if (s != KV_OK)
            return kv_status_map(uint32_t(s));
        // Mask filtering comes first, so the trims below count only candidates on valid, unflagged
        // pixels.
        kv_keypoints_filter_by_mask(mask, x.found, &found);
        bool sorted = false;
        if (det.percentage >= 0) {
            // Keeps a share of the cap. Percentage 30 with a cap of 200 keeps 60, taken as the
            // first 60 after sorting.
            const uint32_t keep = uint32_t(uint64_t(uint32_t(det.percentage)) * cap / 100);
            if (found > keep) {
                sort_by_attribute(x.found, found);
                sorted = true;
                found = keep;
            }
        }
        // Each attribute is scaled by scale / 100 with truncation, so 200 at scale 50 becomes 100.
        if (det.scale >= 0)
            for (uint32_t i = 0; i < found; ++i)
                x.found[i].attr = uint8_t(int64_t{det.scale} * x.found[i].attr / 100);
        uint32_t limit = cap;
        // For kKindValidArea the limit comes from the valid coverage taken as a percentage of rows
        // * columns, unless the setting supplies one. 100 x 100 with coverage 50 gives an area of
        // 5000 and a limit of 200.
        if (det.kind == kKindValidArea)
            limit = max_keypoints != 0
                        ? uint32_t(max_keypoints) & 0xFFFF
                        : kv_cardo_area_cap(uint32_t(uint64_t{columns} * kv_image_get_valid_coverage(image) * rows / 100));
        // The buffer holds the cap; a limit never reaches beyond it.
        if (limit > cap)
            limit = cap;
        // Only the two known kinds copy candidates, and only while n is below the limit. With
        // limit 350, n 300 and 80 found, room is 50, so the 80 are sorted if they are not already
        // and the first 50 are appended.
        if (limit > n && (det.kind == kKindCap || det.kind == kKindValidArea)) {
            const uint32_t room = limit - n;
            if (found > room && !sorted)
                sort_by_attribute(x.found, found);
            const uint32_t take = found < room ? found : room;
            if (take > 0)
                std::memcpy(x.kept + n, x.found, take * sizeof(kv_keypoint_candidate));
            n += take;
        }
        // Freed and cleared each round, so the next detector starts with a fresh array and the
        // destructor does not free it twice.
        kv_free(x.found);
        x.found = nullptr;
    }
    if (n == 0)
        return KV_ERR_NO_KEYPOINT;

    // n is at most the cap, which fits in 16 bits, and rows and columns are at most 255, so these
    // casts keep their values.
    s = kv_keypoints_create(uint16_t(rows), uint16_t(columns), int32_t(n), plan->types_mask, &x.set);
    if (s != KV_OK)
        return kv_status_map(uint32_t(s));
    // Descriptors receive the mask as bytes only when the plan asks for it and the image has a
    // mask. Otherwise they get null.
    if (plan->mask_bytes && mask) {
        x.mask_bytes = static_cast<uint8_t*>(kv_malloc(area));
        if (!x.mask_bytes)
            return KV_ERR_NO_MEMORY;
        s = kv_mask_to_bytes(mask, x.mask_bytes);
        if (s != KV_OK)
            return s;
    }
    kv_keypoint_set* set = x.set;
    // class_count is rebuilt from the kept candidates. A class at or beyond KV_KEYPOINT_CLASSES is
    // copied but not counted.
    std::memset(set->class_count, 0, sizeof set->class_count);
    for (uint32_t i = 0; i < n; ++i) {
        const kv_keypoint_candidate& c = x.kept[i];
        kv_keypoint& k = set->records[i];
        k.x = c.x;
        k.y = c.y;
        k.angle = c.angle;
        k.attr = c.attr;
        k.cls = c.cls;
        k.flag = c.flag;
        if (c.cls < KV_KEYPOINT_CLASSES)
            ++set->class_count[c.cls];
    }
    // Every descriptor type of the set computes from the stretched pixels, either the working
    // buffer or the image's own. The first failure is mapped and returned.
    for (int32_t t = 0; t < set->n_types; ++t) {
        s = set->types[t]->compute(set, pixels, x.mask_bytes, rows, columns);
        if (s != KV_OK)
            return kv_status_map(uint32_t(s));
    }
    // Packing reorders the set. The set itself stays with x and is freed on return, while the
    // template holds its own serialised bytes.
    return kv_cardo_pack_template(set, out);
}

// The plan comes from the settings. A detector-set value without detectors yields a plan that
// finds nothing and returns 21.
kv_status kv_cardo_extract(kv_context* context, kv_image* image, kv_id_ref* /*finger*/, uint32_t template_type,
                           kv_template** out)
{
    if (out)
        *out = nullptr;
    kv_cardo_plan plan{};
    plan.detectors = kv_cardo_detector_set(
        kv_params_get_int(context, KV_KEY_CARDO_DETECTORS, KV_DEFAULT_CARDO_DETECTORS), &plan.detector_count);
    plan.types_mask = uint32_t(kv_params_get_int(context, KV_KEY_CARDO_DESCRIPTORS, KV_DEFAULT_CARDO_DESCRIPTORS));
    plan.mask_bytes = true;
    return kv_cardo_extract_plan(context, image, template_type, &plan, out);
}

kv_status kv_cardo_extract_simple(kv_context* context, kv_image* image, kv_id_ref* /*finger*/,
                                  uint32_t template_type, kv_template** out)
{
    // The same single FAST entry as detector set 16, held here so this path ignores the
    // detector-set setting.
    static constexpr kv_cardo_detector kFastOnce[] = {{kv_detector_create_fast, kKindCap, kUnused, kUnused}};
    // Descriptor type mask 16 and no mask bytes, so the descriptors on this path always get a null
    // mask.
    const kv_cardo_plan plan{kFastOnce, 1, 16, false};
    return kv_cardo_extract_plan(context, image, template_type, &plan, out);
}

void kv_cardo_resolution(kv_context* context, uint16_t vertical_dpi, uint16_t horizontal_dpi, uint16_t rows,
                         uint16_t columns, uint16_t* out_vertical_dpi, uint16_t* out_horizontal_dpi,
                         uint16_t* out_rows, uint16_t* out_columns)
{
    // Outputs start as the inputs, so every case that is not rescaled returns them unchanged.
    uint16_t v = vertical_dpi, h = horizontal_dpi, r = rows, c = columns;
    const int32_t p = kv_params_get_int(context, KV_KEY_CARDO_PREFERRED_DPI, KV_DEFAULT_CARDO_PREFERRED_DPI);
    // Only strictly more than 8 dpi away counts as far, so 508 against 500 does not.
    const auto far = [p](uint16_t dpi) { return p - int32_t(dpi) > kResolutionTolerance || int32_t(dpi) - p > kResolutionTolerance; };
    // A resolution of 0 cannot be scaled: the input stands.
    if (vertical_dpi != 0 && horizontal_dpi != 0 && p > 0 && p <= UINT16_MAX && (far(vertical_dpi) || far(horizontal_dpi))) {
        // Each side scales by p over its own resolution, rounded and clamped to 65535. With 1000
        // dpi vertical, 500 horizontal and p = 500, 400 rows become 200, 300 columns stay 300, and
        // both resolutions become 500.
        const auto scale = [p](uint16_t size, uint16_t dpi) {
            const uint64_t s = (uint64_t{size} * uint32_t(p) + dpi / 2) / dpi;
            return uint16_t(s > UINT16_MAX ? UINT16_MAX : s);
        };
        v = h = uint16_t(p);
        r = scale(rows, vertical_dpi);
        c = scale(columns, horizontal_dpi);
    }
    if (out_vertical_dpi)
        *out_vertical_dpi = v;
    if (out_horizontal_dpi)
        *out_horizontal_dpi = h;
    if (out_rows)
        *out_rows = r;
    if (out_columns)
        *out_columns = c;
}

// Both descriptors share kv_cardo_resolution and differ only in the extraction function.
const kv_extractor kv_extractor_cardo = {kv_cardo_extract, kv_cardo_resolution};
const kv_extractor kv_extractor_cardo_simple = {kv_cardo_extract_simple, kv_cardo_resolution};

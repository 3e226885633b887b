/*
 * Keeps a per-pixel mask as a counted object over a rows x columns byte array and works on it.
 * Every mask is made by kv_mask_create, which marks all pixels valid; copy, crop, paste and
 * reorient first make such a mask and then fill its bytes. The per-pixel, byte-map and coverage
 * operations go through the small helpers that follow. The image functions keep at most one mask
 * on an image, create it only when needed, and take a counted reference when one is set from
 * outside. The size class scales the image to 500 dpi and picks the reference area closest to it.
 */
#include "core/kv_kept.h"
#include "core/kv_mask.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_image.h"
#include "core/kv_image_raster.h"

namespace {

// Computed in size_t, so 65535 x 65535 does not overflow the 32-bit product.
size_t mask_size(const kv_mask* mask)
{
    return static_cast<size_t>(mask->rows) * mask->columns;
}

bool in_mask(const kv_mask* mask, uint32_t index)
{
    return mask && index < mask_size(mask);
}

// Applies op(byte, map byte) to every byte of the mask.
template <typename Op>
void for_each_byte(kv_mask* mask, const uint8_t* map, Op op)
{
    if (!mask || !map)
        return;
    const size_t n = mask_size(mask);
    for (size_t i = 0; i < n; ++i)
        mask->bytes[i] = op(mask->bytes[i], map[i]);
}

// Changes only bit 7, so the flagged bit survives validation and invalidation.
uint8_t with_valid(uint8_t byte, bool valid)
{
    return valid ? static_cast<uint8_t>(byte | KV_MASK_VALID)
                 : static_cast<uint8_t>(byte & ~KV_MASK_VALID);
}

bool usable(uint8_t byte)
{
    return (byte & (KV_MASK_VALID | KV_MASK_FLAGGED)) == KV_MASK_VALID;
}

}  // namespace

// On failure kv_check_allocs frees whichever of the two buffers was allocated and returns 9, so
// the caller gets null and nothing leaks.
kv_mask* kv_mask_create(uint16_t rows, uint16_t columns)
{
    auto* mask = static_cast<kv_mask*>(kv_calloc(1, sizeof(kv_mask)));
    const size_t n = static_cast<size_t>(rows) * columns;
    // An empty mask still gets a one-byte buffer; a null buffer would make the allocation check
    // fail.
    auto* bytes = static_cast<uint8_t*>(kv_malloc(n ? n : 1));
    if (kv_check_allocs(mask, bytes, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0)
        return nullptr;
    // A new mask starts with every pixel valid and none flagged; copy, crop, paste and reorient
    // then overwrite these bytes.
    std::memset(bytes, KV_MASK_VALID, n);
    mask->rows = rows;
    mask->columns = columns;
    mask->bytes = bytes;
    // A non-null destroy_fn makes the mask counted. Only static instances carry a null destroy_fn.
    return kv_object_init(mask, kv_mask_destroy);
}

// The copy is always a counted mask, even when the source is a static one.
kv_mask* kv_mask_copy(const kv_mask* mask)
{
    if (!mask)
        return nullptr;
    kv_mask* copy = kv_mask_create(mask->rows, mask->columns);
    if (copy)
        std::memcpy(copy->bytes, mask->bytes, mask_size(mask));
    return copy;
}

kv_mask* kv_mask_crop(const kv_mask* mask, uint16_t rows, uint16_t columns, int32_t first_row,
                      int32_t first_column)
{
    if (!mask)
        return nullptr;
    kv_mask* crop = kv_mask_create(rows, columns);
    if (crop)
        kv_raster_copy_rect(mask->bytes, mask->rows, mask->columns, rows, columns, first_row,
                            first_column, crop->bytes);
    return crop;
}

kv_mask* kv_mask_paste(const kv_mask* mask, const kv_mask* patch, int32_t column_offset,
                       int32_t row_offset)
{
    if (!mask || !patch)
        return nullptr;
    // Pastes into a copy, so both inputs are left unchanged.
    kv_mask* result = kv_mask_copy(mask);
    if (result)
        kv_raster_paste(result->bytes, result->rows, result->columns, patch->bytes, patch->rows,
                        patch->columns, column_offset, row_offset, 256);
    return result;
}

kv_mask* kv_mask_reorient(const kv_mask* mask, int mode)
{
    if (!mask)
        return nullptr;
    const bool quarter = kv_reorient_is_quarter_turn(mode);
    // A quarter turn swaps the sides. A 3 x 5 mask becomes 5 x 3.
    kv_mask* result = quarter ? kv_mask_create(mask->columns, mask->rows)
                              : kv_mask_create(mask->rows, mask->columns);
    if (result)
        kv_raster_reorient(mask->bytes, mask->rows, mask->columns, mode, result->bytes);
    return result;
}

// Frees at once, whatever the count; counted owners reach it through kv_mask_release.
void kv_mask_destroy(kv_mask* mask)
{
    if (!mask)
        return;
    kv_free(mask->bytes);
    kv_free(mask);
}

kv_mask* kv_mask_retain(kv_mask* mask) { return kv_object_retain_static(mask); }
void kv_mask_release(kv_mask* mask) { kv_object_release_static(mask); }

uint16_t kv_mask_get_rows(const kv_mask* mask) { return mask ? mask->rows : 0; }
uint16_t kv_mask_get_columns(const kv_mask* mask) { return mask ? mask->columns : 0; }

void kv_mask_copy_to_buffer(const kv_mask* mask, uint8_t* buffer)
{
    if (mask && buffer)
        std::memcpy(buffer, mask->bytes, mask_size(mask));
}

int kv_mask_equal(const kv_mask* a, const kv_mask* b)
{
    if (!a || !b || a->rows != b->rows || a->columns != b->columns)
        return 0;
    return std::memcmp(a->bytes, b->bytes, mask_size(a)) == 0 ? 1 : 0;
}

int kv_mask_is_set(const kv_mask* mask, uint32_t index)
{
    // The ternary binds last, so this reads as (in range and bit 7 set) ? 1 : 0.
    return in_mask(mask, index) && (mask->bytes[index] & KV_MASK_VALID) ? 1 : 0;
}

int kv_mask_is_clear(const kv_mask* mask, uint32_t index)
{
    return kv_mask_is_set(mask, index) ? 0 : 1;
}

// With a non-zero selector the masked bits come back as they are. For example, selector 192 on
// byte 128 gives 128, not 1.
int kv_mask_test(const kv_mask* mask, uint8_t selector, uint32_t index)
{
    if (selector == 0)
        return kv_mask_is_clear(mask, index);
    return in_mask(mask, index) ? mask->bytes[index] & selector : 0;
}

void kv_mask_set_bits_at(kv_mask* mask, uint8_t selector, uint32_t index)
{
    if (!in_mask(mask, index))
        return;
    uint8_t& byte = mask->bytes[index];
    // A non-zero selector only adds bits here; it never removes any.
    byte = selector == 0 ? with_valid(byte, false) : static_cast<uint8_t>(byte | selector);
}

void kv_mask_set_from_bytes(kv_mask* mask, const uint8_t* map)
{
    for_each_byte(mask, map, [](uint8_t b, uint8_t m) { return with_valid(b, m != 0); });
}

void kv_mask_set_from_zero_bytes(kv_mask* mask, const uint8_t* map)
{
    for_each_byte(mask, map, [](uint8_t b, uint8_t m) { return with_valid(b, m == 0); });
}

void kv_mask_set_bits_from_bytes(kv_mask* mask, uint8_t selector, const uint8_t* map)
{
    if (selector == 0) {
        kv_mask_set_from_zero_bytes(mask, map);
        return;
    }
    // Each selector bit is set where the map is non-zero and cleared where it is zero.
    for_each_byte(mask, map, [selector](uint8_t b, uint8_t m) {
        return m ? static_cast<uint8_t>(b | selector) : static_cast<uint8_t>(b & ~selector);
    });
}

void kv_mask_intersect_bytes(kv_mask* mask, const uint8_t* map)
{
    // A pixel stays valid only where it already was valid and the map is non-zero.
    for_each_byte(mask, map, [](uint8_t b, uint8_t m) { return m ? b : with_valid(b, false); });
}

kv_status kv_mask_to_bytes(const kv_mask* mask, uint8_t* map)
{
    if (!mask || !map)
        return KV_ERR_BAD_ARGUMENT;
    const size_t n = mask_size(mask);
    for (size_t i = 0; i < n; ++i)
        map[i] = usable(mask->bytes[i]) ? 255 : 0;
    return KV_OK;
}

void kv_mask_export(const kv_mask* mask, uint8_t selector, uint8_t* map)
{
    if (!mask || !map)
        return;
    const size_t n = mask_size(mask);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = mask->bytes[i];
        // Selector 0 writes 1 for an invalid pixel and 0 otherwise. A non-zero selector writes the
        // bits themselves, e.g. 64, not 1.
        map[i] = selector ? static_cast<uint8_t>(b & selector) : ((b & KV_MASK_VALID) ? 0 : 1);
    }
}

namespace {

template <typename Pred>
uint32_t share_of(const kv_mask* mask, Pred pred)
{
    if (!mask)
        return 0;
    const size_t n = mask_size(mask);
    if (n == 0)
        return 0;
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i)
        count += pred(mask->bytes[i]) ? 1 : 0;
    // The count is kept in 64 bits so that count x 100 cannot overflow, and the result is
    // truncated. For example, 3 matching pixels of 7 give 42.
    return static_cast<uint32_t>(count * 100 / n);
}

}  // namespace

uint32_t kv_mask_get_coverage(const kv_mask* mask, uint8_t selector)
{
    if (selector == 0)
        return share_of(mask, [](uint8_t b) { return (b & KV_MASK_VALID) == 0; });
    return share_of(mask, [selector](uint8_t b) { return (b & selector) != 0; });
}

uint32_t kv_mask_get_valid_coverage(const kv_mask* mask)
{
    return share_of(mask, usable);
}

void kv_mask_clear_outside_ellipse(uint8_t* map, int32_t rows, int32_t columns,
                                   uint32_t vertical_half_axis, uint32_t horizontal_half_axis)
{
    if (!map || rows <= 0 || columns <= 0)
        return;
    const uint32_t a2 = vertical_half_axis * vertical_half_axis;
    const uint32_t b2 = horizontal_half_axis * horizontal_half_axis;
    // This is the ellipse test dx²/b² + dy²/a² > 1 multiplied out, so no division is needed. With
    // half axes 2 (vertical) and 3 the limit is 36: dx 3, dy 0 gives 36 and is kept, while dx 3,
    // dy 1 gives 45 and is zeroed.
    const uint32_t limit = a2 * b2;
    // The centre is rows / 2 and columns / 2, so for an even side it lies on the lower of the two
    // middle indexes; 4 rows give centre row 2.
    const int32_t cr = rows / 2;
    const int32_t cc = columns / 2;
    for (int32_t r = 0; r < rows; ++r) {
        const uint32_t dy = static_cast<uint32_t>(r > cr ? r - cr : cr - r);
        for (int32_t c = 0; c < columns; ++c) {
            const uint32_t dx = static_cast<uint32_t>(c > cc ? c - cc : cc - c);
            if (dx * dx * a2 + dy * dy * b2 > limit)
                map[static_cast<size_t>(r) * columns + c] = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Mask operations on an image
// ---------------------------------------------------------------------------

kv_mask* kv_image_peek_mask(const kv_image* image)
{
    // Lends the stored mask without retaining it; null when the image has none.
    return image ? image->mask : nullptr;
}

kv_mask* kv_image_get_mask(kv_image* image)
{
    if (!image)
        return nullptr;
    // Creates an all-valid mask on first use. It can still return null when allocation fails.
    if (!image->mask)
        image->mask = kv_mask_create(image->rows, image->columns);
    return image->mask;
}

kv_status kv_image_set_mask(kv_image* image, kv_mask* mask)
{
    if (!image)
        return KV_ERR_BAD_ARGUMENT;
    if (mask && (mask->rows != image->rows || mask->columns != image->columns))
        return KV_ERR_RANGE;
    // Retaining before releasing keeps the mask alive when an image's own mask is set again. A
    // null mask removes the image's mask.
    kv_mask_retain(mask);
    kv_mask_release(image->mask);
    image->mask = mask;
    return KV_OK;
}

kv_status kv_image_intersect_mask(kv_image* image, const uint8_t* map)
{
    if (!image || !map)
        return KV_ERR_BAD_ARGUMENT;
    if (image->mask) {
        kv_mask_intersect_bytes(image->mask, map);
        return KV_OK;
    }
    // A fresh mask is all valid, so setting it from the map gives the same result as intersecting.
    // The image keeps the creation reference.
    kv_mask* mask = kv_mask_create(image->rows, image->columns);
    if (!mask)
        return KV_ERR_NO_MEMORY;
    kv_mask_set_from_bytes(mask, map);
    image->mask = mask;
    return KV_OK;
}

kv_status kv_image_set_mask_from_bytes(kv_image* image, const uint8_t* map)
{
    if (!image || !map)
        return KV_ERR_BAD_ARGUMENT;
    if (!kv_image_get_mask(image))
        return KV_ERR_NO_MEMORY;
    kv_mask_set_from_bytes(image->mask, map);
    return KV_OK;
}

kv_status kv_image_get_mask_bytes(const kv_image* image, uint8_t** map_out)
{
    // A null image succeeds without touching map_out.
    if (!image)
        return KV_OK;
    if (!map_out)
        return KV_ERR_BAD_ARGUMENT;
    *map_out = nullptr;
    // The buffer is sized by the image's dimensions, which kv_image_set_mask keeps equal to the
    // mask's. The caller owns the buffer.
    const size_t n = static_cast<size_t>(image->rows) * image->columns;
    auto* map = static_cast<uint8_t*>(kv_malloc(n ? n : 1));
    if (!map)
        return KV_ERR_NO_MEMORY;
    if (image->mask)
        kv_mask_to_bytes(image->mask, map);
    else
        std::memset(map, 255, n);
    *map_out = map;
    return KV_OK;
}

uint32_t kv_image_get_mask_coverage(const kv_image* image)
{
    // Each of these coverages is 0 when the image has no mask, because share_of returns 0 for
    // null.
    return kv_mask_get_coverage(kv_image_peek_mask(image), 0);
}

uint32_t kv_image_get_flagged_coverage(const kv_image* image)
{
    return kv_mask_get_coverage(kv_image_peek_mask(image), KV_MASK_FLAGGED);
}

uint32_t kv_image_get_valid_coverage(const kv_image* image)
{
    return kv_mask_get_valid_coverage(kv_image_peek_mask(image));
}

// ---------------------------------------------------------------------------
// Sensor size class
// ---------------------------------------------------------------------------

namespace {

struct size_class_row {
    uint32_t area;  // pixels at 500 dpi
    int size_class;
};

// Reference areas in table order, for square-ish images (aspect 61 or more) and
// narrow ones; the nearest wins, the earlier on a tie.
constexpr size_class_row kWideClasses[7] = {
    {87320, 1}, {38809, 2}, {24838, 3}, {16397, 4}, {13055, 5}, {9702, 6}, {6209, 7},
};
constexpr size_class_row kNarrowClasses[7] = {
    {87320, 1}, {0, 0}, {0, 0}, {15524, 8}, {11643, 9}, {0, 0}, {0, 0},
};

uint16_t side_at_500(uint16_t pixels, uint16_t resolution)
{
    // Scales a side to 500 dpi: 300 pixels at 1000 dpi give 150.
    return static_cast<uint16_t>(static_cast<int32_t>(pixels) * 500 / resolution);
}

}  // namespace

int kv_size_class(uint16_t rows, uint16_t columns, uint16_t vertical_resolution,
                  uint16_t horizontal_resolution)
{
    // Without a resolution or a side there is no physical size to sort by.
    if (vertical_resolution == 0 || horizontal_resolution == 0)
        return 0;
    const uint16_t r = side_at_500(rows, vertical_resolution);
    const uint16_t c = side_at_500(columns, horizontal_resolution);
    const uint32_t s = r < c ? r : c;
    const uint32_t l = r < c ? c : r;
    // l is 0 only when both sides scale to 0. With only the short side 0, area and aspect are 0
    // and the narrow table's {0, 0} row gives class 0.
    if (l == 0)
        return 0;
    const uint32_t area = s * l;
    // For 256 x 360 pixels at 500 dpi the aspect is 71, which takes the wide table; the area 92160
    // is nearest 87320, giving class 1. For 100 x 300 the aspect is 33 and the area 30000 is
    // nearest 15524 in the narrow table, giving class 8.
    const uint32_t aspect = s * 100 / l;
    const size_class_row* table = aspect >= 61 ? kWideClasses : kNarrowClasses;
    int best = table[0].size_class;
    uint32_t best_distance = UINT32_MAX;
    for (int i = 0; i < 7; ++i) {
        const uint32_t d = area > table[i].area ? area - table[i].area : table[i].area - area;
        // Strict less keeps the earlier row on a tie. The first row always replaces the initial
        // distance, because no difference reaches UINT32_MAX.
        if (d < best_distance) {
            best_distance = d;
            best = table[i].size_class;
        }
    }
    return best;
}

int kv_image_get_size_class(const kv_image* image)
{
    if (!image)
        return 0;
    return kv_size_class(image->rows, image->columns, image->vertical_resolution,
                         image->horizontal_resolution);
}

// The image-information element of a biometric information template (its
// 0xC3 data object): the source image's rows, columns and quality.
#include "core/formats/kv_bit.h"
#include "core/kv_bytes.h"
#include "core/kv_template.h"
#include "match/ehm/kv_ehm_record.h"

namespace {

constexpr uint8_t kImageInfoVersion = 1;
constexpr uint32_t kImageInfoMinimum = 5;
// The side length reported by kv_template_image_quality before anything is read.
constexpr uint16_t kUnknownSide = 192;

}  // namespace

kv_status kv_image_info_read(const uint8_t* element, uint32_t length, uint16_t* rows, uint16_t* columns,
                             uint8_t* quality)
{
    // A null element, a short one and a wrong version all give 5, with the outputs left untouched.
    if (!element || length < kImageInfoMinimum || element[0] != kImageInfoVersion) return KV_EHM_SHORT;
    // For example, with only rows given nothing is written for either side.
    if (rows && columns) {
        *rows = kv_get_le16(element + 1);
        *columns = kv_get_le16(element + 3);
    }
    // The quality byte is read only when the element has at least 6 bytes.
    if (quality) *quality = length > kImageInfoMinimum ? element[5] : 0;
    return KV_OK;
}

kv_status kv_template_image_quality(const kv_template* tpl, uint16_t* rows, uint16_t* columns, uint8_t* quality)
{
    // These values are written before any check, so they stand on every failure path, a null
    // template included.
    if (rows) *rows = kUnknownSide;
    if (columns) *columns = kUnknownSide;
    if (quality) *quality = 0;
    if (!tpl) return KV_ERR_BAD_ARGUMENT;

    const uint8_t* bytes = kv_template_get_data(tpl);
    uint32_t size = kv_template_get_size(tpl);
    if (kv_template_get_type(tpl) == KV_TEMPLATE_CONTAINER) {
        // For a container, the composite part replaces the whole template's bytes.
        const kv_status s = kv_template_get_part(tpl, KV_TEMPLATE_COMPOSITE, &bytes, &size);
        if (s != KV_OK) return s;
    }
    // info starts zeroed, so when the parse leaves it empty the read sees a null element and
    // returns 5.
    kv_tlv_item info{};
    const kv_status s = kv_bit_parse(bytes, size, nullptr, nullptr, nullptr, &info);
    if (s != KV_OK) return s;
    return kv_image_info_read(info.value, info.length, rows, columns, quality);
}

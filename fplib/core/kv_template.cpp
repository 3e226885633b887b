/*
 * Wraps template bytes in a counted kv_template that owns a copy, borrows the caller's buffer, or
 * adopts it with an optional release function. Beside the bytes it keeps a small slot table of
 * decoded forms and an optional held image. Part lookup maps a wanted type to bytes in three ways:
 * the template itself when the reported types match, a part read from a composite or whole-bit
 * body through kv_payload_unpacker, or a container entry, falling back to a part inside the
 * container's composite entry. Destroy frees decoded forms first, then the bytes according to the
 * ownership flags, then the image.
 */
#include "core/kv_kept.h"
#include "core/kv_template.h"

#include <cstdlib>
#include <cstring>

#include "core/formats/kv_bit.h"
#include "core/kv_container.h"
#include "core/kv_image.h"

// The card-template readers that find a part inside a composite or whole card
// template body, by the wanted type.
const kv_payload_unpacker_entry kv_payload_unpacker[kKvPayloadUnpackerCount] = {
    {KV_TEMPLATE_CARD, kv_payload_bit_template, 0},    // card template of the body
    {KV_TEMPLATE_EHM_GRID, kv_payload_bit_c1, 0xC1},   // content of its 0xC1
    {KV_TEMPLATE_COMPOSITE, kv_payload_raw, 0},        // the body itself
    {73, kv_payload_raw, 0},
    {74, kv_payload_raw, 0},
    {KV_TEMPLATE_CELL_GRID, kv_payload_bit_tag, 0xC5},  // 0x7F2E/0xA2/tag
    {KV_TEMPLATE_WHOLE_BIT, kv_payload_bit_c5, 0},     // the body when it holds 0xC5
    {KV_TEMPLATE_KEYPOINTS, kv_payload_bit_tag, 0xC6},
    {83, kv_payload_bit_tag, 0xCA},
    {85, kv_payload_bit_tag, 0xC9},
};

namespace {

// The data is taken without copying. calloc leaves borrowed and caller_owns at 0, so unless a
// caller changes them, the template frees the bytes.
kv_template* new_template(uint32_t type, const uint8_t* data, uint32_t size)
{
    auto* t = static_cast<kv_template*>(kv_calloc(1, sizeof(kv_template)));
    if (!t) return nullptr;
    t->data = data;
    t->size = size;
    t->type = type;
    return kv_object_init(t, kv_template_destroy);
}

kv_template* create_copy(uint32_t type, const void* data, uint32_t size, kv_image* image)
{
    if (size > 0 && !data) return nullptr;
    // One byte at least, so that an empty template still has bytes of its own.
    auto* copy = static_cast<uint8_t*>(kv_malloc(size ? size : 1));
    if (!copy) return nullptr;
    if (size) std::memcpy(copy, data, size);
    kv_template* t = new_template(type, copy, size);
    if (!t) {
        kv_free(copy);
        return nullptr;
    }
    // The image is shared by retaining it, not copied.
    kv_template_set_image(t, image);
    return t;
}

// Unpacks the part `wanted` from a card-template body.
kv_status unpack(uint32_t wanted, const uint8_t* body, uint32_t body_size, const uint8_t** data, uint32_t* size)
{
    // Rows are scanned in order, and the first row for the wanted type decides. A row without a
    // reader gives KV_ERR_FORMAT, no matching row gives KV_ERR_MALFORMED, and the row's tag is
    // passed to its reader, for example 0xC6 for KV_TEMPLATE_KEYPOINTS.
    for (const kv_payload_unpacker_entry& row : kv_payload_unpacker) {
        if (row.wanted_type != wanted) continue;
        if (!row.unpack) return KV_ERR_FORMAT;
        return row.unpack(body, body_size, row.tag, data, size);
    }
    return KV_ERR_MALFORMED;
}

// The part lookup shared by kv_template_get_part and kv_template_has_part:
// the template itself, a part of a card-template body, or a container entry
// (falling back to a part inside the container's composite entry).
kv_status lookup(const kv_template* tpl, uint32_t wanted, const uint8_t** data, uint32_t* size)
{
    *data = nullptr;
    *size = 0;
    // This is the reported type, so raw types 73 and 74 both count as composite here and are
    // unpacked rather than parsed as a container.
    const uint32_t type = kv_template_get_type(tpl);
    if (wanted == type) {
        *data = tpl->data;
        *size = tpl->size;
        return 0;
    }
    if (type == KV_TEMPLATE_COMPOSITE || type == KV_TEMPLATE_WHOLE_BIT)
        return unpack(wanted, tpl->data, tpl->size, data, size);
    // Any other type without a direct match has no parts.
    if (type != KV_TEMPLATE_CONTAINER) return KV_ERR_MALFORMED;

    kv_container table;
    if (!kv_container_parse_bytes(tpl->data, tpl->size, &table)) return KV_ERR_MALFORMED;
    int i;
    kv_status s = kv_container_find_intact_kept(&table, static_cast<uint16_t>(wanted), &i, &tpl->intact_entries);
    if (s == 0) {
        *data = table.entries[i].data;
        *size = table.entries[i].length;
        return 0;
    }
    // Only a missing entry moves on to the composite entry; any other status from the search is
    // returned as it is.
    if (s != KV_TEMPLATE_NO_PART) return s;
    s = kv_container_find_intact_kept(&table, KV_TEMPLATE_COMPOSITE, &i, &tpl->intact_entries);
    if (s != 0) return s;
    return unpack(wanted, table.entries[i].data, table.entries[i].length, data, size);
}

}  // namespace

kv_template* kv_template_create(uint32_t type, const void* data, uint32_t size)
{
    return create_copy(type, data, size, nullptr);
}

kv_template* kv_template_wrap(uint32_t type, const void* data, uint32_t size)
{
    if (size > 0 && !data) return nullptr;
    kv_template* t = new_template(type, static_cast<const uint8_t*>(data), size);
    if (!t) return nullptr;
    // With both flags set, destroy never frees these bytes, so the buffer must outlive the
    // template.
    t->borrowed = 1;
    t->caller_owns = 1;
    return t;
}

kv_template* kv_template_adopt(uint32_t type, const void* data, uint32_t size, int owned,
                               kv_template_free_fn free_fn, void* free_ctx)
{
    if (size > 0 && !data) return nullptr;
    kv_template* t = new_template(type, static_cast<const uint8_t*>(data), size);
    if (!t) return nullptr;  // the bytes stay the caller's
    // With a release function the bytes go through it alone; without one,
    // owned bytes are freed by the template.
    t->borrowed = (owned && !free_fn) ? 0 : 1;
    t->caller_owns = owned ? 0 : 1;
    t->free_fn = free_fn;
    t->free_ctx = free_ctx;
    return t;
}

kv_template* kv_template_copy(const kv_template* tpl)
{
    if (!tpl) return nullptr;
    // The copy keeps the raw type, not the reported one.
    return create_copy(tpl->type, tpl->data, tpl->size, tpl->image);
}

kv_template* kv_template_retain(kv_template* tpl) { return kv_object_retain(tpl); }

void kv_template_release(kv_template* tpl) { kv_object_release(tpl); }

void* kv_template_get_decoded(const kv_template* tpl, uint32_t kind)
{
    // Kind 0 marks an empty slot, so it is never looked up.
    if (!tpl || kind == 0 || !tpl->decoded) return nullptr;
    for (int i = 0; i < kKvTemplateDecodedSlots; ++i)
        if (tpl->decoded[i].kind == kind) return tpl->decoded[i].data;
    return nullptr;
}

int kv_template_set_decoded(kv_template* tpl, uint32_t kind, void* data, void (*free_fn)(void* data))
{
    if (!tpl || kind == 0) return 0;
    if (!tpl->decoded) {
        tpl->decoded =
            static_cast<kv_template_decoded*>(kv_calloc(kKvTemplateDecodedSlots, sizeof(kv_template_decoded)));
        if (!tpl->decoded) return 0;
    }
    kv_template_decoded* slot = nullptr;
    for (int i = 0; i < kKvTemplateDecodedSlots && !slot; ++i)
        if (tpl->decoded[i].kind == kind) {
            // Replacing a kind first frees its previous data with that data's own free function.
            if (tpl->decoded[i].free_fn) tpl->decoded[i].free_fn(tpl->decoded[i].data);
            slot = &tpl->decoded[i];
        }
    for (int i = 0; i < kKvTemplateDecodedSlots && !slot; ++i)
        if (tpl->decoded[i].kind == 0) slot = &tpl->decoded[i];
    // When every slot is taken by other kinds, 0 is returned and the data stays the caller's.
    if (!slot) return 0;
    *slot = {kind, data, free_fn};
    return 1;
}

void kv_template_drop_decoded(kv_template* tpl)
{
    if (!tpl || !tpl->decoded) return;
    for (int i = 0; i < kKvTemplateDecodedSlots; ++i) {
        const kv_template_decoded& d = tpl->decoded[i];
        if (d.kind != 0 && d.free_fn) d.free_fn(d.data);
    }
    kv_free(tpl->decoded);
    tpl->decoded = nullptr;
}

void kv_template_destroy(kv_template* tpl)
{
    if (!tpl) return;
    kv_template_drop_decoded(tpl);
    if (tpl->free_fn) tpl->free_fn(tpl->free_ctx);
    if (!tpl->borrowed && tpl->data) kv_free(const_cast<uint8_t*>(tpl->data));
    if (tpl->image) kv_image_release(tpl->image);
    kv_free(tpl);
}

const uint8_t* kv_template_get_data(const kv_template* tpl) { return tpl->data; }
uint32_t kv_template_get_size(const kv_template* tpl) { return tpl ? tpl->size : 0; }
kv_image* kv_template_get_image(const kv_template* tpl) { return tpl ? tpl->image : nullptr; }
uint32_t kv_template_get_refcount(const kv_template* tpl) { return tpl ? tpl->refcount : 0; }
int kv_template_owns_data(const kv_template* tpl) { return tpl && !tpl->caller_owns; }

uint32_t kv_template_get_type(const kv_template* tpl)
{
    // kv_template_set_type stores the raw value, and only this getter normalises it.
    switch (tpl->type) {
    case 4: return KV_TEMPLATE_FMR_B;
    case 5: return KV_TEMPLATE_CARD;
    case 6: return KV_TEMPLATE_FMR_A;
    case 73:
    case 74: return KV_TEMPLATE_COMPOSITE;
    default: return tpl->type;
    }
}

void kv_template_set_image(kv_template* tpl, kv_image* image)
{
    // Returning early on the same image keeps the release below from dropping its last count
    // before it would be retained again.
    if (!tpl || tpl->image == image) return;
    if (tpl->image) kv_image_release(tpl->image);
    tpl->image = image ? kv_image_retain(image) : nullptr;
}

void kv_template_set_type(kv_template* tpl, uint32_t type)
{
    if (tpl) tpl->type = type;
}

void kv_template_set_owns_data(kv_template* tpl, int owns)
{
    if (!tpl) return;
    // As for an adopted buffer: a release function, when set, is the only
    // way the bytes are let go, so they are never freed twice.
    tpl->caller_owns = owns ? 0 : 1;
    tpl->borrowed = (owns && !tpl->free_fn) ? 0 : 1;
}

int kv_template_equal(const kv_template* a, const kv_template* b)
{
    if (a == b) return 1;
    // Raw types are compared, so a type-73 and a type-74 template differ even though both report
    // composite.
    if (!a || !b || a->type != b->type || a->size != b->size) return 0;
    // Two empty templates of one type are equal without reading their data.
    return a->size == 0 || std::memcmp(a->data, b->data, a->size) == 0;
}

kv_status kv_template_get_part(const kv_template* tpl, uint32_t wanted, const uint8_t** data, uint32_t* size)
{
    if (!tpl || !data || !size) return KV_ERR_BAD_ARGUMENT;
    return lookup(tpl, wanted, data, size);
}

int kv_template_has_part(const kv_template* tpl, uint32_t wanted)
{
    if (!tpl) return 0;
    if (kv_template_get_type(tpl) == KV_TEMPLATE_CONTAINER) {
        // Only the container's own entries count, not parts inside its entry 67.
        if (wanted > 0xFFFF) return 0;
        return kv_container_has_entry(tpl, static_cast<uint16_t>(wanted));
    }
    const uint8_t* data;
    uint32_t size;
    // A part found with zero bytes counts as absent here, though kv_template_get_part reports it
    // with success.
    return lookup(tpl, wanted, &data, &size) == 0 && data && size > 0;
}

uint32_t kv_template_type_to_base(uint32_t type)
{
    // The pairs are COMPOSITE_VARIANT with COMPOSITE and 75 with 74. kv_template_type_to_variant
    // maps the other way, so 74 goes to 75 and back to 74, while any other type is left as it is.
    if (type == KV_TEMPLATE_COMPOSITE_VARIANT) return KV_TEMPLATE_COMPOSITE;
    if (type == 75) return 74;
    return type;
}

int kv_template_type_is_variant(uint32_t type) { return type == KV_TEMPLATE_COMPOSITE_VARIANT || type == 75; }

uint32_t kv_template_type_to_variant(uint32_t type)
{
    if (type == KV_TEMPLATE_COMPOSITE) return KV_TEMPLATE_COMPOSITE_VARIANT;
    if (type == 74) return 75;
    return type;
}

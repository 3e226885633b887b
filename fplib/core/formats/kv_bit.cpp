/*
 * Reads TLV-encoded BIT templates through the kv_tlv helpers. A buffer must begin with a template
 * element, or, for kv_bit_parse, with a group whose first element is a template. The finders look
 * for data objects at the template's top level, in its header or under its payload.
 * kv_bit_remove_c2 parses the buffer into a tree, drops the image object and encodes the rest. The
 * kv_payload_* accessors hand out pointers into the caller's body rather than copies, and return 0
 * on success.
 */
#include "core/formats/kv_bit.h"

#include <cstdlib>

namespace {

// The template element at the start of the buffer: 1 with its item when it
// is a template lying whole inside the buffer.
bool read_template(const uint8_t* buffer, uint32_t size, kv_tlv_item* item)
{
    // Succeeds only when a whole element can be read within size and its tag is the template tag.
    return buffer && kv_tlv_read_item_bounded(buffer, item, size) != 0 && item->tag == KV_BIT_TEMPLATE;
}

bool find_in(const kv_tlv_item& level, uint16_t tag, kv_tlv_item* item)
{
    return kv_tlv_find_tag_in_buffer(level.value, level.length, tag, item) != 0;
}

bool find_below(const kv_tlv_item& level, uint16_t parent, uint16_t tag, kv_tlv_item* item)
{
    const uint16_t path[2] = {parent, tag};
    return kv_tlv_find_path(level.value, level.length, path, 2, item) != 0;
}

// Top level first, then the header.
bool find_card_object(const kv_tlv_item& tpl, uint16_t tag, kv_tlv_item* item)
{
    // A tag present at both levels yields the top-level object.
    return find_in(tpl, tag, item) || find_below(tpl, KV_BIT_HEADER, tag, item);
}

kv_status set_out(kv_tlv_item* out, const kv_tlv_item& found)
{
    if (out) *out = found;
    return 0;
}

// Depth-first search for the node with this tag whose value is at `value`.
kv_tlv_node* find_node(kv_tlv_node* node, uint16_t tag, const uint8_t* value)
{
    for (; node; node = kv_tlv_get_next(node)) {
        // Both the tag and the value pointer must match, so an equal tag elsewhere in the tree is
        // passed over.
        if (node->tag == tag && node->value == value) return node;
        if (kv_tlv_node* found = find_node(kv_tlv_get_first_child(node), tag, value)) return found;
    }
    return nullptr;
}

void clear(kv_tlv_item* item)
{
    if (item) *item = kv_tlv_item{0, 0, nullptr};
}

// What kv_bit_parse finds, for its callers here.
struct parsed_bit {
    kv_tlv_item tpl, grids, image, info;
};

kv_status parse(const uint8_t* body, uint32_t size, parsed_bit* p)
{
    return kv_bit_parse(body, size, &p->tpl, &p->grids, &p->image, &p->info);
}

void clear_outputs(const uint8_t** data, uint32_t* size)
{
    if (data) *data = nullptr;
    if (size) *size = 0;
}

kv_status give(const uint8_t* data, uint32_t length, const uint8_t** data_out, uint32_t* size_out)
{
    if (data_out) *data_out = data;
    if (size_out) *size_out = length;
    return 0;
}

}  // namespace

uint32_t kv_bit_is_template(const uint8_t* buffer, uint32_t size)
{
    kv_tlv_item item;
    if (!read_template(buffer, size, &item)) return 0;
    // The header bytes (value minus start) plus the value length give the encoded size; for
    // example, a 3-byte header with length 100 gives 103.
    return static_cast<uint32_t>(item.value - buffer) + item.length;
}

kv_status kv_bit_find_data_object(const uint8_t* buffer, uint32_t size, int in_header, uint16_t tag,
                                  kv_tlv_item* item)
{
    // The item is emptied first, so every failure leaves it zero-length with a null value.
    clear(item);
    kv_tlv_item tpl, found;
    if (!read_template(buffer, size, &tpl)) return KV_BIT_NOT_FOUND;
    if (in_header) {
        if (find_card_object(tpl, tag, &found)) return set_out(item, found);
        return KV_BIT_NOT_FOUND;
    }
    // Only the quality tag is looked for at the template's top level; every other tag is looked
    // for under the payload alone.
    if (tag == KV_BIT_QUALITY && find_in(tpl, tag, &found)) return set_out(item, found);
    if (find_below(tpl, KV_BIT_PAYLOAD, tag, &found)) return set_out(item, found);
    return KV_BIT_NOT_FOUND;
}

kv_status kv_bit_find_minutiae(const uint8_t* buffer, uint32_t size, kv_tlv_item* item)
{
    clear(item);
    kv_tlv_item tpl, found;
    if (!read_template(buffer, size, &tpl)) return KV_BIT_NOT_FOUND;
    // The plain minutiae tag is tried first, and then the V20 tag, each at the top level and then
    // in the header.
    if (find_card_object(tpl, KV_BIT_MINUTIAE, &found) || find_card_object(tpl, KV_BIT_MINUTIAE_V20, &found))
        return set_out(item, found);
    return KV_BIT_NOT_FOUND;
}

kv_status kv_bit_find_path(const uint8_t* buffer, uint32_t size, const uint16_t* tags, uint32_t count,
                           kv_tlv_item* item)
{
    clear(item);
    kv_tlv_item tpl, found{};
    if (!read_template(buffer, size, &tpl)) return KV_BIT_NOT_FOUND;
    // The path is taken relative to the template's value, so it must not start with the template
    // tag.
    if (!kv_tlv_find_path(tpl.value, tpl.length, tags, count, &found)) return KV_BIT_NOT_FOUND;
    return set_out(item, found);
}

kv_status kv_bit_parse(const uint8_t* buffer, uint32_t size, kv_tlv_item* tpl, kv_tlv_item* grids,
                       kv_tlv_item* image, kv_tlv_item* image_info)
{
    clear(tpl);
    clear(grids);
    clear(image);
    clear(image_info);
    kv_tlv_item root;
    // The root element must span the whole size exactly, so any trailing byte is a format error.
    if (!buffer || kv_tlv_read_item_bounded(buffer, &root, size) != size) return KV_ERR_FORMAT;

    kv_tlv_item inner;          // the template's whole encoding
    kv_tlv_item objects;        // where its data objects stand
    if (root.tag == KV_BIT_TEMPLATE) {
        inner = {0, size, buffer};
        // Without a payload, objects stays empty and the grids, image and info outputs stay
        // cleared.
        if (!find_in(root, KV_BIT_PAYLOAD, &objects)) objects = {0, 0, nullptr};
    } else if (root.tag == KV_BIT_GROUP) {
        kv_tlv_item first;
        const uint32_t n = kv_tlv_read_item_bounded(root.value, &first, root.length);
        // In a group, inner is only the leading template's encoding (n bytes), and the data
        // objects are searched among the group's own children.
        if (n == 0 || first.tag != KV_BIT_TEMPLATE) return KV_ERR_FORMAT;
        inner = {0, n, root.value};
        objects = root;
    } else {
        return KV_ERR_FORMAT;
    }

    if (tpl) *tpl = inner;
    const struct {
        uint16_t tag;
        kv_tlv_item* out;
    } wanted[] = {{KV_BIT_GRIDS, grids}, {KV_BIT_IMAGE, image}, {KV_BIT_IMAGE_INFO, image_info}};
    for (const auto& w : wanted) {
        kv_tlv_item found;
        if (w.out && objects.value && find_in(objects, w.tag, &found)) *w.out = found;
    }
    // Success does not mean the objects were found; callers check the value pointer, as
    // kv_bit_remove_c2 and kv_payload_bit_c1 do.
    return 0;
}

kv_status kv_bit_remove_c2(const uint8_t* buffer, uint32_t size, uint8_t** out, uint32_t* out_size)
{
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    if (!out) return KV_ERR_BAD_ARGUMENT;
    kv_tlv_item image;
    // Fails unless parsing finds an image object, so the tree below always holds the node that is
    // dropped.
    if (kv_bit_parse(buffer, size, nullptr, nullptr, &image, nullptr) != 0 || !image.value) return KV_ERR_FORMAT;

    kv_tlv_node* tree = nullptr;
    kv_status s = kv_tlv_parse(buffer, size, &tree);
    // A no-memory status is passed through, and every other parse failure is reported as a format
    // error.
    if (s != 0) return s == KV_ERR_NO_MEMORY ? s : KV_ERR_FORMAT;
    // The image object that the check found (the tree's values point into the
    // buffer), not an 0xC2 that may stand elsewhere, say in the header.
    kv_tlv_free(find_node(tree, KV_BIT_IMAGE, image.value));
    s = kv_tlv_encode(tree, out, out_size);
    kv_tlv_free(tree);
    return s;
}

kv_status kv_payload_raw(const uint8_t* body, uint32_t size, uint16_t, const uint8_t** data, uint32_t* out_size)
{
    // The body is given back unchanged, and the tag is ignored.
    return give(body, size, data, out_size);
}

kv_status kv_payload_bit_template(const uint8_t* body, uint32_t size, uint16_t, const uint8_t** data,
                                  uint32_t* out_size)
{
    clear_outputs(data, out_size);
    parsed_bit p;
    if (parse(body, size, &p) != 0) return KV_ERR_MALFORMED;
    // For a group, only the first template element is handed out, not the whole body.
    return give(p.tpl.value, p.tpl.length, data, out_size);
}

kv_status kv_payload_bit_c1(const uint8_t* body, uint32_t size, uint16_t, const uint8_t** data, uint32_t* out_size)
{
    clear_outputs(data, out_size);
    parsed_bit p;
    if (parse(body, size, &p) != 0 || !p.grids.value) return KV_ERR_MALFORMED;
    return give(p.grids.value, p.grids.length, data, out_size);
}

kv_status kv_payload_bit_tag(const uint8_t* body, uint32_t size, uint16_t tag, const uint8_t** data,
                             uint32_t* out_size)
{
    clear_outputs(data, out_size);
    const uint16_t path[3] = {KV_BIT_TEMPLATE, KV_BIT_PAYLOAD, tag};
    kv_tlv_item found;
    // The body must start with the template itself, not with a group, because the path begins at
    // the template tag.
    if (!body || !kv_tlv_find_path(body, size, path, 3, &found)) return KV_ERR_MALFORMED;
    return give(found.value, found.length, data, out_size);
}

kv_status kv_payload_bit_c5(const uint8_t* body, uint32_t size, uint16_t, const uint8_t** data, uint32_t* out_size)
{
    clear_outputs(data, out_size);
    const uint16_t path[3] = {KV_BIT_TEMPLATE, KV_BIT_PAYLOAD, 0xC5};
    kv_tlv_item found;
    if (!body || !kv_tlv_find_path(body, size, path, 3, &found)) return KV_ERR_MALFORMED;
    // The presence of 0xC5 under the payload is checked, but the whole body is what is handed out.
    return give(body, size, data, out_size);
}

/*
 * Reads, checks, builds and writes BER-TLV data with 16-bit tags and length fields of up to four
 * bytes. The bounded reader read_head, through kv_tlv_read_item_bounded, underlies the one-level
 * scan, the path search, the stack-based validator and the recursive parser, which turns one
 * element into a tree of kv_tlv_node values pointing into the input. Trees are linked by parent,
 * sibling and child pointers that append, prepend and unlink keep consistent, and kv_tlv_free_tree
 * frees them without recursion. Encoding checks the whole tree with check_encodable, sizes it with
 * encoded_size, then writes tag, length and content depth first into one allocation.
 */
#include "core/kv_kept.h"
#include "core/kv_tlv.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kTwoByteMarker = 0x1F;  // low five bits of a first tag byte

// A first byte whose low five bits are all set announces that the tag number follows in a second
// byte, as in 0x7F of 0x7F2E.
bool first_byte_starts_two_byte_tag(uint8_t b) { return (b & kTwoByteMarker) == kTwoByteMarker; }

// Number of bytes of a length field from its first byte; 0 for the forms this
// family refuses (0x80, the indefinite form, and 0x84..0xFF).
uint32_t length_field_bytes(uint8_t first)
{
    if (first < 0x80) return 1;
    // 0x81 gives 2, 0x82 gives 3 and 0x83 gives 4: the first byte plus one to three big-endian
    // length bytes.
    if (first >= 0x81 && first <= 0x83) return 1u + (first - 0x80u);
    return 0;
}

// Reads tag and length of the element at the start of the buffer, reading at
// most `available` bytes. Returns the size of tag and length fields, 0 when
// they cannot be read within the bound.
uint32_t read_head(const uint8_t* buffer, uint32_t available, uint16_t* tag, uint32_t* length)
{
    *tag = 0;
    *length = 0;
    // Both outputs are zeroed first, so every failure leaves tag 0 and length 0.
    if (!buffer || available == 0) return 0;
    uint32_t tag_bytes = 1;
    uint16_t t = buffer[0];
    if (first_byte_starts_two_byte_tag(buffer[0])) {
        if (available < 2) return 0;
        const uint8_t second = buffer[1];
        // Only two-byte tags are read: a zero second byte or one with its top bit set, which would
        // announce a third tag byte, is refused.
        if (second == 0 || (second & 0x80)) return 0;
        t = static_cast<uint16_t>((buffer[0] << 8) | second);
        tag_bytes = 2;
    }
    if (available <= tag_bytes) return 0;  // no byte left for the length
    const uint8_t* p = buffer + tag_bytes;
    const uint32_t field = length_field_bytes(p[0]);
    // The subtraction cannot wrap because the check above guarantees available > tag_bytes; the
    // length bytes themselves must fit within the bound.
    if (field == 0 || field > available - tag_bytes) return 0;
    uint32_t len = 0;
    if (field == 1) {
        len = p[0];
    } else {
        // Big-endian: 0x82 0x01 0x2C gives (0x01 << 8) | 0x2C = 300.
        for (uint32_t i = 1; i < field; ++i) len = (len << 8) | p[i];
    }
    *tag = t;
    *length = len;
    return tag_bytes + field;
}

void clear_item(kv_tlv_item* item)
{
    if (!item) return;
    item->tag = 0;
    item->length = 0;
    item->value = nullptr;
}

// The unbounded readers: elements the caller has checked, so any bound will do.
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

// Whether `node` is `ancestor` or lies below it.
bool is_within(const kv_tlv_node* node, const kv_tlv_node* ancestor)
{
    for (; node; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

// Linking a node that is already in a tree, or under itself, would corrupt
// both trees; refuse it.
kv_status check_link(const kv_tlv_node* parent, const kv_tlv_node* child)
{
    // The checks run in order, so a null child reports KV_ERR_NO_MEMORY before the parent is
    // examined, matching the codes listed in the header.
    if (!child) return KV_ERR_NO_MEMORY;
    if (!parent) return KV_ERR_BAD_ARGUMENT;
    if (!kv_tlv_is_constructed(parent->tag)) return KV_ERR_RANGE;
    // The child must be detached (no parent, no siblings), and the parent must not lie below the
    // child, which would form a cycle.
    if (child->parent || child->next || child->previous || is_within(parent, child)) return KV_ERR_BAD_ARGUMENT;
    return 0;
}

// Encoded size of a node, saturating above what any length field can carry so
// that a huge tree cannot wrap around.
uint64_t encoded_size(const kv_tlv_node* node);

uint64_t content_size(const kv_tlv_node* node)
{
    if (!kv_tlv_is_constructed(node->tag)) return node->length;
    uint64_t sum = 0;
    for (const kv_tlv_node* c = node->first_child; c; c = c->next) {
        sum += encoded_size(c);
        // Once the running sum passes KV_TLV_MAX_LENGTH the walk stops and reports MAX + 1, which
        // encoded_size passes on unchanged, so sums stay far from 64-bit overflow.
        if (sum > KV_TLV_MAX_LENGTH) return uint64_t{KV_TLV_MAX_LENGTH} + 1;
    }
    return sum;
}

uint64_t encoded_size(const kv_tlv_node* node)
{
    const uint64_t content = content_size(node);
    if (content > KV_TLV_MAX_LENGTH) return content;
    // For example a primitive of tag 0x04 with 5 value bytes costs 1 + 1 + 5 = 7 bytes; tag 0x5F20
    // with 300 bytes costs 2 + 3 + 300 = 305.
    return kv_tlv_tag_size(node->tag) + kv_tlv_length_field_size(static_cast<uint32_t>(content)) + content;
}

// Checks that every node of the tree can be written: a valid tag, a content
// length below 2^24 and, for a primitive node with content, a value to copy.
kv_status check_encodable(const kv_tlv_node* node)
{
    if (!kv_tlv_is_valid_tag(node->tag)) return KV_ERR_FORMAT;
    if (!kv_tlv_is_constructed(node->tag) && node->length > 0 && !node->value) return KV_ERR_BAD_ARGUMENT;
    // content_size is recomputed here for every node on the way down, so the limit holds at each
    // level, not just for the root.
    if (content_size(node) > KV_TLV_MAX_LENGTH) return KV_ERR_RANGE;
    if (kv_tlv_is_constructed(node->tag)) {
        for (const kv_tlv_node* c = node->first_child; c; c = c->next) {
            const kv_status s = check_encodable(c);
            if (s != 0) return s;
        }
    }
    return 0;
}

// Splits the content of a constructed node into children, recursively. The
// node sits at `depth` (the root is at 1).
kv_status parse_children(kv_tlv_node* parent, const uint8_t* content, uint32_t size, int depth)
{
    // A non-empty constructed node at depth KV_TLV_MAX_DEPTH is refused, so nodes lie at most 8
    // deep; empty constructed nodes are accepted at any depth.
    if (size > 0 && depth >= KV_TLV_MAX_DEPTH) return KV_ERR_FORMAT;
    uint32_t offset = 0;
    while (offset < size) {
        kv_tlv_item item;
        const uint32_t n = kv_tlv_read_item_bounded(content + offset, &item, size - offset);
        // On failure the partly built children stay linked under parent; kv_tlv_parse frees the
        // whole tree from the root.
        if (n == 0) return KV_ERR_FORMAT;
        kv_tlv_node* child = kv_tlv_node_create(item.tag, item.length, item.value);
        if (!child) return KV_ERR_NO_MEMORY;
        kv_tlv_append_child(parent, child);  // parent is constructed, child fresh
        if (kv_tlv_is_constructed(item.tag)) {
            const kv_status s = parse_children(child, item.value, item.length, depth + 1);
            if (s != 0) return s;
        }
        offset += n;
    }
    return 0;
}

}  // namespace

uint16_t kv_tlv_make_tag(unsigned tag_class, int constructed, uint8_t number)
{
    // Classes above 3 are clamped to 3. Example: class 1, constructed, number 14 gives head 0x60
    // and tag 0x6E.
    const unsigned cls = tag_class > 3 ? 3 : tag_class;
    const unsigned head = (cls << 6) | (constructed ? 0x20u : 0u);
    if (number <= 30) return static_cast<uint16_t>(head | number);
    // Numbers 31..127 take the two-byte form: class 1, constructed, number 46 gives (0x7F << 8) |
    // 0x2E = 0x7F2E. Numbers above 127 give 0.
    if (number <= 127) return static_cast<uint16_t>(((head | kTwoByteMarker) << 8) | number);
    return 0;
}

int kv_tlv_is_valid_tag(uint16_t tag)
{
    // A value below 0x100 is a one-byte tag and is valid unless its low five bits are all set; tag
    // 0 counts as valid.
    if (tag < 0x100) return (tag & kTwoByteMarker) != kTwoByteMarker;
    return ((tag >> 8) & kTwoByteMarker) == kTwoByteMarker && (tag & 0x80) == 0 && (tag & 0x7F) != 0;
}

unsigned kv_tlv_split_tag(uint16_t tag)
{
    // An invalid tag also gives 3, the same answer as a valid tag of class 3.
    if (!kv_tlv_is_valid_tag(tag)) return 3;
    return tag < 0x100 ? (tag >> 6) & 3u : (tag >> 14) & 3u;
}

int kv_tlv_is_constructed(uint16_t tag)
{
    if (!kv_tlv_is_valid_tag(tag)) return 0;
    return tag < 0x100 ? (tag & 0x20) != 0 : (tag & 0x2000) != 0;
}

int kv_tlv_is_primitive(uint16_t tag) { return !kv_tlv_is_constructed(tag); }

uint32_t kv_tlv_tag_size(uint16_t tag)
{
    if (!kv_tlv_is_valid_tag(tag)) return 0;
    return tag < 0x100 ? 1 : 2;
}

uint32_t kv_tlv_length_field_size(uint32_t length)
{
    if (length < 0x80) return 1;
    if (length < 0x100) return KV_ERR_BAD_ARGUMENT;
    if (length < 0x10000) return 3;
    return 4;
}

uint32_t kv_tlv_read_tag(const uint8_t* buffer, uint16_t* tag)
{
    uint16_t t = 0;
    uint32_t n = 0;
    if (buffer) {
        // Reads no bound: buffer[1] is read only when the first byte carries the two-byte marker,
        // and a refused second byte gives 0 with tag 0.
        if (!first_byte_starts_two_byte_tag(buffer[0])) {
            t = buffer[0];
            n = 1;
        } else if (buffer[1] != 0 && !(buffer[1] & 0x80)) {
            t = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
            n = 2;
        }
    }
    if (tag) *tag = t;
    return n;
}

uint32_t kv_tlv_read_length(const uint8_t* buffer, uint32_t* length)
{
    uint32_t len = 0;
    // A refused first byte (0x80, 0x84..0xFF) or null buffer gives 0 bytes and length 0.
    const uint32_t n = buffer ? length_field_bytes(buffer[0]) : 0;
    if (n == 1) {
        len = buffer[0];
    } else {
        for (uint32_t i = 1; i < n; ++i) len = (len << 8) | buffer[i];
    }
    if (length) *length = len;
    return n;
}

uint32_t kv_tlv_write_tag(uint8_t* buffer, uint16_t tag)
{
    const uint32_t n = kv_tlv_tag_size(tag);
    if (n == 1) {
        buffer[0] = static_cast<uint8_t>(tag);
    } else if (n == 2) {
        buffer[0] = static_cast<uint8_t>(tag >> 8);
        buffer[1] = static_cast<uint8_t>(tag);
    }
    return n;
}

uint32_t kv_tlv_write_length(uint8_t* buffer, uint32_t length)
{
    if (length > KV_TLV_MAX_LENGTH) return 0;
    const uint32_t n = kv_tlv_length_field_size(length);
    if (n == 1) {
        buffer[0] = static_cast<uint8_t>(length);
        return 1;
    }
    // Long forms write 0x80 + count of length bytes, then the bytes big-endian: 300 gives 0x82,
    // 0x01, 0x2C.
    buffer[0] = static_cast<uint8_t>(0x80 + n - 1);
    for (uint32_t i = 1; i < n; ++i) buffer[i] = static_cast<uint8_t>(length >> (8 * (n - 1 - i)));
    return n;
}

uint32_t kv_tlv_read_item_bounded(const uint8_t* buffer, kv_tlv_item* item, uint32_t available)
{
    kv_tlv_item local;
    // A null item is allowed; the result is then written to a local so only the size is reported.
    kv_tlv_item* out = item ? item : &local;
    clear_item(out);
    uint16_t tag;
    uint32_t length;
    const uint32_t head = read_head(buffer, available, &tag, &length);
    // head never exceeds available, so available - head cannot wrap; a value running past the
    // bound fails the whole read.
    if (head == 0 || length > available - head) return 0;
    out->tag = tag;
    out->length = length;
    out->value = buffer + head;
    return head + length;
}

uint32_t kv_tlv_read_item(const uint8_t* buffer, kv_tlv_item* item)
{
    return kv_tlv_read_item_bounded(buffer, item, kUnbounded);
}

uint32_t kv_tlv_measure(const uint8_t* buffer)
{
    uint16_t tag;
    uint32_t length;
    // Sizes the element from its head alone without reading the value, so it cannot tell whether
    // the value bytes are present.
    const uint32_t head = read_head(buffer, kUnbounded, &tag, &length);
    return head == 0 ? 0 : head + length;
}

int kv_tlv_find_tag_in_buffer(const uint8_t* buffer, uint32_t length, uint16_t tag, kv_tlv_item* item)
{
    clear_item(item);
    uint32_t offset = 0;
    // Scans one level only, element by element; a malformed element ends the scan with 0, the same
    // answer as not found.
    while (buffer && offset < length) {
        kv_tlv_item it;
        const uint32_t n = kv_tlv_read_item_bounded(buffer + offset, &it, length - offset);
        if (n == 0) return 0;
        if (it.tag == tag) {
            if (item) *item = it;
            return 1;
        }
        offset += n;
    }
    return 0;
}

int kv_tlv_find_path(const uint8_t* buffer, uint32_t length, const uint16_t* tags, uint32_t count,
                     kv_tlv_item* item)
{
    // An empty path succeeds at once and leaves item untouched, unlike every other outcome, which
    // clears it first.
    if (count == 0) return 1;
    clear_item(item);
    if (!tags) return 0;
    const uint8_t* level = buffer;
    uint32_t level_size = length;
    kv_tlv_item found{};
    for (uint32_t i = 0; i < count; ++i) {
        if (!kv_tlv_find_tag_in_buffer(level, level_size, tags[i], &found)) return 0;
        // Each step searches only inside the value of the element found at the previous step.
        level = found.value;
        level_size = found.length;
    }
    if (item) *item = found;
    return 1;
}

kv_status kv_tlv_validate(const uint8_t* buffer, uint32_t length)
{
    if (!buffer || length == 0) return KV_TLV_INVALID;
    // ends is a stack of end offsets: ends[0] is the whole buffer, each open constructed element
    // pushes its content end.
    uint32_t ends[KV_TLV_MAX_DEPTH];
    int depth = 1;
    ends[0] = length;
    uint32_t pos = 0;
    for (;;) {
        while (depth > 0 && pos == ends[depth - 1]) --depth;
        if (depth == 0) return 0;
        kv_tlv_item item;
        const uint32_t n = kv_tlv_read_item_bounded(buffer + pos, &item, ends[depth - 1] - pos);
        if (n == 0) return KV_TLV_INVALID;
        if (kv_tlv_is_constructed(item.tag)) {
            // Unlike the parser, an empty constructed element is refused, as is one opened when
            // the stack already holds KV_TLV_MAX_DEPTH levels.
            if (item.length == 0 || depth == KV_TLV_MAX_DEPTH) return KV_TLV_INVALID;
            // n - item.length is the head size. Example 0x70 0x03 0x5A 0x01 0xAA: pos moves to 2,
            // ends[1] = 5, the primitive moves pos to 5, both levels close and 0 is returned.
            pos += n - item.length;  // step into the content
            ends[depth++] = pos + item.length;
        } else {
            pos += n;
        }
    }
}

kv_tlv_node* kv_tlv_node_create(uint16_t tag, uint32_t length, const uint8_t* value)
{
    auto* node = static_cast<kv_tlv_node*>(kv_calloc(1, sizeof(kv_tlv_node)));
    if (!node) return nullptr;
    node->tag = tag;
    // Constructed nodes keep length 0 and a null value from the zeroed allocation; their length is
    // always computed from their children.
    if (!kv_tlv_is_constructed(tag)) {
        node->length = length;
        node->value = value;
    }
    return node;
}

kv_status kv_tlv_append_child(kv_tlv_node* parent, kv_tlv_node* child)
{
    const kv_status s = check_link(parent, child);
    if (s != 0) return s;
    child->parent = parent;
    child->previous = parent->last_child;
    // An empty parent gets the child as both first and last.
    if (parent->last_child)
        parent->last_child->next = child;
    else
        parent->first_child = child;
    parent->last_child = child;
    ++parent->child_count;
    return 0;
}

kv_status kv_tlv_prepend_child(kv_tlv_node* parent, kv_tlv_node* child)
{
    const kv_status s = check_link(parent, child);
    if (s != 0) return s;
    child->parent = parent;
    child->next = parent->first_child;
    if (parent->first_child)
        parent->first_child->previous = child;
    else
        parent->last_child = child;
    parent->first_child = child;
    ++parent->child_count;
    return 0;
}

void kv_tlv_unlink(kv_tlv_node* node)
{
    // A root or null node is left alone; unlinking keeps the node's own children attached.
    if (!node || !node->parent) return;
    kv_tlv_node* parent = node->parent;
    if (node->previous)
        node->previous->next = node->next;
    else
        parent->first_child = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        parent->last_child = node->previous;
    --parent->child_count;
    node->parent = nullptr;
    node->next = nullptr;
    node->previous = nullptr;
}

void kv_tlv_free_tree(kv_tlv_node* node)
{
    if (!node) return;
    // Detaching first keeps the former parent's list and count intact while the subtree is freed.
    kv_tlv_unlink(node);
    // Iterative post-order: descend to a leaf, free it, continue with its next
    // sibling or, when it was the last, with its parent (now childless).
    kv_tlv_node* cur = node;
    for (;;) {
        if (cur->first_child) {
            cur = cur->first_child;
            continue;
        }
        if (cur == node) {
            kv_free(cur);
            return;
        }
        kv_tlv_node* parent = cur->parent;
        kv_tlv_node* next = cur->next;
        // Freed leaves are always the first child, so advancing first_child is enough; last_child
        // and child_count of a parent are not updated because the parent is freed once it has no
        // first child.
        parent->first_child = next;
        if (next) next->previous = nullptr;
        kv_free(cur);
        cur = next ? next : parent;
    }
}

void kv_tlv_free(kv_tlv_node* node)
{
    if (node) kv_tlv_free_tree(node);
}

uint16_t kv_tlv_get_tag(const kv_tlv_node* node) { return node ? node->tag : 0; }
const uint8_t* kv_tlv_get_value(const kv_tlv_node* node) { return node ? node->value : nullptr; }
kv_tlv_node* kv_tlv_get_parent(const kv_tlv_node* node) { return node ? node->parent : nullptr; }
kv_tlv_node* kv_tlv_get_next(const kv_tlv_node* node) { return node ? node->next : nullptr; }
kv_tlv_node* kv_tlv_get_previous(const kv_tlv_node* node) { return node ? node->previous : nullptr; }
kv_tlv_node* kv_tlv_get_first_child(const kv_tlv_node* node) { return node ? node->first_child : nullptr; }
kv_tlv_node* kv_tlv_get_last_child(const kv_tlv_node* node) { return node ? node->last_child : nullptr; }

uint32_t kv_tlv_children_length(const kv_tlv_node* node)
{
    if (!node) return 0;
    uint64_t sum = 0;
    // Each child is saturated by encoded_size and the total is clamped to 0xFFFFFFFF.
    for (const kv_tlv_node* c = node->first_child; c; c = c->next) sum += encoded_size(c);
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

uint32_t kv_tlv_get_length(const kv_tlv_node* node)
{
    if (!node) return 0;
    // A constructed node's length is computed from its children on every call, walking its whole
    // subtree.
    return kv_tlv_is_constructed(node->tag) ? kv_tlv_children_length(node) : node->length;
}

kv_tlv_node* kv_tlv_find_child(const kv_tlv_node* node, uint16_t tag)
{
    for (kv_tlv_node* c = node ? node->first_child : nullptr; c; c = c->next)
        if (c->tag == tag) return c;
    return nullptr;
}

kv_tlv_node* kv_tlv_find(const kv_tlv_node* node, uint16_t tag)
{
    // Walks node, the siblings after it and all their descendants in pre-order; recursion depth
    // follows the tree depth.
    for (const kv_tlv_node* n = node; n; n = n->next) {
        if (n->tag == tag) return const_cast<kv_tlv_node*>(n);
        if (kv_tlv_node* found = kv_tlv_find(n->first_child, tag)) return found;
    }
    return nullptr;
}

// Performs exactly the walk of kv_tlv_find, so siblings after node are searched too.
kv_tlv_node* kv_tlv_find_in_subtree(const kv_tlv_node* node, uint16_t tag) { return kv_tlv_find(node, tag); }

kv_status kv_tlv_parse(const uint8_t* buffer, uint32_t size, kv_tlv_node** tree)
{
    if (!tree) return KV_ERR_BAD_ARGUMENT;
    *tree = nullptr;
    kv_tlv_item item;
    // Only the first element of the buffer is parsed; bytes after it are not examined.
    if (kv_tlv_read_item_bounded(buffer, &item, size) == 0) return KV_ERR_FORMAT;
    kv_tlv_node* root = kv_tlv_node_create(item.tag, item.length, item.value);
    if (!root) return KV_ERR_NO_MEMORY;
    if (kv_tlv_is_constructed(item.tag)) {
        // The root's children are parsed at depth 1, the level counting scheme parse_children
        // relies on.
        const kv_status s = parse_children(root, item.value, item.length, 1);
        if (s != 0) {
            kv_tlv_free_tree(root);
            return s;
        }
    }
    *tree = root;
    return 0;
}

uint32_t kv_tlv_write_primitive(uint8_t* buffer, const kv_tlv_item* item)
{
    // No bound is checked: the caller's buffer must hold the full tag, length field and value.
    uint32_t n = kv_tlv_write_tag(buffer, item->tag);
    n += kv_tlv_write_length(buffer + n, item->length);
    if (item->length) std::memcpy(buffer + n, item->value, item->length);
    return n + item->length;
}

uint32_t kv_tlv_write_constructed(uint8_t* buffer, const kv_tlv_node* node)
{
    uint32_t n = kv_tlv_write_tag(buffer, node->tag);
    // The length written is recomputed from the children, so it matches what the loop below writes
    // only for a tree check_encodable accepted.
    n += kv_tlv_write_length(buffer + n, kv_tlv_children_length(node));
    for (const kv_tlv_node* c = node->first_child; c; c = c->next) n += kv_tlv_write_node(buffer + n, c);
    return n;
}

uint32_t kv_tlv_write_node(uint8_t* buffer, const kv_tlv_node* node)
{
    if (kv_tlv_is_constructed(node->tag)) return kv_tlv_write_constructed(buffer, node);
    const kv_tlv_item item{node->tag, node->length, node->value};
    return kv_tlv_write_primitive(buffer, &item);
}

kv_status kv_tlv_encode(const kv_tlv_node* tree, uint8_t** buffer, uint32_t* size)
{
    if (buffer) *buffer = nullptr;
    if (size) *size = 0;
    if (!tree) return KV_ERR_BAD_ARGUMENT;
    // Checking first ensures encoded_size stays below 2^32 and can be cast to uint32_t without
    // loss.
    const kv_status s = check_encodable(tree);
    if (s != 0) return s;
    const auto total = static_cast<uint32_t>(encoded_size(tree));
    // With a null buffer only the size is reported, allowing a caller to size a buffer before
    // writing with kv_tlv_write_node.
    if (buffer) {
        auto* out = static_cast<uint8_t*>(kv_malloc(total));
        if (!out) return KV_ERR_NO_MEMORY;
        kv_tlv_write_node(out, tree);
        *buffer = out;
    }
    if (size) *size = total;
    return 0;
}

// BER-TLV elements for card templates: tag and length fields, reading in place
// (one element, one level, or a path of tags through nested elements), a
// validator, trees of nodes with building and search, and the encoder.
//
// Tags are held as 16-bit numbers: a one-byte tag as its byte, a two-byte tag
// as first byte * 256 + second byte (0x7F2E). Lengths use the forms 0x00..0x7F,
// 0x81 xx, 0x82 xx xx and 0x83 xx xx xx; the writer always takes the shortest.
//
// Every reader of outside data takes the number of bytes it may read and never
// reads past it; the parser and the validator cap the nesting depth. The
// unbounded readers (kv_tlv_read_item, kv_tlv_measure, kv_tlv_read_tag,
// kv_tlv_read_length) are only for elements the caller has already checked.
//
// A node never owns its value: a parsed tree points into the parsed buffer, a
// built tree into the caller's buffers. A tree owns its nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kv_kit.h"

// Deepest nesting the validator and the parser accept: the validator's stack
// counts the buffer as its first level, the parser counts the root node as its
// first level.
inline constexpr int KV_TLV_MAX_DEPTH = 8;

// Content lengths must stay below 2^24: the longest length field has 3 bytes.
inline constexpr uint32_t KV_TLV_MAX_LENGTH = 0xFFFFFFu;

// Status codes of this family besides the kit's: the validator refuses with 4.
// The parser gives KV_ERR_FORMAT for malformed input, linking gives
// KV_ERR_NO_MEMORY for a null child and KV_ERR_RANGE for a parent that is not
// constructed.
inline constexpr kv_status KV_TLV_INVALID = 4;  // not a well-formed element sequence

// One element read in place: the value points into the caller's buffer.
struct kv_tlv_item {
    uint16_t tag;
    uint32_t length;
    const uint8_t* value;
};

struct kv_tlv_node {
    uint16_t tag;
    uint32_t length;           // primitive nodes only; 0 for constructed ones
    const uint8_t* value;      // primitive nodes only; null for constructed ones
    kv_tlv_node* parent;
    kv_tlv_node* next;
    kv_tlv_node* previous;
    kv_tlv_node* first_child;
    kv_tlv_node* last_child;
    uint32_t child_count;
};

// Tags and lengths.
uint16_t kv_tlv_make_tag(unsigned tag_class, int constructed, uint8_t number);
unsigned kv_tlv_split_tag(uint16_t tag);
int kv_tlv_is_valid_tag(uint16_t tag);
int kv_tlv_is_constructed(uint16_t tag);
int kv_tlv_is_primitive(uint16_t tag);
uint32_t kv_tlv_tag_size(uint16_t tag);
uint32_t kv_tlv_length_field_size(uint32_t length);
uint32_t kv_tlv_read_tag(const uint8_t* buffer, uint16_t* tag);
uint32_t kv_tlv_read_length(const uint8_t* buffer, uint32_t* length);
uint32_t kv_tlv_write_tag(uint8_t* buffer, uint16_t tag);
uint32_t kv_tlv_write_length(uint8_t* buffer, uint32_t length);

// Reading in place.
uint32_t kv_tlv_read_item(const uint8_t* buffer, kv_tlv_item* item);
uint32_t kv_tlv_read_item_bounded(const uint8_t* buffer, kv_tlv_item* item, uint32_t available);
uint32_t kv_tlv_measure(const uint8_t* buffer);
int kv_tlv_find_tag_in_buffer(const uint8_t* buffer, uint32_t length, uint16_t tag, kv_tlv_item* item);
int kv_tlv_find_path(const uint8_t* buffer, uint32_t length, const uint16_t* tags, uint32_t count,
                     kv_tlv_item* item);
kv_status kv_tlv_validate(const uint8_t* buffer, uint32_t length);

// Trees.
kv_tlv_node* kv_tlv_node_create(uint16_t tag, uint32_t length, const uint8_t* value);
kv_status kv_tlv_append_child(kv_tlv_node* parent, kv_tlv_node* child);
kv_status kv_tlv_prepend_child(kv_tlv_node* parent, kv_tlv_node* child);
void kv_tlv_unlink(kv_tlv_node* node);
void kv_tlv_free(kv_tlv_node* node);
void kv_tlv_free_tree(kv_tlv_node* node);
// Owner of a node and the tree below it.
using kv_tlv_ptr = std::unique_ptr<kv_tlv_node, kv_release_deleter<kv_tlv_free>>;

uint16_t kv_tlv_get_tag(const kv_tlv_node* node);
uint32_t kv_tlv_get_length(const kv_tlv_node* node);
const uint8_t* kv_tlv_get_value(const kv_tlv_node* node);
kv_tlv_node* kv_tlv_get_parent(const kv_tlv_node* node);
kv_tlv_node* kv_tlv_get_next(const kv_tlv_node* node);
kv_tlv_node* kv_tlv_get_previous(const kv_tlv_node* node);
kv_tlv_node* kv_tlv_get_first_child(const kv_tlv_node* node);
kv_tlv_node* kv_tlv_get_last_child(const kv_tlv_node* node);
uint32_t kv_tlv_children_length(const kv_tlv_node* node);

kv_tlv_node* kv_tlv_find_child(const kv_tlv_node* node, uint16_t tag);
kv_tlv_node* kv_tlv_find(const kv_tlv_node* node, uint16_t tag);
kv_tlv_node* kv_tlv_find_in_subtree(const kv_tlv_node* node, uint16_t tag);

// Parses the element at the start of the buffer (trailing bytes are left
// alone). 0, 5 for malformed or too deeply nested input, 9 out of memory; the
// tree is null on failure.
kv_status kv_tlv_parse(const uint8_t* buffer, uint32_t size, kv_tlv_node** tree);

// Encodes a tree into a new buffer of exactly its size (the caller frees it
// with free()) and/or reports the size. 0; 2 for a null tree; 5 for a node
// with an invalid tag; 14 when a content length reaches 2^24; 9 out of memory.
kv_status kv_tlv_encode(const kv_tlv_node* tree, uint8_t** buffer, uint32_t* size);

// Writers into a caller's buffer that is large enough; bytes written.
uint32_t kv_tlv_write_node(uint8_t* buffer, const kv_tlv_node* node);
uint32_t kv_tlv_write_primitive(uint8_t* buffer, const kv_tlv_item* item);
uint32_t kv_tlv_write_constructed(uint8_t* buffer, const kv_tlv_node* node);

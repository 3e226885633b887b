// The multi-template object: the enrolled form of one finger. It wraps an
// attribute store (kv_mt_store.h) with its capacity, size limit, selection
// passes and the callbacks that the template update uses to choose what to
// keep, and is exchanged as a type-80 template (kv_kvmt.h).
//
// The header record (global id 1) as written, 21 bytes:
//   0      capacity
//   1      12
//   2      flags: bit 1 updatable (only when not written as final), bit 0 flag
//   3..6   maximum serialised size, big-endian (0 = no limit)
//   7, 8   0
//   9      2 (header format)
//   10     number of selection passes, terminator included (1..5)
//   11..20 five passes {part byte, limit byte}
// Older headers are read: 7 or 8 bytes give only bytes 0-6; 9 to 20 bytes give
// one pass whose limit is byte 7 and whose part is byte 8.
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_mt_store.h"

struct kv_template;
struct kv_transform;
struct kv_multitemplate;
struct kv_mt_entry;          // selection record of the template update (kv_mt_select.h)
struct kv_mt_group_count;

inline constexpr std::uint32_t KV_MT_MAX_PASSES = 5;        // terminator included
inline constexpr std::uint8_t KV_MT_LIMIT_ANY = 0xFF;       // as many as the capacity allows
inline constexpr std::uint32_t KV_MT_HEADER_SIZE = 21;
inline constexpr std::uint8_t KV_MT_NO_GROUP = 0xFF;

// One selection pass: entries of a template part (0 = any), at most `limit`
// of them.
struct kv_mt_pass {
    std::uint32_t part;
    std::uint8_t limit;
};

// A pass as callers give it: the low byte of limit is taken, 0 standing for 0xFF.
struct kv_mt_pass_spec {
    std::uint32_t part;
    std::uint32_t limit;
};

// Called when a dropped candidate is admitted again.
using kv_mt_readmit_fn = void (*)(kv_multitemplate* mt, kv_mt_entry* record);
// Picks the candidate to drop next; null when there is none.
using kv_mt_selector_fn = kv_mt_entry* (*)(kv_multitemplate* mt, kv_mt_group_count* groups,
                                           std::uint32_t group_count, kv_mt_entry** candidates,
                                           std::uint32_t candidate_count);

struct kv_multitemplate {
    std::uint32_t refcount;
    kv_mt_store* store;                    // owned
    std::uint8_t capacity;
    std::uint8_t updatable;                // 0: the update leaves the multi-template as it is
    std::uint8_t flag;                     // header flag bit 0, kept and written back
    std::uint32_t max_size;                // 0 = none
    std::uint32_t no_groups;               // 1: no entry carries a non-empty attribute 2
    kv_mt_pass passes[KV_MT_MAX_PASSES];   // always ends with {0, 0xFF}
    std::uint8_t pass_count;               // terminator included
    kv_mt_readmit_fn readmit;
    kv_mt_selector_fn selector;
    std::uint32_t running_size;
    std::uint32_t running_count;
    std::int32_t replace_key;              // preferred victim of selection mode 4 (0 = none)
    std::uint32_t select_mode;
    std::int32_t quality;
    std::int32_t area;
    kv_random_state random_state;          // 1 at creation
    void (*destroy_fn)(kv_multitemplate*);
};
KV_ASSERT_COUNTED(kv_multitemplate);

// An empty multi-template with the default settings and its header record
// stored; null when out of memory.
kv_multitemplate* kv_multitemplate_create(std::uint8_t capacity);
// Reads a type-80 template; null on any failure (see kv_multitemplate_read).
kv_multitemplate* kv_multitemplate_create_from_template(const kv_template* tpl);
// The same with the reason: 2 null argument, 1 not type 80, 3 malformed (a
// 21-byte header whose format byte is not above 1 or whose pass count is not
// 1..5 included), 9. The output is cleared first.
kv_status kv_multitemplate_read(const kv_template* tpl, kv_multitemplate** out);
kv_multitemplate* kv_multitemplate_retain(kv_multitemplate* mt);
void kv_multitemplate_release(kv_multitemplate* mt);
// Owner of one reference.
using kv_multitemplate_ptr = std::unique_ptr<kv_multitemplate, kv_release_deleter<kv_multitemplate_release>>;
void kv_multitemplate_destroy(kv_multitemplate* mt);

// Replaces global record 1 by the 21-byte header built from the fields; with
// final set the updatable bit is not written. 2, 9.
kv_status kv_multitemplate_write_header(kv_multitemplate* mt, int final);
// Header, then the serialisation into a new type-80 template; null on failure.
kv_template* kv_multitemplate_to_template(kv_multitemplate* mt, int final);
kv_template* kv_multitemplate_to_template_ex(kv_multitemplate* mt, int final, const kv_mt_writer* writer,
                                             void* writer_ctx);
// A new object read back from this one's (not final) serialisation.
kv_multitemplate* kv_multitemplate_clone(kv_multitemplate* mt);
// 1 when both serialise (not final) to the same bytes.
int kv_multitemplate_equal(kv_multitemplate* a, kv_multitemplate* b);
// Key of the n-th entry of a serialised multi-template; 0x80000000 when it
// cannot be read or has no such entry.
std::uint32_t kv_multitemplate_get_nth_key(const kv_template* tpl, std::uint32_t n);
// Type-67 sub-templates only: a new serialised multi-template holding the
// active entries (neither flag bit 0 nor 2), each as type 67 (a type-72 entry
// without its image object), with attributes 1 and 2 and the header. 1 for a
// requested type other than 67 or an entry of another type, 3 when the source
// does not read or an entry cannot be re-encoded, 9. The output is cleared first.
kv_status kv_multitemplate_convert_to_minutiae(const kv_template* tpl, std::uint32_t type, kv_template** out);

// Settings. The setters ignore a null object.
void kv_multitemplate_set_header_value(kv_multitemplate* mt, std::uint32_t max_size);
void kv_multitemplate_set_quality(kv_multitemplate* mt, std::int32_t quality);
void kv_multitemplate_set_area(kv_multitemplate* mt, std::int32_t area);
void kv_multitemplate_set_replace_key(kv_multitemplate* mt, std::int32_t key);
// At most four passes (else 2 and nothing changes); the terminator follows them.
kv_status kv_multitemplate_set_passes(kv_multitemplate* mt, const kv_mt_pass_spec* passes, std::uint32_t n);
// 2 and 5 install the random selector (select_mode 2), 3 and 4 the highest
// selector, any other mode the weakest-group pruning with the default
// re-admit callback.
void kv_multitemplate_set_select_mode(kv_multitemplate* mt, std::uint32_t mode);
void kv_multitemplate_use_default_callbacks(kv_multitemplate* mt);
void kv_multitemplate_use_size_callbacks(kv_multitemplate* mt);
void kv_multitemplate_use_random_selector(kv_multitemplate* mt);
void kv_multitemplate_use_highest_selector(kv_multitemplate* mt);
// The data of the first non-empty attribute 2 in entry order; when there is
// none, sets no_groups and returns null.
const std::uint8_t* kv_multitemplate_mark_groups(kv_multitemplate* mt);
std::uint8_t kv_multitemplate_get_capacity(const kv_multitemplate* mt);
kv_mt_store* kv_multitemplate_get_store(const kv_multitemplate* mt);
int kv_multitemplate_is_updatable(const kv_multitemplate* mt);

// Enumeration. An entry is active when its attribute 1 is absent, shorter
// than 6 bytes or has flag bit 0 clear; such a short or missing record also
// stands for the identity placement and no lock.
std::uint32_t kv_multitemplate_count_active(const kv_multitemplate* mt);
// Entries with an attribute 1 of 6 bytes or more whose flags share a bit with mask.
std::uint32_t kv_multitemplate_count_flagged(const kv_mt_store* store, std::uint8_t mask);
std::uint32_t kv_multitemplate_count_inactive(const kv_multitemplate* mt);
// Keys of the active entries in entry order; keys must hold 255.
kv_status kv_multitemplate_list_active(const kv_multitemplate* mt, std::uint32_t* keys, std::uint32_t* count);
// Active entries x 100 / capacity; 0 for a capacity of 0.
std::uint32_t kv_multitemplate_active_percent(const kv_multitemplate* mt);
// The n-th entry (from 0) that has neither flag bit 0 nor bit 2: its template
// (retained), its placement as a new transform and its group (0xFF for none).
// Null (outputs cleared) beyond the last such entry or when out of memory.
kv_template* kv_multitemplate_get_nth_active(const kv_multitemplate* mt, std::uint32_t n,
                                             kv_transform** transform_out, std::uint8_t* group_out);
// The placement (new transform) of the entry holding that very template, and
// its group; null when no entry holds it.
kv_transform* kv_multitemplate_find_template(const kv_multitemplate* mt, const kv_template* tpl,
                                             std::uint8_t* group_out);

// The packed image blob of a type-71 template, or of the one inside a type-72
// template: the blob reader's status with the pixels and size; for another
// type, that type's code. The outputs are cleared first.
kv_status kv_template_blob_dimensions(const kv_template* tpl, const std::uint8_t** pixels,
                                      std::uint16_t* rows, std::uint16_t* columns);

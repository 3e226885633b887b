// The template object: a reference-counted, typed byte string of feature data,
// with the image it was made from. Its bytes never change after creation; the
// operations that "change" a template make a new one.
//
// Ownership of the bytes, by constructor:
//   kv_template_create, kv_template_copy  a private copy, freed with the template
//   kv_template_wrap                      the caller's buffer, never freed here
//   kv_template_adopt                     the given buffer; on destruction free_fn
//                                         (free_ctx) is called when set, and the
//                                         template frees the bytes itself only when
//                                         they are owned and no free_fn is given,
//                                         so a buffer is never released twice
#pragma once

#include <cstdint>

#include "core/kv_kit.h"

struct kv_image;

using kv_template_free_fn = void (*)(void* ctx);

// Decoded forms of the template kept with it by readers that decode the same
// template again and again (the probe of a search is compared with every
// stored template), each tagged with its reader's kind and released with the
// template. The bytes never change, so a decoded form stays valid. The
// table of forms is allocated with the first form and freed when they are
// dropped, so that the many templates that never keep one (the samples of a
// large store) do not carry it.
struct kv_template_decoded {
    uint32_t kind;         // 0: free slot
    void* data;
    void (*free_fn)(void* data);
};
inline constexpr int kKvTemplateDecodedSlots = 6;

// The kinds of decoded form, one per reader, so that readers never take each
// other's forms.
inline constexpr uint32_t KV_DECODED_KEYPOINTS = 79;             // keypoint set, parsed whole
inline constexpr uint32_t KV_DECODED_KEYPOINTS_LIMITED = 0x101;  // keypoint set with its parse settings
inline constexpr uint32_t KV_DECODED_CELL_GRID = 0x102;          // decoded 'M' cell-grid record
inline constexpr uint32_t KV_DECODED_COMPACT = 0x103;            // compact matcher's prepared side
inline constexpr uint32_t KV_DECODED_KEYPOINT_GRID = 0x104;      // cell lists of a kept keypoint set

struct kv_template {
    uint32_t refcount;
    const uint8_t* data;
    uint32_t size;
    uint32_t type;           // as passed; aliases are folded by kv_template_get_type
    kv_image* image;         // one reference held, or null
    uint8_t borrowed;        // 1: the template never frees `data` itself
    uint32_t caller_owns;    // kv_template_owns_data gives its negation
    kv_template_free_fn free_fn;
    void* free_ctx;
    void (*destroy_fn)(kv_template*);
    kv_template_decoded* decoded;  // kKvTemplateDecodedSlots entries, or null; not copied with the template
    // Container entries whose header and payload CRCs held once (bit i:
    // entry i), so that lookups check them once; the bytes never change. Not
    // copied with the template.
    mutable uint16_t intact_entries;
};
KV_ASSERT_COUNTED(kv_template);

// Template type codes, the library's one list of them: extractors, links,
// verifiers and the catalogue name a type only by these.
inline constexpr uint32_t KV_TEMPLATE_FMR_B = 1;               // minutiae record, layout B
inline constexpr uint32_t KV_TEMPLATE_CARD = 2;                // compact card template
inline constexpr uint32_t KV_TEMPLATE_FMR_A = 3;               // minutiae record, layout A
inline constexpr uint32_t KV_TEMPLATE_EHM_GRID = 66;           // ehm grid element, compact cell record
inline constexpr uint32_t KV_TEMPLATE_COMPOSITE = 67;          // composite card template: minutiae with grids
inline constexpr uint32_t KV_TEMPLATE_IMAGE_BLOB = 71;         // packed image
inline constexpr uint32_t KV_TEMPLATE_COMPOSITE_VARIANT = 72;  // composite card template with a 0xC2 object
inline constexpr uint32_t KV_TEMPLATE_COMPOSITE_FINE = 74;     // composite asked with fine grids, stored as 67
inline constexpr uint32_t KV_TEMPLATE_CELL_GRID = 77;          // 'M' spectral cell-grid template
inline constexpr uint32_t KV_TEMPLATE_WHOLE_BIT = 78;          // 0x7F2E/0xA2/0xC5 card template
inline constexpr uint32_t KV_TEMPLATE_KEYPOINTS = 79;          // keypoint template
inline constexpr uint32_t KV_TEMPLATE_MULTI = 80;              // multi-template
inline constexpr uint32_t KV_TEMPLATE_CONTAINER = 84;          // container of typed entries

// Status codes of the part lookup beyond those of the kit.
inline constexpr kv_status KV_TEMPLATE_NO_PART = 6;      // container without the part or a composite

// One unpacking operation of the part lookup: finds the part `tag` names in
// a card-template body.
using kv_payload_fn = kv_status (*)(const uint8_t* body, uint32_t body_size, uint16_t tag,
                                    const uint8_t** data, uint32_t* size);

struct kv_payload_unpacker_entry {
    uint32_t wanted_type;
    kv_payload_fn unpack;    // null while the card-template readers are missing
    uint16_t tag;
};

// The unpacking operation for each wanted type; kKvPayloadUnpackerCount rows.
inline constexpr int kKvPayloadUnpackerCount = 10;
extern const kv_payload_unpacker_entry kv_payload_unpacker[kKvPayloadUnpackerCount];

kv_template* kv_template_create(uint32_t type, const void* data, uint32_t size);
kv_template* kv_template_wrap(uint32_t type, const void* data, uint32_t size);
kv_template* kv_template_adopt(uint32_t type, const void* data, uint32_t size, int owned,
                               kv_template_free_fn free_fn, void* free_ctx);
kv_template* kv_template_copy(const kv_template* tpl);
kv_template* kv_template_retain(kv_template* tpl);
void kv_template_release(kv_template* tpl);
// Owner of one reference.
using kv_template_ptr = std::unique_ptr<kv_template, kv_release_deleter<kv_template_release>>;
void kv_template_destroy(kv_template* tpl);

const uint8_t* kv_template_get_data(const kv_template* tpl);
uint32_t kv_template_get_size(const kv_template* tpl);
kv_image* kv_template_get_image(const kv_template* tpl);
uint32_t kv_template_get_refcount(const kv_template* tpl);
int kv_template_owns_data(const kv_template* tpl);
uint32_t kv_template_get_type(const kv_template* tpl);
void kv_template_set_image(kv_template* tpl, kv_image* image);
// Sets the type code as given (aliases included); null is ignored.
void kv_template_set_type(kv_template* tpl, uint32_t type);
// The template frees its bytes with it exactly when owns is non-zero (through
// its release function when it has one); null is ignored.
void kv_template_set_owns_data(kv_template* tpl, int owns);
// The decoded form of that kind (non-zero), or null.
void* kv_template_get_decoded(const kv_template* tpl, uint32_t kind);
// Keeps data as the decoded form of the kind (non-zero), releasing the form
// of that kind held before; free_fn releases it with the template. Answers 1
// when kept; 0 when not (null template, kind 0, every slot taken by other
// kinds, no memory for the table): then the caller still owns data. Forms of
// other kinds are never touched, so a pointer read from one stays valid
// while the template lives (and its forms are not dropped).
int kv_template_set_decoded(kv_template* tpl, uint32_t kind, void* data, void (*free_fn)(void* data));
// Releases every decoded form the template keeps (null is ignored). For a
// holder that is done reading the template for a while: a pointer read
// from a form is not valid afterwards.
void kv_template_drop_decoded(kv_template* tpl);
int kv_template_equal(const kv_template* a, const kv_template* b);

kv_status kv_template_get_part(const kv_template* tpl, uint32_t wanted, const uint8_t** data, uint32_t* size);
int kv_template_has_part(const kv_template* tpl, uint32_t wanted);

uint32_t kv_template_type_to_base(uint32_t type);
int kv_template_type_is_variant(uint32_t type);
uint32_t kv_template_type_to_variant(uint32_t type);

/*
 * Holds a reference-counted multi-template object: capacity, flags, size limit, selection passes
 * and update callbacks, wrapped around an attribute store whose global header record carries that
 * state in serialised form. Reading parses a template into a store and copies the header into the
 * fields. Writing first rebuilds the header record from the fields and then serialises the whole
 * store, so field changes reach a template only through kv_multitemplate_write_header. Cloning and
 * equality both go through this serialised form, so quality, area, replace key, callbacks and
 * random state take defaults in a clone and play no part in equality.
 */
#include "core/kv_kept.h"
#include "match/multitemplate/kv_multitemplate.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_bytes.h"
#include "core/kv_template.h"
#include "match/multitemplate/kv_mt_select.h"

namespace {

constexpr std::uint8_t kHeaderMarker = 12;   // byte 1 of the header
constexpr std::uint8_t kHeaderFormat = 2;    // byte 9 of the 21-byte header
constexpr std::uint8_t kFlagUpdatable = 0x02;
constexpr std::uint8_t kFlagOwn = 0x01;

void reset_passes(kv_multitemplate* mt)
{
    // The count includes the closing terminator slot, so 1 means no passes before it.
    for (kv_mt_pass& p : mt->passes) p = {0, KV_MT_LIMIT_ANY};
    mt->pass_count = 1;
}

kv_multitemplate* new_object(std::uint8_t capacity, std::uint8_t updatable, std::uint8_t flag)
{
    auto* mt = static_cast<kv_multitemplate*>(kv_calloc(1, sizeof(kv_multitemplate)));
    if (!mt) return nullptr;
    mt->capacity = capacity;
    mt->updatable = updatable;
    mt->flag = flag;
    reset_passes(mt);
    // Defaults are the weakest-group selector with the plain re-admit callback; kv_object_init
    // ties the object to kv_multitemplate_destroy for its final release.
    mt->readmit = kv_mt_default_score_cb;
    mt->selector = kv_multitemplate_prune_weakest;
    mt->random_state = {1, 0};
    return kv_object_init(mt, kv_multitemplate_destroy);
}

// Takes the settings of a stored header record. 3 for a 21-byte (or longer)
// header whose format byte is not above 1 or whose pass count does not fit
// the five passes.
kv_status apply_header(kv_multitemplate* mt, const std::uint8_t* h, std::uint16_t length)
{
    // A missing header or one shorter than 7 bytes leaves the fields as new_object set them and
    // still succeeds.
    if (!h || length < 7) return KV_OK;
    mt->capacity = h[0];
    mt->updatable = (h[2] & kFlagUpdatable) ? 1 : 0;
    mt->flag = h[2] & kFlagOwn;
    mt->max_size = kv_get_be32(h + 3);
    // Headers of 7 or 8 bytes carry only capacity, flags and the big-endian maximum size.
    if (length < 9) return KV_OK;
    if (length < KV_MT_HEADER_SIZE) {
        // The older short form keeps the limit before the part.
        reset_passes(mt);
        // Bytes 7 and 8 give the one pass, followed by the terminator slot.
        mt->passes[0] = {h[8], h[7]};
        mt->pass_count = 2;
        return KV_OK;
    }
    // Byte 9 is the format byte that write_header sets; values 0 and 1 are refused.
    if (h[9] <= 1) return KV_ERR_MALFORMED;
    if (h[10] == 0 || h[10] > KV_MT_MAX_PASSES) return KV_ERR_MALFORMED;
    mt->pass_count = h[10];
    // All five slots are read whatever the count, which needs the full 21 bytes; byte 11 + 2i is
    // the part and 12 + 2i the limit.
    for (std::uint32_t i = 0; i < KV_MT_MAX_PASSES; ++i) mt->passes[i] = {h[11 + 2 * i], h[12 + 2 * i]};
    return KV_OK;
}

bool has_group(const kv_mt_item* it)
{
    for (const kv_mt_attr* a = it->attrs; a; a = a->next)
        if (a->id == KV_MT_ATTR_GROUP) return a->length > 0;
    return false;
}

}  // namespace

kv_multitemplate* kv_multitemplate_create(std::uint8_t capacity)
{
    kv_multitemplate* mt = new_object(capacity, 1, 1);
    if (!mt) return nullptr;
    mt->store = kv_mt_store_create();
    // Writing the header at once gives the store a header record before any entry is added; on
    // failure, release tears down the object and its store together.
    if (!mt->store || kv_multitemplate_write_header(mt, 0) != KV_OK) {
        kv_multitemplate_release(mt);
        return nullptr;
    }
    return mt;
}

kv_status kv_multitemplate_read(const kv_template* tpl, kv_multitemplate** out)
{
    if (!out) return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    kv_mt_store* store = nullptr;
    kv_status s = kv_mt_store_parse(tpl, &store);
    if (s != KV_OK) return s;
    // These zeros are replaced by apply_header whenever the store has a header of at least 7
    // bytes.
    kv_multitemplate* mt = new_object(0, 0, 0);
    if (!mt) {
        kv_mt_store_free(store);
        return KV_ERR_NO_MEMORY;
    }
    mt->store = store;
    std::uint16_t length = 0;
    const std::uint8_t* h = kv_mt_store_lookup(store, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_HEADER, &length);
    if ((s = apply_header(mt, h, length)) != KV_OK) {
        kv_multitemplate_release(mt);
        return s;
    }
    // no_groups ends at 1 only when there are entries and none of them has a non-empty group
    // record.
    mt->no_groups = 1;
    if (!store->entries) mt->no_groups = 0;
    for (const kv_mt_item* it = store->entries; it; it = it->next)
        if (has_group(it)) mt->no_groups = 0;
    *out = mt;
    return KV_OK;
}

kv_multitemplate* kv_multitemplate_create_from_template(const kv_template* tpl)
{
    kv_multitemplate* mt = nullptr;
    // Any read failure, including a bad header, just yields null.
    kv_multitemplate_read(tpl, &mt);
    return mt;
}

kv_multitemplate* kv_multitemplate_retain(kv_multitemplate* mt) { return kv_object_retain(mt); }
void kv_multitemplate_release(kv_multitemplate* mt) { kv_object_release(mt); }

void kv_multitemplate_destroy(kv_multitemplate* mt)
{
    if (!mt) return;
    kv_mt_store_free(mt->store);
    kv_free(mt);
}

kv_status kv_multitemplate_write_header(kv_multitemplate* mt, int final)
{
    if (!mt || !mt->store) return KV_ERR_BAD_ARGUMENT;
    std::uint8_t h[KV_MT_HEADER_SIZE] = {};
    h[0] = mt->capacity;
    h[1] = kHeaderMarker;
    // A final write drops the updatable bit, so a template read back from it is not updatable; the
    // own bit is kept as it is.
    h[2] = static_cast<std::uint8_t>(((!final && mt->updatable) ? kFlagUpdatable : 0) | (mt->flag & kFlagOwn));
    h[3] = static_cast<std::uint8_t>(mt->max_size >> 24);
    h[4] = static_cast<std::uint8_t>(mt->max_size >> 16);
    h[5] = static_cast<std::uint8_t>(mt->max_size >> 8);
    h[6] = static_cast<std::uint8_t>(mt->max_size);
    h[9] = kHeaderFormat;
    // Bytes 7 and 8, which held the short-form pass, stay zero in this format.
    h[10] = mt->pass_count;
    // Slots past the pass count hold the terminator {0, 0xFF}.
    for (std::uint32_t i = 0; i < KV_MT_MAX_PASSES; ++i) {
        const kv_mt_pass p = i < mt->pass_count ? mt->passes[i] : kv_mt_pass{0, KV_MT_LIMIT_ANY};
        h[11 + 2 * i] = static_cast<std::uint8_t>(p.part);
        h[12 + 2 * i] = p.limit;
    }
    // The old record is removed first because kv_mt_store_add refuses an id that is already in the
    // list.
    kv_mt_store_remove(mt->store, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_HEADER);
    return kv_mt_store_add(mt->store, KV_MT_GLOBAL_KEY, KV_MT_GLOBAL_HEADER, h, sizeof h);
}

kv_template* kv_multitemplate_to_template_ex(kv_multitemplate* mt, int final, const kv_mt_writer* writer,
                                             void* writer_ctx)
{
    // Rewrites the header record inside mt's own store before serialising, so every conversion
    // also updates the live store.
    if (kv_multitemplate_write_header(mt, final) != KV_OK) return nullptr;
    kv_template* out = nullptr;
    kv_multitemplate_write(mt->store, &out, writer, writer_ctx);
    return out;
}

kv_template* kv_multitemplate_to_template(kv_multitemplate* mt, int final)
{
    kv_mt_memory_sink sink{};
    return kv_multitemplate_to_template_ex(mt, final, &kv_mt_memory_writer, &sink);
}

kv_multitemplate* kv_multitemplate_clone(kv_multitemplate* mt)
{
    // A non-final write, so the clone keeps the updatable bit.
    kv_template* t = kv_multitemplate_to_template(mt, 0);
    if (!t) return nullptr;
    kv_multitemplate* copy = kv_multitemplate_create_from_template(t);
    kv_template_release(t);
    return copy;
}

int kv_multitemplate_equal(kv_multitemplate* a, kv_multitemplate* b)
{
    kv_template* ta = kv_multitemplate_to_template(a, 0);
    kv_template* tb = kv_multitemplate_to_template(b, 0);
    // Compares the non-final serialisations byte for byte; a failed conversion on either side
    // counts as different.
    const int same = ta && tb && kv_template_get_size(ta) == kv_template_get_size(tb) &&
                     std::memcmp(kv_template_get_data(ta), kv_template_get_data(tb), kv_template_get_size(ta)) == 0;
    kv_template_release(ta);
    kv_template_release(tb);
    return same;
}

std::uint32_t kv_multitemplate_get_nth_key(const kv_template* tpl, std::uint32_t n)
{
    kv_mt_store* store = nullptr;
    // The reserved global key doubles as the no-key answer, both for a template that does not
    // parse and for n past the last entry.
    if (kv_mt_store_parse(tpl, &store) != KV_OK) return KV_MT_GLOBAL_KEY;
    std::uint32_t key = 0;
    // Only the key is wanted; the parsed store and the retained template are dropped at once.
    kv_template* sub = kv_mt_store_get_nth(store, n, &key);
    kv_mt_store_free(store);
    if (!sub) return KV_MT_GLOBAL_KEY;
    kv_template_release(sub);
    return key;
}

void kv_multitemplate_set_header_value(kv_multitemplate* mt, std::uint32_t max_size)
{
    if (mt) mt->max_size = max_size;
}

void kv_multitemplate_set_quality(kv_multitemplate* mt, std::int32_t quality)
{
    if (mt) mt->quality = quality;
}

void kv_multitemplate_set_area(kv_multitemplate* mt, std::int32_t area)
{
    if (mt) mt->area = area;
}

void kv_multitemplate_set_replace_key(kv_multitemplate* mt, std::int32_t key)
{
    if (mt) mt->replace_key = key;
}

kv_status kv_multitemplate_set_passes(kv_multitemplate* mt, const kv_mt_pass_spec* passes, std::uint32_t n)
{
    // n must leave room for the terminator, so at most four passes can be set; n 0 with null
    // passes is allowed.
    if (!mt || n >= KV_MT_MAX_PASSES || (n > 0 && !passes)) return KV_ERR_BAD_ARGUMENT;
    reset_passes(mt);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto limit = static_cast<std::uint8_t>(passes[i].limit);
        // Limit 0 stands for any limit; the limit is cut to its low byte first, so 256 also
        // becomes any.
        mt->passes[i] = {passes[i].part, limit ? limit : KV_MT_LIMIT_ANY};
    }
    // Example: two passes give pass_count 3, with slot 2 still the terminator.
    mt->pass_count = static_cast<std::uint8_t>(n + 1);
    return KV_OK;
}

void kv_multitemplate_set_select_mode(kv_multitemplate* mt, std::uint32_t mode)
{
    if (!mt) return;
    switch (mode) {
    // Modes 2 and 5 share the random selector and are both stored as 2.
    case 2:
    case 5:
        mt->selector = kv_mt_select_random;
        mt->select_mode = 2;
        break;
    case 3:
    case 4:
        mt->selector = kv_mt_select_highest;
        mt->select_mode = mode;
        break;
    default:
        // Only this branch resets the re-admit callback; the two above keep whichever one is set,
        // such as the size callback.
        mt->selector = kv_multitemplate_prune_weakest;
        mt->readmit = kv_mt_default_score_cb;
        mt->select_mode = mode;
        break;
    }
}

void kv_multitemplate_use_default_callbacks(kv_multitemplate* mt)
{
    if (!mt) return;
    mt->readmit = kv_mt_default_score_cb;
    mt->selector = kv_multitemplate_prune_weakest;
}

void kv_multitemplate_use_size_callbacks(kv_multitemplate* mt)
{
    if (!mt) return;
    mt->readmit = kv_mt_size_cb;
    mt->selector = kv_multitemplate_prune_weakest;
}

void kv_multitemplate_use_random_selector(kv_multitemplate* mt)
{
    if (mt) mt->selector = kv_mt_select_random;
}

void kv_multitemplate_use_highest_selector(kv_multitemplate* mt)
{
    if (mt) mt->selector = kv_mt_select_highest;
}

const std::uint8_t* kv_multitemplate_mark_groups(kv_multitemplate* mt)
{
    if (!mt || !mt->store) return nullptr;
    // Returns the data of the first entry, in entry order, that has a non-empty group record.
    for (const kv_mt_item* it = mt->store->entries; it; it = it->next) {
        std::uint16_t length = 0;
        const std::uint8_t* g = kv_mt_store_lookup(mt->store, it->key, KV_MT_ATTR_GROUP, &length);
        if (g && length > 0) return g;
    }
    // The flag is only ever set here, never cleared.
    mt->no_groups = 1;
    return nullptr;
}

std::uint8_t kv_multitemplate_get_capacity(const kv_multitemplate* mt) { return mt ? mt->capacity : 0; }
kv_mt_store* kv_multitemplate_get_store(const kv_multitemplate* mt) { return mt ? mt->store : nullptr; }
int kv_multitemplate_is_updatable(const kv_multitemplate* mt) { return mt && mt->updatable; }

// The nine descriptor type objects, the type selection and the operations
// the types share: slot copies, extras, descriptor sets, distances and the
// nearest-neighbour search of the 64-bit type.
#include "core/kv_kept.h"
#include "extract/keypoints/descriptors/kv_descriptor_type.h"

#include <cstdlib>
#include <cstring>

#include "core/kv_bytes.h"
#include "extract/keypoints/descriptors/kv_descriptor_compute.h"
#include "extract/keypoints/descriptors/kv_hamming.h"
#include "extract/keypoints/descriptors/kv_pair_patterns.h"

namespace {

// ---------------------------------------------------------------------------
// Slots of the record
// ---------------------------------------------------------------------------

struct slot_1 {
    // Each slot struct maps a type to the record field holding its descriptor, with mutable and
    // const overloads, so one write_slot, read_slot and build_set template serves every type that
    // stores into that field.
    static uint8_t* of(kv_keypoint* r) { return r->desc_1; }
    static const uint8_t* of(const kv_keypoint* r) { return r->desc_1; }
};
struct slot_8 {
    static uint8_t* of(kv_keypoint* r) { return r->desc_8; }
    static const uint8_t* of(const kv_keypoint* r) { return r->desc_8; }
};
struct slot_4_256 {
    static uint8_t* of(kv_keypoint* r) { return r->desc_4_256; }
    static const uint8_t* of(const kv_keypoint* r) { return r->desc_4_256; }
};
// Types 2, 32 and 64 share this one field, which is why kv_descriptor_mask_usable allows at most
// one of them in a mask.
struct slot_2_32_64 {
    static uint8_t* of(kv_keypoint* r) { return r->desc_2_32_64; }
    static const uint8_t* of(const kv_keypoint* r) { return r->desc_2_32_64; }
};
// Type 16 is instantiated with Size 8, so only the first 8 bytes of this field are copied,
// matching its size_of<8>.
struct slot_16 {
    static uint8_t* of(kv_keypoint* r) { return r->desc_16; }
    static const uint8_t* of(const kv_keypoint* r) { return r->desc_16; }
};

template <uint32_t Size>
uint32_t size_of()
{
    return Size;
}

template <typename Slot, uint32_t Size>
uint32_t write_slot(const kv_keypoint* record, uint8_t* buf)
{
    // With a null buf only the size comes back, so a caller can size its buffer with the same call
    // it later writes with.
    if (buf)
        std::memcpy(buf, Slot::of(record), Size);
    return Size;
}

template <typename Slot, uint32_t Size>
uint32_t read_slot(const uint8_t* buf, uint32_t remaining, kv_keypoint* record)
{
    // A missing or short buffer returns 0 and leaves the record's field untouched; nothing is
    // partly copied.
    if (!buf || remaining < Size)
        return 0;
    std::memcpy(Slot::of(record), buf, Size);
    return Size;
}

// ---------------------------------------------------------------------------
// Extras
// ---------------------------------------------------------------------------

bool has_mask_64(const kv_keypoint* record)
{
    // The mask counts as present when any of its 16 bytes differs from the none marker; a mask
    // made only of markers is not written at all.
    for (uint8_t b : record->mask_64)
        if (b != KV_MASK_64_NONE)
            return true;
    return false;
}

uint32_t write_extra_64(const kv_keypoint* record, uint8_t* buf)
{
    if (!has_mask_64(record))
        return 0;
    if (buf)
        std::memcpy(buf, record->mask_64, 16);
    return 16;
}

uint32_t read_extra_64(const uint8_t* buf, uint32_t remaining, kv_keypoint* record)
{
    // A null buf stands for a record without an extra: the mask is reset to all none markers, the
    // same state write_extra_64 skips.
    if (!buf) {
        std::memset(record->mask_64, KV_MASK_64_NONE, 16);
        return 0;
    }
    // Too few bytes returns 0 without touching the mask, unlike the null case above.
    if (remaining < 16)
        return 0;
    std::memcpy(record->mask_64, buf, 16);
    return 16;
}

uint32_t write_extra_256(const kv_keypoint* record, uint8_t* buf)
{
    if (record->extra_256 == KV_EXTRA_256_NONE)
        return 0;
    if (buf) {
        // Big-endian: 0x1234 is written as 0x12 then 0x34, and read_extra_256 reassembles it with
        // kv_get_be16.
        buf[0] = uint8_t(record->extra_256 >> 8);
        buf[1] = uint8_t(record->extra_256);
    }
    return 2;
}

uint32_t read_extra_256(const uint8_t* buf, uint32_t remaining, kv_keypoint* record)
{
    if (!buf) {
        // No buf marks the record as having no extra, the state write_extra_256 returns 0 for.
        record->extra_256 = KV_EXTRA_256_NONE;
        return 0;
    }
    if (remaining < 2)
        return 0;
    record->extra_256 = uint16_t(kv_get_be16(buf));
    return 2;
}

// ---------------------------------------------------------------------------
// Descriptor sets
// ---------------------------------------------------------------------------

// One 16-byte element per keypoint plus a spare one, the start rounded up to
// a 16-byte boundary.
uint8_t* alloc_aligned(int32_t count, void** block)
{
    *block = kv_calloc(size_t(count) + 1, 16);
    if (!*block)
        return nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(*block);
    // Rounds up to the next 16-byte boundary: a block at an address ending in 8 gets offset 8, an
    // aligned one gets (16 - 0) % 16 = 0. The offset is at most 15, so the spare element keeps
    // count full elements inside the block, and a count of 0 still gives a usable start.
    return static_cast<uint8_t*>(*block) + ((16 - p % 16) % 16);
}

// Which mask array a type builds beside its descriptors.
enum class set_mask { none, mask_64, extra_256 };

template <typename Slot, uint32_t Size, set_mask Mask, bool Invertible>
kv_status build_set(const kv_keypoint_set* set, uint32_t flags, kv_descriptor_set** out)
{
    // Out is cleared before the other checks, so every failure after this one leaves it null.
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!set || set->count < 0)
        return KV_ERR_BAD_ARGUMENT;
    // Only type 32 instantiates Invertible, so a non-zero flag for any other type gives the
    // unsupported status.
    if (flags != 0 && !Invertible)
        return KV_ERR_UNSUPPORTED;
    // The zeroed allocation leaves mask and both block pointers null, so kv_descriptor_set_free
    // can release a partly built set.
    auto* ds = static_cast<kv_descriptor_set*>(kv_calloc(1, sizeof(kv_descriptor_set)));
    if (!ds)
        return KV_ERR_NO_MEMORY;
    ds->count = set->count;
    ds->desc = alloc_aligned(set->count, &ds->desc_block);
    if (Mask != set_mask::none)
        ds->mask = alloc_aligned(set->count, &ds->mask_block);
    if (!ds->desc || (Mask != set_mask::none && !ds->mask)) {
        kv_descriptor_set_free(ds);
        return KV_ERR_NO_MEMORY;
    }
    // Element k sits at k * 16; with Size 8 the last 8 bytes of each element stay zero from the
    // zeroed allocation.
    for (int32_t k = 0; k < set->count; ++k) {
        const kv_keypoint* r = &set->records[k];
        uint8_t* e = ds->desc + size_t(k) * 16;
        const uint8_t* d = Slot::of(r);
        if (Invertible && flags != 0) {
            // Polarity inverted: halves exchanged, every byte complemented.
            for (int b = 0; b < 8; ++b) {
                // Example: d[0] = 0x0F and d[8] = 0xF0 give e[0] = ~0xF0 = 0x0F and e[8] = ~0x0F =
                // 0xF0.
                e[b] = uint8_t(~d[8 + b]);
                e[8 + b] = uint8_t(~d[b]);
            }
        } else {
            std::memcpy(e, d, Size);
        }
        uint8_t* m = Mask != set_mask::none ? ds->mask + size_t(k) * 16 : nullptr;
        if (Mask == set_mask::mask_64)
            std::memcpy(m, r->mask_64, 16);
        // Bit b of extra_256 widens to mask byte b: 0x0005 makes bytes 0 and 2 0xFF and the other
        // 14 zero, so the 16-bit validity becomes a byte mask the masked kernels can AND with.
        if (Mask == set_mask::extra_256)
            for (int b = 0; b < 16; ++b)
                m[b] = (r->extra_256 >> b) & 1 ? 0xFF : 0x00;
    }
    *out = ds;
    return KV_OK;
}

// ---------------------------------------------------------------------------
// Distances
// ---------------------------------------------------------------------------

bool bits_valid(uint32_t bits)
{
    // 0 and 128 both mean all 128 bits.
    return bits == 0 || bits == 64 || bits == 128;
}

// 2 for a missing argument, 14 for elements outside either set, 13 for an
// invalid bits argument.
kv_status distance_args(uint32_t i, uint32_t j, uint32_t n, const kv_descriptor_set* a,
                        const kv_descriptor_set* b, uint32_t bits, const uint8_t* out, bool masked)
{
    if (!a || !b || !out || (masked && (!a->mask || !b->mask)))
        return KV_ERR_BAD_ARGUMENT;
    // The sum is formed in 64 bits so a large j plus n cannot wrap: j = 0xFFFFFFF0 with n = 0x20
    // would wrap to 0x10 in 32 bits and pass. n = 0 with j equal to b's count is accepted and
    // compares nothing.
    if (int64_t{i} >= a->count || int64_t{j} + n > b->count)
        return KV_ERR_RANGE;
    // Bits is checked last, so a call that is both out of range and has invalid bits reports the
    // range status.
    return bits_valid(bits) ? KV_OK : KV_ERR_UNSUPPORTED;
}

kv_status distance_plain(uint32_t i, uint32_t j, uint32_t n, const kv_descriptor_set* a,
                         const kv_descriptor_set* b, uint32_t bits, uint8_t* out)
{
    if (const kv_status st = distance_args(i, j, n, a, b, bits, out, false))
        return st;
    const uint8_t* q = a->desc + size_t(i) * 16;
    const uint8_t* e = b->desc + size_t(j) * 16;
    // Any bits other than 64 that passed the check is 0 or 128, so the 128-bit kernel compares the
    // whole element.
    return bits == 64 ? kv_hamming64(q, e, n, out) : kv_hamming128(q, e, n, out);
}

// The 64-bit type compares its 64 bits for every valid bits argument. An
// invalid one is refused as for the other types: a caller that passes it has
// made an error that would fail with any other type of its list.
kv_status distance_16(uint32_t i, uint32_t j, uint32_t n, const kv_descriptor_set* a,
                      const kv_descriptor_set* b, uint32_t bits, uint8_t* out)
{
    if (const kv_status st = distance_args(i, j, n, a, b, bits, out, false))
        return st;
    return kv_hamming64(a->desc + size_t(i) * 16, b->desc + size_t(j) * 16, n, out);
}

kv_status distance_masked(uint32_t i, uint32_t j, uint32_t n, const kv_descriptor_set* a,
                          const kv_descriptor_set* b, uint32_t bits, uint8_t* out)
{
    if (const kv_status st = distance_args(i, j, n, a, b, bits, out, true))
        return st;
    const uint8_t* q = a->desc + size_t(i) * 16;
    const uint8_t* qm = a->mask + size_t(i) * 16;
    const uint8_t* e = b->desc + size_t(j) * 16;
    const uint8_t* em = b->mask + size_t(j) * 16;
    // Each element yields two bytes, so out must hold 2n bytes.
    return bits == 64 ? kv_hamming64_masked(q, qm, e, em, n, out) : kv_hamming128_masked(q, qm, e, em, n, out);
}

kv_status nn_search_16(uint32_t i, uint32_t j, uint32_t end, const kv_keypoint* query,
                       const kv_keypoint* records_b, kv_nn_entry* best_a, kv_nn_entry* best_b)
{
    // The descriptors are copied into words instead of read through a uint32_t pointer to the byte
    // field; the distance is the popcount of both 32-bit halves, 0..64.
    uint32_t q[2];
    std::memcpy(q, query->desc_16, 8);
    for (uint32_t k = j; k < end; ++k) {
        uint32_t e[2];
        std::memcpy(e, records_b[k].desc_16, 8);
        const uint32_t d = kv_popcount32(q[0] ^ e[0]) + kv_popcount32(q[1] ^ e[1]);
        // Entries are only ever lowered, so best_a and best_b need starting distances above 64 for
        // a first match to be recorded. Indices are stored in 16 bits.
        if (d < best_a[i].distance) {
            best_a[i].distance = d;
            best_a[i].second = uint16_t(k);
        }
        if (d < best_b[k].distance) {
            best_b[k].distance = d;
            best_b[k].first = uint16_t(i);
        }
    }
    return KV_OK;
}

// ---------------------------------------------------------------------------
// Patterns and flags
// ---------------------------------------------------------------------------

template <const auto& Table>
uint32_t pattern_crc()
{
    // Table is bound at compile time, so each instantiation checksums the bytes of one fixed
    // pattern table.
    return kv_crc32(Table.data(), Table.size());
}

uint32_t pattern_thresholds()
{
    return kv_crc32(kv_orient_hist_thresholds.data(), kv_orient_hist_thresholds.size());
}

uint32_t pattern_one()
{
    // Types 4 and 256 have no pattern table and report this fixed value.
    return 1;
}

template <uint32_t Flag>
uint32_t flag_of()
{
    return Flag;
}

}  // namespace

// ---------------------------------------------------------------------------
// The type objects
// ---------------------------------------------------------------------------

const kv_descriptor_type kv_descriptor_type_16 = {
    nullptr, kv_descriptor_compute_16, size_of<8>, write_slot<slot_16, 8>, read_slot<slot_16, 8>, nullptr,
    nullptr, nn_search_16, distance_16, build_set<slot_16, 8, set_mask::none, false>,
    pattern_crc<kv_pattern_p16>, flag_of<0>};

// Initializers follow the field order of kv_descriptor_type: reserved, compute, size, write, read,
// write_extra, read_extra, nn_search, distance, build_set, pattern, flag. Only type 16 fills
// nn_search, and only 64 and 256 fill the extra slots.
const kv_descriptor_type kv_descriptor_type_1 = {
    nullptr, kv_descriptor_compute_1, size_of<16>, write_slot<slot_1, 16>, read_slot<slot_1, 16>, nullptr,
    nullptr, nullptr, distance_plain, build_set<slot_1, 16, set_mask::none, false>, pattern_thresholds,
    flag_of<0>};

const kv_descriptor_type kv_descriptor_type_2 = {
    nullptr, kv_descriptor_compute_2, size_of<16>, write_slot<slot_2_32_64, 16>, read_slot<slot_2_32_64, 16>,
    nullptr, nullptr, nullptr, distance_plain, build_set<slot_2_32_64, 16, set_mask::none, false>,
    pattern_crc<kv_pattern_p2>, flag_of<0>};

const kv_descriptor_type kv_descriptor_type_4 = {
    nullptr, kv_descriptor_compute_4, size_of<16>, write_slot<slot_4_256, 16>, read_slot<slot_4_256, 16>,
    nullptr, nullptr, nullptr, distance_plain, build_set<slot_4_256, 16, set_mask::none, false>, pattern_one,
    flag_of<0>};

const kv_descriptor_type kv_descriptor_type_8 = {
    nullptr, kv_descriptor_compute_8, size_of<16>, write_slot<slot_8, 16>, read_slot<slot_8, 16>, nullptr,
    nullptr, nullptr, distance_plain, build_set<slot_8, 16, set_mask::none, false>, pattern_crc<kv_pattern_p8>,
    flag_of<0>};

const kv_descriptor_type kv_descriptor_type_32 = {
    nullptr, kv_descriptor_compute_32, size_of<16>, write_slot<slot_2_32_64, 16>, read_slot<slot_2_32_64, 16>,
    nullptr, nullptr, nullptr, distance_plain, build_set<slot_2_32_64, 16, set_mask::none, true>,
    pattern_crc<kv_pattern_p32>, flag_of<0>};

// Type 64 shares type 2's field and pattern checksum; it differs by its mask_64 extra, masked
// distances and flag 1.
const kv_descriptor_type kv_descriptor_type_64 = {
    nullptr, kv_descriptor_compute_64, size_of<16>, write_slot<slot_2_32_64, 16>, read_slot<slot_2_32_64, 16>,
    write_extra_64, read_extra_64, nullptr, distance_masked,
    build_set<slot_2_32_64, 16, set_mask::mask_64, false>, pattern_crc<kv_pattern_p2>, flag_of<1>};

// Every slot is null, compute included, so calling any operation through this object would use a
// null pointer; kv_descriptor_mask_usable refuses masks that name it.
const kv_descriptor_type kv_descriptor_type_128 = {};

// Type 256 reuses type 4's compute and field, adding the extra_256 validity bits as its mask.
const kv_descriptor_type kv_descriptor_type_256 = {
    nullptr, kv_descriptor_compute_4, size_of<16>, write_slot<slot_4_256, 16>, read_slot<slot_4_256, 16>,
    write_extra_256, read_extra_256, nullptr, distance_masked,
    build_set<slot_4_256, 16, set_mask::extra_256, false>, pattern_one, flag_of<1>};

namespace {

struct type_entry {
    uint32_t id;
    const kv_descriptor_type* type;
};

// Selection order.
const type_entry kTypes[] = {
    {16, &kv_descriptor_type_16}, {1, &kv_descriptor_type_1},   {2, &kv_descriptor_type_2},
    {4, &kv_descriptor_type_4},   {8, &kv_descriptor_type_8},   {32, &kv_descriptor_type_32},
    {64, &kv_descriptor_type_64}, {128, &kv_descriptor_type_128}, {256, &kv_descriptor_type_256},
};

}  // namespace

kv_descriptor_list kv_descriptor_types_select(uint32_t mask)
{
    // types holds 10 entries and at most nine bits can match, so count stays within the array.
    kv_descriptor_list list{};
    for (const type_entry& t : kTypes)
        if (mask & t.id)
            list.types[list.count++] = t.type;
    return list;
}

const kv_descriptor_type* kv_descriptor_type_by_id(uint32_t id)
{
    // Only an exact single-bit match succeeds: an id of 3 matches no entry and gives null.
    for (const type_entry& t : kTypes)
        if (t.id == id)
            return t.type;
    return nullptr;
}

uint32_t kv_descriptor_type_id(const kv_descriptor_type* type)
{
    for (const type_entry& t : kTypes)
        if (t.type == type)
            return t.id;
    return 0;
}

bool kv_descriptor_mask_usable(uint32_t mask)
{
    if (mask & 128)
        return false;
    if ((mask & 4) && (mask & 256))
        return false;
    const uint32_t shared = mask & (2 | 32 | 64);
    // x & (x - 1) clears the lowest set bit, so it is zero only for at most one bit: 2 | 64 = 66
    // gives 66 & 65 = 64 and is refused, while 32 and 0 both give 0.
    return (shared & (shared - 1)) == 0;
}

void kv_descriptor_set_free(kv_descriptor_set* set)
{
    // A null set is ignored.
    if (!set)
        return;
    kv_free(set->desc_block);
    kv_free(set->mask_block);
    kv_free(set);
}

// Candidate pairs by descriptor distance: the plain search, the
// polarity-invariant search and the nearest-neighbour search of the 64-bit
// type, and the compaction of their tables.
//
// The plain and polarity-invariant searches compute the distances of one
// reference keypoint against a whole probe class range at a time, one byte
// row per type (two bytes an entry for the masked types: inside the
// reference's mask, then inside the probe's), and then only add bytes in the
// inner loop. Updates are strict, so ties keep the lowest probe index for a
// reference keypoint and the lowest reference index for a probe keypoint.
#include <cstring>
#include <memory>

#include "match/keypoint/kv_keypoint_match.h"

namespace {

// One descriptor type's sets and distance rows.
struct type_work {
    const kv_descriptor_type* type = nullptr;
    bool masked = false;
    kv_descriptor_set_ptr ref;
    kv_descriptor_set_ptr probe;
    kv_descriptor_set_ptr probe_inverted;
    uint8_t* row = nullptr;  // (probe count + 4) entries of 2 bytes
};

struct search_work {
    type_work types[10];
    int32_t n = 0;
    kv_work_mem mem;
    explicit search_work(kv_alloc_fn alloc) : mem(alloc) {}
};

// Builds the sets (and the inverted probe set when asked) and the rows.
kv_status prepare(search_work& w, const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                  const kv_descriptor_list* types, bool inverted)
{
    w.n = types->count;
    const size_t row_bytes = (size_t(probe->count) + 4) * 2;
    uint8_t* rows = w.mem.take<uint8_t>(row_bytes * size_t(w.n > 0 ? w.n : 1));
    if (!rows)
        return KV_ERR_NO_MEMORY;
    for (int32_t t = 0; t < w.n; ++t) {
        type_work& tw = w.types[t];
        tw.type = types->types[t];
        if (!tw.type->build_set || !tw.type->distance || !tw.type->flag)
            return KV_ERR_UNSUPPORTED;
        tw.masked = tw.type->flag() == 1;
        tw.row = rows + row_bytes * size_t(t);
        kv_descriptor_set* s = nullptr;
        if (const kv_status st = tw.type->build_set(ref, 0, &s))
            return st;
        tw.ref.reset(s);
        if (const kv_status st = tw.type->build_set(probe, 0, &s))
            return st;
        tw.probe.reset(s);
        if (inverted) {
            if (const kv_status st = tw.type->build_set(probe, 1, &s))
                return st;
            tw.probe_inverted.reset(s);
        }
    }
    return KV_OK;
}

// Reference keypoint i against the probe keypoints s..e-1, strict-minimum
// updates of entry i and of the probe entries.
kv_status compare_range(search_work& w, uint32_t i, int32_t s, int32_t e, uint32_t bits, bool inverted,
                        kv_keypoint_pair* table, uint32_t ref_count)
{
    for (int32_t t = 0; t < w.n; ++t) {
        type_work& tw = w.types[t];
        const kv_descriptor_set* b = inverted ? tw.probe_inverted.get() : tw.probe.get();
        uint8_t* row = tw.row + size_t(s) * (tw.masked ? 2 : 1);
        if (const kv_status st = tw.type->distance(i, uint32_t(s), uint32_t(e - s), tw.ref.get(), b, bits, row))
            return st;
    }
    kv_keypoint_pair& best_ref = table[i];
    if (w.n == 1 && !w.types[0].masked) {
        // One plain type (the usual case): both directions see the same count.
        const uint8_t* row = w.types[0].row;
        uint32_t best = best_ref.distance;
        uint32_t best_j = best_ref.second;
        kv_keypoint_pair* probe_part = table + ref_count;
        for (int32_t j = s; j < e; ++j) {
            const uint32_t d = row[j];
            if (d < best) {
                best = d;
                best_j = uint32_t(j);
            }
            if (d < probe_part[j].distance)
                probe_part[j] = {d, uint16_t(i), uint16_t(j)};
        }
        if (best < best_ref.distance)
            best_ref = {best, uint16_t(i), uint16_t(best_j)};
        return KV_OK;
    }
    for (int32_t j = s; j < e; ++j) {
        uint32_t d1 = 0;
        uint32_t d2 = 0;
        for (int32_t t = 0; t < w.n; ++t) {
            const type_work& tw = w.types[t];
            if (tw.masked) {
                d1 += tw.row[2 * j];
                d2 += tw.row[2 * j + 1];
            } else {
                d1 += tw.row[j];
                d2 += tw.row[j];
            }
        }
        if (d1 < best_ref.distance)
            best_ref = {d1, uint16_t(i), uint16_t(j)};
        kv_keypoint_pair& best_probe = table[ref_count + uint32_t(j)];
        if (d2 < best_probe.distance)
            best_probe = {d2, uint16_t(i), uint16_t(j)};
    }
    return KV_OK;
}

// Reference part {none, i, none}, probe part {none, none, j}.
void init_table(kv_keypoint_pair* table, uint32_t ref_count, uint32_t probe_count)
{
    for (uint32_t i = 0; i < ref_count; ++i)
        table[i] = {KV_PAIR_NONE, uint16_t(i), uint16_t(KV_PAIR_NONE)};
    for (uint32_t j = 0; j < probe_count; ++j)
        table[ref_count + j] = {KV_PAIR_NONE, uint16_t(KV_PAIR_NONE), uint16_t(j)};
}

bool usable(const kv_keypoint_set* s)
{
    return s && s->count >= 0 && (s->count == 0 || s->records);
}

}  // namespace

uint32_t kv_keypoint_pairs_compact(const kv_keypoint_pair* table, uint32_t n, kv_keypoint_pair* out)
{
    uint32_t k = 0;
    for (uint32_t e = 0; e < n; ++e)
        if (table[e].distance < KV_PAIR_NONE)
            out[k++] = table[e];
    return k;
}

kv_status kv_keypoint_candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                 const kv_descriptor_list* types, uint32_t bits, kv_keypoint_pair* table,
                                 kv_alloc_fn alloc)
{
    if (!usable(ref) || !usable(probe) || !types || !table)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t nr = uint32_t(ref->count);
    init_table(table, nr, uint32_t(probe->count));
    search_work w(alloc);
    if (const kv_status st = prepare(w, ref, probe, types, false))
        return st;
    const kv_class_ranges pr = kv_keypoint_class_ranges(probe);
    for (uint32_t i = 0; i < nr; ++i) {
        const uint32_t c = ref->records[i].cls;
        for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES; ++k) {
            if (!kv_keypoint_classes_meet(c, k) || pr.start[k] >= pr.end[k])
                continue;
            if (const kv_status st = compare_range(w, i, pr.start[k], pr.end[k], bits, false, table, nr))
                return st;
        }
    }
    return KV_OK;
}

kv_status kv_keypoint_correspondences_table(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                            const kv_descriptor_list* types, uint32_t bits,
                                            kv_keypoint_pair* table, int* inverted, kv_alloc_fn alloc)
{
    if (!inverted)
        return KV_ERR_BAD_ARGUMENT;
    *inverted = 0;
    if (!usable(ref) || !usable(probe) || !types || !table)
        return KV_ERR_BAD_ARGUMENT;
    const uint32_t nr = uint32_t(ref->count);
    const uint32_t np = uint32_t(probe->count);
    const uint32_t n = nr + np;
    for (uint32_t e = 0; e < n; ++e)
        table[e] = {KV_PAIR_NONE, uint16_t(KV_PAIR_NONE), uint16_t(KV_PAIR_NONE)};
    search_work w(alloc);
    if (const kv_status st = prepare(w, ref, probe, types, true))
        return st;
    kv_keypoint_pair* second = w.mem.take<kv_keypoint_pair>(n);
    if (!second)
        return KV_ERR_NO_MEMORY;
    std::memcpy(second, table, sizeof(kv_keypoint_pair) * n);

    const kv_class_ranges rr = kv_keypoint_class_ranges(ref);
    const kv_class_ranges pr = kv_keypoint_class_ranges(probe);
    // The dominant class of the reference is compared first, in both
    // polarities; the cheaper pass decides the polarity for the rest.
    const uint32_t dom = ref->class_count[2] >= ref->class_count[1] ? 2 : 1;
    const uint32_t other = 3 - dom;
    for (int pass = 0; pass < 2; ++pass) {
        kv_keypoint_pair* t = pass == 0 ? table : second;
        for (int32_t i = rr.start[dom]; i < rr.end[dom]; ++i)
            for (uint32_t k = 1; k <= 3; ++k) {
                const bool compared = pass == 0 ? (dom & k) != 0 : (k == 3 || k == other);
                if (!compared || pr.start[k] >= pr.end[k])
                    continue;
                if (const kv_status st =
                        compare_range(w, uint32_t(i), pr.start[k], pr.end[k], bits, pass == 1, t, nr))
                    return st;
            }
    }
    uint64_t cost[2] = {0, 0};
    const int32_t m = std::min(probe->class_count[dom], probe->class_count[other]);
    for (int pass = 0; pass < 2; ++pass) {
        const kv_keypoint_pair* t = pass == 0 ? table : second;
        for (int32_t i = rr.start[dom]; i < rr.end[dom]; ++i)
            cost[pass] += t[i].distance;
        if (m > 0) {
            const int32_t first = pr.start[pass == 0 ? dom : other];
            for (int32_t j = first; j < first + m && j < int32_t(np); ++j)
                cost[pass] += t[nr + uint32_t(j)].distance;
        }
    }
    const bool inv = cost[1] < cost[0];
    if (inv)
        std::memcpy(table, second, sizeof(kv_keypoint_pair) * n);

    // Every other reference keypoint; inverted, the low classes 1 and 2 meet
    // the opposite class instead of their own.
    for (uint32_t i = 0; i < nr; ++i) {
        const uint32_t c = ref->records[i].cls;
        if (c == dom)
            continue;
        for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES; ++k) {
            if (((c ^ k) & ~3u) != 0 || pr.start[k] >= pr.end[k])
                continue;
            const bool compared =
                !inv || (c & 3) == 3 || (k & 3) == 3 ? kv_keypoint_classes_meet(c, k) : (c & k) == 0;
            if (!compared)
                continue;
            if (const kv_status st = compare_range(w, i, pr.start[k], pr.end[k], bits, inv, table, nr))
                return st;
        }
    }
    *inverted = inv ? 1 : 0;
    return KV_OK;
}

kv_status kv_keypoint_correspondences(const kv_keypoint_set* ref, const kv_keypoint_set* probe,
                                      const kv_descriptor_type* const* types, int32_t type_count, uint32_t bits,
                                      kv_keypoint_pair* pairs, uint32_t* count, int* inverted, kv_alloc_fn alloc)
{
    if (!count || !inverted)
        return KV_ERR_BAD_ARGUMENT;
    *count = 0;
    *inverted = 0;
    if ((!types && type_count > 0) || type_count < 0 || type_count > 10)
        return KV_ERR_BAD_ARGUMENT;
    kv_descriptor_list list{};
    for (int32_t t = 0; t < type_count; ++t)
        list.types[t] = types[t];
    list.count = type_count;
    int inv = 0;
    if (const kv_status st = kv_keypoint_correspondences_table(ref, probe, &list, bits, pairs, &inv, alloc))
        return st;
    *count = kv_keypoint_pairs_compact(pairs, uint32_t(ref->count) + uint32_t(probe->count), pairs);
    *inverted = inv;
    return KV_OK;
}

kv_status kv_keypoint_nn_candidates(const kv_keypoint_set* ref, const kv_keypoint_set* probe, uint32_t mask,
                                    kv_keypoint_pair* table)
{
    if (!usable(ref) || !usable(probe) || !table)
        return KV_ERR_BAD_ARGUMENT;
    if (mask != 16)
        return KV_ERR_UNSUPPORTED;
    const uint32_t nr = uint32_t(ref->count);
    init_table(table, nr, uint32_t(probe->count));
    const kv_descriptor_type& type = kv_descriptor_type_16;
    const kv_class_ranges pr = kv_keypoint_class_ranges(probe);
    for (uint32_t i = 0; i < nr; ++i) {
        const uint32_t c = ref->records[i].cls;
        for (uint32_t k = 1; k < KV_KEYPOINT_CLASSES; ++k) {
            if (!kv_keypoint_classes_meet(c, k) || pr.start[k] >= pr.end[k])
                continue;
            if (const kv_status st = type.nn_search(i, uint32_t(pr.start[k]), uint32_t(pr.end[k]), &ref->records[i],
                                                    probe->records, table, table + nr))
                return st;
        }
    }
    return KV_OK;
}

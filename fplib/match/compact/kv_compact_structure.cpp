// Local structures of the compact matcher: nearest neighbours, their sorted
// tables, the prepared reference as the voting reads it, the pair marks and
// the extents and region counts of a match.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "core/kv_transform.h"
#include "match/compact/kv_compact.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KV_COMPACT_STRUCTURE_AVX2 1
#else
#define KV_COMPACT_STRUCTURE_AVX2 0
#endif

namespace {

// Neighbours lie between these squared distances (about 5.6 to 110 units).
constexpr int32_t kNearSquared = 31;
constexpr int32_t kFarSquared = 12209;

// Shell sort with the gaps c/2, c/4, ..., 1 on one byte of the entries; equal
// keys are not kept in order, and the neighbour search relies on this very
// order for equal relative angles.
template <typename Key>
void shell_sort(kv_compact_neighbour* entries, int count, Key key)
{
    for (int gap = count / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < count; ++i) {
            const kv_compact_neighbour moving = entries[i];
            int j = i;
            while (j >= gap && key(entries[j - gap]) > key(moving)) {
                entries[j] = entries[j - gap];
                j -= gap;
            }
            entries[j] = moving;
        }
    }
}

uint8_t low_byte(int32_t v)
{
    return static_cast<uint8_t>(v & 0xFF);
}

// kv_isqrt16 of the squared distances a neighbour can have, cached: the
// neighbour searches take it for every pair of minutiae.
const std::array<uint8_t, kFarSquared + 1>& neighbour_roots()
{
    static const auto roots = [] {
        std::array<uint8_t, kFarSquared + 1> t{};
        for (uint32_t v = 0; v < t.size(); ++v)
            t[v] = static_cast<uint8_t>(kv_isqrt16(v));
        return t;
    }();
    return roots;
}

uint8_t neighbour_distance(int32_t d2)
{
    return d2 <= kFarSquared ? neighbour_roots()[static_cast<uint32_t>(d2)]
                             : static_cast<uint8_t>(kv_isqrt16(static_cast<uint32_t>(d2)));
}

}  // namespace

int kv_compact_nearest(const kv_compact_minutia* minutiae, int count, int i, kv_compact_neighbour* out)
{
    const kv_compact_minutia& self = minutiae[i];
    int listed = 0;
    for (int j = 0; j < count; ++j) {
        const int32_t dx = int32_t{self.x} - minutiae[j].x;
        const int32_t dy = int32_t{self.y} - minutiae[j].y;
        const int32_t d2 = dx * dx + dy * dy;
        if (d2 < kNearSquared || d2 > kFarSquared)
            continue;
        const uint8_t distance = neighbour_distance(d2);
        int slot = listed;
        if (listed == KV_COMPACT_MAX_NEIGHBOURS) {
            slot = 0;
            for (int k = 1; k < listed; ++k) {
                if (out[k].distance > out[slot].distance)
                    slot = k;
            }
            if (distance > out[slot].distance)
                continue;
        } else {
            ++listed;
        }
        out[slot] = {distance,
                     low_byte(self.angle - kv_compact_atan2(static_cast<int16_t>(dx), static_cast<int16_t>(dy))),
                     low_byte(self.angle - minutiae[j].angle), static_cast<uint8_t>(j)};
    }
    return listed;
}

void kv_compact_sort_by_index(kv_compact_neighbour* entries, int count)
{
    shell_sort(entries, count, [](const kv_compact_neighbour& e) { return e.index; });
}

void kv_compact_sort_by_relative(kv_compact_neighbour* entries, int count)
{
    shell_sort(entries, count, [](const kv_compact_neighbour& e) { return e.relative; });
}

void kv_compact_neighbourhood_build(const kv_compact_minutia* minutiae, int count, int p,
                                    kv_compact_neighbourhood* out)
{
    const int listed = kv_compact_nearest(minutiae, count, p, out->entries);
    kv_compact_sort_by_relative(out->entries, listed);
    out->count = static_cast<uint8_t>(listed);
    int k = 0;
    for (int bin = 0; bin < 32; ++bin) {
        while (k < listed && out->entries[k].relative < 8 * bin)
            ++k;
        out->bins[bin] = static_cast<uint8_t>(k < listed ? k : 0);
    }
}

void kv_compact_reference_read(const uint8_t* prepared, kv_compact_reference_view* view)
{
    view->count = prepared[0];
    view->flag = prepared[KV_COMPACT_OFFSET_FLAG];
    std::memcpy(view->minutiae, prepared + 1, sizeof(view->minutiae));
    std::memset(view->neighbours, 0, sizeof(view->neighbours));
    for (int i = 0; i < view->count; ++i) {
        const uint8_t* block = prepared + KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * i;
        const uint8_t* bitmap = block + KV_COMPACT_BLOCK_BITMAP;
        const kv_compact_minutia& self = view->minutiae[i];
        view->neighbours[i] = block[0];
        int j = -1;
        for (int k = 0; k < block[0]; ++k) {
            j = kv_compact_bitmap_advance(bitmap, j + 1);
            const kv_compact_minutia& other = view->minutiae[j];
            const int32_t dx = int32_t{self.x} - other.x;
            const int32_t dy = int32_t{self.y} - other.y;
            view->table[i][k] = {neighbour_distance(dx * dx + dy * dy),
                                 block[KV_COMPACT_BLOCK_ANGLES + k], low_byte(self.angle - other.angle),
                                 static_cast<uint8_t>(j)};
        }
    }
}

namespace {

// The replacements of kv_compact_nearest past the first 24 neighbours: each
// later one in range replaces the first of the farthest listed when it is not
// farther. The farthest is looked up again only after a replacement.
void replace_farthest(const uint8_t* in_range, const uint8_t* in_range_distance, int found, uint8_t* index)
{
    uint8_t distance[KV_COMPACT_MAX_NEIGHBOURS];
    std::memcpy(distance, in_range_distance, sizeof(distance));
    int farthest = 0;
    for (int k = 1; k < KV_COMPACT_MAX_NEIGHBOURS; ++k) {
        if (distance[k] > distance[farthest])
            farthest = k;
    }
    for (int c = KV_COMPACT_MAX_NEIGHBOURS; c < found; ++c) {
        const uint8_t d = in_range_distance[c];
        if (d > distance[farthest])
            continue;
        distance[farthest] = d;
        index[farthest] = in_range[c];
        farthest = 0;
        for (int k = 1; k < KV_COMPACT_MAX_NEIGHBOURS; ++k) {
            if (distance[k] > distance[farthest])
                farthest = k;
        }
    }
}

#if KV_COMPACT_STRUCTURE_AVX2

// The first of the largest bytes of v (bytes 24..31 zero, below every
// neighbour's distance of at least 5): its value and position.
__attribute__((target("avx2"))) inline int first_largest(__m256i v, uint8_t* largest)
{
    __m256i m = _mm256_max_epu8(v, _mm256_permute4x64_epi64(v, 0x4E));
    m = _mm256_max_epu8(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_max_epu8(m, _mm256_shuffle_epi32(m, 0xB1));
    m = _mm256_max_epu8(m, _mm256_srli_epi32(m, 16));
    m = _mm256_max_epu8(m, _mm256_srli_epi16(m, 8));
    m = _mm256_shuffle_epi8(m, _mm256_setzero_si256());  // byte 0 of each half, both halves alike
    *largest = static_cast<uint8_t>(_mm256_extract_epi8(m, 0));
    return __builtin_ctz(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, m))));
}

// replace_farthest with the 24 distances in one register.
__attribute__((target("avx2"))) void replace_farthest_avx2(const uint8_t* in_range,
                                                           const uint8_t* in_range_distance, int found,
                                                           uint8_t* index)
{
    alignas(32) uint8_t padded[32] = {};
    std::memcpy(padded, in_range_distance, KV_COMPACT_MAX_NEIGHBOURS);
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(padded));
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    uint8_t largest = 0;
    int farthest = first_largest(v, &largest);
    for (int c = KV_COMPACT_MAX_NEIGHBOURS; c < found; ++c) {
        const uint8_t d = in_range_distance[c];
        if (d > largest)
            continue;
        index[farthest] = in_range[c];
        const __m256i at = _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(static_cast<char>(farthest)));
        v = _mm256_blendv_epi8(v, _mm256_set1_epi8(static_cast<char>(d)), at);
        farthest = first_largest(v, &largest);
    }
}

bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

}  // namespace

void kv_compact_reference_build(const kv_compact_minutia* minutiae, int count, uint8_t flag,
                                kv_compact_reference_view* view)
{
#if KV_COMPACT_STRUCTURE_AVX2
    static const bool avx2 = has_avx2();
#else
    constexpr bool avx2 = false;
#endif
    kv_compact_reference_build_with(minutiae, count, flag, view, avx2);
}

void kv_compact_reference_build_with(const kv_compact_minutia* minutiae, int count, uint8_t flag,
                                     kv_compact_reference_view* view, int vector)
{
#if !KV_COMPACT_STRUCTURE_AVX2
    (void)vector;
#endif
    view->count = static_cast<uint8_t>(count);
    view->flag = flag;
    std::memset(view->minutiae, 0, sizeof(view->minutiae));
    std::memcpy(view->minutiae, minutiae, sizeof(kv_compact_minutia) * static_cast<size_t>(count));
    std::memset(view->neighbours, 0, sizeof(view->neighbours));
    const uint8_t* roots = neighbour_roots().data();
    for (int i = 0; i < count; ++i) {
        const kv_compact_minutia& self = minutiae[i];
        // The minutiae in range in index order with their distances, gathered
        // without a branch.
        uint8_t in_range[KV_COMPACT_MAX_MINUTIAE];
        uint8_t in_range_distance[KV_COMPACT_MAX_MINUTIAE];
        int found = 0;
        for (int j = 0; j < count; ++j) {
            const int32_t dx = int32_t{self.x} - minutiae[j].x;
            const int32_t dy = int32_t{self.y} - minutiae[j].y;
            const int32_t d2 = dx * dx + dy * dy;
            const bool inside = d2 >= kNearSquared && d2 <= kFarSquared;
            in_range[found] = static_cast<uint8_t>(j);
            in_range_distance[found] = roots[inside ? d2 : 0];
            found += inside;
        }
        // The neighbour set of kv_compact_nearest: the first 24 in range,
        // each later one replacing the first of the farthest listed when it
        // is not farther. The farthest is looked up again only after a
        // replacement, and the angles are computed for the final set alone.
        uint8_t index[KV_COMPACT_MAX_NEIGHBOURS];
        const int listed = std::min(found, KV_COMPACT_MAX_NEIGHBOURS);
        std::memcpy(index, in_range, static_cast<size_t>(listed));
        if (found > KV_COMPACT_MAX_NEIGHBOURS) {
#if KV_COMPACT_STRUCTURE_AVX2
            if (vector)
                replace_farthest_avx2(in_range, in_range_distance, found, index);
            else
#endif
                replace_farthest(in_range, in_range_distance, found, index);
        }
        // The prepared block lists the neighbours in order of their index.
        uint64_t chosen = 0;
        for (int k = 0; k < listed; ++k)
            chosen |= uint64_t{1} << index[k];
        view->neighbours[i] = static_cast<uint8_t>(listed);
        kv_compact_neighbour* row = view->table[i];
        for (int k = 0; chosen != 0; chosen &= chosen - 1, ++k) {
            const int j = __builtin_ctzll(chosen);
            const kv_compact_minutia& other = minutiae[j];
            const int32_t dx = int32_t{self.x} - other.x;
            const int32_t dy = int32_t{self.y} - other.y;
            row[k] = {roots[dx * dx + dy * dy],  // in range
                      low_byte(self.angle - kv_compact_atan2(static_cast<int16_t>(dx), static_cast<int16_t>(dy))),
                      low_byte(self.angle - other.angle), static_cast<uint8_t>(j)};
        }
    }
}

void kv_compact_pair_marks(const kv_compact_minutia* minutiae, int count, uint8_t* marks)
{
    std::memset(marks, 255, static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const kv_compact_minutia& a = minutiae[i];
        for (int j = i + 1; j < count; ++j) {
            const kv_compact_minutia& b = minutiae[j];
            const int32_t dx = int32_t{a.x} - b.x;
            const int32_t dy = int32_t{a.y} - b.y;
            if (std::abs(dx) >= 21 || std::abs(dy) >= 21)
                continue;
            const int32_t d2 = dx * dx + dy * dy;
            if (d2 >= 400)
                continue;
            const int32_t apart = kv_angle_diff(a.angle, b.angle);
            uint8_t mark = 255;
            if (apart > 114) {
                // Facing each other: one ridge broken when b lies along
                // their mean direction at distance r from a.
                const int32_t mean = kv_angle_mean(a.angle, b.angle - 128);
                const int32_t r = static_cast<int32_t>(kv_isqrt16(static_cast<uint32_t>(d2)));
                const int32_t ex = dx + ((kv_cos8(mean) * r) >> 14);
                const int32_t ey = a.y - ((kv_sin8(mean) * r) >> 14) - b.y;
                if (ex * ex + ey * ey < 25)
                    mark = static_cast<uint8_t>(r);
            } else if (apart <= 13 && d2 <= 63) {
                // Near-parallel and close: a doubled ridge ending.
                mark = static_cast<uint8_t>(kv_isqrt16(static_cast<uint32_t>(d2)) + 20);
            }
            marks[i] = std::min(marks[i], mark);
            marks[j] = std::min(marks[j], mark);
        }
    }
}

kv_compact_bounds kv_compact_points_bounds(const uint8_t* matched, int matched_count,
                                           const kv_compact_minutia* minutiae, int count)
{
    kv_compact_bounds out{};
    if (count == 0)
        return out;
    int lo_x = 255, hi_x = 0, lo_y = 255, hi_y = 0;
    for (int k = 0; k < count; ++k) {
        lo_x = std::min<int>(lo_x, minutiae[k].x);
        hi_x = std::max<int>(hi_x, minutiae[k].x);
        lo_y = std::min<int>(lo_y, minutiae[k].y);
        hi_y = std::max<int>(hi_y, minutiae[k].y);
    }
    out.extent_x = static_cast<uint16_t>(hi_x - lo_x);
    out.extent_y = static_cast<uint16_t>(hi_y - lo_y);

    bool is_matched[KV_COMPACT_MAX_MINUTIAE] = {};
    int box_lo_x = 255, box_hi_x = 0, box_lo_y = 255, box_hi_y = 0;
    for (int k = 0; k < matched_count; ++k) {
        const kv_compact_minutia& m = minutiae[matched[k]];
        is_matched[matched[k]] = true;
        box_lo_x = std::min<int>(box_lo_x, m.x);
        box_hi_x = std::max<int>(box_hi_x, m.x);
        box_lo_y = std::min<int>(box_lo_y, m.y);
        box_hi_y = std::max<int>(box_hi_y, m.y);
    }

    // Unmatched minutiae inside the box are excused when they belong to a
    // broken or doubled ridge or are of low quality; outside it only low
    // quality excuses them.
    kv_compact_minutia unmatched[KV_COMPACT_MAX_MINUTIAE] = {};
    int unmatched_count = 0;
    for (int k = 0; k < count; ++k) {
        const kv_compact_minutia& m = minutiae[k];
        const bool inside = m.x >= box_lo_x && m.x <= box_hi_x && m.y >= box_lo_y && m.y <= box_hi_y;
        if (!inside) {
            if (m.quality < 96)
                ++out.excused;
            continue;
        }
        ++out.inside;
        if (!is_matched[k])
            unmatched[unmatched_count++] = m;
    }
    uint8_t marks[KV_COMPACT_MAX_MINUTIAE];
    kv_compact_pair_marks(unmatched, unmatched_count, marks);
    for (int k = 0; k < unmatched_count; ++k) {
        if (marks[k] != 255 || unmatched[k].quality < 96) {
            --out.inside;
            ++out.excused;
        }
    }
    return out;
}

// Reading a compact card minutiae record: the minutiae element, the optional
// per-minutia quality element, and the reduction of a crowded record to the
// minutiae most worth matching.
#include <algorithm>
#include <cstring>

#include "core/kv_tlv.h"
#include "match/compact/kv_compact.h"

namespace {

constexpr uint16_t kTemplateTag = 0x7F2E;
constexpr uint8_t kQualityMarker[4] = {0x98, 0xEC, 0x15, 0xE1};
constexpr uint8_t kNoQuality = 240;

// Half width of the x window of the reduction, and the height kept below its
// base value.
constexpr int kWindowHalfWidth = 75;
constexpr int kWindowHeight = 180;

// The first minutiae element along the known paths.
bool find_minutiae(const uint8_t* record, uint32_t length, kv_tlv_item* item)
{
    static const uint16_t paths[4][3] = {
        {kTemplateTag, 0x81, 0}, {kTemplateTag, 0xA1, 0x81}, {kTemplateTag, 0x90, 0}, {kTemplateTag, 0xA1, 0x90}};
    static const uint32_t depths[4] = {2, 3, 2, 3};
    for (int k = 0; k < 4; ++k) {
        if (kv_tlv_find_path(record, length, paths[k], depths[k], item))
            return true;
    }
    return false;
}

bool find_quality(const uint8_t* record, uint32_t length, kv_tlv_item* item)
{
    static const uint16_t direct[2] = {kTemplateTag, 0x82};
    static const uint16_t nested[3] = {kTemplateTag, 0xA2, 0x82};
    return kv_tlv_find_path(record, length, direct, 2, item) || kv_tlv_find_path(record, length, nested, 3, item);
}

// Drops later minutiae that repeat the position of an earlier one; the new
// count.
int remove_repeats(kv_compact_minutia* minutiae, int count)
{
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        bool repeat = false;
        for (int k = 0; k < kept && !repeat; ++k)
            repeat = minutiae[k].x == minutiae[i].x && minutiae[k].y == minutiae[i].y;
        if (!repeat)
            minutiae[kept++] = minutiae[i];
    }
    return kept;
}

// Keeps the `maximum` minutiae most worth matching: those in a window
// around the middle of the x range and not far below the top of the y values
// inside it, unmarked ones first in their order, then the marked ones by
// mark, largest first.
int reduce(kv_compact_minutia* minutiae, int count, int maximum)
{
    const int n = remove_repeats(minutiae, count);

    uint8_t values[KV_COMPACT_MAX_DECODED];
    for (int i = 0; i < n; ++i)
        values[i] = minutiae[i].x;
    std::sort(values, values + n);
    const int centre = (values[n - n / 16 - 1] + values[n / 16]) / 2;
    const int lo = std::max(0, centre - kWindowHalfWidth);
    const int hi = std::min(255, centre + kWindowHalfWidth);

    // Base value: the y value at position n/32 among the minutiae inside the
    // x window (the last one when fewer were collected).
    int collected = 0;
    for (int i = 0; i < n; ++i) {
        if (minutiae[i].x >= lo && minutiae[i].x <= hi)
            values[collected++] = minutiae[i].y;
    }
    std::sort(values, values + collected);
    const int base = collected == 0 ? 0 : values[std::min(n / 32, collected - 1)];

    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const kv_compact_minutia& m = minutiae[i];
        if (m.x >= lo && m.x <= hi && m.y <= base + kWindowHeight)
            minutiae[kept++] = m;
    }

    uint8_t marks[KV_COMPACT_MAX_DECODED];
    kv_compact_pair_marks(minutiae, kept, marks);
    struct Ranked {
        kv_compact_minutia minutia;
        uint8_t mark;
    };
    Ranked ranked[KV_COMPACT_MAX_DECODED];
    for (int i = 0; i < kept; ++i)
        ranked[i] = {minutiae[i], marks[i]};
    // Unmarked minutiae carry 255, above every mark, so one stable sort puts
    // them first in their order.
    std::stable_sort(ranked, ranked + kept, [](const Ranked& a, const Ranked& b) { return a.mark > b.mark; });
    kept = std::min(kept, maximum);
    for (int i = 0; i < kept; ++i)
        minutiae[i] = ranked[i].minutia;
    return kept;
}

}  // namespace

kv_status kv_compact_parse(const uint8_t* record, uint32_t length, uint8_t maximum,
                           kv_compact_minutia* minutiae_out, uint8_t* count_out, uint8_t* flag_out)
{
    kv_tlv_item element{};
    if (!record || !find_minutiae(record, length, &element))
        return KV_COMPACT_BAD_RECORD;
    const uint32_t count = element.length / 3;
    const int n = static_cast<int>(std::min<uint32_t>(count, KV_COMPACT_MAX_DECODED));

    // The quality element counts when it carries the marker; it then holds
    // one byte per minutia behind it.
    kv_tlv_item quality{};
    bool has_quality = false;
    if (find_quality(record, length, &quality) && quality.length > 3 &&
        std::memcmp(quality.value, kQualityMarker, 4) == 0) {
        // Its length byte counts the minutiae modulo 256; an element that
        // does not reach every minutia read is refused too, rather than read
        // past.
        if (quality.length != (count & 0xFF) + 4 || quality.length < static_cast<uint32_t>(n) + 4)
            return KV_COMPACT_BAD_RECORD;
        has_quality = true;
    }

    kv_compact_minutia decoded[KV_COMPACT_MAX_DECODED];
    for (int i = 0; i < n; ++i) {
        const uint8_t* bytes = element.value + 3 * i;
        decoded[i] = {bytes[0], bytes[1], static_cast<uint8_t>((bytes[2] & 0x3F) * 4),
                      has_quality ? quality.value[4 + i] : kNoQuality};
    }

    const int limit = std::min<int>(maximum, KV_COMPACT_MAX_MINUTIAE);
    const int kept = n <= limit ? n : reduce(decoded, n, limit);
    std::memcpy(minutiae_out, decoded, sizeof(kv_compact_minutia) * static_cast<size_t>(kept));
    *count_out = static_cast<uint8_t>(kept);
    *flag_out = has_quality ? 1 : 0;
    return KV_OK;
}

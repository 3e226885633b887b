// Fuzz target for the keypoint template parser: every version's layout with
// and without the valley filter and a keypoint limit, with the invariants
// that a parsed set is consistent, and that what the writer makes of it
// parses again and is written back byte for byte; and the brief reader,
// which must give the plain parse's status and its records' angles and
// strengths.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "extract/keypoints/kv_keypoint.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Counts and starts agree with the records; written keypoints are those of
// classes 1..7.
int32_t check_set(const kv_keypoint_set* s)
{
    check(s->count >= 0 && (s->count == 0 || s->records));
    check(s->n_types >= 0 && s->n_types <= KV_MAX_DESCRIPTOR_TYPES);
    int32_t written = 0;
    for (int32_t k = 0; k < s->count; ++k)
        written += s->records[k].cls >= 1 && s->records[k].cls <= 7;
    return written;
}

void round_trip(kv_keypoint_set* s)
{
    const int32_t written = check_set(s);
    uint8_t* body = nullptr;
    uint32_t size = 0;
    if (kv_keypoints_serialize(s, &body, &size) != KV_OK) {
        check(!body && size == 0);
        return;
    }
    kv_keypoint_set* again = nullptr;
    check(kv_keypoints_parse(body, size, 0, 0, &again) == KV_OK);
    check(again->count == written);
    check_set(again);
    if (written == s->count) {
        uint8_t* body2 = nullptr;
        uint32_t size2 = 0;
        check(kv_keypoints_serialize(again, &body2, &size2) == KV_OK);
        check(size2 == size && std::memcmp(body, body2, size) == 0);
        std::free(body2);
    }
    kv_keypoints_free(again);
    std::free(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const auto n = static_cast<uint32_t>(size);
    // The parser must not read past the length: give it an exact copy.
    auto* body = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!body)
        return 0;
    std::memcpy(body, data, size);
    const struct {
        int skip_valley;
        int32_t maximum;
    } runs[] = {{0, 0}, {1, 0}, {0, 3}};
    {
        kv_keypoint_set* whole = nullptr;
        kv_keypoint_brief brief{};
        const kv_status sw = kv_keypoints_parse(body, n, 0, 0, &whole);
        check(kv_keypoints_parse_brief(body, n, &brief) == sw);
        if (whole) {
            check(brief.count == whole->count);
            for (int32_t k = 0; k < brief.count; ++k)
                check(brief.pairs[k][0] == whole->records[k].angle && brief.pairs[k][1] == whole->records[k].attr);
            check(std::memcmp(brief.projection_counts, whole->projection_counts, 12) == 0);
        } else {
            check(brief.count == 0 && !brief.pairs);
        }
        kv_keypoint_brief_free(&brief);
        kv_keypoints_free(whole);
    }
    for (const auto& run : runs) {
        kv_keypoint_set* s = reinterpret_cast<kv_keypoint_set*>(body);  // must be cleared
        const kv_status st = kv_keypoints_parse(body, n, run.skip_valley, run.maximum, &s);
        if (st != KV_OK) {
            check(s == nullptr);
            continue;
        }
        if (run.maximum > 0)
            check(s->count <= run.maximum);
        if (run.skip_valley)
            for (int32_t k = 0; k < s->count; ++k)
                check(s->records[k].cls != 1);
        round_trip(s);
        kv_keypoints_free(s);
    }
    std::free(body);
    return 0;
}

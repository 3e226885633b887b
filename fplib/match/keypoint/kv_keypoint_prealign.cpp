// Pre-alignment scores: how well the keypoints' orientations and strengths
// agree under the best of sixteen turns, and how well the projection counts
// of their orientation-histogram descriptors agree. No positions are used.
#include <algorithm>
#include <cstring>

#include "match/keypoint/kv_keypoint_match.h"

namespace {

constexpr int kAngleBins = 16;  // a sixteenth of a turn, 22.5 degrees
constexpr int kAttrBins = 32;

using histogram = uint16_t[kAngleBins][kAttrBins];

void fill(const kv_keypoint_set* set, histogram& h)
{
    std::memset(h, 0, sizeof(histogram));
    for (int32_t k = 0; k < set->count; ++k) {
        const kv_keypoint& r = set->records[k];
        const int a = ((r.angle + 8) >> 4) & (kAngleBins - 1);  // 16 folds to 0
        const int t = ((r.attr + 4) >> 3) & (kAttrBins - 1);    // 32 folds to 0
        ++h[a][t];
    }
}

}  // namespace

kv_status kv_keypoint_prealign(const kv_keypoint_set* ref, const kv_keypoint_set* probe, uint16_t scores[2],
                               uint8_t* count)
{
    if (count)
        *count = 0;
    if (!ref || !probe || !scores || !count || (ref->count > 0 && !ref->records) ||
        (probe->count > 0 && !probe->records))
        return KV_ERR_BAD_ARGUMENT;
    histogram hr;
    histogram hp;
    fill(ref, hr);
    fill(probe, hp);
    uint32_t best = 0;
    for (int s = 0; s < kAngleBins; ++s) {
        uint32_t sum = 0;
        for (int a = 0; a < kAngleBins; ++a)
            for (int t = 0; t < kAttrBins; ++t)
                sum += std::min(hr[a][t], hp[(a + s) % kAngleBins][t]);
        best = std::max(best, sum);
    }
    uint32_t proj = 0;
    for (int i = 0; i < 12; ++i)
        proj += std::min(ref->projection_counts[i], probe->projection_counts[i]);
    scores[0] = uint16_t(best);
    scores[1] = uint16_t(proj);
    *count = 2;
    return KV_OK;
}

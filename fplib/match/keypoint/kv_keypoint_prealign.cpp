// Pre-alignment scores: how well the keypoints' orientations and strengths
// agree under the best of sixteen turns, and how well the projection counts
// of their orientation-histogram descriptors agree. No positions are used,
// so the reference may come as a whole set or in its brief form.
#include <algorithm>
#include <cstring>

#include "core/kv_clones.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/keypoint/kv_keypoint_match.h"

namespace {

constexpr int kAngleBins = 16;  // a sixteenth of a turn, 22.5 degrees
constexpr int kAttrBins = 32;

using histogram = uint16_t[kAngleBins][kAttrBins];

void count(histogram& h, uint8_t angle, uint8_t attr)
{
    const int a = ((angle + 8) >> 4) & (kAngleBins - 1);  // 16 folds to 0
    const int t = ((attr + 4) >> 3) & (kAttrBins - 1);    // 32 folds to 0
    ++h[a][t];
}

void fill(const kv_keypoint_set* set, histogram& h)
{
    std::memset(h, 0, sizeof(histogram));
    for (int32_t k = 0; k < set->count; ++k)
        count(h, set->records[k].angle, set->records[k].attr);
}

void fill(const kv_keypoint_brief* brief, histogram& h)
{
    std::memset(h, 0, sizeof(histogram));
    for (int32_t k = 0; k < brief->count; ++k)
        count(h, brief->pairs[k][0], brief->pairs[k][1]);
}

// The best intersection of the two histograms over the sixteen turns.
KV_AVX2_CLONES uint32_t best_turn(const histogram& hr, const histogram& hp)
{
    uint32_t best = 0;
    for (int s = 0; s < kAngleBins; ++s) {
        uint32_t sum = 0;
        for (int a = 0; a < kAngleBins; ++a) {
            const uint16_t* r = hr[a];
            const uint16_t* p = hp[(a + s) % kAngleBins];
            for (int t = 0; t < kAttrBins; ++t)
                sum += std::min(r[t], p[t]);
        }
        best = std::max(best, sum);
    }
    return best;
}

void score(const histogram& hr, const uint8_t* projection_r, const kv_keypoint_set* probe, uint16_t scores[2],
           uint8_t* count)
{
    histogram hp;
    fill(probe, hp);
    uint32_t proj = 0;
    for (int i = 0; i < 12; ++i)
        proj += std::min(projection_r[i], probe->projection_counts[i]);
    scores[0] = uint16_t(best_turn(hr, hp));
    scores[1] = uint16_t(proj);
    *count = 2;
}

bool usable(const kv_keypoint_set* set)
{
    return set && !(set->count > 0 && !set->records);
}

}  // namespace

kv_status kv_keypoint_prealign(const kv_keypoint_set* ref, const kv_keypoint_set* probe, uint16_t scores[2],
                               uint8_t* count)
{
    if (count)
        *count = 0;
    if (!usable(ref) || !usable(probe) || !scores || !count)
        return KV_ERR_BAD_ARGUMENT;
    histogram hr;
    fill(ref, hr);
    score(hr, ref->projection_counts, probe, scores, count);
    return KV_OK;
}

kv_status kv_keypoint_prealign_brief(const kv_keypoint_brief* ref, const kv_keypoint_set* probe,
                                     uint16_t scores[2], uint8_t* count)
{
    if (count)
        *count = 0;
    if (!ref || (ref->count > 0 && !ref->pairs) || !usable(probe) || !scores || !count)
        return KV_ERR_BAD_ARGUMENT;
    histogram hr;
    fill(ref, hr);
    score(hr, ref->projection_counts, probe, scores, count);
    return KV_OK;
}

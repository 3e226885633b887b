// Detect operation of the intensity detector: a pixel responds when few of
// the points of the diamond and the ring around it are as close to its value
// as their own spread, with the mean distance of those 28 points. Flat
// neighbourhoods are marked instead and not examined again.
#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "extract/detect/kv_detector.h"

namespace {

struct Offset {
    int8_t dx, dy;
};

// Diamond of radius 2 and ring of radius 4, in their visiting order.
constexpr Offset kD8[8] = {{0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}, {-1, -1}};
constexpr Offset kR20[20] = {{-1, -4}, {0, -4}, {1, -4}, {2, -3}, {3, -2}, {4, -1}, {4, 0},
                             {4, 1},   {3, 2},  {2, 3},  {1, 4},  {0, 4},  {-1, 4}, {-2, 3},
                             {-3, 2},  {-4, 1}, {-4, 0}, {-4, -1}, {-3, -2}, {-2, -3}};
// The marks of a flat neighbourhood: the diamond and the four direct
// neighbours.
constexpr Offset kDirect[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

// Mean (by the given division) and spread (mean squared deviation from it,
// truncated) of the points.
template <int N, typename Mean>
void spread_of(const int32_t (&v)[N], Mean mean_of, int32_t* mean, int32_t* spread)
{
    int32_t sum = 0;
    for (int32_t x : v)
        sum += x;
    *mean = mean_of(sum);
    int32_t sq = 0;
    for (int32_t x : v)
        sq += (x - *mean) * (x - *mean);
    *spread = sq / N;
}

// Longest run of consecutive points (in order, no wrap) within the spread
// of c.
template <int N>
int32_t longest_run(const int32_t (&v)[N], int32_t c, int32_t spread)
{
    int32_t run = 0, best = 0;
    for (int32_t x : v) {
        run = (x - c) * (x - c) <= spread ? run + 1 : 0;
        if (run > best)
            best = run;
    }
    return best;
}

}  // namespace

kv_status kv_detector_detect_intensity(const kv_context* context, const uint8_t* pixels, uint32_t rows,
                                       uint32_t columns, uint8_t* response)
{
    const int32_t t = kv_params_get_int(context, KV_KEY_INTENSITY_THRESHOLD, KV_DEFAULT_INTENSITY_THRESHOLD);
    if (rows < 9 || columns < 9)
        return KV_OK;
    const auto lin = [columns](Offset o) { return int32_t(o.dy) * int32_t(columns) + o.dx; };
    int32_t d8[8], r20[20], direct[4];
    for (int i = 0; i < 8; ++i)
        d8[i] = lin(kD8[i]);
    for (int i = 0; i < 20; ++i)
        r20[i] = lin(kR20[i]);
    for (int i = 0; i < 4; ++i)
        direct[i] = lin(kDirect[i]);

    for (uint32_t y = 4; y < rows - 4; ++y) {
        for (uint32_t x = 4; x < columns - 4; ++x) {
            const size_t at = size_t(y) * columns + x;
            if (response[at] != 0)
                continue;
            const uint8_t* p = pixels + at;
            int32_t v8[8], v20[20];
            for (int i = 0; i < 8; ++i)
                v8[i] = p[d8[i]];
            for (int i = 0; i < 20; ++i)
                v20[i] = p[r20[i]];
            int32_t m8, spread8, m20, spread20;
            spread_of(v8, [](int32_t s) { return s >> 3; }, &m8, &spread8);
            spread_of(v20, [](int32_t s) { return s / 20; }, &m20, &spread20);
            if (t > (spread8 > spread20 ? spread8 : spread20)) {
                uint8_t* r = response + at;
                for (int32_t o : d8)
                    r[o] = 1;
                for (int32_t o : direct)
                    r[o] = 1;
                continue;
            }
            const int32_t c = *p;
            const int32_t run8 = longest_run(v8, c, spread8);
            const int32_t run20 = longest_run(v20, c, spread20);
            if (run20 > 9 || run8 > 4)
                continue;
            int32_t s = 0;
            for (int32_t v : v8)
                s += v > c ? v - c : c - v;
            for (int32_t v : v20)
                s += v > c ? v - c : c - v;
            response[at] = uint8_t(s / 28);
        }
    }
    return KV_OK;
}

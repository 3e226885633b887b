// Fuzz target for the keypoint alignment engines: the input holds an option
// byte, the length of the first body (2 bytes, big-endian), a first
// hypothesis (shift x, shift y as signed bytes, byte angle), then the
// reference body and the probe body. Both go through the keypoint template
// parser into the main engine (descriptor mask and settings picked by the
// option byte) and into the second engine. Checks: a success gives one
// score, a failure no score and the first hypothesis untouched, and a second
// run gives the same status, score and transform.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/kv_fixed.h"
#include "match/keypoint/kv_ransac.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr int32_t kMasks[8] = {2, 16, 32, 64, 256, 8, 1, 4};

kv_ransac_settings settings_of(uint8_t option)
{
    kv_ransac_settings s = {0, 1, 0, 200, kMasks[option & 7], 0, 0, 0, 0, 0, 256};
    switch ((option >> 3) & 7) {
    case 1: s = {0, 0, 0, 25, s.descriptor_mask, 64, 0, 0, 0, 0, 256}; break;
    case 2: s.alignment_inliers = 0; s.weighted = 1; break;
    case 3: s.reduced_score = 1; break;
    case 4: s.invert_invariant = 1; break;
    case 5: s.forced_distance = 3; s.keypoint_limit = 10; s.ignore_valley = 1; break;
    case 6: s.angle_spread = 10; s.iterations = 0; break;
    case 7: s.descriptor_bits = 64; s.weighted = 1; break;
    default: break;
    }
    return s;
}

void run_twice(bool alt, const uint8_t* a, uint32_t na, const uint8_t* b, uint32_t nb, const kv_ransac_settings& s,
               const kv_rigid_q14& first)
{
    auto engine = alt ? kv_cardo_ransac_alt : kv_cardo_ransac;
    uint16_t score[2] = {0, 0};
    uint8_t count = 0xEE;
    kv_rigid_q14 t = first;
    const kv_status st = engine(a, na, b, nb, &s, score, &count, &t, nullptr);
    if (st == KV_OK) {
        check(count == 1);
    } else {
        check(count == 0);
        check(std::memcmp(&t, &first, sizeof t) == 0);
    }
    uint16_t score2[2] = {0, 0};
    uint8_t count2 = 0;
    kv_rigid_q14 t2 = first;
    check(engine(a, na, b, nb, &s, score2, &count2, &t2, nullptr) == st);
    check(count2 == count && score2[0] == score[0] && std::memcmp(&t, &t2, sizeof t) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > (1 << 16))
        return 0;
    const uint8_t option = data[0];
    uint32_t first_size = uint32_t(data[1]) << 8 | data[2];
    const uint32_t rest = uint32_t(size - 6);
    if (first_size > rest)
        first_size = rest;
    const uint8_t angle = data[5];
    const kv_rigid_q14 first = {int8_t(data[3]), int8_t(data[4]), kv_cos8(angle), kv_sin8(angle), angle};
    // Exact copies, so that reading past either body is caught.
    auto* a = static_cast<uint8_t*>(std::malloc(first_size ? first_size : 1));
    auto* b = static_cast<uint8_t*>(std::malloc(rest - first_size ? rest - first_size : 1));
    if (!a || !b) {
        std::free(a);
        std::free(b);
        return 0;
    }
    std::memcpy(a, data + 6, first_size);
    std::memcpy(b, data + 6 + first_size, rest - first_size);
    const uint32_t nb = rest - first_size;

    run_twice(false, a, first_size, b, nb, settings_of(option), first);
    kv_ransac_settings alt = settings_of(option);
    alt.descriptor_mask = 16;
    run_twice(true, a, first_size, b, nb, alt, first);
    // The reference against itself.
    run_twice(false, a, first_size, a, first_size, settings_of(option), first);
    std::free(a);
    std::free(b);
    return 0;
}

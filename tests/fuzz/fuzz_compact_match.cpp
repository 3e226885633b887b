// Fuzz target for the compact minutiae matcher: both card records of a match
// taken from the input, and a prepared reference taken from the input as it
// is or with its neighbour counts made consistent, so that the voting runs on
// arbitrary neighbour tables. The match of two records is checked against
// the plain road and against a prepared B used twice.
//
// Input: option byte, level byte, mode byte, split (2 bytes, big-endian),
// then the bytes of A (or of the prepared reference) up to the split and
// those of B behind it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "match/compact/kv_compact.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

int popcount(const uint8_t* bytes)
{
    int bits = 0;
    for (int k = 0; k < 8; ++k)
        for (uint8_t v = bytes[k]; v; v &= static_cast<uint8_t>(v - 1)) ++bits;
    return bits;
}

// Exact-size heap copies, so that AddressSanitizer sees any read past them.
std::vector<uint8_t> exact(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> v(data, data + size);
    v.shrink_to_fit();
    return v;
}

void check_outcome(kv_status status, const uint16_t* block, uint8_t option, int32_t decision, uint8_t level,
                   bool asked_decision)
{
    if (status != 0) {
        check(block[0] == 0xBEEF && block[2] == 0 && decision == -1);
        return;
    }
    if (asked_decision)
        check(decision == (block[0] >= kv_compact_level_thresholds[level - 1] ? 1 : 0));
    else
        check(decision == -1);
    if (option & KV_COMPACT_WANT_STATS)
        check(block[2] == KV_COMPACT_STATS_SEEN || block[2] == KV_COMPACT_STATS_WRITTEN);
    else
        check(block[2] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 8192) return 0;
    const uint8_t option = data[0];
    const uint8_t level = data[1];
    const uint8_t mode = data[2];
    size_t split = (size_t{data[3]} << 8) | data[4];
    const uint8_t* body = data + 5;
    const size_t body_size = size - 5;
    if (split > body_size) split = body_size;
    std::vector<uint8_t> a = exact(body, split);
    const std::vector<uint8_t> b = exact(body + split, body_size - split);
    const bool asked_decision = (mode & 1) != 0;

    uint16_t block[KV_COMPACT_STATS_SIZE] = {0xBEEF, KV_COMPACT_STATS_MARKER, 0};
    int32_t decision = -1;
    kv_compact_alignment alignment{};
    if ((mode & 6) == 0) {
        const kv_status status =
            kv_compact_match(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size()), block,
                             level, asked_decision ? &decision : nullptr, &alignment, option);
        check(status == 0 || status == 4 || status == 14);
        check_outcome(status, block, option, decision, level, asked_decision);

        // The plain road and a prepared B used twice give the same.
        kv_compact_probe* probe = kv_compact_probe_create(b.data(), static_cast<uint32_t>(b.size()));
        check(probe != nullptr);
        for (int road = 0; road < 3; ++road) {
            uint16_t other[KV_COMPACT_STATS_SIZE] = {0xBEEF, KV_COMPACT_STATS_MARKER, 0};
            int32_t other_decision = -1;
            kv_compact_alignment other_alignment{};
            const kv_status other_status =
                road == 0 ? kv_compact_match_plain(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                                   static_cast<uint32_t>(b.size()), other, level,
                                                   asked_decision ? &other_decision : nullptr, &other_alignment, option)
                          : kv_compact_match_probe(a.data(), static_cast<uint32_t>(a.size()), probe, other, level,
                                                   asked_decision ? &other_decision : nullptr, &other_alignment, option);
            check(other_status == status && other_decision == decision &&
                  std::memcmp(other, block, sizeof(block)) == 0 && other_alignment.rotation == alignment.rotation &&
                  other_alignment.dx == alignment.dx && other_alignment.dy == alignment.dy);
        }
        kv_compact_probe_free(probe);
        return 0;
    }

    // A prepared reference from the input; with mode bit 2 every block's
    // neighbour count is set to its bitmap's bits (at most 24 kept).
    if (mode & 4) {
        a.resize(KV_COMPACT_PREPARED_SIZE, 0);
        a.shrink_to_fit();
        if (a[0] > KV_COMPACT_MAX_MINUTIAE) a[0] = static_cast<uint8_t>(a[0] % (KV_COMPACT_MAX_MINUTIAE + 1));
        for (int i = 0; i < a[0]; ++i) {
            uint8_t* blk = &a[KV_COMPACT_HEADER_SIZE + KV_COMPACT_BLOCK_SIZE * static_cast<size_t>(i)];
            uint8_t* bitmap = blk + KV_COMPACT_BLOCK_BITMAP;
            while (popcount(bitmap) > KV_COMPACT_MAX_NEIGHBOURS) {
                for (int k = 0; k < 8; ++k) {
                    if (bitmap[k]) {
                        bitmap[k] &= static_cast<uint8_t>(bitmap[k] - 1);
                        break;
                    }
                }
            }
            blk[0] = static_cast<uint8_t>(popcount(bitmap));
        }
        check(kv_compact_check_prepared(a.data(), static_cast<uint32_t>(a.size())) == 0);
    }
    void* state = std::malloc(KV_COMPACT_STATE_MIN);
    const kv_status status = kv_compact_match_core(
        static_cast<kv_compact_state*>(state), KV_COMPACT_STATE_MIN, a.data(), static_cast<uint32_t>(a.size()), b.data(),
        static_cast<uint32_t>(b.size()), block, level, asked_decision ? &decision : nullptr, &alignment, option);
    std::free(state);
    check(status == 0 || status == 4 || status == 14 || status == 28);
    check_outcome(status, block, option, decision, level, asked_decision);
    return 0;
}

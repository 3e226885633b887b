// Fuzz target for the type-77 cell-grid body: the bounded decoder, the
// encoder on what it decoded, and the matcher on two bodies.
//
// Input: mode byte, split byte, then the bytes. Mode bit 0 set: the rest is
// split into a reference (the first `split` bytes) and a probe (the others)
// for the matcher; otherwise the rest is one body for the decoder and
// encoder. Mode bit 1 runs the matcher's search instead of the start pose.
// The matcher also runs twice on both bodies prepared (decoded, and the
// probe's rendering kept) and must give the body matcher's result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract/cellgrid/kv_cell_grid.h"
#include "match/cellgrid/kv_cell_match.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// Exact-size heap copies, so that AddressSanitizer sees any read past them.
std::vector<uint8_t> exact(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> v(data, data + size);
    v.shrink_to_fit();
    return v;
}

void decode_and_encode(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> body = exact(data, size);
    kv_cell_grid* grid = reinterpret_cast<kv_cell_grid*>(16);
    const kv_status s = kv_minutiae_match_stage2(body.data(), uint32_t(body.size()), &grid);
    if (s != KV_OK) {
        check(grid == reinterpret_cast<kv_cell_grid*>(16));
        return;
    }
    check(grid->rows == body[4] && grid->columns == body[5] && grid->cell_size == body[3]);
    // What was decoded encodes, and the encoding decodes to the same
    // validity and header.
    uint8_t* again = nullptr;
    uint16_t again_size = 0;
    if (kv_minutiae_extract_stage2(grid, &again, &again_size, nullptr) == KV_OK) {
        kv_cell_grid* back = nullptr;
        check(kv_minutiae_match_stage2(again, again_size, &back) == KV_OK);
        check(std::memcmp(again, body.data(), KV_CELL_GRID_HEADER_BYTES) == 0);
        const uint32_t cells = uint32_t(grid->rows) * grid->columns;
        for (uint32_t i = 0; i < cells; ++i)
            check(back->cells[i * KV_CELL_BYTES + KV_CELL_VALID] == grid->cells[i * KV_CELL_BYTES + KV_CELL_VALID]);
        kv_cell_grid_free(back);
        std::free(again);
    }
    kv_cell_grid_free(grid);
}

void match(const uint8_t* data, size_t size, size_t split, bool search)
{
    if (split > size)
        split = size;
    std::vector<uint8_t> reference = exact(data, split);
    std::vector<uint8_t> probe = exact(data + split, size - split);
    // Keep the search quick on large grids.
    if (size >= 6 && split >= 6 && size - split >= 6 &&
        uint32_t(reference[4]) * reference[5] + uint32_t(probe[4]) * probe[5] > 4000)
        return;
    const kv_cell_match_params* params = search ? &kv_cell_match_defaults : &kv_cell_match_variant;
    const kv_cell_alignment start{uint8_t(size), int32_t(split) - 64, int32_t(size % 17) - 8};
    uint16_t scores[KV_CELL_SCORE_COUNT];
    uint8_t count = KV_CELL_SCORE_COUNT;
    kv_cell_alignment a = start;
    const kv_status s = kv_minutiae_match_body(reference.data(), uint32_t(reference.size()), probe.data(),
                                               uint32_t(probe.size()), scores, &count, &a, params);
    check(s == KV_OK ? count == KV_CELL_SCORE_COUNT : count == 0);

    // Both sides prepared as the verifiers keep them: the matcher on the
    // prepared forms gives the body matcher's result, the first time (which
    // renders the probe) and again with the rendering kept.
    kv_cell_probe* ref_side = nullptr;
    kv_cell_probe* probe_side = nullptr;
    const kv_status rs = kv_cell_probe_prepare(reference.data(), uint32_t(reference.size()), &ref_side);
    const kv_status ps = kv_cell_probe_prepare(probe.data(), uint32_t(probe.size()), &probe_side);
    check((rs == KV_OK) == (ref_side != nullptr) && (ps == KV_OK) == (probe_side != nullptr));
    if (rs == KV_ERR_NO_MEMORY || ps == KV_ERR_NO_MEMORY || s == KV_ERR_NO_MEMORY) {
        // Short memory on one path says nothing about the other.
    } else if (rs != KV_OK || ps != KV_OK) {
        // The body matcher decodes the reference first and reports its fault.
        check(s == (rs != KV_OK ? rs : ps));
    } else {
        for (int pass = 0; pass < 2; ++pass) {
            uint16_t again[KV_CELL_SCORE_COUNT];
            uint8_t again_count = KV_CELL_SCORE_COUNT;
            kv_cell_alignment b = start;
            const kv_status t =
                kv_minutiae_match_prepared(ref_side->grid, probe_side, again, &again_count, &b, params);
            check(t == s && again_count == count);
            if (s == KV_OK) {
                check(std::memcmp(again, scores, sizeof scores) == 0);
                check(b.angle == a.angle && b.d1 == a.d1 && b.d2 == a.d2);
            }
        }
    }
    kv_cell_probe_free(ref_side);
    kv_cell_probe_free(probe_side);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t split = data[1];
    if (mode & 1)
        match(data + 2, size - 2, split, (mode & 2) != 0);
    else
        decode_and_encode(data + 2, size - 2);
    return 0;
}

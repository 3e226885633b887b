// Fuzz target for the type-77 cell-grid body: the bounded decoder, the
// encoder on what it decoded, and the matcher on two bodies.
//
// Input: mode byte, split byte, then the bytes. Mode bit 0 set: the rest is
// split into a reference (the first `split` bytes) and a probe (the others)
// for the matcher; otherwise the rest is one body for the decoder and
// encoder. Mode bit 1 runs the matcher's search instead of the start pose.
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
    uint16_t scores[KV_CELL_SCORE_COUNT];
    uint8_t count = KV_CELL_SCORE_COUNT;
    kv_cell_alignment a{uint8_t(size), int32_t(split) - 64, int32_t(size % 17) - 8};
    const kv_status s =
        kv_minutiae_match_body(reference.data(), uint32_t(reference.size()), probe.data(), uint32_t(probe.size()),
                               scores, &count, &a, search ? &kv_cell_match_defaults : &kv_cell_match_variant);
    check(s == KV_OK ? count == KV_CELL_SCORE_COUNT : count == 0);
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

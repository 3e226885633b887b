// Fuzz target for the ridge tracers: a skeleton map and block map built from
// the input (raster size, block size, margin selector and scale from its
// first bytes, then one bit a pixel) through the lite and the full tracer;
// checks that every entry holds whole 3-byte nodes of classes below 29 and
// that the map keeps only the values 0, 1 and 255.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extract/minutiae/kv_minutiae_context.h"
#include "extract/trace/kv_ridge_tracer.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t rows = 4 + data[0] % 93, columns = 4 + data[1] % 93;
    const uint32_t block = 1 + data[2] % 16;
    const uint32_t selector = (data[3] & 1) ? 4 : 0;
    const uint16_t flags = (data[3] & 2) ? 0x1000 : 0;
    const uint32_t base = (data[3] & 4) ? 28 : 0;
    const bool blocks_from_input = data[3] & 8;
    data += 4;
    size -= 4;

    const uint32_t gr = rows / block, gc = columns / block;
    std::vector<uint8_t> blocks(std::size_t(gr) * gc + 1, 1);
    std::vector<uint8_t> skeleton(std::size_t(rows) * columns, 1);
    size_t bit = 0;
    auto next_bit = [&]() {
        if (bit / 8 >= size)
            return false;
        const bool on = (data[bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return on;
    };
    if (blocks_from_input)
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
            blocks[i] = next_bit() ? 0 : 1;
    for (uint8_t& p : skeleton)
        p = next_bit() ? 0 : 1;

    const kv_raster_desc desc = {nullptr, rows, columns};
    for (kv_ridge_tracer tracer : {kv_minutiae_trace_ridges_lite, kv_minutiae_trace_ridges}) {
        std::vector<uint8_t> map = skeleton;
        kv_minutiae_context* context = kv_minutiae_context_create();
        check(context != nullptr);
        context->flags = flags;
        check(tracer(&desc, map.data(), blocks.data(), block, selector, nullptr, context, base) == KV_OK);
        for (uint8_t p : map)
            check(p == 0 || p == 1 || p == 255);
        for (int i = 0; i < KV_CURVATURE_ENTRIES; ++i) {
            const kv_curvature_entry& e = context->curvature[i];
            check((e.length == 0) == (e.data == nullptr));
            check(e.length % 3 == 0);
            if (e.length)
                check(i >= int(base) && i < int(base) + 29 && tracer == kv_minutiae_trace_ridges);
            volatile uint8_t sink = 0;
            for (uint32_t k = 0; k < e.length; ++k)
                sink = sink ^ e.data[k];
        }
        kv_minutiae_context_free(context);
    }
    return 0;
}

// Entries of the minutiae extractor: argument checks, the context set-up
// from the flag word, the core and the output.
#include <cstdlib>

#include "core/kv_kept.h"
#include "extract/pipeline/kv_minutiae_pipeline.h"

namespace {

// Accepts exactly the impression codes 0, 1, 2, 3, 8 and 29; any other value makes run return
// KV_ERR_RANGE before a context is made.
bool impression_known(uint8_t impression)
{
    switch (impression) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 8:
    case 29:
        return true;
    default:
        return false;
    }
}

bool order_known(uint8_t order)
{
    // The byte is split into nibbles: the high one must be 0 or 1 and the low one 1..5. For
    // example 0x15 (21) passes with high 1 and low 5, 0x16 fails on its low nibble and 0x25 fails
    // on its high nibble.
    const uint8_t low = order & 0x0F, high = order >> 4;
    return high <= 1 && low >= 1 && low <= 5;
}

// Gathers the arguments of both public entries so that run has one path. curvature_group is set by
// the entry: only kv_minutiae_extract sets it, and only when a second tracer is given.
struct call {
    uint8_t* pixels;
    const uint8_t* mask;
    uint16_t rows, columns;
    uint8_t finger, impression, minimum, maximum, order;
    uint16_t flags;
    uint32_t kind;
    kv_ridge_tracer tracer, second_tracer;
    bool curvature_group;
};

kv_status run(const call& c, uint8_t** out, uint32_t* size)
{
    // The outputs are cleared before any check, so even the bad-argument return leaves null and 0
    // behind.
    if (out)
        *out = nullptr;
    if (size)
        *size = 0;
    const bool owns = c.flags & KV_MX_OWNS_PIXELS;
    // Until the core has run, nothing else holds an owned pixel buffer. Each early exit therefore
    // frees it here. After the core, the core or kept_pixels is responsible for it.
    auto refuse = [&](kv_status st) {
        if (owns)
            kv_free(c.pixels);
        return st;
    };
    // Only out is required here; size may be null.
    if (!out || !c.pixels)
        return refuse(KV_ERR_BAD_ARGUMENT);
    if (c.finger >= 11 || !impression_known(c.impression) || !order_known(c.order))
        return refuse(KV_ERR_RANGE);

    kv_minutiae_context* ctx = kv_minutiae_context_create();
    if (!ctx)
        return refuse(KV_ERR_NO_MEMORY);
    // The core reads the context's flag word, so it is set before the request bits and before the
    // core call.
    ctx->flags = c.flags;
    kv_minutiae_record& record = ctx->record;
    record.header[KV_RECORD_HEADER_MAX_COUNT] = c.maximum;
    record.header[KV_RECORD_HEADER_ORDER] = c.order;
    record.finger_position = c.finger;
    record.impression = c.impression;
    record.finger_quality = 0;
    record.product_id = KV_MINUTIAE_PRODUCT_ID;
    // Each request flag sets bit 1 in the matching context block so the core fills it.
    if (c.flags & KV_MX_CORES)
        ctx->cores.owner |= 1;
    if (c.flags & KV_MX_DELTAS)
        ctx->deltas.owner |= 1;
    if (c.flags & KV_MX_ZONAL_QUALITY)
        ctx->zonal_quality.flags |= 1;
    // The group kind forces both grids even without their flags, because write_card's group path
    // always passes the orientation and frequency grids.
    if ((c.flags & KV_MX_ORIENTATION_GRID) || c.kind == KV_MX_OUT_CARD_GROUP)
        ctx->orientation.flags |= 1;
    if ((c.flags & KV_MX_FREQUENCY_GRID) || c.kind == KV_MX_OUT_CARD_GROUP)
        ctx->frequency.flags |= 1;
    if (c.flags & KV_MX_FINE_GRIDS) {
        ctx->orientation.flags |= 2;
        ctx->frequency.flags |= 2;
    }
    if (c.flags & KV_MX_RIDGE_MAP)
        ctx->ridge_map_flags |= 1;

    // A card rebuilt with the image reads the pixels after the core: an
    // owned buffer is then kept until the output is written.
    const bool image_in_card = owns && c.kind == KV_MX_OUT_CARD && (c.flags & KV_MX_CARD_IMAGE) &&
                               (c.flags & KV_MX_ORIENTATION_GRID) && (c.flags & KV_MX_FREQUENCY_GRID);
    uint8_t* kept_pixels = nullptr;
    if (image_in_card) {
        ctx->flags = uint16_t(c.flags & ~KV_MX_OWNS_PIXELS);
        kept_pixels = c.pixels;
    }
    kv_status st = kv_minutiae_extract_core(c.pixels, c.mask, c.rows, c.columns, ctx, c.tracer, c.second_tracer);
    ctx->flags = c.flags;
    // Example: with minimum 12 and 9 minutiae found, the status becomes KV_MX_TOO_FEW (24) and no
    // output is written.
    if (st == KV_OK && ctx->record.count < c.minimum)
        st = KV_MX_TOO_FEW;
    if (st == KV_OK) {
        // Owned pixels are gone by now unless they were kept for the card.
        const bool have_pixels = !owns || image_in_card;
        const kv_minutiae_output_args args = {c.kind, have_pixels ? c.pixels : nullptr, c.rows, c.columns,
                                              c.curvature_group};
        st = kv_minutiae_write_output(ctx, args, out, size);
    }
    // The kept buffer is released on every path once writing is over, whether writing succeeded or
    // failed.
    kv_free(kept_pixels);
    // For this kind the writer has put ctx itself into *out, so ctx must not be freed here. On a
    // failure it is freed below like any other context.
    if (st == KV_OK && c.kind == KV_MX_OUT_CONTEXT)
        return KV_OK;   // the context is the output
    kv_minutiae_context_free(ctx);
    // Each failure, including too few minutiae, leaves the caller with null and 0.
    if (st != KV_OK) {
        if (out)
            *out = nullptr;
        if (size)
            *size = 0;
    }
    return st;
}

}  // namespace

kv_status kv_minutiae_extract(uint8_t* pixels, const uint8_t* mask, uint16_t rows, uint16_t columns,
                              uint8_t finger, uint8_t impression, uint32_t, uint8_t minimum, uint8_t maximum,
                              uint8_t order, uint16_t flags, uint32_t kind, uint8_t** out, uint32_t* size,
                              kv_ridge_tracer tracer, kv_ridge_tracer second_tracer)
{
    // The unnamed uint32_t parameter is ignored. The curvature group is requested only when a
    // second tracer is present.
    return run({pixels, mask, rows, columns, finger, impression, minimum, maximum, order, flags, kind, tracer,
                second_tracer, second_tracer != nullptr},
               out, size);
}

kv_status kv_minutiae_extract_list(uint8_t* pixels, uint16_t rows, uint16_t columns, uint8_t finger,
                                   uint8_t impression, uint32_t, uint8_t minimum, uint8_t maximum, uint8_t order,
                                   uint16_t flags, uint32_t kind, uint8_t** out, uint32_t* size)
{
    // The mask and both tracers are null, so no curvature data can be asked for.
    return run({pixels, nullptr, rows, columns, finger, impression, minimum, maximum, order, flags, kind, nullptr,
                nullptr, false},
               out, size);
}

kv_status kv_minutiae_extract_simple(uint8_t* pixels, uint16_t rows, uint16_t columns, uint8_t** out,
                                     uint32_t* size)
{
    // Unlike run, this entry requires both out and size.
    if (out)
        *out = nullptr;
    if (size)
        *size = 0;
    if (!out || !size || !pixels)
        return KV_ERR_BAD_ARGUMENT;
    kv_minutiae_context* ctx = kv_minutiae_context_create();
    if (!ctx)
        return KV_ERR_NO_MEMORY;
    // Fixed settings: only the quality-object flag is set, the maximum count is 64 and the order
    // code is 21 (high nibble 1, low nibble 5). Finger and impression are not checked. Without
    // KV_MX_OWNS_PIXELS the caller keeps the pixel buffer.
    ctx->flags = KV_MX_QUALITY_OBJECT;
    ctx->record.header[KV_RECORD_HEADER_MAX_COUNT] = 64;
    ctx->record.header[KV_RECORD_HEADER_ORDER] = 21;
    ctx->record.product_id = KV_MINUTIAE_PRODUCT_ID;
    kv_status st = kv_minutiae_extract_core(pixels, nullptr, rows, columns, ctx, nullptr, nullptr);
    if (st == KV_OK)
        st = kv_minutiae_write_output(ctx, {KV_MX_OUT_CARD, nullptr, rows, columns, false}, out, size);
    kv_minutiae_context_free(ctx);
    if (st != KV_OK) {
        *out = nullptr;
        *size = 0;
    }
    return st;
}

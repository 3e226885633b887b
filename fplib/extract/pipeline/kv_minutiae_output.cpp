// Writers of the extractor's output kinds: layout A and B records with their
// extended data, compact card templates (with the quality object, rebuilt
// with the grids, the image and the curvature data objects, or grouped with
// the grids) and the curvature group.
#include <cstdlib>

#include "core/formats/kv_bit.h"
#include "core/formats/kv_card.h"
#include "core/formats/kv_fmr.h"
#include "core/formats/kv_fmr_blocks.h"
#include "core/kv_kept.h"
#include "core/kv_tlv.h"
#include "extract/pipeline/kv_minutiae_pipeline.h"

namespace {

// Tags of the curvature group tree: 240 is the root, 241 is one node per entry, 192 holds an
// entry's index and 193 its data.
constexpr uint16_t kTagCurvature = 240;
constexpr uint16_t kTagCurvatureEntry = 241;
constexpr uint16_t kTagEntryIndex = 192;
constexpr uint16_t kTagEntryData = 193;

// Layout B record of the version the flag word asks for.
kv_status write_record_b(const kv_minutiae_context* ctx, kv_owned_bytes& record)
{
    uint8_t* bytes = nullptr;
    // KV_MX_VERSION_30 picks the 3.0 writer; otherwise the 2.0 writer is used.
    const kv_status st = (ctx->flags & KV_MX_VERSION_30) ? kv_fmr_write_v30_b(&ctx->record, &bytes)
                                                         : kv_fmr_write_v20_b(&ctx->record, &bytes);
    if (st)
        return st;
    // The layout B writers report no size, so the length is read back from the written record
    // itself.
    record.replace(bytes, kv_fmr_get_record_length(bytes, 12));
    return KV_OK;
}

// The core-and-delta and zonal quality blocks the flag word asks for.
kv_status add_singular_and_zonal(const kv_minutiae_context* ctx, kv_owned_bytes& record)
{
    const uint16_t flags = ctx->flags;
    // The core-and-delta block gets null for whichever of the two kinds was not requested, so one
    // call serves cores only, deltas only or both.
    if (flags & (KV_MX_CORES | KV_MX_DELTAS))
        if (kv_status st = kv_fmr_add_core_delta(&record.data, (flags & KV_MX_CORES) ? &ctx->cores : nullptr,
                                                 (flags & KV_MX_DELTAS) ? &ctx->deltas : nullptr))
            return st;
    if (flags & KV_MX_ZONAL_QUALITY)
        if (kv_status st = kv_fmr_add_zonal_quality(&record.data, &ctx->zonal_quality, 2))
            return st;
    // The blocks grow the record through record.data, which may be replaced. record.size is
    // therefore read again from the record afterwards.
    record.size = kv_fmr_get_record_length(record.data, 12);
    return KV_OK;
}

// Layout B record: the record, then the singular and zonal blocks, then each grid block behind its
// own flag. The length is re-read at the end because the grid blocks extend the record.
kv_status write_kind1(const kv_minutiae_context* ctx, kv_owned_bytes& out)
{
    if (kv_status st = write_record_b(ctx, out))
        return st;
    if (kv_status st = add_singular_and_zonal(ctx, out))
        return st;
    if (ctx->flags & KV_MX_ORIENTATION_GRID)
        if (kv_status st = kv_fmr_add_block_ed0f(&out.data, &ctx->orientation))
            return st;
    if (ctx->flags & KV_MX_FREQUENCY_GRID)
        if (kv_status st = kv_fmr_add_block_edff(&out.data, &ctx->frequency))
            return st;
    out.size = kv_fmr_get_record_length(out.data, 12);
    return KV_OK;
}

// The layout A writers report the size directly, so no length is read back.
kv_status write_kind3(const kv_minutiae_context* ctx, kv_owned_bytes& out)
{
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const kv_status st = (ctx->flags & KV_MX_VERSION_30) ? kv_fmr_write_v30_a(&ctx->record, &bytes, &size)
                                                         : kv_fmr_write_v20_a(&ctx->record, &bytes, &size);
    if (st)
        return st;
    out.replace(bytes, size);
    return KV_OK;
}

// Order: the context's bounding box, a layout B record with its blocks, the conversion to a card
// capped at the maximum count, and the optional quality object. Kind 4 then groups the card and
// returns. Otherwise, with both grid flags, the card is rebuilt and the tracer data objects are
// added.
kv_status write_card(kv_minutiae_context* ctx, const kv_minutiae_output_args& args, kv_owned_bytes& out)
{
    const uint16_t flags = ctx->flags;
    if (kv_status st = kv_context_bounding_box(ctx))
        return st;
    {
        kv_owned_bytes record;
        if (kv_status st = write_record_b(ctx, record))
            return st;
        if (kv_status st = add_singular_and_zonal(ctx, record))
            return st;
        uint8_t* card = nullptr;
        uint32_t card_size = 0;
        if (kv_status st =
                kv_fmr_to_card(record.data, record.size, ctx->record.header[KV_RECORD_HEADER_MAX_COUNT], &card,
                               &card_size))
            return st;
        out.replace(card, card_size);
    }
    // The quality object is added in place; out.data may be replaced and out.size is updated.
    if (flags & KV_MX_QUALITY_OBJECT)
        if (kv_status st = kv_bit_add_quality(&out.data, out.size, &ctx->record, &out.size))
            return st;

    // The grids are filled here because run forced their request bits for this kind.
    if (args.kind == KV_MX_OUT_CARD_GROUP) {
        uint8_t* group = nullptr;
        uint32_t group_size = 0;
        if (kv_status st =
                kv_bit_group_with_grid(out.data, out.size, &ctx->orientation, &ctx->frequency, &group, &group_size))
            return st;
        out.replace(group, group_size);
        return KV_OK;
    }
    // Without both grid flags, the card with its optional quality object is the whole output.
    if (!(flags & KV_MX_ORIENTATION_GRID) || !(flags & KV_MX_FREQUENCY_GRID))
        return KV_OK;

    // Without the image, the dimensions are scaled up at half scale. For example, 300 x 200 with
    // KV_MX_HALF_SCALE gives 600 x 400. With the image, the input size is used unchanged.
    const uint32_t S = (flags & KV_MX_HALF_SCALE) ? 2 : 1;
    // A card flag without pixels (owned and not kept) falls back to the rebuild without the image.
    const bool with_image = (flags & KV_MX_CARD_IMAGE) && args.pixels;
    const uint16_t rows = with_image ? args.rows : uint16_t(args.rows * S);
    const uint16_t columns = with_image ? args.columns : uint16_t(args.columns * S);
    uint8_t* rebuilt = nullptr;
    uint32_t rebuilt_size = 0;
    if (kv_status st = kv_bit_rebuild_ex(out.data, out.size, &ctx->orientation, &ctx->frequency,
                                         with_image ? args.pixels : nullptr, rows, columns, ctx->record.impression,
                                         ctx->record.finger_quality, &rebuilt, &rebuilt_size))
        return st;
    out.replace(rebuilt, rebuilt_size);

    if (flags & KV_MX_RIDGE_TRACERS) {
        uint8_t* added = nullptr;
        uint32_t added_size = 0;
        // The curvature summary is added as a 4-byte data object whenever the tracer flag is set.
        if (kv_status st = kv_bit_add_data_object(out.data, out.size, KV_MX_CURVATURE_SUMMARY,
                                                  ctx->curvature_summary, 4, &added, &added_size))
            return st;
        out.replace(added, added_size);
        // The curvature group is added only when the entry asked for it, which means a second
        // tracer was given.
        if (args.curvature_group) {
            kv_owned_bytes group;
            if (kv_status st = kv_minutiae_curvature_group(ctx, &group.data, &group.size))
                return st;
            if (kv_status st = kv_bit_add_data_object(out.data, out.size, KV_MX_CURVATURE_GROUP, group.data,
                                                      group.size, &added, &added_size))
                return st;
            out.replace(added, added_size);
            // The entries' data are written out: release them here, once.
            for (kv_curvature_entry& e : ctx->curvature) {
                kv_free(e.data);
                e.data = nullptr;
                e.length = 0;
            }
        }
    }
    return KV_OK;
}

}  // namespace

// Entries whose length is 0 are left out. For example, data in entries 0 and 3 gives a root with
// two 241 children carrying indices 0 and 3. index lives until encoding, so each node's one-byte
// pointer stays valid however the node holds it.
kv_status kv_minutiae_curvature_group(const kv_minutiae_context* ctx, uint8_t** out, uint32_t* size)
{
    *out = nullptr;
    *size = 0;
    kv_tlv_node* root = kv_tlv_node_create(kTagCurvature, 0, nullptr);
    if (!root)
        return KV_ERR_NO_MEMORY;
    uint8_t index[KV_CURVATURE_ENTRIES];
    for (uint32_t i = 0; i < KV_CURVATURE_ENTRIES; ++i) {
        const kv_curvature_entry& e = ctx->curvature[i];
        if (e.length == 0)
            continue;
        index[i] = uint8_t(i);
        // Each node joins the tree as soon as it exists, so freeing the
        // root frees everything made so far.
        auto attach = [](kv_tlv_node* parent, kv_tlv_node* child) {
            // On a null child or a failed append (nonzero), the child is not in the tree, so it is
            // freed on its own and null is returned.
            if (child && kv_tlv_append_child(parent, child) == 0)
                return child;
            kv_tlv_free(child);
            return static_cast<kv_tlv_node*>(nullptr);
        };
        kv_tlv_node* entry = attach(root, kv_tlv_node_create(kTagCurvatureEntry, 0, nullptr));
        if (!entry || !attach(entry, kv_tlv_node_create(kTagEntryIndex, 1, &index[i])) ||
            !attach(entry, kv_tlv_node_create(kTagEntryData, e.length, e.data))) {
            kv_tlv_free(root);
            return KV_ERR_NO_MEMORY;
        }
    }
    // The root is freed after encoding whatever its status; the encoded buffer is the only result.
    const kv_status st = kv_tlv_encode(root, out, size);
    kv_tlv_free(root);
    return st;
}

kv_status kv_minutiae_write_output(kv_minutiae_context* ctx, const kv_minutiae_output_args& args, uint8_t** out,
                                   uint32_t* size)
{
    *out = nullptr;
    if (size)
        *size = 0;
    kv_owned_bytes bytes;
    kv_status st = KV_OK;
    switch (args.kind) {
    case KV_MX_OUT_RECORD_B:
        st = write_kind1(ctx, bytes);
        break;
    case KV_MX_OUT_RECORD_A:
        st = write_kind3(ctx, bytes);
        break;
    case KV_MX_OUT_CARD:
    case KV_MX_OUT_CARD_GROUP:
        st = write_card(ctx, args, bytes);
        break;
    case KV_MX_OUT_CONTEXT:
        *out = reinterpret_cast<uint8_t*>(ctx);
        if (size)
            *size = sizeof(kv_minutiae_context);
        return KV_OK;
    default:
        // Unknown kinds succeed with *out null and any size cleared.
        return KV_OK;
    }
    // On a writer failure, *out stays null.
    if (st)
        return st;
    if (size)
        *size = bytes.size;
    *out = bytes.release();
    return KV_OK;
}

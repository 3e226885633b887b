// Building templates through an algorithm: the default build (prefilters,
// preparation, the converted part, then every link), the first-link build and
// the entry points that call the algorithm's build operation.
#include <cstdlib>
#include <new>
#include <vector>

#include "core/kv_container.h"
#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "extract/kv_extractor.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"

namespace {

// Combines the convert operation's part into *tpl when the operation is set
// and *tpl lacks that part. *tpl is replaced only on success.
kv_status add_converted_part(kv_algorithm* algorithm, kv_image* image, kv_template** tpl)
{
    if (!algorithm->convert_template || kv_template_has_part(*tpl, KV_TEMPLATE_CONVERTED_PART))
        return KV_OK;
    kv_template* part = nullptr;
    const kv_status status = algorithm->convert_template(algorithm->context, image, &part);
    if (status != KV_OK) {
        kv_template_release(part);
        return status;
    }
    kv_template* combined = kv_template_combine(*tpl, part);
    kv_template_release(part);
    if (!combined)
        return KV_ERR_NO_MEMORY;
    kv_template_release(*tpl);
    *tpl = combined;
    return KV_OK;
}

// The image copied and run through the algorithm's prefilters; null when a
// copy or a filter fails.
kv_image* prefiltered_copy(kv_algorithm* algorithm, kv_image* image)
{
    kv_image* copy = kv_image_copy(image);
    for (kv_filter_list f = algorithm->prefilters; copy && f && *f; ++f) {
        kv_image* next = kv_image_filter(copy, algorithm->context, *f);
        kv_image_release(copy);
        copy = next;
    }
    return copy;
}

kv_status build_links(kv_algorithm* algorithm, kv_image* image, kv_id_ref* finger,
                      kv_template** tpl)
{
    kv_status status = KV_OK;
    for (kv_algorithm_link* link = kv_algorithm_get_link(algorithm, 0); link && status == KV_OK;
         link = kv_algorithm_link_next(link))
        status = kv_algorithm_link_run(algorithm->context, link, algorithm->chain, image, finger, tpl);
    return status;
}

// Tiled build: every tile gets its converted part and every link's part in
// a template of its own; the tile templates are then wrapped into one
// multi-template that replaces the caller's template.
kv_status build_tiles(kv_algorithm* algorithm, kv_image* image, kv_id_ref* finger, kv_template** tpl)
{
    const uint32_t n = kv_tiling_count(&algorithm->params.tiling);
    if (n == 0 || n > 255)
        return KV_ERR_BAD_ARGUMENT;
    std::vector<kv_image*> tiles;
    std::vector<kv_template*> parts;
    try {
        tiles.assign(n, nullptr);
        parts.assign(n, nullptr);
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
    kv_status status = kv_image_split(image, &algorithm->params.tiling, tiles.data());
    for (uint32_t i = 0; i < n && status == KV_OK; ++i) {
        status = add_converted_part(algorithm, tiles[i], &parts[i]);
        if (status == KV_OK)
            status = build_links(algorithm, tiles[i], finger, &parts[i]);
        if (status == KV_OK && !parts[i])
            status = KV_ERR_FAILURE;
    }
    if (status == KV_OK) {
        kv_template_release(*tpl);
        *tpl = nullptr;
        status = kv_algorithm_make_multitemplate(algorithm, parts.data(), static_cast<uint8_t>(n), tpl);
    }
    for (uint32_t i = 0; i < n; ++i) {
        kv_template_release(parts[i]);
        kv_image_release(tiles[i]);
    }
    return status;
}

kv_status run_build(kv_algorithm* algorithm, kv_image* image, kv_id_ref* finger,
                    kv_template** tpl)
{
    if (!algorithm || !tpl || !algorithm->build_template)
        return KV_ERR_BAD_ARGUMENT;
    const kv_status status =
        algorithm->build_template(algorithm, image, finger ? finger : &kv_default_template_options, tpl);
    if (status == KV_OK && !*tpl)
        return KV_ERR_FAILURE;
    return status;
}

}  // namespace

kv_status kv_algorithm_op_build_template(kv_algorithm* algorithm, kv_image* image,
                                         kv_id_ref* finger, kv_template** tpl)
{
    if (!algorithm || !tpl)
        return KV_ERR_BAD_ARGUMENT;
    if (!image)
        return KV_OK;
    kv_image* copy = prefiltered_copy(algorithm, image);
    if (!copy)
        return KV_ERR_NO_MEMORY;
    kv_status status = KV_OK;
    if (algorithm->prepare_image)
        status = algorithm->prepare_image(algorithm->context, copy);
    if (status == KV_OK)
        status = add_converted_part(algorithm, image, tpl);
    if (status == KV_OK) {
        if (algorithm->params.tiling.tiles_across != 0)
            status = build_tiles(algorithm, copy, finger, tpl);
        else
            status = build_links(algorithm, copy, finger, tpl);
    }
    kv_image_release(copy);
    return status;
}

kv_status kv_algorithm_op_build_first_link(kv_algorithm* algorithm, kv_image* image,
                                           kv_id_ref* finger, kv_template** tpl)
{
    if (!algorithm || !tpl)
        return KV_ERR_BAD_ARGUMENT;
    if (!image)
        return KV_OK;
    const kv_algorithm_link* first = kv_algorithm_get_link(algorithm, 0);
    if (!first)
        return KV_ERR_FAILURE;
    if (kv_template_has_part(*tpl, first->kind_in))
        return KV_OK;
    if (!first->extractor || !first->extractor->extract)
        return KV_ERR_BAD_ARGUMENT;
    // The extracted template replaces the caller's; the one it replaces is
    // released rather than overwritten.
    kv_template* out = nullptr;
    const kv_status status =
        first->extractor->extract(algorithm->context, image, finger, first->kind_in, &out);
    if (status != KV_OK) {
        kv_template_release(out);
        return status;
    }
    kv_template_release(*tpl);
    *tpl = out;
    return KV_OK;
}

kv_status kv_algorithm_build_template(kv_algorithm* algorithm, kv_image* image,
                                      kv_id_ref* finger, kv_template** tpl)
{
    if (tpl)
        *tpl = nullptr;
    return run_build(algorithm, image, finger, tpl);
}

kv_status kv_algorithm_create_template(kv_algorithm* algorithm, kv_image* image,
                                       kv_id_ref* finger, kv_template** tpl)
{
    return run_build(algorithm, image, finger, tpl);
}

kv_status kv_algorithm_convert_template(kv_algorithm* algorithm, kv_image* image,
                                        kv_template** tpl)
{
    if (!algorithm || !tpl)
        return KV_ERR_BAD_ARGUMENT;
    return add_converted_part(algorithm, image, tpl);
}

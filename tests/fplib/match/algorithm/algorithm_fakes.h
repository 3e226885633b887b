// Small fakes for the algorithm tests: extractors that count their calls and
// record what they saw, image filters, and owners for the counted objects.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_template.h"
#include "extract/kv_extractor.h"
#include "match/algorithm/kv_algorithm.h"

namespace algo_test {

struct ContextRelease {
    void operator()(kv_context* c) const { kv_context_release(c); }
};
struct AlgorithmRelease {
    void operator()(kv_algorithm* a) const { kv_algorithm_release(a); }
};
struct ImageRelease {
    void operator()(kv_image* i) const { kv_image_release(i); }
};
using Context = std::unique_ptr<kv_context, ContextRelease>;
using Algorithm = std::unique_ptr<kv_algorithm, AlgorithmRelease>;
using Image = std::unique_ptr<kv_image, ImageRelease>;

// What the fake extractors saw, call by call.
struct ExtractCall {
    uint32_t type;
    uint8_t first_pixel;  // of the image they were given
    kv_image* image;
    kv_id_ref* finger;
    kv_context* context;
};
inline std::vector<ExtractCall> g_extract_calls;

// Makes a one-byte template of the requested type holding the image's first
// pixel.
inline kv_status counting_extract(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t type,
                                  kv_template** out)
{
    const uint8_t pixel = kv_image_get_pixels(image)[0];
    g_extract_calls.push_back({type, pixel, image, finger, context});
    *out = kv_template_create(type, &pixel, 1);
    return *out ? KV_OK : KV_ERR_NO_MEMORY;
}

inline kv_status failing_extract(kv_context* context, kv_image* image, kv_id_ref* finger, uint32_t type,
                                 kv_template**)
{
    g_extract_calls.push_back({type, kv_image_get_pixels(image)[0], image, finger, context});
    return 21;
}

inline const kv_extractor kCountingExtractor = {counting_extract, nullptr};
inline const kv_extractor kFailingExtractor = {failing_extract, nullptr};

// Filters: pixel + 1, pixel x 2, and one that fails.
inline kv_status add_one(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols, uint16_t,
                         uint8_t* dst, uint8_t**)
{
    for (int i = 0; i < rows * cols; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + 1);
    return KV_OK;
}
inline kv_status twice(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols, uint16_t,
                       uint8_t* dst, uint8_t**)
{
    for (int i = 0; i < rows * cols; ++i)
        dst[i] = static_cast<uint8_t>(src[i] * 2);
    return KV_OK;
}
inline kv_status broken_filter(void*, const uint8_t*, const uint8_t*, uint16_t, uint16_t, uint16_t, uint8_t*,
                               uint8_t**)
{
    return 5;
}
inline const kv_image_filter_fn kAddOneThenTwice[] = {add_one, twice, nullptr};
inline const kv_image_filter_fn kBrokenFilters[] = {add_one, broken_filter, nullptr};

// A 4 x 4 image whose pixels are all `value`.
inline Image small_image(uint8_t value)
{
    const std::vector<uint8_t> pixels(16, value);
    return Image(kv_image_create(4, 4, 500, 500, pixels.data(), 0));
}

// A chain of the given links, in order.
inline kv_list* chain_of(std::initializer_list<kv_algorithm_link*> links)
{
    kv_list* chain = kv_list_create();
    for (kv_algorithm_link* l : links)
        kv_algorithm_chain_append(chain, l);
    return chain;
}

// A link with the counting extractor that makes parts of `kind`.
inline kv_algorithm_link* extracting_link(uint32_t kind, kv_filter_list filters = nullptr,
                                          const kv_extractor* extractor = &kCountingExtractor)
{
    return kv_algorithm_link_create(extractor, kind, kind, filters, nullptr, nullptr, 0, 0);
}

}  // namespace algo_test

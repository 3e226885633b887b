// The two container-hybrid algorithms with the library's own plug-ins: the
// minutiae extractor, the keypoint extractor behind the stretch filters and
// the 'M' cell-grid block behind the neo filters.
#include "core/kv_kit.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_hybrid_algorithms.h"

namespace {

kv_hybrid_build library_build()
{
    return kv_hybrid_build{&kv_extractor_minutiae,      &kv_extractor_cardo, &kv_extractor_minutiae_link,
                           kv_filters_stretch,          kv_filters_neo,      &kv_algorithm_link_create,
                           &kv_list_create,             &kv_algorithm_create_base};
}

}  // namespace

kv_algorithm* kv_algorithm_create_container_hybrid(kv_context* context)
{
    const kv_hybrid_build build = library_build();
    return kv_algorithm_create_container_hybrid_with(context, &build);
}

kv_algorithm* kv_algorithm_create_container_hybrid_first(kv_context* context)
{
    const kv_hybrid_build build = library_build();
    return kv_algorithm_create_container_hybrid_first_with(context, &build);
}

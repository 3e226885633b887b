// The hybrid and neo variants: table rows and the constructors that read them.
#include <vector>

#include "core/kv_context.h"
#include "core/kv_settings.h"
#include "core/kv_template.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/catalogue/kv_catalogue_build.h"
#include "match/catalogue/kv_catalogue_plugins.h"
#include "match/catalogue/kv_chain_draft.h"

using namespace kv_catalogue;

namespace {


// How a hybrid variant builds its chain.
enum BuildMode : std::uint32_t {
    // kModeMinutiae is also the default case of the switch in kv_algorithm_create_hybrid, so a
    // mode value outside 1 to 4 builds the minutiae chain too.
    kModeMinutiae = 0,    // ehm records, ehm search, 'M', keypoints
    kModeSingle = 1,      // one keypoint link with the row's slot
    kModeCardoEhm = 2,    // the keypoint chain with its ehm link
    kModeCardoLight = 3,  // pair, zero and light keypoint links
    kModeCardo = 4,       // the keypoint chain without its ehm link
};

// One row per hybrid id. capacity, samples and param_8 to param_10 become the params, and
// template_type and size_class go to kv_algorithm_create_base. ehm_count is read only in
// kModeMinutiae and single only in kModeSingle; zero and unread are read by no code here.
struct HybridVariant {
    std::uint32_t template_type;
    std::uint8_t capacity;
    std::uint8_t samples;
    std::uint8_t ehm_count;
    std::uint8_t zero;
    std::uint32_t param_8;
    std::uint32_t param_9;
    std::uint8_t param_10;
    std::uint32_t size_class;
    std::uint32_t unread;
    std::uint32_t mode;
    const kv_verifier_slot* single;
};

// clang-format off
const HybridVariant kHybrid[KV_HYBRID_VARIANTS] = {
    {KV_TEMPLATE_KEYPOINTS, 32, 16, 16, 0, 46, 121, 20, 3, 1, kModeSingle,     &kv_slot_cardo_twin},
    {KV_TEMPLATE_KEYPOINTS, 64, 24, 24, 0, 33,  81, 20, 4, 1, kModeCardoEhm,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 72, 32, 32, 0, 25,  81, 20, 5, 1, kModeCardoEhm,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 96, 32, 40, 0, 17,  81, 20, 6, 1, kModeCardoEhm,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 96, 32, 40, 0, 13,  81, 20, 7, 1, kModeCardo,      nullptr},
    {KV_TEMPLATE_KEYPOINTS, 64, 24, 24, 0, 33,  81, 20, 8, 1, kModeCardoEhm,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 72, 32, 32, 0, 25,  81, 20, 9, 1, kModeCardoEhm,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 32, 16, 16, 0, 46, 121, 20, 3, 1, kModeSingle,     &kv_slot_cardo_light},
    {KV_TEMPLATE_KEYPOINTS, 32, 16, 16, 0, 46, 121, 20, 3, 1, kModeSingle,     &kv_slot_cardo_zero},
    {KV_TEMPLATE_KEYPOINTS, 96, 32, 40, 0, 17,  81, 20, 6, 1, kModeMinutiae,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 96, 32, 40, 0, 13,  81, 20, 7, 1, kModeMinutiae,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 72, 32, 32, 0, 25,  81, 20, 9, 1, kModeMinutiae,   nullptr},
    {KV_TEMPLATE_KEYPOINTS, 72, 32, 32, 0, 25,  81, 20, 5, 1, kModeCardoLight, nullptr},
    {KV_TEMPLATE_KEYPOINTS, 64, 24, 24, 0, 33,  81, 20, 3, 1, kModeCardoEhm,   nullptr},
    { 0,  0,  0,  0, 0,  0,   0,  0, 0, 0, kModeMinutiae,   nullptr},
};
// Options on and settable (indexes 0, 1, 2) per variant.
const std::uint32_t kHybridOn[KV_HYBRID_VARIANTS][3] = {
    {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 0},
    {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0},
};
// OptionList turns each row into an index list: {1, 0, 1} gives settable indexes 0 and 2 with
// count 2, and the all-zero last row gives count 0.
const std::uint32_t kHybridSettable[KV_HYBRID_VARIANTS][3] = {
    {1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 0},
    {1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {0, 0, 0},
};

// Neo rows carry no template type, mode or slot, because every neo algorithm uses the whole-bit
// template type and the same three-link chain; keep sets both link counts.
struct NeoVariant {
    std::uint8_t capacity;
    std::uint8_t samples;
    std::uint8_t keep;
    std::uint8_t zero;
    std::uint32_t param_8;
    std::uint32_t param_9;
    std::uint8_t param_10;
    std::uint32_t size_class;
};

// Rows 6 to 11 repeat rows 0 to 5 and rows 12 and 13 repeat row 1. So ids 6 to 11 build the same
// algorithm as ids 0 to 5 for the same extractor, and ids 12 and 13 differ from id 1 only in
// having option 1 settable.
const NeoVariant kNeo[KV_NEO_VARIANTS] = {
    {64, 24, 24, 0, 33, 81, 20, 4}, {72, 32, 32, 0, 25, 81, 20, 5}, {96, 32, 40, 0, 17, 81, 20, 6},
    {96, 32, 40, 0, 13, 81, 20, 7}, {64, 24, 24, 0, 33, 81, 20, 8}, {72, 32, 32, 0, 25, 81, 20, 9},
    {64, 24, 24, 0, 33, 81, 20, 4}, {72, 32, 32, 0, 25, 81, 20, 5}, {96, 32, 40, 0, 17, 81, 20, 6},
    {96, 32, 40, 0, 13, 81, 20, 7}, {64, 24, 24, 0, 33, 81, 20, 8}, {72, 32, 32, 0, 25, 81, 20, 9},
    {72, 32, 32, 0, 25, 81, 20, 5}, {72, 32, 32, 0, 25, 81, 20, 5},
};
// All three options are on for every neo variant, so its on list is always indexes 0, 1 and 2.
const std::uint32_t kNeoOn[3] = {1, 1, 1};
const std::uint32_t kNeoSettable[KV_NEO_VARIANTS][3] = {
    {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1},
    {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 1, 1},
};
// clang-format on

kv_filter_list neo_filters(kv_context* context)
{
    // An absent setting reads as 1, so the neo filter list runs unless the key is set to 0.
    return kv_params_get_int(context, KV_KEY_NEO_PREPROCESSOR, 1) ? kv_filters_neo : nullptr;
}

// Builds a one-link chain over the full keypoint extractor. The row's slot is passed for both slot
// arguments, both words are 0 and there are no flags; the stretch filters run unless the
// no-prefilter setting is nonzero.
kv_list* single_link(kv_context* context, const kv_verifier_slot* slot)
{
    ChainDraft d;
    const kv_filter_list filters = kv_params_get_int(context, KV_KEY_CARDO_LIGHT_NO_PREFILTER, 0) ? nullptr : kv_filters_stretch;
    d.add(&kv_extractor_cardo, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_KEYPOINTS, filters, slot, slot, 0, 0);
    return d.finish();
}

// Builds up to three unfiltered links over the simple keypoint extractor, in the order pair, zero,
// light. The light link's count comes from its setting, default 5.
kv_list* light_links(kv_context* context)
{
    ChainDraft d;
    d.add(&kv_extractor_cardo_simple, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_KEYPOINTS, nullptr, &kv_slot_cardo_pair, &kv_slot_cardo_pair, 0, 0,
          KV_LINK_DROP_SCORES);
    kv_algorithm_link* zero = d.add(&kv_extractor_cardo_simple, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_cardo_zero_alt,
                                    &kv_slot_cardo_zero_alt, setting_word(context, KV_KEY_CARDO_ZERO_ACCEPT_FAR, 3),
                                    setting_word(context, KV_KEY_CARDO_ZERO_FAR_REJECT, 0), KV_LINK_DROP_SCORES);
    // This count is read as a plain int rather than through setting_byte, because its sign decides
    // below whether the zero link stays; the default 11 keeps it.
    const std::int32_t zero_count = kv_params_get_int(context, KV_KEY_CARDO_ZERO_MAX_TEMPLATES, 11);
    kv_algorithm_link_set_count(zero, static_cast<std::uint8_t>(zero_count));
    kv_algorithm_link* light =
        d.add(&kv_extractor_cardo_simple, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_cardo_light_alt,
              &kv_slot_cardo_light_alt, 0, setting_word(context, KV_KEY_CARDO_LIGHT_FAR_REJECT, 0));
    kv_algorithm_link_set_count(light, setting_byte(context, KV_KEY_CARDO_LIGHT_MAX_TEMPLATES, 5));
    // A count of 0 or less removes the zero link after it was added, leaving pair then light. The
    // null test skips the drop when the add gave no link.
    if (zero && zero_count <= 0) d.drop(zero);
    return d.finish();
}

// Builds four links: ehm records, ehm full search, the 'M' cell-grid link and a keypoint link. e
// is the row's ehm_count and serves as the default search count, with e >> 1 as the default for
// the grid and keypoint counts. Row 9 (e = 40) gives 40, 20 and 20 unless settings replace them.
kv_list* minutiae_links(kv_context* context, std::uint8_t e)
{
    // Only a speed setting of exactly 1 selects the minutiae extractor with flag word 2048, and
    // the first two links share this choice.
    const kv_extractor* x =
        kv_params_get_int(context, KV_KEY_CARDO_SPEED, 0) == 1 ? &kv_extractor_minutiae_2048 : &kv_extractor_minutiae;
    ChainDraft d;
    d.add(x, KV_TEMPLATE_COMPOSITE, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_ehm_records, &kv_slot_ehm_records, 0, 0, KV_LINK_DROP_SCORES);
    kv_algorithm_link* search = d.add(x, KV_TEMPLATE_COMPOSITE, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_ehm_fullsearch,
                                      &kv_slot_ehm_fullsearch, 6, setting_word(context, KV_KEY_EHM_FAR_REJECT, 0));
    kv_algorithm_link_set_count(search, setting_byte(context, KV_KEY_EHM_MAX_TEMPLATES, e));
    kv_algorithm_link_set_pair(search, setting_word(context, KV_KEY_EHM_REJECT_FAR, 0),
                               setting_byte(context, KV_KEY_EHM_MIN_TEMPLATES, 14));
    // The grid link gets KV_LINK_ENDS_LISTING only when the fast dynamic-update setting is exactly
    // 1; the keypoint link below always carries it.
    const std::uint16_t grid_flags = kv_params_get_int(context, KV_DYNUPDATE_FAST, 0) == 1 ? KV_LINK_ENDS_LISTING : 0;
    kv_algorithm_link* grid =
        d.add(&kv_extractor_minutiae_link, KV_TEMPLATE_CELL_GRID, KV_TEMPLATE_COMPOSITE, neo_filters(context), &kv_slot_minutiae_link,
              &kv_slot_hybrid_ehm_minutiae, 6, setting_word(context, KV_KEY_NEO_FAR_REJECT, 0), grid_flags);
    kv_algorithm_link_set_count(grid, setting_byte(context, KV_KEY_NEO_MAX_TEMPLATES, e >> 1));
    kv_algorithm_link_set_pair(grid, setting_word(context, KV_KEY_NEO_REJECT_FAR, 3),
                               setting_byte(context, KV_KEY_NEO_MIN_TEMPLATES, 5));
    kv_algorithm_link* cardo = d.add(&kv_extractor_cardo, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_COMPOSITE, kv_filters_stretch,
                                     &kv_slot_cardo_plain, &kv_slot_cardo_multiscore, 0, 0, KV_LINK_ENDS_LISTING);
    kv_algorithm_link_set_count(cardo, setting_byte(context, KV_KEY_CARDO_MAX_TEMPLATES, e >> 1));
    kv_algorithm_link_set_pair(cardo, setting_word(context, KV_KEY_CARDO_REJECT_FAR, 4),
                               setting_byte(context, KV_KEY_CARDO_MIN_TEMPLATES, 4));
    return d.finish();
}

}  // namespace

// Id 14 passes the bound test and reads the all-zero last row: template type 0, size class 0, no
// options, and the minutiae chain with every default count 0.
kv_algorithm* kv_algorithm_create_hybrid(kv_context* context, std::uint32_t id, kv_model_list models)
{
    if (id >= KV_HYBRID_VARIANTS) return nullptr;
    const HybridVariant& row = kHybrid[id];
    // The params are made before the switch so the minutiae case can change mt_select_part. The
    // other modes keep the value from kv_algorithm_params_default.
    kv_algorithm_params params =
        kv_catalogue_params(row.capacity, row.samples, row.param_8, row.param_9, row.param_10);
    kv_list* chain = nullptr;
    switch (row.mode) {
    case kModeSingle: chain = single_link(context, row.single); break;
    case kModeCardoEhm: chain = kv_chain_build_cardo(context, 1); break;
    case kModeCardo: chain = kv_chain_build_cardo(context, 0); break;
    case kModeCardoLight: chain = light_links(context); break;
    default:
        params.mt_select_part = KV_TEMPLATE_KEYPOINTS;
        chain = minutiae_links(context, row.ehm_count);
        break;
    }
    // A failed chain build returns before the algorithm is created, so nothing needs releasing.
    if (!chain) return nullptr;
    const OptionList on(kHybridOn[id]);
    const OptionList settable(kHybridSettable[id]);
    kv_algorithm* a = kv_algorithm_create_base(context, chain, row.template_type, 1, row.size_class, on.index,
                                               on.count, settable.index, settable.count, &params);
    // The chain is destroyed here only when no algorithm was made. After a successful create, this
    // function does not release it.
    if (!a) {
        kv_algorithm_chain_destroy(chain);
        return nullptr;
    }
    kv_algorithm_set_descriptor(a, models);
    return a;
}

// Builds records, full-search and cell-grid links around the caller's extractor and reads no
// settings, so the counts come from the row alone. An id of 14 or more returns null before
// anything is built.
kv_algorithm* kv_algorithm_create_neo(kv_context* context, const kv_extractor* extractor, std::uint32_t id,
                                      kv_model_list models)
{
    if (id >= KV_NEO_VARIANTS) return nullptr;
    const NeoVariant& row = kNeo[id];
    kv_algorithm_params params =
        kv_catalogue_params(row.capacity, row.samples, row.param_8, row.param_9, row.param_10);
    params.mt_select_part = KV_TEMPLATE_CELL_GRID;
    ChainDraft d;
    d.add(extractor, KV_TEMPLATE_COMPOSITE, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_ehm_records, &kv_slot_ehm_records, 0, 0,
          KV_LINK_DROP_SCORES);
    kv_algorithm_link* search =
        d.add(extractor, KV_TEMPLATE_COMPOSITE, KV_TEMPLATE_COMPOSITE, nullptr, &kv_slot_ehm_fullsearch, &kv_slot_ehm_fullsearch, 2, 2);
    kv_algorithm_link_set_count(search, row.keep);
    kv_algorithm_link* grid = d.add(&kv_extractor_minutiae_link, KV_TEMPLATE_CELL_GRID, KV_TEMPLATE_WHOLE_BIT, kv_filters_neo,
                                    &kv_slot_minutiae_link, &kv_slot_hybrid_ehm_minutiae, 0, 0);
    // For these rows, (171 * keep) >> 9 equals keep / 3 rounded down: 24 gives 4104 >> 9 = 8, 32
    // gives 10 and 40 gives 13.
    kv_algorithm_link_set_count(grid, static_cast<std::uint8_t>((171 * row.keep) >> 9));
    kv_list* chain = d.finish();
    if (!chain) return nullptr;
    const OptionList on(kNeoOn);
    const OptionList settable(kNeoSettable[id]);
    kv_algorithm* a = kv_algorithm_create_base(context, chain, KV_TEMPLATE_WHOLE_BIT, 1, row.size_class, on.index, on.count,
                                               settable.index, settable.count, &params);
    if (!a) {
        kv_algorithm_chain_destroy(chain);
        return nullptr;
    }
    kv_algorithm_set_descriptor(a, models);
    return a;
}

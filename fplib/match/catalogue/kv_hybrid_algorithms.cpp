// The container-hybrid algorithm constructors and their model tables.
#include "match/catalogue/kv_hybrid_algorithms.h"

#include "core/kv_template.h"
#include "match/algorithm/kv_algorithm_link.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

// Calibrated offline; kept digit for digit.
const kv_score_model_input kv_hybrid_container_inputs[2] = {
    // low, high, mean (Q16), scale, weight, weight2
    {0, 18520, 81987651u, 732475475u, -9467, 16558},   // minutiae
    {111, 5226, 28969592u, 134164099u, 32764, 15325},  // keypoints
};
// Both records are value-initialized to zero, yet the model built on them still declares two
// inputs.
const kv_score_model_input kv_hybrid_container_first_inputs[2] = {{}, {}};

// Seven blocks of 28 levels, for 1, 2, 4, 8, 16, 32 and 64 sub-templates; each block starts at 0
// at level 0 and rises with the level.
const kv_far_threshold_table kv_hybrid_container_far_table = {{
    // 1 sub-template
    0,
    3122,
    3361,
    3477,
    3574,
    3688,
    3767,
    3844,
    3939,
    4008,
    4076,
    4165,
    4224,
    4292,
    4368,
    4424,
    4479,
    4548,
    4598,
    4646,
    4706,
    4749,
    4790,
    4842,
    4878,
    4912,
    4954,
    4984,
    // 2 sub-templates
    0,
    3540,
    3764,
    3879,
    3977,
    4091,
    4173,
    4250,
    4348,
    4423,
    4492,
    4574,
    4638,
    4704,
    4814,
    4875,
    4934,
    5007,
    5061,
    5113,
    5179,
    5226,
    5272,
    5329,
    5370,
    5409,
    5458,
    5493,
    // 4 sub-templates
    0,
    3658,
    3862,
    3971,
    4066,
    4179,
    4259,
    4336,
    4434,
    4504,
    4572,
    4663,
    4730,
    4805,
    4872,
    4933,
    4993,
    5069,
    5125,
    5179,
    5248,
    5299,
    5348,
    5409,
    5455,
    5499,
    5553,
    5594,
    // 8 sub-templates
    0,
    3761,
    3951,
    4055,
    4147,
    4257,
    4335,
    4410,
    4507,
    4575,
    4648,
    4736,
    4815,
    4883,
    4929,
    4991,
    5052,
    5130,
    5188,
    5244,
    5317,
    5371,
    5424,
    5490,
    5540,
    5588,
    5649,
    5695,
    // 16 sub-templates
    0,
    3839,
    4018,
    4118,
    4206,
    4312,
    4386,
    4459,
    4551,
    4621,
    4687,
    4778,
    4847,
    4919,
    4986,
    5049,
    5111,
    5192,
    5252,
    5310,
    5387,
    5443,
    5499,
    5571,
    5625,
    5677,
    5745,
    5796,
    // 32 sub-templates
    0,
    3903,
    4076,
    4172,
    4257,
    4359,
    4432,
    4500,
    4589,
    4655,
    4722,
    4801,
    4870,
    4925,
    5044,
    5107,
    5170,
    5253,
    5315,
    5376,
    5456,
    5516,
    5575,
    5652,
    5710,
    5767,
    5841,
    5897,
    // 64 sub-templates
    0,
    4012,
    4168,
    4259,
    4341,
    4440,
    4510,
    4578,
    4666,
    4730,
    4797,
    4881,
    4954,
    5014,
    5101,
    5165,
    5230,
    5315,
    5378,
    5441,
    5525,
    5588,
    5650,
    5733,
    5795,
    5856,
    5937,
    5998,
}};

// The descriptor gives the byte size of the whole array (sizeof of both records) and, separately,
// the record count of 2.
const kv_verifier_model kv_hybrid_container_model = {
    &kv_slot_hybrid_cardo_minutiae,
    0,
    {kv_hybrid_container_inputs, sizeof kv_hybrid_container_inputs, 2, kv_score_model_linear},
    &kv_hybrid_container_far_table,
};
// Differs from the model above only in its slot and its all-zero inputs; the false-accept table is
// the same object.
const kv_verifier_model kv_hybrid_container_first_model = {
    &kv_slot_hybrid_cardo_minutiae_first,
    0,
    {kv_hybrid_container_first_inputs, sizeof kv_hybrid_container_first_inputs, 2, kv_score_model_linear},
    &kv_hybrid_container_far_table,
};

namespace {

// Null-terminated lists, one model each, handed whole to kv_algorithm_set_descriptor.
const kv_verifier_model* const kContainerModels[] = {&kv_hybrid_container_model, nullptr};
const kv_verifier_model* const kContainerFirstModels[] = {&kv_hybrid_container_first_model, nullptr};

// Each array goes to create_base with its own count: 3 for the first, 2 for the second.
constexpr uint32_t kOptionsOn[] = {1, 1, 1};
constexpr uint32_t kOptionsSettable[] = {1, 0};
constexpr uint32_t kSensorType = 1;
constexpr uint32_t kSizeClass = 5;

// Builds three links in a fixed order, each only if the one before was made, so links not made
// stay null in the zero-initialized array. The chain goes to create_base, and the model list is
// attached last. Returns null on any failure.
kv_algorithm* create(kv_context* context, const kv_hybrid_build* b, const kv_verifier_slot* last_slot,
                     kv_model_list models)
{
    const uint16_t extract_only = KV_LINK_DROP_SCORES | KV_LINK_EXTRACT_ONLY;
    kv_algorithm_link* links[3] = {};
    // Links 1 and 2 pass the same slot as both slot and key, and both use 0 for accept and reject.
    links[0] = b->link_create(b->minutiae, KV_TEMPLATE_COMPOSITE, KV_TEMPLATE_COMPOSITE, nullptr,
                              &kv_slot_ehm_fullsearch, &kv_slot_ehm_fullsearch, 0, 0);
    if (links[0])
        links[1] = b->link_create(b->cardo, KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_KEYPOINTS, b->stretch,
                                  &kv_slot_cardo_twin, &kv_slot_cardo_twin, 0, 0);
    if (links[1])
        links[2] = b->link_create(b->minutiae_link, KV_TEMPLATE_CELL_GRID, KV_TEMPLATE_CONTAINER, b->neo,
                                  last_slot, last_slot, 0, 0);
    // The list is created only when all three links exist, so a missing link and a failed
    // list_create take the same cleanup path.
    kv_list* chain = links[2] ? b->list_create() : nullptr;
    if (!chain) {
        // Frees every entry, including any still null, because the list never took them.
        for (kv_algorithm_link* l : links)
            kv_algorithm_link_free(l);
        return nullptr;
    }
    // Flags are set only once cleanup can no longer happen; link 3 keeps what link_create gave it.
    kv_algorithm_link_set_flags(links[0], extract_only);
    kv_algorithm_link_set_flags(links[1], extract_only);
    // The chain order is the build order: minutiae, keypoints, then the cell-grid link to the
    // container.
    for (kv_algorithm_link* l : links)
        kv_algorithm_chain_append(chain, l);

    kv_algorithm_params params;
    // Defaults first, so only the fields set below differ from kv_algorithm_params_default.
    kv_algorithm_params_default(&params);
    params.mt_capacity = 72;
    params.enrol_samples = 32;
    params.tuning[0] = 25;
    params.tuning[1] = 81;
    params.tuning[2] = 20;

    // On success the algorithm holds the chain and this function no longer frees it.
    kv_algorithm* algorithm = b->create_base(context, chain, KV_TEMPLATE_CONTAINER, kSensorType, kSizeClass,
                                             kOptionsOn, 3, kOptionsSettable, 2, &params);
    if (!algorithm) {
        // From here the links are released only through the chain, not one by one, since the chain
        // holds them all.
        kv_algorithm_chain_destroy(chain);
        return nullptr;
    }
    // The descriptor is set only on a built algorithm, and the lists it points at have static
    // storage.
    kv_algorithm_set_descriptor(algorithm, models);
    return algorithm;
}

}  // namespace

kv_algorithm* kv_algorithm_create_container_hybrid_with(kv_context* context, const kv_hybrid_build* build)
{
    // The two public constructors differ only in the last link's slot and the model list.
    return create(context, build, &kv_slot_hybrid_cardo_minutiae, kContainerModels);
}

kv_algorithm* kv_algorithm_create_container_hybrid_first_with(kv_context* context,
                                                              const kv_hybrid_build* build)
{
    return create(context, build, &kv_slot_hybrid_cardo_minutiae_first, kContainerFirstModels);
}

// The algorithm object: creation, destruction, options and field access.
#include "core/kv_kept.h"
#include "match/algorithm/kv_algorithm.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/kv_context.h"
#include "core/kv_settings.h"

namespace {

// Setting keys indexed by option number (KV_OPTION_360 = 0, spectral full search = 1, HR range =
// 2). write_settings, set_option and op_destroy look keys up by that index, so this order must
// match the constants.
constexpr const char* kOptionKeys[KV_ALGORITHM_OPTIONS] = {
    KV_KEY_ALGORITHM_360,
    KV_KEY_EHM_SPECTRAL_FULLSEARCH,
    KV_KEY_EHM_HR_SEARCH_RANGE,
};

// Hook numbers in params word 11 run 1..8, with 0 meaning none, so slot i holds the hook whose
// number is i + 1.
constexpr uint32_t kAbortHookSlots = 8;
// Process-wide and zero-initialised. Slots are filled front to back and no shown code clears one.
kv_abort_hook_fn g_abort_hooks[kAbortHookSlots];

// Writes the sensor type, the sensor size, then options 1, 2 and 0 to the context, and returns the
// first failing status; only kv_algorithm_create_base calls it.
kv_status write_settings(kv_algorithm* a)
{
    kv_status status = kv_params_set_sensor_type(a->context, static_cast<int32_t>(a->sensor_type));
    if (status == KV_OK)
        status = kv_params_set_sensor_size(a->context, static_cast<int32_t>(a->sensor_size));
    // Options 1, 2, then 0.
    for (uint32_t i : {1u, 2u, 0u}) {
        // Checked before each write, so a failed sensor write or an earlier option write skips
        // every option write after it.
        if (status != KV_OK)
            break;
        status = kv_params_set_int(a->context, kOptionKeys[i], static_cast<int32_t>(a->option[i]));
    }
    return status;
}

// Removes the item only when the context's algorithm is this one, so an unwinding creation or a
// destroy never unregisters another algorithm.
void remove_from_context(kv_algorithm* a)
{
    if (kv_context_get_algorithm(a->context) == a)
        kv_context_remove_item(a->context, KV_ITEM_ALGORITHM);
}

}  // namespace

// memset zeroes everything the three defaults do not set, including the unused bytes, abort_hook
// (0 means no hook) and tiling (tiles across 0 means no tiling).
void kv_algorithm_params_default(kv_algorithm_params* params)
{
    if (!params)
        return;
    std::memset(params, 0, sizeof *params);
    params->mt_capacity = 96;
    params->enrol_samples = 32;
    params->update_flag2 = 1;
}

// A hook already present is found before the first empty slot because slots fill contiguously. For
// example, a hook in slot 2 returns 3 again. When all eight slots hold other hooks, the result is
// 0.
uint32_t kv_abort_hook_register(kv_abort_hook_fn hook)
{
    if (!hook)
        return 0;
    for (uint32_t i = 0; i < kAbortHookSlots; ++i) {
        if (g_abort_hooks[i] == hook)
            return i + 1;
        if (!g_abort_hooks[i]) {
            g_abort_hooks[i] = hook;
            return i + 1;
        }
    }
    return 0;
}

// Number n maps to slot n - 1: abort_hook 3 reads g_abort_hooks[2], which is null if nothing was
// registered there; 0 or anything above 8 gives null.
kv_abort_hook_fn kv_algorithm_params_get_abort_hook(const kv_algorithm_params* params)
{
    if (!params || params->abort_hook == 0 || params->abort_hook > kAbortHookSlots)
        return nullptr;
    return g_abort_hooks[params->abort_hook - 1];
}

// The order matters: take or create a context, refuse one that already has an algorithm, register,
// write settings, and only then retain. Every failure path undoes only what was done before it and
// leaves the chain with the caller.
kv_algorithm* kv_algorithm_create_base(kv_context* context, kv_list* chain, uint32_t template_type,
                                       uint32_t sensor_type, uint32_t sensor_size,
                                       const uint32_t* on_options, int on_count,
                                       const uint32_t* settable_options, int settable_count,
                                       const kv_algorithm_params* params)
{
    // A context made here is the algorithm's alone: its creation reference is
    // dropped at the end, when the algorithm holds its own.
    kv_context* created = nullptr;
    if (!context) {
        created = kv_context_create();
        if (!created)
            return nullptr;
        context = created;
    }
    if (kv_context_get_algorithm(context)) {
        kv_context_release(created);
        return nullptr;
    }
    // calloc zero-fills, so options, settable flags, models, prefilters and the prepare, convert
    // and model-variant operations all start at 0 or null.
    auto* a = static_cast<kv_algorithm*>(kv_calloc(1, sizeof(kv_algorithm)));
    if (!a || kv_context_set_item(context, a, KV_ITEM_ALGORITHM, nullptr) != KV_OK) {
        kv_free(a);
        kv_context_release(created);
        return nullptr;
    }

    a->context = context;
    a->chain = chain;
    a->template_type = template_type;
    a->sensor_type = sensor_type;
    a->sensor_size = sensor_size;
    // Indexes 3 and above are skipped, and a repeated index just sets 1 again; the same holds for
    // the settable list below.
    for (int i = 0; on_options && i < on_count; ++i)
        if (on_options[i] < KV_ALGORITHM_OPTIONS)
            a->option[on_options[i]] = 1;
    for (int i = 0; settable_options && i < settable_count; ++i)
        if (settable_options[i] < KV_ALGORITHM_OPTIONS)
            a->settable[settable_options[i]] = 1;
    // Runs after the options are filled so that their values reach the context. On failure the
    // registration is undone and the context is released if it was made here, but the chain is not
    // touched.
    if (write_settings(a) != KV_OK) {
        remove_from_context(a);
        kv_free(a);
        kv_context_release(created);
        return nullptr;
    }

    // Retained only once nothing can fail, so no failure path has to drop this reference. With a
    // context made here, this retain plus the release below leaves the algorithm holding the only
    // reference.
    kv_context_retain(context);
    if (params)
        a->params = *params;
    else
        kv_algorithm_params_default(&a->params);
    // Default operations; the verify and build operations are never null after creation, while the
    // optional ones stay null.
    a->verify_many = kv_algorithm_op_verify_many;
    a->verify = kv_algorithm_op_verify;
    a->build_template = kv_algorithm_op_build_template;
    // Installs kv_algorithm_op_destroy as what the last release runs.
    kv_object_init(a, kv_algorithm_op_destroy);
    kv_context_release(created);
    return a;
}

kv_algorithm* kv_algorithm_retain(kv_algorithm* algorithm)
{
    return kv_object_retain(algorithm);
}

void kv_algorithm_release(kv_algorithm* algorithm)
{
    kv_object_release(algorithm);
}

// The settings and the item are removed while the algorithm still holds the context; the context
// is released only afterwards, and the algorithm's memory is freed last.
void kv_algorithm_op_destroy(kv_algorithm* algorithm)
{
    if (!algorithm)
        return;
    kv_algorithm_chain_destroy(algorithm->chain);
    kv_context* context = algorithm->context;
    kv_params_remove(context, KV_KEY_SENSOR_SIZE);
    kv_params_remove(context, KV_KEY_SENSOR_TYPE);
    // The three option settings, by their index keys, matching those write_settings wrote.
    kv_params_remove(context, kOptionKeys[KV_OPTION_SPECTRAL_FULLSEARCH]);
    kv_params_remove(context, kOptionKeys[KV_OPTION_SPECTRAL_HR_RANGE]);
    kv_params_remove(context, kOptionKeys[KV_OPTION_360]);
    remove_from_context(algorithm);
    kv_context_release(context);
    kv_free(algorithm);
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

kv_context* kv_algorithm_get_context(const kv_algorithm* algorithm)
{
    return algorithm ? algorithm->context : nullptr;
}

kv_list* kv_algorithm_get_chain(const kv_algorithm* algorithm)
{
    return algorithm ? algorithm->chain : nullptr;
}

uint32_t kv_algorithm_get_template_type(const kv_algorithm* algorithm)
{
    return algorithm ? algorithm->template_type : 0;
}

uint32_t kv_algorithm_get_sensor_type(const kv_algorithm* algorithm)
{
    return algorithm ? algorithm->sensor_type : 0;
}

uint32_t kv_algorithm_get_sensor_size(const kv_algorithm* algorithm)
{
    return algorithm ? algorithm->sensor_size : 0;
}

kv_algorithm_params* kv_algorithm_get_params(kv_algorithm* algorithm)
{
    return algorithm ? &algorithm->params : nullptr;
}

uint32_t kv_algorithm_get_option(const kv_algorithm* algorithm, uint32_t index)
{
    return algorithm && index < KV_ALGORITHM_OPTIONS ? algorithm->option[index] : 0;
}

uint32_t kv_algorithm_get_settable(const kv_algorithm* algorithm, uint32_t index)
{
    return algorithm && index < KV_ALGORITHM_OPTIONS ? algorithm->settable[index] : 0;
}

// An option not marked settable is refused with 1 before the context is touched.
kv_status kv_algorithm_set_option(kv_algorithm* algorithm, uint32_t index, uint32_t value)
{
    if (!algorithm || index >= KV_ALGORITHM_OPTIONS)
        return KV_ERR_BAD_ARGUMENT;
    if (!algorithm->settable[index])
        return 1;
    // The setting is written first, so when it fails, option[index] keeps its old value.
    const kv_status status =
        kv_params_set_int(algorithm->context, kOptionKeys[index], static_cast<int32_t>(value));
    if (status != KV_OK)
        return status;
    algorithm->option[index] = value;
    return KV_OK;
}

// Steps n links from the first; when n reaches past the end, the walk hits null and returns it.
// For example, n = 5 on a three-link chain gives null.
kv_algorithm_link* kv_algorithm_get_link(const kv_algorithm* algorithm, int n)
{
    if (!algorithm || n < 0)
        return nullptr;
    kv_algorithm_link* link =
        reinterpret_cast<kv_algorithm_link*>(kv_list_first(algorithm->chain));
    for (; link && n > 0; --n)
        link = kv_algorithm_link_next(link);
    return link;
}

uint32_t kv_algorithm_get_link_count(const kv_algorithm* algorithm)
{
    return algorithm && algorithm->chain ? kv_list_count(algorithm->chain) : 0;
}

const kv_verifier_slot* kv_algorithm_get_last_link_key(const kv_algorithm* algorithm)
{
    if (!algorithm)
        return nullptr;
    return kv_algorithm_link_get_model_key(
        reinterpret_cast<const kv_algorithm_link*>(kv_list_last(algorithm->chain)));
}

kv_model_list kv_algorithm_get_descriptor(const kv_algorithm* algorithm)
{
    return algorithm ? algorithm->models : nullptr;
}

void kv_algorithm_set_descriptor(kv_algorithm* algorithm, kv_model_list models)
{
    if (algorithm)
        algorithm->models = models;
}

// Falls back to variant 0, so a pair whose variant 3 has no model uses the key's variant 0 model.
const kv_verifier_model* kv_algorithm_find_model(const kv_algorithm* algorithm,
                                                 const kv_verifier_slot* key, uint16_t variant)
{
    if (!algorithm || !algorithm->models)
        return nullptr;
    const kv_verifier_model* model = kv_model_entry_find(algorithm->models, key, variant);
    return model ? model : kv_model_entry_find(algorithm->models, key, 0);
}

// A missing operation or a failing one both give variant 0, which find_model also uses as its
// fallback.
uint16_t kv_algorithm_get_model_variant(const kv_algorithm* algorithm, kv_template* reference,
                                        kv_template* probe)
{
    if (!algorithm || !algorithm->model_variant)
        return 0;
    uint16_t variant = 0;
    if (algorithm->model_variant(algorithm->context, reference, probe, &variant) != KV_OK)
        return 0;
    return variant;
}

int32_t kv_algorithm_get_slice_rows(const kv_algorithm* algorithm)
{
    return kv_params_get_slice_rows(kv_algorithm_get_context(algorithm));
}

kv_status kv_algorithm_set_slice_rows(kv_algorithm* algorithm, int32_t rows)
{
    if (!algorithm)
        return KV_ERR_BAD_ARGUMENT;
    return kv_params_set_slice_rows(algorithm->context, rows);
}

// Takes a pointer to the function pointer; a null op or a null *op restores the default build.
void kv_algorithm_set_build_op(kv_algorithm* algorithm, const kv_algorithm_build_fn* op)
{
    if (algorithm)
        algorithm->build_template = op && *op ? *op : kv_algorithm_op_build_template;
}

void kv_algorithm_use_first_link_build(kv_algorithm* algorithm)
{
    if (algorithm)
        algorithm->build_template = kv_algorithm_op_build_first_link;
}

void kv_algorithm_set_verify_ops(kv_algorithm* algorithm, const kv_algorithm_verify_ops* ops)
{
    if (!algorithm)
        return;
    // Each operation falls back to its default on its own, so replacing only verify keeps the
    // default verify_many.
    algorithm->verify_many = ops && ops->verify_many ? ops->verify_many : kv_algorithm_op_verify_many;
    algorithm->verify = ops && ops->verify ? ops->verify : kv_algorithm_op_verify;
}

void kv_algorithm_set_prepare_op(kv_algorithm* algorithm, kv_algorithm_prepare_fn op)
{
    if (algorithm)
        algorithm->prepare_image = op;
}

void kv_algorithm_set_convert_op(kv_algorithm* algorithm, kv_algorithm_convert_fn op)
{
    if (algorithm)
        algorithm->convert_template = op;
}

void kv_algorithm_set_model_variant_op(kv_algorithm* algorithm, kv_algorithm_model_variant_fn op)
{
    if (algorithm)
        algorithm->model_variant = op;
}

kv_status kv_algorithm_set_prefilters(kv_algorithm* algorithm, kv_filter_list filters)
{
    if (!algorithm)
        return KV_ERR_BAD_ARGUMENT;
    // The filter list is borrowed and not checked; null clears the prefilters.
    algorithm->prefilters = filters;
    return KV_OK;
}

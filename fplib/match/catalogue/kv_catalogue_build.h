// What the catalogue's constructors share: settings pinned or set in order,
// the constructor's own context reference, option lists, and the model list
// of a named constructor with its create function in front.
#pragma once

#include <cstdint>

#include "core/kv_context.h"
#include "match/catalogue/kv_catalogue.h"
#include "match/scoring/kv_score_model.h"

namespace kv_catalogue {

// A setting a constructor writes before it builds: pinned (a value already in
// effect wins) or set (the value replaces one already present).
struct Pin {
    const char* key;
    std::int32_t value;
    bool set = false;
};

// Writes the settings in order. Only a tested pin may stop a constructor, so
// the statuses are not looked at here.
inline void pin_all(kv_context* context, const Pin* pins, int n)
{
    for (int i = 0; i < n; ++i) {
        if (pins[i].set) kv_params_set_int(context, pins[i].key, pins[i].value);
        else kv_params_pin_int(context, pins[i].key, pins[i].value);
    }
}

template <int N>
void pin_all(kv_context* context, const Pin (&pins)[N])
{
    pin_all(context, pins, N);
}

// The constructor's own reference to the context, given back when it returns.
struct ContextRef {
    kv_context* c;
    ~ContextRef() { kv_context_release(c); }
};

// The option indexes whose flag is set, in index order.
struct OptionList {
    std::uint32_t index[3];
    int count = 0;
    explicit OptionList(const std::uint32_t (&flags)[3])
    {
        for (std::uint32_t i = 0; i < 3; ++i)
            if (flags[i]) index[count++] = i;
    }
};

// A named constructor keeps its create function in front of its model list.
struct NamedModels {
    kv_algorithm* (*create)(kv_context*);
    const kv_verifier_model* list[3];
};

// Pins the keypoint link limits: the light link's pair test at level 0 after
// 12 comparisons, the final link's at level 9 after 3, and `far_reject` as
// the light link's end-of-stage reject level.
void pin_cardo_limits(kv_context* context, std::int32_t far_reject);

// A keypoint variant: the limits, then `extra` in order, built by `wrapper`
// with `models` attached when an algorithm was made.
kv_algorithm* build_cardo(kv_context* context, std::int32_t far_reject, const Pin* extra, int extra_count,
                          kv_algorithm* (*wrapper)(kv_context*), kv_model_list models);

}  // namespace kv_catalogue

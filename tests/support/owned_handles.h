// Owners for the library's counted objects that tests hold: contexts,
// algorithms, images, templates, multi-templates and transforms, each
// released when the owner goes.
#pragma once

#include <memory>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace owned_handles {

struct ContextDeleter {
    void operator()(kv_context* c) const { kv_context_release(c); }
};
using Context = std::unique_ptr<kv_context, ContextDeleter>;

struct AlgorithmDeleter {
    void operator()(kv_algorithm* a) const { kv_algorithm_release(a); }
};
using Alg = std::unique_ptr<kv_algorithm, AlgorithmDeleter>;

struct ImageDeleter {
    void operator()(kv_image* i) const { kv_image_release(i); }
};
using Image = std::unique_ptr<kv_image, ImageDeleter>;

struct TplDeleter {
    void operator()(kv_template* t) const { kv_template_release(t); }
};
using Tpl = std::unique_ptr<kv_template, TplDeleter>;

struct MtDeleter {
    void operator()(kv_multitemplate* m) const { kv_multitemplate_release(m); }
};
using Mt = std::unique_ptr<kv_multitemplate, MtDeleter>;

struct XfDeleter {
    void operator()(kv_transform* t) const { kv_transform_release(t); }
};
using Xf = std::unique_ptr<kv_transform, XfDeleter>;

}  // namespace owned_handles

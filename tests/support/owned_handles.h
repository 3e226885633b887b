// Owners for the library's counted objects that tests hold: contexts,
// algorithms, images, templates, multi-templates, transforms and
// verification results, each released when the owner goes. They are the
// library's own kv_*_ptr owners under the tests' short names.
#pragma once

#include <memory>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_kit.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/multitemplate/kv_multitemplate.h"

namespace owned_handles {

using Context = kv_context_ptr;
using Alg = kv_algorithm_ptr;
using Image = kv_image_ptr;
using Tpl = kv_template_ptr;
using Mt = kv_multitemplate_ptr;
using Xf = kv_transform_ptr;
using Result = kv_verify_result_ptr;
// malloc'ed memory the library handed out
template <typename T>
using Malloced = kv_malloc_ptr<T>;

}  // namespace owned_handles

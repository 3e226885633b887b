// The extractors and verifier slots that the catalogue's links name. They
// come from the feature extractors and verifiers. Plug-ins of this build are
// named through their own headers; the others are weak references, so that a
// link whose plug-in is not part of the build holds a null descriptor (its
// extraction then fails with 2 and its comparison with 13) instead of
// breaking the link. A weak reference does not pull its object out of the
// static twin of the library: once a plug-in is part of the build, include
// its header here in place of its weak line.
#pragma once

#include "core/kv_image_window.h"
#include "extract/cardo/kv_cardo.h"
#include "extract/cellgrid/kv_cell_grid_link.h"
#include "extract/front/kv_minutiae_front.h"
#include "extract/kv_extractor.h"
#include "extract/plugin/kv_minutiae_plugin.h"
#include "match/scoring/kv_verifier_slot.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

// Extractors: the minutiae extractors (kv_minutiae_front.h), the strip-wise
// minutiae plug-ins with flag words 0, 2048 and 4096
// (kv_minutiae_plugin.h), the keypoint extractors (kv_cardo.h) and the 'M'
// cell-grid block (kv_cell_grid_link.h) are all part of the build.

// Verifier slots: keypoint (kv_cardo_verify.h), ehm (kv_ehm_verify.h),
// hybrid (kv_hybrid_verify.h) and cell-grid (kv_cell_verify.h) are all part of
// the build.

// Filter lists run before a link's extractor: the neo stretch with its
// flat-background mask, and the neo mean/deviation filter.
extern const kv_image_filter_fn kv_filters_stretch[2];
extern const kv_image_filter_fn kv_filters_neo[2];

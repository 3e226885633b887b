// The setting keys of the library, each named once here with its default.
// A context holds settings by key (kv_params_get_int, kv_params_pin_int in
// kv_context.h); a key read with more than one default says where each
// applies. Defaults written as KV_DEFAULT_* are the ones their readers use
// by name.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- algorithm
inline constexpr const char* KV_KEY_ALGORITHM_360 = "kv.algorithm.360";                // option 0, default 1
// The stored key is the string, not the constant's name. Renaming a constant is harmless, but
// changing a string makes readers look up a different setting.
inline constexpr const char* KV_KEY_SENSOR_TYPE = "kv.algorithm.sensor_type";          // default 0
inline constexpr const char* KV_KEY_SENSOR_SIZE = "kv.algorithm.sensor_size";          // default 0
// This is the only algorithm constant without the KEY_ segment in its name; its string still
// follows the kv.algorithm pattern.
inline constexpr const char* KV_ALGORITHM_SPEED = "kv.algorithm.speed";                // default per chain builder
// This key is distinct from kv.ehm.verify.reject_far, kv.neo.verify.reject_far and the other
// reject keys below. Each string is its own setting, so setting one leaves the others at their
// readers' defaults.
inline constexpr const char* KV_KEY_ALGORITHM_REJECT_FAR = "kv.algorithm.reject_far";  // default 4

// -------------------------------------------------- minutiae extractor front
inline constexpr const char* KV_KEY_EXTRACTOR_DPI = "kv.extractor.dpi";  // default 500; 650 pinned by neo rows
// This string has no subsystem segment, unlike the kv.extractor key just above.
inline constexpr const char* KV_KEY_MINUTIAE_ORDER = "kv.minutiae_order";             // default 0
inline constexpr const char* KV_KEY_MAX_MINUTIAE = "kv.max_minutiae";                 // default 64
// This key lives under kv.ehm even though it is grouped with the extractor front keys, so look it
// up by its string.
inline constexpr const char* KV_KEY_NO_RIDGE_CURVATURE = "kv.ehm.no_ridge_curvature";  // default 0
// This has the same value as the default noted on KV_KEY_EXTRACTOR_DPI, and the two should be kept
// in step.
inline constexpr int32_t KV_DEFAULT_EXTRACTOR_DPI = 500;
inline constexpr int32_t KV_DEFAULT_MAX_MINUTIAE = 64;

// ------------------------------------------------- keypoint (cardo) extraction
inline constexpr const char* KV_KEY_CARDO_DETECTORS = "kv.cardo.detectors";
// The string puts this key under kv.cardo.verify, although it is grouped here with extraction.
inline constexpr const char* KV_KEY_CARDO_DESCRIPTORS = "kv.cardo.verify.descriptors";
inline constexpr const char* KV_KEY_CARDO_PREFERRED_DPI = "kv.cardo.extract.preferred_dpi";
inline constexpr const char* KV_KEY_CARDO_MAX_KEYPOINTS = "kv.cardo.max_keypoints";  // default 0: from the area
inline constexpr const char* KV_KEY_CARDO_SPEED = "kv.cardo.speed";                  // default 0
// These are the defaults for the three cardo keys above whose comments give none.
inline constexpr int32_t KV_DEFAULT_CARDO_DETECTORS = 4;
inline constexpr int32_t KV_DEFAULT_CARDO_DESCRIPTORS = 2;
// Equal to KV_DEFAULT_EXTRACTOR_DPI, 500.
inline constexpr int32_t KV_DEFAULT_CARDO_PREFERRED_DPI = 500;

// the detectors
inline constexpr const char* KV_KEY_INTENSITY_THRESHOLD = "kv.cardo.extract.intensity_threshold";
inline constexpr const char* KV_KEY_FAST_CIRCLES = "kv.cardo.extract.nbr_of_fast_circles";  // 1..3
inline constexpr const char* KV_KEY_EXTREMUM_THRESHOLD = "kv.cardo.extract.extremum_intensity_threshold";
inline constexpr const char* KV_KEY_IGNORE_VALLEY = "kv.cardo.extract.ignore_valley_keypoints";  // default 0
inline constexpr const char* KV_KEY_CORNER_BLURS = "kv.cardo.extract.corner_blurs";
inline constexpr const char* KV_KEY_DIRECTION_BLURS = "kv.cardo.extract.direction_blurs";
// Each KV_DEFAULT_* in this group pairs with the detector key of the same name above.
// KV_KEY_IGNORE_VALLEY has no such constant, and its default 0 is noted on the key itself.
inline constexpr int32_t KV_DEFAULT_INTENSITY_THRESHOLD = 2;
// The default 1 is the low end of the 1..3 range given on KV_KEY_FAST_CIRCLES.
inline constexpr int32_t KV_DEFAULT_FAST_CIRCLES = 1;
inline constexpr int32_t KV_DEFAULT_EXTREMUM_THRESHOLD = 0;
inline constexpr int32_t KV_DEFAULT_CORNER_BLURS = 1;
inline constexpr int32_t KV_DEFAULT_DIRECTION_BLURS = 1;

// ---------------------------------------------------------- neo preprocessing
inline constexpr const char* KV_NEO_FILTER_ENABLE = "kv.neo.filter.enable";  // default 1
inline constexpr const char* KV_NEO_FILTER_MEAN = "kv.neo.filter.mean";      // default 127
inline constexpr const char* KV_NEO_FILTER_STD = "kv.neo.filter.std";        // default 70
inline constexpr const char* KV_KEY_NEO_PREPROCESSOR = "kv.neo.extractor.preprocessor";  // default 1

// ------------------------------------------------------------ ehm verifier
inline constexpr const char* KV_KEY_EHM_SPECTRAL_FULLSEARCH = "kv.ehm.spectral_fullsearch";  // option 1, default 0
inline constexpr const char* KV_KEY_EHM_HR_SEARCH_RANGE =
    "kv.ehm.spectral_increase_hr_search_range";                                          // option 2, default 1
inline constexpr const char* KV_KEY_EHM_LOW_LATENCY = "kv.ehm.spectral_low_latency";  // default 0

// ------------------------------------------------------- keypoint verifier
inline constexpr const char* KV_KEY_CARDO_USE_EHM = "kv.cardo.verify.use_ehm";  // default 1
// This is a separate key from KV_KEY_EHM_SPECTRAL_FULLSEARCH, so each of the two can be set on its
// own.
inline constexpr const char* KV_KEY_CARDO_SPECTRAL_FULLSEARCH = "kv.cardo.verify.use_spectral_fullsearch";  // 0
// No default is written in this header for this key or the next four.
inline constexpr const char* KV_KEY_CARDO_ALIGNMENT_INLIERS = "kv.cardo.verify.alignment_based_inliers";
inline constexpr const char* KV_KEY_CARDO_REDUCED_INLIERS = "kv.cardo.verify.use_reduced_inliers_scores";
inline constexpr const char* KV_KEY_CARDO_INVERT_INVARIANT = "kv.cardo.verify.invert_invariant";
inline constexpr const char* KV_KEY_CARDO_FORCED_INLIER_DISTANCE = "kv.cardo.verify.forced_max_inlier_distance";
inline constexpr const char* KV_KEY_CARDO_ANGLE_SPREAD = "kv.cardo.verify.max_angle_spread_difference";
inline constexpr const char* KV_KEY_CARDO_UPDATE_DISABLE = "kv.cardo.update_templates.disable";  // default 0
inline constexpr const char* KV_KEY_CARDO_UPDATE_REPLACE_POSITION =
    "kv.cardo.update_templates.replace_position";  // default 0
// the light and zero variants (their verify settings tables give the defaults)
inline constexpr const char* KV_KEY_CARDO_LIGHT_IGNORE_VALLEY = "kv.cardo_light.verify.ignore_valley_keypoints";
// The light and zero variants each keep their own ransac and descriptor-bit keys, so setting the
// light one does not touch the zero one.
inline constexpr const char* KV_KEY_CARDO_LIGHT_RANSAC_ITERATIONS =
    "kv.cardo_light.verify.max_nbr_of_full_ransac_iterations";
inline constexpr const char* KV_KEY_CARDO_LIGHT_DESCRIPTOR_BITS = "kv.cardo_light.verify.descriptor_bits";
// This key sits directly under kv.cardo_light, outside its verify segment.
inline constexpr const char* KV_KEY_CARDO_LIGHT_NO_PREFILTER = "kv.cardo_light.noppf";  // default 0
inline constexpr const char* KV_KEY_CARDO_ZERO_RANSAC_ITERATIONS =
    "kv.cardo_zero.verify.max_nbr_of_full_ransac_iterations";
inline constexpr const char* KV_KEY_CARDO_ZERO_DESCRIPTOR_BITS = "kv.cardo_zero.verify.descriptor_bits";

// ------------------------------------------- links: counts and reject levels
// Read by the catalogue's chain builders; each builder passes its default.
inline constexpr const char* KV_KEY_EHM_FAR_REJECT = "kv.ehm.far.reject";
// Each family follows one pattern: far.reject plus verify.max_templates, verify.reject_far and
// verify.min_templates. Cardo has no far.reject key here, and cardo_zero has accept_far in place
// of reject_far and no min_templates.
inline constexpr const char* KV_KEY_EHM_MAX_TEMPLATES = "kv.ehm.verify.max_templates";
// This is not the same setting as KV_KEY_EHM_FAR_REJECT one line up: both the word order and the
// segment differ.
inline constexpr const char* KV_KEY_EHM_REJECT_FAR = "kv.ehm.verify.reject_far";
inline constexpr const char* KV_KEY_EHM_MIN_TEMPLATES = "kv.ehm.verify.min_templates";
inline constexpr const char* KV_KEY_NEO_FAR_REJECT = "kv.neo.far.reject";
inline constexpr const char* KV_KEY_NEO_MAX_TEMPLATES = "kv.neo.verify.max_templates";
inline constexpr const char* KV_KEY_NEO_REJECT_FAR = "kv.neo.verify.reject_far";
inline constexpr const char* KV_KEY_NEO_MIN_TEMPLATES = "kv.neo.verify.min_templates";
inline constexpr const char* KV_KEY_CARDO_MAX_TEMPLATES = "kv.cardo.verify.max_templates";
inline constexpr const char* KV_KEY_CARDO_REJECT_FAR = "kv.cardo.verify.reject_far";
inline constexpr const char* KV_KEY_CARDO_MIN_TEMPLATES = "kv.cardo.verify.min_templates";
inline constexpr const char* KV_KEY_CARDO_LIGHT_FAR_REJECT = "kv.cardo_light.far.reject";
inline constexpr const char* KV_KEY_CARDO_LIGHT_MAX_TEMPLATES = "kv.cardo_light.verify.max_templates";
inline constexpr const char* KV_KEY_CARDO_LIGHT_REJECT_FAR = "kv.cardo_light.verify.reject_far";
inline constexpr const char* KV_KEY_CARDO_LIGHT_MIN_TEMPLATES = "kv.cardo_light.verify.min_templates";
inline constexpr const char* KV_KEY_CARDO_ZERO_FAR_REJECT = "kv.cardo_zero.far.reject";
// This is an accept level, in place of the verify.reject_far key that the other families have.
inline constexpr const char* KV_KEY_CARDO_ZERO_ACCEPT_FAR = "kv.cardo_zero.verify.accept_far";
inline constexpr const char* KV_KEY_CARDO_ZERO_MAX_TEMPLATES = "kv.cardo_zero.verify.max_templates";

// ------------------------------------------------- adaptive chain, verification
inline constexpr const char* KV_CHAIN_REF_MT_SIZE = "kv.adaptive_chain.ref_mt_size";                  // default 0
inline constexpr const char* KV_CHAIN_SUBTEMPLATES_LIMIT = "kv.adaptive_chain.subtemplates_limit";  // default: next count
// The string sits under kv.forcedpruning, not kv.adaptive_chain, although the key is grouped here.
inline constexpr const char* KV_CHAIN_FORCED_PRUNING = "kv.forcedpruning.templates";                  // default -1
inline constexpr const char* KV_VERIFIER_FORCE_RAW_LINK = "kv.verifier.force_raw_link";  // default: the last link
inline constexpr const char* KV_VERIFIER_FORCE_MODEL_VARIANT = "kv.verifier.force_model_variant";    // default -1
inline constexpr const char* KV_VERIFIER_FILTER_MODEL_VARIANT = "kv.verifier.filter_model_variant";  // default -1

// ------------------------------------------------------------ template update
inline constexpr const char* KV_DYNUPDATE_MODE = "kv.dynupdate.mode";  // default 0
inline constexpr const char* KV_DYNUPDATE_FAST = "kv.dynupdate.fast";  // 5; the catalogue's 'M' link reads 0
inline constexpr const char* KV_DYNUPDATE_MINAREA = "kv.dynupdate.minarea";        // default 15
inline constexpr const char* KV_DYNUPDATE_MAXQUALITY = "kv.dynupdate.maxquality";  // default 60
inline constexpr const char* KV_DYNUPDATE_MAXAREA = "kv.dynupdate.maxarea";        // default 75
// This is the general default for KV_DYNUPDATE_FAST by name. It does not cover the catalogue's 'M'
// link, which reads the key with 0.
inline constexpr int32_t KV_DEFAULT_DYNUPDATE_FAST = 5;

// ---------------------------------------------------------------- plug-in slices
inline constexpr const char* KV_KEY_SLICE_ROWS = "slice_rows";  // slice height of the strip-wise extractor
// This is the one key without the kv. prefix that every other key in this header carries.
inline constexpr int32_t KV_DEFAULT_SLICE_ROWS = 96;

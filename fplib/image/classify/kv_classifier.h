// Finger-image classifier: scores a finger image from 0 to 1000 with a small
// fixed-point network fed by 720 texture features, and turns the score into a
// yes/no decision at one of seven levels. The score is computed once per
// image and cached in it. The model (network, thresholds, accepted sizes and
// resolutions) comes from the caller; the library holds none.
#ifndef KV_CLASSIFIER_H
#define KV_CLASSIFIER_H

#include <cstddef>
#include <cstdint>

#include "core/kv_kit.h"
#include "core/kv_work_mem.h"

struct kv_context;
struct kv_image;

inline constexpr int32_t KV_CLASSIFIER_FEATURES = 720;
inline constexpr int32_t KV_CLASSIFIER_LEVELS = 7;
inline constexpr uint16_t KV_CLASSIFIER_ANY_RESOLUTION = 65535;
inline constexpr uint16_t KV_CLASSIFIER_NO_SCORE = 65535;

// Layer sizes (input layer first, 720 units) and the weights, biases and
// input bounds of a fully connected network. The weights of output unit j
// of the layer pair L -> L + 1 (n inputs) start at sum_{k<L} sizes[k]
// sizes[k+1] + j n, its bias at sum_{k<L} sizes[k+1] + j. Weights apply to
// Q11 activations (2048 = 1.0); biases are Q11.
struct kv_classifier_network {
    const int32_t* sizes;
    int32_t layers;
    int32_t reserved[2];  // not read by the evaluation
    const int32_t* weights;
    const int32_t* biases;
    const int32_t* input_min;
    const int32_t* input_max;
};

struct kv_classifier_model {
    const void* model_data;  // must be set; nothing is read through it
    const kv_classifier_network* network;
    const int32_t* thresholds;  // 7 levels; the low 16 bits (signed) count
    uint16_t min_rows, max_rows;
    uint16_t vertical_resolution;  // 65535: any
    uint16_t min_cols, max_cols;
    uint16_t horizontal_resolution;  // 65535: any
};

struct kv_classifier {
    uint32_t refcount;
    kv_context* context;
    const kv_classifier_model* model;  // not owned
    void (*destroy_fn)(kv_classifier*);
};
KV_ASSERT_COUNTED(kv_classifier);

// A new classifier holding one reference to the context (the context may be
// null), or null for a null model or without memory.
kv_classifier* kv_classifier_create(kv_context* context, const kv_classifier_model* model);
kv_classifier* kv_classifier_retain(kv_classifier* classifier);
void kv_classifier_release(kv_classifier* classifier);
void kv_classifier_destroy(kv_classifier* classifier);

// The level's threshold as an unsigned 16-bit value, -1 for a null
// classifier or a level above 6.
int32_t kv_classifier_level_threshold(const kv_classifier* classifier, uint32_t level);

// Score 0 .. 1000 of the image, cached in it. 2 for a null argument (the
// score is set to 65535 once the arguments are known), 1 for a model without
// model data or with an unusable network, 18 for an image size or
// resolution the model does not accept, 17 when a buffer of the analysis
// cannot be allocated, 9 when the network's work buffer cannot be. A failure
// leaves the cached score as it was.
kv_status kv_classifier_get_score(kv_classifier* classifier, kv_image* image, uint16_t* score);
// Decision at level 0 .. 6: 1 when the score, as a signed 16-bit value, is at
// least the level's threshold. 2 for a null decision or a level of 7 or more
// (nothing else touched), then the decision is cleared; the score's failures.
kv_status kv_classifier_check(kv_classifier* classifier, kv_image* image, uint32_t level, int32_t* decision);

// Module error code: one process-wide value, cleared at the start of every
// score computation and set to 3 when the network's work buffer cannot be
// allocated. kv_classifier_status_of reports a module code as a kv_status.
int32_t kv_classifier_get_error(void);
void kv_classifier_set_error(int32_t code);
kv_status kv_classifier_status_of(int32_t code);

// The feature record: 720 signed 32-bit values.
//   0 .. 127   grey-level histogram of the region (value >> 1)
//   128 .. 383 local binary patterns at axial distance 1
//   384 .. 639 local binary patterns at axial distance 2
//   640 .. 673 dark-curve features, 674 .. 687 bright-curve features
//   688 .. 719 histogram of the learned 3 x 3 pattern code
// Histograms of N counted pixels are normalised to sum about 2^20: each bin
// h becomes (h floor(2147483647 / N)) >> 11; all 0 when N is 0.
struct kv_classifier_record {
    int32_t values[KV_CLASSIFIER_FEATURES];
};

// Fills the record from the image's pixels and its region image (non-zero
// inside the region; the curve layers' bits are consumed).
void kv_classifier_features(const uint8_t* pixels, uint8_t* region, kv_classifier_record* record, uint32_t rows,
                            uint32_t cols);
// One local binary pattern histogram (256 bins, normalised) at axial
// distance 1 or 2; the diagonal neighbours stay at distance 1.
void kv_classifier_window_stats(int32_t* bins, const uint8_t* pixels, const uint8_t* region, uint32_t distance,
                                uint32_t rows, uint32_t cols);
// Normalises n bins of a histogram of `counted` pixels in place.
void kv_classifier_normalise_histogram(int32_t* bins, int32_t n, uint32_t counted);

// Samples for the network: count feature vectors of features values each.
struct kv_classifier_samples {
    int32_t features;
    int32_t count;
    const int32_t* values;
};

// True when the network can be evaluated: at least two layers, 720 inputs,
// every layer at least one unit, all arrays present.
bool kv_classifier_network_usable(const kv_classifier_network* network);
// Writes each sample's score, limited to 0 .. 1000. A network that is not
// usable or does not take the samples' feature count sets module error 2;
// a work buffer that cannot be allocated sets 3; nothing is scored then.
void kv_classifier_score(const kv_classifier_samples* samples, const kv_classifier_network* network,
                         int32_t* scores, kv_alloc_fn alloc = nullptr);
// Raw score ((f0 900) >> 11) + 50 of the features at the start of the work
// buffer (sum of sizes values), f0 the first unit of the last layer.
int32_t kv_classifier_mlp(int32_t* work, const kv_classifier_network* network);

// Model blob: the caller's model in one buffer, little-endian.
//   "KVCM", then min rows, max rows, vertical dpi, min columns, max columns,
//   horizontal dpi (16-bit each), 7 thresholds (32-bit), the layer count L
//   (32-bit, 2 .. 8), L layer sizes (32-bit; the first 720, the others
//   1 .. 1024), the weights, the biases, the input minima and the input
//   maxima (32-bit each), and nothing after them.
// kv_classifier_model_read checks all of it against the length and gives a
// new model owning its arrays (release with kv_classifier_model_free):
// 0; 2 for a null argument; 3 for a malformed blob; 9 without memory. The
// out model is cleared first.
kv_status kv_classifier_model_read(const uint8_t* blob, size_t size, kv_classifier_model** out);
void kv_classifier_model_free(kv_classifier_model* model);

#endif

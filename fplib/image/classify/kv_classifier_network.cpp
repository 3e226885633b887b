/*
 * Runs the classifier's fixed-point perceptron. kv_classifier_score checks the network, takes one
 * work buffer long enough for all layers and, for each sample, copies its features in and lets
 * kv_classifier_mlp scale them and run layer after layer through the buffer, clamping each result
 * to 0 .. 1000. Errors go to kv_classifier_set_error.
 */
#include <climits>
#include <cstdlib>

#include "image/classify/kv_classifier.h"

namespace {

// Signed 32-bit arithmetic that wraps as the network's fixed-point recipe
// does, without undefined behaviour.
inline int32_t wrap_add(int32_t a, int32_t b)
{
    // Sums and products are taken in unsigned arithmetic, which wraps modulo 2^32, and converted
    // back.
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}
inline int32_t wrap_shl11(int32_t a)
{
    return int32_t(uint32_t(a) << 11);
}
// Input scaling ((x - min) << 11) / (max - min), truncating, formed in 64
// bits: a feature at the top of its range (2^20 for a histogram bin) would
// otherwise wrap to a negative input. Held within 32 bits.
inline int32_t scale_input(int32_t x, int32_t lo, int32_t hi)
{
    if (hi == lo)
        return 0;
    // Example: x = 300 in 100 .. 500 gives 200 * 2048 / 400 = 1024; an empty range gives 0.
    const int64_t v = ((int64_t(x) - lo) * 2048) / (int64_t(hi) - lo);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Soft step around 1024 (0.5 in Q11): from about -154 to 2202.
inline int32_t activation(int32_t acc)
{
    const int32_t a = acc >> 11;
    // a = 0 gives 1024 and a = 2048 gives 2048 * 1178 / 4096 + 1024 = 1613; the quotient stays
    // within plus or minus 1178, and with a at most 2^20, a * 1178 fits in 32 bits.
    return (a * 1178) / ((a < 0 ? -a : a) + 2048) + 1024;
}

constexpr int32_t kMaxLayers = 64;

}  // namespace

bool kv_classifier_network_usable(const kv_classifier_network* network)
{
    if (!network || !network->sizes || !network->weights || !network->biases || !network->input_min ||
        !network->input_max || network->layers < 2 || network->layers > kMaxLayers)
        return false;
    if (network->sizes[0] != KV_CLASSIFIER_FEATURES)
        return false;
    for (int32_t k = 1; k < network->layers; ++k)
        if (network->sizes[k] < 1)
            return false;
    return true;
}

int32_t kv_classifier_mlp(int32_t* work, const kv_classifier_network* network)
{
    // work must hold every layer's units: the inputs first, each layer's outputs right after its
    // inputs; the inputs are scaled in place.
    const int32_t* sizes = network->sizes;
    const int32_t inputs = sizes[0];
    for (int32_t i = 0; i < inputs; ++i)
        work[i] = scale_input(work[i], network->input_min[i], network->input_max[i]);
    int32_t* in = work;
    size_t weight_at = 0, bias_at = 0;
    for (int32_t layer = 1; layer < network->layers; ++layer) {
        const int32_t n = sizes[layer - 1], m = sizes[layer];
        int32_t* out = in + n;
        const bool last = layer + 1 == network->layers;
        for (int32_t j = 0; j < m; ++j) {
            // Unit j of this layer reads the n weights from j * n in the layer's block, and the
            // layers' blocks follow one another.
            const int32_t* w = network->weights + weight_at + size_t(j) * size_t(n);
            int32_t acc = wrap_shl11(network->biases[bias_at + size_t(j)]);
            for (int32_t i = 0; i < n; ++i)
                acc = wrap_add(acc, wrap_mul(w[i], in[i]));
            int32_t f = activation(acc);
            // Hidden outputs are clamped to 0 .. 2048; the last layer keeps the full -154 .. 2202.
            if (!last)
                f = f < 0 ? 0 : f > 2048 ? 2048 : f;
            out[j] = f;
        }
        weight_at += size_t(n) * size_t(m);
        bias_at += size_t(m);
        in = out;
    }
    // Only the first unit of the last layer counts: 1024 maps to 450 + 50 = 500 and 2048 to 950.
    return ((in[0] * 900) >> 11) + 50;
}

void kv_classifier_score(const kv_classifier_samples* samples, const kv_classifier_network* network,
                         int32_t* scores, kv_alloc_fn alloc)
{
    if (!samples || !scores || !kv_classifier_network_usable(network) ||
        samples->features != network->sizes[0] || (samples->count > 0 && !samples->values)) {
        // Error 2 for bad arguments or a feature count that differs from the input layer; error 3
        // when no work memory is had.
        kv_classifier_set_error(2);
        return;
    }
    size_t total = 0;
    for (int32_t k = 0; k < network->layers; ++k)
        total += size_t(network->sizes[k]);
    kv_work_mem mem(alloc);
    int32_t* work = mem.take<int32_t>(total);
    if (mem.failed()) {
        kv_classifier_set_error(3);
        return;
    }
    for (int32_t s = 0; s < samples->count; ++s) {
        const int32_t* features = samples->values + size_t(s) * size_t(samples->features);
        for (int32_t i = 0; i < samples->features; ++i)
            work[i] = features[i];
        const int32_t raw = kv_classifier_mlp(work, network);
        scores[s] = raw < 0 ? 0 : raw > 1000 ? 1000 : raw;
    }
}

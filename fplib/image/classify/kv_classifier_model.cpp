/*
 * Reads a classifier model from a little-endian blob and frees it. The blob holds a magic tag, six
 * size and resolution fields, one threshold per level, a layer count, the layer sizes and then all
 * weights, biases, input minima and input maxima. Every count is checked before any allocation,
 * the network arrays share one block, and the model handed out sits at the start of its owner so
 * kv_classifier_model_free can release both.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/kv_bytes.h"
#include "core/kv_kept.h"
#include "image/classify/kv_classifier.h"

namespace {

constexpr char kMagic[4] = {'K', 'V', 'C', 'M'};
constexpr uint32_t kMinLayers = 2;
constexpr uint32_t kMaxLayers = 8;
constexpr int32_t kMaxUnits = 1024;
constexpr size_t kHeader = 4 + 6 * 2 + KV_CLASSIFIER_LEVELS * 4 + 4;

// A model read from a blob, owning every array it points to.
struct owned_model {
    kv_classifier_model model;
    kv_classifier_network network;
    int32_t thresholds[KV_CLASSIFIER_LEVELS];
    int32_t* arrays;  // sizes, weights, biases, input minima, input maxima
};

class reader {
public:
    reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // at_ never passes size_, so the subtraction cannot wrap; u16 and u32 do not check, so callers
    // test has or the header size first.
    bool has(uint64_t bytes) const { return bytes <= size_ - at_; }
    uint16_t u16()
    {
        const uint16_t v = uint16_t(kv_get_le16(data_ + at_));
        at_ += 2;
        return v;
    }
    uint32_t u32()
    {
        const uint32_t v = kv_get_le32(data_ + at_);
        at_ += 4;
        return v;
    }
    size_t left() const { return size_ - at_; }
    void skip(size_t n) { at_ += n; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

kv_status kv_classifier_model_read(const uint8_t* blob, size_t size, kv_classifier_model** out)
{
    if (!out)
        return KV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (!blob)
        return KV_ERR_BAD_ARGUMENT;
    // kHeader covers every field up to the layer count, so the reads below stay in bounds.
    if (size < kHeader || std::memcmp(blob, kMagic, 4) != 0)
        return KV_ERR_MALFORMED;
    reader r(blob, size);
    r.skip(4);
    uint16_t dims[6];
    for (uint16_t& d : dims)
        d = r.u16();
    int32_t thresholds[KV_CLASSIFIER_LEVELS];
    for (int32_t& t : thresholds)
        t = int32_t(r.u32());
    const uint32_t layers = r.u32();
    // 2 .. 8 layers, whose sizes must fit in the bytes that remain.
    if (layers < kMinLayers || layers > kMaxLayers || !r.has(uint64_t(layers) * 4))
        return KV_ERR_MALFORMED;

    int32_t sizes[kMaxLayers];
    for (uint32_t k = 0; k < layers; ++k) {
        sizes[k] = int32_t(r.u32());
        // The input layer must match the feature count; every other layer holds 1 .. 1024 units.
        if (k == 0 ? sizes[k] != KV_CLASSIFIER_FEATURES : sizes[k] < 1 || sizes[k] > kMaxUnits)
            return KV_ERR_MALFORMED;
    }
    uint64_t weights = 0, biases = 0;
    for (uint32_t k = 0; k + 1 < layers; ++k) {
        weights += uint64_t(sizes[k]) * uint64_t(sizes[k + 1]);
        biases += uint64_t(sizes[k + 1]);
    }
    const uint64_t inputs = uint64_t(sizes[0]);
    const uint64_t values = weights + biases + 2 * inputs;
    // The rest of the blob must hold exactly these values, with no byte left over. Example: sizes
    // F, 16, 1 need 16F + 16 weights, 17 biases and 2F input bounds.
    if (values * 4 != r.left())
        return KV_ERR_MALFORMED;

    auto* owned = static_cast<owned_model*>(kv_calloc(1, sizeof(owned_model)));
    // One block holds the layer sizes followed by the values in blob order; if either allocation
    // fails, both are released and *out stays null.
    int32_t* arrays = static_cast<int32_t*>(kv_malloc(size_t(layers + values) * sizeof(int32_t)));
    if (!owned || !arrays) {
        kv_free(owned);
        kv_free(arrays);
        return KV_ERR_NO_MEMORY;
    }
    std::memcpy(arrays, sizes, layers * sizeof(int32_t));
    for (uint64_t i = 0; i < values; ++i)
        arrays[layers + i] = int32_t(r.u32());

    owned->arrays = arrays;
    std::memcpy(owned->thresholds, thresholds, sizeof(thresholds));
    kv_classifier_network& net = owned->network;
    // Every network pointer points into arrays, in the order sizes, weights, biases, input minima,
    // input maxima.
    net.sizes = arrays;
    net.layers = int32_t(layers);
    net.weights = arrays + layers;
    net.biases = net.weights + weights;
    net.input_min = net.biases + biases;
    net.input_max = net.input_min + inputs;
    kv_classifier_model& m = owned->model;
    m.model_data = owned;
    m.network = &net;
    m.thresholds = owned->thresholds;
    m.min_rows = dims[0];
    m.max_rows = dims[1];
    m.vertical_resolution = dims[2];
    m.min_cols = dims[3];
    m.max_cols = dims[4];
    m.horizontal_resolution = dims[5];
    static_assert(offsetof(owned_model, model) == 0, "the model opens its owner");
    *out = &owned->model;
    return KV_OK;
}

void kv_classifier_model_free(kv_classifier_model* model)
{
    if (!model)
        return;
    // The model is the owner's first member, so its address is the owner's.
    auto* owned = reinterpret_cast<owned_model*>(model);
    kv_free(owned->arrays);
    kv_free(owned);
}

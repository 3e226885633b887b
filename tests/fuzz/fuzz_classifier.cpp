// Fuzz target for the classifier's model blob reader: a blob that reads is
// evaluated (its level thresholds, the network on two fixed feature vectors,
// and a whole score of a small synthetic image), so every array it promises
// is walked under the sanitizers; a refused blob leaves the out model null.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/kv_image.h"
#include "image/classify/kv_classifier.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv_classifier_model* model = reinterpret_cast<kv_classifier_model*>(&size);
    const kv_status st = kv_classifier_model_read(data, size, &model);
    if (st != KV_OK) {
        check(model == nullptr);
        check(st == KV_ERR_MALFORMED || st == KV_ERR_NO_MEMORY);
        return 0;
    }
    check(model && model->model_data && kv_classifier_network_usable(model->network));

    kv_classifier* classifier = kv_classifier_create(nullptr, model);
    check(classifier != nullptr);
    for (uint32_t level = 0; level < 8; ++level) {
        const int32_t t = kv_classifier_level_threshold(classifier, level);
        check(level < 7 ? t >= 0 && t <= 65535 : t == -1);
    }

    std::vector<int32_t> features(2 * KV_CLASSIFIER_FEATURES);
    for (size_t i = 0; i < features.size(); ++i)
        features[i] = int32_t(i * 2654435761u) >> (i % 13);
    const kv_classifier_samples samples{KV_CLASSIFIER_FEATURES, 2, features.data()};
    int32_t scores[2] = {-1, -1};
    kv_classifier_set_error(0);
    kv_classifier_score(&samples, model->network, scores);
    check(kv_classifier_get_error() == 0);
    for (int32_t s : scores)
        check(s >= 0 && s <= 1000);

    std::vector<uint8_t> pixels(32 * 32);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(((i % 32) * 29 + (i / 32) * 17) % 200 + 20);
    kv_image* image = kv_image_create(32, 32, 500, 500, pixels.data(), 29);
    uint16_t score = 0;
    const kv_status sc = kv_classifier_get_score(classifier, image, &score);
    check(sc == KV_OK ? score <= 1000 : sc == 18 && score == KV_CLASSIFIER_NO_SCORE);
    int32_t decision = -1;
    if (sc == KV_OK)
        check(kv_classifier_check(classifier, image, 0, &decision) == KV_OK && (decision == 0 || decision == 1));
    kv_image_release(image);
    kv_classifier_release(classifier);
    kv_classifier_model_free(model);
    return 0;
}

/*
 * Wraps a caller's model in a reference-counted classifier, keeps one process-wide module error
 * code, and scores images through it. kv_classifier_get_score checks the arguments, the model, the
 * image size and the resolution. It then returns the score cached in the image if there is one;
 * otherwise it clears the module code and runs compute_score, which does the block analysis, then
 * the features, then the network. It caches the score only on success. kv_classifier_check
 * compares that score with one level's threshold. Each stage reports failure only through the
 * shared module code, which is read after every stage.
 */
#include <cstdlib>
#include <cstring>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_kept.h"
#include "image/classify/kv_classifier.h"
#include "image/classify/kv_classifier_blocks.h"

namespace {
// The module's error code, shared by every classifier of the process.
int32_t g_error = 0;

// The code the network scoring sets when its work buffer cannot be allocated; it maps to
// KV_ERR_NO_MEMORY.
constexpr int32_t kOutOfMemoryCode = 3;
}  // namespace

int32_t kv_classifier_get_error(void)
{
    return g_error;
}

void kv_classifier_set_error(int32_t code)
{
    g_error = code;
}

// Codes 2, 8 and 26 map to a wrong-type status, and any code from 16 to 22 maps to the literal 18,
// the same value as kRefused. For example, 17 gives 18, and an unlisted code such as 5 gives
// KV_ERR_FAILURE.
kv_status kv_classifier_status_of(int32_t code)
{
    switch (code) {
    case 0: return KV_OK;
    case 2:
    case 8:
    case 26: return KV_ERR_WRONG_TYPE;
    case kOutOfMemoryCode: return KV_ERR_NO_MEMORY;
    case 27: return KV_ERR_BAD_ARGUMENT;
    default: return code >= 16 && code <= 22 ? 18 : KV_ERR_FAILURE;
    }
}

// kv_classifier_create registers this as the object's destroy function. It drops the context
// reference taken at creation before freeing the block.
void kv_classifier_destroy(kv_classifier* classifier)
{
    kv_context_release(classifier->context);
    kv_free(classifier);
}

kv_classifier* kv_classifier_create(kv_context* context, const kv_classifier_model* model)
{
    if (!model)
        return nullptr;
    // kv_calloc zeroes the block, so every field not set below starts at 0.
    auto* c = static_cast<kv_classifier*>(kv_calloc(1, sizeof(kv_classifier)));
    if (!c)
        return nullptr;
    c->context = kv_context_retain(context);
    c->model = model;
    return kv_object_init(c, kv_classifier_destroy);
}

kv_classifier* kv_classifier_retain(kv_classifier* classifier)
{
    return kv_object_retain(classifier);
}

void kv_classifier_release(kv_classifier* classifier)
{
    kv_object_release(classifier);
}

// Only the low 16 bits of the threshold count, read unsigned. For example, a stored 70000 gives
// 70000 - 65536 = 4464, and a level of 7 or more gives -1.
int32_t kv_classifier_level_threshold(const kv_classifier* classifier, uint32_t level)
{
    if (!classifier || level >= uint32_t(KV_CLASSIFIER_LEVELS) || !classifier->model->thresholds)
        return -1;
    return int32_t(uint16_t(classifier->model->thresholds[level]));
}

namespace {

constexpr kv_status kRefused = 18;  // size or resolution outside the model's

kv_status compute_score(const kv_classifier_model* model, kv_image* image, uint16_t rows, uint16_t cols,
                        uint16_t* score)
{
    const uint8_t* pixels = kv_image_get_pixels(image);
    // Block counts round up to whole 16-pixel blocks. For example, 300 rows and 250 columns give
    // 19 x 16 = 304 blocks, one byte each in O, P and Q.
    const uint32_t nb_r = (uint32_t(rows) + 15) >> 4, nb_c = (uint32_t(cols) + 15) >> 4;
    const size_t n = size_t(rows) * cols, blocks = size_t(nb_r) * nb_c;
    kv_work_mem mem(nullptr);
    uint8_t* region = mem.take<uint8_t>(n);
    uint8_t* O = mem.take<uint8_t>(blocks);
    uint8_t* P = mem.take<uint8_t>(blocks);
    uint8_t* Q = mem.take<uint8_t>(blocks);
    auto* record = mem.take<kv_classifier_record>(1);
    // All takes are checked once, after the last one, together with the pixels.
    if (mem.failed() || !pixels)
        return KV_ERR_FAILURE;
    // The analysis overwrites the region buffer with the region image, while the features still
    // need the untouched pixels, so the analysis works on a copy.
    std::memcpy(region, pixels, n);

    kv_classifier_analyse_blocks(region, rows, cols, O, P, Q, nb_r, nb_c);
    // Each stage signals failure only through the module code, so the code is read after every
    // stage and later stages do not run on a failure.
    if (kv_classifier_get_error())
        return kv_classifier_status_of(kv_classifier_get_error());
    kv_classifier_features(pixels, region, record, rows, cols);
    if (kv_classifier_get_error())
        return kv_classifier_status_of(kv_classifier_get_error());
    // One sample of 720 feature values, taken straight from the record.
    const kv_classifier_samples sample{KV_CLASSIFIER_FEATURES, 1, record->values};
    int32_t value = 0;
    kv_classifier_score(&sample, model->network, &value);
    if (kv_classifier_get_error())
        return kv_classifier_status_of(kv_classifier_get_error());
    *score = uint16_t(value);
    return KV_OK;
}

}  // namespace

kv_status kv_classifier_get_score(kv_classifier* classifier, kv_image* image, uint16_t* score)
{
    if (!classifier || !image || !score)
        return KV_ERR_BAD_ARGUMENT;
    *score = KV_CLASSIFIER_NO_SCORE;
    const kv_classifier_model* model = classifier->model;
    if (!model->model_data || !kv_classifier_network_usable(model->network) || !model->thresholds)
        return KV_ERR_WRONG_TYPE;
    const uint16_t rows = kv_image_get_rows(image), cols = kv_image_get_columns(image);
    if (rows < model->min_rows || rows > model->max_rows || cols < model->min_cols || cols > model->max_cols)
        return kRefused;
    const bool any_resolution = model->vertical_resolution == KV_CLASSIFIER_ANY_RESOLUTION ||
                                model->horizontal_resolution == KV_CLASSIFIER_ANY_RESOLUTION;
    if (!any_resolution && (kv_image_get_vertical_resolution(image) != model->vertical_resolution ||
                            kv_image_get_horizontal_resolution(image) != model->horizontal_resolution))
        return kRefused;

    // A score is stored in the image as a signed 16-bit value and read back as unsigned, so a read
    // of 65535 means no score is cached.
    const uint16_t cached = uint16_t(kv_image_get_classifier_score(image));
    if (cached != KV_CLASSIFIER_NO_SCORE) {
        *score = cached;
        return KV_OK;
    }
    // Every computation starts from a clear module code, so one failure does
    // not fail every later score.
    kv_classifier_set_error(0);
    uint16_t value = KV_CLASSIFIER_NO_SCORE;
    // The computed value is written only on success, so a failure leaves both the image cache and
    // *score at 65535.
    const kv_status st = compute_score(model, image, rows, cols, &value);
    if (st != KV_OK)
        return st;
    // 0 .. 1000 fits a signed 16-bit value, so the cast keeps it.
    kv_image_set_classifier_score(image, int16_t(value));
    *score = value;
    return KV_OK;
}

kv_status kv_classifier_check(kv_classifier* classifier, kv_image* image, uint32_t level, int32_t* decision)
{
    // A null decision or a bad level returns before anything is written; a null classifier or
    // image returns after the decision is cleared.
    if (!decision || level >= uint32_t(KV_CLASSIFIER_LEVELS))
        return KV_ERR_BAD_ARGUMENT;
    *decision = 0;
    if (!classifier || !image)
        return KV_ERR_BAD_ARGUMENT;
    uint16_t score = 0;
    const kv_status st = kv_classifier_get_score(classifier, image, &score);
    if (st != KV_OK)
        return st;
    // Both sides are compared as signed 16-bit values. A threshold whose low bits read as
    // negative, such as 65000 (-536), accepts every score from 0 to 1000.
    if (int16_t(score) >= int16_t(uint16_t(classifier->model->thresholds[level])))
        *decision = 1;
    return KV_OK;
}

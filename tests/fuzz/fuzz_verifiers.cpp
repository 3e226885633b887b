// Fuzz target for the verifier slots: the input holds a selector byte, a
// settings byte, the length of the reference (2 bytes, big-endian; the top
// bit of the first byte picks the cell-grid link operations and is not part
// of the length), then the reference's and the probe's template bytes. The
// selector picks the two templates' types (composite card template, keypoint
// body, cell-grid record, container) and the verify operation; the settings
// byte the sensor size and the link's switches. Checks: a success hands out
// the operation's number of scores, a failure no scores and no transform (the
// cell-grid link leaves a given transform with the caller on a failure); a
// second verify on the same template objects (which now read back the
// decoded forms the first one kept) gives the first one's status, count and
// scores; the reference compared with itself; the link update, when it
// succeeds, writes templates whose keypoint bodies parse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/kv_context.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "extract/keypoints/codec/kv_keypoint_codec.h"
#include "match/verifiers/cellgrid/kv_cell_verify.h"
#include "match/verifiers/ehm/kv_ehm_verify.h"
#include "match/verifiers/hybrid/kv_hybrid_verify.h"
#include "match/verifiers/keypoint/kv_cardo_verify.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr uint32_t kTypes[4] = {67, 79, 66, 84};

struct op {
    kv_slot_verify_fn verify;
    int count;  // -1: not fixed (the record verify hands out its vector on a failed match)
    bool keeps_transform = false;  // a failure leaves the given transform with the caller
};
const op kOps[16] = {
    {kv_ehm_verify_forced, 30},       {kv_ehm_verify, 30},
    {kv_ehm_verify_fullsearch, 30},   {kv_ehm_record_verify, -1},
    {kv_ehm_compare_records, 3},      {kv_cardo_verify, 1},
    {kv_cardo_verify_alt, 1},         {kv_cardo_light_verify, 1},
    {kv_cardo_zero_verify_alt, 1},    {kv_cardo_verify_two_scores, 2},
    {kv_cardo_link_verify, 58},       {kv_cardo_verify_multiscore, 58},
    {kv_hybrid_verify_ehm_minutiae, 57}, {kv_hybrid_verify_cardo_minutiae, 2},
    {kv_keypoint_agreement_verify, 1},   {kv_cardo_zero_verify, 1},
};
// Picked by the length's top bit, then the selector's lowest operation bit.
const op kCellOps[2] = {
    {kv_minutiae_verify, KV_CELL_SCORE_COUNT, true},
    {kv_minutiae_verify_variant, KV_CELL_SCORE_COUNT, true},
};

// One verify's outcome; the scores are owned.
struct outcome {
    kv_status status = KV_OK;
    uint16_t* scores = nullptr;
    uint8_t count = 0;
};

// Runs the operation with a fresh start transform (when the settings give
// one) and checks its contract: the operation's number of scores on success,
// no scores on failure, and no transform either unless the operation leaves
// the given one with the caller.
outcome run(const op& o, kv_context* context, kv_template* reference, kv_template* probe, uint8_t settings)
{
    outcome r;
    kv_transform* t = (settings & 0x80) ? kv_transform_create(3, -2, 9) : nullptr;
    r.status = o.verify(context, reference, probe, &r.scores, &r.count, &t);
    if (r.status == KV_OK) {
        check(r.scores != nullptr);
        if (o.count >= 0)
            check(r.count == o.count);
    } else if (o.count >= 0) {
        check(r.scores == nullptr);
        check(o.keeps_transform || t == nullptr);
    }
    kv_transform_release(t);
    return r;
}

// Two outcomes agree in status, count and scores.
void check_same(const outcome& a, const outcome& b)
{
    check(a.status == b.status && a.count == b.count);
    check((a.scores == nullptr) == (b.scores == nullptr));
    if (a.scores && b.scores)
        check(std::memcmp(a.scores, b.scores, a.count * sizeof(uint16_t)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t settings = data[1];
    const bool cell_link = (data[2] & 0x80) != 0;
    const size_t first = (size_t(data[2] & 0x7F) << 8) | data[3];
    data += 4;
    size -= 4;
    if (first > size)
        return 0;

    kv_context* context = kv_context_create();
    kv_params_set_int(context, "kv.algorithm.sensor_size", settings & 15);
    kv_params_set_int(context, "kv.cardo.verify.use_ehm", (settings >> 4) & 1);
    kv_params_set_int(context, "kv.cardo.verify.use_spectral_fullsearch", (settings >> 5) & 1);
    kv_params_set_int(context, "kv.cardo.extract.preferred_dpi", (settings & 0x40) ? 254 : 500);
    kv_template* reference = kv_template_create(kTypes[selector & 3], data, uint32_t(first));
    kv_template* probe = kv_template_create(kTypes[(selector >> 2) & 3], data + first, uint32_t(size - first));
    const op& o = cell_link ? kCellOps[(selector >> 4) & 1] : kOps[selector >> 4];

    // Fresh templates, then the same objects again with what the first
    // verify kept, then the reference against itself.
    const outcome fresh = run(o, context, reference, probe, settings);
    const outcome kept = run(o, context, reference, probe, settings);
    check_same(fresh, kept);
    const outcome self = run(o, context, reference, reference, settings);
    for (const outcome* r : {&fresh, &kept, &self})
        std::free(r->scores);

    if ((selector & 0x0F) == 0x05) {  // two keypoint bodies: the link update
        kv_template *a = nullptr, *b = nullptr;
        kv_transform* u = kv_transform_create(int16_t(settings & 7), 0, 0);
        if (kv_cardo_link_update(context, reference, &a, probe, &b, u) == KV_OK) {
            for (kv_template* out : {a, b}) {
                kv_keypoint_set* set = nullptr;
                check(kv_keypoints_parse(kv_template_get_data(out), kv_template_get_size(out), 0, 0, &set) ==
                      KV_OK);
                kv_keypoints_free(set);
            }
        }
        kv_template_release(a);
        kv_template_release(b);
        kv_transform_release(u);
    }
    kv_template_release(reference);
    kv_template_release(probe);
    kv_context_release(context);
    return 0;
}

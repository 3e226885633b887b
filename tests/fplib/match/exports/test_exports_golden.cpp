// Golden outputs of the primary variant on seeded synthetic fingers: the
// probe templates it extracts, the slots an enrolment writes, and what a
// search decides and scores, each pinned by a CRC. The arithmetic is all
// integer, so a faster stage must give the same bits; any change of a
// rounding, a visiting order or a tie rule anywhere on the main road moves
// one of these values.
//
// The frames come from a floating-point generator; their own CRCs are
// pinned first, so that a change of the generator is told apart from a
// change of the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/kv_image.h"
#include "core/kv_kit.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/exports/export_state.h"
#include "match/zelfp_mirrel.h"
#include "support/export_slots.h"
#include "support/synthetic_finger.h"

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
constexpr int kSamples = 4;

// Running CRC over a sequence of values.
class Digest {
public:
    Digest() { kv_crc32_init(&reg_); }
    void Bytes(const void* data, size_t size) { kv_crc32_update(data, size, &reg_); }
    void Word(int64_t value) { Bytes(&value, sizeof value); }
    uint32_t Value() const { return kv_crc32_final(reg_); }

private:
    uint32_t reg_ = 0;
};

// Image k of a finger: shifts within +-6 px, turns within +-12 degrees.
std::vector<unsigned char> Image(const synthetic::Finger& finger, int k, uint32_t seed)
{
    const std::vector<unsigned short> frame = synthetic::Impression(
        finger, double(k % 4) * 3 - 4.5, double(k / 4) * 4 - 4, double(k % 5) * 4 - 8, seed);
    std::vector<unsigned char> image(frame.size());
    EXPECT_EQ(convertto8bit(const_cast<unsigned short*>(frame.data()), kSide, kSide, image.data()), 0);
    return image;
}

class ExportsGolden : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(KVAlgorithmInit(kSamples), 0);
        fingers_ = new std::vector<synthetic::Finger>;
        for (int id = 0; id < 4; ++id)
            fingers_->push_back(synthetic::MakeFinger(id));
    }
    static void TearDownTestSuite()
    {
        delete fingers_;
        fingers_ = nullptr;
    }

    // Probes: two fresh images of finger 0, one of finger 2, one of finger 3
    // (never enrolled).
    static std::vector<std::vector<unsigned char>> Probes()
    {
        return {Image((*fingers_)[0], 13, 777), Image((*fingers_)[0], 9, 778), Image((*fingers_)[2], 7, 779),
                Image((*fingers_)[3], 2, 780)};
    }

    // A store of three slots: fingers 1, 2 and 0, kSamples images each.
    static std::vector<unsigned char> Store()
    {
        std::vector<unsigned char> store(3 * kSlot, 0);
        const int ids[3] = {1, 2, 0};
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < kSamples; ++k) {
                std::vector<unsigned char> image = Image((*fingers_)[size_t(ids[s])], k,
                                                         100 * uint32_t(s) + uint32_t(k));
                int size = 0;
                EXPECT_EQ(
                    EnrollFinger(image.data(), kSide, kSide, store.data() + size_t(s) * kSlot, &size, k + 1),
                    0)
                    << "slot " << s << " step " << k + 1;
            }
        return store;
    }

    static std::vector<synthetic::Finger>* fingers_;
};

std::vector<synthetic::Finger>* ExportsGolden::fingers_ = nullptr;

TEST_F(ExportsGolden, FramesOfTheGeneratorAreTheOnesPinned)
{
    Digest digest;
    for (const std::vector<unsigned char>& probe : Probes())
        digest.Bytes(probe.data(), probe.size());
    EXPECT_EQ(digest.Value(), 0x2aee995cu);
}

TEST_F(ExportsGolden, ProbeTemplatesAreBitIdentical)
{
    kv_algorithm* algorithm = g_export_state[kPrimaryVariant].algorithm;
    ASSERT_NE(algorithm, nullptr);
    const uint32_t pinned[4] = {0xd06555f5u, 0xfd92655eu, 0x0675565bu, 0xda5a9246u};
    const std::vector<std::vector<unsigned char>> probes = Probes();
    for (size_t i = 0; i < probes.size(); ++i) {
        kv_image* image = read_image(kSide, kSide, probes[i].data());
        ASSERT_NE(image, nullptr);
        kv_template* tpl = nullptr;
        ASSERT_EQ(kv_algorithm_build_template(algorithm, image, nullptr, &tpl), KV_OK);
        Digest digest;
        digest.Word(kv_template_get_type(tpl));
        digest.Bytes(kv_template_get_data(tpl), kv_template_get_size(tpl));
        EXPECT_EQ(digest.Value(), pinned[i]) << "probe " << i << " size " << kv_template_get_size(tpl);
        kv_template_release(tpl);
        kv_image_release(image);
    }
}

TEST_F(ExportsGolden, EnrolmentSearchAndUpdateAreBitIdentical)
{
    std::vector<unsigned char> store = Store();
    {
        Digest digest;
        for (int s = 0; s < 3; ++s) {
            const unsigned char* slot = store.data() + size_t(s) * kSlot;
            const uint32_t n = export_slots::template_size(slot);
            ASSERT_LE(n, kSlot - 5);
            digest.Bytes(slot, n + 5);
        }
        EXPECT_EQ(digest.Value(), 0x43c1a483u);
    }

    // Every probe against the store through the verification the search
    // uses: decision, scores, matched slot and entry, alignment and the
    // statistics of every compared template.
    kv_algorithm* algorithm = g_export_state[kPrimaryVariant].algorithm;
    const std::vector<std::vector<unsigned char>> probes = Probes();
    std::vector<kv_template*> templates;
    for (int s = 0; s < 3; ++s) {
        const unsigned char* slot = store.data() + size_t(s) * kSlot;
        templates.push_back(kv_template_wrap(slot[0], slot + 5, export_slots::template_size(slot)));
        ASSERT_NE(templates.back(), nullptr);
    }
    const uint32_t pinned[4] = {0xcd3b4b06u, 0x4bedf0b6u, 0x1b56832du, 0x10c2065cu};
    for (size_t i = 0; i < probes.size(); ++i) {
        kv_image* image = read_image(kSide, kSide, probes[i].data());
        ASSERT_NE(image, nullptr);
        kv_verify_result* result = nullptr;
        ASSERT_EQ(kv_algorithm_verify_templates_ex(algorithm, templates.data(), 3, image, 14, &result),
                  KV_OK);
        ASSERT_NE(result, nullptr);
        Digest digest;
        for (int64_t word :
             {int64_t(result->level), int64_t(result->best_score), int64_t(result->highest_raw_score),
              int64_t(result->decision), int64_t(result->overlap_area), int64_t(result->area_width),
              int64_t(result->area_height), int64_t(result->decision_stage), int64_t(result->entry_key),
              int64_t(result->entry_index), int64_t(result->matching_index), int64_t(result->entry_count)})
            digest.Word(word);
        for (const kv_transform* t : {result->transform, result->transform2})
            if (t)
                for (int64_t word : {int64_t(t->dx), int64_t(t->dy), int64_t(t->angle)})
                    digest.Word(word);
        for (int e = 0; e < result->entry_count; ++e)
            for (const kv_verify_stage_cell& cell : result->entries[e].cells)
                for (int64_t word : {int64_t(cell.comparisons), int64_t(cell.best_score), int64_t(cell.mark)})
                    digest.Word(word);
        EXPECT_EQ(digest.Value(), pinned[i])
            << "probe " << i << " score " << result->best_score << " raw " << result->highest_raw_score
            << " slot " << result->matching_index;
        kv_verify_result_release(result);
        kv_image_release(image);
    }
    for (kv_template* tpl : templates)
        kv_template_release(tpl);

    // The exports: which slot each probe finds, and the refreshed template
    // that an update-mode search writes into slot 0.
    const int found[4] = {2, 2, 1, 1033};
    for (size_t i = 0; i < probes.size(); ++i) {
        std::vector<unsigned char> image = probes[i];
        int size = -1;
        EXPECT_EQ(SearchFinger(image.data(), kSide, kSide, store.data(), &size, 3, 0, nullptr), found[i])
            << "probe " << i;
    }
    std::vector<unsigned char> image = probes[0];
    int size = -1, update = 1;
    ASSERT_EQ(SearchFinger(image.data(), kSide, kSide, store.data(), &size, 3, 1, &update), 2);
    ASSERT_EQ(update, 1);
    ASSERT_EQ(size, int(export_slots::template_size(store.data()) + 5));
    EXPECT_EQ(kv_crc32(store.data(), size_t(size)), 0x15a393a4u);
}

}  // namespace

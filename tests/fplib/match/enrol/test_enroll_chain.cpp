// The many-sample session over the real listing walk of the adaptive chain:
// one link whose fake verifier places each probe by the reference's tag.
#include "fplib/match/algorithm/chain/chain_fakes.h"
#include "fplib/match/enrol/enrol_fixtures.h"

namespace {

TEST(EnrolWithChain, ListingWalkLinksAndRejectsANearDuplicate)
{
    enrol_test::reset_recorders();
    chain_test::Alg algorithm = chain_test::algorithm_of({chain_test::fake_link()});
    ASSERT_NE(algorithm, nullptr);
    enrol_test::Session s(kv_enroll_create_mpu(algorithm.get(), &kv_default_template_options,
                                               &enrol_test::kFiveSlots, nullptr));
    ASSERT_NE(s, nullptr);
    // Raw scores far above the level-12 threshold; the tag is the x shift.
    chain_test::Tpl first = chain_test::sub(60000, 50);
    chain_test::Tpl second = chain_test::sub(60000, 3);
    chain_test::Tpl third = chain_test::sub(60000, 0);
    uint8_t progress = 0;
    ASSERT_EQ(kv_enroll_add_image(s.get(), nullptr, first.get(), &progress), KV_OK);
    ASSERT_EQ(kv_enroll_add_image(s.get(), nullptr, second.get(), &progress), KV_OK);
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);  // placed 50 pixels on
    EXPECT_EQ(progress, (160 + 50) * 160 * 100 / 87500);
    enrol_test::g_rec.events.clear();
    // Compared with the second sample the third lies 3 pixels on: it repeats it.
    ASSERT_EQ(kv_enroll_add_image(s.get(), nullptr, third.get(), &progress), KV_OK);
    EXPECT_EQ(enrol_test::g_rec.events,
              (std::vector<enrol_test::Event>{{KV_ENROLL_EVENT_BUILT, &kv_default_template_options},
                                              {KV_ENROLL_EVENT_REPEAT, &kv_default_template_options},
                                              {KV_ENROLL_EVENT_DUPLICATE, nullptr}}));
    EXPECT_EQ(kv_enroll_get_progress(s.get()), 2u);

    kv_template* out = nullptr;
    ASSERT_EQ(kv_enroll_finalize(algorithm.get(), s.get(), &out), KV_OK);
    kv_multitemplate* mt = nullptr;
    ASSERT_EQ(kv_multitemplate_read(out, &mt), KV_OK);
    EXPECT_EQ(kv_mt_store_count(mt->store), 2u);
    kv_multitemplate_release(mt);
    kv_template_release(out);
}

}  // namespace

// Out of memory inside the many-sample session: every allocation of an add
// and of a finalisation fails once in turn. The call reports 9 (or gets by
// without the allocation), the session stays usable, and the leak checker
// sees nothing left behind. The test binary wraps malloc, calloc and realloc
// at link time, so the library's own allocations are the ones that fail.
#include <cstdlib>

#include "fplib/match/enrol/enrol_fixtures.h"
#include "support/failing_alloc.h"

using namespace enrol_test;

namespace {

class EnrolAlloc : public ::testing::Test {
protected:
    void SetUp() override { reset_recorders(); }

    // A session with a reference image and two accepted samples linked to
    // each other, ready for a third.
    Session prepared()
    {
        Session s(kv_enroll_create_mpu(algorithm.get(), nullptr, &kFiveSlots, reference.get()));
        if (!s)
            return s;
        kv_enroll_mpu_set_list_walk(s.get(), scripted_walk);
        g_walk = Walk{};
        g_walk.script = {{{0, 900, 1, 40, 0, 0}}, {{1, 950, 1, 40, 10, 0}, {0, 800, 1, 80, 10, 0}}};
        uint8_t progress = 0;
        for (int i = 0; i < 2; ++i)
            if (kv_enroll_add_image(s.get(), nullptr, samples[i].get(), &progress) != KV_OK)
                return nullptr;
        return s;
    }

    Algorithm algorithm = make_algorithm();
    Image reference = make_image(100, 100);
    Image image = make_image(100, 100, 3);
    std::vector<Tpl> samples = [] {
        std::vector<Tpl> v;
        for (uint8_t i = 0; i < 3; ++i)
            v.push_back(stub(i));
        return v;
    }();
};

TEST_F(EnrolAlloc, AddImageLeaksNothing)
{
    long at = 0;
    for (;; ++at) {
        Session s = prepared();
        ASSERT_NE(s, nullptr);
        uint8_t progress = 0;
        failing_alloc::arm(at);
        const kv_status status = kv_enroll_add_image(s.get(), image.get(), nullptr, &progress);
        failing_alloc::disarm();
        if (!failing_alloc::failed()) {
            ASSERT_EQ(status, KV_OK);
            break;
        }
        EXPECT_TRUE(status == KV_OK || status == KV_ERR_NO_MEMORY) << at << ": " << status;
        // Still usable afterwards.
        EXPECT_NE(kv_enroll_add_image(s.get(), nullptr, samples[2].get(), &progress), KV_ERR_NO_MEMORY);
        ASSERT_LT(at, 10000);
    }
    EXPECT_GT(at, 3);  // the wrapped allocator was reached
}

TEST_F(EnrolAlloc, FinalizeLeaksNothing)
{
    Session s = prepared();
    ASSERT_NE(s, nullptr);
    long at = 0;
    for (;; ++at) {
        kv_template* out = nullptr;
        failing_alloc::arm(at);
        const kv_status status = kv_enroll_finalize(algorithm.get(), s.get(), &out);
        failing_alloc::disarm();
        const bool made = out != nullptr;
        kv_template_release(out);
        if (!failing_alloc::failed()) {
            ASSERT_EQ(status, KV_OK);
            break;
        }
        EXPECT_TRUE(status == KV_OK || status == KV_ERR_NO_MEMORY) << at << ": " << status;
        EXPECT_EQ(made, status == KV_OK);
        ASSERT_LT(at, 10000);
    }
    EXPECT_GT(at, 3);  // the wrapped allocator was reached
}

TEST_F(EnrolAlloc, CreationLeaksNothing)
{
    long at = 0;
    for (;; ++at) {
        failing_alloc::arm(at);
        Session s(kv_enroll_create_mpu(algorithm.get(), nullptr, &kFiveSlots, reference.get()));
        failing_alloc::disarm();
        if (!failing_alloc::failed()) {
            ASSERT_NE(s, nullptr);
            break;
        }
        EXPECT_EQ(kv_context_get_item(kv_algorithm_get_context(algorithm.get()), KV_ITEM_ENROLMENT), s.get());
    }
    EXPECT_GT(at, 3);
}

}  // namespace

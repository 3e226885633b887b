// Selection records, the re-admit callbacks and the three selectors.
#include <gtest/gtest.h>

#include "fplib/match/multitemplate/mt_bytes.h"
#include "match/multitemplate/kv_mt_select.h"

using namespace mt_test;

namespace {

struct RecDeleter {
    void operator()(kv_mt_entry* r) const { kv_mt_entry_free(r); }
};
using Rec = std::unique_ptr<kv_mt_entry, RecDeleter>;

class Selectors : public ::testing::Test {
protected:
    // A selected candidate of group g with a counter, lock and points.
    kv_mt_entry* add(uint8_t group, int32_t counter, uint32_t locked = 0,
                     std::vector<kv_mt_point> points = {})
    {
        tpls.push_back(make(79, {static_cast<uint8_t>(recs.size())}));
        recs.emplace_back(kv_mt_entry_create(tpls.back().get()));
        kv_mt_entry* r = recs.back().get();
        r->state = KV_MT_STATE_SELECTED;
        r->group = group;
        r->counter = counter;
        r->locked = locked;
        if (!points.empty()) {
            r->points = static_cast<kv_mt_point*>(std::malloc(points.size() * sizeof(kv_mt_point)));
            std::copy(points.begin(), points.end(), r->points);
            r->point_count = static_cast<uint32_t>(points.size());
        }
        ptrs.push_back(r);
        return r;
    }
    kv_mt_entry* pick(kv_mt_selector_fn fn, std::vector<kv_mt_group_count> groups = {})
    {
        return fn(mt.get(), groups.data(), static_cast<uint32_t>(groups.size()), ptrs.data(),
                  static_cast<uint32_t>(ptrs.size()));
    }
    Mt mt{kv_multitemplate_create(10)};
    std::vector<Tpl> tpls;
    std::vector<Rec> recs;
    std::vector<kv_mt_entry*> ptrs;
};

TEST_F(Selectors, RecordDefaultsAndCallbacks)
{
    kv_mt_entry* r = add(0, 0);
    r->state = KV_MT_STATE_DROPPED;
    EXPECT_EQ(r->key, KV_MT_GLOBAL_KEY);
    EXPECT_EQ(r->stored_group, KV_MT_NO_GROUP);
    EXPECT_EQ(kv_template_get_refcount(tpls.back().get()), 2u);
    kv_mt_default_score_cb(mt.get(), r);
    EXPECT_EQ(r->state, KV_MT_STATE_WAITING);
    mt->running_size = 100;
    kv_mt_size_cb(mt.get(), r);
    EXPECT_EQ(mt->running_size, 100u + 1 + 23);
}

TEST_F(Selectors, HighestTakesTheFirstEligibleOfTheTopCounter)
{
    add(0, 5, 1);  // locked
    add(0, 3);
    kv_mt_entry* first = add(0, 4);
    add(0, 4);
    kv_mt_entry* waiting = add(0, 9);
    waiting->state = KV_MT_STATE_WAITING;
    EXPECT_EQ(pick(kv_mt_select_highest), first);
    first->state = KV_MT_STATE_DROPPED;
    EXPECT_EQ(pick(kv_mt_select_highest), ptrs[3]);
}

TEST_F(Selectors, RandomChoosesAmongTheTopCounterAndRepeatsForTheSameSeed)
{
    add(0, 2);
    add(0, 7);
    add(0, 7, 1);
    add(0, 7);
    add(0, 7);
    std::vector<kv_mt_entry*> seen;
    for (int i = 0; i < 12; ++i) {
        kv_mt_entry* r = pick(kv_mt_select_random);
        ASSERT_TRUE(r == ptrs[1] || r == ptrs[3] || r == ptrs[4]);
        seen.push_back(r);
    }
    mt->random_state = {1, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pick(kv_mt_select_random), seen[i]);
    for (kv_mt_entry* r : ptrs)
        r->locked = 1;
    EXPECT_EQ(pick(kv_mt_select_random), nullptr);
}

TEST_F(Selectors, PruneWeakestKeepsTheLargestCoverage)
{
    // Group 1 is the weakest (count 2 against 3). Removing b leaves c, d
    // and a covering four cells; removing a leaves three (b's cell is one
    // of c's): b goes.
    add(0, 0, 0, {{0, 0}, {0, 25}});              // c: cells (0,0), (0,1)
    add(0, 0, 0, {{45, 45}});                     // d: cell (2,2)
    kv_mt_entry* a = add(1, 0, 0, {{100, 100}});  // a: cell (5,5)
    kv_mt_entry* b = add(1, 0, 0, {{5, 5}});      // b: cell (0,0)
    EXPECT_EQ(pick(kv_multitemplate_prune_weakest, {{0, 3}, {1, 2}}), b);
    // Ties go to the later candidate; a weakest group without candidates gives none.
    b->points[0] = {-100, -100};
    EXPECT_EQ(pick(kv_multitemplate_prune_weakest, {{0, 3}, {1, 2}}), b);
    EXPECT_EQ(pick(kv_multitemplate_prune_weakest, {{0, 3}, {1, 0}, {2, 1}}), nullptr);
    EXPECT_EQ(pick(kv_multitemplate_prune_weakest, {{0, 0}}), nullptr);
    (void)a;
}

}  // namespace

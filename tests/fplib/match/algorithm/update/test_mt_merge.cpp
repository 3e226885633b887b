// The graph side of the template update: point sets, the weakest-group
// selector on them, the merge of a link table into groups, the graph
// strategy with a scripted member walk, and the store rewrite's outcome.
#include <algorithm>

#include "fplib/match/algorithm/update/update_fixtures.h"
#include "match/multitemplate/kv_mt_select.h"

using namespace upd_test;

namespace {

std::vector<std::pair<int, int>> points_of(const kv_mt_entry* r)
{
    std::vector<std::pair<int, int>> out;
    for (uint32_t i = 0; i < r->point_count; ++i)
        out.emplace_back(r->points[i].y, r->points[i].x);
    return out;
}

TEST(PointSets, MinutiaeThenTheGridMovedIntoTheGroupFrame)
{
    Tpl t = minutiae({{10, 20}, {50, 30}}, 100, 80);
    Rec r(kv_mt_entry_create(t.get()));
    ASSERT_EQ(kv_mt_entry_make_points(r.get()), KV_OK);
    auto pts = points_of(r.get());
    ASSERT_EQ(pts.size(), 27u);
    EXPECT_EQ(pts[0], std::make_pair(10, 20));
    EXPECT_EQ(pts[1], std::make_pair(50, 30));
    EXPECT_EQ(pts[2], std::make_pair(0, 0));
    EXPECT_EQ(pts[3], std::make_pair(0, 20));
    EXPECT_EQ(pts[8], std::make_pair(25, 20));  // row 1 (100 / 4), column 1 (80 / 4)
    EXPECT_EQ(pts[26], std::make_pair(100, 80));

    // Translation (5, -3) and a quarter turn: p -> R(-64)(p - t), so
    // (x, y) = (20, 10) becomes (y - t.y, -(x - t.x)) = (13, -15).
    r->group_transform = kv_transform_create(5, -3, 64);
    ASSERT_EQ(kv_mt_entry_make_points(r.get()), KV_OK);
    pts = points_of(r.get());
    ASSERT_EQ(pts.size(), 27u);
    EXPECT_EQ(pts[0], std::make_pair(-15, 13));

    // Templates without minutiae have no points; a crowded record keeps all.
    Tpl k = blob(1);
    Rec none(kv_mt_entry_create(k.get()));
    ASSERT_EQ(kv_mt_entry_make_points(none.get()), KV_OK);
    EXPECT_EQ(none->point_count, 0u);
    std::vector<std::pair<uint16_t, uint16_t>> crowd;
    for (uint16_t i = 0; i < 240; ++i)
        crowd.emplace_back(i % 100, i / 100 * 10);
    Tpl big = minutiae(crowd, 200, 200);
    Rec many(kv_mt_entry_create(big.get()));
    ASSERT_EQ(kv_mt_entry_make_points(many.get()), KV_OK);
    EXPECT_EQ(many->point_count, 265u);
}

class Weakest : public ::testing::Test {
protected:
    kv_mt_entry* add(uint8_t group, std::vector<kv_mt_point> pts)
    {
        tpls.push_back(blob(static_cast<uint8_t>(recs.size())));
        recs.emplace_back(kv_mt_entry_create(tpls.back().get()));
        kv_mt_entry* r = recs.back().get();
        r->state = KV_MT_STATE_SELECTED;
        r->group = group;
        r->points = static_cast<kv_mt_point*>(std::malloc(pts.size() * sizeof(kv_mt_point)));
        std::copy(pts.begin(), pts.end(), r->points);
        r->point_count = static_cast<uint32_t>(pts.size());
        ptrs.push_back(r);
        return r;
    }
    kv_mt_entry* pick(std::vector<kv_mt_group_count> groups)
    {
        return kv_multitemplate_prune_weakest(mt.get(), groups.data(), static_cast<uint32_t>(groups.size()),
                                              ptrs.data(), static_cast<uint32_t>(ptrs.size()));
    }
    Mt mt{kv_multitemplate_create(10)};
    std::vector<Tpl> tpls;
    std::vector<Rec> recs;
    std::vector<kv_mt_entry*> ptrs;
};

TEST_F(Weakest, TheGroupIsJudgedOnItsOwnCandidates)
{
    // Group 1 is the weakest. Removing a leaves b's cell, removing b leaves
    // a's: a tie, so the later (b) goes. Counting group 0's point, which
    // shares a's cell, would have made a the victim.
    add(0, {{5, 5}});
    add(0, {{300, 300}});
    add(1, {{2, 2}});                       // a
    kv_mt_entry* b = add(1, {{100, 100}});  // b
    EXPECT_EQ(pick({{0, 2}, {1, 2}}), b);   // equal counts: the last group is the weakest
    EXPECT_EQ(pick({{0, 3}, {1, 2}}), b);
}

TEST_F(Weakest, CellsTruncateTowardsZero)
{
    // (-5, -5) and (5, 5) share cell (0, 0): removing either of them leaves
    // two cells, removing c only one; of the tied two the later goes.
    add(0, {{-5, -5}});
    kv_mt_entry* b = add(0, {{5, 5}});
    add(0, {{30, 30}});
    EXPECT_EQ(pick({{0, 3}}), b);
}

TEST_F(Weakest, TheVictimLeavesTheMostCoveredCells)
{
    add(2, {{0, 0}, {0, 20}, {0, 40}});
    add(2, {{0, 20}});  // covered by the first: cheapest to lose
    add(2, {{60, 60}});
    EXPECT_EQ(pick({{0, 0}, {1, 5}, {2, 3}}), ptrs[1]);
}

// A scripted member walk: each call reports the results queued for that
// member and may swap a template, as a merging verifier does.
struct Script {
    struct Call {
        uint32_t member, level, count, n;
    };
    std::vector<Call> calls;
    std::vector<std::vector<kv_match_entry>> answers;  // by member
    kv_template* swap_in = nullptr;                    // replaces templates[0] once
    kv_status status = KV_OK;
};
Script* g_script = nullptr;

kv_status scripted_walk(kv_template** templates, uint8_t n, const kv_list*, kv_context*, uint32_t member,
                        uint32_t level, uint8_t* count, kv_match_entry* out, kv_model_list)
{
    Script& s = *g_script;
    s.calls.push_back({member, level, *count, n});
    if (s.swap_in) {
        kv_template_release(templates[0]);
        templates[0] = kv_template_retain(s.swap_in);
        s.swap_in = nullptr;
    }
    uint8_t k = 0;
    if (member < s.answers.size())
        for (const kv_match_entry& e : s.answers[member]) {
            if (k == *count)
                break;
            out[k] = e;
            out[k].transform = kv_transform_retain(e.transform);
            ++k;
        }
    *count = k;
    return s.status;
}

class Graph : public ::testing::Test {
protected:
    void TearDown() override { g_script = nullptr; }
    Tpl a = blob(1), b = blob(2), c = blob(3), d = blob(4), n = blob(9);
    Script script;
};

// Links of a table built by hand: 0 -> 1 (10 px right), 1 -> 2 (7 px down)
// overlap; 2 -> 3 does not. Tree {0, 1, 2} is group 0, 3 stands alone.
TEST_F(Graph, MergeOfALinkTableGroupsByTree)
{
    Mt mt(kv_multitemplate_create(8));
    std::vector<Rec> recs;
    std::vector<kv_mt_entry*> ptrs;
    for (kv_template* t : {a.get(), b.get(), c.get(), d.get()}) {
        recs.emplace_back(kv_mt_entry_create(t));
        ptrs.push_back(recs.back().get());
    }
    Xf right(kv_transform_create(10, 0, 0)), down(kv_transform_create(0, 7, 0));
    std::vector<Link> owned;
    std::vector<kv_mt_link*> table(16, nullptr);
    auto put = [&](uint32_t i, uint32_t j, uint16_t score, uint32_t flag, kv_transform* t) {
        owned.emplace_back(kv_mt_link_create(i, j, score, flag, t));
        table[i * 4 + j] = owned.back().get();
    };
    put(0, 1, 100, 1, right.get());
    put(1, 2, 50, 1, down.get());
    put(2, 3, 900, 0, nullptr);
    uint32_t updated = 0;
    ASSERT_EQ(kv_multitemplate_update_store(mt.get(), table.data(), ptrs.data(), 4, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    ASSERT_EQ(keys_of(mt.get()), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_PLACEMENT), placed(0, 0, 0, 0));
    EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT), placed(-10, 0, 0, 0));
    EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_PLACEMENT), placed(-10, -7, 0, 0));
    EXPECT_EQ(attr(mt.get(), 4, KV_MT_ATTR_PLACEMENT), placed(0, 0, 0, 0));
    for (uint32_t key : {1u, 2u, 3u})
        EXPECT_EQ(attr(mt.get(), key, KV_MT_ATTR_GROUP), Bytes{0});
    EXPECT_EQ(attr(mt.get(), 4, KV_MT_ATTR_GROUP), Bytes{1});

    // The type-80 result reads back with its groups.
    Tpl out(kv_multitemplate_to_template(mt.get(), 1));
    Mt back(kv_multitemplate_create_from_template(out.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->no_groups, 0u);
    EXPECT_EQ(keys_of(back.get()), keys_of(mt.get()));
    EXPECT_EQ(attr(back.get(), 3, KV_MT_ATTR_PLACEMENT), placed(-10, -7, 0, 0));
    EXPECT_EQ(attr(back.get(), 4, KV_MT_ATTR_GROUP), Bytes{1});
}

TEST_F(Graph, TiedLinksAreTakenInRowOrder)
{
    // Three links of one score disagree on where 2 lies; the table is read
    // row by row, so 0 -> 2 (2 px) places it before 1 -> 2 can. A higher
    // score for 1 -> 2 puts it first: 1 becomes the root and 2 lies 5 px off.
    struct Case {
        uint16_t score12;
        int16_t dx2;
    };
    for (const Case& k : {Case{10, -2}, Case{11, -5}}) {
        Mt mt(kv_multitemplate_create(8));
        std::vector<Rec> recs;
        std::vector<kv_mt_entry*> ptrs;
        for (kv_template* t : {a.get(), b.get(), c.get()}) {
            recs.emplace_back(kv_mt_entry_create(t));
            ptrs.push_back(recs.back().get());
        }
        Xf one(kv_transform_create(1, 0, 0)), two(kv_transform_create(2, 0, 0)),
            five(kv_transform_create(5, 0, 0));
        Link l01(kv_mt_link_create(0, 1, 10, 1, one.get())), l02(kv_mt_link_create(0, 2, 10, 1, two.get())),
            l12(kv_mt_link_create(1, 2, k.score12, 1, five.get()));
        std::vector<kv_mt_link*> table = {nullptr,   l01.get(), l02.get(), nullptr, nullptr,
                                          l12.get(), nullptr,   nullptr,   nullptr};
        ASSERT_EQ(kv_multitemplate_update_store(mt.get(), table.data(), ptrs.data(), 3, 0, nullptr), KV_OK);
        EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_PLACEMENT), placed(k.dx2, 0, 0, 0));
    }
}

TEST_F(Graph, UnplacedRecordsAreMatchedThroughTheMemberWalk)
{
    // Two placed entries of group 0, (0, 0) and (4, 0); the new one is
    // matched by the walk: 3 px right of entry 0 (score 500) and, weaker,
    // somewhere else of entry 1 (ignored: both already in the tree).
    Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}, {2, b.get(), placed(4, 0, 0, 0), 0}});
    Xf three(kv_transform_create(3, 0, 0)), far(kv_transform_create(40, 40, 0));
    script.answers = {{}, {}, {{500, 1, three.get(), 0}, {300, 1, far.get(), 1}}};
    g_script = &script;
    uint32_t updated = 0;
    ASSERT_EQ(kv_multitemplate_dynamic_update_with(
                  mt.get(), nullptr, std::vector<kv_template*>{n.get()}.data(), 1, nullptr,
                  KV_MT_UPDATE_MAIN_GROUP_ONLY, &updated, nullptr, scripted_walk),
              KV_OK);
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].member, 2u);
    EXPECT_EQ(script.calls[0].level, 15u);
    EXPECT_EQ(script.calls[0].count, 2u);  // fewer than ten records: all the others
    EXPECT_EQ(script.calls[0].n, 3u);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_PLACEMENT), placed(0, 0, 0, 0));
    EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT), placed(4, 0, 0, 0));
    EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_PLACEMENT), placed(-3, 0, 0, 0));
    for (uint32_t key : {1u, 2u, 3u})
        EXPECT_EQ(attr(mt.get(), key, KV_MT_ATTR_GROUP), Bytes{0});
}

TEST_F(Graph, PlacedEntriesKeepTheirPlacements)
{
    // Placed entries of one group are linked by their placements; the forest
    // rooted at the first gives every one of them its placement back.
    Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0},
                              {2, b.get(), placed(5, -3, 32, 0), 0},
                              {3, c.get(), placed(-20, 9, 250, KV_MT_FLAG_LOCKED), 0},
                              {4, d.get(), placed(7, 7, 0, 0), 1}});
    ASSERT_EQ(kv_multitemplate_dynamic_update_with(mt.get(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                                   nullptr, scripted_walk),
              KV_OK);
    EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT), placed(5, -3, 32, 0));
    EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_PLACEMENT), placed(-20, 9, 250, KV_MT_FLAG_LOCKED));
    // Another stored group is another tree: its root stands at the origin.
    EXPECT_EQ(attr(mt.get(), 4, KV_MT_ATTR_PLACEMENT), placed(0, 0, 0, 0));
    EXPECT_EQ(attr(mt.get(), 4, KV_MT_ATTR_GROUP), Bytes{1});
}

TEST_F(Graph, TheWeakestGroupLosesTheEntryThatCoversLeast)
{
    // One tree at the identity; the grid points of the three records cover
    // the same cells, so their minutiae decide (row 80..99 lies off the
    // grid): A covers cells (4, 0) and (4, 2), B only (4, 0), N (4, 3).
    // Without B the others cover the most: B goes.
    Tpl ta = minutiae({{85, 5}, {85, 45}}), tb = minutiae({{85, 5}}), tn = minutiae({{85, 65}});
    Mt mt = multitemplate(2, {{1, ta.get(), placed(0, 0, 0, 0), 0}, {2, tb.get(), placed(0, 0, 0, 0), 0}});
    script.answers = {{}, {}, {{400, 1, nullptr, 0}}};
    g_script = &script;
    uint32_t updated = 0;
    ASSERT_EQ(kv_multitemplate_dynamic_update_with(mt.get(), nullptr,
                                                   std::vector<kv_template*>{tn.get()}.data(), 1, nullptr, 0,
                                                   &updated, nullptr, scripted_walk),
              KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    EXPECT_EQ(keys_of(mt.get()), (std::vector<uint32_t>{1, 3}));

    // A locked B is no candidate and its points do not count: without A, N
    // adds one cell to the grid's, without N, A adds two: N goes.
    Mt locked = multitemplate(
        2, {{1, ta.get(), placed(0, 0, 0, 0), 0}, {2, tb.get(), placed(0, 0, 0, KV_MT_FLAG_LOCKED), 0}});
    ASSERT_EQ(kv_multitemplate_dynamic_update_with(locked.get(), nullptr,
                                                   std::vector<kv_template*>{tn.get()}.data(), 1, nullptr, 0,
                                                   &updated, nullptr, scripted_walk),
              KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_REWRITTEN);
    EXPECT_EQ(keys_of(locked.get()), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Graph, TemplatesSwappedByTheWalkAreStoredAgainUnderTheirKeys)
{
    Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}, {2, b.get(), placed(0, 0, 0, 0), 1}});
    Tpl merged = blob(77);
    script.swap_in = merged.get();
    script.answers = {{}, {}, {{500, 1, nullptr, 0}}};
    g_script = &script;
    ASSERT_EQ(kv_multitemplate_dynamic_update_with(mt.get(), nullptr,
                                                   std::vector<kv_template*>{n.get()}.data(), 1, nullptr, 0,
                                                   nullptr, nullptr, scripted_walk),
              KV_OK);
    EXPECT_EQ(script.calls[0].level, 12u);
    EXPECT_EQ(key_of_tag(mt.get(), 77), 1u);
    EXPECT_EQ(key_of_tag(mt.get(), 1), 0u);
    EXPECT_EQ(kv_mt_store_count(mt->store), 3u);
    EXPECT_GE(mt->store->next_key, 4u);
}

TEST_F(Graph, WalkFailuresArePassedOn)
{
    Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}});
    const Bytes before = serialised(mt.get());
    Xf t(kv_transform_create(1, 1, 0));
    script.answers = {{}, {{500, 1, t.get(), 0}}};
    script.status = 21;
    g_script = &script;
    EXPECT_EQ(kv_multitemplate_dynamic_update_with(mt.get(), nullptr,
                                                   std::vector<kv_template*>{n.get()}.data(), 1, nullptr, 0,
                                                   nullptr, nullptr, scripted_walk),
              21);
    EXPECT_EQ(serialised(mt.get()), before);
}

TEST(StoreRewrite, UpdatedCodeRanksNewActiveOverNewInactiveOverRewritten)
{
    Tpl a = blob(1), x = blob(7), y = blob(8);
    struct Spec {
        uint8_t kind, state, group;
    };
    struct Case {
        std::vector<Spec> recs;
        uint32_t flags;
        uint32_t expected;
    };
    const Spec existing{KV_MT_KIND_PLACED, KV_MT_STATE_SELECTED, 0};
    const Spec fresh_main{KV_MT_KIND_NEW, KV_MT_STATE_SELECTED, 0};
    const Spec fresh_side{KV_MT_KIND_NEW, KV_MT_STATE_SELECTED, 1};
    const Spec fresh_dropped{KV_MT_KIND_NEW, KV_MT_STATE_DROPPED, KV_MT_NO_GROUP};
    const std::vector<Case> cases = {
        {{existing, fresh_side, fresh_main}, 1, KV_MT_UPDATED_ACTIVE},
        {{existing, fresh_side}, 1, KV_MT_UPDATED_INACTIVE},
        {{existing, fresh_dropped}, 1, KV_MT_UPDATED_REWRITTEN},
        {{fresh_dropped}, 0, 42},  // nothing to say: left as it was
        {{fresh_side}, 5, 42},     // removed outside the main group
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}});
        std::vector<Rec> recs;
        std::vector<kv_mt_entry*> ptrs;
        for (const Spec& s : cases[i].recs) {
            recs.emplace_back(
                kv_mt_entry_create(s.kind == KV_MT_KIND_NEW ? (s.group ? y.get() : x.get()) : a.get()));
            kv_mt_entry* r = recs.back().get();
            r->kind = s.kind;
            r->state = s.state;
            r->group = s.group;
            if (s.kind != KV_MT_KIND_NEW)
                r->key = 1;
            ptrs.push_back(r);
        }
        uint32_t updated = 42;
        ASSERT_EQ(kv_mt_store_rewrite(mt->store, ptrs.data(), static_cast<uint32_t>(ptrs.size()),
                                      cases[i].flags, &updated),
                  KV_OK);
        EXPECT_EQ(updated, cases[i].expected);
    }
}

}  // namespace

// The template update: its refusals, the append strategy and the grouping
// strategy with the counter selectors, the update flags, the size limit and
// the update mode.
#include "core/kv_container.h"
#include "fplib/match/algorithm/update/update_fixtures.h"

using namespace upd_test;

namespace {

kv_status update(kv_multitemplate* mt, std::vector<kv_template*> news, uint32_t flags = 0,
                 uint32_t* updated = nullptr, kv_context* context = nullptr)
{
    // news.data() may be null when the vector is empty; the count passed with it is then 0, so no
    // pointer is read.
    return kv_multitemplate_dynamic_update(mt, nullptr, news.data(), static_cast<uint32_t>(news.size()),
                                           context, flags, updated, nullptr);
}

// Each block builds its own multi-template, so a refusal in one block cannot leave state that
// changes the next.
TEST(DynamicUpdate, Refusals)
{
    Tpl a = blob(1), b = blob(2), n = blob(9);
    // Seeded with 7 rather than 0 so the check below proves the call really wrote
    // KV_MT_UPDATED_NONE instead of leaving the variable alone.
    uint32_t updated = 7;

    // Not updatable: nothing changes, not even the bytes.
    Mt fixed = multitemplate(4, {{1, a.get(), placed(0, 0, 0, 0), 0}});
    // With updatable cleared the call still reports KV_OK; the serialised bytes taken before and
    // after show that no entry, attribute or counter moved.
    fixed->updatable = 0;
    const Bytes before = serialised(fixed.get());
    EXPECT_EQ(update(fixed.get(), {n.get()}, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_NONE);
    EXPECT_EQ(serialised(fixed.get()), before);

    // More than 255 new sub-templates.
    Mt mt = multitemplate(4, {{1, a.get(), placed(0, 0, 0, 0), 0}});
    // 256 copies of one pointer is one past the 255 limit, and the refusal comes as
    // KV_ERR_WRONG_TYPE; a single null among the inputs is KV_ERR_BAD_ARGUMENT instead.
    std::vector<kv_template*> many(256, n.get());
    EXPECT_EQ(update(mt.get(), many), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(update(mt.get(), {n.get(), nullptr}), KV_ERR_BAD_ARGUMENT);

    // The graph strategy has nothing to link.
    Mt empty(kv_multitemplate_create(4));
    // An empty multi-template with no inputs is refused. Compare the pass test at the end, where
    // an empty input list on a filled store succeeds.
    EXPECT_EQ(update(empty.get(), {}), KV_ERR_BAD_ARGUMENT);

    // An entry without placement record is malformed.
    Mt bare = multitemplate(4, {{1, a.get(), placed(0, 0, 0, 0), 0}, {2, b.get(), std::nullopt, 0}});
    // Choosing a counter selector puts the update on the grouping strategy, which needs a
    // placement record on every entry, so entry 2 without one is reported as malformed.
    kv_multitemplate_use_random_selector(bare.get());
    EXPECT_EQ(update(bare.get(), {n.get()}), KV_ERR_MALFORMED);

    // A type-80 input that does not read passes the reader's status on.
    const uint8_t junk[] = {'K', 'V', 'M', 'T', 0, 9, 0, 0};
    // The bytes are handed over as they stand, and the update returns KV_ERR_MALFORMED without
    // touching mt.
    Tpl bad(kv_template_create(KV_TEMPLATE_MULTI, junk, sizeof junk));
    EXPECT_EQ(update(mt.get(), {bad.get()}), KV_ERR_MALFORMED);
}

TEST(DynamicUpdate, TypeEightyInputsBringAllTheirEntries)
{
    Tpl a = blob(1), x = blob(20), y = blob(21);
    Mt inner = multitemplate(
        4, {{5, x.get(), std::nullopt, std::nullopt}, {6, y.get(), std::nullopt, std::nullopt}});
    // The inner store is serialised into one template, so a single input pointer carries both of
    // its entries.
    Tpl packed(kv_multitemplate_to_template(inner.get(), 0));
    Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}});
    kv_multitemplate_use_highest_selector(mt.get());
    uint32_t updated = 0;
    ASSERT_EQ(update(mt.get(), {packed.get()}, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    // One stored entry plus the two unpacked ones gives 3, well inside the capacity of 8, and both
    // tags can be found by key_of_tag, which gives 0 for a missing tag.
    EXPECT_EQ(kv_mt_store_count(mt->store), 3u);
    EXPECT_NE(key_of_tag(mt.get(), 20), 0u);
    EXPECT_NE(key_of_tag(mt.get(), 21), 0u);
}

TEST(DynamicUpdate, AppendStrategy)
{
    Tpl a = blob(1), b = blob(2), n1 = blob(10), n2 = blob(11);
    uint32_t updated = 7;

    // Full: nothing is added and that is no failure.
    Mt full = multitemplate(
        2, {{1, a.get(), std::nullopt, std::nullopt}, {2, b.get(), std::nullopt, std::nullopt}});
    // no_groups set selects the append strategy; the capacity of 2 is already used by keys 1 and
    // 2.
    full->no_groups = 1;
    EXPECT_EQ(update(full.get(), {n1.get()}, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_NONE);
    EXPECT_EQ(keys_of(full.get()), (std::vector<uint32_t>{1, 2}));

    // Room for both, but the second addition passes max_size and is taken out.
    Mt sized = multitemplate(5, {{1, a.get(), std::nullopt, std::nullopt}});
    sized->no_groups = 1;
    // The size with one extra entry is measured by adding it under a spare key and removing it
    // again. Used as max_size, it leaves room for exactly one addition.
    ASSERT_EQ(kv_mt_store_add_entry(sized->store, 50, n1.get()), KV_OK);
    const uint32_t with_one = kv_multitemplate_serialized_size(sized->store);
    ASSERT_EQ(kv_mt_store_remove_entry(sized->store, 50), KV_OK);
    sized->max_size = with_one;
    EXPECT_EQ(update(sized.get(), {n1.get(), n2.get()}, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    // The original entry plus n1 make 2; n2 pushed the size past max_size and was taken out again,
    // so tag 11 resolves to key 0.
    EXPECT_EQ(kv_mt_store_count(sized->store), 2u);
    EXPECT_NE(key_of_tag(sized.get(), 10), 0u);
    EXPECT_EQ(key_of_tag(sized.get(), 11), 0u);

    // Ending empty is a failure.
    Mt empty(kv_multitemplate_create(0));
    empty->no_groups = 1;
    // With capacity 0 nothing can be kept, and the raw status 19 is what the call returns.
    EXPECT_EQ(update(empty.get(), {n1.get()}), 19);
}

// Each blob's argument doubles as the tag that key_of_tag searches for, e.g. n is found by tag 9.
struct Grouping : ::testing::Test {
    Tpl a = blob(1), b = blob(2), c = blob(3), d = blob(4), n = blob(9);
};

TEST_F(Grouping, NewSubTemplateJoinsTheLowestGroupAtTheOrigin)
{
    // Entry 1 sits in group 3 at (4,4) and entry 2 in group 2 at the origin. The new entry takes
    // the next key, 3, joins group 2, the lower one, and gets placement (0,0,0,0) rather than
    // entry 1's offset.
    Mt mt = multitemplate(8, {{1, a.get(), placed(4, 4, 0, 0), 3}, {2, b.get(), placed(0, 0, 0, 0), 2}});
    kv_multitemplate_use_random_selector(mt.get());
    uint32_t updated = 0;
    ASSERT_EQ(update(mt.get(), {n.get()}, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
    const uint32_t key = key_of_tag(mt.get(), 9);
    EXPECT_EQ(key, 3u);
    EXPECT_EQ(attr(mt.get(), key, KV_MT_ATTR_GROUP), Bytes{2});
    EXPECT_EQ(attr(mt.get(), key, KV_MT_ATTR_PLACEMENT), placed(0, 0, 0, 0));
}

TEST_F(Grouping, InactiveEntriesTakeFreshGroupsAndGoFirst)
{
    // Two inactive entries get groups 3 and 4 after the highest stored group 2
    // and stay inactive under flags 1.
    Mt kept = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0},
                                {2, b.get(), placed(0, 0, 0, KV_MT_FLAG_INACTIVE), std::nullopt},
                                {3, c.get(), placed(0, 0, 0, 0), 2},
                                {4, d.get(), placed(0, 0, 0, KV_MT_FLAG_INACTIVE), std::nullopt}});
    kv_multitemplate_use_random_selector(kept.get());
    // The inactive entries are numbered in key order: key 2 gets group 3 and key 4 gets group 4.
    // Byte 5 of the six-byte placement holds the flag bits.
    ASSERT_EQ(update(kept.get(), {n.get()}, KV_MT_UPDATE_MAIN_GROUP_ONLY), KV_OK);
    EXPECT_EQ(attr(kept.get(), 2, KV_MT_ATTR_GROUP), Bytes{3});
    EXPECT_EQ(attr(kept.get(), 4, KV_MT_ATTR_GROUP), Bytes{4});
    EXPECT_EQ(attr(kept.get(), 2, KV_MT_ATTR_PLACEMENT)[5], KV_MT_FLAG_INACTIVE);

    // At capacity the inactive entry (counter 2) is the one that goes, for
    // both counter selectors.
    for (auto use : {kv_multitemplate_use_random_selector, kv_multitemplate_use_highest_selector}) {
        // Capacity 3 is full. The new template takes key 4 and entry 3, the only inactive one, is
        // the one removed, so the active keys 1 and 2 are kept.
        Mt mt = multitemplate(3, {{1, a.get(), placed(0, 0, 0, 0), 0},
                                  {2, b.get(), placed(0, 0, 0, 0), 0},
                                  {3, c.get(), placed(0, 0, 0, KV_MT_FLAG_INACTIVE), std::nullopt}});
        use(mt.get());
        uint32_t updated = 0;
        ASSERT_EQ(update(mt.get(), {n.get()}, 0, &updated), KV_OK);
        EXPECT_EQ(updated, KV_MT_UPDATED_ACTIVE);
        EXPECT_EQ(keys_of(mt.get()), (std::vector<uint32_t>{1, 2, 4}));
    }
}

TEST_F(Grouping, ModeFourReplacesTheMatchedEntryFirst)
{
    Mt mt = multitemplate(3, {{1, a.get(), placed(0, 0, 0, 0), 0},
                              {2, b.get(), placed(0, 0, 0, 0), 0},
                              {3, c.get(), placed(0, 0, 0, 0), 0}});
    // Mode 4 with replace key 2 removes entry 2 for the new template, even though the selector
    // would pick from all three.
    kv_multitemplate_set_select_mode(mt.get(), 4);
    kv_multitemplate_set_replace_key(mt.get(), 2);
    ASSERT_EQ(update(mt.get(), {n.get()}), KV_OK);
    EXPECT_EQ(keys_of(mt.get()), (std::vector<uint32_t>{1, 3, 4}));
}

TEST_F(Grouping, RandomSelectorRepeatsItsVictimForTheSameNewestTemplate)
{
    Tpl e = blob(5), f = blob(6);
    Mt first = multitemplate(5, {{1, a.get(), placed(0, 0, 0, 0), 0},
                                 {2, b.get(), placed(0, 0, 0, 0), 0},
                                 {3, c.get(), placed(0, 0, 0, 0), 0},
                                 {4, d.get(), placed(0, 0, 0, 0), 0},
                                 {5, e.get(), placed(0, 0, 0, 0), 0}});
    kv_multitemplate_set_select_mode(first.get(), 2);
    // The clone starts from identical entries, and its random_state is then set to different
    // values.
    Mt second(kv_multitemplate_clone(first.get()));
    kv_multitemplate_set_select_mode(second.get(), 2);
    second->random_state = {12345, 678};  // the seed comes from the template, not the state
    Tpl n2 = blob(9);                     // same bytes, another object
    // Two inputs arrive in a full store of 5, so two entries go and the count stays 5. Identical
    // key sets in both copies show that the victims follow the newest template's bytes, since n
    // and n2 hold equal bytes.
    ASSERT_EQ(update(first.get(), {f.get(), n.get()}), KV_OK);
    ASSERT_EQ(update(second.get(), {f.get(), n2.get()}), KV_OK);
    EXPECT_EQ(kv_mt_store_count(first->store), 5u);
    EXPECT_EQ(keys_of(first.get()), keys_of(second.get()));
}

TEST_F(Grouping, PlacementsAndLockedBitsSurvive)
{
    const Bytes where = placed(-7, 12, 200, KV_MT_FLAG_LOCKED);
    // Entry 1 is in group 1 and entry 2 in group 0, so group 0 is the main group and entry 1 lies
    // outside it.
    Mt mt = multitemplate(
        8, {{1, a.get(), where, 1},
            {2, b.get(), placed(3, 0, 0, KV_MT_FLAG_LOCKED), 0},
            {3, c.get(), placed(0, 0, 0, KV_MT_FLAG_INACTIVE | KV_MT_FLAG_LOCKED), std::nullopt}});
    kv_multitemplate_use_random_selector(mt.get());
    uint32_t updated = 0;
    // Under MAIN_GROUP_ONLY, entry 1 keeps its (-7,12,200) placement and its locked bit and gains
    // the inactive bit. Entry 3, already inactive, is given group 2, one past the highest stored
    // group 1.
    ASSERT_EQ(update(mt.get(), {n.get()}, KV_MT_UPDATE_MAIN_GROUP_ONLY, &updated), KV_OK);
    EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_PLACEMENT),
              placed(-7, 12, 200, KV_MT_FLAG_LOCKED | KV_MT_FLAG_INACTIVE));
    EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT), placed(3, 0, 0, KV_MT_FLAG_LOCKED));
    EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_PLACEMENT),
              placed(0, 0, 0, KV_MT_FLAG_INACTIVE | KV_MT_FLAG_LOCKED));
    EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_GROUP), Bytes{2});

    // Run again: the locked and inactive bits stay. An inactive entry has no
    // placement to keep: it stands at the origin of its own group.
    Tpl m = blob(10);
    // Entry 1 is now inactive, so it moves to the origin of a group of its own. Its placement
    // becomes zeros and only its flag bits remain.
    ASSERT_EQ(update(mt.get(), {m.get()}, KV_MT_UPDATE_MAIN_GROUP_ONLY), KV_OK);
    EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_PLACEMENT),
              placed(0, 0, 0, KV_MT_FLAG_LOCKED | KV_MT_FLAG_INACTIVE));
    EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT), placed(3, 0, 0, KV_MT_FLAG_LOCKED));
    EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_PLACEMENT),
              placed(0, 0, 0, KV_MT_FLAG_INACTIVE | KV_MT_FLAG_LOCKED));
}

TEST_F(Grouping, FlagsDecideTheFateOfEntriesOutsideTheMainGroup)
{
    struct Case {
        uint32_t flags;
        bool kept;
        uint8_t flag_bits;
    };
    // Entry 2 is in group 1, outside the main group 0. Flags 0 keep it unchanged. MAIN_GROUP_ONLY
    // keeps it but marks it inactive. Adding REMOVE_OUTSIDE deletes it. REMOVE_OUTSIDE alone has
    // no effect.
    for (const Case& k : {Case{0, true, 0}, Case{KV_MT_UPDATE_MAIN_GROUP_ONLY, true, KV_MT_FLAG_INACTIVE},
                          Case{KV_MT_UPDATE_MAIN_GROUP_ONLY | KV_MT_UPDATE_REMOVE_OUTSIDE, false, 0},
                          Case{KV_MT_UPDATE_REMOVE_OUTSIDE, true, 0}}) {
        SCOPED_TRACE(k.flags);
        Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}, {2, b.get(), placed(0, 0, 0, 0), 1}});
        kv_multitemplate_use_highest_selector(mt.get());
        ASSERT_EQ(update(mt.get(), {n.get()}, k.flags), KV_OK);
        EXPECT_EQ(kv_mt_store_find_item(mt->store, 2) != nullptr, k.kept);
        if (k.kept) {
            EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT)[5], k.flag_bits);
        }
        // In every case entry 1 stays active, and the new entry, key 3, lands in group 0.
        EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_PLACEMENT)[5], 0);
        EXPECT_EQ(attr(mt.get(), 3, KV_MT_ATTR_GROUP), Bytes{0});
    }
}

TEST_F(Grouping, NewEntriesLockedUnderFlagTwo)
{
    Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}});
    kv_multitemplate_use_highest_selector(mt.get());
    // LOCK_NEW sets the locked bit only on the entry just added (key 2); the existing entry 1
    // keeps its flag byte at 0.
    ASSERT_EQ(update(mt.get(), {n.get()}, KV_MT_UPDATE_LOCK_NEW), KV_OK);
    EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT)[5], KV_MT_FLAG_LOCKED);
    EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_PLACEMENT)[5], 0);
}

TEST_F(Grouping, RunningSizeCountsTheGlobalsAndEveryEntry)
{
    // 39 + 3 x (4 + 23) = 120 holds all three; one byte less drops one.
    struct Case {
        uint32_t max_size;
        uint32_t left;
        kv_status status;
    };
    // Two entries take 39 + 2 x 27 = 93 bytes, so 93 still holds two and 92 holds only one (66
    // bytes). Each case still returns KV_OK; the size limit only removes entries.
    for (const Case& k : {Case{120, 3, KV_OK}, Case{119, 2, KV_OK}, Case{93, 2, KV_OK}, Case{92, 1, KV_OK}}) {
        SCOPED_TRACE(k.max_size);
        Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}, {2, b.get(), placed(0, 0, 0, 0), 0}});
        kv_multitemplate_use_highest_selector(mt.get());
        mt->max_size = k.max_size;
        ASSERT_EQ(update(mt.get(), {n.get()}), k.status);
        EXPECT_EQ(kv_mt_store_count(mt->store), k.left);
    }
    // Locked entries alone above the limit: no candidate is left.
    Mt locked = multitemplate(8, {{1, a.get(), placed(0, 0, 0, KV_MT_FLAG_LOCKED), 0},
                                  {2, b.get(), placed(0, 0, 0, KV_MT_FLAG_LOCKED), 0}});
    kv_multitemplate_use_highest_selector(locked.get());
    // Both stored entries are locked, so at 92 bytes none of them can be given up to make room,
    // and the update fails.
    locked->max_size = 92;
    EXPECT_EQ(update(locked.get(), {n.get()}), KV_ERR_FAILURE);
}

TEST_F(Grouping, UpdateModeMarksNewEntriesOnlyWithinTheQualityAndAreaLimits)
{
    Context ctx(kv_context_retain_or_create(nullptr));
    // The update mode is read from the context, so the context is passed to the update in each
    // case.
    ASSERT_EQ(kv_params_set_int(ctx.get(), KV_DYNUPDATE_MODE, 1), KV_OK);
    struct Case {
        int32_t quality, area;
        uint8_t flag_bits;
    };
    // The entry is marked while quality stays at or below 60 and area at or below 75, including 0
    // and 0. Raising either value by one, to 61 or 76, leaves the flag byte at 0.
    for (const Case& k : {Case{60, 75, KV_MT_FLAG_UPDATE_MODE}, Case{0, 0, KV_MT_FLAG_UPDATE_MODE},
                          Case{61, 75, 0}, Case{60, 76, 0}}) {
        SCOPED_TRACE(testing::Message() << k.quality << " " << k.area);
        Mt mt = multitemplate(8, {{1, a.get(), placed(0, 0, 0, 0), 0}});
        kv_multitemplate_use_highest_selector(mt.get());
        kv_multitemplate_set_quality(mt.get(), k.quality);
        kv_multitemplate_set_area(mt.get(), k.area);
        ASSERT_EQ(update(mt.get(), {n.get()}, 0, nullptr, ctx.get()), KV_OK);
        EXPECT_EQ(attr(mt.get(), 2, KV_MT_ATTR_PLACEMENT)[5], k.flag_bits);
    }
    // An empty multi-template's first entries are never marked.
    Mt fresh(kv_multitemplate_create(8));
    kv_multitemplate_use_highest_selector(fresh.get());
    ASSERT_EQ(update(fresh.get(), {n.get()}, 0, nullptr, ctx.get()), KV_OK);
    EXPECT_EQ(attr(fresh.get(), 1, KV_MT_ATTR_PLACEMENT)[5], 0);
}

TEST_F(Grouping, APassOverOnePartStripsContainersAndAdmitsThemAgain)
{
    // One pass keeps at most one entry with a keypoint part: the first
    // container gives up that part only and stays with its other part.
    Tpl grid66(kv_template_create(KV_TEMPLATE_EHM_GRID, "\x11\x22", 2));
    // Each combination joins a keypoint blob with the grid template into a container, which is
    // checked before it is used.
    Tpl both1(kv_template_combine(a.get(), grid66.get()));
    Tpl both2(kv_template_combine(b.get(), grid66.get()));
    ASSERT_EQ(kv_template_get_type(both1.get()), KV_TEMPLATE_CONTAINER);
    Mt mt = multitemplate(8,
                          {{1, both1.get(), placed(0, 0, 0, 0), 0}, {2, both2.get(), placed(0, 0, 0, 0), 0}});
    kv_multitemplate_use_highest_selector(mt.get());
    const kv_mt_pass_spec pass{KV_TEMPLATE_KEYPOINTS, 1};
    ASSERT_EQ(kv_multitemplate_set_passes(mt.get(), &pass, 1), KV_OK);
    uint32_t updated = 0;
    // No new templates are given, yet the pass still runs and rewrites the stored entries, so the
    // result is KV_MT_UPDATED_REWRITTEN and both keys remain.
    ASSERT_EQ(update(mt.get(), {}, 0, &updated), KV_OK);
    EXPECT_EQ(updated, KV_MT_UPDATED_REWRITTEN);
    ASSERT_EQ(keys_of(mt.get()).size(), 2u);
    Tpl first(kv_mt_store_find_retain(mt->store, 1));
    Tpl second(kv_mt_store_find_retain(mt->store, 2));
    EXPECT_FALSE(kv_template_has_part(first.get(), KV_TEMPLATE_KEYPOINTS));
    EXPECT_TRUE(kv_template_has_part(first.get(), KV_TEMPLATE_EHM_GRID));
    EXPECT_TRUE(kv_template_has_part(second.get(), KV_TEMPLATE_KEYPOINTS));
    EXPECT_EQ(attr(mt.get(), 1, KV_MT_ATTR_GROUP), Bytes{0});
}

}  // namespace

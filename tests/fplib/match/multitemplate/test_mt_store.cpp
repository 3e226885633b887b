// The attribute store: keys, automatic keys, capacity, records and the
// enumerations over them.
#include <gtest/gtest.h>

#include "fplib/match/multitemplate/mt_bytes.h"

using namespace mt_test;

namespace {

class MtStore : public ::testing::Test {
protected:
    Store s{kv_mt_store_create()};
    Tpl a = make(79, {1});
    Tpl b = make(67, {2});
};

// Adding under an explicit key moves next_key one past that key (10 gives 11) and retains the
// template, so a's count goes from 1 to 2. A taken key, the global key or a null template is
// refused, and a refused add leaves b unretained at 1. Count on a null store is 0.
TEST_F(MtStore, AddEntryRefusesTakenAndReservedKeys)
{
    EXPECT_EQ(s->next_key, 1u);
    EXPECT_EQ(kv_mt_store_add_entry(s.get(), 10, a.get()), KV_OK);
    EXPECT_EQ(s->next_key, 11u);
    EXPECT_EQ(kv_template_get_refcount(a.get()), 2u);
    EXPECT_EQ(kv_mt_store_add_entry(s.get(), 10, b.get()), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_mt_store_add_entry(s.get(), KV_MT_GLOBAL_KEY, b.get()), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_mt_store_add_entry(s.get(), 11, nullptr), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_mt_store_count(s.get()), 1u);
    EXPECT_EQ(kv_template_get_refcount(b.get()), 1u);
    EXPECT_EQ(kv_mt_store_count(nullptr), 0u);
}

// The same template fills all 255 slots, and each add retains it once. A full store answers
// KV_ERR_WRONG_TYPE for both explicit and automatic keys. The automatic form also zeroes its out
// key, here from 7 to 0. The cap is on the entry count, not on key values, so after one removal
// key 256 is accepted.
TEST_F(MtStore, HoldsAtMost255Entries)
{
    for (uint32_t k = 1; k <= 255; ++k)
        ASSERT_EQ(kv_mt_store_add_entry(s.get(), k, a.get()), KV_OK);
    EXPECT_EQ(kv_mt_store_add_entry(s.get(), 256, a.get()), KV_ERR_WRONG_TYPE);
    uint32_t key = 7;
    EXPECT_EQ(kv_mt_store_add_entry_auto(s.get(), a.get(), &key), KV_ERR_WRONG_TYPE);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(kv_mt_store_count(s.get()), 255u);
    EXPECT_EQ(kv_mt_store_remove_entry(s.get(), 100), KV_OK);
    EXPECT_EQ(kv_mt_store_add_entry(s.get(), 256, a.get()), KV_OK);
}

TEST_F(MtStore, AutomaticKeyComparesKeysAsSigned)
{
    // Each case expects the larger of next_key and (largest key read as a signed 32-bit value) +
    // 1. For example, with {0xFFFFFFFF, 5} and next_key 1 the largest signed key is 5, so 6. With
    // only 0xFFFFFFFF it is -1 + 1 = 0, so next_key 1 wins.
    const struct {
        const char* name;
        std::vector<uint32_t> keys;
        uint32_t next_key;
        uint32_t expected;
    } cases[] = {
        {"empty store", {}, 1, 1},
        {"after the largest key", {3, 9, 4}, 2, 10},
        {"next_key ahead of the keys", {3}, 20, 20},
        {"0xFFFFFFFF counts as -1", {0xFFFFFFFF, 5}, 1, 6},
        {"only 0xFFFFFFFF", {0xFFFFFFFF}, 1, 1},
    };
    for (const auto& c : cases) {
        Store st(kv_mt_store_create());
        for (uint32_t k : c.keys)
            ASSERT_EQ(kv_mt_store_add_entry(st.get(), k, a.get()), KV_OK);
        // next_key is overwritten after the adds because add_entry has already moved it past each
        // key it stored.
        st->next_key = c.next_key;
        uint32_t key = 0;
        EXPECT_EQ(kv_mt_store_add_entry_auto(st.get(), b.get(), &key), KV_OK) << c.name;
        EXPECT_EQ(key, c.expected) << c.name;
        EXPECT_EQ(st->next_key, c.expected + 1) << c.name;
    }
}

TEST_F(MtStore, RecordsPerList)
{
    ASSERT_EQ(kv_mt_store_add_entry(s.get(), 4, a.get()), KV_OK);
    // Records attach only to an existing entry or to the global key, which needs no add_entry. A
    // record id already present under that key is refused, not replaced.
    EXPECT_EQ(kv_mt_store_add(s.get(), 5, 1, "ab", 2), KV_MT_NO_SUCH);
    EXPECT_EQ(kv_mt_store_add(s.get(), 4, 1, "ab", 2), KV_OK);
    EXPECT_EQ(kv_mt_store_add(s.get(), 4, 1, "cd", 2), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_mt_store_add(s.get(), 4, 2, "e", 1), KV_OK);
    EXPECT_EQ(kv_mt_store_add(s.get(), KV_MT_GLOBAL_KEY, 1, "g", 1), KV_OK);
    // Records are prepended.
    EXPECT_EQ(ids_of(s.get(), 4), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(attr(s.get(), 4, 1), (Bytes{'a', 'b'}));
    EXPECT_EQ(attr(s.get(), KV_MT_GLOBAL_KEY, 1), (Bytes{'g'}));
    // The 9 is a marker: a failed lookup must reset the length to 0.
    uint16_t n = 9;
    EXPECT_EQ(kv_mt_store_lookup(s.get(), 4, 3, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kv_mt_store_remove(s.get(), 4, 3), KV_MT_NO_SUCH);
    EXPECT_EQ(kv_mt_store_remove(s.get(), 5, 1), KV_MT_NO_SUCH);
    EXPECT_EQ(kv_mt_store_remove(s.get(), 4, 2), KV_OK);
    EXPECT_EQ(ids_of(s.get(), 4), (std::vector<uint32_t>{1}));
    // An empty record is present.
    EXPECT_EQ(kv_mt_store_add(s.get(), 4, 8, nullptr, 0), KV_OK);
    EXPECT_NE(kv_mt_store_lookup(s.get(), 4, 8, &n), nullptr);
    EXPECT_EQ(n, 0);

    // copy_attribute checks the source record first. A missing source record returns KV_OK with
    // nothing copied, even when the destination lacks the entry. A present record needs the
    // destination entry (otherwise KV_MT_NO_SUCH) and a free id (otherwise KV_ERR_BAD_ARGUMENT on
    // the second copy).
    Store other(kv_mt_store_create());
    EXPECT_EQ(kv_mt_store_copy_attribute(s.get(), other.get(), 4, 1), KV_MT_NO_SUCH);
    EXPECT_EQ(kv_mt_store_copy_attribute(s.get(), other.get(), 4, 6), KV_OK);  // absent: nothing to do
    ASSERT_EQ(kv_mt_store_add_entry(other.get(), 4, b.get()), KV_OK);
    EXPECT_EQ(kv_mt_store_copy_attribute(s.get(), other.get(), 4, 1), KV_OK);
    EXPECT_EQ(kv_mt_store_copy_attribute(s.get(), other.get(), 4, 1), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(attr(other.get(), 4, 1), (Bytes{'a', 'b'}));
    EXPECT_EQ(kv_mt_store_copy_attribute(s.get(), other.get(), KV_MT_GLOBAL_KEY, 1), KV_OK);
    EXPECT_EQ(attr(other.get(), KV_MT_GLOBAL_KEY, 1), (Bytes{'g'}));
}

TEST_F(MtStore, EnumerationAndLookup)
{
    for (uint32_t k : {30u, 10u, 20u})
        ASSERT_EQ(kv_mt_store_add_entry(s.get(), k, k == 10 ? b.get() : a.get()), KV_OK);
    std::vector<uint32_t> keys;
    // KV_MT_GLOBAL_KEY starts the walk. Each call returns the key after the one given, in
    // insertion order rather than key order, and an unknown key such as 99 ends it with 0.
    uint32_t key = KV_MT_GLOBAL_KEY;
    while (kv_mt_store_next_key(s.get(), &key))
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{30, 10, 20}));
    key = 99;
    EXPECT_EQ(kv_mt_store_next_key(s.get(), &key), 0);

    uint32_t nth_key = 0;
    // get_nth counts from 0 in insertion order and hands back a retained template, so it is
    // wrapped to release it. Past the end it returns null and sets the key to 0.
    Tpl second(kv_mt_store_get_nth(s.get(), 1, &nth_key));
    EXPECT_EQ(second.get(), b.get());
    EXPECT_EQ(nth_key, 10u);
    EXPECT_EQ(kv_mt_store_get_nth(s.get(), 3, &nth_key), nullptr);
    EXPECT_EQ(nth_key, 0u);
    EXPECT_EQ(kv_mt_store_find_retain(s.get(), 11), nullptr);

    Tpl c = make(77, {3});
    // replace_template validates the template before the key. Before the swap b is held three
    // times: by the fixture, the store and `second`. Dropping the store's hold leaves 2, while c
    // gains the store's reference.
    EXPECT_EQ(kv_mt_store_replace_template(s.get(), nullptr, 10), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_mt_store_replace_template(s.get(), c.get(), 11), KV_MT_NO_SUCH);
    EXPECT_EQ(kv_mt_store_replace_template(s.get(), c.get(), 10), KV_OK);
    EXPECT_EQ(kv_template_get_refcount(c.get()), 2u);
    EXPECT_EQ(kv_template_get_refcount(b.get()), 2u);  // `second` still holds one
    EXPECT_EQ(kv_mt_store_remove_entry(s.get(), 11), KV_MT_NO_SUCH);
    EXPECT_EQ(kv_mt_store_remove_entry(s.get(), 10), KV_OK);
    EXPECT_EQ(kv_template_get_refcount(c.get()), 1u);
    EXPECT_EQ(kv_mt_store_add(s.get(), KV_MT_GLOBAL_KEY, 1, "h", 1), KV_OK);
    // Clearing releases both of a's entries, under keys 30 and 20, bringing it back to 1. Records
    // under the global key are not entries and survive.
    EXPECT_EQ(kv_mt_store_clear(s.get()), KV_OK);
    EXPECT_EQ(kv_mt_store_count(s.get()), 0u);
    EXPECT_EQ(kv_template_get_refcount(a.get()), 1u);
    EXPECT_EQ(attr(s.get(), KV_MT_GLOBAL_KEY, 1), (Bytes{'h'}));  // globals stay
}

}  // namespace

/*
 * Tests the reference-counted kv_context, its list of items keyed by kind, and the integer
 * parameter lists kept as the KV_ITEM_PARAMS item of a context or in a process-wide list reached
 * through a null context. A lookup tries the context's own list first, then the process-wide list,
 * then the caller's default. Pinning copies the value in effect into the context so later
 * process-wide changes no longer reach it. The fixture clears the process-wide list around every
 * test, and g_destroyed collects what record_destroy saw so tests can check which item values were
 * destroyed and in what order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/kv_context.h"

namespace {
// Deleter so each Context drops its reference at scope exit, even when an ASSERT leaves the test
// early.
struct ReleaseContext {
    void operator()(kv_context* c) const { kv_context_release(c); }
};
using Context = std::unique_ptr<kv_context, ReleaseContext>;

// Every test starts and ends without a process-wide list.
class ContextTest : public ::testing::Test {
protected:
    // A null context means the process-wide list, so settings written by one test can never leak
    // into the next.
    void SetUp() override { kv_params_clear(nullptr); }
    void TearDown() override { kv_params_clear(nullptr); }
};

// Walks the list from first along next, so the keys come out in node order; a null list gives an
// empty vector.
std::vector<std::string> keys_of(const kv_param_list* list)
{
    std::vector<std::string> keys;
    for (const kv_param_node* n = list ? list->first : nullptr; n; n = n->next)
        keys.emplace_back(n->key);
    return keys;
}

// Global and outliving any single test, so each test that relies on it clears it first.
std::vector<int> g_destroyed;
// Destroy callback: reads the int behind the item's value and appends it, which tells the test
// exactly which values were destroyed.
void record_destroy(void* value)
{
    g_destroyed.push_back(*static_cast<int*>(value));
}

// Allocator that always fails, handed to kv_context_set_item_using to drive its out-of-memory
// path.
void* failing_alloc(std::size_t)
{
    return nullptr;
}
}  // namespace

TEST_F(ContextTest, CreateRetainRelease)
{
    // A new context holds one reference, no items, and kv_context_destroy as its destroy function.
    Context c(kv_context_create());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->refcount, 1u);
    EXPECT_EQ(c->count, 0u);
    EXPECT_EQ(c->first, nullptr);
    EXPECT_EQ(c->destroy_fn, kv_context_destroy);

    // Given a context, retain_or_create retains it and returns the same pointer (refcount 1 to 2).
    // Every extra retain here is matched by a release, so the unique_ptr's own release at the end
    // reaches zero.
    EXPECT_EQ(kv_context_retain_or_create(c.get()), c.get());
    EXPECT_EQ(c->refcount, 2u);
    kv_context_release(c.get());
    EXPECT_EQ(kv_context_retain(c.get()), c.get());
    kv_context_release(c.get());
    EXPECT_EQ(c->refcount, 1u);

    // Given null, retain_or_create makes a fresh context at refcount 1 instead.
    Context fresh(kv_context_retain_or_create(nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->refcount, 1u);
    EXPECT_EQ(fresh->count, 0u);
    // Release of null is a no-op and retain of null returns null.
    kv_context_release(nullptr);
    EXPECT_EQ(kv_context_retain(nullptr), nullptr);
}

TEST_F(ContextTest, ItemsReplaceByKind)
{
    Context c(kv_context_create());
    int params_a = 1, params_b = 2, session = 9, algorithm = 11;
    // Other tests may have filled the global record.
    g_destroyed.clear();

    // Only the PARAMS item gets a destroy function; the other two are stored without one.
    ASSERT_EQ(kv_context_set_item(c.get(), &params_a, KV_ITEM_PARAMS, record_destroy), KV_OK);
    ASSERT_EQ(kv_context_set_item(c.get(), &session, KV_ITEM_ENROLMENT, nullptr), KV_OK);
    ASSERT_EQ(kv_context_set_item(c.get(), &algorithm, KV_ITEM_ALGORITHM, nullptr), KV_OK);
    EXPECT_EQ(c->count, 3u);
    EXPECT_EQ(c->first->kind, KV_ITEM_ALGORITHM);  // new items go to the front
    // Each set goes to the front, so the first item set, PARAMS, ends up last.
    EXPECT_EQ(c->last->kind, KV_ITEM_PARAMS);
    EXPECT_EQ(kv_context_get_item(c.get(), KV_ITEM_ENROLMENT), &session);
    EXPECT_EQ(kv_context_get_algorithm(c.get()), &algorithm);
    // Kind 5 was never set, so its lookup misses; a null context also yields null.
    EXPECT_EQ(kv_context_get_item(c.get(), 5), nullptr);
    EXPECT_EQ(kv_context_get_item(nullptr, KV_ITEM_PARAMS), nullptr);
    EXPECT_EQ(kv_context_get_algorithm(nullptr), nullptr);

    // A second item of a kind destroys the first one's value.
    ASSERT_EQ(kv_context_set_item(c.get(), &params_b, KV_ITEM_PARAMS, record_destroy), KV_OK);
    // Replacing params_a (value 1) runs record_destroy on the old value, giving {1}. The count
    // stays 3 because no second PARAMS item is added.
    EXPECT_EQ(g_destroyed, std::vector<int>{1});
    EXPECT_EQ(c->count, 3u);
    EXPECT_EQ(kv_context_get_item(c.get(), KV_ITEM_PARAMS), &params_b);
    // Kinds 9 and 11 are not owned: replacing them destroys nothing.
    int other = 12;
    // Both items were stored with a null destroy function, so replacing them records nothing.
    ASSERT_EQ(kv_context_set_item(c.get(), &other, KV_ITEM_ALGORITHM, nullptr), KV_OK);
    ASSERT_EQ(kv_context_set_item(c.get(), &other, KV_ITEM_ENROLMENT, nullptr), KV_OK);
    EXPECT_EQ(g_destroyed, std::vector<int>{1});
    // Setting the value an item already holds keeps it alive.
    ASSERT_EQ(kv_context_set_item(c.get(), &params_b, KV_ITEM_PARAMS, record_destroy), KV_OK);
    // If the same pointer were destroyed, the item would be left pointing at a destroyed value;
    // the record must still be {1}.
    EXPECT_EQ(g_destroyed, std::vector<int>{1});

    // The count drops from 3 to 2. A second removal of the same kind and a removal on a null
    // context must both be harmless.
    kv_context_remove_item(c.get(), KV_ITEM_ALGORITHM);
    EXPECT_EQ(kv_context_get_algorithm(c.get()), nullptr);
    EXPECT_EQ(c->count, 2u);
    kv_context_remove_item(c.get(), KV_ITEM_ALGORITHM);  // nothing there
    kv_context_remove_item(nullptr, KV_ITEM_ALGORITHM);
    // The test expects KV_OK, not an error, for a null context here.
    EXPECT_EQ(kv_context_set_item(nullptr, &other, KV_ITEM_ALGORITHM, nullptr), KV_OK);

    // Destroying the context destroys the owned values only.
    c.reset();
    // Releasing the last reference destroys PARAMS' current value params_b (2) after the earlier
    // 1; the items without a destroy function add nothing.
    EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2}));
}

TEST_F(ContextTest, FailedSetItemKeepsTheEarlierItem)
{
    Context c(kv_context_create());
    ASSERT_EQ(kv_params_set_int(c.get(), "kv.max_minutiae", 40), KV_OK);
    // The first kv_params_set_int created the PARAMS list. Its pointer is kept to show that a
    // failed replacement leaves it in place.
    void* list = kv_context_get_item(c.get(), KV_ITEM_PARAMS);
    ASSERT_NE(list, nullptr);

    int replacement = 0;
    g_destroyed.clear();
    // With every allocation failing, the call must return KV_ERR_NO_MEMORY and leave the old list,
    // a count of 1 and the stored 40. It must also not destroy the replacement value it was
    // handed.
    EXPECT_EQ(kv_context_set_item_using(c.get(), &replacement, KV_ITEM_PARAMS, record_destroy, failing_alloc),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(kv_context_get_item(c.get(), KV_ITEM_PARAMS), list);
    EXPECT_EQ(c->count, 1u);
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.max_minutiae", 64), 40);
}

TEST_F(ContextTest, LookupOrder)
{
    Context c(kv_context_create());
    // No list anywhere: the default.
    EXPECT_EQ(kv_params_get_int(nullptr, "kv.extractor.dpi", 500), 500);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpi", 500), 500);
    EXPECT_EQ(kv_params_get_int(c.get(), nullptr, 7), 7);

    // A process-wide value shows through every context that lacks the key.
    ASSERT_EQ(kv_params_set_int(nullptr, "kv.extractor.dpi", 650), KV_OK);
    EXPECT_EQ(kv_params_get_int(nullptr, "kv.extractor.dpi", 500), 650);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpi", 500), 650);
    // Reading through the context must not create a PARAMS item, so the context stays empty until
    // a write.
    EXPECT_EQ(kv_context_get_item(c.get(), KV_ITEM_PARAMS), nullptr);  // reading creates nothing

    // The context's own value wins; removing it uncovers the process-wide one.
    ASSERT_EQ(kv_params_set_int(c.get(), "kv.extractor.dpi", 254), KV_OK);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpi", 500), 254);
    EXPECT_EQ(kv_params_get_int(nullptr, "kv.extractor.dpi", 500), 650);
    // With the context's own key gone, the lookup falls through to the process-wide 650.
    kv_params_remove(c.get(), "kv.extractor.dpi");
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpi", 500), 650);
    kv_params_remove(c.get(), "kv.extractor.dpi");  // missing key: nothing happens

    // Keys are case-sensitive.
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.Extractor.dpi", 500), 500);
    // Neither spelling equals "kv.extractor.dpi", so both lookups miss the process-wide 650 and
    // return their defaults.
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpI", 1), 1);

    // Removing from the process-wide list leaves contexts alone.
    ASSERT_EQ(kv_params_set_int(c.get(), "kv.max_minutiae", 30), KV_OK);
    // The process-wide 50 goes away on removal and that lookup falls back to 64, while the context
    // keeps its own 30.
    ASSERT_EQ(kv_params_set_int(nullptr, "kv.max_minutiae", 50), KV_OK);
    kv_params_remove(nullptr, "kv.max_minutiae");
    EXPECT_EQ(kv_params_get_int(nullptr, "kv.max_minutiae", 64), 64);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.max_minutiae", 64), 30);

    // Clearing a context drops its list; clearing the process-wide list
    // returns every context to its defaults.
    kv_params_clear(c.get());
    // After kv_params_clear(c) there is no PARAMS item, so max_minutiae falls back to 64. dpi
    // still reads the process-wide 650 until that list is cleared too.
    EXPECT_EQ(kv_context_get_item(c.get(), KV_ITEM_PARAMS), nullptr);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.max_minutiae", 64), 64);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpi", 500), 650);
    kv_params_clear(nullptr);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.extractor.dpi", 500), 500);
}

TEST_F(ContextTest, ListsKeepOneNodePerKeyNewestFirst)
{
    Context c(kv_context_create());
    // "a" is written twice but keeps one node, now 3, and "A" is a separate key, giving 3 nodes.
    // Updating "a" does not move it, so the order is A, b, a: newest new key first.
    ASSERT_EQ(kv_params_set_int(c.get(), "a", 1), KV_OK);
    ASSERT_EQ(kv_params_set_int(c.get(), "b", 2), KV_OK);
    ASSERT_EQ(kv_params_set_int(c.get(), "a", 3), KV_OK);
    ASSERT_EQ(kv_params_set_int(c.get(), "A", 4), KV_OK);
    const auto* list = static_cast<const kv_param_list*>(kv_context_get_item(c.get(), KV_ITEM_PARAMS));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 3u);
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"A", "b", "a"}));
    EXPECT_EQ(kv_params_get_int(c.get(), "a", 0), 3);
    EXPECT_EQ(c->count, 1u);  // one kind-8 item, however many keys

    // The list keeps its own copy of the key.
    std::string key = "kv.neo.filter.mean";
    // Overwriting the caller's string after the call must not change the lookup, so the list must
    // hold its own copy of the key.
    ASSERT_EQ(kv_params_set_int(c.get(), key.c_str(), 127), KV_OK);
    key[0] = 'X';
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.neo.filter.mean", 0), 127);
    // A null key is rejected on write, whereas reads with a null key just return the default.
    EXPECT_EQ(kv_params_set_int(c.get(), nullptr, 1), KV_ERR_BAD_ARGUMENT);
}

TEST_F(ContextTest, PinningFixesTheValueInEffect)
{
    // Each row says which lists hold the key before pinning and which value the pin must fix: 254
    // (the pin's default), 111 (process-wide) or 222 (the context's own, which beats
    // process-wide).
    struct Case {
        const char* key;
        bool process_wide;      // set in the process-wide list beforehand
        bool own;               // set in the context beforehand
        std::int32_t expected;  // pinned value
    };
    const Case cases[] = {
        {"kv.cardo.extract.preferred_dpi", false, false, 254},  // default of the pin
        {"kv.cardo.verify.max_templates", true, false, 111},    // process-wide value
        {"kv.cardo.verify.min_templates", true, true, 222},     // context's own value
        {"kv.cardo.verify.reject_far", false, true, 222},
    };
    Context c(kv_context_create());
    for (const Case& k : cases) {
        if (k.process_wide) {
            ASSERT_EQ(kv_params_set_int(nullptr, k.key, 111), KV_OK);
        }
        if (k.own) {
            ASSERT_EQ(kv_params_set_int(c.get(), k.key, 222), KV_OK);
        }
        // The pin writes the value in effect into the context's own list, using its default only
        // when neither list has the key.
        ASSERT_EQ(kv_params_pin_int(c.get(), k.key, 254), KV_OK);
        EXPECT_EQ(kv_params_get_int(c.get(), k.key, 0), k.expected) << k.key;
        // A later change of the process-wide list no longer reaches the context.
        ASSERT_EQ(kv_params_set_int(nullptr, k.key, 999), KV_OK);
        // The process-wide list now says 999, but the context's own pinned entry shadows it.
        EXPECT_EQ(kv_params_get_int(c.get(), k.key, 0), k.expected) << k.key;
        // Pinning again rewrites the same value.
        ASSERT_EQ(kv_params_pin_int(c.get(), k.key, 1), KV_OK);
        // The second pin's default of 1 is ignored because the context already holds the key.
        EXPECT_EQ(kv_params_get_int(c.get(), k.key, 0), k.expected) << k.key;
    }
    // A context that was never pinned follows the process-wide list.
    Context other(kv_context_create());
    // 999 comes from the loop's last process-wide write for this key.
    EXPECT_EQ(kv_params_get_int(other.get(), "kv.cardo.extract.preferred_dpi", 500), 999);

    // Pinning without a context pins into the process-wide list.
    ASSERT_EQ(kv_params_pin_int(nullptr, "kv.dynupdate.maxarea", 75), KV_OK);
    // The null-context pin landed in the process-wide list, so a context without its own value
    // sees 75.
    EXPECT_EQ(kv_params_get_int(other.get(), "kv.dynupdate.maxarea", 0), 75);
}

TEST_F(ContextTest, NamedSettings)
{
    Context c(kv_context_create());
    // The named getters have their own defaults: 1, 0, 0 and 96, the last also with a null
    // context.
    EXPECT_EQ(kv_params_get_algorithm_360(c.get()), 1);
    EXPECT_EQ(kv_params_get_sensor_size(c.get()), 0);
    EXPECT_EQ(kv_params_get_sensor_type(c.get()), 0);
    EXPECT_EQ(kv_params_get_slice_rows(c.get()), 96);
    EXPECT_EQ(kv_params_get_slice_rows(nullptr), 96);

    // The setters write under fixed keys, as the reads through kv_params_get_int show. slice_rows
    // is set through the process-wide list and still reaches c, which has no value of its own.
    ASSERT_EQ(kv_params_set_algorithm_360(c.get(), 0), KV_OK);
    ASSERT_EQ(kv_params_set_sensor_size(c.get(), 3), KV_OK);
    ASSERT_EQ(kv_params_set_sensor_type(c.get(), 5), KV_OK);
    ASSERT_EQ(kv_params_set_slice_rows(nullptr, 48), KV_OK);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.360", -1), 0);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.sensor_size", -1), 3);
    EXPECT_EQ(kv_params_get_int(c.get(), "kv.algorithm.sensor_type", -1), 5);
    EXPECT_EQ(kv_params_get_int(c.get(), "slice_rows", -1), 48);
    EXPECT_EQ(kv_params_get_algorithm_360(c.get()), 0);
    EXPECT_EQ(kv_params_get_sensor_size(c.get()), 3);
    EXPECT_EQ(kv_params_get_sensor_type(c.get()), 5);
    EXPECT_EQ(kv_params_get_slice_rows(c.get()), 48);
}

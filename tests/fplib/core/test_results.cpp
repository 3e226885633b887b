// Quality results, identifier keys and references with their static
// instances.
#include <gtest/gtest.h>

#include "core/kv_results.h"

TEST(ImageResults, QualityValuesAndCopies)
{
    // Arguments are quality, area and condition in that order, as the getters read them back.
    kv_quality* q = kv_quality_create(99, 40000, 7);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(kv_quality_get_quality(q), 99);
    EXPECT_EQ(kv_quality_get_area(q), 40000);
    EXPECT_EQ(kv_quality_get_condition(q), 7);
    // The copy is a distinct object carrying the same values.
    kv_quality* copy = kv_quality_copy(q);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, q);
    EXPECT_EQ(kv_quality_get_area(copy), 40000);
    // Retain returns the same pointer and raises the count to 2, which the two releases below
    // bring back down; releasing null is accepted.
    EXPECT_EQ(kv_quality_retain(q), q);
    EXPECT_EQ(q->refcount, 2u);
    kv_quality_release(q);
    kv_quality_release(q);
    kv_quality_release(copy);
    kv_quality_release(nullptr);
}

TEST(ImageResults, KeysCompareByIdentifierOnly)
{
    // Keys with the same identifier compare equal even when sub and extra differ (1 and 0 against
    // 2 and 5); create with an identifier alone leaves sub at 0.
    kv_id_key* a = kv_id_key_create_full(7, 1, 0);
    kv_id_key* b = kv_id_key_create_full(7, 2, 5);
    kv_id_key* c = kv_id_key_create(8);
    EXPECT_EQ(kv_id_key_equal(a, b), 1);
    EXPECT_EQ(kv_id_key_equal(a, c), 0);
    EXPECT_EQ(kv_id_key_get_sub(b), 2);
    EXPECT_EQ(kv_id_key_get_extra(b), 5u);
    EXPECT_EQ(kv_id_key_get_sub(c), 0);
    // A copy keeps the extra value of its source.
    kv_id_key* d = kv_id_key_copy(b);
    EXPECT_EQ(kv_id_key_get_extra(d), 5u);
    for (kv_id_key* k : {a, b, c, d})
        kv_id_key_release(k);
}

TEST(ImageResults, StaticInstancesAreNeverCounted)
{
    // The count is recorded first so the check does not depend on its starting value; retain
    // returns the static key itself and the releases leave the count unchanged.
    const uint32_t before = kv_default_id_key.refcount;
    EXPECT_EQ(kv_id_key_retain(&kv_default_id_key), &kv_default_id_key);
    kv_id_key_release(&kv_default_id_key);
    kv_id_key_release(&kv_default_id_key);
    EXPECT_EQ(kv_default_id_key.refcount, before);

    // The static template options reference stays at count 0 through retain and release, has
    // number 0 and stands on the static default key.
    EXPECT_EQ(kv_id_ref_retain(&kv_default_template_options), &kv_default_template_options);
    kv_id_ref_release(&kv_default_template_options);
    EXPECT_EQ(kv_default_template_options.refcount, 0u);
    EXPECT_EQ(kv_id_ref_get_number(&kv_default_template_options), 0u);
    EXPECT_EQ(kv_id_ref_get_key(&kv_default_template_options), &kv_default_id_key);

    // A reference without a key stands on the default key, which stays.
    kv_id_ref* ref = kv_id_ref_create(3, nullptr);
    kv_id_ref* on_default = kv_id_ref_create(3, &kv_default_id_key);
    // A null key and the default key give equal references; releasing both leaves the default
    // key's count as before, and it has no destroy function.
    EXPECT_EQ(kv_id_ref_equal(ref, on_default), 1);
    kv_id_ref_release(ref);
    kv_id_ref_release(on_default);
    EXPECT_EQ(kv_default_id_key.refcount, before);
    EXPECT_EQ(kv_default_id_key.destroy_fn, nullptr);
}

TEST(ImageResults, ReferencesHoldTheirKey)
{
    kv_id_key* key = kv_id_key_create(3);
    // Creating a reference retains its key, so the count goes from 1 to 2.
    kv_id_ref* ref = kv_id_ref_create(5, key);
    EXPECT_EQ(key->refcount, 2u);
    // The full value packs key identifier 3 in the high 32 bits and number 5 in the low 32 bits; a
    // plain reference has value 0.
    EXPECT_EQ(kv_id_ref_get_full(ref), 0x0000000300000005ull);
    EXPECT_EQ(kv_id_ref_get_key_id(ref), 3u);
    EXPECT_EQ(kv_id_ref_get_value(ref), 0u);
    kv_id_key_release(key);  // the reference keeps it alive
    EXPECT_EQ(kv_id_ref_get_key(ref)->id, 3u);

    // Copying a reference also copies its key: the copy's key is a different object with count 1,
    // yet the two references compare equal.
    kv_id_ref* copy = kv_id_ref_copy(ref);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->key, ref->key);  // a new copy of the key
    EXPECT_EQ(copy->key->refcount, 1u);
    EXPECT_EQ(kv_id_ref_equal(copy, ref), 1);

    // Same number and key but value 9 against 0 compare unequal, so equality includes the value;
    // comparing with null gives 0.
    kv_id_ref* valued = kv_id_ref_create_with_value(5, ref->key, 9);
    EXPECT_EQ(kv_id_ref_equal(valued, ref), 0);
    EXPECT_EQ(kv_id_ref_equal(valued, nullptr), 0);

    // A key identifier of 0 equals the default key.
    kv_id_key* zero = kv_id_key_create(0);
    kv_id_ref* with_zero = kv_id_ref_create(1, zero);
    kv_id_ref* without = kv_id_ref_create(1, nullptr);
    EXPECT_EQ(kv_id_ref_equal(with_zero, without), 1);
    kv_id_key_release(zero);

    // Copying a reference without a key gives the copy a key of its own, neither null nor the
    // static default key.
    kv_id_ref* default_copy = kv_id_ref_copy(without);
    EXPECT_NE(default_copy->key, nullptr);  // its own copy of the default key
    EXPECT_NE(default_copy->key, &kv_default_id_key);

    for (kv_id_ref* r : {ref, copy, valued, with_zero, without, default_copy})
        kv_id_ref_release(r);
}

// ---------------------------------------------------------------------------
// Verification result
// ---------------------------------------------------------------------------

#include "core/kv_image.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"

TEST(ImageVerifyResult, NewResultIsEmptyWithUnsetCells)
{
    // A new result for 3 entries starts at count 1, decision 0, matching index 0, level 0 and no
    // transform; reaches_level(n) holds when the level is at least n, so 0 is reached and 1 is
    // not.
    kv_verify_result* r = kv_verify_result_create(3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refcount, 1u);
    EXPECT_EQ(kv_verify_result_get_decision(r), 0);
    EXPECT_EQ(kv_verify_result_get_matching_index(r), 0);
    EXPECT_EQ(kv_verify_result_reaches_level(r, 0), 1);
    EXPECT_EQ(kv_verify_result_reaches_level(r, 1), 0);
    EXPECT_EQ(kv_verify_result_get_transform(r), nullptr);
    EXPECT_EQ(r->entry_count, 3);
    // Every stage cell of every entry starts with no comparisons, best score 0 and mark -1.
    for (int e = 0; e < 3; ++e)
        for (const kv_verify_stage_cell& c : r->entries[e].cells) {
            EXPECT_EQ(c.comparisons, 0u);
            EXPECT_EQ(c.best_score, 0);
            EXPECT_EQ(c.mark, -1);
        }
    // The two word getters read requested_level and entry_index back, 14 and 2.
    r->requested_level = 14;
    r->entry_index = 2;
    EXPECT_EQ(kv_verify_result_get_word1(r), 14u);
    EXPECT_EQ(kv_verify_result_get_word79(r), 2u);
    r->level = 0x80000000u;  // levels compare unsigned
    // Unsigned, 0x80000000 is 2147483648 and lies above 27; read as signed it would be negative
    // and fail the check.
    EXPECT_EQ(kv_verify_result_reaches_level(r, 27), 1);
    // retain_twin returns the same result with one more count, which the second release removes.
    EXPECT_EQ(kv_verify_result_retain_twin(r), r);
    kv_verify_result_release(r);
    kv_verify_result_release(r);
    kv_verify_result_release(nullptr);

    // A result for 0 entries can still be created and released.
    kv_verify_result* none = kv_verify_result_create(0);
    ASSERT_NE(none, nullptr);
    kv_verify_result_release(none);
}

TEST(ImageVerifyResult, AssignSharesTheCountedMembers)
{
    kv_verify_result* source = kv_verify_result_create(2);
    kv_verify_result* target = kv_verify_result_create(2);
    // t starts at count 1; the two source members raise it to 3, and the probe image and the
    // template each go to 2.
    kv_transform* t = kv_transform_create(3, 4, 10);
    kv_image* probe = kv_image_create(2, 2, 500, 500, nullptr, 29);
    const uint8_t bytes[3] = {1, 2, 3};
    kv_template* tpl = kv_template_create(77, bytes, 3);
    source->transform = kv_transform_retain(t);
    source->transform2 = kv_transform_retain(t);
    source->probe_image = kv_image_retain(probe);
    source->probe_template = kv_template_retain(tpl);
    source->decision = 1;
    source->level = 14;
    source->matching_index = 1;
    source->entry_key = 0x80000000u;
    source->entries[1].cells[5].comparisons = 9;

    // The target already holds a transform of its own, which it gives up.
    kv_transform* old = kv_transform_create(1, 1, 0);
    target->transform = old;
    // old is at count 2: the test's reference and the one the target holds.
    kv_transform_retain(old);

    // assign copies source into target: the target keeps its own count of 1 and its own entry
    // array with the contents copied, gives up old (2 to 1) and retains each counted member, so t
    // reaches 5.
    ASSERT_EQ(kv_verify_result_assign(source, target), KV_OK);
    EXPECT_EQ(target->refcount, 1u);
    EXPECT_NE(target->entries, source->entries);
    EXPECT_EQ(target->entries[1].cells[5].comparisons, 9u);
    EXPECT_EQ(target->entries[0].cells[0].mark, -1);
    EXPECT_EQ(kv_verify_result_get_decision(target), 1);
    EXPECT_EQ(kv_verify_result_reaches_level(target, 14), 1);
    EXPECT_EQ(target->entry_key, 0x80000000u);
    EXPECT_EQ(old->refcount, 1u);
    EXPECT_EQ(t->refcount, 5u);  // ours, twice in the source, twice in the target

    // Releasing the source drops its two references to t, from 5 to 3.
    kv_verify_result_release(source);
    EXPECT_EQ(t->refcount, 3u);
    EXPECT_EQ(kv_verify_result_get_transform(target), t);  // still alive
    // Assigning again with the same members keeps them alive throughout.
    ASSERT_EQ(kv_verify_result_assign(target, target), KV_OK);
    // Releasing the target drops its last two references, leaving t, the probe image and the
    // template each at the test's single count.
    kv_verify_result_release(target);
    EXPECT_EQ(t->refcount, 1u);
    EXPECT_EQ(probe->refcount, 1u);
    EXPECT_EQ(kv_template_get_refcount(tpl), 1u);

    kv_transform_release(old);
    kv_transform_release(t);
    kv_image_release(probe);
    kv_template_release(tpl);
}

TEST(ImageVerifyResult, AssignRefusesATooSmallTarget)
{
    kv_verify_result* big = kv_verify_result_create(4);
    kv_verify_result* small = kv_verify_result_create(2);
    kv_verify_result* fresh = kv_verify_result_create(2);
    big->decision = 1;
    // assign copies big into small; 4 entries do not fit a target made for 2, so it fails with
    // KV_ERR_RANGE and small keeps decision 0 and entry count 2.
    EXPECT_EQ(kv_verify_result_assign(big, small), KV_ERR_RANGE);
    EXPECT_EQ(small->decision, 0);  // untouched
    EXPECT_EQ(small->entry_count, 2);

    // A target made for more entries takes a smaller result and, since its
    // array keeps its size, a larger one again afterwards.
    ASSERT_EQ(kv_verify_result_assign(fresh, big), KV_OK);
    // entry_count follows the source down to 2, yet assigning four back in copies its entry 3
    // cell, comparisons 1.
    EXPECT_EQ(big->entry_count, 2);
    kv_verify_result* four = kv_verify_result_create(4);
    four->entries[3].cells[0].comparisons = 1;
    ASSERT_EQ(kv_verify_result_assign(four, big), KV_OK);
    EXPECT_EQ(big->entries[3].cells[0].comparisons, 1u);

    // A null on either side is refused with KV_ERR_BAD_ARGUMENT.
    EXPECT_EQ(kv_verify_result_assign(nullptr, big), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_verify_result_assign(big, nullptr), KV_ERR_BAD_ARGUMENT);
    for (kv_verify_result* r : {big, small, fresh, four})
        kv_verify_result_release(r);
}

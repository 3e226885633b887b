// Quality results, identifier keys and references with their static
// instances.
#include <gtest/gtest.h>

#include "kv_results.h"

// The quality object keeps the three values it was created with. A copy is a separate object with
// the same values. retain returns the same pointer.
TEST(ImageResults, QualityValuesAndCopies)
{
    kv_quality* q = kv_quality_create(99, 40000, 7);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(kv_quality_get_quality(q), 99);
    EXPECT_EQ(kv_quality_get_area(q), 40000);
    EXPECT_EQ(kv_quality_get_condition(q), 7);
    kv_quality* copy = kv_quality_copy(q);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, q);
    EXPECT_EQ(kv_quality_get_area(copy), 40000);
    EXPECT_EQ(kv_quality_retain(q), q);
    // One retain after create gives 2, so create starts the count at 1. The two releases below
    // balance create and retain, and releasing null is accepted.
    EXPECT_EQ(q->refcount, 2u);
    kv_quality_release(q);
    kv_quality_release(q);
    kv_quality_release(copy);
    kv_quality_release(nullptr);
}

// Keys are equal by identifier alone. a and b share 7 but differ in sub and extra. create(8)
// leaves sub at 0.
TEST(ImageResults, KeysCompareByIdentifierOnly)
{
    kv_id_key* a = kv_id_key_create_full(7, 1, 0);
    kv_id_key* b = kv_id_key_create_full(7, 2, 5);
    kv_id_key* c = kv_id_key_create(8);
    EXPECT_EQ(kv_id_key_equal(a, b), 1);
    EXPECT_EQ(kv_id_key_equal(a, c), 0);
    EXPECT_EQ(kv_id_key_get_sub(b), 2);
    EXPECT_EQ(kv_id_key_get_extra(b), 5u);
    EXPECT_EQ(kv_id_key_get_sub(c), 0);
    kv_id_key* d = kv_id_key_copy(b);
    EXPECT_EQ(kv_id_key_get_extra(d), 5u);
    for (kv_id_key* k : {a, b, c, d})
        kv_id_key_release(k);
}

// The static key and options must keep their counts through retain and release. The count is read
// first rather than assumed.
TEST(ImageResults, StaticInstancesAreNeverCounted)
{
    const uint32_t before = kv_default_id_key.refcount;
    EXPECT_EQ(kv_id_key_retain(&kv_default_id_key), &kv_default_id_key);
    kv_id_key_release(&kv_default_id_key);
    kv_id_key_release(&kv_default_id_key);
    EXPECT_EQ(kv_default_id_key.refcount, before);

    EXPECT_EQ(kv_id_ref_retain(&kv_default_template_options), &kv_default_template_options);
    kv_id_ref_release(&kv_default_template_options);
    // The options object's count stays at 0 even after a retain.
    EXPECT_EQ(kv_default_template_options.refcount, 0u);
    EXPECT_EQ(kv_id_ref_get_number(&kv_default_template_options), 0u);
    EXPECT_EQ(kv_id_ref_get_key(&kv_default_template_options), &kv_default_id_key);

    // A reference without a key stands on the default key, which stays.
    kv_id_ref* ref = kv_id_ref_create(3, nullptr);
    // A reference created with a null key equals one created on the default key.
    kv_id_ref* on_default = kv_id_ref_create(3, &kv_default_id_key);
    EXPECT_EQ(kv_id_ref_equal(ref, on_default), 1);
    kv_id_ref_release(ref);
    kv_id_ref_release(on_default);
    EXPECT_EQ(kv_default_id_key.refcount, before);
    // The static key has no destroy function.
    EXPECT_EQ(kv_default_id_key.destroy_fn, nullptr);
}

TEST(ImageResults, ReferencesHoldTheirKey)
{
    kv_id_key* key = kv_id_key_create(3);
    kv_id_ref* ref = kv_id_ref_create(5, key);
    // The count is 2: one from create and one held by the reference.
    EXPECT_EQ(key->refcount, 2u);
    // The full value puts the key id in the high 32 bits and the number in the low 32: (3 << 32) |
    // 5.
    EXPECT_EQ(kv_id_ref_get_full(ref), 0x0000000300000005ull);
    EXPECT_EQ(kv_id_ref_get_key_id(ref), 3u);
    EXPECT_EQ(kv_id_ref_get_value(ref), 0u);
    kv_id_key_release(key);  // the reference keeps it alive
    EXPECT_EQ(kv_id_ref_get_key(ref)->id, 3u);

    kv_id_ref* copy = kv_id_ref_copy(ref);
    ASSERT_NE(copy, nullptr);
    // The copy gets its own key with count 1, yet still compares equal.
    EXPECT_NE(copy->key, ref->key);  // a new copy of the key
    EXPECT_EQ(copy->key->refcount, 1u);
    EXPECT_EQ(kv_id_ref_equal(copy, ref), 1);

    kv_id_ref* valued = kv_id_ref_create_with_value(5, ref->key, 9);
    // Same number and key but value 9 makes it unequal. Comparing with null gives 0.
    EXPECT_EQ(kv_id_ref_equal(valued, ref), 0);
    EXPECT_EQ(kv_id_ref_equal(valued, nullptr), 0);

    // A key identifier of 0 equals the default key.
    kv_id_key* zero = kv_id_key_create(0);
    kv_id_ref* with_zero = kv_id_ref_create(1, zero);
    kv_id_ref* without = kv_id_ref_create(1, nullptr);
    // Key id 0 compares equal to a reference with no key at all.
    EXPECT_EQ(kv_id_ref_equal(with_zero, without), 1);
    kv_id_key_release(zero);

    kv_id_ref* default_copy = kv_id_ref_copy(without);
    // Copying a reference on the default key gives it a copy of its own, not the static key.
    EXPECT_NE(default_copy->key, nullptr);  // its own copy of the default key
    EXPECT_NE(default_copy->key, &kv_default_id_key);

    for (kv_id_ref* r : {ref, copy, valued, with_zero, without, default_copy})
        kv_id_ref_release(r);
}

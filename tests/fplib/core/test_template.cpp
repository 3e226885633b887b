// Template object: ownership of the bytes, counting, types and the part lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "core/kv_container.h"
#include "core/kv_image.h"
#include "core/kv_template.h"

namespace {

std::string text(const uint8_t* data, uint32_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

uint8_t* heap_copy(const std::string& s)
{
    auto* p = static_cast<uint8_t*>(std::malloc(s.size()));
    std::memcpy(p, s.data(), s.size());
    return p;
}

// Records the calls of a template's free function and what the template still
// held at that moment.
struct FreeProbe {
    int calls = 0;
    void* buffer = nullptr;  // freed by the probe when set
    kv_image* image = nullptr;
    uint32_t image_count_at_call = 0;
    static void release(void* ctx)
    {
        auto* probe = static_cast<FreeProbe*>(ctx);
        ++probe->calls;
        if (probe->image)
            probe->image_count_at_call = kv_image_get_refcount(probe->image);
        std::free(probe->buffer);
        probe->buffer = nullptr;
    }
};

TEST(TemplateObject, OwnershipByConstructor)
{
    const std::string bytes = "feature";
    const auto size = static_cast<uint32_t>(bytes.size());

    kv_template* created = kv_template_create(77, bytes.data(), size);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(kv_template_get_data(created), reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(text(kv_template_get_data(created), kv_template_get_size(created)), bytes);
    EXPECT_EQ(kv_template_owns_data(created), 1);
    EXPECT_EQ(kv_template_get_refcount(created), 1u);

    // A wrapped template never frees the caller's bytes (a stack buffer here:
    // freeing it would be reported).
    uint8_t slot[16] = {1, 2, 3};
    kv_template* wrapped = kv_template_wrap(79, slot, sizeof slot);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(kv_template_get_data(wrapped), slot);
    EXPECT_EQ(kv_template_owns_data(wrapped), 0);
    kv_template_release(wrapped);

    // Owned bytes without a release function: the template frees them (the
    // leak check would report them otherwise).
    kv_template* owned = kv_template_adopt(79, heap_copy(bytes), size, 1, nullptr, nullptr);
    EXPECT_EQ(kv_template_owns_data(owned), 1);
    kv_template_release(owned);

    // Owned bytes with a release function, as the keypoint packer hands them
    // over: the function alone frees them, once.
    FreeProbe probe;
    probe.buffer = heap_copy(bytes);
    kv_template* packed = kv_template_adopt(79, probe.buffer, size, 1, FreeProbe::release, &probe);
    EXPECT_EQ(kv_template_owns_data(packed), 1);
    kv_template_release(packed);
    EXPECT_EQ(probe.calls, 1);

    // A view of a parent's bytes that keeps the parent alive.
    kv_template* parent = kv_template_wrap(80, slot, sizeof slot);
    kv_template* view = kv_template_adopt(
        79, slot + 4, 8, 0, [](void* p) { kv_template_release(static_cast<kv_template*>(p)); },
        kv_template_retain(parent));
    EXPECT_EQ(kv_template_owns_data(view), 0);
    kv_template_release(parent);
    EXPECT_EQ(kv_template_get_refcount(parent), 1u);
    kv_template_release(view);  // releases the parent with it

    kv_template_release(created);
    kv_template_release(nullptr);
    EXPECT_EQ(kv_template_retain(nullptr), nullptr);
}

TEST(TemplateObject, FreeFunctionRunsBeforeTheImageIsReleased)
{
    kv_image* image = kv_image_create(2, 2, 500, 500, nullptr, 29);
    FreeProbe probe;
    probe.image = image;
    uint8_t bytes[4] = {};
    kv_template* t = kv_template_adopt(77, bytes, sizeof bytes, 0, FreeProbe::release, &probe);
    kv_template_set_image(t, image);
    kv_template_release(t);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.image_count_at_call, 2u);  // ours and the template's
    EXPECT_EQ(kv_image_get_refcount(image), 1u);
    kv_image_release(image);
}

// The decoded forms readers keep with a template: each found only under its
// own kind, released once when replaced, dropped or with the template, never
// carried into a copy; a kind that finds every slot taken is not kept and
// stays the caller's.
TEST(TemplateObject, DecodedFormsAreKeptPerKindAndReleasedOnce)
{
    static int released[kKvTemplateDecodedSlots + 3];
    std::fill(std::begin(released), std::end(released), 0);
    const auto release = [](void* data) { ++released[*static_cast<int*>(data)]; };
    int ids[kKvTemplateDecodedSlots + 3];
    for (int i = 0; i < kKvTemplateDecodedSlots + 3; ++i)
        ids[i] = i;
    uint8_t bytes[4] = {1, 2, 3, 4};
    kv_template* t = kv_template_create(79, bytes, sizeof bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kv_template_get_decoded(t, 79), nullptr);
    EXPECT_EQ(kv_template_set_decoded(t, 79, &ids[1], release), 1);
    EXPECT_EQ(kv_template_get_decoded(t, 79), &ids[1]);
    EXPECT_EQ(kv_template_get_decoded(t, 80), nullptr);
    EXPECT_EQ(kv_template_get_decoded(t, 0), nullptr);
    EXPECT_EQ(kv_template_set_decoded(t, 0, &ids[0], release), 0);
    kv_template* copy = kv_template_copy(t);
    EXPECT_EQ(kv_template_get_decoded(copy, 79), nullptr);
    kv_template_release(copy);
    // The same kind again: the old form goes, the new one takes its place.
    EXPECT_EQ(kv_template_set_decoded(t, 79, &ids[2], release), 1);
    EXPECT_EQ(released[1], 1);
    EXPECT_EQ(kv_template_get_decoded(t, 79), &ids[2]);
    // Other kinds fill the remaining slots and leave 79 alone; one more is refused.
    for (int k = 1; k < kKvTemplateDecodedSlots; ++k)
        EXPECT_EQ(kv_template_set_decoded(t, 100 + uint32_t(k), &ids[2 + k], release), 1);
    EXPECT_EQ(kv_template_set_decoded(t, 200, &ids[kKvTemplateDecodedSlots + 2], release), 0);
    EXPECT_EQ(kv_template_get_decoded(t, 200), nullptr);
    EXPECT_EQ(kv_template_get_decoded(t, 79), &ids[2]);
    EXPECT_EQ(kv_template_get_decoded(t, 100 + kKvTemplateDecodedSlots - 1), &ids[kKvTemplateDecodedSlots + 1]);
    // Dropped all at once, each released once; the slots take new forms.
    kv_template_drop_decoded(t);
    for (int i = 1; i < kKvTemplateDecodedSlots + 2; ++i)
        EXPECT_EQ(released[i], 1) << i;
    EXPECT_EQ(kv_template_get_decoded(t, 79), nullptr);
    EXPECT_EQ(kv_template_set_decoded(t, 200, &ids[kKvTemplateDecodedSlots + 2], release), 1);
    kv_template_release(t);
    for (int i = 1; i < kKvTemplateDecodedSlots + 3; ++i)
        EXPECT_EQ(released[i], 1) << i;
    EXPECT_EQ(kv_template_get_decoded(nullptr, 79), nullptr);
    kv_template_drop_decoded(nullptr);
}

TEST(TemplateObject, CopyImageAndEquality)
{
    kv_image* image = kv_image_create(2, 2, 500, 500, nullptr, 29);
    kv_template* t = kv_template_create(4, "rec", 3);
    kv_template_set_image(t, image);
    EXPECT_EQ(kv_image_get_refcount(image), 2u);
    kv_template_set_image(t, image);  // the same image: no change
    EXPECT_EQ(kv_image_get_refcount(image), 2u);

    kv_template* copy = kv_template_copy(t);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, 4u);  // the raw code, not folded
    EXPECT_EQ(kv_template_get_image(copy), image);
    EXPECT_EQ(kv_image_get_refcount(image), 3u);
    EXPECT_EQ(kv_template_owns_data(copy), 1);
    EXPECT_EQ(kv_template_equal(t, copy), 1);

    kv_template* folded_twin = kv_template_create(1, "rec", 3);
    EXPECT_EQ(kv_template_equal(t, folded_twin), 0);  // raw codes differ
    kv_template* other = kv_template_create(4, "reC", 3);
    EXPECT_EQ(kv_template_equal(t, other), 0);

    kv_template_set_image(copy, nullptr);
    EXPECT_EQ(kv_image_get_refcount(image), 2u);
    EXPECT_EQ(kv_template_get_image(copy), nullptr);

    kv_template* empty = kv_template_create(77, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(kv_template_get_size(empty), 0u);
    EXPECT_EQ(kv_template_create(77, nullptr, 3), nullptr);

    for (kv_template* x : {t, copy, folded_twin, other, empty})
        kv_template_release(x);
    EXPECT_EQ(kv_image_get_refcount(image), 1u);
    kv_image_release(image);

    EXPECT_EQ(kv_template_get_size(nullptr), 0u);
    EXPECT_EQ(kv_template_get_image(nullptr), nullptr);
    EXPECT_EQ(kv_template_get_refcount(nullptr), 0u);
}

TEST(TemplateObject, TypeCodes)
{
    const struct {
        uint32_t raw, folded;
    } folds[] = {{4, 1}, {5, 2}, {6, 3}, {73, 67}, {74, 67}, {1, 1}, {72, 72}, {75, 75}, {84, 84}};
    for (const auto& f : folds) {
        kv_template* t = kv_template_create(f.raw, "x", 1);
        EXPECT_EQ(kv_template_get_type(t), f.folded) << f.raw;
        kv_template_release(t);
    }
    EXPECT_EQ(kv_template_type_to_base(72), 67u);
    EXPECT_EQ(kv_template_type_to_base(75), 74u);
    EXPECT_EQ(kv_template_type_to_base(67), 67u);
    EXPECT_EQ(kv_template_type_to_variant(67), 72u);
    EXPECT_EQ(kv_template_type_to_variant(74), 75u);
    EXPECT_EQ(kv_template_type_to_variant(73), 73u);
    EXPECT_EQ(kv_template_type_is_variant(72), 1);
    EXPECT_EQ(kv_template_type_is_variant(75), 1);
    EXPECT_EQ(kv_template_type_is_variant(67), 0);
}

class TemplatePart : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (kv_template* t : made)
            kv_template_release(t);
    }
    kv_template* keep(kv_template* t)
    {
        EXPECT_NE(t, nullptr);
        made.push_back(t);
        return t;
    }
    kv_template* part(uint32_t type, const char* s)
    {
        return keep(kv_template_create(type, s, static_cast<uint32_t>(std::strlen(s))));
    }
    kv_status get(const kv_template* t, uint32_t wanted)
    {
        data = reinterpret_cast<const uint8_t*>("stale");
        size = 5;
        return kv_template_get_part(t, wanted, &data, &size);
    }
    std::vector<kv_template*> made;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

TEST_F(TemplatePart, WholeTemplateAndContainerEntries)
{
    kv_template* record = part(4, "record");
    EXPECT_EQ(get(record, 1), 0);  // folded type matches
    EXPECT_EQ(data, kv_template_get_data(record));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(kv_template_has_part(record, 1), 1);
    EXPECT_EQ(get(record, 77), KV_ERR_MALFORMED);  // no type that carries parts
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    kv_template* c = keep(kv_template_combine(part(77, "minutiae"), part(79, "keys")));
    EXPECT_EQ(get(c, 79), 0);
    EXPECT_EQ(text(data, size), "keys");
    EXPECT_EQ(data > kv_template_get_data(c) && data < kv_template_get_data(c) + kv_template_get_size(c),
              true);
    EXPECT_EQ(kv_template_has_part(c, 79), 1);
    EXPECT_EQ(get(c, 84), 0);  // the container itself comes first
    EXPECT_EQ(size, kv_template_get_size(c));
    EXPECT_EQ(kv_template_has_part(c, 84), 0);   // no entry 84
    EXPECT_EQ(get(c, 66), KV_TEMPLATE_NO_PART);  // neither the entry nor a 67
    EXPECT_EQ(kv_template_has_part(c, 66), 0);

    kv_template* empty = keep(kv_container_remove_entry(keep(kv_container_remove_entry(c, 77)), 79));
    EXPECT_EQ(get(empty, 79), KV_TEMPLATE_NO_PART);

    kv_template* garbage = part(84, "not a container");
    EXPECT_EQ(get(garbage, 79), KV_ERR_MALFORMED);
    EXPECT_EQ(kv_template_has_part(garbage, 79), 0);

    kv_template* nothing = keep(kv_template_create(79, nullptr, 0));
    EXPECT_EQ(get(nothing, 79), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kv_template_has_part(nothing, 79), 0);

    EXPECT_EQ(kv_template_get_part(nullptr, 79, &data, &size), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_template_get_part(record, 1, nullptr, &size), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_template_get_part(record, 1, &data, nullptr), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_template_has_part(nullptr, 1), 0);
}

TEST_F(TemplatePart, CardTemplateBodiesGiveTheirParts)
{
    // 7F2E { A2 { C5 03 'a' 'b' 'c' } }
    const char body[] = "\x7F\x2E\x07\xA2\x05\xC5\x03"
                        "abc";
    kv_template* composite = keep(kv_template_create(67, body, sizeof body - 1));
    kv_template* c = keep(kv_container_put_entry(nullptr, 67, body, sizeof body - 1));
    for (kv_template* t : {composite, c}) {
        EXPECT_EQ(get(t, 77), 0);
        EXPECT_EQ(text(data, size), "abc");
        EXPECT_EQ(get(t, 66), KV_ERR_MALFORMED);  // the body holds no grids
        EXPECT_EQ(get(t, 80), KV_ERR_MALFORMED);  // no reader for that type at all
    }
    // A container answers for its own entries only.
    EXPECT_EQ(kv_template_has_part(composite, 77), 1);
    EXPECT_EQ(kv_template_has_part(c, 77), 0);
    EXPECT_EQ(get(c, 67), 0);  // the entry itself
    EXPECT_EQ(text(data, size), std::string(body, sizeof body - 1));
}

}  // namespace

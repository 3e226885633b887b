// The multi-template object: defaults, header records old and new, passes,
// selection modes, enumerations, clone and comparison, conversion to
// composite card sub-templates and the template setters beside them.
#include <gtest/gtest.h>

#include "core/formats/kv_bit.h"
#include "core/kv_blob.h"
#include "fplib/match/multitemplate/mt_bytes.h"
#include "match/multitemplate/kv_mt_select.h"

using namespace mt_test;

namespace {

// Parses raw bytes into a template and builds the multi-template from it. The result is null when
// the bytes are refused.
Mt read(const Bytes& b)
{
    Tpl t = exact(b);
    return Mt(kv_multitemplate_create_from_template(t.get()));
}

// The third kvmt_head argument says whether a header record follows. The header is written as
// record id 1, ahead of the entries.
Bytes with_header(const Bytes& header, std::initializer_list<Bytes> entries = {})
{
    Bytes out = kvmt_head(3, static_cast<uint8_t>(entries.size()), header.empty() ? 0 : 1);
    if (!header.empty())
        out = cat({out, record(1, header)});
    for (const Bytes& e : entries)
        out = cat({out, e});
    return out;
}

// Only the bytes at index 9 and 10 vary. The cases below show which of them are accepted: value 2
// with one to five passes.
Bytes header21(uint8_t format, uint8_t count)
{
    return {40, 12, 0x02, 0, 0, 0x10, 0, 0, 0, format, count, 0x43, 7, 0x4F, 0, 0, 0xFF, 0, 0xFF, 9, 9};
}

TEST(Multitemplate, CreateHasDefaultsAndItsHeader)
{
    Mt mt(kv_multitemplate_create(12));
    ASSERT_TRUE(mt);
    EXPECT_EQ(kv_multitemplate_get_capacity(mt.get()), 12);
    EXPECT_EQ(kv_multitemplate_is_updatable(mt.get()), 1);
    EXPECT_EQ(mt->flag, 1);
    EXPECT_EQ(mt->pass_count, 1);
    EXPECT_EQ(mt->passes[0].limit, 0xFF);
    EXPECT_EQ(mt->readmit, kv_mt_default_score_cb);
    EXPECT_EQ(mt->selector, kv_multitemplate_prune_weakest);
    EXPECT_EQ(mt->random_state.lo, 1u);
    // Creating the object already writes its header as global record 1.
    EXPECT_EQ(attr(kv_multitemplate_get_store(mt.get()), KV_MT_GLOBAL_KEY, 1),
              (Bytes{12, 12, 3, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
    // Release and both setters must tolerate a null object.
    kv_multitemplate_release(nullptr);
    kv_multitemplate_set_quality(nullptr, 1);
    kv_multitemplate_set_area(nullptr, 1);
}

TEST(Multitemplate, HeaderForms)
{
    const struct {
        const char* name;
        Bytes header;
        bool reads;
        uint8_t capacity, updatable, flag;
        uint32_t max_size;
        uint8_t pass_count;
        kv_mt_pass first, second;
    } cases[] = {
        {"no header", {}, true, 0, 0, 0, 0, 1, {0, 0xFF}, {0, 0xFF}},
        {"six bytes set nothing", {40, 12, 3, 0, 0, 1}, true, 0, 0, 0, 0, 1, {0, 0xFF}, {0, 0xFF}},
        {"seven bytes", {40, 12, 3, 0, 0, 1, 0}, true, 40, 1, 1, 256, 1, {0, 0xFF}, {0, 0xFF}},
        {"nine bytes: limit, then part",
         {40, 12, 1, 0, 0, 0, 9, 5, 0x43},
         true,
         40,
         0,
         1,
         9,
         2,
         {0x43, 5},
         {0, 0xFF}},
        {"twenty bytes, the short form",
         {40, 12, 2, 0, 0, 0, 0, 6, 0x4F, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         true,
         40,
         1,
         0,
         0,
         2,
         {0x4F, 6},
         {0, 0xFF}},
        {"21 bytes", header21(2, 3), true, 40, 1, 0, 0x1000, 3, {0x43, 7}, {0x4F, 0}},
        {"21 bytes, five passes", header21(2, 5), true, 40, 1, 0, 0x1000, 5, {0x43, 7}, {0x4F, 0}},
        {"21 bytes, format 1", header21(1, 3), false, 0, 0, 0, 0, 0, {}, {}},
        {"21 bytes, no pass", header21(2, 0), false, 0, 0, 0, 0, 0, {}, {}},
        {"21 bytes, six passes", header21(2, 6), false, 0, 0, 0, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        Tpl t = exact(with_header(c.header));
        // The non-null marker is never dereferenced. It shows that a failed read writes null to
        // the out pointer.
        kv_multitemplate* raw = reinterpret_cast<kv_multitemplate*>(1);
        const kv_status s = kv_multitemplate_read(t.get(), &raw);
        Mt mt(raw);
        // Each refusal is reported as KV_ERR_MALFORMED by both entry points, and no object is left
        // behind.
        if (!c.reads) {
            EXPECT_EQ(s, KV_ERR_MALFORMED) << c.name;
            EXPECT_EQ(raw, nullptr) << c.name;
            EXPECT_EQ(kv_multitemplate_create_from_template(t.get()), nullptr) << c.name;
            continue;
        }
        ASSERT_EQ(s, KV_OK) << c.name;
        EXPECT_EQ(mt->capacity, c.capacity) << c.name;
        EXPECT_EQ(mt->updatable, c.updatable) << c.name;
        EXPECT_EQ(mt->flag, c.flag) << c.name;
        EXPECT_EQ(mt->max_size, c.max_size) << c.name;
        EXPECT_EQ(mt->pass_count, c.pass_count) << c.name;
        EXPECT_EQ(mt->passes[0].part, c.first.part) << c.name;
        EXPECT_EQ(mt->passes[0].limit, c.first.limit) << c.name;
        EXPECT_EQ(mt->passes[1].part, c.second.part) << c.name;
        EXPECT_EQ(mt->passes[1].limit, c.second.limit) << c.name;
    }
    // The same bytes under template type 79 are refused by type, before the header is looked at.
    Tpl other = exact(with_header({}), 79);
    kv_multitemplate* raw = nullptr;
    EXPECT_EQ(kv_multitemplate_read(other.get(), &raw), KV_ERR_WRONG_TYPE);
}

TEST(Multitemplate, SetPasses)
{
    Mt mt(kv_multitemplate_create(10));
    const kv_mt_pass_spec five[5] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    // Five specs are refused outright, and the earlier single default pass is left as it was.
    EXPECT_EQ(kv_multitemplate_set_passes(mt.get(), five, 5), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(mt->pass_count, 1);
    EXPECT_EQ(mt->passes[0].part, 0u);
    EXPECT_EQ(mt->passes[0].limit, 0xFF);

    const kv_mt_pass_spec two[2] = {{0x4F, 0}, {0x43, 0x1203}};
    // The pass count is always one more than the specs given: a closing pass with part 0 and limit
    // 0xFF is appended, so two specs give three passes and four give five.
    ASSERT_EQ(kv_multitemplate_set_passes(mt.get(), two, 2), KV_OK);
    EXPECT_EQ(mt->pass_count, 3);
    EXPECT_EQ(mt->passes[0].part, 0x4Fu);
    EXPECT_EQ(mt->passes[0].limit, 0xFF);  // 0 means as many as the capacity allows
    EXPECT_EQ(mt->passes[1].limit, 0x03);  // the low byte
    EXPECT_EQ(mt->passes[2].part, 0u);
    EXPECT_EQ(mt->passes[2].limit, 0xFF);
    ASSERT_EQ(kv_multitemplate_set_passes(mt.get(), five, 4), KV_OK);
    EXPECT_EQ(mt->pass_count, 5);
    // A null array is accepted only with count 0, which restores one pass. It also resets the
    // limit of the later slot to 0xFF.
    EXPECT_EQ(kv_multitemplate_set_passes(mt.get(), nullptr, 1), KV_ERR_BAD_ARGUMENT);
    ASSERT_EQ(kv_multitemplate_set_passes(mt.get(), nullptr, 0), KV_OK);
    EXPECT_EQ(mt->pass_count, 1);
    EXPECT_EQ(mt->passes[1].limit, 0xFF);
}

TEST(Multitemplate, SelectModes)
{
    const struct {
        uint32_t mode;
        kv_mt_selector_fn selector;
        uint32_t stored;
    } cases[] = {
        {0, kv_multitemplate_prune_weakest, 0},
        {1, kv_multitemplate_prune_weakest, 1},
        {2, kv_mt_select_random, 2},
        {3, kv_mt_select_highest, 3},
        {4, kv_mt_select_highest, 4},
        {5, kv_mt_select_random, 2},
        {6, kv_multitemplate_prune_weakest, 6},
    };
    for (const auto& c : cases) {
        Mt mt(kv_multitemplate_create(10));
        // Switching to the size callback first makes it visible whether set_select_mode restores
        // the default re-admit callback.
        kv_multitemplate_use_size_callbacks(mt.get());
        kv_multitemplate_set_select_mode(mt.get(), c.mode);
        EXPECT_EQ(mt->selector, c.selector) << c.mode;
        EXPECT_EQ(mt->select_mode, c.stored) << c.mode;
        // Only the pruning modes put the default re-admit callback back.
        EXPECT_EQ(mt->readmit,
                  c.selector == kv_multitemplate_prune_weakest ? kv_mt_default_score_cb : kv_mt_size_cb)
            << c.mode;
    }
    Mt mt(kv_multitemplate_create(10));
    mt->select_mode = 4;
    // These setters change only the selector; select_mode keeps its value of 4.
    kv_multitemplate_use_random_selector(mt.get());
    EXPECT_EQ(mt->selector, kv_mt_select_random);
    kv_multitemplate_use_highest_selector(mt.get());
    EXPECT_EQ(mt->selector, kv_mt_select_highest);
    kv_multitemplate_use_default_callbacks(mt.get());
    EXPECT_EQ(mt->selector, kv_multitemplate_prune_weakest);
    EXPECT_EQ(mt->select_mode, 4u);
}

// Five entries: no placement, a short placement, inactive, added under the
// update mode, and locked at (-2, 3) a quarter turn in group 7.
class Enumerate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each of keys 1 to 5 holds its own one-byte type-79 template, so entries can be told
        // apart by pointer. Record 1 carries the placement, and record 2 under key 5 is the group.
        mt.reset(kv_multitemplate_create(8));
        for (uint32_t k = 1; k <= 5; ++k) {
            subs.push_back(make(79, {static_cast<uint8_t>(k)}));
            ASSERT_EQ(kv_mt_store_add_entry(mt->store, k, subs.back().get()), KV_OK);
        }
        const uint8_t short_rec[3] = {0, 0, 0};
        ASSERT_EQ(kv_mt_store_add(mt->store, 2, 1, short_rec, 3), KV_OK);
        const uint8_t inactive[6] = {0, 1, 0, 1, 0, 0x01};
        ASSERT_EQ(kv_mt_store_add(mt->store, 3, 1, inactive, 6), KV_OK);
        const uint8_t update[6] = {0, 0, 0, 0, 0, 0x04};
        ASSERT_EQ(kv_mt_store_add(mt->store, 4, 1, update, 6), KV_OK);
        const uint8_t locked[6] = {0xFF, 0xFE, 0x00, 0x03, 0x40, 0x02};
        ASSERT_EQ(kv_mt_store_add(mt->store, 5, 1, locked, 6), KV_OK);
        const uint8_t group = 7;
        ASSERT_EQ(kv_mt_store_add(mt->store, 5, 2, &group, 1), KV_OK);
    }
    Mt mt;
    std::vector<Tpl> subs;
};

TEST_F(Enumerate, CountsAndLists)
{
    // Only key 3 counts as inactive, so the update-mode and locked entries are still among the
    // four active ones. Mask 0x06 matches keys 4 and 5.
    EXPECT_EQ(kv_multitemplate_count_active(mt.get()), 4u);
    EXPECT_EQ(kv_multitemplate_count_inactive(mt.get()), 1u);
    EXPECT_EQ(kv_multitemplate_count_flagged(mt->store, 0x06), 2u);
    // The buffer is sized to the store's 255-entry limit.
    uint32_t keys[255];
    uint32_t n = 0;
    ASSERT_EQ(kv_multitemplate_list_active(mt.get(), keys, &n), KV_OK);
    EXPECT_EQ(std::vector<uint32_t>(keys, keys + n), (std::vector<uint32_t>{1, 2, 4, 5}));
    // 4 active of capacity 8 gives 50. With capacity 0 the result is 0.
    EXPECT_EQ(kv_multitemplate_active_percent(mt.get()), 50u);
    mt->capacity = 0;
    EXPECT_EQ(kv_multitemplate_active_percent(mt.get()), 0u);
}

// Index n counts only entries that are active and not in update mode, so keys 3 and 4 are skipped
// and n = 2 lands on key 5. A missing or three-byte placement both yield a zero transform. Entries
// without a group report 0xFF.
TEST_F(Enumerate, NthActiveSkipsInactiveAndUpdateModeEntries)
{
    const struct {
        uint32_t n;
        int sub;  // index into subs, -1 for none
        int dx, dy, angle;
        uint8_t group;
    } cases[] = {
        {0, 0, 0, 0, 0, 0xFF},
        {1, 1, 0, 0, 0, 0xFF},
        {2, 4, -2, 3, 64, 7},
        {3, -1, 0, 0, 0, 0xFF},
    };
    for (const auto& c : cases) {
        // Marker value: an index past the end must set the transform to null.
        kv_transform* t = reinterpret_cast<kv_transform*>(1);
        uint8_t group = 0;
        // Both the returned template and the transform are owned by the caller, hence the
        // wrappers.
        Tpl got(kv_multitemplate_get_nth_active(mt.get(), c.n, &t, &group));
        Xf xf(t);
        EXPECT_EQ(group, c.group) << c.n;
        if (c.sub < 0) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(t, nullptr);
            continue;
        }
        EXPECT_EQ(got.get(), subs[c.sub].get()) << c.n;
        ASSERT_TRUE(t);
        EXPECT_EQ(kv_transform_get_dx(t), c.dx) << c.n;
        EXPECT_EQ(kv_transform_get_dy(t), c.dy) << c.n;
        EXPECT_EQ(kv_transform_get_angle(t), c.angle) << c.n;
    }
}

TEST_F(Enumerate, FindTemplateAndGroups)
{
    uint8_t group = 0;
    // The template is matched by pointer. A byte-identical copy is not found, and the group is
    // then reported as 0xFF.
    Xf t(kv_multitemplate_find_template(mt.get(), subs[4].get(), &group));
    ASSERT_TRUE(t);
    EXPECT_EQ(kv_transform_get_dx(t.get()), -2);
    EXPECT_EQ(group, 7);
    Tpl copy = make(79, {5});
    EXPECT_EQ(kv_multitemplate_find_template(mt.get(), copy.get(), &group), nullptr);
    EXPECT_EQ(group, 0xFF);

    // no_groups is 0 while an entry carries a group. An empty group record counts as no group, so
    // the call returns null and sets no_groups to 1.
    const uint8_t* g = kv_multitemplate_mark_groups(mt.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(*g, 7);
    EXPECT_EQ(mt->no_groups, 0u);
    ASSERT_EQ(kv_mt_store_remove(mt->store, 5, 2), KV_OK);
    ASSERT_EQ(kv_mt_store_add(mt->store, 5, 2, nullptr, 0), KV_OK);  // empty: no group
    EXPECT_EQ(kv_multitemplate_mark_groups(mt.get()), nullptr);
    EXPECT_EQ(mt->no_groups, 1u);
}

TEST_F(Enumerate, NoGroupsIsComputedWhenRead)
{
    // no_groups is derived again when serialised bytes are read. It is 0 with a group record, 1
    // without one, and 0 for a multi-template with no entries.
    Tpl t(kv_multitemplate_to_template(mt.get(), 0));
    Mt grouped(kv_multitemplate_create_from_template(t.get()));
    EXPECT_EQ(grouped->no_groups, 0u);
    ASSERT_EQ(kv_mt_store_remove(mt->store, 5, 2), KV_OK);
    Tpl t2(kv_multitemplate_to_template(mt.get(), 0));
    Mt plain(kv_multitemplate_create_from_template(t2.get()));
    EXPECT_EQ(plain->no_groups, 1u);
    Mt empty = read(with_header({}));
    EXPECT_EQ(empty->no_groups, 0u);
}

TEST_F(Enumerate, CloneEqualsAndKeysOfTheSerialisation)
{
    mt->max_size = 5000;
    // The clone keeps capacity, max_size and updatable. equal compares capacity too, so changing
    // only that makes them differ.
    Mt copy(kv_multitemplate_clone(mt.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->capacity, 8);
    EXPECT_EQ(copy->max_size, 5000u);
    EXPECT_EQ(copy->updatable, 1);
    EXPECT_EQ(kv_multitemplate_equal(mt.get(), copy.get()), 1);
    copy->capacity = 9;
    EXPECT_EQ(kv_multitemplate_equal(mt.get(), copy.get()), 0);

    Tpl t(kv_multitemplate_to_template(mt.get(), 1));
    // Keys are read straight from the serialised bytes in store order. An index past the end, an
    // unreadable head or a null template all give KV_MT_GLOBAL_KEY.
    EXPECT_EQ(kv_multitemplate_get_nth_key(t.get(), 0), 1u);
    EXPECT_EQ(kv_multitemplate_get_nth_key(t.get(), 4), 5u);
    EXPECT_EQ(kv_multitemplate_get_nth_key(t.get(), 5), KV_MT_GLOBAL_KEY);
    Tpl bad = exact(kvmt_head(9, 0, 0));
    EXPECT_EQ(kv_multitemplate_get_nth_key(bad.get(), 0), KV_MT_GLOBAL_KEY);
    EXPECT_EQ(kv_multitemplate_get_nth_key(nullptr, 0), KV_MT_GLOBAL_KEY);
    // Final: the updatable bit is not written.
    Mt back(kv_multitemplate_create_from_template(t.get()));
    EXPECT_EQ(back->updatable, 0);
    EXPECT_EQ(back->flag, 1);
}

// Short-form BER-TLV element.
Bytes tlv(uint16_t tag, const Bytes& content)
{
    // Tags above 0xFF take two bytes, high byte first. The length is a single byte, so content
    // must stay within 255 bytes.
    Bytes out;
    if (tag > 0xFF)
        out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    out.push_back(static_cast<uint8_t>(content.size()));
    return cat({out, content});
}

Bytes blob_2x2()
{
    const uint8_t px[4] = {10, 20, 30, 40};
    uint8_t* blob = nullptr;
    uint32_t size = 0;
    // The blob holds the 2x2 pixels 10, 20, 30, 40. The writer's buffer is copied out and then
    // freed with free.
    EXPECT_EQ(kv_image_blob_write(px, 2, 2, 500, 500, 0, &blob, &size), KV_OK);
    Bytes b(blob, blob + size);
    std::free(blob);
    return b;
}

const Bytes kCardHeader = tlv(0xA1, tlv(0x81, {1, 2, 3}));

Bytes card_with_image()
{
    // Both cards share the header. They differ only in the image element inside A2, which
    // card_without_image omits.
    return tlv(0x7F2E, cat({kCardHeader, tlv(0xA2, cat({tlv(0xC1, {7}), tlv(0xC2, blob_2x2())}))}));
}
Bytes card_without_image()
{
    return tlv(0x7F2E, cat({kCardHeader, tlv(0xA2, tlv(0xC1, {7}))}));
}

TEST(MultitemplateConvert, KeepsActiveCompositeEntries)
{
    Mt mt(kv_multitemplate_create(6));
    Tpl composite = make(67, card_without_image());
    Tpl variant = make(72, card_with_image());
    Tpl dropped = make(79, {1});
    // Three entries: a composite kept as is, a keypoint entry marked inactive, and a type-72 card
    // with placement, group and an extra record id 5.
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 20, composite.get()), KV_OK);
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 30, dropped.get()), KV_OK);
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 40, variant.get()), KV_OK);
    const uint8_t inactive[6] = {0, 0, 0, 0, 0, 0x01};
    ASSERT_EQ(kv_mt_store_add(mt->store, 30, 1, inactive, 6), KV_OK);
    const uint8_t placed[6] = {0, 4, 0, 5, 6, 0x02};
    ASSERT_EQ(kv_mt_store_add(mt->store, 40, 1, placed, 6), KV_OK);
    ASSERT_EQ(kv_mt_store_add(mt->store, 40, 2, "\x01", 1), KV_OK);
    ASSERT_EQ(kv_mt_store_add(mt->store, 40, 5, "\x09", 1), KV_OK);
    // Conversion works on the serialised form, so the object is written out first.
    Tpl src(kv_multitemplate_to_template(mt.get(), 0));

    kv_template* raw = nullptr;
    ASSERT_EQ(kv_multitemplate_convert_to_minutiae(src.get(), 67, &raw), KV_OK);
    Tpl out(raw);
    kv_mt_store* s = nullptr;
    ASSERT_EQ(kv_mt_store_parse(out.get(), &s), KV_OK);
    Store conv(s);
    // The inactive keypoint entry is dropped and the survivors are renumbered 1 and 2. Both come
    // out as type 67.
    EXPECT_EQ(keys_of(conv.get()), (std::vector<uint32_t>{1, 2}));
    Tpl first(kv_mt_store_find_retain(conv.get(), 1));
    Tpl second(kv_mt_store_find_retain(conv.get(), 2));
    EXPECT_EQ(first->type, 67u);
    EXPECT_EQ(bytes_of(first.get()), card_without_image());
    EXPECT_EQ(second->type, 67u);
    EXPECT_EQ(bytes_of(second.get()), card_without_image());  // the type-72 entry lost its image
    // Placement and group records travel with the converted entry, but record id 5 does not. The
    // global header is copied unchanged.
    EXPECT_EQ(ids_of(conv.get(), 2), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(attr(conv.get(), 2, 1), Bytes(placed, placed + 6));
    EXPECT_EQ(attr(conv.get(), KV_MT_GLOBAL_KEY, 1), attr(mt->store, KV_MT_GLOBAL_KEY, 1));
}

TEST(MultitemplateConvert, Refusals)
{
    // Serialises a multi-template holding one entry of the given type and bytes.
    auto single = [](uint32_t type, const Bytes& bytes) {
        Mt mt(kv_multitemplate_create(2));
        Tpl sub = make(type, bytes);
        EXPECT_EQ(kv_mt_store_add_entry(mt->store, 1, sub.get()), KV_OK);
        return Tpl(kv_multitemplate_to_template(mt.get(), 0));
    };
    const struct {
        const char* name;
        Tpl src;
        uint32_t type;
        kv_status status;
    } cases[] = {
        {"requested type 72", single(67, card_without_image()), 72, KV_ERR_WRONG_TYPE},
        {"a keypoint entry", single(79, {1}), 67, KV_ERR_WRONG_TYPE},
        {"a type-72 entry without image", single(72, card_without_image()), 67, KV_ERR_MALFORMED},
        {"unreadable source", exact(kvmt_head(7, 0, 0)), 67, KV_ERR_MALFORMED},
        {"not a multi-template", make(67, card_without_image()), 67, KV_ERR_MALFORMED},
    };
    for (const auto& c : cases) {
        // The marker shows that every refusal writes null to the out pointer.
        kv_template* out = reinterpret_cast<kv_template*>(1);
        EXPECT_EQ(kv_multitemplate_convert_to_minutiae(c.src.get(), c.type, &out), c.status) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

TEST(TemplateBlob, DimensionsOfImageTemplates)
{
    const Bytes card = card_with_image();
    // Dropping the last byte makes the blob too short for its stated size.
    Bytes cut = blob_2x2();
    cut.pop_back();
    const struct {
        const char* name;
        Tpl tpl;
        kv_status status;
        uint16_t rows, columns;
    } cases[] = {
        {"type 71", make(71, blob_2x2()), 0, 2, 2},
        {"type 72", make(72, card), 0, 2, 2},
        {"type 72 without image", make(72, card_without_image()), KV_ERR_FORMAT, 0, 0},
        {"type 71, cut short", make(71, cut), KV_ERR_FORMAT, 0, 0},
        {"type 79", make(79, {1}), 79, 0, 0},
    };
    for (const auto& c : cases) {
        const uint8_t* px = reinterpret_cast<const uint8_t*>(1);
        // The 9s and the non-null pixel marker show that every failure zeroes the dimensions and
        // nulls the pointer.
        uint16_t rows = 9, columns = 9;
        EXPECT_EQ(kv_template_blob_dimensions(c.tpl.get(), &px, &rows, &columns), c.status) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(columns, c.columns) << c.name;
        if (c.status == 0) {
            ASSERT_NE(px, nullptr);
            EXPECT_EQ(Bytes(px, px + 4), (Bytes{10, 20, 30, 40})) << c.name;
        } else {
            EXPECT_EQ(px, nullptr) << c.name;
        }
    }
}

TEST(TemplateSetters, TypeAndOwnership)
{
    Tpl t = make(79, {1, 2});
    kv_template_set_type(t.get(), 73);
    EXPECT_EQ(t->type, 73u);
    EXPECT_EQ(kv_template_get_type(t.get()), 67u);
    kv_template_set_type(nullptr, 1);

    // Handed-over bytes are freed with the template (the leak check sees it).
    auto* buf = static_cast<uint8_t*>(std::malloc(3));
    // An adopted buffer starts unowned. Setting ownership makes release free it, so nothing leaks.
    kv_template* adopted = kv_template_adopt(79, buf, 3, 0, nullptr, nullptr);
    EXPECT_EQ(kv_template_owns_data(adopted), 0);
    kv_template_set_owns_data(adopted, 1);
    EXPECT_EQ(kv_template_owns_data(adopted), 1);
    kv_template_release(adopted);

    // Taken back: the caller frees them.
    kv_template* own = kv_template_create(79, "ab", 2);
    // With ownership turned off, release leaves the bytes alive. The pointer is taken before
    // release so the caller can free them.
    kv_template_set_owns_data(own, 0);
    EXPECT_EQ(kv_template_owns_data(own), 0);
    auto* data = const_cast<uint8_t*>(kv_template_get_data(own));
    kv_template_release(own);
    std::free(data);
    kv_template_set_owns_data(nullptr, 1);
}

}  // namespace

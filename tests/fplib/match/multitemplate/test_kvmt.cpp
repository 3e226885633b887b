// KVMT serialisation: the writer byte for byte, the reader's acceptance and
// refusals, round trips, views into the source bytes and writer failures.
#include <gtest/gtest.h>

#include "fplib/match/multitemplate/mt_bytes.h"

using namespace mt_test;

namespace {

// The 10-byte template payload, whose bytes the expected file copies verbatim.
const Bytes kSub{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
const Bytes kPlacement{0xFF, 0xFE, 0x00, 0x03, 0x40, 0x02};  // dx -2, dy 3, quarter turn, locked

// Capacity 40, size limit 327675, one pass {part, limit 0}, one entry of a
// 10-byte template with a placement and group 5.
Mt fixture(uint8_t part, uint32_t type)
{
    Mt mt(kv_multitemplate_create(40));
    kv_multitemplate_set_header_value(mt.get(), 327675);
    const kv_mt_pass_spec pass{part, 0};
    EXPECT_EQ(kv_multitemplate_set_passes(mt.get(), &pass, 1), KV_OK);
    Tpl sub = make(type, kSub);
    uint32_t key = 0;
    // On a fresh store the automatic key starts at 1, which leaves the stored next key at 2; that
    // is the be32(2) in record 3 of fixture_bytes.
    EXPECT_EQ(kv_mt_store_add_entry_auto(mt->store, sub.get(), &key), KV_OK);
    EXPECT_EQ(key, 1u);
    // Added placement first, so the list holds the group ahead of it: the
    // writer still puts the placement first.
    EXPECT_EQ(kv_mt_store_add(mt->store, key, KV_MT_ATTR_PLACEMENT, kPlacement.data(), 6), KV_OK);
    const uint8_t group = 5;
    EXPECT_EQ(kv_mt_store_add(mt->store, key, KV_MT_ATTR_GROUP, &group, 1), KV_OK);
    return mt;
}

Bytes fixture_bytes(uint8_t part, uint8_t type, uint8_t flags)
{
    // The header uses count 0xFF, and the reader accepts that count when the entries run to the
    // end of the data. The sizes come to 8 header + 7 next-key record + 24 global record + 20
    // entry head and template + 9 placement record + 4 group record = 72.
    return cat({kvmt_head(3, 0xFF, 2), record(3, be32(2)),
                record(1, {0x28, 0x0C, flags, 0x00, 0x04, 0xFF, 0xFB, 0x00, 0x00, 0x02, 0x02,
                           part, 0xFF, 0x00,  0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF}),
                entry(3, 1, type, kSub, {record(1, kPlacement), record(2, {5})})});
}

TEST(KvmtWrite, FixtureByteForByte)
{
    // Both settings produce the same bytes apart from one flag byte, 0x01 when final and 0x03
    // otherwise, and both report a serialized size of 72.
    for (int final : {0, 1}) {
        Mt mt = fixture(0x43, KV_TEMPLATE_KEYPOINTS);
        Tpl t(kv_multitemplate_to_template(mt.get(), final));
        ASSERT_TRUE(t);
        EXPECT_EQ(kv_template_get_type(t.get()), KV_TEMPLATE_MULTI);
        const Bytes expected = fixture_bytes(0x43, KV_TEMPLATE_KEYPOINTS, final ? 0x01 : 0x03);
        ASSERT_EQ(expected.size(), 72u);
        EXPECT_EQ(bytes_of(t.get()), expected) << "final " << final;
        EXPECT_EQ(kv_multitemplate_serialized_size(mt->store), 72u);
    }
}

TEST(KvmtWrite, RefusesWithoutWriterOrStore)
{
    Store s(kv_mt_store_create());
    // out starts as a non-null sentinel so the test can show that a refused write clears it to
    // null.
    kv_template* out = reinterpret_cast<kv_template*>(1);
    EXPECT_EQ(kv_multitemplate_write(s.get(), &out, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kv_multitemplate_serialize(nullptr, &out), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_kvmt_get_version(nullptr, 0), 0);
    const Bytes five{'K', 'V', 'M', 'T', 0};
    // kv_kvmt_get_version needs at least six bytes; with six it returns the sixth byte.
    EXPECT_EQ(kv_kvmt_get_version(five.data(), 5), 0);
    const Bytes six{'K', 'V', 'M', 'T', 0, 2};
    EXPECT_EQ(kv_kvmt_get_version(six.data(), 6), 2);
}

// A writer that fails its n-th write and counts the releases of its buffer.
struct FailingSink {
    // fail_at is compared against a write counter that starts at 1, so -1 never fails.
    int fail_at;
    int writes = 0;
    int frees = 0;
    kv_mt_memory_sink mem{};
};

kv_status failing_open(void* ctx, uint32_t size, uint8_t** buffer, int* owned, void (**free_fn)(void*),
                       void** arg)
{
    auto* s = static_cast<FailingSink*>(ctx);
    // The memory writer does the real allocation. The release function and its argument are then
    // replaced so every release of the buffer goes through the counter and frees mem.buffer.
    kv_status st = kv_mt_memory_writer.open(&s->mem, size, buffer, owned, free_fn, arg);
    *free_fn = [](void* p) {
        auto* sink = static_cast<FailingSink*>(p);
        ++sink->frees;
        std::free(sink->mem.buffer);
    };
    *arg = s;
    return st;
}

kv_status failing_write(void* ctx, const void* bytes, uint32_t n)
{
    auto* s = static_cast<FailingSink*>(ctx);
    if (++s->writes == s->fail_at)
        return 21;
    return kv_mt_memory_writer.write(&s->mem, bytes, n);
}

TEST(KvmtWrite, FailedWriteReleasesTheBuffer)
{
    const kv_mt_writer writer{failing_open, failing_write};
    // Writes 1, 3 and 8 fail in turn. Each failure must leave out null and release the buffer
    // exactly once, whichever stage of the output the failure hits.
    for (int fail_at : {1, 3, 8}) {
        Mt mt = fixture(0, KV_TEMPLATE_KEYPOINTS);
        FailingSink sink{fail_at};
        kv_template* out = nullptr;
        EXPECT_EQ(kv_multitemplate_write(mt->store, &out, &writer, &sink), 21) << fail_at;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(sink.frees, 1) << fail_at;
    }
    // Without failure the template takes over the release function.
    Mt mt = fixture(0, KV_TEMPLATE_KEYPOINTS);
    FailingSink sink{-1};
    kv_template* out = nullptr;
    ASSERT_EQ(kv_multitemplate_write(mt->store, &out, &writer, &sink), KV_OK);
    EXPECT_EQ(sink.frees, 0);
    kv_template_release(out);
    EXPECT_EQ(sink.frees, 1);
}

TEST(KvmtWrite, MemoryWriterRefusesMoreThanItsSize)
{
    kv_mt_memory_sink sink{};
    uint8_t* buffer = nullptr;
    int owned = 0;
    void (*free_fn)(void*) = nullptr;
    void* arg = nullptr;
    ASSERT_EQ(kv_mt_memory_writer.open(&sink, 4, &buffer, &owned, &free_fn, &arg), KV_OK);
    EXPECT_EQ(owned, 1);
    const uint8_t b[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(kv_mt_memory_writer.write(&sink, b, 3), KV_OK);
    // Three bytes are already written, so two more would exceed the size of 4. The write is
    // refused, and the final bytes 1,2,3,1 show it copied nothing and did not move the position.
    EXPECT_EQ(kv_mt_memory_writer.write(&sink, b, 2), KV_ERR_FAILURE);
    EXPECT_EQ(kv_mt_memory_writer.write(&sink, b, 1), KV_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 1}));
    // The memory writer owns the buffer (owned is 1), so it is released through the returned
    // function and argument.
    free_fn(arg);
}

TEST(KvmtRead, AcceptsAndRefuses)
{
    const Bytes a = entry(3, 7, 79, {1, 2, 3}, {record(1, kPlacement)});
    const Bytes b = entry(3, 9, 67, {4}, {});
    const Bytes g = record(3, be32(12));
    const Bytes marker = be32(0xFFFFFFFF);
    const struct {
        const char* name;
        Bytes input;
        uint32_t type;
        kv_status status;
        std::vector<uint32_t> keys;
    } cases[] = {
        {"v3 count 255, marker and padding",
         cat({kvmt_head(3, 255, 1), g, a, b, marker, {0xFF, 0xFF, 0xFF}}),
         80,
         0,
         {7, 9}},
        {"v3 marker then a byte other than 0xFF",
         cat({kvmt_head(3, 255, 1), g, a, b, marker, {0xFF, 0x00, 0xFF}}),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"v3 marker with exact count", cat({kvmt_head(3, 2, 1), g, a, b, marker}), 80, 0, {7, 9}},
        {"v3 ending after its last entry", cat({kvmt_head(3, 255, 1), g, a, b}), 80, 0, {7, 9}},
        {"v3 bytes of padding without marker",
         cat({kvmt_head(3, 255, 1), g, a, b, {0xFF, 0xFF}}),
         80,
         0,
         {7, 9}},
        {"v3 trailing byte after the count",
         cat({kvmt_head(3, 2, 1), g, a, b, {0x00}}),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"v3 fewer entries than the count", cat({kvmt_head(3, 3, 1), g, a, b}), 80, KV_ERR_MALFORMED, {}},
        {"v2 globals after the entries",
         cat({kvmt_head(2, 2, 1), entry(2, 7, 79, {1}, {}), entry(2, 9, 67, {4}, {}), g}),
         80,
         0,
         {7, 9}},
        {"v1 with 16-bit lengths",
         cat({kvmt_head(1, 1, 0), entry(1, 7, 79, {1, 2}, {record(2, {0})})}),
         80,
         0,
         {7}},
        {"v2 last entry past the end",
         [&] {
             Bytes x = cat({kvmt_head(2, 1, 0), entry(2, 7, 79, {1, 2, 3}, {})});
             x.pop_back();
             return x;
         }(),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"v2 length that would wrap an offset",
         cat({kvmt_head(2, 1, 0), be32(7), {0, 79}, be32(0xFFFFFFF8), {1, 2, 3}}),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"v1 fewer entries than the count",
         cat({kvmt_head(1, 2, 0), entry(1, 7, 79, {1}, {})}),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"v2 fewer entries than the count",
         cat({kvmt_head(2, 2, 0), entry(2, 7, 79, {1}, {})}),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"v2 global record cut short", cat({kvmt_head(2, 0, 1), {3, 0, 4, 0, 0}}), 80, KV_ERR_MALFORMED, {}},
        {"record count without room for a head",
         cat({kvmt_head(3, 255, 0), be32(7), {1, 79}, be32(0), {3, 0}}),
         80,
         KV_ERR_MALFORMED,
         {}},
        {"the same key twice", cat({kvmt_head(3, 2, 0), b, b}), 80, KV_ERR_MALFORMED, {}},
        {"file key 0x80000000 is key 0xFFFFFFFF",
         cat({kvmt_head(3, 1, 0), entry(3, 0x80000000, 79, {1}, {})}),
         80,
         0,
         {0xFFFFFFFF}},
        {"empty v3", kvmt_head(3, 0, 0), 80, 0, {}},
        {"seven bytes", Bytes{'K', 'V', 'M', 'T', 0, 3, 0}, 80, KV_ERR_MALFORMED, {}},
        {"bad magic", cat({Bytes{'K', 'V', 'M', 'X', 0, 3, 0, 0}}), 80, KV_ERR_MALFORMED, {}},
        {"version 0", kvmt_head(0, 0, 0), 80, KV_ERR_MALFORMED, {}},
        {"version 4", kvmt_head(4, 0, 0), 80, KV_ERR_MALFORMED, {}},
        {"not type 80", kvmt_head(3, 0, 0), 79, KV_ERR_WRONG_TYPE, {}},
    };
    for (const auto& c : cases) {
        Tpl t = exact(c.input, c.type);
        // s starts as a non-null sentinel so failed parses can be shown to set it to null.
        kv_mt_store* s = reinterpret_cast<kv_mt_store*>(1);
        EXPECT_EQ(kv_mt_store_parse(t.get(), &s), c.status) << c.name;
        // The Store handle takes ownership only when parsing succeeded, and on failure s must
        // already be null.
        Store owned(c.status == KV_OK ? s : nullptr);
        if (c.status != KV_OK) {
            EXPECT_EQ(s, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(keys_of(s), c.keys) << c.name;
        EXPECT_EQ(kv_mt_store_count(s), c.keys.size()) << c.name;
    }
    kv_mt_store* s = nullptr;
    EXPECT_EQ(kv_mt_store_parse(nullptr, &s), KV_ERR_BAD_ARGUMENT);
}

TEST(KvmtRead, EntryContentsAndNextKey)
{
    // In version 2 the two global records come after the entries: record 3 is the four-byte next
    // key 0x1234, and record 1 holds 40.
    const Bytes input = cat({kvmt_head(2, 2, 2),
                             entry(2, 7, 79, {1, 2, 3}, {record(1, kPlacement), record(2, {4})}),
                             entry(2, 9, 73, {}, {}), record(3, be32(0x1234)), record(1, {40})});
    Tpl t = exact(input);
    kv_mt_store* raw = nullptr;
    ASSERT_EQ(kv_mt_store_parse(t.get(), &raw), KV_OK);
    Store s(raw);
    Tpl first(kv_mt_store_find_retain(s.get(), 7));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, 79u);
    EXPECT_EQ(bytes_of(first.get()), (Bytes{1, 2, 3}));
    Tpl second(kv_mt_store_find_retain(s.get(), 9));
    EXPECT_EQ(second->type, 73u);  // the alias is kept as stored
    EXPECT_EQ(kv_template_get_size(second.get()), 0u);
    EXPECT_EQ(attr(s.get(), 7, 1), kPlacement);
    EXPECT_EQ(attr(s.get(), 7, 2), (Bytes{4}));
    EXPECT_EQ(attr(s.get(), KV_MT_GLOBAL_KEY, 1), (Bytes{40}));
    EXPECT_EQ(s->next_key, 0x1234u);

    // A next-key record of another length leaves next_key at 1.
    Tpl t2 = exact(cat({kvmt_head(3, 0, 1), record(3, {0, 0, 9})}));
    ASSERT_EQ(kv_mt_store_parse(t2.get(), &raw), KV_OK);
    Store s2(raw);
    EXPECT_EQ(s2->next_key, 1u);
}

TEST(KvmtRead, LaterDuplicateRecordWinsAndGoesLast)
{
    // Global record 1 appears twice. The later value 2 replaces the first and moves behind record
    // 3, giving ids 3,1; in the entry, record 2 ends up after record 1 holding 7.
    const Bytes input = cat({kvmt_head(3, 1, 3), record(1, {1}), record(3, be32(5)), record(1, {2}),
                             entry(3, 4, 79, {9}, {record(2, {1}), record(1, kPlacement), record(2, {7})})});
    Tpl t = exact(input);
    kv_mt_store* raw = nullptr;
    ASSERT_EQ(kv_mt_store_parse(t.get(), &raw), KV_OK);
    Store s(raw);
    EXPECT_EQ(ids_of(s.get(), KV_MT_GLOBAL_KEY), (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(attr(s.get(), KV_MT_GLOBAL_KEY, 1), (Bytes{2}));
    EXPECT_EQ(ids_of(s.get(), 4), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(attr(s.get(), 4, 2), (Bytes{7}));
}

// Sub-templates are views into a source that does not own its bytes (the
// source stays alive through them) and copies of a source that does.
TEST(KvmtRead, ViewsOrCopiesOfTheSource)
{
    const Bytes input = cat({kvmt_head(3, 1, 0), entry(3, 1, 79, {5, 6, 7}, {})});
    Tpl wrapped(kv_template_wrap(KV_TEMPLATE_MULTI, input.data(), static_cast<uint32_t>(input.size())));
    kv_mt_store* raw = nullptr;
    ASSERT_EQ(kv_mt_store_parse(wrapped.get(), &raw), KV_OK);
    Store view(raw);
    // The wrapped source does not own its bytes, so the store points into it and retains it, which
    // makes the refcount 2.
    EXPECT_EQ(kv_template_get_refcount(wrapped.get()), 2u);
    Tpl sub(kv_mt_store_get_nth(view.get(), 0, nullptr));
    // Offset 18 is the 8-byte header plus the entry's 4-byte key, count byte, type byte and 4-byte
    // length.
    EXPECT_EQ(kv_template_get_data(sub.get()), input.data() + 18);
    wrapped.reset();
    view.reset();
    // The sub-template still reads its bytes after the source handle and the store are gone,
    // because it keeps the source alive.
    EXPECT_EQ(bytes_of(sub.get()), (Bytes{5, 6, 7}));
    sub.reset();  // releases the source last

    Tpl owned = exact(input);
    ASSERT_EQ(kv_mt_store_parse(owned.get(), &raw), KV_OK);
    Store copy(raw);
    // A source that owns its bytes is copied, so the store takes no reference and the
    // sub-template's data lies elsewhere.
    EXPECT_EQ(kv_template_get_refcount(owned.get()), 1u);
    Tpl sub2(kv_mt_store_get_nth(copy.get(), 0, nullptr));
    EXPECT_NE(kv_template_get_data(sub2.get()), kv_template_get_data(owned.get()) + 18);
    EXPECT_EQ(bytes_of(sub2.get()), (Bytes{5, 6, 7}));
}

TEST(KvmtRoundTrip, KeepsKeysAttributesAndNextKey)
{
    Store s(kv_mt_store_create());
    Tpl a = make(79, {1, 2});
    Tpl b = make(67, {3});
    Tpl c = make(72, {});
    ASSERT_EQ(kv_mt_store_add_entry(s.get(), 5, a.get()), KV_OK);
    ASSERT_EQ(kv_mt_store_add_entry(s.get(), 0xFFFFFFFF, b.get()), KV_OK);
    ASSERT_EQ(kv_mt_store_add_entry(s.get(), 0x7FFFFFFE, c.get()), KV_OK);
    ASSERT_EQ(kv_mt_store_add(s.get(), 5, 1, kPlacement.data(), 6), KV_OK);
    // An empty attribute, given with null data and length 0, is accepted and survives the round
    // trip as id 9.
    ASSERT_EQ(kv_mt_store_add(s.get(), 5, 9, nullptr, 0), KV_OK);
    ASSERT_EQ(kv_mt_store_add(s.get(), 0xFFFFFFFF, 2, "\x03", 1), KV_OK);
    ASSERT_EQ(kv_mt_store_add(s.get(), KV_MT_GLOBAL_KEY, 7, "xyz", 3), KV_OK);
    s->next_key = 42;

    kv_template* out = nullptr;
    ASSERT_EQ(kv_multitemplate_serialize(s.get(), &out), KV_OK);
    Tpl t(out);
    const Bytes file = bytes_of(t.get());
    EXPECT_EQ(file.size(), kv_multitemplate_serialized_size(s.get()));
    // The in-memory key 0xFFFFFFFF is stored as 0x80000000.
    const Bytes second_key(file.begin() + 8 + 7 + 6 + 10 + 2 + 9 + 3,
                           file.begin() + 8 + 7 + 6 + 10 + 2 + 9 + 3 + 4);
    EXPECT_EQ(second_key, be32(0x80000000));

    kv_mt_store* raw = nullptr;
    ASSERT_EQ(kv_mt_store_parse(t.get(), &raw), KV_OK);
    Store back(raw);
    EXPECT_EQ(keys_of(back.get()), (std::vector<uint32_t>{5, 0xFFFFFFFF, 0x7FFFFFFE}));
    EXPECT_EQ(back->next_key, 42u);
    EXPECT_EQ(attr(back.get(), 5, 1), kPlacement);
    EXPECT_EQ(ids_of(back.get(), 5), (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(attr(back.get(), 0xFFFFFFFF, 2), (Bytes{3}));
    EXPECT_EQ(attr(back.get(), KV_MT_GLOBAL_KEY, 7), (Bytes{'x', 'y', 'z'}));
    for (uint32_t key : {5u, 0xFFFFFFFFu, 0x7FFFFFFEu}) {
        Tpl x(kv_mt_store_find_retain(s.get(), key));
        Tpl y(kv_mt_store_find_retain(back.get(), key));
        EXPECT_TRUE(kv_template_equal(x.get(), y.get())) << key;
    }
    kv_template* again = nullptr;
    ASSERT_EQ(kv_multitemplate_serialize(back.get(), &again), KV_OK);
    Tpl t2(again);
    // Serialising the parsed store again reproduces the first file byte for byte, so reading
    // followed by writing loses nothing.
    EXPECT_EQ(bytes_of(t2.get()), file);
}

}  // namespace

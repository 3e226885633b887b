// Template container: byte layout and CRCs, parsing, put, take, remove,
// combine, validation and the CRC checks of the lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/kv_container.h"
#include "core/kv_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr drop a template reference through kv_template_release.
struct TemplateDeleter {
    void operator()(kv_template* t) const { kv_template_release(t); }
};
using Tpl = std::unique_ptr<kv_template, TemplateDeleter>;

const Bytes kMagic{'V', 'E', 'L', 'M', 'O', 'R', 'A', 0};
const Bytes kTrailer{'F', 'O', 'O', 'F'};

// Concatenates the byte vectors in the order given.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes bytes_of(const kv_template* t)
{
    return Bytes(kv_template_get_data(t), kv_template_get_data(t) + kv_template_get_size(t));
}

// A template over a heap buffer of exactly these bytes (AddressSanitizer sees
// any read past the end); the template frees the buffer.
Tpl exact(const Bytes& b, uint32_t type = KV_TEMPLATE_CONTAINER)
{
    // At least one byte is allocated so an empty template still gets a real buffer.
    auto* buf = static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()));
    if (!b.empty())
        std::memcpy(buf, b.data(), b.size());
    return Tpl(kv_template_adopt(type, buf, static_cast<uint32_t>(b.size()), 1, nullptr, nullptr));
}

Tpl part(uint32_t type, const std::string& s)
{
    return Tpl(kv_template_create(type, s.data(), static_cast<uint32_t>(s.size())));
}

std::vector<uint16_t> ids(const kv_template* t)
{
    std::vector<uint16_t> out;
    // The table is a single allocation freed with std::free, and its entries are in stored order.
    kv_container* table = kv_container_parse(t);
    EXPECT_NE(table, nullptr);
    if (!table)
        return out;
    for (int i = 0; i < table->count; ++i)
        out.push_back(table->entries[i].id);
    std::free(table);
    return out;
}

std::string entry(const kv_template* t, uint16_t id)
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (kv_container_get_entry(t, id, &data, &size) != 0)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Builds a container of several entries, one put after the other.
Tpl container_of(std::initializer_list<std::pair<uint16_t, std::string>> entries)
{
    Tpl c;
    for (const auto& [id, payload] : entries) {
        // put_entry on a null template starts a new container. Each call returns a new template,
        // and reset drops the previous one.
        c.reset(kv_container_put_entry(c.get(), id, payload.data(), static_cast<uint32_t>(payload.size())));
        EXPECT_NE(c, nullptr);
    }
    return c;
}

// "VELMORA\0" 01 01 <header CRC> 00 4D 00 00 00 03 <CRC of "abc"> "abc" "FOOF"
const Bytes kOneEntry = cat({kMagic,
                             {0x01, 0x01, 0x05, 0xD4, 0x69, 0x4A, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x03, 0x35,
                              0x24, 0x41, 0xC2, 'a', 'b', 'c'},
                             kTrailer});
// Flag 1, count 0, the header CRC and then the trailer: 18 bytes.
const Bytes kEmpty = cat({kMagic, {0x01, 0x00, 0xC6, 0xD2, 0x2D, 0x89}, kTrailer});

TEST(ContainerLayout, ExactBytesAndCrcs)
{
    Tpl one(kv_container_put_entry(nullptr, KV_TEMPLATE_CELL_GRID, "abc", 3));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(kv_template_get_type(one.get()), KV_TEMPLATE_CONTAINER);
    EXPECT_EQ(bytes_of(one.get()), kOneEntry);
    // 8 magic bytes, flag, count, 4 header CRC bytes, 2 id bytes, 4 length bytes, 4 entry CRC
    // bytes, 3 data bytes and 4 trailer bytes make 31. The data begin at offset 24.
    EXPECT_EQ(kv_template_get_size(one.get()), 31u);

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Take returns a new container without the entry and points data into the input's bytes, so
    // data is only usable while the input template lives.
    Tpl empty(kv_container_take_entry(one.get(), KV_TEMPLATE_CELL_GRID, &data, &size));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(bytes_of(empty.get()), kEmpty);
    EXPECT_EQ(data, kv_template_get_data(one.get()) + 24);  // into the input's bytes
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(kv_container_is_empty(empty.get()), 1);
    EXPECT_EQ(kv_container_is_empty(one.get()), 0);

    kv_container* table = kv_container_parse(one.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->crc_flag, 1);
    EXPECT_EQ(table->count, 1);
    // The CRC fields read back as the big-endian words of the bytes above.
    EXPECT_EQ(table->header_crc, 0x05D4694Au);
    EXPECT_EQ(table->entries[0].crc, 0x352441C2u);
    EXPECT_EQ(table->entries[0].data, kv_template_get_data(one.get()) + 24);
    // Writing the parsed table reproduces the input byte for byte.
    Tpl rewritten(kv_container_write(table));
    EXPECT_EQ(bytes_of(rewritten.get()), kOneEntry);
    table->crc_flag = 0;  // the writer only writes containers with CRCs
    EXPECT_EQ(kv_container_write(table), nullptr);
    std::free(table);

    // A null template parses as an empty table instead of failing.
    table = kv_container_parse(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 0);
    std::free(table);
}

TEST(ContainerParse, ContainerWithoutCrcs)
{
    // Without CRCs the layout drops the header CRC, each entry CRC and the trailer, so it ends
    // right after the last payload.
    const Bytes plain = cat({kMagic, {0x00, 0x01, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}});
    Tpl c = exact(plain);
    kv_container* table = kv_container_parse(c.get());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->crc_flag, 0);
    EXPECT_EQ(table->header_crc, 0u);
    EXPECT_EQ(table->entries[0].crc, 0u);
    std::free(table);
    EXPECT_EQ(entry(c.get(), KV_TEMPLATE_CELL_GRID), "abc");

    Bytes longer = plain;
    longer.push_back(0);
    // A byte past the last entry is refused in this layout too.
    EXPECT_EQ(kv_container_parse(exact(longer).get()), nullptr);

    // Rewriting it gives a container with every CRC filled in.
    Tpl put(kv_container_put_entry(c.get(), KV_TEMPLATE_KEYPOINTS, "xy", 2));
    ASSERT_NE(put, nullptr);
    // Level 2 passes, so every CRC was computed for the new container.
    EXPECT_EQ(kv_container_validate(put.get(), 2), 1);
    EXPECT_EQ(ids(put.get()), (std::vector<uint16_t>{77, 79}));
}

TEST(ContainerParse, MalformedDataIsRefusedEverywhere)
{
    Bytes count11 = kEmpty;
    // Offset 9 is the entry count, and 11 exceeds the 10-entry limit.
    count11[9] = 11;
    Bytes id0 = kOneEntry;
    // Offset 15 is the low byte of the first entry's id.
    id0[15] = 0x00;
    Bytes too_long = kOneEntry;
    // Offset 19 is the low byte of the entry length, which now claims 4 bytes where only 3 precede
    // the trailer.
    too_long[19] = 0x04;
    Bytes no_trailer(kOneEntry.begin(), kOneEntry.end() - 4);
    Bytes bad_trailer = kOneEntry;
    bad_trailer.back() = 'G';
    Bytes extra = kOneEntry;
    extra.push_back(0);
    Bytes bad_magic = kOneEntry;
    bad_magic[0] = 'v';
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"short magic", Bytes(kMagic.begin(), kMagic.begin() + 7)},
        {"wrong magic", bad_magic},
        {"no flag and count", cat({kMagic, {0x01}})},
        {"no header CRC", cat({kMagic, {0x01, 0x00, 0xC6, 0xD2, 0x2D}})},
        {"count of 11", count11},
        {"entry id 0", id0},
        {"length past the end", too_long},
        {"missing trailer", no_trailer},
        {"wrong trailer", bad_trailer},
        {"byte left over", extra},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Tpl t = exact(c.bytes);
        // Every entry point must reject the same bytes, not just the parser.
        EXPECT_EQ(kv_container_parse(t.get()), nullptr);
        // The outputs start non-null and nonzero so the test sees get_entry clear them.
        const uint8_t* data = kOneEntry.data();
        uint32_t size = 9;
        EXPECT_EQ(kv_container_get_entry(t.get(), KV_TEMPLATE_CELL_GRID, &data, &size), KV_ERR_MALFORMED);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(kv_container_has_entry(t.get(), KV_TEMPLATE_CELL_GRID), 0);
        // A container that cannot be read counts as empty.
        EXPECT_EQ(kv_container_is_empty(t.get()), 1);
        EXPECT_EQ(kv_container_validate(t.get(), -1), 0);
        EXPECT_EQ(kv_container_put_entry(t.get(), 79, "x", 1), nullptr);
        EXPECT_EQ(kv_container_remove_entry(t.get(), KV_TEMPLATE_CELL_GRID), nullptr);
        EXPECT_EQ(kv_container_take_entry(t.get(), KV_TEMPLATE_CELL_GRID, nullptr, nullptr), nullptr);
        EXPECT_EQ(kv_template_combine(t.get(), part(79, "x").get()), nullptr);
    }

    // Every prefix of a good container is refused without reading past it.
    for (size_t cut = 1; cut < kOneEntry.size(); ++cut) {
        // Each prefix sits in an exact-size buffer, so any read past the cut is caught.
        Tpl t = exact(Bytes(kOneEntry.begin(), kOneEntry.begin() + cut));
        EXPECT_EQ(kv_container_parse(t.get()), nullptr) << cut;
        EXPECT_EQ(kv_container_validate(t.get(), 2), 0) << cut;
    }
}

TEST(ContainerEdit, PutReplacesInPlaceAppendsAndRespectsTheLimit)
{
    Tpl c = container_of({{66, "grid"}, {77, "minutiae"}, {79, "keys"}});
    EXPECT_EQ(ids(c.get()), (std::vector<uint16_t>{66, 77, 79}));

    // Replacing an entry keeps it at its place in the order.
    Tpl replaced(kv_container_put_entry(c.get(), 77, "new", 3));
    EXPECT_EQ(ids(replaced.get()), (std::vector<uint16_t>{66, 77, 79}));
    EXPECT_EQ(entry(replaced.get(), 77), "new");
    EXPECT_EQ(kv_container_validate(replaced.get(), 2), 1);
    EXPECT_EQ(entry(c.get(), 77), "minutiae");  // the input is unchanged

    Tpl full = container_of({{1, "a"},
                             {2, "b"},
                             {3, "c"},
                             {4, "d"},
                             {5, "e"},
                             {6, "f"},
                             {7, "g"},
                             {8, "h"},
                             {9, "i"},
                             {10, "j"}});
    EXPECT_EQ(ids(full.get()).size(), 10u);
    // Ten entries is the limit, so an eleventh is refused.
    EXPECT_EQ(kv_container_put_entry(full.get(), 11, "k", 1), nullptr);
    EXPECT_EQ(kv_container_put_entry(full.get(), 5, "e", 1), nullptr);  // even an existing id

    // Id 0 is refused, matching the id-0 entry the parser refuses.
    EXPECT_EQ(kv_container_put_entry(c.get(), 0, "zero", 4), nullptr);
    // A null payload is refused with a nonzero size but accepted with size 0, which gives an empty
    // entry.
    EXPECT_EQ(kv_container_put_entry(c.get(), 80, nullptr, 4), nullptr);
    Tpl empty_part(kv_container_put_entry(c.get(), 80, nullptr, 0));
    EXPECT_EQ(entry(empty_part.get(), 80), "");
    // Bytes of another format are no container to put into.
    EXPECT_EQ(kv_container_put_entry(part(77, "minutiae").get(), 79, "k", 1), nullptr);
}

TEST(ContainerEdit, TakeAndRemoveMoveTheLastEntryIntoThePlace)
{
    Tpl c = container_of({{66, "grid"}, {77, "minutiae"}, {79, "keys"}});
    Tpl removed(kv_container_remove_entry(c.get(), 66));
    // The last entry, 79, moves into the slot 66 left, so the order is not preserved.
    EXPECT_EQ(ids(removed.get()), (std::vector<uint16_t>{79, 77}));
    EXPECT_EQ(kv_container_validate(removed.get(), 2), 1);

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    Tpl taken(kv_container_take_entry(c.get(), 77, &data, &size));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "minutiae");
    // Here 79, the last entry, moves into the slot 77 left.
    EXPECT_EQ(ids(taken.get()), (std::vector<uint16_t>{66, 79}));

    data = kEmpty.data();
    size = 5;
    // A missing id fails and clears both outputs.
    EXPECT_EQ(kv_container_take_entry(c.get(), 80, &data, &size), nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kv_container_take_entry(nullptr, 80, &data, &size), nullptr);
    EXPECT_EQ(kv_container_remove_entry(c.get(), 80), nullptr);
    EXPECT_EQ(kv_container_remove_entry(nullptr, 66), nullptr);
    // Remove asks for a container by type; take only looks at the bytes.
    Tpl typed_other = exact(bytes_of(c.get()), KV_TEMPLATE_CELL_GRID);
    EXPECT_EQ(kv_container_remove_entry(typed_other.get(), 66), nullptr);
    Tpl taken_other(kv_container_take_entry(typed_other.get(), 66, nullptr, nullptr));
    // Take accepts the container bytes even under type 66.
    EXPECT_NE(taken_other, nullptr);
}

TEST(ContainerEdit, Combine)
{
    Tpl minutiae = part(77, "minutiae");
    Tpl keys = part(79, "keys");
    Tpl both(kv_template_combine(minutiae.get(), keys.get()));
    // Two non-container templates combine into a new container with one entry per type, in
    // argument order.
    EXPECT_EQ(ids(both.get()), (std::vector<uint16_t>{77, 79}));
    EXPECT_EQ(kv_container_validate(both.get(), 2), 1);

    Tpl other = part(77, "other");
    Tpl same(kv_template_combine(minutiae.get(), other.get()));
    EXPECT_EQ(ids(same.get()), (std::vector<uint16_t>{77}));
    EXPECT_EQ(entry(same.get(), 77), "minutiae");  // the first template's part wins

    // Alias types count folded: a type-4 record becomes entry 1.
    Tpl record = part(4, "record");
    Tpl folded(kv_template_combine(both.get(), record.get()));
    // The folded entry is appended after the entries already in both.
    EXPECT_EQ(ids(folded.get()), (std::vector<uint16_t>{77, 79, 1}));

    EXPECT_EQ(kv_template_combine(nullptr, nullptr), nullptr);
    // With one side null, the other template is returned itself with one more reference, which the
    // caller must release.
    kv_template* passed = kv_template_combine(minutiae.get(), nullptr);
    EXPECT_EQ(passed, minutiae.get());
    EXPECT_EQ(kv_template_get_refcount(passed), 2u);
    kv_template_release(passed);
    passed = kv_template_combine(nullptr, keys.get());
    EXPECT_EQ(passed, keys.get());
    kv_template_release(passed);

    Tpl empty = exact(kEmpty);
    // An empty container contributes no entries.
    Tpl with_empty(kv_template_combine(both.get(), empty.get()));
    EXPECT_EQ(ids(with_empty.get()), (std::vector<uint16_t>{77, 79}));

    Tpl full = container_of({{1, "a"},
                             {2, "b"},
                             {3, "c"},
                             {4, "d"},
                             {5, "e"},
                             {6, "f"},
                             {7, "g"},
                             {8, "h"},
                             {9, "i"},
                             {10, "j"}});
    // A full container refuses a new id when combining too.
    EXPECT_EQ(kv_template_combine(full.get(), keys.get()), nullptr);
    // A type already present keeps its existing entry, so the result still fits in the container.
    Tpl known(kv_template_combine(full.get(), part(3, "C").get()));
    EXPECT_EQ(entry(known.get(), 3), "c");
}

TEST(ContainerValidate, Levels)
{
    Bytes bad_header = kOneEntry;
    // Flips one bit of the header CRC, which starts at offset 10.
    bad_header[10] ^= 0x01;
    Tpl header = exact(bad_header);
    // Levels 0 and -1 ignore the header CRC, while level 1 checks it.
    EXPECT_EQ(kv_container_validate(header.get(), 0), 1);
    EXPECT_EQ(kv_container_validate(header.get(), -1), 1);
    EXPECT_EQ(kv_container_validate(header.get(), 1), 0);

    Bytes bad_payload = kOneEntry;
    // Offset 25 is the second payload byte. Level 1 still passes because only level 2 checks the
    // payload CRCs.
    bad_payload[25] = 'B';
    Tpl payload = exact(bad_payload);
    EXPECT_EQ(kv_container_validate(payload.get(), 1), 1);
    EXPECT_EQ(kv_container_validate(payload.get(), 2), 0);

    EXPECT_EQ(kv_container_validate(exact(kOneEntry).get(), 2), 1);
    // A null template is never valid.
    EXPECT_EQ(kv_container_validate(nullptr, 0), 0);
    // Level 0 checks only magic and trailer; a negative level also parses.
    Bytes count11 = kEmpty;
    count11[9] = 11;
    EXPECT_EQ(kv_container_validate(exact(count11).get(), 0), 1);
    EXPECT_EQ(kv_container_validate(exact(count11).get(), -1), 0);
}

TEST(ContainerLookup, DamagedDataIsReportedNotReturned)
{
    Bytes bad_payload = kOneEntry;
    bad_payload[25] = 'B';
    Bytes bad_header = kOneEntry;
    bad_header[10] ^= 0x01;
    for (const Bytes& damaged : {bad_payload, bad_header}) {
        Tpl t = exact(damaged);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        // A damaged CRC in either place makes the lookup report malformed and return no data.
        EXPECT_EQ(kv_container_get_entry(t.get(), 77, &data, &size), KV_ERR_MALFORMED);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(kv_container_has_entry(t.get(), 77), 0);
        EXPECT_EQ(kv_container_take_entry(t.get(), 77, &data, &size), nullptr);
        EXPECT_EQ(kv_template_get_part(t.get(), 77, &data, &size), KV_ERR_MALFORMED);
        EXPECT_EQ(kv_template_has_part(t.get(), 77), 0);
        // An id that has no entry still reports no part, even on damaged bytes.
        EXPECT_EQ(kv_container_get_entry(t.get(), 79, &data, &size), KV_TEMPLATE_NO_PART);
    }
    EXPECT_EQ(entry(exact(kOneEntry).get(), 77), "abc");
}

// A template remembers the entries its lookups found intact: every lookup on
// it answers as the same lookup on a fresh template over the same bytes,
// damaged entries failing each time, whatever came before.
TEST(ContainerLookup, RememberedEntriesAnswerAsFreshLookups)
{
    // A fixed seed makes a failure repeat with the same round and lookup.
    std::mt19937 rng(4917);
    const uint16_t ids[] = {KV_TEMPLATE_KEYPOINTS, KV_TEMPLATE_CELL_GRID, KV_TEMPLATE_EHM_GRID, 90,
                            KV_TEMPLATE_COMPOSITE};
    int failed = 0, found = 0;
    for (int round = 0; round < 300; ++round) {
        Tpl c;
        // Builds 0 to 5 entries. With 0, c stays null and the empty container stands in its place.
        const int entries = int(rng() % 6);
        for (int e = 0; e < entries; ++e) {
            std::string payload(rng() % 40, 'x');
            for (char& ch : payload)
                ch = char(rng());
            c.reset(kv_container_put_entry(c.get(), ids[rng() % 5], payload.data(), uint32_t(payload.size())));
            ASSERT_NE(c, nullptr);
        }
        Bytes bytes = c ? bytes_of(c.get()) : kEmpty;
        // Damage a byte now and then: a payload, a head or a CRC.
        if (rng() % 2 && bytes.size() > 18)
            bytes[14 + rng() % (bytes.size() - 18)] ^= uint8_t(1u << (rng() % 8));
        // The damage index runs from 14 to size - 5, the first entry byte through the byte before
        // the trailer, so magic, flag, count and header CRC stay intact. An 18-byte empty
        // container is never damaged.
        Tpl kept = exact(bytes);
        // kept answers all 12 lookups in turn, so anything it remembers from earlier lookups is in
        // play. fresh answers each lookup from scratch.
        for (int k = 0; k < 12; ++k) {
            const uint16_t id = ids[rng() % 5];
            Tpl fresh = exact(bytes);
            const uint8_t *d1 = nullptr, *d2 = nullptr;
            uint32_t n1 = 0, n2 = 0;
            kv_status s1, s2;
            switch (rng() % 3) {
            case 0:
                s1 = kv_template_get_part(kept.get(), id, &d1, &n1);
                s2 = kv_template_get_part(fresh.get(), id, &d2, &n2);
                break;
            case 1:
                s1 = kv_container_get_entry(kept.get(), id, &d1, &n1);
                s2 = kv_container_get_entry(fresh.get(), id, &d2, &n2);
                break;
            default:
                s1 = kv_template_has_part(kept.get(), id);
                s2 = kv_template_has_part(fresh.get(), id);
                break;
            }
            ASSERT_EQ(s1, s2) << round << " " << k;
            ASSERT_EQ(n1, n2);
            // Offsets from each template's own bytes are compared because the two buffers differ;
            // -1 stands for no data.
            ASSERT_EQ(d1 ? d1 - kv_template_get_data(kept.get()) : -1, d2 ? d2 - kv_template_get_data(fresh.get()) : -1);
            failed += s1 == KV_ERR_MALFORMED;
            found += s1 == KV_OK && n1 > 0;
        }
    }
    // Ensures the random rounds really exercised both damaged and intact entries.
    EXPECT_GT(failed, 100);
    EXPECT_GT(found, 300);
}

TEST(ContainerImage, OperationsCarryTheImageOver)
{
    kv_image* first = kv_image_create(2, 2, 500, 500, nullptr, 29);
    kv_image* second = kv_image_create(2, 2, 500, 500, nullptr, 29);
    Tpl a = part(77, "minutiae");
    Tpl b = part(79, "keys");
    // At first only a carries an image.
    kv_template_set_image(a.get(), first);

    Tpl put(kv_container_put_entry(a.get(), 80, "m", 1));
    EXPECT_EQ(put, nullptr);  // a type-77 template's bytes are no container
    Tpl combined(kv_template_combine(a.get(), b.get()));
    // The combined container takes the first template's image.
    EXPECT_EQ(kv_template_get_image(combined.get()), first);
    Tpl edited(kv_container_put_entry(combined.get(), 80, "m", 1));
    // Edits pass the image on to each new container.
    EXPECT_EQ(kv_template_get_image(edited.get()), first);
    Tpl removed(kv_container_remove_entry(edited.get(), 80));
    EXPECT_EQ(kv_template_get_image(removed.get()), first);

    kv_template_set_image(b.get(), second);
    Tpl second_wins(kv_template_combine(a.get(), b.get()));
    // When both sides carry an image, the second template's image wins.
    EXPECT_EQ(kv_template_get_image(second_wins.get()), second);
    EXPECT_EQ(kv_image_get_refcount(first), 5u);  // the test, a, combined, edited, removed
    kv_image_release(first);
    kv_image_release(second);
}

}  // namespace

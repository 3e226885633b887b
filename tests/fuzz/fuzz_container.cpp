// Fuzz target for the template container and the part lookup: every operation
// on arbitrary bytes, with the invariants that what the kit writes always
// parses with a correct header CRC, and that an intact container is rewritten
// byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/kv_container.h"
#include "core/kv_template.h"

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// A template the kit wrote: it parses and its header CRC holds.
void check_written(kv_template* t)
{
    if (!t) return;
    check(kv_template_get_type(t) == KV_TEMPLATE_CONTAINER);
    check(kv_container_validate(t, 1) == 1);
    kv_template_release(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) return 0;
    const auto n = static_cast<uint32_t>(size);
    kv_template* t = kv_template_wrap(KV_TEMPLATE_CONTAINER, data, n);
    if (!t) return 0;

    kv_container* table = kv_container_parse(t);
    const uint16_t id = table && table->count ? table->entries[0].id : 77;
    if (table) {
        for (int i = 0; i < table->count; ++i) {
            const kv_container_entry& e = table->entries[i];
            check(e.id != 0 && e.data >= data && e.data + e.length <= data + n);
        }
        if (table->crc_flag == 1 && kv_container_validate(t, 1) == 1) {
            kv_template* rewritten = kv_container_write(table);
            check(rewritten && kv_template_get_size(rewritten) == n &&
                  std::memcmp(kv_template_get_data(rewritten), data, n) == 0);
            kv_template_release(rewritten);
        }
    }

    const uint8_t* part = nullptr;
    uint32_t part_size = 0;
    const kv_status first = kv_container_get_entry(t, id, &part, &part_size);
    if (first == 0)
        check(part >= data && part + part_size <= data + n);
    // The template keeps which entries passed their CRC check: a second
    // lookup answers the same, and a failing entry keeps failing.
    const uint8_t* again = nullptr;
    uint32_t again_size = 0;
    check(kv_container_get_entry(t, id, &again, &again_size) == first);
    if (first == 0)
        check(again == part && again_size == part_size);
    kv_container_has_entry(t, id);
    kv_container_is_empty(t);
    for (int level = -1; level <= 2; ++level) kv_container_validate(t, level);
    for (uint32_t wanted : {1u, 2u, 66u, 67u, 77u, 79u, 84u, 85u, 80u}) {
        if (kv_template_get_part(t, wanted, &part, &part_size) == 0 && part_size)
            check(part >= data && part + part_size <= data + n);
        kv_template_has_part(t, wanted);
    }

    // What was put can be read back, CRCs checked, from the new container.
    kv_template* put = kv_container_put_entry(t, id, "part", 4);
    if (put) {
        check(kv_container_get_entry(put, id, &part, &part_size) == 0 && part_size == 4 &&
              std::memcmp(part, "part", 4) == 0);
        // (Asked for part 84, a container answers with itself.)
        if (id != KV_TEMPLATE_CONTAINER)
            check(kv_template_get_part(put, id, &part, &part_size) == 0 && part_size == 4);
    }
    check_written(put);
    check_written(kv_container_put_entry(t, 0x4F, data, n > 64 ? 64 : n));
    check_written(kv_container_take_entry(t, id, &part, &part_size));
    check_written(kv_container_remove_entry(t, id));
    kv_template* other = kv_template_create(79, data, n > 16 ? 16 : n);
    check_written(kv_template_combine(t, other));
    check_written(kv_template_combine(other, t));

    kv_template_release(other);
    std::free(table);
    kv_template_release(t);
    return 0;
}

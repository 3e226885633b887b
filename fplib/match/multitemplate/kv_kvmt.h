// The KVMT serialisation of a multi-template store, the bytes of a type-80
// template. All multi-byte numbers are big-endian.
//
//   0  5  "KVMT" and a NUL byte
//   5  1  version 1, 2 or 3
//   6  1  entry count; in version 3, 255 means "up to the end marker or the
//         end of the data"
//   7  1  global record count
//   8     version 3: global records, then entries;
//         versions 1 and 2: entries, then global records
//
// Entry: key u32, attribute count byte, template type byte, template length
// (u16 in version 1, u32 in versions 2 and 3), template bytes, attribute
// records. Record: id byte, length u16, data. The file key 0x80000000 stands
// for the in-memory key 0xFFFFFFFF; in version 3 the file key 0xFFFFFFFF ends
// the entries and every byte after it must be 0xFF (room left in a slot).
#pragma once

#include <cstdint>

#include "core/kv_kit.h"
#include "match/multitemplate/kv_mt_store.h"

struct kv_template;

inline constexpr std::uint32_t KV_KVMT_HEADER_SIZE = 8;
inline constexpr std::uint8_t KV_KVMT_WRITE_VERSION = 3;

// A byte sink for the writer. open is called once with the exact size and
// hands back the buffer that the resulting template will hold, whether the
// template owns it, and the function (with its argument) that releases it;
// write appends n bytes. Both return a kv_status.
struct kv_mt_writer {
    kv_status (*open)(void* ctx, std::uint32_t size, std::uint8_t** buffer, int* owned,
                      void (**free_fn)(void*), void** free_arg);
    kv_status (*write)(void* ctx, const void* bytes, std::uint32_t n);
};

// Reads a type-80 template into a new store. The output is cleared first.
// 2 for a null argument, 1 when the template is not of type 80, 3 when the
// bytes do not parse exactly, 9 when out of memory.
kv_status kv_mt_store_parse(const kv_template* tpl, kv_mt_store** store_out);

// Writes the store in version 3 through the writer into a new type-80
// template. Global record 3 is first replaced by one holding next_key.
// 2 without store, output or writer; a writer's failure is returned after the
// buffer has been released. The output is cleared first.
kv_status kv_multitemplate_write(kv_mt_store* store, kv_template** out, const kv_mt_writer* writer,
                                 void* writer_ctx);
// The same through the memory writer.
kv_status kv_multitemplate_serialize(kv_mt_store* store, kv_template** out);
// Bytes that kv_multitemplate_write produces for the store as it stands
// (saturated at 0xFFFFFFFF).
std::uint32_t kv_multitemplate_serialized_size(const kv_mt_store* store);
// Byte 5 of a buffer of at least 6 bytes, else 0.
std::uint8_t kv_kvmt_get_version(const std::uint8_t* bytes, std::uint32_t length);

// The memory writer: open allocates exactly the size (9 when that fails) and
// hands it over as owned, released by kv_mt_writer_free; write appends and
// returns 17 when the bytes would pass the allocated size. Its context is a
// kv_mt_memory_sink, zero-filled by the caller.
struct kv_mt_memory_sink {
    std::uint8_t* buffer;
    std::uint32_t size;
    std::uint32_t used;
};
extern const kv_mt_writer kv_mt_memory_writer;

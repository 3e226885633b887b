// The kit's bottom layer: status codes, the reference-counting convention of
// the kit's objects and the small utilities every other part uses (allocation
// check, queue, intrusive list, Shell sort, CRC-32, xorshift64* random numbers,
// bit and level helpers). Nothing here holds global state or takes a lock.
#pragma once

#include <concepts>
#include "core/kv_kept.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------

// 0 is success, every other value a failure. Subsystems add codes of their own.
typedef std::int32_t kv_status;

inline constexpr kv_status KV_OK = 0;
inline constexpr kv_status KV_ERR_WRONG_TYPE = 1;     // wrong template type
inline constexpr kv_status KV_ERR_BAD_ARGUMENT = 2;   // a required pointer is null
inline constexpr kv_status KV_ERR_MALFORMED = 3;      // malformed data
inline constexpr kv_status KV_ERR_FORMAT = 5;         // data does not match its format
inline constexpr kv_status KV_ERR_NO_MEMORY = 9;      // out of memory
inline constexpr kv_status KV_ERR_UNSUPPORTED = 13;   // operation not supported
inline constexpr kv_status KV_ERR_RANGE = 14;         // size or range out of bounds
inline constexpr kv_status KV_ERR_FAILURE = 17;       // internal status without a kit counterpart

// Translates a status of the integer image primitives (0..34) into a kit
// status; anything above 34 (a negative value taken as unsigned included)
// gives 17.
kv_status kv_status_map(std::uint32_t internal);

// Slot filler of operation tables: always 13. A table whose slots have a
// signature takes kv_op_unsupported_as<Args...> (same answer, matching type).
kv_status kv_op_unsupported(void);
template <typename... Args>
kv_status kv_op_unsupported_as(Args...)
{
    return kv_op_unsupported();
}

// ---------------------------------------------------------------------------
// Counted objects
// ---------------------------------------------------------------------------
//
// Every reference-counted kit object is a plain struct laid out as
//
//     struct kv_thing {
//         std::uint32_t refcount;            // first field; 1 after the constructor
//         ...                                // the object's own fields
//         void (*destroy_fn)(kv_thing*);     // last field; frees what it owns, then itself
//     };
//     KV_ASSERT_COUNTED(kv_thing);
//
// and implements its retain and release on top of the helpers below:
//
//     kv_thing* kv_thing_retain(kv_thing* t) { return kv_object_retain(t); }
//     void kv_thing_release(kv_thing* t) { kv_object_release(t); }
//
// A constructor allocates with malloc/calloc, fills the fields and calls
// kv_object_init(t, kv_thing_destroy) before handing the object out.
// Objects that may be static instances (mask, identifier key and reference)
// use the static-aware pair: their retain and release do nothing when
// destroy_fn is null, so a static instance is never counted nor freed.
// An object that stores another retains it when it stores it and releases it
// when it replaces it or is destroyed; an accessor that returns a stored
// object lends it.

#define KV_ASSERT_COUNTED(T)                                                   \
    static_assert(std::is_standard_layout_v<T> && offsetof(T, refcount) == 0 && \
                      sizeof(static_cast<T*>(nullptr)->refcount) == 4,          \
                  #T " keeps its 32-bit reference count in its first field")

template <typename T>
concept kv_counted = requires(T* obj) {
    { obj->refcount } -> std::convertible_to<std::uint32_t>;
    obj->destroy_fn(obj);
};

template <kv_counted T>
T* kv_object_init(T* obj, void (*destroy)(T*))
{
    obj->refcount = 1;
    obj->destroy_fn = destroy;
    return obj;
}

template <kv_counted T>
T* kv_object_retain(T* obj)
{
    if (obj)
        ++obj->refcount;
    return obj;
}

template <kv_counted T>
void kv_object_release(T* obj)
{
    if (obj && --obj->refcount == 0 && obj->destroy_fn)
        obj->destroy_fn(obj);
}

template <kv_counted T>
T* kv_object_retain_static(T* obj)
{
    if (obj && obj->destroy_fn)
        ++obj->refcount;
    return obj;
}

template <kv_counted T>
void kv_object_release_static(T* obj)
{
    if (obj && obj->destroy_fn && --obj->refcount == 0)
        obj->destroy_fn(obj);
}

// ---------------------------------------------------------------------------
// Doubly linked chains
// ---------------------------------------------------------------------------

// The linking steps shared by the kit's lists: any head with `first`, `last`
// and `count` over nodes with `next` and `prev`.
template <typename Head, typename Node>
void kv_chain_append(Head* head, Node* node)
{
    node->next = nullptr;
    node->prev = head->last;
    if (head->last)
        head->last->next = node;
    else
        head->first = node;
    head->last = node;
    ++head->count;
}

template <typename Head, typename Node>
void kv_chain_prepend(Head* head, Node* node)
{
    node->prev = nullptr;
    node->next = head->first;
    if (head->first)
        head->first->prev = node;
    else
        head->last = node;
    head->first = node;
    ++head->count;
}

// Takes the node out of the chain; its own links are left as they were.
template <typename Head, typename Node>
void kv_chain_unlink(Head* head, Node* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        head->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        head->last = node->prev;
    --head->count;
}

// ---------------------------------------------------------------------------
// Allocation check
// ---------------------------------------------------------------------------

// Returns 0 when the first n pointers (low byte of n, at most 7 count) are all
// non-null; otherwise frees every non-null pointer among all seven and returns
// 9. Put the buffers just allocated first and null in the remaining places.
kv_status kv_check_allocs(void* p1, void* p2, void* p3, void* p4, void* p5, void* p6, void* p7,
                          std::uint32_t n);

// ---------------------------------------------------------------------------
// Queue of (pointer, size) pairs
// ---------------------------------------------------------------------------

struct kv_queue_node {
    kv_queue_node* next;
    kv_queue_node* prev;
    void* item;
    std::uint32_t size;
};

// The caller provides the head, zero-filled. The queue owns its nodes, never
// the items.
struct kv_queue {
    kv_queue_node* first;
    kv_queue_node* last;
    std::uint32_t count;
};

// Appends (item, size); the new node, or null when it cannot be allocated
// (the queue is then unchanged).
kv_queue_node* kv_queue_push_back(kv_queue* queue, void* item, std::uint32_t size);
// Remove the first (last) node and return its item; its size goes to size_out
// when given. An empty queue returns null and writes nothing.
void* kv_queue_pop_front(kv_queue* queue, std::uint32_t* size_out);
void* kv_queue_pop_back(kv_queue* queue, std::uint32_t* size_out);
// The last item (and its size) without removing it; null when empty.
void* kv_queue_peek_back(const kv_queue* queue, std::uint32_t* size_out);

// ---------------------------------------------------------------------------
// Intrusive doubly linked list
// ---------------------------------------------------------------------------

// Every node put on a list begins with this link (first member of the
// caller's struct); the rest of the node is the caller's.
struct kv_list_node {
    kv_list_node* next;
    kv_list_node* prev;
};

struct kv_list {
    kv_list_node* first;
    kv_list_node* last;
    std::uint32_t count;
};

// A new empty head, or null when out of memory.
kv_list* kv_list_create(void);
void kv_list_append(kv_list* list, kv_list_node* node);
// Takes the node out, clears its links and returns it.
kv_list_node* kv_list_unlink(kv_list* list, kv_list_node* node);
kv_list_node* kv_list_first(const kv_list* list);
kv_list_node* kv_list_last(const kv_list* list);
std::uint32_t kv_list_count(const kv_list* list);
// Unlinks and frees (with free) every node, then frees the head; null passes.
// Only nodes allocated with malloc/calloc may stay on a list that is destroyed.
void kv_list_destroy(kv_list* list);
// The last non-zero value among the nodes' tenth 32-bit word (byte offset
// 36); 0 when there is none. Every node must be at least 40 bytes long.
std::uint32_t kv_list_last_nonzero_word9(const kv_list* list);

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

// compare(a, b) > 0 when a must come after b.
typedef int (*kv_compare_fn)(const void* a, const void* b);

// kv_sort's gap sequence, largest first (typed sorts that must order
// exactly as kv_sort does take it from here).
inline constexpr std::uint32_t KV_SHELL_GAPS[16] = {1391376, 463792, 198768, 86961, 33936, 13776, 4592, 1968,
                                                    861,     336,    112,    48,    21,    7,     3,     1};

// Shell sort in place, not stable. count 0 or 1 never calls compare.
void kv_sort(void* base, std::uint32_t count, std::uint32_t size, kv_compare_fn compare);

// ---------------------------------------------------------------------------
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320)
// ---------------------------------------------------------------------------

// CRC of a buffer; 0 for a null buffer or a length of 0.
std::uint32_t kv_crc32(const void* data, std::size_t length);
// Running form: init sets the register to 0xFFFFFFFF (and returns it), update
// runs it over a buffer (a null buffer or length 0 leaves it unchanged) and
// returns it, final gives the CRC of everything run through it.
std::uint32_t kv_crc32_init(std::uint32_t* reg);
std::uint32_t kv_crc32_update(const void* data, std::size_t length, std::uint32_t* reg);
std::uint32_t kv_crc32_final(std::uint32_t reg);

// ---------------------------------------------------------------------------
// xorshift64* random numbers
// ---------------------------------------------------------------------------

// 64-bit state as two words, the low word first. The caller seeds it; a state
// of 0 stays 0.
struct kv_random_state {
    std::uint32_t lo;
    std::uint32_t hi;
};

// Each call advances the state by one step first.
std::uint64_t kv_random_u64(kv_random_state* state);
// Low 20 bits of the output, 0..1048575.
std::uint32_t kv_random_u20(kv_random_state* state);
// low + ((high - low + 1) * r) >> 32 with r the output's low 32 bits; the span
// is computed in 32 bits, so (0, 0xFFFFFFFF) always gives 0.
std::uint32_t kv_random_range(kv_random_state* state, std::uint32_t low, std::uint32_t high);

// ---------------------------------------------------------------------------
// Bits and levels
// ---------------------------------------------------------------------------

// Leading zero bits; 32 for 0.
int kv_clz32(std::uint32_t v);
// Index of the highest set bit; 0 for both 0 and 1.
int kv_highest_bit(std::uint32_t v);
// The same for 64-bit values.
int kv_highest_bit64(std::uint64_t v);
// The reference loops the three above give what they give (bit scans now).
int kv_clz32_plain(std::uint32_t v);
int kv_highest_bit64_plain(std::uint64_t v);
// A false-accept level moved by a signed offset (16-bit sum), kept within
// 0..27; level 28 is returned unchanged.
int kv_far_level_offset(int level, int offset);

// ---------------------------------------------------------------------------
// Owners of malloc'd memory and of released objects
// ---------------------------------------------------------------------------

// Frees malloc'd memory held by a std::unique_ptr.
struct kv_free_deleter {
    void operator()(void* p) const { kv_free(p); }
};
template <typename T>
using kv_malloc_ptr = std::unique_ptr<T, kv_free_deleter>;

// Hands an object held by a std::unique_ptr to its release or free function.
template <auto Release>
struct kv_release_deleter {
    template <typename T>
    void operator()(T* p) const
    {
        Release(p);
    }
};

// A writer's output buffer (malloc'd) that is freed unless it is handed out.
struct kv_owned_bytes {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    kv_owned_bytes() = default;
    kv_owned_bytes(const kv_owned_bytes&) = delete;
    kv_owned_bytes& operator=(const kv_owned_bytes&) = delete;
    ~kv_owned_bytes() { kv_free(data); }
    // Takes the successor and frees the buffer it replaces.
    void replace(std::uint8_t* next, std::uint32_t next_size)
    {
        kv_free(data);
        data = next;
        size = next_size;
    }
    std::uint8_t* release()
    {
        std::uint8_t* out = data;
        data = nullptr;
        return out;
    }
};

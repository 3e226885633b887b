// Calls into the caller's callback table: a slot is called only when the
// table carries it (its index below the table's slot count) and it is set.
#pragma once

#include "match/enrol/kv_enroll.h"

// Gives each callback slot an index and, before any call, checks that the caller's table reaches
// that index and has the slot set, so members beyond a short table's slot count are never read.
// The send helpers call their slot with the session's context and do nothing otherwise.
inline constexpr std::uint32_t KV_ENROLL_SLOT_EVENT = 0;
inline constexpr std::uint32_t KV_ENROLL_SLOT_PLACEMENTS = 1;
inline constexpr std::uint32_t KV_ENROLL_SLOT_CANVAS = 2;
inline constexpr std::uint32_t KV_ENROLL_SLOT_PROGRESS = 4;
inline constexpr std::uint32_t KV_ENROLL_SLOT_DUPLICATE = 5;

inline bool kv_enroll_has_slot(const kv_enroll_callbacks* table, std::uint32_t slot)
{
    // Index 3 has no case and is never reported present; a table with slots = 2 reports the canvas
    // slot and every later slot absent even when they are set.
    if (!table || slot >= table->slots) return false;
    switch (slot) {
    case KV_ENROLL_SLOT_EVENT: return table->event != nullptr;
    case KV_ENROLL_SLOT_PLACEMENTS: return table->placements != nullptr;
    case KV_ENROLL_SLOT_CANVAS: return table->canvas != nullptr;
    case KV_ENROLL_SLOT_PROGRESS: return table->progress != nullptr;
    case KV_ENROLL_SLOT_DUPLICATE: return table->duplicate != nullptr;
    default: return false;
    }
}

inline void kv_enroll_send_event(const kv_enroll_session* s, std::uint32_t code, void* data)
{
    if (kv_enroll_has_slot(s->callbacks, KV_ENROLL_SLOT_EVENT)) s->callbacks->event(s->context, code, data);
}

inline void kv_enroll_send_progress(const kv_enroll_session* s, std::uint32_t accepted, std::uint32_t max_count)
{
    if (kv_enroll_has_slot(s->callbacks, KV_ENROLL_SLOT_PROGRESS))
        s->callbacks->progress(s->context, accepted, max_count);
}

inline void kv_enroll_send_canvas(const kv_enroll_session* s, kv_image* canvas)
{
    // A null canvas is not sent, even when the slot is set.
    if (canvas && kv_enroll_has_slot(s->callbacks, KV_ENROLL_SLOT_CANVAS)) s->callbacks->canvas(s->context, canvas);
}

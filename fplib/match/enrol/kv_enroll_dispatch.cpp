// The dispatchers of the enrolment sessions: each honours the observer and
// calls the session's operation; a slot the session leaves empty answers as
// an absent operation would.
#include "match/algorithm/kv_algorithm.h"
#include "match/enrol/kv_enroll.h"

kv_status kv_enroll_add_image(kv_enroll_session* session, kv_image* image, kv_template* tpl, std::uint8_t* progress)
{
    // A null session, a missing ops table or an empty add_image slot is refused before the
    // observer is told anything.
    if (!session || !session->ops || !session->ops->add_image) return KV_ERR_BAD_ARGUMENT;
    // The observer sees the same four arguments before the session does, but only when it has both
    // data and an on_add callback. Its return value is ignored, and the session's result is what
    // the caller gets.
    if (session->observer.data && session->observer.on_add) session->observer.on_add(session, image, tpl, progress);
    return session->ops->add_image(session, image, tpl, progress);
}

std::uint32_t kv_enroll_get_progress(const kv_enroll_session* session)
{
    // A null session or an empty slot reads as zero progress. Callers cannot tell this apart from
    // a session that has nothing accepted yet.
    if (!session || !session->ops || !session->ops->get_progress) return 0;
    return session->ops->get_progress(session);
}

kv_status kv_enroll_finalize_kind(kv_enroll_session* session, std::uint8_t capacity, kv_template** out)
{
    // *out is cleared before the argument checks, so each failing path here leaves it null.
    if (out) *out = nullptr;
    if (!session || !out || !session->ops || !session->ops->finalize_kind) return KV_ERR_BAD_ARGUMENT;
    return session->ops->finalize_kind(session, capacity, out);
}

kv_status kv_enroll_finalize(kv_algorithm* algorithm, kv_enroll_session* session, kv_template** out)
{
    if (out) *out = nullptr;
    if (!algorithm || !session || !out || !session->ops || !session->ops->finalize) return KV_ERR_BAD_ARGUMENT;
    return session->ops->finalize(algorithm, session, out);
}

void kv_enroll_destroy(kv_enroll_session* session)
{
    if (!session) return;
    // The observer's data is released and the observer zeroed before the session's own destroy
    // runs, so that destroy sees an empty observer.
    if (session->observer.data && session->observer.release) {
        session->observer.release(session->observer.data);
        session->observer = {};
    }
    if (session->ops && session->ops->destroy) session->ops->destroy(session);
}

const kv_enroll_callbacks* kv_enroll_get_callbacks(const kv_enroll_session* session)
{
    if (!session || !session->ops || !session->ops->get_callbacks) return nullptr;
    return session->ops->get_callbacks(session);
}

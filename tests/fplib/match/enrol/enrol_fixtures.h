// Fixtures of the enrolment session tests: an algorithm with a stub build
// operation, stub templates, a callback table that records what the session
// calls, and a scripted listing walk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kv_context.h"
#include "core/kv_image.h"
#include "core/kv_results.h"
#include "core/kv_template.h"
#include "core/kv_transform.h"
#include "match/algorithm/kv_algorithm.h"
#include "match/enrol/kv_enroll.h"
#include "match/enrol/kv_enroll_mpu.h"
#include "match/enrol/kv_enroll_placements.h"
#include "match/multitemplate/pose/kv_pose.h"

namespace enrol_test {

// These deleters let unique_ptr free each library handle with its own release or destroy call, so
// a failed assertion does not leave the handle alive.
struct AlgorithmRelease {
    void operator()(kv_algorithm* a) const { kv_algorithm_release(a); }
};
struct TplRelease {
    void operator()(kv_template* t) const { kv_template_release(t); }
};
struct ImageRelease {
    void operator()(kv_image* i) const { kv_image_release(i); }
};
struct SessionDestroy {
    void operator()(kv_enroll_session* s) const { kv_enroll_destroy(s); }
};
using Algorithm = std::unique_ptr<kv_algorithm, AlgorithmRelease>;
using Tpl = std::unique_ptr<kv_template, TplRelease>;
using Image = std::unique_ptr<kv_image, ImageRelease>;
using Session = std::unique_ptr<kv_enroll_session, SessionDestroy>;

// A distinct opaque sub-template.
inline Tpl stub(uint8_t tag)
{
    // The tag byte comes first so that samples differ, and so that the MCU tests' scripted verify
    // can read it back as byte 0 of the template data.
    const uint8_t bytes[4] = {tag, 0x11, 0x22, 0x33};
    return Tpl(kv_template_create(KV_TEMPLATE_KEYPOINTS, bytes, sizeof bytes));
}

// Builds a stub template from the image's first pixel.
inline kv_status stub_build(kv_algorithm*, kv_image* image, kv_id_ref*, kv_template** tpl)
{
    // This reads the first pixel, which make_image sets from its first argument, so the caller
    // chooses the built template's leading byte.
    const uint8_t pixel = kv_image_get_pixels(image)[0];
    const uint8_t bytes[4] = {pixel, 0x44, 0x55, 0x66};
    *tpl = kv_template_create(KV_TEMPLATE_KEYPOINTS, bytes, sizeof bytes);
    // A failed create reports KV_ERR_NO_MEMORY with *tpl left null.
    return *tpl ? KV_OK : KV_ERR_NO_MEMORY;
}
// This is a named constant with static storage because kv_algorithm_set_build_op takes the address
// of a function pointer, not the pointer itself.
inline constexpr kv_algorithm_build_fn kStubBuild = stub_build;

// These are test-facing names for algorithm parameters. make_algorithm copies each one into its
// mapped field of kv_algorithm_params, over the library defaults.
struct Params {
    uint8_t samples = 12;
    uint32_t main_group_only = 0;
    uint32_t lock_new = 1;
    uint32_t ask_duplicates = 0;
    uint8_t capacity = 40;
    uint32_t max_size = 327675;
};

inline Algorithm make_algorithm(const Params& p = {})
{
    kv_algorithm_params params;
    kv_algorithm_params_default(&params);
    params.enrol_samples = p.samples;
    params.update_mode = p.main_group_only;
    params.update_flag2 = p.lock_new;
    params.session_value = p.ask_duplicates;
    params.mt_capacity = p.capacity;
    params.mt_header_value = p.max_size;
    Algorithm a(kv_algorithm_create_base(nullptr, nullptr, 79, 1, 3, nullptr, 0, nullptr, 0, &params));
    // This replaces the build step with stub_build, so a session that builds templates from images
    // gets 4-byte stubs.
    kv_algorithm_set_build_op(a.get(), &kStubBuild);
    return a;
}

inline Image make_image(uint16_t rows, uint16_t cols, uint8_t first = 7, uint16_t dpi = 500)
{
    // The size_t operand makes the multiplication size_t, so rows times columns cannot overflow
    // int.
    std::vector<uint8_t> px(std::size_t{rows} * cols);
    // This fills a repeatable pattern below 200: pixel 30 gets 210 % 200 = 10.
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 7 % 200);
    // The first pixel is set after the fill so that stub_build's leading byte is the caller's
    // value.
    px[0] = first;
    return Image(kv_image_create(rows, cols, dpi, dpi, px.data(), 29));
}

// ---------------------------------------------------------------------------
// What the session calls back
// ---------------------------------------------------------------------------

struct Event {
    uint32_t code;
    void* data;
    // Defaulted equality lets tests compare whole event lists, code and data pointer alike.
    bool operator==(const Event&) const = default;
};

// This is a copy of one placement record, kept after the session's list may have been freed.
struct Placement {
    uintptr_t id;
    std::vector<std::pair<int, int>> corners;  // (x, y)
    uint8_t flags;
};

// This state is shared by all callbacks, which receive no pointer to it. reset_recorders replaces
// it before each test.
struct Recorder {
    std::vector<Event> events;
    std::vector<std::vector<Placement>> trees;  // of the last placements call
    int placement_calls = 0;
    // on_placements returns this value, and any value other than 1 makes the callback free the
    // list itself.
    kv_status placements_answer = 1;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    int canvas_calls = 0;
    std::vector<uint8_t> canvas;  // the last canvas's pixels
    uint16_t canvas_rows = 0, canvas_cols = 0;
    int duplicate_calls = 0;
    kv_status duplicate_answer = 0;
    // on_duplicate writes this back through the flag it receives.
    uint32_t duplicate_flag_out = 1;
};
inline Recorder g_rec;

inline kv_status on_event(kv_context*, uint32_t code, void* data)
{
    g_rec.events.push_back({code, data});
    return 0;
}
inline kv_status on_placements(kv_context*, kv_enroll_placement_list* list, uint8_t count)
{
    ++g_rec.placement_calls;
    // The trees are cleared on each call, so they hold only the last call's lists, one per tree in
    // order.
    g_rec.trees.clear();
    for (uint32_t t = 0; t < count; ++t) {
        std::vector<Placement> tree;
        for (uint32_t r = 0; r < list[t].count; ++r) {
            const kv_enroll_placement& p = list[t].records[r];
            Placement out{p.id, {}, p.flags};
            for (const kv_point& c : p.corners)
                out.corners.emplace_back(c.x, c.y);
            tree.push_back(out);
        }
        g_rec.trees.push_back(tree);
    }
    // When the answer is 1 the list is left to the session. Otherwise the callback frees it before
    // the answer is returned.
    if (g_rec.placements_answer != 1)
        kv_enroll_free_placements(list, count);
    return g_rec.placements_answer;
}
inline kv_status on_canvas(kv_context*, kv_image* canvas)
{
    ++g_rec.canvas_calls;
    g_rec.canvas_rows = kv_image_get_rows(canvas);
    g_rec.canvas_cols = kv_image_get_columns(canvas);
    const uint8_t* px = kv_image_get_pixels(canvas);
    // Rows times columns pixels are copied so that tests can inspect the canvas after the session
    // has changed or released it.
    g_rec.canvas.assign(px, px + std::size_t{g_rec.canvas_rows} * g_rec.canvas_cols);
    return 0;
}
inline kv_status on_progress(kv_context*, uint32_t accepted, uint32_t max_count)
{
    g_rec.progress.emplace_back(accepted, max_count);
    return 0;
}
inline kv_status on_duplicate(kv_context*, uint32_t* flag)
{
    ++g_rec.duplicate_calls;
    // The session is expected to offer the flag set to 1.
    EXPECT_EQ(*flag, 1u);
    *flag = g_rec.duplicate_flag_out;
    return g_rec.duplicate_answer;
}
inline kv_status never_called(kv_context*)
{
    // The fourth function slot must stay unused by every session these tables are given to.
    ADD_FAILURE() << "slot 3 is never called";
    return 0;
}

// The export's table: five slots, the duplicate question absent.
inline const kv_enroll_callbacks kFiveSlots{5,           on_event,    on_placements, on_canvas, never_called,
                                            on_progress, on_duplicate};
// These are the same callbacks with a count of 6, so the duplicate slot falls inside the table.
inline const kv_enroll_callbacks kSixSlots{6,           on_event,    on_placements, on_canvas, never_called,
                                           on_progress, on_duplicate};
// Events and progress only.
inline const kv_enroll_callbacks kNoPlacements{5,           on_event,    nullptr, on_canvas, never_called,
                                               on_progress, on_duplicate};

// ---------------------------------------------------------------------------
// The scripted listing walk
// ---------------------------------------------------------------------------

struct Found {
    uint32_t index;
    uint16_t score;
    uint32_t matched;
    int16_t dx, dy;
    int32_t angle;
};

// These are the arguments of one walk call, recorded before any failure is returned.
struct WalkCall {
    std::vector<kv_template*> templates;
    kv_template* probe;
    uint32_t level;
    uint8_t count;
};

struct Walk {
    // script[i] answers the i-th call, and calls beyond the script write nothing and return KV_OK.
    // A nonzero fail is returned from every call once it has been recorded.
    std::vector<std::vector<Found>> script;  // one list per call; missing calls find nothing
    std::vector<WalkCall> calls;
    kv_status fail = KV_OK;
};
inline Walk g_walk;

inline kv_status scripted_walk(kv_template** templates, uint8_t n, const kv_list*, kv_context*,
                               kv_template* probe, uint32_t level, uint8_t* count, kv_match_entry* out,
                               kv_model_list)
{
    const std::size_t call = g_walk.calls.size();
    // The call index is taken before recording, so call 0 reads script[0].
    g_walk.calls.push_back({std::vector<kv_template*>(templates, templates + n), probe, level, *count});
    if (g_walk.fail != KV_OK)
        return g_walk.fail;
    uint8_t written = 0;
    if (call < g_walk.script.size())
        for (const Found& f : g_walk.script[call]) {
            // *count is the room in out on entry and the number written on return: a script line
            // of two matches with *count 1 writes only the first.
            if (written == *count)
                break;
            kv_transform* t = kv_transform_create(f.dx, f.dy, f.angle);
            if (!t)
                return KV_ERR_NO_MEMORY;
            // Each entry gets a fresh transform built from the scripted shift and angle.
            out[written++] = {f.score, f.matched, t, f.index};
        }
    *count = written;
    return KV_OK;
}

inline void reset_recorders()
{
    // Both globals are replaced wholesale, so scripts and records do not carry over from an
    // earlier test.
    g_rec = Recorder{};
    g_walk = Walk{};
}

inline uintptr_t id_of(const Tpl& t)
{
    // The template pointer itself, as an integer, the same kind of value as Placement::id.
    return reinterpret_cast<uintptr_t>(t.get());
}

// Base of the session tests: each added sample is a fresh stub template,
// kept alive for the test so identities stay comparable, and the events
// recorded so far can be read back as their codes.
class SessionTest : public ::testing::Test {
protected:
    kv_status add(kv_enroll_session* s, uint8_t* progress = nullptr)
    {
        // The tag is the number of samples so far, so the first sample is tagged 0, the second 1,
        // and so on. The template stays owned by samples while the session uses it.
        samples.push_back(stub(static_cast<uint8_t>(samples.size())));
        // No image is passed, only the ready template.
        return kv_enroll_add_image(s, nullptr, samples.back().get(), progress);
    }

    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const Event& e : g_rec.events)
            out.push_back(e.code);
        return out;
    }

    Algorithm algorithm;
    std::vector<Tpl> samples;
};

}  // namespace enrol_test

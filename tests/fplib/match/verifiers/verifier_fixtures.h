// Fixtures of the verifier slot tests: card templates written by hand (card
// minutiae, a raw grid element, the image-information element), a context
// with settings, owning handles, and stub verifiers that record how they
// were called.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/kv_context.h"
#include "core/kv_template.h"
#include "core/kv_tlv.h"
#include "core/kv_transform.h"
#include "fplib/match/compact/compact_records.h"
#include "fplib/match/ehm/ehm_records.h"
#include "support/owned_handles.h"

namespace verifier_test {

using Bytes = std::vector<uint8_t>;
using compact_test::CardMinutia;

using ContextPtr = owned_handles::Context;
using TemplatePtr = owned_handles::Tpl;
using TransformPtr = owned_handles::Xf;
using ScoresPtr = owned_handles::Malloced<uint16_t>;

inline ContextPtr context_with(std::initializer_list<std::pair<const char*, int32_t>> settings)
{
    ContextPtr c(kv_context_create());
    for (const auto& [key, value] : settings)
        EXPECT_EQ(kv_params_set_int(c.get(), key, value), 0);
    return c;
}

// One encoded element; nodes are built with the kit's TLV tree.
struct Node {
    uint16_t tag;
    Bytes value;
    std::vector<Node> children;
};

inline kv_tlv_node* build(const Node& n)
{
    if (n.children.empty())
        return kv_tlv_node_create(n.tag, static_cast<uint32_t>(n.value.size()), n.value.data());
    kv_tlv_node* node = kv_tlv_node_create(n.tag, 0, nullptr);
    for (const Node& c : n.children)
        kv_tlv_append_child(node, build(c));
    return node;
}

inline Bytes encode(const Node& n)
{
    kv_tlv_node* root = build(n);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kv_tlv_encode(root, &out, &size), 0);
    Bytes b(out, out + size);
    std::free(out);
    kv_tlv_free(root);
    return b;
}

// A raw grid element: cell size, vertical offset, rows, horizontal offset,
// columns, two-byte cells.
inline Bytes grid_element(const ehm_test::Grid& g, uint8_t cell = 8, int8_t vertical = 0,
                          int8_t horizontal = 0)
{
    Bytes e = {cell, static_cast<uint8_t>(vertical), static_cast<uint8_t>(g.h),
               static_cast<uint8_t>(horizontal), static_cast<uint8_t>(g.w)};
    e.insert(e.end(), g.cells.begin(), g.cells.end());
    return e;
}

struct CardSpec {
    std::vector<CardMinutia> minutiae;
    ehm_test::Grid grid;
    std::optional<uint8_t> quality = 100;  // none: no image-information element
    Bytes keypoints;                       // 0xC6 body when not empty
    int8_t vertical = 0;
    int8_t horizontal = 0;
};

// 7F2E { 81 minutiae, A2 { C1 grid, C3 info, C6 keypoints } } as a
// composite template (type 67).
inline Bytes card_bytes(const CardSpec& s)
{
    Bytes minutiae;
    for (const CardMinutia& m : s.minutiae)
        minutiae.insert(minutiae.end(), {m.x, m.y, m.direction});
    Node payload{0xA2, {}, {{0xC1, grid_element(s.grid, 8, s.vertical, s.horizontal), {}}}};
    if (s.quality)
        payload.children.push_back({0xC3, {1, 100, 0, 100, 0, *s.quality}, {}});
    if (!s.keypoints.empty())
        payload.children.push_back({0xC6, s.keypoints, {}});
    return encode({0x7F2E, {}, {{0x81, minutiae, {}}, payload}});
}

inline TemplatePtr card_template(const CardSpec& s)
{
    const Bytes b = card_bytes(s);
    return TemplatePtr(kv_template_create(KV_TEMPLATE_COMPOSITE, b.data(), static_cast<uint32_t>(b.size())));
}

inline TemplatePtr card_template(const std::vector<CardMinutia>& minutiae, const ehm_test::Grid& grid,
                                 std::optional<uint8_t> quality = 100)
{
    CardSpec s;
    s.minutiae = minutiae;
    s.grid = grid;
    s.quality = quality;
    return card_template(s);
}

// A transform of whole 500-dpi pixels and a byte angle.
inline TransformPtr transform(int16_t dx, int16_t dy, int32_t angle)
{
    return TransformPtr(kv_transform_create(dx, dy, angle));
}

// A recording stub of a verify operation: answers with a fixed status, a
// vector of `count` scores (value base + i) and a transform, and keeps the
// alignment it was handed (dx, dy, angle at 500 dpi; -999 for none).
struct StubCall {
    bool called = false;
    bool had_pointer = false;
    int32_t dx = -999, dy = -999, angle = -999;
};

struct StubAnswer {
    kv_status status = 0;
    uint8_t count = 1;
    uint16_t base = 100;
    int16_t dx = 0, dy = 0;
    int32_t angle = 0;
    bool give_transform = true;
};

inline void stub_record(StubCall* call, kv_transform** transform)
{
    call->called = true;
    call->had_pointer = transform != nullptr;
    if (transform && *transform) {
        call->dx = kv_transform_get_dx(*transform);
        call->dy = kv_transform_get_dy(*transform);
        call->angle = kv_transform_get_angle(*transform);
    }
    if (transform) {
        kv_transform_release(*transform);
        *transform = nullptr;
    }
}

inline kv_status stub_answer(const StubAnswer& a, uint16_t** scores, uint8_t* count, kv_transform** transform)
{
    *scores = nullptr;
    *count = 0;
    if (a.status != 0)
        return a.status;
    *scores = static_cast<uint16_t*>(std::malloc(a.count * sizeof(uint16_t) + 1));
    for (uint8_t i = 0; i < a.count; ++i)
        (*scores)[i] = static_cast<uint16_t>(a.base + i);
    *count = a.count;
    if (transform && a.give_transform)
        *transform = kv_transform_create(a.dx, a.dy, a.angle);
    return 0;
}

// Reads the transform a verify operation handed back into the outcome
// (has_transform, dx, dy, angle) and releases it; nothing when there is none.
template <class Outcome>
inline void take_transform(kv_transform* t, Outcome* o)
{
    if (!t)
        return;
    o->has_transform = true;
    o->dx = kv_transform_get_dx(t);
    o->dy = kv_transform_get_dy(t);
    o->angle = kv_transform_get_angle(t);
    kv_transform_release(t);
}

// What a verify operation answered: its status, its scores and the
// transform it handed back.
struct VerifyOutcome {
    kv_status status = -1;
    std::vector<uint16_t> scores;
    bool has_transform = false;
    int32_t dx = 0, dy = 0, angle = 0;
};

// Calls op(scores, count, transform) with `given` in the transform slot (no
// slot when with_pointer is false), keeps the scores and reads the transform
// back; a failure must leave neither scores nor a transform.
template <class Call>
VerifyOutcome collect(Call op, kv_transform* given, bool with_pointer = true)
{
    VerifyOutcome o;
    uint16_t* scores = nullptr;
    uint8_t count = 0;
    kv_transform* t = given;
    o.status = op(&scores, &count, with_pointer ? &t : nullptr);
    if (scores)
        o.scores.assign(scores, scores + count);
    std::free(scores);
    if (o.status != 0) {
        EXPECT_EQ(scores, nullptr);
        EXPECT_EQ(t, nullptr);
    }
    take_transform(t, &o);
    return o;
}

}  // namespace verifier_test

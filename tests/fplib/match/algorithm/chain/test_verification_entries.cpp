// The further entry points of an algorithm's verification, wrap and update:
// the probe-template verification handing out its result, verify_many into
// the caller's result, the score of verify_many without a decision, the
// make_multitemplate family and the updates through a caller's writer. Each
// must agree with the entry point it varies on the same inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/kv_image.h"
#include "core/kv_image_window.h"
#include "fplib/match/algorithm/chain/chain_fakes.h"
#include "match/algorithm/chain/kv_verification.h"
#include "match/multitemplate/kv_kvmt.h"
#include "match/multitemplate/kv_mt_store.h"
#include "match/scoring/kv_far_table.h"
#include "support/owned_handles.h"

using namespace chain_test;

namespace {

using owned_handles::Image;

// A prefilter: every pixel + 150.
kv_status raise_pixels(void*, const uint8_t* src, const uint8_t*, uint16_t rows, uint16_t cols, uint16_t,
                       uint8_t* dst, uint8_t**)
{
    // Only rows * cols bytes are written; the third pointer, the last size argument and the extra
    // output are ignored. The cast wraps modulo 256, so 3 + 150 gives 153 and 200 + 150 gives 94.
    for (int i = 0; i < rows * cols; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + 150);
    return KV_OK;
}
// A list of prefilters that ends in a null entry, the form kv_algorithm_set_prefilters is handed
// below.
const kv_image_filter_fn kRaise[] = {raise_pixels, nullptr};

std::vector<uint8_t> bytes_of(const kv_template* t)
{
    // Copies a template's data into a vector so two templates can be compared byte for byte.
    const uint8_t* d = kv_template_get_data(t);
    return std::vector<uint8_t>(d, d + kv_template_get_size(t));
}

// A type-80 template whose bytes are not a multi-template.
Tpl unreadable_multi()
{
    // The eight bytes carry type KV_TEMPLATE_MULTI but do not read as a multi-template, so entry
    // points that read stored multi-templates fail on it.
    return Tpl(kv_template_create(KV_TEMPLATE_MULTI, "KVMX\0\3\1\0", 8));
}

// A writer that hands every call on to the memory writer, counting them, or
// refuses to open.
struct CountingWriter {
    // The memory sink that receives whatever the writer forwards; the built template's bytes come
    // from here.
    kv_mt_memory_sink sink{};
    // Counts of calls, checked by the tests to see whether, and how often, the writer was used.
    int opens = 0;
    int writes = 0;
    // When set, every open is refused with KV_ERR_NO_MEMORY.
    bool refuse = false;
};
kv_status counting_open(void* ctx, uint32_t size, uint8_t** buffer, int* owned, void (**free_fn)(void*),
                        void** free_arg)
{
    auto* w = static_cast<CountingWriter*>(ctx);
    // An open is counted before the refusal check, so a refused open still counts as one.
    ++w->opens;
    if (w->refuse)
        return KV_ERR_NO_MEMORY;
    // Otherwise every argument and output goes unchanged to the memory writer's open.
    return kv_mt_memory_writer.open(&w->sink, size, buffer, owned, free_fn, free_arg);
}
kv_status counting_write(void* ctx, const void* bytes, uint32_t n)
{
    // Each write is counted and then passed on to the memory writer.
    auto* w = static_cast<CountingWriter*>(ctx);
    ++w->writes;
    return kv_mt_memory_writer.write(&w->sink, bytes, n);
}
// The writer's callbacks are given as open and then write.
const kv_mt_writer kCountingWriter = {counting_open, counting_write};

}  // namespace

// verify_probe_template_ex, verify_many and verify_many_score on the same
// stored templates as verify_probe_template: the same decision, matching
// template and sub-template; the score without decision is the best one.
TEST(VerificationEntries, ProbeTemplateVerificationsAgree)
{
    Alg a = extracting_algorithm();
    Tpl low = reference({100, 200});  // combined (1 x 100 + 10 x 200) / 11 = 190
    // The 40000 sample is the second of three, which is why a match on it reports sub-template 1.
    Tpl high = reference({100, 40000, 300});
    Tpl plain = sub(300, 9);  // wrapped into a one-sample multi-template
    Tpl probe = sub(0);
    struct Case {
        const char* what;
        std::vector<kv_template*> refs;
        uint32_t decision;
        uint32_t index;
        uint32_t sub_index;
        uint16_t score;  // without decision
    };
    // Only the "nothing passes" case checks its score, 300, the best raw score over low and plain;
    // the other cases give 0 there because their score is not checked.
    const Case cases[] = {
        {"nothing passes", {low.get(), plain.get()}, 0, 0, 0, 300},
        {"second sub-template of the first", {high.get(), low.get()}, 1, 0, 1, 0},
        {"the third, past a plain one", {low.get(), plain.get(), high.get()}, 1, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The vector is const inside the case, and data() then gives a pointer to const pointers;
        // the cast matches the entry points' parameter.
        kv_template** refs = const_cast<kv_template**>(c.refs.data());
        // The count is narrowed to uint8_t, the type the entry points take.
        const auto n = static_cast<uint8_t>(c.refs.size());
        uint32_t decision = 9, index = 9, sub_index = 9;
        ASSERT_EQ(kv_algorithm_verify_probe_template(a.get(), refs, n, probe.get(), 14, &decision, nullptr,
                                                     &index, &sub_index),
                  KV_OK);
        EXPECT_EQ(decision, c.decision);
        // Index and sub-index are compared only when a match is reported.
        if (c.decision) {
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(sub_index, c.sub_index);
        }

        kv_verify_result* ex = nullptr;
        ASSERT_EQ(kv_algorithm_verify_probe_template_ex(a.get(), refs, n, probe.get(), 14, &ex), KV_OK);
        // The result is wrapped before the ASSERT below, so it is released even if that assertion
        // returns early.
        Result owned_ex(ex);
        ASSERT_NE(ex, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(ex->decision), decision);
        EXPECT_EQ(static_cast<uint32_t>(ex->matching_index), index);
        EXPECT_EQ(ex->entry_index, sub_index);
        EXPECT_EQ(ex->probe_image, nullptr) << "a probe template and no image";

        // verify_many fills a result the caller made, and must match the _ex output field for
        // field, best score included.
        Result many(kv_verify_result_create(n));
        ASSERT_EQ(kv_algorithm_verify_many(a.get(), refs, n, probe.get(), nullptr, 14, many.get()), KV_OK);
        EXPECT_EQ(many->decision, ex->decision);
        EXPECT_EQ(many->matching_index, ex->matching_index);
        EXPECT_EQ(many->entry_index, ex->entry_index);
        EXPECT_EQ(many->best_score, ex->best_score);

        // The score starts at 1 so a zero written by the call can be seen.
        uint16_t score = 1;
        ASSERT_EQ(kv_algorithm_verify_many_score(a.get(), refs, n, probe.get(), &score), KV_OK);
        kv_verify_result* scored = nullptr;
        // At KV_LEVEL_NO_DECISION the _ex call reports no decision, and its best score must equal
        // the one verify_many_score returns.
        ASSERT_EQ(kv_algorithm_verify_probe_template_ex(a.get(), refs, n, probe.get(), KV_LEVEL_NO_DECISION,
                                                        &scored),
                  KV_OK);
        Result owned_scored(scored);
        EXPECT_EQ(scored->decision, 0) << "no decision at the last level";
        EXPECT_EQ(score, static_cast<uint16_t>(scored->best_score));
        if (!c.decision) {
            EXPECT_EQ(score, c.score);
        }
    }
}

// With prefilters verify_many builds the probe from the filtered image and
// verifies that template alone; without, the chain extracts from the image.
TEST(VerificationEntries, VerifyManyBuildsTheProbeThroughThePrefilters)
{
    Tpl stored = reference({40000});
    kv_template* refs[] = {stored.get()};
    Image image = image_of(3);
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        // A fresh algorithm on each pass keeps the prefilter from carrying into the unfiltered
        // pass.
        Alg a = extracting_algorithm();
        if (filtered) {
            ASSERT_EQ(kv_algorithm_set_prefilters(a.get(), kRaise), KV_OK);
        }
        Result r(kv_verify_result_create(1));
        ASSERT_EQ(kv_algorithm_verify_many(a.get(), refs, 1, nullptr, image.get(), 14, r.get()), KV_OK);
        EXPECT_EQ(r->decision, 1);
        ASSERT_NE(r->probe_template, nullptr);
        // Through the filter the probe's first byte is 3 + 150 = 153; without it, the 3 the image
        // was made from.
        EXPECT_EQ(kv_template_get_data(r->probe_template)[0], filtered ? 153 : 3);
        // The result keeps the probe image only when the chain extracted from the image itself,
        // that is, with no prefilter.
        EXPECT_EQ(r->probe_image != nullptr, !filtered);
    }
}

TEST(VerificationEntries, ProbeTemplateVerificationsRefuse)
{
    Alg a = extracting_algorithm();
    Tpl stored = reference({40000});
    Tpl bad = unreadable_multi();
    Tpl probe = sub(0);
    Image image = image_of(3);
    kv_template* refs[] = {stored.get()};
    kv_template* bad_refs[] = {stored.get(), bad.get()};
    struct Case {
        const char* what;
        kv_template** refs;
        uint8_t count;
        kv_template* probe;
        kv_image* image;  // verify_many only
        kv_status status;
    };
    // Each case goes to verify_many, and all but the image case also go to
    // verify_probe_template_ex and verify_many_score; the same status is expected from each.
    const Case cases[] = {
        {"no templates", nullptr, 1, probe.get(), nullptr, KV_ERR_BAD_ARGUMENT},
        {"count 0", refs, 0, probe.get(), nullptr, KV_ERR_BAD_ARGUMENT},
        {"no probe", refs, 1, nullptr, nullptr, KV_ERR_BAD_ARGUMENT},
        {"probe and image", refs, 1, probe.get(), image.get(), KV_ERR_BAD_ARGUMENT},
        {"a stored multi-template that does not read", bad_refs, 2, probe.get(), nullptr, KV_ERR_MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result many(kv_verify_result_create(2));
        EXPECT_EQ(kv_algorithm_verify_many(a.get(), c.refs, c.count, c.probe, c.image, 14, many.get()),
                  c.status);
        // A refused call still leaves the caller's result with no decision.
        EXPECT_EQ(many->decision, 0);
        if (c.image)
            continue;  // the two others take no image
        // A non-null sentinel, so the test can see the _ex call reset its output to null.
        auto* const untouched = reinterpret_cast<kv_verify_result*>(0x10);
        kv_verify_result* ex = untouched;
        EXPECT_EQ(kv_algorithm_verify_probe_template_ex(a.get(), c.refs, c.count, c.probe, 14, &ex),
                  c.status);
        EXPECT_EQ(ex, nullptr);
        // The score starts at 77 so the reset to 0 on refusal is visible.
        uint16_t score = 77;
        EXPECT_EQ(kv_algorithm_verify_many_score(a.get(), c.refs, c.count, c.probe, &score), c.status);
        EXPECT_EQ(score, 0);
    }
    Result r(kv_verify_result_create(1));
    // A null result, a null algorithm and the null outputs below are each refused.
    EXPECT_EQ(kv_algorithm_verify_many(a.get(), refs, 1, probe.get(), nullptr, 14, nullptr),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_algorithm_verify_many(nullptr, refs, 1, probe.get(), nullptr, 14, r.get()),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_algorithm_verify_probe_template_ex(a.get(), refs, 1, probe.get(), 14, nullptr),
              KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kv_algorithm_verify_many_score(a.get(), refs, 1, probe.get(), nullptr), KV_ERR_BAD_ARGUMENT);
}

// The four wraps of samples into one multi-template. The _header ones give
// their sibling's bytes, through the caller's writer when there is one; the
// grouped ones mark the new multi-template as having no groups, so the
// samples are only appended (no placement or group records), where the
// others link them by placement.
TEST(VerificationEntries, MakeMultiTemplateFamily)
{
    Alg a = extracting_algorithm();
    Tpl s1 = sub(40000, 1);
    Tpl s2 = sub(40000, 2);
    kv_template* samples[] = {s1.get(), s2.get()};

    kv_template* out = nullptr;
    ASSERT_EQ(kv_algorithm_make_multitemplate(a.get(), samples, 2, &out), KV_OK);
    Tpl plain(out);
    ASSERT_EQ(kv_algorithm_make_multitemplate_grouped(a.get(), samples, 2, &out), KV_OK);
    Tpl grouped(out);
    // Plain and grouped wraps of the same samples differ in their bytes.
    EXPECT_NE(bytes_of(plain.get()), bytes_of(grouped.get()));
    // Both wraps hold two entries, both active, with capacity 96; each entry has a placement
    // record exactly when the wrap is not grouped.
    for (const auto& [made, is_grouped] : {std::pair{plain.get(), false}, std::pair{grouped.get(), true}}) {
        SCOPED_TRACE(is_grouped);
        kv_multitemplate* mt = kv_multitemplate_create_from_template(made);
        ASSERT_NE(mt, nullptr);
        EXPECT_EQ(kv_multitemplate_get_capacity(mt), 96);
        EXPECT_EQ(kv_mt_store_count(mt->store), 2u);
        EXPECT_EQ(kv_multitemplate_count_active(mt), 2u);
        // Walks the store's entries through their next links.
        for (const kv_mt_item* it = mt->store->entries; it; it = it->next) {
            uint16_t length = 0;
            EXPECT_EQ(kv_mt_store_lookup(mt->store, it->key, KV_MT_ATTR_PLACEMENT, &length) != nullptr,
                      !is_grouped);
        }
        kv_multitemplate_release(mt);
    }

    using HeaderFn = kv_status (*)(kv_algorithm*, kv_template**, uint8_t, kv_template**, const kv_mt_writer*,
                                   void*);
    struct Case {
        const char* what;
        HeaderFn fn;
        const kv_template* sibling;
    };
    const Case cases[] = {
        {"header", kv_algorithm_make_multitemplate_header, plain.get()},
        {"grouped header", kv_algorithm_make_multitemplate_grouped_header, grouped.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With neither a writer nor a context, the bytes equal those of the sibling without a
        // header.
        ASSERT_EQ(c.fn(a.get(), samples, 2, &out, nullptr, nullptr), KV_OK);
        Tpl without_writer(out);
        EXPECT_EQ(bytes_of(without_writer.get()), bytes_of(c.sibling));

        CountingWriter w;
        // Through the counting writer: one open, more than one write, and the same bytes.
        ASSERT_EQ(c.fn(a.get(), samples, 2, &out, &kCountingWriter, &w), KV_OK);
        Tpl through_writer(out);
        EXPECT_EQ(w.opens, 1);
        EXPECT_GT(w.writes, 1);
        EXPECT_EQ(bytes_of(through_writer.get()), bytes_of(c.sibling));

        CountingWriter refusing;
        refusing.refuse = true;
        // A refusing writer makes the call return KV_ERR_NO_MEMORY and null out the sentinel; open
        // is still tried exactly once.
        out = reinterpret_cast<kv_template*>(0x10);
        EXPECT_EQ(c.fn(a.get(), samples, 2, &out, &kCountingWriter, &refusing), KV_ERR_NO_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(refusing.opens, 1);

        out = reinterpret_cast<kv_template*>(0x10);
        // Zero samples, a null sample array and a null algorithm are each refused.
        EXPECT_EQ(c.fn(a.get(), samples, 0, &out, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(c.fn(a.get(), nullptr, 2, &out, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(c.fn(nullptr, samples, 2, &out, nullptr, nullptr), KV_ERR_BAD_ARGUMENT);
    }
    // The grouped wrap without a header also refuses zero samples and nulls its output.
    out = reinterpret_cast<kv_template*>(0x10);
    EXPECT_EQ(kv_algorithm_make_multitemplate_grouped(a.get(), samples, 0, &out), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
}

// The two updates through a caller's writer give their sibling's bytes, with
// or without the writer; a stored template that does not read and a writer
// that refuses leave no template.
TEST(VerificationEntries, UpdatesThroughAWriterAgreeWithTheirSiblings)
{
    Alg a = extracting_algorithm();
    kv_multitemplate* mt = kv_multitemplate_create(8);
    Tpl one = sub(100, 1);
    ASSERT_EQ(kv_mt_store_add_entry(mt->store, 1, one.get()), KV_OK);
    // Flag 1 gives the copy stored as final, flag 0 the open one, as in the tests above.
    Tpl fixed(kv_multitemplate_to_template(mt, 1));
    Tpl open(kv_multitemplate_to_template(mt, 0));
    kv_multitemplate_release(mt);
    Tpl bad = unreadable_multi();
    Tpl probe = sub(200, 2);
    kv_template* probes[] = {probe.get()};

    // Each update runs on a fresh result: the one driven by a result completes
    // the result's probe template.
    auto with_result = [&](kv_template* stored, kv_template** out, const kv_mt_writer* writer, void* ctx) {
        Result r(kv_verify_result_create(1));
        r->probe_template = kv_template_retain(probe.get());
        // The _header entry point is chosen whenever a writer or a context is given, so a null
        // writer with a context still reaches it.
        return writer || ctx
                   ? kv_algorithm_update_multitemplate_ex_header(a.get(), stored, r.get(), out, writer, ctx)
                   : kv_algorithm_update_multitemplate_ex(a.get(), stored, r.get(), out);
    };
    auto with_probes = [&](kv_template* stored, kv_template** out, const kv_mt_writer* writer, void* ctx) {
        // The same choice of entry point, for the update driven by probe templates.
        return writer || ctx
                   ? kv_algorithm_update_multitemplate_header(a.get(), stored, probes, 1, out, writer, ctx)
                   : kv_algorithm_update_multitemplate(a.get(), stored, probes, 1, out);
    };
    using Update = std::function<kv_status(kv_template*, kv_template**, const kv_mt_writer*, void*)>;
    struct Case {
        const char* what;
        Update update;
        kv_template* stored;
    };
    const Case cases[] = {
        {"with probes", with_probes, open.get()},
        {"with a result", with_result, open.get()},
        {"with a result, stored as final", with_result, fixed.get()},  // returns the template all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kv_template* out = nullptr;
        // The plain entry point's output is the baseline the other runs must match byte for byte.
        ASSERT_EQ(c.update(c.stored, &out, nullptr, nullptr), KV_OK);
        Tpl sibling(out);
        ASSERT_NE(sibling, nullptr);

        // The _header entry point without a writer: the memory writer.
        const kv_mt_writer* none = nullptr;
        // dummy only makes the context non-null, so the lambda picks the _header entry point while
        // the writer stays null.
        int dummy = 0;
        ASSERT_EQ(c.update(c.stored, &out, none, &dummy), KV_OK);
        Tpl without_writer(out);
        ASSERT_NE(without_writer, nullptr);
        EXPECT_EQ(bytes_of(without_writer.get()), bytes_of(sibling.get()));

        CountingWriter w;
        ASSERT_EQ(c.update(c.stored, &out, &kCountingWriter, &w), KV_OK);
        Tpl through_writer(out);
        ASSERT_NE(through_writer, nullptr);
        // One open is expected, the same as for the wraps above.
        EXPECT_EQ(w.opens, 1);
        EXPECT_EQ(bytes_of(through_writer.get()), bytes_of(sibling.get()));

        CountingWriter refusing;
        refusing.refuse = true;
        out = reinterpret_cast<kv_template*>(0x10);
        // A writer that refuses to open makes the update return KV_ERR_NO_MEMORY and null out the
        // sentinel.
        EXPECT_EQ(c.update(c.stored, &out, &kCountingWriter, &refusing), KV_ERR_NO_MEMORY);
        EXPECT_EQ(out, nullptr);

        out = reinterpret_cast<kv_template*>(0x10);
        CountingWriter unused;
        // An unreadable stored template fails with KV_ERR_NO_MEMORY before any output is written,
        // so the writer is never opened.
        EXPECT_EQ(c.update(bad.get(), &out, &kCountingWriter, &unused), KV_ERR_NO_MEMORY);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(unused.opens, 0);
    }

    // Stored as final nothing changes with probes: no template, the writer unused.
    CountingWriter unused;
    kv_template* out = reinterpret_cast<kv_template*>(0x10);
    // With probes, a copy stored as final returns KV_OK with a null output and never opens the
    // writer.
    EXPECT_EQ(kv_algorithm_update_multitemplate_header(a.get(), fixed.get(), probes, 1, &out,
                                                       &kCountingWriter, &unused),
              KV_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(unused.opens, 0);
    // A null result is refused by the result-driven _header update, which also nulls its output.
    EXPECT_EQ(
        kv_algorithm_update_multitemplate_ex_header(a.get(), open.get(), nullptr, &out, nullptr, nullptr),
        KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
}

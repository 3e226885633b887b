/*
 * Tests the template-building path. kv_algorithm_link_run filters a copy of the image through one
 * link's filters, extracts that link's part and combines it with the template built so far.
 * build_template and create_template run the chain's links in order, add only the parts still
 * missing, and may prefilter, prepare and convert first. fake_prepare and fake_convert record
 * their calls in g_ops and return statuses the test sets there, while the fakes' extractor logs
 * each call in g_extract_calls. Each test can therefore check the order of steps and the image and
 * pixel each one saw. BuildTest resets both logs before every test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/kv_results.h"
#include "core/kv_template.h"
#include "fplib/match/algorithm/algorithm_fakes.h"
#include "match/algorithm/kv_algorithm.h"

using namespace algo_test;

namespace {

// What the convert and prepare operations saw.
struct OpLog {
    // convert_status and prepare_status are inputs the test sets to make the fakes fail; the other
    // fields record what the fakes saw.
    int convert_calls = 0;
    kv_image* convert_image = nullptr;
    kv_status convert_status = KV_OK;
    int prepare_calls = 0;
    uint8_t prepare_pixel = 0;
    kv_status prepare_status = KV_OK;
};
// Global because the ops are plain function pointers without a user-data argument; SetUp resets it
// to defaults.
OpLog g_ops;

kv_status fake_convert(kv_context*, kv_image* image, kv_template** part)
{
    ++g_ops.convert_calls;
    g_ops.convert_image = image;
    // On an injected failure no part is created and *part is left untouched.
    if (g_ops.convert_status != KV_OK)
        return g_ops.convert_status;
    // A one-byte part of the converted type, so has_part can show that conversion ran.
    const uint8_t byte = 86;
    *part = kv_template_create(KV_TEMPLATE_CONVERTED_PART, &byte, 1);
    return KV_OK;
}

kv_status fake_prepare(kv_context*, kv_image* image)
{
    ++g_ops.prepare_calls;
    // Records the first pixel so a test can tell the prefiltered copy (11) from the original image
    // (10).
    g_ops.prepare_pixel = kv_image_get_pixels(image)[0];
    return g_ops.prepare_status;
}

// Lets a test hold a template reference that is released when the handle leaves scope.
struct TemplateRelease {
    void operator()(kv_template* t) const { kv_template_release(t); }
};
using Template = std::unique_ptr<kv_template, TemplateRelease>;

// The caller owns the reference returned by kv_template_create.
kv_template* one_byte(uint32_t type)
{
    const uint8_t b = 1;
    return kv_template_create(type, &b, 1);
}

// Extractor call types in call order, so whole sequences can be compared.
std::vector<uint32_t> extracted_types()
{
    std::vector<uint32_t> types;
    for (const ExtractCall& c : g_extract_calls)
        types.push_back(c.type);
    return types;
}

class BuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_extract_calls.clear();
        g_ops = {};
    }

    // An algorithm over the given links (no context of the caller's).
    static Algorithm algorithm_of(std::initializer_list<kv_algorithm_link*> links)
    {
        // Every algorithm here uses type 79, sensor 1 and size 9 with a null context, so the
        // algorithm gets its own context.
        return Algorithm(
            kv_algorithm_create_base(nullptr, chain_of(links), 79, 1, 9, nullptr, 0, nullptr, 0, nullptr));
    }
};

}  // namespace

TEST_F(BuildTest, LinkRunFiltersACopyAndCombinesThePart)
{
    Image image = small_image(10);
    kv_algorithm_link* link = extracting_link(77, kAddOneThenTwice);
    Algorithm a = algorithm_of({link});
    kv_template* held = one_byte(79);
    // The extra reference is the one handed to link_run, which the test expects to be released
    // when tpl is replaced.
    kv_template* tpl = kv_template_retain(held);

    // The extractor gets a copy of the image and the algorithm's context. The result is a
    // container with both the old part 79 and the new part 77.
    ASSERT_EQ(kv_algorithm_link_run(a->context, link, a->chain, image.get(), nullptr, &tpl), KV_OK);
    ASSERT_EQ(g_extract_calls.size(), 1u);
    EXPECT_EQ(g_extract_calls[0].type, 77u);
    EXPECT_EQ(g_extract_calls[0].first_pixel, 22);  // (10 + 1) x 2: the filters in order
    EXPECT_NE(g_extract_calls[0].image, image.get());
    EXPECT_EQ(g_extract_calls[0].context, a->context);
    EXPECT_EQ(kv_image_get_pixels(image.get())[0], 10);  // the caller's image is untouched
    EXPECT_EQ(kv_image_get_refcount(image.get()), 1u);

    EXPECT_EQ(kv_template_get_type(tpl), KV_TEMPLATE_CONTAINER);
    EXPECT_TRUE(kv_template_has_part(tpl, 79));
    EXPECT_TRUE(kv_template_has_part(tpl, 77));
    EXPECT_EQ(kv_template_get_refcount(held), 1u);  // the old template was released
    kv_template_release(held);
    kv_template_release(tpl);
}

// Four cases in which link_run extracts nothing: no image, the link's part already present, and a
// link without an extractor. Without an extractor, a null template is a bad argument and an
// existing template comes back unchanged. In every case tpl stays as given, and has77 keeps
// refcount 1.
TEST_F(BuildTest, LinkRunShortCuts)
{
    Image image = small_image(10);
    kv_algorithm_link* plain = extracting_link(77);
    // No extractor, kind 77 in and out, and no filters, slot or key.
    kv_algorithm_link* bare = kv_algorithm_link_create(nullptr, 77, 77, nullptr, nullptr, nullptr, 0, 0);
    Algorithm a = algorithm_of({plain, bare});
    Template has77(one_byte(77));

    const struct {
        const char* what;
        kv_algorithm_link* link;
        bool image;
        kv_template* tpl;
        kv_status status;
    } cases[] = {
        {"no image", plain, false, nullptr, KV_OK},
        {"part present", plain, true, has77.get(), KV_OK},
        {"no extractor, no template", bare, true, nullptr, KV_ERR_BAD_ARGUMENT},
        {"no extractor, a template", bare, true, has77.get(), KV_OK},
    };
    for (const auto& c : cases) {
        kv_template* tpl = c.tpl;
        EXPECT_EQ(kv_algorithm_link_run(a->context, c.link, a->chain, c.image ? image.get() : nullptr,
                                        nullptr, &tpl),
                  c.status)
            << c.what;
        EXPECT_EQ(tpl, c.tpl) << c.what;
        EXPECT_TRUE(g_extract_calls.empty()) << c.what;
    }
    EXPECT_EQ(kv_template_get_refcount(has77.get()), 1u);
}

TEST_F(BuildTest, FailedFilterOrExtractionLeavesNoTemplate)
{
    Image image = small_image(10);
    kv_algorithm_link* broken = extracting_link(77, kBrokenFilters);
    kv_algorithm_link* failing = extracting_link(77, nullptr, &kFailingExtractor);
    Algorithm a = algorithm_of({broken, failing});

    // A failing filter: 9, no extraction, the template as it was.
    kv_template* tpl = nullptr;
    EXPECT_EQ(kv_algorithm_link_run(a->context, broken, a->chain, image.get(), nullptr, &tpl),
              KV_ERR_NO_MEMORY);
    EXPECT_EQ(tpl, nullptr);
    EXPECT_TRUE(g_extract_calls.empty());

    // A failing extraction: its status, and the template given is released.
    kv_template* held = one_byte(79);
    tpl = kv_template_retain(held);
    EXPECT_EQ(kv_algorithm_link_run(a->context, failing, a->chain, image.get(), nullptr, &tpl), 21);
    EXPECT_EQ(tpl, nullptr);
    EXPECT_EQ(kv_template_get_refcount(held), 1u);
    kv_template_release(held);

    // Through the build: nothing results, nothing is left over.
    for (kv_algorithm_link* first : {broken, failing}) {
        Algorithm one = algorithm_of({first == broken ? extracting_link(77, kBrokenFilters)
                                                      : extracting_link(77, nullptr, &kFailingExtractor),
                                      extracting_link(79)});
        g_extract_calls.clear();
        kv_template* built = nullptr;
        EXPECT_NE(kv_algorithm_build_template(one.get(), image.get(), nullptr, &built), KV_OK);
        EXPECT_EQ(built, nullptr);
        EXPECT_EQ(g_extract_calls.size(), first == broken ? 0u : 1u);  // the build stops there
    }
}

TEST_F(BuildTest, BuildRunsEveryLinkInOrder)
{
    Image image = small_image(10);
    Algorithm a = algorithm_of({extracting_link(79), extracting_link(77, kAddOneThenTwice)});
    kv_template* tpl = reinterpret_cast<kv_template*>(0x1);  // cleared, not released
    // Links run in chain order: 79 on the unfiltered pixel 10, then 77 through kAddOneThenTwice,
    // giving 22. The result pointer is overwritten without releasing what *tpl held before.
    ASSERT_EQ(kv_algorithm_build_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    ASSERT_NE(tpl, nullptr);
    EXPECT_TRUE(kv_template_has_part(tpl, 79));
    EXPECT_TRUE(kv_template_has_part(tpl, 77));
    EXPECT_EQ(extracted_types(), (std::vector<uint32_t>{79, 77}));
    EXPECT_EQ(g_extract_calls[0].first_pixel, 10);
    EXPECT_EQ(g_extract_calls[1].first_pixel, 22);
    // Without an identifier the default one is passed on.
    EXPECT_EQ(g_extract_calls[0].finger, &kv_default_template_options);

    // Building again into the finished template runs no extractor.
    g_extract_calls.clear();
    // create_template finds both parts already present, so no link extracts.
    EXPECT_EQ(kv_algorithm_create_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    EXPECT_TRUE(g_extract_calls.empty());
    kv_template_release(tpl);
}

// create_template keeps the caller's type-79 template, runs only the link for part 77 and passes
// the caller's identifier through to the extractor.
TEST_F(BuildTest, CreateTemplateAddsOnlyTheMissingParts)
{
    Image image = small_image(10);
    Algorithm a = algorithm_of({extracting_link(79), extracting_link(77)});
    kv_id_ref* finger = kv_id_ref_create(4, nullptr);
    kv_template* tpl = one_byte(79);
    ASSERT_EQ(kv_algorithm_create_template(a.get(), image.get(), finger, &tpl), KV_OK);
    EXPECT_EQ(extracted_types(), (std::vector<uint32_t>{77}));
    EXPECT_EQ(g_extract_calls[0].finger, finger);
    EXPECT_TRUE(kv_template_has_part(tpl, 79));
    EXPECT_TRUE(kv_template_has_part(tpl, 77));
    kv_template_release(tpl);
    kv_id_ref_release(finger);
}

// A build with no result is refused: KV_ERR_FAILURE for an empty chain or a null image, and
// KV_ERR_BAD_ARGUMENT for a null algorithm. tpl stays null throughout.
TEST_F(BuildTest, NoTemplateResultIsRefused)
{
    Image image = small_image(10);
    Algorithm empty = algorithm_of({});
    kv_template* tpl = nullptr;
    EXPECT_EQ(kv_algorithm_build_template(empty.get(), image.get(), nullptr, &tpl), KV_ERR_FAILURE);
    EXPECT_EQ(tpl, nullptr);
    Algorithm a = algorithm_of({extracting_link(79)});
    EXPECT_EQ(kv_algorithm_build_template(a.get(), nullptr, nullptr, &tpl), KV_ERR_FAILURE);
    EXPECT_EQ(kv_algorithm_build_template(nullptr, image.get(), nullptr, &tpl), KV_ERR_BAD_ARGUMENT);

    // A first link without extractor cannot start a template.
    Algorithm bare = algorithm_of(
        {kv_algorithm_link_create(nullptr, 79, 79, nullptr, nullptr, nullptr, 0, 0)});
    EXPECT_EQ(kv_algorithm_build_template(bare.get(), image.get(), nullptr, &tpl), KV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(tpl, nullptr);
}

TEST_F(BuildTest, PrefiltersPreparationAndConversion)
{
    Image image = small_image(10);
    Algorithm a = algorithm_of({extracting_link(79, kAddOneThenTwice)});
    // A null-terminated filter list with add_one alone. It is static because set_prefilters keeps
    // the pointer rather than a copy.
    static const kv_image_filter_fn add_one_only[] = {add_one, nullptr};
    kv_algorithm_set_prefilters(a.get(), add_one_only);
    kv_algorithm_set_prepare_op(a.get(), fake_prepare);
    kv_algorithm_set_convert_op(a.get(), fake_convert);

    kv_template* tpl = nullptr;
    // Pixel trace: add_one takes 10 to 11 for prepare; the link's kAddOneThenTwice then takes 11
    // to (11 + 1) x 2 = 24 for the extractor. Convert still receives the caller's unfiltered
    // image.
    ASSERT_EQ(kv_algorithm_build_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    EXPECT_EQ(g_ops.prepare_calls, 1);
    EXPECT_EQ(g_ops.prepare_pixel, 11);           // the prefiltered copy
    EXPECT_EQ(g_ops.convert_image, image.get());  // the image as given
    ASSERT_EQ(g_extract_calls.size(), 1u);
    EXPECT_EQ(g_extract_calls[0].first_pixel, 24);  // prefilter, then the link's filters
    EXPECT_TRUE(kv_template_has_part(tpl, KV_TEMPLATE_CONVERTED_PART));
    EXPECT_TRUE(kv_template_has_part(tpl, 79));

    // A template with the converted part is not converted again.
    kv_template_release(tpl);
    tpl = one_byte(KV_TEMPLATE_CONVERTED_PART);
    g_ops = {};
    // create_template skips conversion when the converted part exists but still runs the link that
    // adds part 79.
    ASSERT_EQ(kv_algorithm_create_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    EXPECT_EQ(g_ops.convert_calls, 0);
    EXPECT_TRUE(kv_template_has_part(tpl, 79));
    kv_template_release(tpl);
}

// A failed prepare stops the build with its status before conversion. A failed conversion makes
// create_template return that status, keeps the caller's pointer and refcount unchanged, and runs
// no extraction.
TEST_F(BuildTest, FailedPreparationOrConversionStopsTheBuild)
{
    Image image = small_image(10);
    Algorithm a = algorithm_of({extracting_link(79)});
    kv_algorithm_set_prepare_op(a.get(), fake_prepare);
    kv_algorithm_set_convert_op(a.get(), fake_convert);

    g_ops.prepare_status = 24;
    kv_template* tpl = nullptr;
    EXPECT_EQ(kv_algorithm_build_template(a.get(), image.get(), nullptr, &tpl), 24);
    EXPECT_EQ(g_ops.convert_calls, 0);

    g_ops = {};
    g_ops.convert_status = 5;
    Template held(one_byte(77));
    tpl = held.get();
    EXPECT_EQ(kv_algorithm_create_template(a.get(), image.get(), nullptr, &tpl), 5);
    EXPECT_EQ(tpl, held.get());  // kept as it was
    EXPECT_EQ(kv_template_get_refcount(held.get()), 1u);
    EXPECT_TRUE(g_extract_calls.empty());
}

// Without a convert op, convert_template succeeds and leaves the type-79 template as it is. With
// one, it adds the converted part next to 79, and a second call sees that part and skips. No
// extraction runs.
TEST_F(BuildTest, ConvertTemplateEntryPoint)
{
    Image image = small_image(10);
    Algorithm a = algorithm_of({extracting_link(79)});
    kv_template* tpl = one_byte(79);
    EXPECT_EQ(kv_algorithm_convert_template(a.get(), image.get(), &tpl), KV_OK);  // no operation
    EXPECT_EQ(kv_template_get_type(tpl), 79u);

    kv_algorithm_set_convert_op(a.get(), fake_convert);
    ASSERT_EQ(kv_algorithm_convert_template(a.get(), image.get(), &tpl), KV_OK);
    EXPECT_EQ(g_ops.convert_calls, 1);
    EXPECT_TRUE(kv_template_has_part(tpl, KV_TEMPLATE_CONVERTED_PART));
    EXPECT_TRUE(kv_template_has_part(tpl, 79));
    ASSERT_EQ(kv_algorithm_convert_template(a.get(), image.get(), &tpl), KV_OK);
    EXPECT_EQ(g_ops.convert_calls, 1);  // skipped: the part is there
    EXPECT_TRUE(g_extract_calls.empty());
    kv_template_release(tpl);
}

// use_first_link_build runs only the first link's extractor, directly on the caller's image, with
// no copy, no filters, no other links and no conversion. The result is the plain type-79 template,
// not a container.
TEST_F(BuildTest, FirstLinkBuild)
{
    Image image = small_image(10);
    Algorithm a = algorithm_of({extracting_link(79, kAddOneThenTwice), extracting_link(77)});
    kv_algorithm_use_first_link_build(a.get());
    kv_algorithm_set_convert_op(a.get(), fake_convert);

    kv_template* tpl = nullptr;
    ASSERT_EQ(kv_algorithm_build_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    EXPECT_EQ(extracted_types(), (std::vector<uint32_t>{79}));  // no other link
    EXPECT_EQ(g_extract_calls[0].image, image.get());           // no copy, no filters
    EXPECT_EQ(g_extract_calls[0].first_pixel, 10);
    EXPECT_EQ(g_ops.convert_calls, 0);
    EXPECT_EQ(kv_template_get_type(tpl), 79u);

    // With the first link's part present nothing runs.
    g_extract_calls.clear();
    EXPECT_EQ(kv_algorithm_create_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    EXPECT_TRUE(g_extract_calls.empty());
    kv_template_release(tpl);

    // A template without that part is replaced, and released.
    kv_template* held = one_byte(77);
    tpl = kv_template_retain(held);
    ASSERT_EQ(kv_algorithm_create_template(a.get(), image.get(), nullptr, &tpl), KV_OK);
    EXPECT_EQ(kv_template_get_type(tpl), 79u);
    EXPECT_EQ(kv_template_get_refcount(held), 1u);
    kv_template_release(held);
    kv_template_release(tpl);

    // A failing extraction leaves the caller's template.
    Algorithm failing = algorithm_of({extracting_link(79, nullptr, &kFailingExtractor)});
    kv_algorithm_use_first_link_build(failing.get());
    Template other(one_byte(77));
    tpl = other.get();
    // The failing extractor's status 21 is returned unchanged, and the caller's pointer is not
    // replaced.
    EXPECT_EQ(kv_algorithm_create_template(failing.get(), image.get(), nullptr, &tpl), 21);
    EXPECT_EQ(tpl, other.get());
}

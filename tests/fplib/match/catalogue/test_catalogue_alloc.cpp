// Out of memory in the catalogue's constructors: every allocation of a
// construction fails once in turn, on a null and on a caller's context. A
// constructor then gives null (or gets by without what failed, as an untested
// pin does), the caller's context is left as it was, and the leak checker sees
// nothing left behind. The test binary wraps malloc, calloc and realloc at link time,
// so the library's own allocations are the ones that fail.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/kv_context.h"
#include "fplib/match/catalogue/catalogue_ctors.h"
#include "support/failing_alloc.h"

namespace {

// Builds with allocation `at` failing; true when no allocation failed.
bool build_failing_at(kv_algorithm_ctor create, kv_context* context, long at, bool* made)
{
    failing_alloc::arm(at);
    kv_algorithm* a = create(context);
    failing_alloc::disarm();
    *made = a != nullptr;
    kv_algorithm_release(a);
    return !failing_alloc::failed();
}

}  // namespace

TEST(CatalogueAlloc, EveryConstructorFreesWhatItMadeWhenAnAllocationFails)
{
    for (const catalogue_test::Named& c : catalogue_test::every_constructor()) {
        for (bool own_context : {false, true}) {
            bool done = false;
            long at = 0;
            for (; !done; ++at) {
                SCOPED_TRACE(c.name + (own_context ? ", caller's context" : ", no context") +
                             ", allocation " + std::to_string(at));
                kv_context* ctx = own_context ? kv_context_create() : nullptr;
                bool made = false;
                done = build_failing_at(c.create, ctx, at, &made);
                EXPECT_TRUE(made || !done);
                if (ctx) {
                    EXPECT_EQ(ctx->refcount, 1u);
                    EXPECT_EQ(kv_context_get_algorithm(ctx), nullptr);
                    kv_context_release(ctx);
                }
                ASSERT_LT(at, 200);
            }
            EXPECT_GT(at, 3) << c.name;  // the wrapped allocator was reached
        }
    }
}

TEST(CatalogueAlloc, AFailedDpiPinGivesNull)
{
    // On a caller's context without settings the pin's is the first allocation.
    const kv_algorithm_ctor tested[] = {kv_algorithm_preset_ctors[6], kv_algorithm_preset_ctors[29],
                                        kv_algorithm_hybrid_ctors[1], kv_algorithm_hybrid_ctors[2],
                                        kv_algorithm_neo_ctors[0],    kv_algorithm_neo_ctors[7]};
    for (kv_algorithm_ctor create : tested) {
        kv_context* ctx = kv_context_create();
        bool made = true;
        EXPECT_FALSE(build_failing_at(create, ctx, 0, &made));
        EXPECT_FALSE(made);
        EXPECT_EQ(kv_params_get_int(ctx, "kv.extractor.dpi", -1), -1);
        kv_context_release(ctx);
    }
    // Wrapper position 5 does not test its pin: it builds without it.
    kv_context* ctx = kv_context_create();
    bool made = false;
    EXPECT_FALSE(build_failing_at(kv_algorithm_hybrid_ctors[5], ctx, 0, &made));
    EXPECT_TRUE(made);
    kv_context_release(ctx);
}

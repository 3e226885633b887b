// The shared library loaded and unloaded at run time, as a caller that loads
// it only for a test run does: the working memory it keeps between calls
// (several megabytes after an enrolment and some searches) goes back to the
// heap when it is unloaded, and a second load works from scratch. The
// library's test twin is loaded, whose reset hook releases the algorithms
// first (the shipped library keeps them to the end of the process), and
// whose keeping is switched on (the sanitizer builds keep nothing by
// default).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "support/sanitizers.h"

#if defined(ZEL_TEST_ADDRESS_SANITIZER)
// From the sanitizer runtime (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "support/synthetic_finger.h"
#include "zelfp_mirrel.h"

namespace {

// Bytes the process holds in heap blocks.
size_t HeapInUse()
{
#if defined(ZEL_TEST_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct Library {
    void* handle = nullptr;
    decltype(&KVAlgorithmInit) init = nullptr;
    decltype(&convertto8bit) convert = nullptr;
    decltype(&EnrollFinger) enrol = nullptr;
    decltype(&SearchFinger) search = nullptr;
    void (*reset)() = nullptr;
    void (*keep)(int) = nullptr;

    bool Load()
    {
        handle = dlopen(ZELFP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        init = reinterpret_cast<decltype(init)>(dlsym(handle, "KVAlgorithmInit"));
        convert = reinterpret_cast<decltype(convert)>(dlsym(handle, "convertto8bit"));
        enrol = reinterpret_cast<decltype(enrol)>(dlsym(handle, "EnrollFinger"));
        search = reinterpret_cast<decltype(search)>(dlsym(handle, "SearchFinger"));
        reset = reinterpret_cast<decltype(reset)>(dlsym(handle, "zelfp_test_reset_exports"));
        keep = reinterpret_cast<decltype(keep)>(dlsym(handle, "zelfp_test_keep_memory"));
        return init && convert && enrol && search && reset && keep;
    }

    std::vector<unsigned char> Image(int finger, synthetic::Pose pose, uint32_t seed) const
    {
        std::vector<unsigned short> frame = synthetic::Impression(synthetic::MakeFinger(finger), pose.dx,
                                                                  pose.dy, pose.degrees, seed);
        std::vector<unsigned char> image(frame.size());
        EXPECT_EQ(convert(frame.data(), synthetic::kSide, synthetic::kSide, image.data()), 0);
        return image;
    }

    // Enrols finger 2 from four samples and searches a stranger and the
    // finger itself against it.
    void Work() const
    {
        constexpr int kSide = synthetic::kSide;
        ASSERT_EQ(init(4), 0);
        std::vector<unsigned char> slot(ZELFP_TEMPLATE_SLOT_SIZE, 0);
        for (int k = 0; k < 4; ++k) {
            std::vector<unsigned char> image = Image(2, synthetic::EnrolPose(k), 300 + uint32_t(k));
            int size = 0;
            ASSERT_EQ(enrol(image.data(), kSide, kSide, slot.data(), &size, k + 1), 0);
        }
        for (int p = 0; p < 3; ++p) {
            std::vector<unsigned char> stranger = Image(5, synthetic::ProbePose(p), 600 + uint32_t(p));
            int size = 0;
            EXPECT_EQ(search(stranger.data(), kSide, kSide, slot.data(), &size, 1, 0, nullptr),
                      ZELFP_NO_MATCH);
        }
        std::vector<unsigned char> genuine = Image(2, synthetic::ProbePose(1), 700);
        int size = 0;
        EXPECT_EQ(search(genuine.data(), kSide, kSide, slot.data(), &size, 1, 0, nullptr), 0);
    }
};

TEST(ExportUnload, TheKeptWorkingMemoryGoesBackWhenTheLibraryIsUnloaded)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Library library;
        ASSERT_TRUE(library.Load()) << dlerror();
        library.keep(1);
        const size_t before = HeapInUse();
        library.Work();
        const size_t loaded = HeapInUse();
        // The searches left their working memory kept: at least a megabyte.
        EXPECT_GT(loaded, before + (size_t(1) << 20));
        library.reset();
        EXPECT_GT(HeapInUse(), before + (size_t(1) << 20)) << "the kept blocks outlive the algorithm";
        ASSERT_EQ(dlclose(library.handle), 0);
        EXPECT_LT(HeapInUse(), before + (size_t(64) << 10));
    }
}

}  // namespace

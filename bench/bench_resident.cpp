// What stays resident in a process that calls the library on larger images
// for a while and then on its ordinary crops again (primary variant): three
// fingers in the store, three searches of a 688 x 500 image, three of a
// 1024 x 1024 image, then twenty searches of 100 x 100 strangers. The
// fingers are enrolled from 4 samples (grown 0), or enrolled from 3 and
// grown by 40 refreshes each (grown 1, about 319,000 bytes a template). The
// caller reloads its store before every search and notes each answer in its
// log, as the test tool does, and never trims its heap: what the library
// gives back stays resident unless the library hands it to the system
// itself.
//
// Counters, after the larger searches (_large) and after the ordinary ones:
// rss_MB, the process's resident memory; heap_MB, the bytes in the C
// library's blocks in use (mallinfo2, the kept blocks included); kept_MB,
// what the library keeps in free blocks; and the answers of the larger
// searches. Each pattern runs in a child process of its own, so that the
// figures are those of a fresh process.
//
// Only the exports are used, so the same file builds against an earlier
// library for side-by-side runs (the kept counter only where the library
// keeps memory).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/grown_store.h"
#include "../tests/support/synthetic_print.h"

#if __has_include("core/kv_kept.h")
#include "core/kv_kept.h"
#define KV_HAS_KEPT 1
#endif

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
constexpr int kFingers = 3;
constexpr int kSamples = 4;

using Image = std::vector<unsigned char>;

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_resident: %s\n", what);
        std::_Exit(1);
    }
}

double ResidentMB()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    Require(statm && std::fscanf(statm, "%ld %ld", &pages, &resident) == 2, "cannot read /proc/self/statm");
    std::fclose(statm);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

double KeptMB()
{
#ifdef KV_HAS_KEPT
    return double(kv_kept_get_stats().kept_bytes) / 1e6;
#else
    return 0;
#endif
}

// Fingers 1..3 enrolled from kSamples samples each, slots back to back.
std::vector<unsigned char> Enrolled()
{
    std::vector<unsigned char> store(kFingers * kSlot, 0);
    Require(KVAlgorithmInit(kSamples) == 0, "initialisation failed");
    for (int f = 0; f < kFingers; ++f)
        for (int k = 0; k < kSamples; ++k) {
            Image image = grown_store::Touch(f + 1, synthetic::EnrolPose(k),
                                             100 + 20 * uint32_t(f) + uint32_t(k));
            int size = 0;
            Require(EnrollFinger(image.data(), kSide, kSide, store.data() + size_t(f) * kSlot, &size,
                                 k + 1) == ZELFP_OK,
                    "enrolment failed");
        }
    return store;
}

// Searches an image of width x height as the caller does: it reloads its
// store before the attempt and holds it until the next one, and notes the
// answer in its log. What matters is the memory the call used: a larger
// image may answer with an error after its extraction.
int Search(Image image, int width, int height, const std::vector<unsigned char>& store)
{
    static std::vector<unsigned char> loaded;
    static std::vector<std::string> log;
    static Image shown;
    loaded = std::vector<unsigned char>(store);
    shown = image;
    int size = 0;
    const int answer = SearchFinger(image.data(), width, height, loaded.data(), &size, kFingers, 0, nullptr);
    log.push_back("search " + std::to_string(width) + " x " + std::to_string(height) + ": " +
                  std::to_string(answer) + "\r\n");
    return answer;
}

// The figures of one pattern, in the order of kNames.
constexpr const char* kNames[] = {"rss_MB_large",     "heap_MB_large", "kept_MB_large", "answer_688x500",
                                  "answer_1024x1024", "rss_MB",        "heap_MB",       "kept_MB"};
constexpr int kFigures = sizeof kNames / sizeof kNames[0];

void Pattern(bool grown, double* figures)
{
    std::vector<unsigned char> store;
    if (grown)
        Require(grown_store::Grow(grown_store::kPrimary, kFingers, &store), "growing the templates failed");
    else
        store = Enrolled();
    Require(KVAlgorithmInit(grown ? grown_store::kSamples : kSamples) == 0, "initialisation failed");
    const Image wide = synthetic::synthetic_print(500, 688, 4.5);
    const Image large = synthetic::synthetic_print(1024, 1024, 4.5);
    for (int i = 0; i < 3; ++i)
        figures[3] = Search(wide, 688, 500, store);
    for (int i = 0; i < 3; ++i)
        figures[4] = Search(large, 1024, 1024, store);
    figures[0] = ResidentMB();
    figures[1] = double(mallinfo2().uordblks) / 1e6;
    figures[2] = KeptMB();
    const Image stranger = grown_store::Stranger();
    for (int i = 0; i < 20; ++i)
        Require(Search(stranger, kSide, kSide, store) == ZELFP_NO_MATCH, "a stranger was found");
    figures[5] = ResidentMB();
    figures[6] = double(mallinfo2().uordblks) / 1e6;
    figures[7] = KeptMB();
}

// Arg 0: grown.
void BM_LargerImagesThenOrdinary(benchmark::State& state)
{
    double figures[kFigures] = {};
    for (auto _ : state) {
        int fds[2];
        Require(pipe(fds) == 0, "no pipe");
        const pid_t child = fork();
        Require(child >= 0, "cannot fork");
        if (child == 0) {
            close(fds[0]);
            Pattern(state.range(0) != 0, figures);
            Require(write(fds[1], figures, sizeof figures) == ssize_t(sizeof figures), "no answer written");
            std::_Exit(0);
        }
        close(fds[1]);
        const ssize_t got = read(fds[0], figures, sizeof figures);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        Require(got == ssize_t(sizeof figures) && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                "the pattern failed");
    }
    for (int i = 0; i < kFigures; ++i)
        state.counters[kNames[i]] = figures[i];
}

}  // namespace

BENCHMARK(BM_LargerImagesThenOrdinary)
    ->ArgNames({"grown"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

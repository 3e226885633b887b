// Searches of a store in the state it reaches after use, the way callers
// call them: distinct fingers enrolled from 3 samples, each template grown
// by 40 update-mode searches of later touches (to about 319,000 bytes for the
// primary variant), such slots copied into stores of 6, 48 and 255 slots.
// A stranger (a finger the store does not hold) and a genuine probe (a later
// touch of a stored finger), each warm (one long process calling again and
// again) and cold (the heap trimmed with malloc_trim(0) before every call,
// untimed). Counters: page faults per call and held_MB, the most memory the
// library held during a call (what it kept before the call plus everything
// the call had in use beyond what was in use before it; a heap meter wraps
// malloc, calloc, realloc and free, and operator new goes through them;
// plus the most pages the kept memory's table of blocks took).
//
// BM_GenuineFreshProcess times the genuine search as the first call of a
// fresh process: the binary starts itself again with --fresh-search, reads
// the grown slots from a file, initialises the library and searches once.
//
// Only the exports are used, so the same file builds against an earlier
// library for side-by-side runs: compile it with this tree's tests/support
// headers and the earlier library's static archive, linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/failing_new.h"
#include "../tests/support/grown_store.h"
#include "../tests/support/heap_meter.h"

#if __has_include("core/kv_kept.h")
#include "core/kv_kept.h"
#define KV_HAS_KEPT 1
#endif

extern char** environ;

namespace {

using grown_store::Image;
using grown_store::kSide;
using grown_store::kSlot;
constexpr int kFingers = 8;  // fingers 1..8 grown; finger 0 is the stranger
const grown_store::Variant kVariants[2] = {grown_store::kPrimary, grown_store::kSecond};

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_grown_store: %s\n", what);
        std::abort();
    }
}

const std::vector<unsigned char>& Grown(int variant)
{
    static std::vector<unsigned char> grown[2];
    if (grown[variant].empty())
        Require(grown_store::Grow(kVariants[variant], kFingers, &grown[variant]),
                "growing the templates failed");
    return grown[variant];
}

// The genuine probe is a later touch of the finger of the store's last
// slot; the answer is that finger's first slot.
Image Genuine(int slots)
{
    return grown_store::Genuine((slots - 1) % kFingers + 1);
}
int GenuineAnswerSlot(int slots)
{
    return (slots - 1) % kFingers;
}

long Faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

int64_t Kept()
{
#ifdef KV_HAS_KEPT
    return int64_t(kv_kept_get_stats().kept_bytes);
#else
    return 0;
#endif
}

// The most pages the kept memory's table of blocks took during the last
// call (mapped apart from the heap), where the library has one.
template <typename Stats>
int64_t TableOf(const Stats& stats)
{
    if constexpr (requires { stats.last_call_table; })
        return int64_t(stats.last_call_table);
    else
        return 0;
}
int64_t Table()
{
#ifdef KV_HAS_KEPT
    return TableOf(kv_kept_get_stats());
#else
    return 0;
#endif
}

// Arg 0: variant (0 primary, 1 second); arg 1: slots; arg 2: genuine; arg 3: cold.
void BM_GrownStore(benchmark::State& state)
{
    const int variant = int(state.range(0));
    const int slots = int(state.range(1));
    const bool genuine = state.range(2) != 0;
    const bool cold = state.range(3) != 0;
    const grown_store::Variant& v = kVariants[variant];
    std::vector<unsigned char> store = grown_store::Store(Grown(variant), kFingers, slots);
    Require(v.init(grown_store::kSamples) == 0, "initialisation failed");
    Image probe = genuine ? Genuine(slots) : grown_store::Stranger();
    const int expected = genuine ? GenuineAnswerSlot(slots) : ZELFP_NO_MATCH;
    long faults = 0;
    int64_t held = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const long before = Faults();
        const int64_t outside = heap_meter::in_use() - Kept();
        heap_meter::reset_peak();
        int size = 0;
        const int answer = v.search(probe.data(), kSide, kSide, store.data(), &size, slots, 0, nullptr);
        held = std::max(held, heap_meter::peak() - outside + Table());
        faults += Faults() - before;
        Require(answer == expected, "unexpected answer");
    }
    state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
    state.counters["held_MB"] = double(held) / 1e6;
}

// The genuine search as the first call of a fresh process (primary variant).
std::string g_self;
std::string g_grown_file;

void BM_GenuineFreshProcess(benchmark::State& state)
{
    const int slots = int(state.range(0));
    if (g_grown_file.empty()) {
        char name[] = "/tmp/bench_grown_store_XXXXXX";
        const int fd = mkstemp(name);
        Require(fd >= 0, "no temporary file");
        const std::vector<unsigned char>& grown = Grown(0);
        Require(write(fd, grown.data(), grown.size()) == ssize_t(grown.size()), "temporary file not written");
        close(fd);
        g_grown_file = name;
    }
    const std::string count = std::to_string(slots);
    long total_faults = 0;
    for (auto _ : state) {
        int pipe_fds[2];
        Require(pipe(pipe_fds) == 0, "no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        const char* argv[] = {g_self.c_str(), "--fresh-search", g_grown_file.c_str(), count.c_str(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, g_self.c_str(), &actions, nullptr, const_cast<char**>(argv),
                                        environ);
        Require(spawned == 0, "cannot start the child");
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        char line[128] = {};
        const ssize_t got = read(pipe_fds[0], line, sizeof line - 1);
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        Require(got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child failed");
        double seconds = 0;
        long faults = 0;
        Require(std::sscanf(line, "%lf %ld", &seconds, &faults) == 2, "the child answered nothing");
        state.SetIterationTime(seconds);
        total_faults += faults;
    }
    state.counters["faults"] = benchmark::Counter(double(total_faults), benchmark::Counter::kAvgIterations);
}

// The child: the store of `slots` copies of the grown slots in `file`, the
// library initialised, one genuine search timed; prints seconds and faults.
int FreshSearch(const char* file, int slots)
{
    std::vector<unsigned char> grown(kFingers * kSlot);
    FILE* in = std::fopen(file, "rb");
    Require(in && std::fread(grown.data(), 1, grown.size(), in) == grown.size(), "grown slots not read");
    std::fclose(in);
    std::vector<unsigned char> store = grown_store::Store(grown, kFingers, slots);
    Image probe = Genuine(slots);
    Require(KVAlgorithmInit(grown_store::kSamples) == 0, "initialisation failed");
    const long before = Faults();
    const auto start = std::chrono::steady_clock::now();
    int size = 0;
    const int answer = SearchFinger(probe.data(), kSide, kSide, store.data(), &size, slots, 0, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Require(answer == GenuineAnswerSlot(slots), "unexpected answer");
    std::printf("%.9f %ld\n", seconds, Faults() - before);
    return 0;
}

}  // namespace

BENCHMARK(BM_GrownStore)
    ->ArgNames({"variant", "slots", "genuine", "cold"})
    ->ArgsProduct({{0, 1}, {6, 48, 255}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenuineFreshProcess)
    ->ArgNames({"slots"})
    ->Arg(6)
    ->Arg(48)
    ->Arg(255)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--fresh-search") == 0)
        return FreshSearch(argv[2], std::atoi(argv[3]));
    g_self = "/proc/self/exe";
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0)
        g_self.assign(path, size_t(n));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_grown_file.empty())
        std::remove(g_grown_file.c_str());
    return 0;
}

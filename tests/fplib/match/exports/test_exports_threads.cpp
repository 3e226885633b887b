// The exports called from several threads at once: searches in four threads
// on one shared store and on stores of their own (with the refresh of slot
// 0), an enrolment in one thread while another searches, and
// re-initialisations while searches run. The export layer runs one call at a
// time, so every answer and every slot written equals what the same call
// gives when the threads take turns; run under the sanitizers, a call that
// used an algorithm freed under it would be caught. The calls take the lock
// in the order they ask for it: an enrolment step waits for the searches
// asked for before it and no others, and the thread holding the lock calls
// the exports again without waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "match/exports/export_state.h"
#include "match/zelfp_mirrel.h"
#include "support/synthetic_finger.h"

namespace {

constexpr int kSide = synthetic::kSide;
constexpr size_t kSlot = ZELFP_TEMPLATE_SLOT_SIZE;
constexpr int kFingers = 3;
// Probe p shows finger p: the enrolled ones, then a stranger.
constexpr int kProbes = kFingers + 1;
constexpr int kThreads = 4;

using Bytes = std::vector<unsigned char>;

// Waits until `count` threads wait for the export lock.
void AwaitWaiting(size_t count)
{
    while (ExportMutex().waiting() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order in which calls held the export lock: 'S' for each SearchFinger
// and 'E' for each EnrollFinger that returned (their last debug lines are
// written under the lock), and '|' where a test let the lock go.
std::mutex g_order_mutex;
std::string g_order;

void Note(char mark)
{
    std::lock_guard<std::mutex> hold(g_order_mutex);
    g_order += mark;
}

void NoteReturns(const char* line)
{
    if (std::strstr(line, " SearchFinger return="))
        Note('S');
    else if (std::strstr(line, " EnrollFinger return="))
        Note('E');
}

Bytes Image(int finger, synthetic::Pose pose, uint32_t seed)
{
    std::vector<unsigned short> frame = synthetic::Impression(synthetic::MakeFinger(finger), pose.dx, pose.dy,
                                                              pose.degrees, seed);
    Bytes image(frame.size());
    EXPECT_EQ(convertto8bit(frame.data(), kSide, kSide, image.data()), 0);
    return image;
}

// Enrols four samples of a finger into the slot; the step results.
std::vector<int> Enrol(int finger, unsigned char* slot)
{
    std::vector<int> results;
    for (int k = 0; k < 4; ++k) {
        Bytes image = Image(finger, synthetic::EnrolPose(k), 100 + 10 * uint32_t(finger) + uint32_t(k));
        int size = 0;
        results.push_back(EnrollFinger(image.data(), kSide, kSide, slot, &size, k + 1));
    }
    return results;
}

// One search of the shared store without update, and one of a store of its
// own (a copy of one slot) with the refresh of slot 0.
struct SearchAnswer {
    int shared = -1;
    int own = -1;
    int update = -1;
    Bytes refreshed;

    bool operator==(const SearchAnswer&) const = default;
};

class ExportThreads : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ResetExportState();
        ASSERT_EQ(KVAlgorithmInit(4), 0);
        store_ = new Bytes(kFingers * kSlot, 0);
        for (int f = 0; f < kFingers; ++f)
            ASSERT_EQ(Enrol(f, store_->data() + f * kSlot), std::vector<int>(4, 0));
        probes_ = new std::vector<Bytes>;
        for (int p = 0; p < kProbes; ++p)
            probes_->push_back(Image(p == kFingers ? 5 : p, synthetic::ProbePose(p), 4000 + uint32_t(p)));
        // The answers when the calls take turns: each enrolled finger is
        // found in its slot and refreshed in a store of its own; the stranger
        // is found nowhere.
        expected_ = new std::vector<SearchAnswer>;
        for (int p = 0; p < kProbes; ++p)
            expected_->push_back(Search(p));
        for (int p = 0; p < kFingers; ++p) {
            EXPECT_EQ((*expected_)[size_t(p)].shared, p);
            EXPECT_EQ((*expected_)[size_t(p)].own, 0);
            EXPECT_EQ((*expected_)[size_t(p)].update, 1);
        }
        EXPECT_EQ((*expected_)[kFingers].shared, 1033);
        EXPECT_EQ((*expected_)[kFingers].own, 1033);
    }
    static void TearDownTestSuite()
    {
        delete store_;
        delete probes_;
        delete expected_;
        ResetExportState();
    }

    // Probe p against the shared store, then against a store holding only
    // the slot of finger p % kFingers, asking for the refresh.
    static SearchAnswer Search(int p)
    {
        SearchAnswer answer;
        Bytes image = (*probes_)[size_t(p)];
        int size = -1;
        answer.shared = SearchFinger(image.data(), kSide, kSide, store_->data(), &size, kFingers, 0, nullptr);
        const size_t own_slot = size_t(p % kFingers) * kSlot;
        Bytes own(store_->begin() + own_slot, store_->begin() + own_slot + kSlot);
        answer.update = 1;
        answer.own = SearchFinger(image.data(), kSide, kSide, own.data(), &size, 1, 1, &answer.update);
        answer.refreshed = std::move(own);
        return answer;
    }

    static Bytes* store_;
    static std::vector<Bytes>* probes_;
    static std::vector<SearchAnswer>* expected_;
};

Bytes* ExportThreads::store_ = nullptr;
std::vector<Bytes>* ExportThreads::probes_ = nullptr;
std::vector<SearchAnswer>* ExportThreads::expected_ = nullptr;

TEST_F(ExportThreads, FourThreadsSearchingTheSameAndTheirOwnSlots)
{
    std::vector<std::vector<SearchAnswer>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &answers] {
            // Each thread walks the probes from its own start.
            for (int i = 0; i < kProbes; ++i)
                answers[size_t(t)].push_back(Search((t + i) % kProbes));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kProbes; ++i)
            EXPECT_TRUE(answers[size_t(t)][size_t(i)] == (*expected_)[size_t((t + i) % kProbes)])
                << "thread " << t << " probe " << (t + i) % kProbes;
}

TEST_F(ExportThreads, AnEnrolmentWhileAnotherThreadSearches)
{
    // The enrolment when nothing else runs.
    Bytes alone(kSlot, 0);
    ASSERT_EQ(Enrol(5, alone.data()), std::vector<int>(4, 0));

    Bytes slot(kSlot, 0);
    std::vector<int> steps;
    std::atomic<bool> enrolled{false};
    std::thread enrolment([&] {
        steps = Enrol(5, slot.data());
        enrolled = true;
    });
    std::vector<SearchAnswer> answers;
    std::vector<int> searched;
    for (int i = 0; !enrolled || i < 3; ++i) {
        searched.push_back(i % kProbes);
        answers.push_back(Search(i % kProbes));
    }
    enrolment.join();
    EXPECT_EQ(steps, std::vector<int>(4, 0));
    EXPECT_TRUE(slot == alone);
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_TRUE(answers[i] == (*expected_)[size_t(searched[i])]) << "search " << i;
}

TEST_F(ExportThreads, AnEnrolmentStepWaitsOnlyForTheSearchesAskedBeforeIt)
{
    Bytes alone(kSlot, 0);
    ASSERT_EQ(Enrol(5, alone.data()), std::vector<int>(4, 0));
    std::vector<Bytes> samples;
    for (int k = 0; k < 4; ++k)
        samples.push_back(Image(5, synthetic::EnrolPose(k), 150 + uint32_t(k)));

    g_order.clear();
    const DebugSink previous = SetDebugSink(NoteReturns);
    // Three threads search the shared store again and again, each with its
    // own probe.
    constexpr int kSearchers = 3;
    std::atomic<bool> done{false};
    std::vector<std::vector<int>> found(kSearchers);
    std::vector<std::thread> searchers;
    for (int t = 0; t < kSearchers; ++t) {
        searchers.emplace_back([t, &found, &done] {
            Bytes image = (*probes_)[size_t(t)];
            while (!done) {
                int size = -1;
                found[size_t(t)].push_back(
                    SearchFinger(image.data(), kSide, kSide, store_->data(), &size, kFingers, 0, nullptr));
            }
        });
    }
    // Each step asks for the lock while the three searchers wait for it:
    // this thread holds the lock until all three and then the step wait,
    // and lets it go. Served in turn, the three searches run, then the step,
    // and the searchers' next calls come after it. A lock that lets a
    // releasing searcher take it straight back would run more searches
    // before the step, as many as the scheduler pleases.
    Bytes slot(kSlot, 0);
    std::vector<int> steps(4, -1);
    for (int k = 0; k < 4; ++k) {
        std::thread step;
        {
            std::lock_guard<FairLock> hold(ExportMutex());
            AwaitWaiting(kSearchers);
            step = std::thread([k, &samples, &slot, &steps] {
                int size = 0;
                steps[size_t(k)] = EnrollFinger(samples[size_t(k)].data(), kSide, kSide, slot.data(), &size,
                                                k + 1);
            });
            AwaitWaiting(kSearchers + 1);
            Note('|');
        }
        step.join();
    }
    done = true;
    for (std::thread& searcher : searchers)
        searcher.join();
    SetDebugSink(previous);

    EXPECT_EQ(steps, std::vector<int>(4, 0));
    EXPECT_TRUE(slot == alone);
    for (int t = 0; t < kSearchers; ++t)
        for (size_t i = 0; i < found[size_t(t)].size(); ++i)
            ASSERT_EQ(found[size_t(t)][i], (*expected_)[size_t(t)].shared)
                << "thread " << t << " search " << i;
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        at = g_order.find('|', at);
        ASSERT_NE(at, std::string::npos) << "step " << k + 1;
        ++at;
        EXPECT_EQ(g_order.substr(at, 4), "SSSE") << "step " << k + 1 << " in " << g_order;
    }
}

TEST_F(ExportThreads, TheLockHolderCallsTheExportsWhileAnotherThreadWaits)
{
    std::atomic<bool> searched{false};
    SearchAnswer waited;
    std::thread other;
    {
        std::lock_guard<FairLock> hold(ExportMutex());
        other = std::thread([&] {
            waited = Search(1);
            searched = true;
        });
        AwaitWaiting(1);
        // Each export takes the lock again in this thread and lets go of it
        // only as far as this thread's hold.
        EXPECT_TRUE(Search(0) == (*expected_)[0]);
        EXPECT_TRUE(Search(kFingers) == (*expected_)[kFingers]);
        EXPECT_FALSE(searched);
        EXPECT_EQ(ExportMutex().waiting(), 1u);
    }
    other.join();
    EXPECT_TRUE(waited == (*expected_)[1]);
}

TEST_F(ExportThreads, ReinitialisationWaitsForTheRunningSearches)
{
    std::atomic<bool> done{false};
    std::atomic<int> finished{0};
    std::vector<std::vector<SearchAnswer>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &answers, &done, &finished] {
            for (int i = 0; !done || i < 2; ++i) {
                answers[size_t(t)].push_back(Search((t + i) % kProbes));
                ++finished;
            }
        });
    }
    // Every initialisation comes after some searches finished, while others
    // wait or run. Each new algorithm is built as the one it replaces, so the
    // searches answer as before whichever they meet.
    for (int k = 0; k < 4; ++k) {
        const int before = finished;
        while (finished == before)
            std::this_thread::yield();
        EXPECT_EQ(KVAlgorithmInit(4), 0);
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < answers[size_t(t)].size(); ++i)
            EXPECT_TRUE(answers[size_t(t)][i] == (*expected_)[(size_t(t) + i) % kProbes])
                << "thread " << t << " search " << i;
}

}  // namespace

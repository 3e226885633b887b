// A stand-in for the fingerprint library's enrol and search calls: answers
// from queues a test fills and records every call. Enrolment writes a small
// template (type 80, one byte per step) into the slot it is given; a search
// in update mode that is told to refresh writes a template filled with the
// answer's byte into slot 0, as the library does. Called from the capture
// worker as well as from the test, so it locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "bench_state.h"
#include "finger_library.h"

namespace zeltest {

class ScriptedLibrary : public zel::FingerLibrary {
public:
    struct SearchAnswer {
        int result = zel::kLibraryNoMatch;
        int update = 0;               // what *update says on return after a match in mode 1
        std::uint8_t slot0Fill = 0;   // the refreshed template's bytes
    };
    struct SearchCall {
        int count;
        int mode;
        int updateIn;
    };

    void QueueEnroll(std::vector<int> answers)
    {
        const std::lock_guard lock(mutex_);
        enrollAnswers_.insert(enrollAnswers_.end(), answers.begin(), answers.end());
    }
    void QueueSearch(SearchAnswer answer)
    {
        const std::lock_guard lock(mutex_);
        searchAnswers_.push_back(answer);
    }
    std::vector<int> EnrollSteps() const
    {
        const std::lock_guard lock(mutex_);
        return enrollSteps_;
    }
    std::vector<SearchCall> Searches() const
    {
        const std::lock_guard lock(mutex_);
        return searches_;
    }
    // The first row of the last image handed over.
    std::vector<std::uint8_t> LastFirstRow() const
    {
        const std::lock_guard lock(mutex_);
        return lastFirstRow_;
    }
    void Clear()
    {
        const std::lock_guard lock(mutex_);
        enrollAnswers_.clear();
        searchAnswers_.clear();
        enrollSteps_.clear();
        searches_.clear();
    }

    int EnrollFinger(unsigned char* image, int width, int, unsigned char* slot, int* size, int step) override
    {
        const std::lock_guard lock(mutex_);
        enrollSteps_.push_back(step);
        lastFirstRow_.assign(image, image + width);
        int r = 0;
        if (!enrollAnswers_.empty()) {
            r = enrollAnswers_.front();
            enrollAnswers_.pop_front();
        }
        if (r == 0) {
            const std::uint8_t header[5] = {80, 4, 0, 0, 0};
            std::memcpy(slot, header, 5);
            std::memset(slot + 5, step, 4);
            *size = 9;
        }
        return r;
    }

    int SearchFinger(unsigned char* image, int width, int, unsigned char* store, int* size, int count, int mode,
                     int* update) override
    {
        const std::lock_guard lock(mutex_);
        searches_.push_back({count, mode, mode == 1 ? *update : -1});
        lastFirstRow_.assign(image, image + width);
        SearchAnswer a;
        if (!searchAnswers_.empty()) {
            a = searchAnswers_.front();
            searchAnswers_.pop_front();
        }
        if (mode == 1 && a.result >= 0 && a.result < count) {
            if (*update == 1 && a.update == 1) {
                std::memset(store, 0, zel::kTemplateSlotSize);
                const std::uint8_t header[5] = {80, 16, 0, 0, 0};
                std::memcpy(store, header, 5);
                std::memset(store + 5, a.slot0Fill, 16);
                *size = 21;
            }
            *update = *update == 1 ? a.update : 0;
        }
        return a.result;
    }

private:
    mutable std::mutex mutex_;
    std::deque<int> enrollAnswers_;
    std::deque<SearchAnswer> searchAnswers_;
    std::vector<int> enrollSteps_;
    std::vector<SearchCall> searches_;
    std::vector<std::uint8_t> lastFirstRow_;
};

}  // namespace zeltest

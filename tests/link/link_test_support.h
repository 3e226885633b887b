// Test doubles of the user-interface side (log, prompts, clock) and a fixture
// that opens a module link on the emulated module with the stateful module
// model installed.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "emulator/emulator.h"
#include "emulator/module_model.h"
#include "globals.h"
#include "module_link.h"
#include "ui_api.h"

namespace zeltest {

class RecordingLog : public zel::LogSink {
public:
    void Append(std::string_view text) override { text_ += text; }
    void Clear() override
    {
        text_.clear();
        ++clears_;
    }
    const std::string& Text() const { return text_; }
    int Clears() const { return clears_; }
    void Forget() { text_.clear(); }

private:
    std::string text_;
    int clears_ = 0;
};

// Records every box; file pickers answer from a queue (cancel when empty).
class RecordingPrompter : public zel::Prompter {
public:
    zel::MsgAnswer Message(std::string_view text, zel::MsgButtons, std::string_view) override
    {
        messages.emplace_back(text);
        return zel::MsgAnswer::Ok;
    }
    std::optional<std::string> OpenFile(std::string_view, std::string_view filter) override
    {
        filters.emplace_back(filter);
        return Next();
    }
    std::optional<std::string> SaveFile(std::string_view, std::string_view filter, std::string_view) override
    {
        filters.emplace_back(filter);
        return Next();
    }
    std::optional<std::string> PickFolder(std::string_view) override { return Next(); }

    std::vector<std::string> messages;
    std::vector<std::string> filters;
    std::deque<std::optional<std::string>> files;  // the pickers' answers, in order

private:
    std::optional<std::string> Next()
    {
        if (files.empty())
            return std::nullopt;
        std::optional<std::string> answer = files.front();
        files.pop_front();
        return answer;
    }
};

// Sleeps return at once; the clock advances by what was asked.
class InstantClock : public zel::Clock {
public:
    std::uint64_t NowMs() override { return now; }
    void SleepMs(unsigned ms) override
    {
        sleeps.push_back(ms);
        now += ms;
    }
    std::uint64_t now = 0;
    std::vector<unsigned> sleeps;
};

// A fresh folder for one test, removed with everything in it afterwards.
class ScopedTempDir {
public:
    ScopedTempDir()
    {
        static int serial = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("zel_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + "_" +
                 (test != nullptr ? test->name() : "none"));
        std::filesystem::create_directories(path_);
    }
    ~ScopedTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The command pages the module received since the transcript was cleared
// (zero-length writes and reads left out).
inline std::vector<zel::Page> SentPages()
{
    std::vector<zel::Page> pages;
    for (const auto& e : zelemu::Transcript())
        if (e.direction == zelemu::Direction::HostToDevice && e.bytes.size() == zel::kPageSize) {
            zel::Page page;
            std::copy(e.bytes.begin(), e.bytes.end(), page.begin());
            pages.push_back(page);
        }
    return pages;
}

// A page made of the given first bytes and 0xFF after them.
inline zel::Page PageOf(std::initializer_list<std::uint8_t> head)
{
    zel::Page page;
    page.fill(0xFF);
    std::copy(head.begin(), head.end(), page.begin());
    return page;
}

// An open link on the emulated module with the module model installed; the
// log and the transcript start empty, the tool is idle.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelemu::Reset();
        model.Install();
        ASSERT_TRUE(link.Open());
        zel::CaptureState = 2;
        log.Forget();
        zelemu::ClearTranscript();
    }

    // A fresh module (plugged in, no faults, nothing queued) and the link
    // opened on it again, with nothing recorded yet.
    void Reconnect()
    {
        zelemu::Reset();
        model.Install();
        ASSERT_TRUE(link.Open());
        Fresh();
    }

    // Forgets what the log, the boxes, the pickers, the clock and the
    // transcript recorded so far.
    void Fresh()
    {
        log.Forget();
        prompter.messages.clear();
        prompter.filters.clear();
        clock.sleeps.clear();
        zelemu::ClearTranscript();
    }

    RecordingLog log;
    RecordingPrompter prompter;
    InstantClock clock;
    zelemu::ModuleModel model;
    zel::ModuleLink link{log};
};

}  // namespace zeltest

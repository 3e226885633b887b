// Scripted prompts, a recording log and a temporary folder for the test bench
// tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui_api.h"

namespace zel::test {

// This prompter records every message shown. It answers from the front of `answers` and returns Ok
// once the queue is empty. The file dialogs always return nullopt, so no path is ever chosen.
struct ScriptedPrompter : Prompter {
    struct Shown {
        std::string text;
        MsgButtons buttons;
    };
    std::vector<Shown> shown;
    std::deque<MsgAnswer> answers;  // answered in turn; Ok when empty

    // The last argument is ignored; only the text and buttons are recorded.
    MsgAnswer Message(std::string_view text, MsgButtons buttons, std::string_view) override
    {
        shown.push_back({std::string(text), buttons});
        if (answers.empty())
            return MsgAnswer::Ok;
        const MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::string> OpenFile(std::string_view, std::string_view) override { return std::nullopt; }
    std::optional<std::string> SaveFile(std::string_view, std::string_view, std::string_view) override
    {
        return std::nullopt;
    }
    std::optional<std::string> PickFolder(std::string_view) override { return std::nullopt; }
};

// The log joins appended text with no separator, so tests compare exact strings such as
// "rate:99\r\n".
struct RecordingLog : LogSink {
    std::string text;
    void Append(std::string_view t) override { text += t; }
    void Clear() override { text.clear(); }
};

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place in pattern's buffer, so root_ then holds the folder
        // it created. If it fails, the ASSERT stops the test.
        std::string pattern = (std::filesystem::temp_directory_path() / "fptest-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        // The error_code overloads make any failure here silent rather than throwing in TearDown.
        std::error_code ec;
        // Read-only entries must not keep the folder alive.
        for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }

    // The parts are joined with "/" without resolving case or dots; some tests deliberately pass
    // other spellings.
    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
    void MakeFolder(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
    void WriteBytes(const std::string& rel, const std::vector<std::uint8_t>& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before any later read. The parent folder must already exist, and a failed write is not
        // reported.
        std::ofstream(Path(rel), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> ReadBytes(const std::string& rel) const
    {
        std::ifstream in(Path(rel), std::ios::binary);
        // A missing file reads as an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }

    std::string root_;
    ScriptedPrompter prompter_;
    RecordingLog log_;
};

}  // namespace zel::test

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "frames/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zel::FileContent;
using zel::FilesWrite;
using zel::FileWrite;
using zel::TempDir;
using zel::WriteFilesAtomically;

void Put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Get(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> Bytes(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every name in the folder, sub-folders included: what a failed write may
// have left behind.
std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, OneFileReplacesTheOldOneAndLeavesNothingElse)
{
    TempDir dir;
    Put(dir / "a.raw", "old");
    const std::string bytes = "new bytes";
    EXPECT_EQ(zel::WriteFileAtomically(dir / "a.raw", Bytes(bytes)), FileWrite::Ok);
    EXPECT_EQ(Get(dir / "a.raw"), "new bytes");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.raw"});

    EXPECT_EQ(zel::WriteFileAtomically(dir / "missing/a.raw", Bytes(bytes)), FileWrite::CreateFailed);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.raw"});
}

TEST(AtomicFile, ASetReplacesEveryOldFileAndLeavesNothingElse)
{
    TempDir dir;
    fs::create_directories(dir / "Offset");
    fs::create_directories(dir / "Gain");
    Put(dir / "Offset/o.raw", "old offset");
    // A name left from an interrupted write does not stop the next one.
    Put(dir / "Offset/o.raw.old", "stale");
    const std::string offset = "new offset", gain = "new gain";
    const FileContent files[] = {{dir / "Offset/o.raw", Bytes(offset)}, {dir / "Gain/g.raw", Bytes(gain)}};
    const FilesWrite r = WriteFilesAtomically(files);
    EXPECT_EQ(r.status, FileWrite::Ok);
    EXPECT_EQ(Get(dir / "Offset/o.raw"), "new offset");
    EXPECT_EQ(Get(dir / "Gain/g.raw"), "new gain");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Gain", "Gain/g.raw", "Offset", "Offset/o.raw"}));
}

// A folder in the way of one target makes its rename fail after the
// temporary files are written: whichever position it has, the files before
// it get their old contents back, a file that had none goes, and no
// temporary or kept file is left.
TEST(AtomicFile, ARenameThatFailsPutsTheOldSetBack)
{
    struct Case {
        const char* name;
        int blocked;       // index of the target with a folder in its way
        bool firstHadOld;  // whether target 0 existed before
    };
    const Case cases[] = {
        {"second of two blocked", 1, true},
        {"second of two blocked, first new", 1, false},
        {"third of three blocked", 2, true},
        {"first blocked", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path paths[] = {dir / "a.raw", dir / "b.raw", dir / "c.raw"};
        const int count = c.blocked == 2 ? 3 : 2;
        for (int i = 0; i < count; ++i) {
            if (i == c.blocked) {
                fs::create_directories(paths[i] / "inside");
                continue;
            }
            if (i > 0 || c.firstHadOld)
                Put(paths[i], "old " + std::to_string(i));
        }
        const std::vector<std::string> before = Names(dir.path());
        const std::string bytes[] = {"new 0", "new 1", "new 2"};
        std::vector<FileContent> files;
        for (int i = 0; i < count; ++i)
            files.push_back({paths[i], Bytes(bytes[i])});

        const FilesWrite r = WriteFilesAtomically(files);
        EXPECT_EQ(r.status, FileWrite::WriteFailed);
        EXPECT_EQ(r.failed, static_cast<std::size_t>(c.blocked));
        EXPECT_TRUE(r.restored);
        EXPECT_EQ(Names(dir.path()), before);
        for (int i = 0; i < count; ++i) {
            if (i != c.blocked && (i > 0 || c.firstHadOld)) {
                EXPECT_EQ(Get(paths[i]), "old " + std::to_string(i)) << i;
            }
        }
    }
}

TEST(AtomicFile, ASetThatCannotBeWrittenChangesNothing)
{
    // The second folder is missing: its temporary file cannot be created.
    TempDir dir;
    Put(dir / "a.raw", "old a");
    const std::string a = "new a", b = "new b";
    const FileContent files[] = {{dir / "a.raw", Bytes(a)}, {dir / "missing/b.raw", Bytes(b)}};
    const FilesWrite r = WriteFilesAtomically(files);
    EXPECT_EQ(r.status, FileWrite::CreateFailed);
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(Get(dir / "a.raw"), "old a");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.raw"});

    // The old file cannot be kept aside (a folder holds its second name):
    // nothing is replaced.
    Put(dir / "b.raw", "old b");
    fs::create_directories(dir / "a.raw.old/inside");
    const FileContent both[] = {{dir / "a.raw", Bytes(a)}, {dir / "b.raw", Bytes(b)}};
    const FilesWrite kept = WriteFilesAtomically(both);
    EXPECT_EQ(kept.status, FileWrite::WriteFailed);
    EXPECT_EQ(kept.failed, 0u);
    EXPECT_EQ(Get(dir / "a.raw"), "old a");
    EXPECT_EQ(Get(dir / "b.raw"), "old b");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.raw", "a.raw.old", "a.raw.old/inside", "b.raw"}));
}

}  // namespace

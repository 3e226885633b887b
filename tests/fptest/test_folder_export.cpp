// The export of the test folder: the copy of the tree, the emptying that
// keeps the folders, and the names an export may use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bench_fixture.h"
#include "folder_export.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FolderExportTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        MakeFolder("FPTEST/Template");
        MakeFolder("FPTEST/Enroll");
        MakeFolder("FPTEST/Verify/deeper");
        MakeFolder("Finger");
        WriteBytes("FPTEST/Template/0000.dat", {1, 2, 3});
        WriteBytes("FPTEST/Verify/result.csv", {'a', '\n'});
        WriteBytes("FPTEST/Verify/deeper/1.bmp", {9});
        WriteBytes("FPTEST/0.dat", {7, 7});
    }
    static std::vector<std::string> Files(const std::string& root)
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FolderExportTest, CopiesTheTreeThenEmptiesTheSourceKeepingItsFolders)
{
    const std::vector<std::string> before = Files(Path("FPTEST"));
    WriteBytes("Finger/run1/0.dat", {});  // an older copy is overwritten
    ASSERT_TRUE(CopyFolderTree(Path("FPTEST"), Path("Finger/run1")));
    EXPECT_EQ(Files(Path("Finger/run1")), before);
    EXPECT_EQ(ReadBytes("Finger/run1/0.dat"), (std::vector<std::uint8_t>{7, 7}));
    EXPECT_EQ(ReadBytes("Finger/run1/Verify/deeper/1.bmp"), std::vector<std::uint8_t>{9});

    DeleteFolderFiles(Path("FPTEST"));
    EXPECT_EQ(Files(Path("FPTEST")),
              (std::vector<std::string>{"Enroll/", "Template/", "Verify/", "Verify/deeper/"}));
}

TEST_F(FolderExportTest, ACopyThatCannotBeMadeIsReported)
{
    // A file where the copy of a sub-folder must go: that part fails, the
    // rest is still copied.
    MakeFolder("Finger/run2");
    WriteBytes("Finger/run2/Template", {0});
    EXPECT_FALSE(CopyFolderTree(Path("FPTEST"), Path("Finger/run2")));
    EXPECT_TRUE(Exists("Finger/run2/Verify/result.csv"));
    // A target whose parent is missing cannot be created.
    EXPECT_FALSE(CopyFolderTree(Path("FPTEST"), Path("missing/run3")));
}

TEST_F(FolderExportTest, OnlyOnePlainFolderNameIsAnExportName)
{
    for (const char* good : {"0", "run 1", "批次A", "a.b", "...x"})
        EXPECT_TRUE(IsPlainFolderName(good)) << good;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/tmp", "a\\b", "x/"})
        EXPECT_FALSE(IsPlainFolderName(bad)) << bad;
}

}  // namespace
}  // namespace zel::test

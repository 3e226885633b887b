/*
 * Tests case-insensitive wildcard matching of names, then the resolution, counting and listing of
 * paths against real folders in a fresh temporary directory. Resolution maps each path component
 * to the on-disk spelling where one matches. Counting includes whatever the finder reports,
 * including folders and dot entries. The listing is sorted by name ignoring case.
 */
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "nocase_files.h"

namespace zel::test {
namespace {

TEST(WildcardMatchNoCase, Table)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A match covers the whole name. `?` takes exactly one character, and `*` may be empty, so
    // ".dat" matches "*.dat". "*.*" accepts even a name with no dot.
    const Case cases[] = {
        {"*.dat", "0000.dat", true},   {"*.dat", "0000.DAT", true},  {"*.DAT", "x.dat", true},
        {"*.dat", "0000.dat.tmp", false}, {"*.dat", "dat", false},   {"*.dat", ".dat", true},
        {"*.*", "noext", true},        {"*.*", ".", true},           {"*", "..", true},
        {"*.bmp", ".", false},         {"a?c", "ABC", true},         {"a?c", "ac", false},
        {"*_0_ok.bmp", "000030_0_OK.BMP", true}, {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatchNoCase(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

class NoCaseFiles : public TempFolderTest {};

TEST_F(NoCaseFiles, ResolvesOtherSpellingsOfExistingFolders)
{
    MakeFolder("FPTEST/Template");
    // The trailing slash is kept, and each component takes the folder's real spelling.
    EXPECT_EQ(ResolvePathNoCase(Path("FPTest/Template/")), Path("FPTEST/Template/"));
    EXPECT_EQ(ResolvePathNoCase(Path("fptest/TEMPLATE/0000.dat")), Path("FPTEST/Template/0000.dat"));
    // Below a component that matches nothing the path stays as given.
    EXPECT_EQ(ResolvePathNoCase(Path("FPTest/Verify/result.csv")), Path("FPTEST/Verify/result.csv"));
    EXPECT_EQ(ResolvePathNoCase(Path("Missing/FPTest")), Path("Missing/FPTest"));
    // An exact spelling wins over another case.
    MakeFolder("FPTest");
    // With both FPTEST and FPTest present, the exact spelling is chosen.
    EXPECT_EQ(ResolvePathNoCase(Path("FPTest/x")), Path("FPTest/x"));
}

TEST_F(NoCaseFiles, CountMatchingFilesIgnoresCaseAndCountsWhatTheFinderReports)
{
    MakeFolder("Capture/sub.bmp");
    WriteBytes("Capture/1.bmp", {});
    WriteBytes("Capture/2.BMP", {});
    WriteBytes("Capture/3.Bmp", {});
    WriteBytes("Capture/notes.txt", {});
    // The folder sub.bmp counts alongside the three image files, whatever their case.
    EXPECT_EQ(CountMatchingFiles(Path("Capture/*.bmp")), 4);  // the folder sub.bmp included
    EXPECT_EQ(CountMatchingFiles(Path("capture/*.BMP")), 4);
    // 7 = the five entries plus "." and "..".
    EXPECT_EQ(CountMatchingFiles(Path("Capture/*.*")), 7);    // with "." and ".."
    EXPECT_EQ(CountMatchingFiles(Path("Capture/*.png")), 0);
    // A missing folder counts as 0 rather than failing.
    EXPECT_EQ(CountMatchingFiles(Path("NoSuchFolder/*.bmp")), 0);
}

TEST_F(NoCaseFiles, FindFilesSortsByNameIgnoringCase)
{
    MakeFolder("T");
    for (const char* name : {"b.dat", "C.dat", "A.DAT", "a.dat"})
        WriteBytes(std::string("T/") + name, {});
    std::vector<std::string> names;
    // "t" resolves to "T", and each path is built from the real folder and the file's own name.
    for (const FoundFile& f : FindFiles(Path("t/*.dat"))) {
        names.push_back(f.name);
        EXPECT_EQ(f.path, Path("T/") + f.name);
        EXPECT_FALSE(f.isDirectory);
    }
    // The two spellings of a.dat compare equal ignoring case; "A.DAT" still comes before "a.dat".
    EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "a.dat", "b.dat", "C.dat"}));
}

}  // namespace
}  // namespace zel::test

/*
 * Tests the template store: a buffer of kMaxTemplates fixed-size slots filled from numbered .dat
 * files in a temporary folder, the single-file read and write routine, bulk removal, and the label
 * and path helpers. Each fixture test starts with an empty template folder and a store filled with
 * 0x55. A slot that later reads all 0xFF was therefore reset by the library, not left over from
 * the test. SlotBytes builds file contents in the slot layout, and Slot(i) views one
 * kTemplateSlotSize window of the store. Prompts and log lines are captured by the prompter_ and
 * log_ fakes and compared as text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "bench_fixture.h"
#include "template_store.h"

namespace zel::test {
namespace {

// Slot bytes as the library leaves them: type, little-endian size, `size`
// bytes of `fill`, the rest of the `length` bytes zero.
std::vector<std::uint8_t> SlotBytes(std::uint8_t type, std::uint32_t size, std::uint8_t fill,
                                    std::size_t length = kTemplateSlotSize)
{
    // Zero-filled first, so every byte past the payload is zero, like the padding of a stored
    // slot.
    std::vector<std::uint8_t> b(length, 0);
    // Size is split low byte first: 100 gives 100,0,0,0 and 1234 (0x4D2) gives 0xD2,0x04,0,0.
    const std::uint8_t header[5] = {type, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    // Capping at length lets a caller ask for fewer than five bytes and get a cut-off header
    // instead of a write past the vector.
    std::copy_n(header, std::min<std::size_t>(5, length), b.begin());
    // Filling stops at whichever comes first, the buffer end or 5 + size. Size 95 with length 100
    // fills bytes 5..99 exactly. A size larger than the slot fills only up to the slot end.
    for (std::size_t i = 5; i < length && i < 5 + std::size_t{size}; ++i)
        b[i] = fill;
    return b;
}

class TemplateStoreTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        MakeFolder("FPTEST/Template");
        // The paths the start-up builds spell the folder "FPTest".
        folder_ = Path("FPTest/Template/");
        // 0x55 differs from both 0 and 0xFF, so the checks can tell slots the scan wrote or reset
        // from bytes it never touched.
        store_.assign(kTemplateStoreSize, 0x55);  // exactly sized: ASan catches a write past it
    }
    TemplateStoreSpan Store() { return TemplateStoreSpan(store_.data(), kTemplateStoreSize); }
    std::span<const std::uint8_t> Slot(int i) const
    {
        // The index is cast before multiplying, so the offset i * kTemplateSlotSize is computed in
        // size_t.
        return std::span<const std::uint8_t>(store_).subspan(static_cast<std::size_t>(i) * kTemplateSlotSize,
                                                             kTemplateSlotSize);
    }
    // Returns the number of files loaded, or -1 when a damaged file stops the scan, as the tests
    // below expect.
    int Load() { return ScanTemplateFiles(kScanLoad, folder_, Store(), prompter_, log_); }
    void WriteTemplate(int index, std::uint32_t size)
    {
        // Byte 5 of each file is 0x10 + index, so a slot's sixth byte tells which file landed in
        // it. TemplateFileName with an empty folder yields just the "NNNN.dat" name.
        WriteBytes("FPTEST/Template/" + TemplateFileName("", index), SlotBytes(80, size, std::uint8_t(0x10 + index)));
    }
    static bool AllFF(std::span<const std::uint8_t> bytes)
    {
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
    }

    std::string folder_;
    std::vector<std::uint8_t> store_;
};

TEST_F(TemplateStoreTest, LoadsUpToSixFilesInNameOrderAndLeavesTheRest0xFF)
{
    // Files are not deleted between rounds. Each round rewrites names 0000 upward, so earlier
    // files are a subset and the count still equals files.
    for (int files : {0, 1, 6}) {
        SCOPED_TRACE(files);
        for (int i = files - 1; i >= 0; --i)  // created in reverse: the order comes from the names
            WriteTemplate(i, 100 + i);
        ASSERT_EQ(Load(), files);
        for (int i = 0; i < kMaxTemplates; ++i) {
            const auto slot = Slot(i);
            if (i < files) {
                EXPECT_EQ(slot[0], 80);
                // Sizes 100..105 fit in one byte, so slot[1] holds the whole size field.
                EXPECT_EQ(slot[1], 100 + i);
                EXPECT_EQ(slot[5], 0x10 + i);
                // The last byte is the file's zero padding, not the 0x55 prefill, so the whole
                // slot was copied.
                EXPECT_EQ(slot[kTemplateSlotSize - 1], 0);
            } else {
                EXPECT_TRUE(AllFF(slot)) << "slot " << i;
            }
        }
        EXPECT_TRUE(prompter_.shown.empty());
    }
}

TEST_F(TemplateStoreTest, SeventhFileIsLeftOutAndLogged)
{
    for (int i = 0; i < 7; ++i)
        WriteTemplate(i, 100 + i);
    // The seventh file, 0006.dat, is skipped and slot 5 keeps 0005.dat, whose fill is 0x15. The
    // log line ends in CR LF.
    EXPECT_EQ(Load(), 6);
    EXPECT_EQ(Slot(5)[5], 0x15);
    EXPECT_EQ(log_.text, "Template store full, file not loaded:" + Path("FPTEST/Template/0006.dat") + "\r\n");
    EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(TemplateStoreTest, MatchesDatInAnyCaseAndSkipsFoldersAndOtherFiles)
{
    WriteBytes("FPTEST/Template/0001.DAT", SlotBytes(77, 3, 0xA1));
    WriteBytes("FPTEST/Template/0000.dat", SlotBytes(79, 3, 0xA0));
    WriteBytes("FPTEST/Template/0002.dat.tmp", SlotBytes(79, 3, 0xEE));
    WriteBytes("FPTEST/Template/readme.txt", {1, 2, 3});
    MakeFolder("FPTEST/Template/0003.dat");
    // Only 0000.dat and 0001.DAT count. The .dat.tmp file, the .txt file and the folder named
    // 0003.dat are skipped. Type 79 from 0000 lands before type 77 from 0001 even though 0001 was
    // written first.
    ASSERT_EQ(Load(), 2);
    EXPECT_EQ(Slot(0)[0], 79);
    EXPECT_EQ(Slot(1)[0], 77);
    EXPECT_EQ(Slot(1)[5], 0xA1);
    EXPECT_TRUE(AllFF(Slot(2)));
}

TEST_F(TemplateStoreTest, ShortFileFillsOnlyTheStartOfItsSlot)
{
    // A 100-byte file whose header claims 95 bytes: 5 + 95 = 100. The load copies those 100 bytes,
    // and the rest of the slot becomes 0xFF.
    WriteBytes("FPTEST/Template/0000.dat", SlotBytes(79, 95, 0x42, 100));
    ASSERT_EQ(Load(), 1);
    EXPECT_EQ(Slot(0)[99], 0x42);
    EXPECT_TRUE(AllFF(Slot(0).subspan(100)));
}

TEST_F(TemplateStoreTest, LargestTemplateThatFitsIsAccepted)
{
    WriteBytes("FPTEST/Template/0000.dat", SlotBytes(80, kMaxTemplateBytes, 0x33));
    ASSERT_EQ(Load(), 1);
    // The final slot byte carries the fill, so a payload of kMaxTemplateBytes reaches the end of
    // the slot and is accepted.
    EXPECT_EQ(Slot(0)[kTemplateSlotSize - 1], 0x33);
}

TEST_F(TemplateStoreTest, DamagedFileEndsTheLoadWithoutTouchingItsSlot)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // Each bad 0001.dat sits between two good files. The expectation is that the load returns -1,
    // keeps 0000, leaves slots 1 and 2 at 0xFF and shows one prompt with the file path and the
    // reason. In the truncated case the header claims 100 bytes but the file holds only 60. The
    // last case has every byte 0xFF, so the size field reads 0xFFFFFFFF.
    const Case cases[] = {
        {"empty file", {}, "too few for the template header"},
        {"header cut off", {80, 10, 0}, "too few for the template header"},
        {"truncated template", SlotBytes(80, 100, 0x42, 60), "runs past the end of the file (60 bytes)"},
        {"size one past the slot", SlotBytes(80, kMaxTemplateBytes + 1, 0x42), "is larger than a slot holds"},
        {"size field 0xFFFFFFFF", std::vector<std::uint8_t>(kTemplateSlotSize, 0xFF), "is larger than a slot holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Prompts from the previous case are cleared. The three files are rewritten under the same
        // names each round.
        prompter_.shown.clear();
        WriteTemplate(0, 20);
        WriteBytes("FPTEST/Template/0001.dat", c.bytes);
        WriteTemplate(2, 20);

        EXPECT_EQ(Load(), -1);
        EXPECT_EQ(Slot(0)[0], 80);  // read before the damaged file: stays loaded
        EXPECT_TRUE(AllFF(Slot(1)));
        EXPECT_TRUE(AllFF(Slot(2)));  // the scan stopped
        ASSERT_EQ(prompter_.shown.size(), 1u);
        const std::string& text = prompter_.shown[0].text;
        // rfind with position 0 matches only at the start, so this checks the text begins with the
        // message and path.
        EXPECT_EQ(text.rfind("template file damaged！\n" + Path("FPTEST/Template/0001.dat") + "\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

TEST_F(TemplateStoreTest, UnopenableFileIsReported)
{
    TemplateSlotBuffer slot;
    slot.fill(0x11);
    // No 0000.dat exists in the fresh folder, so the read fails and the buffer keeps its 0x11
    // fill.
    EXPECT_FALSE(TemplateFileIo(slot, false, folder_ + "0000.dat", prompter_));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text, "template file open failed！");
    EXPECT_EQ(slot[0], 0x11);
}

TEST_F(TemplateStoreTest, WriteReplacesTheFileWholeAndReadsBack)
{
    TemplateSlotBuffer slot;
    const auto bytes = SlotBytes(66, 1234, 0x77);
    std::copy(bytes.begin(), bytes.end(), slot.begin());
    // A 3-byte file already holds the name, so the write must replace it with exactly the slot's
    // bytes.
    WriteBytes("FPTEST/Template/0003.dat", {1, 2, 3});

    ASSERT_TRUE(TemplateFileIo(slot, true, TemplateFileName(folder_, 3), prompter_));
    EXPECT_EQ(ReadBytes("FPTEST/Template/0003.dat"), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("FPTEST/Template")),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left beside it

    TemplateSlotBuffer back;
    back.fill(0);
    ASSERT_TRUE(TemplateFileIo(back, false, TemplateFileName(folder_, 3), prompter_));
    // Reading back into a zeroed buffer restores every byte written, and neither call prompts.
    EXPECT_EQ(back, slot);
    EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(TemplateStoreTest, WriteIntoMissingFolderFails)
{
    TemplateSlotBuffer slot;
    slot.fill(0);
    // The parent folder does not exist. The write fails with the open-failed prompt and does not
    // create the folder.
    EXPECT_FALSE(TemplateFileIo(slot, true, Path("FPTest/TemplateGone/0000.dat"), prompter_));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text, "template file open failed！");
    EXPECT_FALSE(Exists("FPTEST/TemplateGone"));
}

TEST_F(TemplateStoreTest, RemoveAllDeletesEveryDatFileAlsoReadOnlyOnes)
{
    WriteTemplate(0, 10);
    WriteTemplate(1, 10);
    WriteBytes("FPTEST/Template/0002.DAT", SlotBytes(80, 10, 1));
    ASSERT_EQ(chmod(Path("FPTEST/Template/0001.dat").c_str(), 0444), 0);
    WriteBytes("FPTEST/Template/keep.txt", {1});
    MakeFolder("FPTEST/Template/folder.dat");

    // Answering No makes RemoveAllTemplates return nullopt and delete nothing, including the
    // read-only 0001.dat.
    prompter_.answers = {MsgAnswer::No};
    EXPECT_EQ(RemoveAllTemplates(folder_, Store(), prompter_, log_), std::nullopt);
    EXPECT_TRUE(Exists("FPTEST/Template/0001.dat"));

    prompter_.answers = {MsgAnswer::Yes};
    // Answering Yes returns 0. It deletes every .dat file in any case, including the read-only
    // one, keeps keep.txt and the folder named folder.dat, and resets the whole store to 0xFF.
    // shown holds two prompts, one per call.
    EXPECT_EQ(RemoveAllTemplates(folder_, Store(), prompter_, log_), 0);
    ASSERT_EQ(prompter_.shown.size(), 2u);
    EXPECT_EQ(prompter_.shown[1].text, "Delete all templates,yes or no?");
    EXPECT_EQ(prompter_.shown[1].buttons, MsgButtons::YesNo);
    for (const char* gone : {"0000.dat", "0001.dat", "0002.DAT"})
        EXPECT_FALSE(Exists(std::string("FPTEST/Template/") + gone)) << gone;
    EXPECT_TRUE(Exists("FPTEST/Template/keep.txt"));
    EXPECT_TRUE(Exists("FPTEST/Template/folder.dat"));
    EXPECT_TRUE(AllFF(store_));
    EXPECT_EQ(TemplateNumText(0), "TemplateNum:0/6");
}

TEST(TemplateTexts, LabelsNamesAndPaths)
{
    EXPECT_EQ(TemplateNumText(3), "TemplateNum:3/6");
    // A negative count is shown as 0.
    EXPECT_EQ(TemplateNumText(-1), "TemplateNum:0/6");
    EXPECT_EQ(MaxTemplateText(), "Max template:6");
    EXPECT_EQ(TemplateFileName("/s/FPTest/Template/", 5), "/s/FPTest/Template/0005.dat");
    // SetBenchPaths derives the global folder and file paths from the root "/s".
    SetBenchPaths("/s");
    EXPECT_EQ(TemplateFolderPath, "/s/FPTest/Template/");
    EXPECT_EQ(ResultCsvPath, "/s/FPTest/Verify/result.csv");
}

TEST_F(TemplateStoreTest, SlotsKeepTheirFilesAndNewFingersTakeTheLowestFreeName)
{
    struct Case {
        std::vector<int> stored;
        int nextFree;
    };
    // Each case stores files at the listed indices. The scan must report their paths slot by slot,
    // and NextFreeTemplateIndex must give the lowest index with no file. For 1..5 that is 0.
    const Case cases[] = {
        {{}, 0},
        {{0, 1, 2, 3, 4}, 5},
        {{0, 2}, 1},           // a gap is filled; 0002 is not overwritten
        {{0, 1, 2, 4}, 3},
        {{1, 2, 3, 4, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        // The folder is rebuilt so each case sees only its own files.
        std::filesystem::remove_all(Path("FPTEST/Template"));
        MakeFolder("FPTEST/Template");
        for (int index : c.stored)
            WriteTemplate(index, 10);
        // The list is pre-filled with a stale entry. The size check below shows the scan replaces
        // the list rather than appending to it.
        std::vector<std::string> files{"left over"};
        ASSERT_EQ(ScanTemplateFiles(kScanLoad, folder_, Store(), prompter_, log_, &files),
                  static_cast<int>(c.stored.size()));
        ASSERT_EQ(files.size(), c.stored.size());
        for (std::size_t slot = 0; slot < files.size(); ++slot) {
            // Slot i holds the bytes of the file named beside it.
            EXPECT_EQ(std::filesystem::path(files[slot]).filename(), TemplateFileName("", c.stored[slot]));
            EXPECT_EQ(Slot(static_cast<int>(slot))[5], 0x10 + c.stored[slot]);
        }
        EXPECT_EQ(NextFreeTemplateIndex(folder_), c.nextFree);
    }
    // Other names and other cases: "0003.DAT" takes 3, "abcd.dat" nothing.
    WriteBytes("FPTEST/Template/0003.DAT", SlotBytes(80, 1, 1));
    WriteBytes("FPTEST/Template/abcd.dat", SlotBytes(80, 1, 1));
    WriteBytes("FPTEST/Template/0000.dat", SlotBytes(80, 1, 1));
    // The last case left 0001..0005. 0003.DAT repeats an index, abcd.dat has no number, and
    // 0000.dat takes index 0. All six indices are then taken, so the answer is 6.
    EXPECT_EQ(NextFreeTemplateIndex(folder_), 6);
}

}  // namespace
}  // namespace zel::test

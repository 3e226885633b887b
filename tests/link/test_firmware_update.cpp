// Firmware and model-firmware updates against the module model: headers,
// pages, CRC, the waits, the version read-outs and the auto update.
#include <filesystem>
#include <fstream>

#include "firmware_update.h"
#include "link_test_support.h"

namespace {

using namespace zel;
using namespace zeltest;
namespace fs = std::filesystem;

// Gives deterministic, position-dependent bytes. The i / 256 term makes pages at the same offset
// differ: i = 1 gives 14, and i = 256 gives (3328 + 1 + 1) & 0xFF = 2.
std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 13 + i / 256 + 1);
    return v;
}

class Firmware : public ModelFixture {
protected:
    // Writes the bytes under the fixture's temporary folder and returns the path. The tests push
    // that path into prompter.files, where the file dialog takes it as its answer.
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // temp must stay declared before dir. dir is a reference bound to temp.path() in declaration
    // order, so swapping the two would bind it to an object not yet built.
    ScopedTempDir temp;
    const fs::path& dir = temp.path();
};

TEST(FirmwarePages, HeadersAndPadding)
{
    // The BIN header is AA 55, then size − 1 as a big-endian 32-bit value (1000 − 1 = 999 = 00 00
    // 03 E7), two zero bytes, and the CRC big-endian (BE EF).
    EXPECT_EQ(FirmwareHeaderPage(1000, 0xBEEF),
              PageOf({0xAA, 0x55, 0x00, 0x00, 0x03, 0xE7, 0x00, 0x00, 0xBE, 0xEF}));
    // The MVA block header is 55 A5, the block number, a zero byte, the full size big-endian at
    // bytes 4..7 (4097 = 00 00 10 01, not size − 1 as for BIN), and the CRC at bytes 8..9.
    EXPECT_EQ(ModelFirmwareBlockPage(2, 4097, 0x1234),
              PageOf({0x55, 0xA5, 0x02, 0x00, 0x00, 0x00, 0x10, 0x01, 0x12, 0x34}));
    // 257 = 0x101, and only its low byte 0x01 is kept.
    EXPECT_EQ(ModelFirmwareBlockPage(257, 1, 0)[2], 0x01) << "the block number keeps its low 8 bits";

    const std::vector<std::uint8_t> file = Pattern(1000);
    const std::vector<Page> pages = ImagePages(file, kPageSize);
    // 1000 bytes make two pages. The second holds bytes 512..999, which is 488 bytes, and 0xFF
    // pads it from index 488 on.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(std::equal(file.begin() + 512, file.end(), pages[1].begin()));
    EXPECT_TRUE(std::all_of(pages[1].begin() + 488, pages[1].end(), [](std::uint8_t b) { return b == 0xFF; }));
    // Model firmware is padded to whole blocks. 4096 bytes fill exactly one block of 8 pages, and
    // one byte more needs a second block, giving 16 pages; only a block of 4096 bytes fits both
    // counts.
    EXPECT_EQ(ImagePages(Pattern(4097), kModelFirmwareBlockBytes).size(), 16u);
    EXPECT_EQ(ImagePages(Pattern(4096), kModelFirmwareBlockBytes).size(), 8u);
}

TEST_F(Firmware, BinOf1000Bytes)
{
    const std::vector<std::uint8_t> file = Pattern(1000);
    prompter.files.push_back(WriteFile("fw.BIN", file));
    EXPECT_TRUE(UpdateFirmwareBin(link, prompter, clock));

    // The CRC covers the file bytes only, starting from 0, and not the 0xFF padding of the last
    // page.
    const std::uint16_t crc = Crc16Update(0, file.size(), file.data());
    const std::vector<Page> sent = SentPages();
    // One header page and two data pages. The header is sent once, not per page.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], FirmwareHeaderPage(1000, crc));
    EXPECT_EQ((std::vector<std::uint8_t>(sent[0].begin() + 2, sent[0].begin() + 6)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x03, 0xE7}));
    EXPECT_EQ((std::vector<Page>(sent.begin() + 1, sent.end())), ImagePages(file, kPageSize));

    EXPECT_EQ(log.Text(), "Writing Firmware data...\r\nUpDate Firmware OK!\r\n");
    // After a successful BIN upload the code waits once for 8000 ms before the completion box.
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>{8000});
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Firmware更新完成，请重新打开软件和设备！"});
    EXPECT_EQ(prompter.filters, std::vector<std::string>{"bin File(*.BIN)|*.BIN||"});
    EXPECT_EQ(model.State().firmware, file);
}

TEST_F(Firmware, MvaOf4097Bytes)
{
    const std::vector<std::uint8_t> file = Pattern(4097);
    prompter.files.push_back(WriteFile("model.MVA", file));
    EXPECT_TRUE(UpdateModelFirmware(link, prompter, clock));

    const std::uint16_t crc = Crc16Update(0, file.size(), file.data());
    const std::vector<Page> sent = SentPages();
    const std::vector<Page> pages = ImagePages(file, kModelFirmwareBlockBytes);
    // Each 4096-byte block is a header page followed by its 8 data pages, so two blocks make 18
    // pages. The second header sits at index 9.
    ASSERT_EQ(sent.size(), 18u);
    EXPECT_EQ(sent[0], ModelFirmwareBlockPage(1, 4097, crc));
    EXPECT_EQ(sent[9], ModelFirmwareBlockPage(2, 4097, crc));
    // Both block headers carry the size of the whole file, 4097, and the CRC of the whole file,
    // not of their own block.
    for (int i : {0, 9})
        EXPECT_EQ((std::vector<std::uint8_t>(sent[i].begin() + 4, sent[i].begin() + 8)),
                  (std::vector<std::uint8_t>{0x00, 0x00, 0x10, 0x01}));
    EXPECT_EQ((std::vector<Page>(sent.begin() + 1, sent.begin() + 9)), (std::vector<Page>(pages.begin(), pages.begin() + 8)));
    EXPECT_EQ((std::vector<Page>(sent.begin() + 10, sent.end())), (std::vector<Page>(pages.begin() + 8, pages.end())));

    EXPECT_EQ(log.Text(), "UpDate Model Firmware OK!\r\n");
    // The model-firmware upload waits 2000 ms, not the 8000 ms used for a BIN.
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>{2000});
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"模组Firmware更新完成！"});
    EXPECT_EQ(prompter.filters, std::vector<std::string>{"MVA File(*.MVA)|*.MVA||"});
    EXPECT_EQ(model.State().modelFirmware, file);
}

TEST_F(Firmware, RefusedUploadsStopWithoutWaiting)
{
    struct Case {
        const char* what;
        bool model;  // an MVA or a BIN
        std::function<void()> arrange;
        std::size_t pagesSent;
        const char* log;
    } cases[] = {
        {"BIN CRC mismatch on the last page", false,
         [this] { model.Edit([](zelemu::ModuleState& s) { s.corruptUploads = true; }); }, 5,
         "UpDate Firmware Error!\r\n"},
        {"BIN header refused", false, [this] { model.Refuse(0xAA, 0x55); }, 1, "UpDate Firmware CMD Error!\r\n"},
        {"BIN page lost", false, [] { zelemu::FailWriteAt(4); }, 2, "UpDate Firmware Error!\r\n"},
        {"MVA CRC mismatch on the last page", true,
         [this] { model.Edit([](zelemu::ModuleState& s) { s.corruptUploads = true; }); }, 18,
         "UpDate Model Firmware Error!\r\n"},
        {"MVA second header lost", true, [] { zelemu::FailWriteAt(18); }, 9, "UpDate Firmware CMD Error!\r\n"},
        {"MVA page reply lost", true, [] { zelemu::ReadTimeoutAt(3); }, 4, "UpDate Model Firmware Error!\r\n"},
    };
    // Each case resets the emulator and reinstalls the model, reopens the link, then calls the
    // Send functions directly, so no file dialog takes part.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zelemu::Reset();
        // The model's state outlives zelemu::Reset, so corruptUploads left over from an earlier
        // case is cleared before Install.
        model.Edit([](zelemu::ModuleState& s) { s.corruptUploads = false; });
        model.Install();
        ASSERT_TRUE(link.Open());
        Fresh();
        c.arrange();
        // The page counts follow from the writes. A 2000-byte BIN is a header and 4 pages, 5 in
        // all. Each page is written and then followed by a zero-length write, so FailWriteAt(4)
        // loses the second data page and only 2 pages are recorded. For the MVA, writes 0..17
        // cover the first block's 9 pages, so FailWriteAt(18) hits the second header.
        // ReadTimeoutAt(3) loses the reply to the fourth page.
        const std::vector<std::uint8_t> file = Pattern(c.model ? 4097 : 2000);
        const bool ok = c.model ? SendModelFirmware(link, prompter, clock, file)
                                : SendFirmwareBin(link, prompter, clock, file);
        EXPECT_FALSE(ok);
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_EQ(SentPages().size(), c.pagesSent);
        // A failed upload neither waits nor shows a box.
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_TRUE(prompter.messages.empty());
    }
    // None of the failed cases counts as an update in the model.
    EXPECT_EQ(model.State().firmwareUpdates, 0);
    EXPECT_EQ(model.State().modelFirmwareUpdates, 0);
}

TEST_F(Firmware, FilesThatCannotBeSentAreRefusedBeforeAnyPage)
{
    const std::string empty = WriteFile("empty.BIN", {});
    const std::string missing = (dir / "missing.BIN").string();
    const std::string folder = (dir / "folder.MVA").string();
    fs::create_directories(folder);
    struct Case {
        std::optional<std::string> answer;
        std::string log;
    } cases[] = {
        {std::nullopt, ""},  // cancelled
        {"", "file name error\r\n"},
        {missing, "Firmware file cannot be read: " + missing + "\r\n"},
        {folder, "Firmware file cannot be read: " + folder + "\r\n"},
        {empty, "Firmware file is empty: " + empty + "\r\n"},
    };
    // Every unusable answer is tried for both file kinds. A cancelled dialog logs nothing, and the
    // other answers log why they stopped, all before any transfer.
    for (bool mva : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE((mva ? "MVA " : "BIN ") + c.answer.value_or("(cancelled)"));
            Fresh();
            prompter.files.push_back(c.answer);
            EXPECT_FALSE(mva ? UpdateModelFirmware(link, prompter, clock) : UpdateFirmwareBin(link, prompter, clock));
            EXPECT_EQ(log.Text(), c.log);
            EXPECT_TRUE(zelemu::Transcript().empty());
            EXPECT_TRUE(clock.sleeps.empty());
            EXPECT_TRUE(prompter.messages.empty());
        }

    // No module: the box, and no file is asked for.
    Fresh();
    // With the link closed, the box appears and the dialog is never shown, so no filter is
    // recorded.
    link.Close();
    EXPECT_FALSE(UpdateFirmwareBin(link, prompter, clock));
    EXPECT_FALSE(UpdateModelFirmware(link, prompter, clock));
    EXPECT_EQ(prompter.messages, std::vector<std::string>(2, "Please open device!"));
    EXPECT_TRUE(prompter.filters.empty());
}

TEST_F(Firmware, ModelFirmwareVersionSendsTheVoltagesFirst)
{
    const VoltageTexts voltages{"3300", "1800", "1800"};
    EXPECT_TRUE(QueryModuleFirmwareVersion(link, prompter, voltages));
    EXPECT_EQ(log.Text(), "VOL setting successfully\r\nMOD FW Version:2.1.0.7\r\n");
    // The voltages go out first as one page, then the version query 55 1C. The logged version
    // comes from the model's state.
    EXPECT_EQ(SentPages(), (std::vector<Page>{VoltagePage(3300, 1800, 1800), PageOf({0x55, 0x1C})}));

    Fresh();
    model.Refuse(0x55, 0x1C);
    EXPECT_FALSE(QueryModuleFirmwareVersion(link, prompter, voltages));
    // A refused version query, after the voltages were accepted, is logged as a transmission
    // interruption.
    EXPECT_EQ(log.Text(), "VOL setting successfully\r\nTransmission interruption\r\n");

    Fresh();
    EXPECT_FALSE(QueryModuleFirmwareVersion(link, prompter, {"3300", "1775", "1800"}));
    // The module refuses 1775, and the log shows its error code and result bytes. Nothing after
    // the voltage page is sent.
    EXPECT_EQ(log.Text(), "Error code:255, result:0E 01\r\n");
    EXPECT_EQ(SentPages().size(), 1u) << "a refused voltage ends it";

    Fresh();
    EXPECT_FALSE(QueryModuleFirmwareVersion(link, prompter, {"70000", "1800", "1800"}));
    // A value above 65535 is caught before any page is built, so nothing reaches the module.
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"VOL setting > 65535"});
    EXPECT_TRUE(zelemu::Transcript().empty());
}

TEST_F(Firmware, AutoUpdate)
{
    // Started on a closed link: the module is opened first.
    link.Close();
    int started = 0;
    // On a closed link the start opens the module first and then calls the start callback once.
    EXPECT_TRUE(StartModuleFirmwareAutoUpdate(link, prompter, [&] { ++started; }));
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(link.IsOpen());

    Fresh();
    // The worker sends 55 2C alone, logs the version the model now reports, and shows the success
    // box.
    EXPECT_TRUE(ModuleFirmwareWorker(link, prompter));
    EXPECT_EQ(log.Text(), "MOD FW Version:2.1.1.0\r\n");
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Model FW update successfully!"});
    EXPECT_EQ(model.State().modelFirmwareVersion, (std::array<std::uint8_t, 4>{2, 1, 1, 0}));
    EXPECT_EQ(SentPages(), std::vector<Page>{PageOf({0x55, 0x2C})});

    struct Case {
        std::function<void()> arrange;
        const char* log;
    } failures[] = {
        {[this] { model.Edit([](zelemu::ModuleState& s) { s.autoUpdateFails = true; }); }, "MOD FW Update error!\r\n"},
        {[] { zelemu::FailWriteAt(0); }, "Transmission interruption\r\n"},
    };
    for (const Case& c : failures) {
        Fresh();
        c.arrange();
        EXPECT_FALSE(ModuleFirmwareWorker(link, prompter));
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_EQ(prompter.messages, std::vector<std::string>{"Model FW update failed!"});
    }

    // No module to open: the box, and no worker.
    Fresh();
    link.Close();
    zelemu::SetPresent(false);
    // When opening fails the callback is not called again, so started stays 1.
    EXPECT_FALSE(StartModuleFirmwareAutoUpdate(link, prompter, [&] { ++started; }));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Device open error!"});
    prompter.messages.clear();
    // The worker run on its own against a closed link shows the open-device box first and then its
    // failure box.
    EXPECT_FALSE(ModuleFirmwareWorker(link, prompter));
    EXPECT_EQ(prompter.messages, (std::vector<std::string>{"Please open device!", "Model FW update failed!"}));
}

}  // namespace

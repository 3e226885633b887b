// Flash identity: the padding and cutting of the texts, the read-back of the
// fields, round trips through the module model, the module without flash.
#include "flash_identity.h"
#include "link_test_support.h"

namespace {

using namespace zel;
using namespace zeltest;

// Copies the characters of a string_view as raw bytes with no terminator.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(FlashText, PaddedOrCutToTheField)
{
    struct Case {
        const char* text;
        std::size_t n;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"EA12", 8, Bytes("EA120000")},
        {"EA00000000001234", 12, Bytes("EA0000000000")},
        {"7", 2, Bytes("70")},
        {"", 2, Bytes("00")},
        {"\xC3\xA9", 2, {0xE9, '0'}},           // é: U+00E9
        {"\xE4\xB8\xAD", 2, {0x2D, '0'}},       // U+4E2D: its low byte
        {"\xF0\x9F\x98\x80", 2, {0x3D, 0x00}},  // U+1F600: two UTF-16 units D83D DE00
        {"A\xFF", 3, {'A', 0xFD, '0'}},         // not UTF-8: U+FFFD
    };
    // Text is cut to n, or padded with ASCII '0' up to n. Each code point becomes the low byte of
    // each of its UTF-16 units, so a character outside the BMP takes two bytes and may leave no
    // room for padding.
    for (const Case& c : cases)
        EXPECT_EQ(FlashFieldBytes(c.text, c.n), c.bytes) << c.text;
    // A write page is 54, the field's write code (0x11 for PcbaSn, 0x13 for GbNum), then the field
    // bytes: 8 for PcbaSn and 2 for GbNum.
    EXPECT_EQ(FlashWritePage(FlashField::PcbaSn, "EA12"), PageOf({0x54, 0x11, 'E', 'A', '1', '2', '0', '0', '0', '0'}));
    EXPECT_EQ(FlashWritePage(FlashField::GbNum, "7"), PageOf({0x54, 0x13, '7', '0'}));
    EXPECT_EQ(FlashReadPage(FlashField::ModuleSn), PageOf({0x54, 0x02}));
    EXPECT_EQ(FlashCheckPage(), PageOf({0x55, 0x09}));
}

TEST(FlashText, BytesToTextStopsAtZeroAndAtN)
{
    const std::uint8_t withZero[] = {'E', 'A', '1', 0, 'X', 'Y', 'Z', 'W'};
    // Text stops at the first zero byte, or after n bytes when there is none.
    EXPECT_EQ(BytesToText(8, withZero), "EA1");
    const std::uint8_t full[] = {'E', 'A', '1', '2', '3', '4', '5', '6', '7'};
    EXPECT_EQ(BytesToText(8, full), "EA123456");
    const std::uint8_t mixed[] = {'A', 0xFF, 0xC3, 0xA9, 'B'};
    // Valid UTF-8 passes through unchanged, and each byte that is not part of a valid sequence
    // becomes '?'.
    EXPECT_EQ(BytesToText(5, mixed), "A?\xC3\xA9" "B");
    EXPECT_EQ(BytesToText(3, mixed), "A??") << "a sequence cut by n is not UTF-8";
}

using Flash = ModelFixture;

TEST_F(Flash, FieldsRoundTripThroughTheModule)
{
    struct Case {
        FlashField field;
        const char* edit;
        const char* writeLog;
        const char* readLog;
    } cases[] = {
        {FlashField::PcbaSn, "EA12", "SN write in flash OK!\r\n", "PCBASN read from flash OK!\r\nPCBASN:EA120000\r\n"},
        {FlashField::ModuleSn, "EA00000000001234", "SN write in flash OK!\r\n",
         "SN read from flash OK!\r\nSN:EA0000000000\r\n"},
        {FlashField::GbNum, "7", "GBNum write in flash OK!\r\n", "GBNum read from flash OK!\r\nGBNum:70\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        Fresh();
        // Each write first sends the flash check 55 09, which logs "Flash is OK!", and then the
        // write page.
        EXPECT_TRUE(OnWriteFlashField(link, prompter, c.field, c.edit));
        EXPECT_EQ(log.Text(), std::string("Flash is OK!\r\n") + c.writeLog);
        EXPECT_EQ(SentPages(), (std::vector<Page>{FlashCheckPage(), FlashWritePage(c.field, c.edit)}));
        Fresh();
        // The read gives back the stored, padded or cut text: 8 bytes for PcbaSn, 12 for ModuleSn
        // and 2 for GbNum.
        EXPECT_TRUE(OnReadFlashField(link, prompter, c.field));
        EXPECT_EQ(log.Text(), std::string("Flash is OK!\r\n") + c.readLog);
        EXPECT_TRUE(prompter.messages.empty());
    }
    const zelemu::ModuleState s = model.State();
    EXPECT_EQ(std::string(s.pcbaSn.begin(), s.pcbaSn.end()), "EA120000");
    EXPECT_EQ(std::string(s.moduleSn.begin(), s.moduleSn.end()), "EA0000000000");
    EXPECT_EQ(std::string(s.gbNum.begin(), s.gbNum.end()), "70");

    std::string value;
    // The version with an out-pointer returns the module serial as stored, after the earlier
    // writes.
    EXPECT_TRUE(ReadModuleSerial(link, &value));
    EXPECT_EQ(value, "EA0000000000");
}

TEST_F(Flash, EmptyAndShortFields)
{
    // A new module's fields are erased: all 0xFF holds nothing.
    const char* empty[] = {"PCBASN from flash is NULL!\r\n", "SN from flash is NULL!\r\n", "GBNum from flash is NULL!\r\n"};
    // The loop relies on the enumerators 0, 1 and 2 naming the fields in the order of empty[].
    for (int f = 0; f < 3; ++f) {
        Fresh();
        std::string value = "kept";
        // An erased field makes the read return false and leaves the caller's string untouched.
        EXPECT_FALSE(ReadFlashField(link, static_cast<FlashField>(f), &value));
        EXPECT_EQ(log.Text(), empty[f]);
        EXPECT_EQ(value, "kept");
    }
    // A zero byte ends the text.
    model.Edit([](zelemu::ModuleState& s) { s.pcbaSn = {'E', 'A', '1', 0, 'Q', 'Q', 0xFF, 0xFF}; });
    Fresh();
    EXPECT_TRUE(ReadPcbaSerial(link));
    EXPECT_EQ(log.Text(), "PCBASN read from flash OK!\r\nPCBASN:EA1\r\n");
}

TEST_F(Flash, FailuresAndRefusals)
{
    struct Case {
        const char* what;
        std::function<bool()> run;
        std::function<void()> arrange;
        const char* log;
    } cases[] = {
        {"PCBA write refused", [this] { return WriteSerialNumber(link, FlashField::PcbaSn, "1"); },
         [this] { model.Refuse(0x54, 0x11); }, "SN write in flash error!\r\n"},
        {"GBNum write lost", [this] { return WriteGbNum(link, "1"); }, [] { zelemu::FailWriteAt(0); },
         "GBNum write in flash error!\r\n"},
        {"PCBA read refused", [this] { return ReadPcbaSerial(link); }, [this] { model.Refuse(0x54, 0x01); },
         "PCBASN read from flash error!\r\n"},
        {"module SN read lost", [this] { return ReadModuleSerial(link); }, [] { zelemu::ReadTimeoutAt(0); },
         "SN read from flash error!\r\n"},
        {"GBNum read refused", [this] { return ReadGbNum(link); }, [this] { model.Refuse(0x54, 0x03, 2); },
         "SN read from flash error!\r\n"},
    };
    // Each case reconnects so a fault scheduled by one case cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reconnect();
        c.arrange();
        EXPECT_FALSE(c.run());
        EXPECT_EQ(log.Text(), c.log);
    }
    // WriteSerialNumber refuses the GbNum field and returns false.
    EXPECT_FALSE(WriteSerialNumber(link, FlashField::GbNum, "12")) << "GBNum is no serial number";
}

TEST_F(Flash, ModuleWithoutFlash)
{
    model.Edit([](zelemu::ModuleState& s) { s.hasFlash = false; });
    // Without flash each operation stops after the check page. The log and the box both say so,
    // once per call.
    EXPECT_FALSE(OnWriteFlashField(link, prompter, FlashField::PcbaSn, "EA1"));
    EXPECT_FALSE(OnReadFlashField(link, prompter, FlashField::GbNum));
    EXPECT_EQ(log.Text(), "No Flash!\r\nNo Flash!\r\n");
    EXPECT_EQ(prompter.messages, (std::vector<std::string>{"No Flash!", "No Flash!"}));
    EXPECT_EQ(SentPages(), (std::vector<Page>{FlashCheckPage(), FlashCheckPage()}));
}

TEST_F(Flash, NothingWhileACaptureRunsAndABoxWhenClosed)
{
    // While a capture runs (state 1) both handlers return false at once, with no transfer, log
    // line or box.
    CaptureState = 1;
    EXPECT_FALSE(OnWriteFlashField(link, prompter, FlashField::ModuleSn, "EA1"));
    EXPECT_FALSE(OnReadFlashField(link, prompter, FlashField::ModuleSn));
    EXPECT_TRUE(zelemu::Transcript().empty());
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(prompter.messages.empty());

    // In the idle state a closed link is reported with the open-device box and nothing in the log.
    CaptureState = 2;
    link.Close();
    EXPECT_FALSE(OnReadFlashField(link, prompter, FlashField::PcbaSn));
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Please open device!"});
    EXPECT_EQ(log.Text(), "");
}

}  // namespace

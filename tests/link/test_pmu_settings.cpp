// Register configuration: the default texts, the pages as the module
// receives them, refused texts, and the ".pmu" files.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "link_test_support.h"
#include "pmu_settings.h"

namespace {

using namespace zel;
using namespace zeltest;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes so that a "\r\n" or a trailing comma stays in the comparison;
// a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PmuTexts, DefaultsAndTheirFileLine)
{
    // The command words come first in the texts and the 60 registers after them; the index helpers
    // map a word or register number, counted from 1, to its slot.
    const PmuTexts d = DefaultPmuSettings();
    EXPECT_EQ(d[PmuCommandWordIndex(1)], "F040");
    EXPECT_EQ(d[PmuCommandWordIndex(kPmuReconfigureWord)], "9D54 9E22");
    EXPECT_EQ(d[PmuCommandWordIndex(14)], "FCFF");
    EXPECT_EQ(d[PmuRegisterIndex(1)], "834500");
    EXPECT_EQ(d[PmuRegisterIndex(60)], "EC2000");
    EXPECT_EQ(PmuValueTable()[PmuRegisterIndex(13)].editId, 1009);
    EXPECT_EQ(PmuValueTable()[PmuCommandWordIndex(13)].sendButtonId, 1135);

    const std::string line = PmuFileLine(d);
    // The 495 characters follow from the defaults: 60 registers of 6 digits give 360, 13 command
    // words of 4 digits give 52, the reconfigure word gives 9, and each of the 74 texts is
    // followed by a comma, so 360 + 52 + 9 + 74 = 495.
    EXPECT_EQ(line.size(), 495u);
    EXPECT_TRUE(line.starts_with("F040,F060,F061,F6FF,F120,9D54 9E22,F050,F340,FCFF,F8FF,F2FF,F041,F440,FCFF,"
                                 "834500,844000,"));
    EXPECT_TRUE(line.ends_with(",EB4F00,EC2000,"));
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 74);
    // Parsing the line gives back every default, so the file line and the parser are inverse for
    // texts that hold no comma.
    EXPECT_EQ(ParsePmuLine(line), d);

    // InitPmuSettings loads the defaults into the shared PmuSettings and sets PmuAutoLoadPending
    // to 1.
    InitPmuSettings();
    EXPECT_EQ(PmuSettings, d);
    EXPECT_EQ(PmuAutoLoadPending.load(), 1);
}

TEST(PmuTexts, ParsingLeavesMissingValuesEmpty)
{
    // Each value ends at its comma: "A,,C," fills slots 0 to 2 with "A", "" and "C", and every
    // later slot is emptied.
    PmuTexts t = ParsePmuLine("A,,C,");
    EXPECT_EQ(t[0], "A");
    EXPECT_EQ(t[1], "");
    EXPECT_EQ(t[2], "C");
    EXPECT_TRUE(std::all_of(t.begin() + 3, t.end(), [](const std::string& s) { return s.empty(); }));
    t = ParsePmuLine("A,B");
    EXPECT_EQ(t[0], "A");
    EXPECT_EQ(t[1], "") << "a value without its comma is no value";
}

TEST(PmuPages, CommandWordAndReconfigurePages)
{
    // A command word becomes a two-byte page body, high byte first; surrounding spaces and a "0x"
    // prefix are dropped and fewer than four digits are padded on the left, so " 0x1f " gives 00
    // 1F.
    EXPECT_EQ(PmuCommandWordPage(1, "F040"), PageOf({0xF0, 0x40}));
    EXPECT_EQ(PmuCommandWordPage(2, " 0x1f "), PageOf({0x00, 0x1F}));
    // The reconfigure word holds two four-digit groups sent as four bytes; a space or a dash may
    // separate them, and lowercase digits are accepted.
    EXPECT_EQ(PmuCommandWordPage(kPmuReconfigureWord, "9D54 9E22"), PageOf({0x9D, 0x54, 0x9E, 0x22}));
    EXPECT_EQ(PmuCommandWordPage(kPmuReconfigureWord, "9d54-9e22"), PageOf({0x9D, 0x54, 0x9E, 0x22}));

}

// Word 0 puts the text into register 7 of the defaults and checks the whole register page; any
// other value is a command word number checked on its own.
struct Refused {
    int word;  // 0: a register text
    const char* text;
    const char* error;
};

TEST(PmuPages, MalformedTextsAreRefused)
{
    // Registers need exactly six hex digits, so four, seven or none are refused; command words
    // allow at most four digits, yet an empty text or a bare "0x" is refused too; the reconfigure
    // word needs exactly two groups. Each message starts with the register's or word's label.
    const Refused cases[] = {
        {0, "8345", "Reg07：“8345”不是6位十六进制数！"},
        {0, "8A00G0", "Reg07：“8A00G0”不是6位十六进制数！"},
        {0, "8A00000", "Reg07：“8A00000”不是6位十六进制数！"},
        {0, "", "Reg07：“”不是6位十六进制数！"},
        {1, "F04G", "上电：“F04G”不是4位以内的十六进制数！"},
        {1, "F0400", "上电：“F0400”不是4位以内的十六进制数！"},
        {3, "", "RSTN1：“”不是4位以内的十六进制数！"},
        {4, "0x", "Config Finish：“0x”不是4位以内的十六进制数！"},
        {kPmuReconfigureWord, "9D54 9E2", "重配：“9D54 9E2”应为两组4位十六进制数，如“9D54 9E22”！"},
        {kPmuReconfigureWord, "9D5409E22", "重配：“9D5409E22”应为两组4位十六进制数，如“9D54 9E22”！"},
        {kPmuReconfigureWord, "9D54 9E22 77", "重配：“9D54 9E22 77”应为两组4位十六进制数，如“9D54 9E22”！"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        if (c.word == 0) {
            PmuTexts texts = DefaultPmuSettings();
            texts[PmuRegisterIndex(7)] = c.text;
            // The register page is refused as a whole when one register text is malformed.
            EXPECT_FALSE(PmuConfigPage(texts, &error));
        } else {
            EXPECT_FALSE(PmuCommandWordPage(c.word, c.text, &error));
        }
        EXPECT_EQ(error, c.error);
    }
}

// frame is declared before receive because members are initialized in declaration order, and the
// request is built over the buffer.
class PmuSend : public ModelFixture {
protected:
    std::array<std::uint8_t, 1024> frame{};
    ReceiveRequest receive{true, frame, false, {}, {}};
};

TEST_F(PmuSend, DefaultRegisterPageAsTheModuleReceivesIt)
{
    // With the defaults a single register page goes out and the module model answers it.
    ASSERT_TRUE(SendPmuConfig(link, prompter, DefaultPmuSettings(), receive));
    const std::vector<Page> sent = SentPages();
    ASSERT_EQ(sent.size(), 1u);
    const Page& p = sent[0];
    // The page starts with 55 05 and then each register's three bytes: register 1, "834500", is 83
    // 45 00.
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin(), p.begin() + 11)),
              (std::vector<std::uint8_t>{0x55, 0x05, 0x83, 0x45, 0x00, 0x84, 0x40, 0x00, 0x85, 0xF3, 0x00}));
    // Register n starts at byte 2 + 3 × (n − 1), so register 59 starts at 176 and register 60 ends
    // at 181; from 182 on, the page is filled with FF.
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin() + 176, p.begin() + 182)),
              (std::vector<std::uint8_t>{0xEB, 0x4F, 0x00, 0xEC, 0x20, 0x00}));
    EXPECT_TRUE(std::all_of(p.begin() + 182, p.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // Every register as its three digit pairs, in order.
    const PmuTexts d = DefaultPmuSettings();
    for (int reg = 1; reg <= kPmuRegisters; ++reg) {
        const std::string& text = d[PmuRegisterIndex(reg)];
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(p[2 + 3 * static_cast<std::size_t>(reg - 1) + k], std::stoi(text.substr(2 * k, 2), nullptr, 16))
                << text;
    }
    // The module's answer was received and logged, outside image mode.
    EXPECT_FALSE(link.ImageMode());
    EXPECT_NE(log.Text().find("Send success\r\nReceive Success\r\n"), std::string::npos);
}

TEST_F(PmuSend, CommandWordsSetTheImageModeOfTheirReceive)
{
    // Image mode starts on so that the power-on word can be seen to switch it off for its receive.
    link.SetImageMode(true);
    ASSERT_TRUE(SendPmuCommandWord(link, prompter, 1, "F040", receive));
    EXPECT_FALSE(link.ImageMode());
    EXPECT_TRUE(model.State().powered) << "F040 is the power-on command";
    // Only the frame receive word leaves image mode on, and its log line counts the received
    // pages.
    ASSERT_TRUE(SendPmuCommandWord(link, prompter, kPmuFrameReceiveWord, "FCFF", receive));
    EXPECT_TRUE(link.ImageMode());
    EXPECT_TRUE(log.Text().ends_with("1 Pages,Receive Success\r\n"));
    ASSERT_TRUE(SendPmuCommandWord(link, prompter, kPmuReconfigureWord, "9D54 9E22", receive));
    // The reconfigure word switches image mode off again; each word went out as a page of its own
    // bytes.
    EXPECT_FALSE(link.ImageMode());
    EXPECT_EQ(SentPages(), (std::vector<Page>{PageOf({0xF0, 0x40}), PageOf({0xFC, 0xFF}),
                                              PageOf({0x9D, 0x54, 0x9E, 0x22})}));
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(PmuSend, MalformedTextsSendNothing)
{
    PmuTexts texts = DefaultPmuSettings();
    texts[PmuRegisterIndex(60)] = "EC20";
    link.SetImageMode(true);
    // Each text is checked before anything is sent: register 60 "EC20" has four digits, the
    // reconfigure word has one group, and "F0 41" has a space inside a command word.
    EXPECT_FALSE(SendPmuConfig(link, prompter, texts, receive));
    EXPECT_FALSE(SendPmuCommandWord(link, prompter, kPmuReconfigureWord, "9D54", receive));
    EXPECT_FALSE(SendPmuCommandWord(link, prompter, 12, "F0 41", receive));
    EXPECT_EQ(prompter.messages,
              (std::vector<std::string>{"Reg60：“EC20”不是6位十六进制数！",
                                        "重配：“9D54”应为两组4位十六进制数，如“9D54 9E22”！",
                                        "下电：“F0 41”不是4位以内的十六进制数！"}));
    EXPECT_TRUE(zelemu::Transcript().empty());
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(link.ImageMode()) << "the image mode stays as it was";

    // A failed send: no receive, the image mode unchanged.
    zelemu::FailWriteAt(0);
    // The first write fails, so nothing is received and image mode, still on, is not switched off
    // as F040 otherwise would do.
    EXPECT_FALSE(SendPmuCommandWord(link, prompter, 1, "F040", receive));
    EXPECT_TRUE(log.Text().ends_with("Failed writing\r\n"));
    EXPECT_TRUE(link.ImageMode());
}

// temp is declared before dir, so the reference binds to the temporary folder's path, which lives
// as long as the fixture.
class PmuFiles : public ::testing::Test {
protected:
    ScopedTempDir temp;
    const fs::path& dir = temp.path();
    RecordingPrompter prompter;
};

TEST_F(PmuFiles, DefaultFileAndRoundTrip)
{
    const fs::path path = dir / "default.pmu";
    ASSERT_TRUE(WritePmuFile(path.string(), DefaultPmuSettings(), prompter));
    const std::string content = Slurp(path);
    // The file holds exactly the 495-character line, with nothing after its final comma.
    EXPECT_EQ(content.size(), 495u);
    EXPECT_EQ(content, PmuFileLine(DefaultPmuSettings()));
    EXPECT_EQ(content.back(), ',') << "no line end";
    // A successful write leaves no "default.pmu.tmp" beside the file.
    EXPECT_FALSE(fs::exists(dir / "default.pmu.tmp"));

    PmuTexts loaded;
    ASSERT_TRUE(ReadPmuFile(path.string(), loaded, prompter));
    EXPECT_EQ(loaded, DefaultPmuSettings());

    // Changed texts, also empty ones, overwrite the file and come back.
    PmuTexts changed = DefaultPmuSettings();
    // An emptied command word still round-trips because its comma keeps its slot.
    changed[PmuCommandWordIndex(3)] = "";
    changed[PmuRegisterIndex(42)] = "B1FF00";
    ASSERT_TRUE(WritePmuFile(path.string(), changed, prompter));
    ASSERT_TRUE(ReadPmuFile(path.string(), loaded, prompter));
    EXPECT_EQ(loaded, changed);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(PmuFiles, ReadsOnlyTheFirstLine)
{
    const fs::path path = dir / "crlf.pmu";
    // Only text up to the first line end is read; the "\r" after "F060," has no comma after it and
    // so is no value.
    std::ofstream(path, std::ios::binary) << "F041,F060,\r\nA,B,C,\r\n";
    PmuTexts loaded = DefaultPmuSettings();
    // Reading replaces every slot, so the defaults in loaded are emptied beyond the two values
    // read.
    ASSERT_TRUE(ReadPmuFile(path.string(), loaded, prompter));
    EXPECT_EQ(loaded[0], "F041");
    EXPECT_EQ(loaded[1], "F060");
    EXPECT_TRUE(std::all_of(loaded.begin() + 2, loaded.end(), [](const std::string& s) { return s.empty(); }));
}

TEST_F(PmuFiles, FailuresChangeNothing)
{
    PmuTexts loaded = DefaultPmuSettings();
    EXPECT_FALSE(ReadPmuFile((dir / "missing.pmu").string(), loaded, prompter));
    const fs::path huge = dir / "huge.pmu";
    // kPmuLineLimit + 1 characters is refused as too long, with a box that starts like the
    // missing-file box.
    std::ofstream(huge, std::ios::binary) << std::string(kPmuLineLimit + 1, 'A');
    EXPECT_FALSE(ReadPmuFile(huge.string(), loaded, prompter));
    EXPECT_EQ(loaded, DefaultPmuSettings());
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[0], "文件读取失败！请检查文件是否存在！");
    EXPECT_TRUE(prompter.messages[1].starts_with("文件读取失败！"));

    prompter.messages.clear();
    // A path inside a folder that does not exist cannot be created, which gives a single box.
    EXPECT_FALSE(WritePmuFile((dir / "no" / "such.pmu").string(), loaded, prompter));
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"文件创建失败！"});

    // A text that the one-line format cannot hold is refused; the old file stays.
    const fs::path path = dir / "kept.pmu";
    ASSERT_TRUE(WritePmuFile(path.string(), loaded, prompter));
    PmuTexts bad = loaded;
    // A comma would split the text into two values when read back, so the write is refused before
    // the file is touched and the old line remains.
    bad[PmuRegisterIndex(2)] = "84,000";
    prompter.messages.clear();
    EXPECT_FALSE(WritePmuFile(path.string(), bad, prompter));
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Reg02：“84,000”含有逗号或换行，不能保存！"});
    EXPECT_EQ(Slurp(path), PmuFileLine(loaded));
}

TEST_F(PmuFiles, FirstPmuFileOfAFolder)
{
    // An empty folder yields no file.
    EXPECT_FALSE(FirstPmuFile(dir.string()));
    // A folder named a.pmu is passed over even though its name would sort first.
    fs::create_directories(dir / "a.pmu");  // a folder is no file
    std::ofstream(dir / "c.txt") << "x";
    std::ofstream(dir / "B.PMU") << "x";
    std::ofstream(dir / "c.pmu") << "x";
    // The extension matches regardless of case, and B.PMU is taken ahead of c.pmu.
    EXPECT_EQ(FirstPmuFile(dir.string()), (dir / "B.PMU").string());
}

}  // namespace

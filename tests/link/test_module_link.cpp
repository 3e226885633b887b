// The module link against the emulated module, through the real libusb 0.1
// calls: opening, the three kinds of exchange, the manual send and receive,
// faults on the wire and two threads on one handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "emulator/emulator.h"
#include "globals.h"
#include "module_link.h"

namespace {

using namespace zel;
using zelemu::Direction;

// Keeps every appended text and counts the clears, so a test can tell whether a call emptied the
// log first.
class RecordingLog : public LogSink {
public:
    void Append(std::string_view text) override { text_ += text; }
    void Clear() override
    {
        text_.clear();
        ++clears_;
    }
    const std::string& Text() const { return text_; }
    int Clears() const { return clears_; }

private:
    std::string text_;
    int clears_ = 0;
};

// Records each message box text and answers Ok. Every file and folder dialog answers as if
// cancelled.
class RecordingPrompter : public Prompter {
public:
    MsgAnswer Message(std::string_view text, MsgButtons, std::string_view) override
    {
        messages.emplace_back(text);
        return MsgAnswer::Ok;
    }
    std::optional<std::string> OpenFile(std::string_view, std::string_view) override { return std::nullopt; }
    std::optional<std::string> SaveFile(std::string_view, std::string_view, std::string_view) override
    {
        return std::nullopt;
    }
    std::optional<std::string> PickFolder(std::string_view) override { return std::nullopt; }
    std::vector<std::string> messages;
};

// Bytes depend on position and seed. The i / 251 term shifts the pattern every 251 bytes so pages
// do not repeat; for example, i = 0 with seed 9 gives 9.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((i * 7 + seed + i / 251) & 0xFF);
    return v;
}

// The transfers of the transcript as a short code: P a command page, Z a
// zero-length write, R a page read.
std::string Shape(const std::vector<zelemu::TranscriptEntry>& t)
{
    std::string s;
    for (const auto& e : t)
        s += e.direction == Direction::DeviceToHost ? 'R' : (e.zeroLength ? 'Z' : 'P');
    return s;
}

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CaptureState is set to 0 again after Open, because Open leaves it at 2 (idle). The
        // transcript is cleared so each test sees only its own transfers, while the log keeps the
        // open message.
        zelemu::Reset();
        CaptureState = 0;
        ASSERT_TRUE(link.Open());
        zelemu::ClearTranscript();
        CaptureState = 0;
    }

    RecordingLog log;
    ModuleLink link{log};
    // A general-family command; the page's remaining bytes are 0xFF, as the SendPages dump shows.
    Page command = MakeCommandPage(kFamilyGeneral, 0x03);
    Page reply{};
};

// ---- opening and closing ------------------------------------------------

TEST_F(Link, OpenClaimsTheModuleAndLogsSuccess)
{
    EXPECT_EQ(log.Text(), "Open device successfully!\r\n");
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(link.IsClaimed());
    EXPECT_TRUE(zelemu::InterfaceClaimed());
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1);

    // Toggle closes an open link and reopens a closed one, and the emulator's handle count follows
    // it.
    EXPECT_EQ(link.Toggle(), ToggleResult::Closed);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(zelemu::OpenModuleHandles(), 0);
    EXPECT_EQ(link.Toggle(), ToggleResult::Opened);
    EXPECT_EQ(CaptureState.load(), 2) << "an opened link is idle";
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1);
}

TEST_F(Link, OpenWithoutModuleFails)
{
    link.Close();
    zelemu::SetPresent(false);
    EXPECT_FALSE(link.Open());
    EXPECT_EQ(log.Text(), "Open device failed!\r\n");
    EXPECT_FALSE(link.IsOpen());
    // Without a handle every exchange fails at once: kCommandFailed, 0 pages sent, OpenFailed.
    EXPECT_EQ(link.TransactCommand(command, reply), kCommandFailed);
    EXPECT_EQ(link.SendPages(command), 0);
    EXPECT_EQ(link.Toggle(), ToggleResult::OpenFailed);

    RecordingPrompter prompter;
    EXPECT_FALSE(link.RequireOpen(prompter));
    // RequireOpen shows its default text, or the one given, and returns false.
    EXPECT_FALSE(link.RequireOpen(prompter, "please open device!"));
    EXPECT_EQ(prompter.messages, (std::vector<std::string>{"Please open device!", "please open device!"}));
    EXPECT_TRUE(zelemu::Transcript().empty());
}

TEST_F(Link, ClaimRefusedKeepsTheHandleAndTheOpenFlag)
{
    link.Close();
    zelemu::SetClaimRefused(true);
    // Open returns false but keeps the handle, so IsOpen is true and IsClaimed false.
    EXPECT_FALSE(link.Open());
    EXPECT_EQ(log.Text(), "Open device successfully!\r\n"
                          "Capture device interface failed! please keep application single!!\r\n");
    EXPECT_TRUE(link.IsOpen());
    EXPECT_FALSE(link.IsClaimed());
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1);

    // Transfers then fail with their own messages.
    EXPECT_EQ(link.SendPages(command), 0);
    EXPECT_TRUE(log.Text().ends_with("]\r\nFailed writing\r\n"));
    EXPECT_EQ(CaptureState.load(), 2);

    // A later close releases the handle.
    EXPECT_EQ(link.Toggle(), ToggleResult::Closed);
    EXPECT_EQ(zelemu::OpenModuleHandles(), 0);
}

TEST_F(Link, RestartReopensAndSaysSo)
{
    // Restart clears the log, reopens, and adds a second line after the open message. Only one
    // handle is left open.
    EXPECT_TRUE(link.Restart());
    EXPECT_EQ(log.Text(), "Open device successfully!\r\n启动设备成功\r\n");
    EXPECT_EQ(zelemu::OpenModuleHandles(), 1) << "the old handle was closed";
    EXPECT_TRUE(link.IsClaimed());

    zelemu::SetPresent(false);
    EXPECT_FALSE(link.Restart());
    // Without the module the log holds only the failed-open line, and no handle stays open.
    EXPECT_EQ(log.Text(), "Open device failed!\r\n");
    EXPECT_EQ(zelemu::OpenModuleHandles(), 0);
}

// ---- command with a status reply ----------------------------------------

TEST_F(Link, TransactCommandResults)
{
    struct Case {
        const char* what;
        Page answer;
        int expected;
    } cases[] = {
        {"F0 00", zelemu::StatusPage(0), kCommandOk},
        {"F0 01", zelemu::StatusPage(1), kCommandRefused},
        {"F0 02", zelemu::StatusPage(2), kCommandFailed},
        {"F0 03", zelemu::StatusPage(3), 3},
        {"55 ..", zelemu::MakePage({0x55, 0x00}), kNotStatusPage + 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zelemu::ClearTranscript();
        zelemu::QueueReply(c.answer);
        reply.fill(0x11);
        // Whatever the answer, all 512 reply bytes are copied into reply and the exchange is page,
        // zero-length, read. F0 00, 01 and 02 map to the three named results, F0 03 gives 3, and a
        // page not starting F0 gives kNotStatusPage plus its first byte.
        int r = link.TransactCommand(command, reply);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(reply, c.answer);
        EXPECT_EQ(Shape(zelemu::Transcript()), "PZR");
    }
    // Answers reported by the module leave CaptureState alone; only transfer faults change it.
    EXPECT_EQ(CaptureState.load(), 0) << "a refusal is not a transfer failure";
    // The other values are none of the three that callers tell apart.
    for (int other : {3, kNotStatusPage + 0x55})
        EXPECT_TRUE(other != kCommandOk && other != kCommandRefused && other != kCommandFailed);
}

TEST_F(Link, TransactCommandTransferFailures)
{
    struct Case {
        const char* what;
        void (*arrange)();
        const char* shape;
    } cases[] = {
        {"page write fails", [] { zelemu::FailWriteAt(0); }, ""},
        {"read times out", [] { zelemu::ReadTimeoutAt(0); }, "PZ"},
        {"short read", [] { zelemu::ShortReadAt(0, 511); }, "PZR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh emulator and open. A failed page write records nothing and
        // stops the exchange, a time-out leaves PZ, and a 511-byte read counts as a failure even
        // though it was read.
        zelemu::Reset();
        ASSERT_TRUE(link.Open());
        zelemu::ClearTranscript();
        CaptureState = 1;
        c.arrange();
        EXPECT_EQ(link.TransactCommand(command, reply), kCommandFailed);
        EXPECT_EQ(Shape(zelemu::Transcript()), c.shape);
        EXPECT_EQ(CaptureState.load(), 2) << "a failed transfer stops a running capture";
    }
    // A failing zero-length write is ignored.
    zelemu::FailWriteAt(1);
    // A failure on the zero-length write is ignored and the status is still read.
    EXPECT_EQ(link.TransactCommand(command, reply), kCommandOk);
}

// ---- command with a data answer ----------------------------------------

TEST_F(Link, TransactDataOneAndTwoBlocks)
{
    // Data is answered in blocks of 51 pages: a status page then 50 data pages (50 × 512 = 25600).
    // 25600 bytes take one block, while 25601 need a second full block of 51 reads for the last
    // byte.
    for (std::size_t n : {std::size_t{25600}, std::size_t{25601}}) {
        SCOPED_TRACE(n);
        zelemu::ClearTranscript();
        std::vector<std::uint8_t> data = Pattern(n, static_cast<unsigned>(n));
        zelemu::QueueReplies(zelemu::DataAnswer(data));
        std::vector<std::uint8_t> dest(n, 0x00);
        // TransactData returns 1 on success.
        EXPECT_EQ(link.TransactData(command, reply, dest), 1);
        EXPECT_EQ(dest, data);
        std::size_t blocks = n == 25600 ? 1 : 2;
        EXPECT_EQ(Shape(zelemu::Transcript()), "PZ" + std::string(51 * blocks, 'R'));
        EXPECT_EQ(zelemu::PendingReplies(), 0u);
    }
}

TEST_F(Link, TransactDataReplyHoldsBlockZeroStatusBytesShiftedByTwo)
{
    std::vector<std::uint8_t> statusData(510);
    for (std::size_t i = 0; i < statusData.size(); ++i)
        statusData[i] = static_cast<std::uint8_t>(i + 1);
    std::vector<std::uint8_t> data = Pattern(3000, 1);
    auto pages = zelemu::DataAnswer(data, statusData);
    zelemu::QueueReplies(pages);
    std::vector<std::uint8_t> dest(3000);
    // reply holds block 0's status page moved two bytes left, so the status data lands at 0..509
    // and the two bytes at the end read 0xFF.
    ASSERT_EQ(link.TransactData(command, reply, dest), 1);
    for (std::size_t i = 0; i < 510; ++i)
        ASSERT_EQ(reply[i], statusData[i]) << i;
    EXPECT_EQ(reply[510], 0xFF);
    EXPECT_EQ(reply[511], 0xFF);
}

TEST_F(Link, TransactDataFailuresLeaveTheDestinationUntouched)
{
    // Three blocks make 153 pages. Pages 0, 51 and 102 are the status pages, so page 70 lies
    // inside block 1 and page 130 inside block 2.
    constexpr std::size_t n = 3 * 25600;
    struct Case {
        const char* what;
        int faultPage;  // index into the answer's pages, replaced or faulted
        enum { Refuse, NotStatus, Timeout, Vanish } kind;
        int captureState;
    } cases[] = {
        {"F0 01 before block 2", 102, Case::Refuse, 1},
        {"F0 02 before block 0", 0, Case::Refuse, 1},
        {"data page where a status page belongs", 51, Case::NotStatus, 1},
        {"time-out inside block 1", 70, Case::Timeout, 2},
        {"module gone inside block 2", 130, Case::Vanish, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zelemu::Reset();
        ASSERT_TRUE(link.Open());
        CaptureState = 1;
        auto pages = zelemu::DataAnswer(Pattern(n, 3));
        if (c.kind == Case::Refuse)
            pages[c.faultPage] = zelemu::StatusPage(c.faultPage == 0 ? 2 : 1);
        if (c.kind == Case::NotStatus)
            pages[c.faultPage] = zelemu::MakePage({0x55, 0x00});
        zelemu::QueueReplies(pages);
        if (c.kind == Case::Timeout)
            zelemu::ReadTimeoutAt(c.faultPage);
        if (c.kind == Case::Vanish)
            zelemu::VanishAtRead(c.faultPage);
        std::vector<std::uint8_t> dest(n, 0x5A);
        // Every fault returns 0 and leaves dest unwritten, so data is copied only after every
        // block arrived. Refusals keep CaptureState at 1, and transfer faults set it to 2.
        EXPECT_EQ(link.TransactData(command, reply, dest), 0);
        EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](std::uint8_t b) { return b == 0x5A; }));
        EXPECT_EQ(CaptureState.load(), c.captureState);
    }
    // LastError keeps the text of the last case, the vanished module.
    EXPECT_EQ(link.LastError().text, "No such device");
}

TEST_F(Link, TransactDataRefusesAnAnswerLargerThanTheBuffer)
{
    std::vector<std::uint8_t> dest(kBulkDataBufferBytes + 1, 0x5A);
    // An answer larger than kBulkDataBufferBytes is refused before the command page is written.
    EXPECT_EQ(link.TransactData(command, reply, dest), 0);
    EXPECT_TRUE(zelemu::Transcript().empty()) << "nothing is sent for an answer that cannot be received";
    // The largest answer fits.
    dest.resize(kBulkDataBufferBytes);
    zelemu::QueueReplies(zelemu::DataAnswer(std::vector<std::uint8_t>(kBulkDataBufferBytes, 0x42)));
    EXPECT_EQ(link.TransactData(command, reply, dest), 1);
    EXPECT_EQ(dest.back(), 0x42);
}

// ---- sending one page and typed hex text ---------------------------------

TEST_F(Link, SendPagesDumpsThePageAndWritesIt)
{
    Page page = MakeCommandPage(0xEC, 0x02);
    EXPECT_EQ(link.SendPages(page), 1);
    // After the prefix each byte is two lowercase hex digits and a space, with a line break after
    // every 32nd byte. The loop starts at i = 2 because bytes 0 and 1 are already in the prefix.
    std::string expected = "发送电文：[ ec 02 ";
    for (int i = 2; i < 512; ++i) {
        expected += "ff ";
        if ((i + 1) % 32 == 0)
            expected += "\r\n";
    }
    expected += "]\r\nSend success\r\n";
    EXPECT_EQ(log.Text(), expected);
    auto t = zelemu::Transcript();
    ASSERT_EQ(Shape(t), "PZ") << "no reply is read";
    EXPECT_EQ(t[0].bytes, std::vector<std::uint8_t>(page.begin(), page.end()));

    zelemu::FailWriteAt(0);
    // A failed write returns 0, logs "Failed writing" after the dump, and sets CaptureState to 2.
    EXPECT_EQ(link.SendPages(page), 0);
    EXPECT_TRUE(log.Text().ends_with("]\r\nFailed writing\r\n"));
    EXPECT_EQ(CaptureState.load(), 2);
}

TEST(HexText, Parsing)
{
    auto page = [](std::initializer_list<std::uint8_t> head) { return zelemu::MakePage(head, 0xFF); };
    struct Case {
        std::string text;
        // Bytes may be separated by one space, '-' or ','. Surrounding whitespace and CR LF are
        // ignored, a single digit is a byte, and the rest of the page is 0xFF. Two separators in a
        // row, no separator, a sign, or a full-width comma is an error with a non-empty message.
        std::optional<zelemu::Page> expected;
    } cases[] = {
        {"55 00", page({0x55, 0x00})},
        {"FC FF", page({0xFC, 0xFF})},
        {"fc-ff,0a", page({0xFC, 0xFF, 0x0A})},
        {"  55 00 \r\n", page({0x55, 0x00})},
        {"55 0", page({0x55, 0x00})},
        {"7", page({0x07})},
        {"", std::nullopt},
        {" \r\n", std::nullopt},
        {"G1", std::nullopt},
        {"55 0G", std::nullopt},
        {"55  00", std::nullopt},
        {"5500", std::nullopt},
        {"55 -1", std::nullopt},
        {"55，00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto got = ParseHexPage(c.text, &error);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << error;
        if (got)
            EXPECT_EQ(*got, *c.expected);
        else
            EXPECT_FALSE(error.empty());
    }
    // More than a page of pairs: the first 512 are taken.
    std::string text;
    // Of 600 pairs only the first 512 are kept, so the 5A pairs are dropped.
    for (int i = 0; i < 600; ++i)
        text += (i < 512 ? "A5 " : "5A ");
    auto got = ParseHexPage(text);
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::all_of(got->begin(), got->end(), [](std::uint8_t b) { return b == 0xA5; }));
}

TEST_F(Link, SendHexTextSendsAndSetsImageMode)
{
    EXPECT_TRUE(link.SendHexText("FC FF 01"));
    // A page starting FC FF turns image mode on, and one starting 55 00 turns it off.
    EXPECT_TRUE(link.ImageMode());
    // This dump groups two bytes per word with no line breaks, which gives 256 groups, unlike the
    // SendPages dump.
    std::string expected = "发送电文：[ fcff 01ff ";
    for (int i = 2; i < 256; ++i)
        expected += "ffff ";
    expected += "]\r\nSend success\r\n";
    EXPECT_EQ(log.Text(), expected);

    EXPECT_TRUE(link.SendHexText("55 00"));
    EXPECT_FALSE(link.ImageMode());
    auto t = zelemu::Transcript();
    ASSERT_EQ(Shape(t), "PZPZ");
    const Page sent = zelemu::MakePage({0x55, 0x00}, 0xFF);
    EXPECT_EQ(t[2].bytes, std::vector<std::uint8_t>(sent.begin(), sent.end()));

    // A failed write keeps the image mode as it was.
    link.SetImageMode(true);
    zelemu::FailWriteAt(0);
    EXPECT_FALSE(link.SendHexText("55 00"));
    EXPECT_TRUE(log.Text().ends_with("Failed writing\r\n"));
    // The mode changes only after a successful write.
    EXPECT_TRUE(link.ImageMode());
}

TEST_F(Link, SendHexTextRefusesGarbageAndSendsNothing)
{
    link.SetImageMode(true);
    for (const char* text : {"", "hello", "55 0G 01", "550011"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(link.SendHexText(text));
        EXPECT_TRUE(log.Text().starts_with("Hex text not sent: ")) << log.Text();
        EXPECT_TRUE(log.Text().ends_with("\r\n"));
    }
    // SendHexText clears the log on each call, so only the last reason remains. Image mode is left
    // unchanged and nothing is sent.
    EXPECT_EQ(log.Text(), "Hex text not sent: no separator after byte 1 at character 3\r\n");
    EXPECT_TRUE(zelemu::Transcript().empty());
    EXPECT_TRUE(link.ImageMode());

    link.Close();
    log.Clear();
    // While closed, SendHexText returns false before parsing and logs nothing.
    EXPECT_FALSE(link.SendHexText("55 00")) << "nothing happens while closed";
    EXPECT_EQ(log.Text(), "");
}

// ---- receiving pages ------------------------------------------------------

TEST_F(Link, ReceiveOnePageLogsIt)
{
    zelemu::QueueReply(zelemu::MakePage({0xF0, 0x00, 0xAB}, 0x01));
    std::vector<std::uint8_t> frame(2048, 0x77);
    // onePage reads a single page into the start of frame and leaves the rest untouched. One page
    // is not a whole frame, so frameReceived is false.
    ReceiveResult r = link.ReceivePages({.onePage = true, .frame = frame});
    EXPECT_EQ(r.pagesRead, 1);
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.frameReceived);
    EXPECT_EQ(frame[2], 0xAB);
    EXPECT_EQ(frame[511], 0x01);
    EXPECT_EQ(frame[512], 0x77);
    // The log is not cleared here. The dump breaks the line after every 32 bytes, including after
    // the last.
    std::string prefix = "Open device successfully!\r\nReceive Success\r\nReceive Success\r\n接收电文：[ f0 00 ab 01 ";
    EXPECT_TRUE(log.Text().starts_with(prefix)) << log.Text().substr(0, 120);
    EXPECT_TRUE(log.Text().ends_with("01 01 \r\n]\r\n"));
}

TEST_F(Link, ReceiveHundredPagesStopsAtTimeOutKeepingEarlierPages)
{
    std::vector<zelemu::Page> pages;
    for (int i = 0; i < 100; ++i)
        pages.push_back(zelemu::MakePage({static_cast<std::uint8_t>(i)}, static_cast<std::uint8_t>(i)));
    zelemu::QueueReplies(pages);
    zelemu::ReadTimeoutAt(40);
    CaptureState = 1;
    std::vector<std::uint8_t> frame(100 * 512, 0xEE);
    // Pages 0..39 land at i × 512 in the frame. The time-out stops the loop with no trailing CR
    // LF, and CaptureState becomes 2. Receiving only reads; no command page is written.
    ReceiveResult r = link.ReceivePages({.frame = frame});
    EXPECT_EQ(r.pagesRead, 40);
    EXPECT_FALSE(r.complete);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(frame[i * 512 + 100], i);
    EXPECT_EQ(frame[40 * 512], 0xEE);
    EXPECT_TRUE(log.Text().ends_with("]\r\nTransmission interruption"));
    EXPECT_EQ(CaptureState.load(), 2);
    EXPECT_EQ(Shape(zelemu::Transcript()), std::string(40, 'R'));
}

TEST_F(Link, ReceiveFrameInImageModeSwapsRedisplaysAndAppendsToTheRawFile)
{
    // The process id keeps concurrent runs of this binary out of each other's folder.
    auto dir = std::filesystem::path(::testing::TempDir()) / ("zel_receive_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "frames.raw").string();

    link.SetImageMode(true);
    // A 128 × 200 frame (51,200 bytes): exactly 100 pages, big-endian pixels.
    std::vector<std::uint8_t> wire = Pattern(100 * 512, 9);
    std::vector<zelemu::Page> pages(100);
    for (int i = 0; i < 100; ++i)
        std::copy_n(wire.begin() + i * 512, 512, pages[i].begin());
    std::vector<std::uint8_t> frame(128 * 200 * 2, 0);
    int redisplays = 0;
    for (int run = 0; run < 2; ++run) {
        zelemu::QueueReplies(pages);
        log.Clear();
        // 100 pages are 51,200 bytes, exactly the frame. Each byte pair is swapped before
        // redisplay is called, and each frame is appended to the raw file. Clearing the log before
        // each run leaves exactly one summary line.
        ReceiveResult r = link.ReceivePages(
            {.frame = frame, .saveFrames = true, .rawFilePath = path, .redisplay = [&] {
                 ++redisplays;
                 EXPECT_EQ(frame[0], wire[1]) << "swapped before the redisplay";
             }});
        EXPECT_TRUE(r.frameReceived);
        EXPECT_TRUE(r.saved);
        EXPECT_EQ(log.Text(), "100 Pages,Receive Success\r\n");
    }
    EXPECT_EQ(redisplays, 2);
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        ASSERT_EQ(frame[i], wire[i + 1]);
        ASSERT_EQ(frame[i + 1], wire[i]);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 2 * frame.size()) << "each frame is appended";
    // The file's second half is the swapped frame of the second run.
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), file.begin() + frame.size()));

    // A raw file that cannot be opened.
    zelemu::QueueReplies(pages);
    // A raw file in a missing folder cannot be opened, so saved is false and the open-failure line
    // follows the summary.
    ReceiveResult r = link.ReceivePages({.frame = frame, .saveFrames = true, .rawFilePath = (dir / "no" / "x.raw").string()});
    EXPECT_FALSE(r.saved);
    EXPECT_TRUE(log.Text().ends_with("100 Pages,Receive Success\r\n文件打开失败！\r\n"));
    std::filesystem::remove_all(dir);
}

TEST_F(Link, ModuleVanishingMidTransferIsReportedWithoutCrash)
{
    // Mid-receive: the pages before stay, the log says why it stopped.
    zelemu::QueueReplies(std::vector<zelemu::Page>(100, zelemu::StatusPage(0)));
    zelemu::VanishAtRead(5);
    std::vector<std::uint8_t> frame(100 * 512, 0xEE);
    ReceiveResult r = link.ReceivePages({.frame = frame});
    // The five pages before the vanished read are kept. The code -19 is -ENODEV on Linux.
    EXPECT_EQ(r.pagesRead, 5);
    EXPECT_TRUE(log.Text().ends_with("Transmission interruption"));
    EXPECT_EQ(link.LastError().code, -19);
    EXPECT_EQ(link.LastError().text, "No such device");
    EXPECT_EQ(CaptureState.load(), 2);

    // Everything after fails cleanly until the module is back and reopened.
    EXPECT_EQ(link.TransactCommand(command, reply), kCommandFailed);
    EXPECT_EQ(link.SendPages(command), 0);
    EXPECT_TRUE(log.Text().ends_with("Failed writing\r\n"));
    zelemu::SetPresent(true);
    // Restoring the module does not revive the handle; only Restart reopens it.
    EXPECT_EQ(link.TransactCommand(command, reply), kCommandFailed) << "the old handle stays dead";
    EXPECT_TRUE(link.Restart());
    EXPECT_EQ(link.TransactCommand(command, reply), kCommandOk);
}

// ---- two threads on one handle --------------------------------------------

TEST_F(Link, TwoThreadsTransactingNeverInterleave)
{
    constexpr int kRounds = 30;
    const std::vector<std::uint8_t> data = Pattern(2 * 25600, 5);
    // Each capture command is answered with two data blocks, and each general command with one
    // status page, so every exchange can be checked whole.
    zelemu::SetCommandHandler(kFamilyCapture, 0x03, [&](const zelemu::Page&) {
        return std::optional<std::vector<zelemu::Page>>(zelemu::DataAnswer(data));
    });
    zelemu::SetCommandHandler(kFamilyGeneral, 0x00, [](const zelemu::Page&) {
        return std::optional<std::vector<zelemu::Page>>({zelemu::StatusPage(0, std::vector<std::uint8_t>{0x77})});
    });
    int dataOk = 0, commandOk = 0;
    std::thread worker([&] {
        std::vector<std::uint8_t> dest(data.size());
        Page r;
        for (int i = 0; i < kRounds; ++i)
            dataOk += link.TransactData(MakeCommandPage(kFamilyCapture, 0x03), r, dest) == 1 && dest == data;
    });
    std::thread gui([&] {
        Page r;
        for (int i = 0; i < kRounds * 5; ++i)
            commandOk += link.TransactCommand(MakeCommandPage(kFamilyGeneral, 0x00), r) == kCommandOk && r[2] == 0x77;
    });
    worker.join();
    gui.join();
    EXPECT_EQ(dataOk, kRounds);
    EXPECT_EQ(commandOk, kRounds * 5);

    // Every command page is followed by its zero-length write and all of its
    // own answer before the next page.
    auto t = zelemu::Transcript();
    std::size_t i = 0;
    int commands = 0;
    while (i < t.size()) {
        ASSERT_EQ(t[i].direction, Direction::HostToDevice);
        ASSERT_FALSE(t[i].zeroLength);
        // A capture command takes 2 blocks × 51 = 102 reads and a general one takes 1. Each
        // command page must be followed by its zero-length write and all its reads, which shows
        // the link serializes whole exchanges.
        std::size_t reads = t[i].bytes[0] == kFamilyCapture ? 102 : 1;
        ASSERT_LE(i + 2 + reads, t.size());
        ASSERT_TRUE(t[i + 1].zeroLength) << "at " << i;
        for (std::size_t k = 0; k < reads; ++k)
            ASSERT_EQ(t[i + 2 + k].direction, Direction::DeviceToHost) << "page interleaved at " << i + 2 + k;
        i += 2 + reads;
        ++commands;
    }
    // 30 data commands plus 150 general commands = 180 = kRounds × 6.
    EXPECT_EQ(commands, kRounds * 6);
}

}  // namespace

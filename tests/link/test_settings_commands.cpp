// The settings commands against the module model: the exact pages, the log
// lines and boxes of success, refusal and transmission failure.
#include <climits>

#include "link_test_support.h"
#include "settings_commands.h"

namespace {

using namespace zel;
using namespace zeltest;

TEST(SettingsPages, ExactBytes)
{
    struct Case {
        const char* what;
        Page page;
        Page expected;
    } cases[] = {
        {"VOL 3300, MOD1 1800, MOD2 1800", VoltagePage(3300, 1800, 1800),
         PageOf({0x55, 0x02, 0x0C, 0xE4, 0x00, 0x01, 0x00, 0x0E})},
        {"MOD1 1775 is no code", VoltagePage(3300, 1775, 2500), PageOf({0x55, 0x02, 0x0C, 0xE4, 0x00, 0xFF, 0x00, 0x0F})},
        {"frame size of TQA", FrameSizePage(512, 250), PageOf({0x55, 0x03, 0x02, 0x00, 0x00, 0xFA})},
        {"SPI 328.125K", SpiClockPage(6), PageOf({0x55, 0x08, 0x00, 0x07})},
        {"SPI 10.5M", SpiClockPage(kSpiClockStartIndex), PageOf({0x55, 0x08, 0x00, 0x02})},
        {"light 1 rank 399", LightRankPage(1, 399), PageOf({0x55, 0x51, 0x01, 0x8F})},
        {"light 2 rank 0", LightRankPage(2, 0), PageOf({0x55, 0x52, 0x00, 0x00})},
    };
    // The voltage page is 55 02, VOL high byte first (3300 as 0C E4), then the MOD1 and MOD2 codes
    // as two bytes each, so 1800 gives 00 01 and 00 0E, and a MOD1 with no code sends 00 FF. Frame
    // size is width then height; SPI index 6 goes out as 00 07; light n uses 55 5n with the rank
    // high byte first, so 399 is 01 8F.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.page, c.expected);
    }
}

TEST(SettingsPages, VoltageCodes)
{
    struct Case {
        int mv;
        int mod1;
        int mod2;
    } cases[] = {
        {1100, 255, 0}, {1800, 1, 14}, {1750, 0, 13}, {1850, 2, 255}, {2500, 15, 15},
        {3300, 31, 31}, {3350, 255, 255}, {1775, 255, 255}, {0, 255, 255}, {-50, 255, 255},
    };
    // The MOD1 codes listed fit (mv − 1750) / 50 from 1750 to 3300, so 2500 gives 15; MOD2 follows
    // its own steps, with 1100 as 0 and no code for 1850. 255 marks no code, as for 1775 between
    // steps, 0 and negatives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mv);
        EXPECT_EQ(Mod1VoltageCode(c.mv), c.mod1);
        EXPECT_EQ(Mod2VoltageCode(c.mv), c.mod2);
    }
}

TEST(SettingsPages, PanelNumbersReadAsAtoiReadsThem)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"3300", 3300}, {"  42abc", 42}, {"", 0}, {"abc", 0}, {"-5", -5},
        {"+7", 7}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    // Leading spaces and a sign are taken, reading stops at the first non-digit, text without
    // digits gives 0, and values beyond int saturate at INT_MAX or INT_MIN.
    for (const Case& c : cases)
        EXPECT_EQ(PanelNumber(c.text), c.value) << c.text;
}

class Settings : public ModelFixture {
protected:
    // Voltage texts VOL, MOD1 and MOD2, a 512 by 250 frame, and SPI clock index 6.
    DeviceSettings settings{{"3300", "1800", "1800"}, 512, 250, 6};
};

TEST_F(Settings, SettingButtonSendsSizeSpiAndVoltagesInOrder)
{
    EXPECT_TRUE(ApplyDeviceSettings(link, prompter, settings));
    EXPECT_EQ(log.Text(), "Size setting successfully\r\nSPI set successfully\r\nVOL setting successfully\r\n");
    EXPECT_EQ(SentPages(), (std::vector<Page>{FrameSizePage(512, 250), SpiClockPage(6), VoltagePage(3300, 1800, 1800)}));
    const zelemu::ModuleState s = model.State();
    EXPECT_EQ(s.frameWidth, 512);
    EXPECT_EQ(s.frameHeight, 250);
    // The model stores the SPI byte that was sent, 7 for index 6, not the index itself.
    EXPECT_EQ(s.spiClock, 7);
    EXPECT_EQ(s.volMv, 3300);
    EXPECT_EQ(s.mod1Code, 1);
    EXPECT_EQ(s.mod2Code, 14);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(Settings, SettingButtonRefusals)
{
    struct Case {
        const char* vol;
        bool open;
        const char* box;
    } cases[] = {
        {"70000", true, "VOL setting > 65535"},
        {"70000", false, "VOL setting > 65535"},  // checked before the device
        {"65536", true, "VOL setting > 65535"},
        {"-1", true, "VOL setting < 0"},
        {"3300", false, "please open device!"},
    };
    // The range is checked before the open check, so "70000" gives the range box even when closed;
    // 65536 is refused as too high and -1 as too low, and nothing is sent or logged.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vol) + (c.open ? " open" : " closed"));
        // Opens only when needed, since an earlier case may have closed the link.
        if (c.open && !link.IsOpen()) {
            ASSERT_TRUE(link.Open());
        }
        if (!c.open)
            link.Close();
        log.Forget();
        zelemu::ClearTranscript();
        prompter.messages.clear();
        settings.voltages.vol = c.vol;
        EXPECT_FALSE(ApplyDeviceSettings(link, prompter, settings));
        EXPECT_EQ(prompter.messages, std::vector<std::string>{c.box});
        EXPECT_TRUE(zelemu::Transcript().empty());
        EXPECT_EQ(log.Text(), "");
    }
}

TEST_F(Settings, SettingButtonStopsAtTheFirstFailure)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* mod1;
        // A failed write sends no page; a refusal stops the sequence right after its own page, so
        // a refused size page counts 1 and never reaches SPI.
        std::size_t pagesSent;
        const char* log;
    } cases[] = {
        {"size page lost", [] { zelemu::FailWriteAt(0); }, "1800", 0, "Transmission interruption\r\n"},
        {"size refused", [this] { model.Refuse(0x55, 0x03); }, "1800", 1, "Transmission interruption\r\n"},
        {"SPI refused", [this] { model.Refuse(0x55, 0x08); }, "1800", 2,
         "Size setting successfully\r\nSPI set failed\r\n"},
        {"SPI reply lost", [] { zelemu::ReadTimeoutAt(1); }, "1800", 2,
         "Size setting successfully\r\nSPI set failed\r\n"},
        {"voltage code refused", [] {}, "1775", 3,
         "Size setting successfully\r\nSPI set successfully\r\nError code:255, result:0E 01\r\n"},
        // The error line shows the refusal's bytes 2, 3 and 4, not its status.
        {"voltages refused with error bits",
         [] {
             // The voltage page is answered with status 1 and three data bytes; the error line
             // prints 0x12 in decimal as 18 and the other two bytes in hex.
             zelemu::SetCommandHandler(0x55, 0x02, [](const Page&) {
                 const std::uint8_t data[] = {0x12, 0xA5, 0x3C};
                 return std::vector<Page>{zelemu::StatusPage(1, data)};
             });
         },
         "1800", 3, "Size setting successfully\r\nSPI set successfully\r\nError code:18, result:A5 3C\r\n"},
        {"voltage reply lost", [] { zelemu::ReadTimeoutAt(2); }, "1800", 3,
         "Size setting successfully\r\nSPI set successfully\r\nTransmission interruption\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh model, transcript and log, so a failure set up for one
        // case does not carry into the next.
        zelemu::Reset();
        model.Install();
        ASSERT_TRUE(link.Open());
        log.Forget();
        zelemu::ClearTranscript();
        c.arrange();
        // MOD1 "1775" has no code, so only that case's voltage page carries 255 and is refused.
        settings.voltages.mod1 = c.mod1;
        EXPECT_FALSE(ApplyDeviceSettings(link, prompter, settings));
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_EQ(SentPages().size(), c.pagesSent);
    }
}

TEST_F(Settings, VersionsAndCaptureStatus)
{
    // One 55 00 page yields both version lines.
    EXPECT_TRUE(OnFirmwareVersion(link, prompter));
    EXPECT_EQ(log.Text(), "FW Version:1.4.2\r\nDFU Version:1.0.3\r\n");
    EXPECT_EQ(SentPages(), std::vector<Page>{PageOf({0x55, 0x00})});

    log.Forget();
    model.Refuse(0x55, 0x00);
    EXPECT_FALSE(QueryFirmwareVersion(link));
    EXPECT_EQ(log.Text(), "Transmission interruption\r\n");

    // QueryCaptureStatus gives 1 with no finger, 0 with one, and -1 when the reply times out,
    // after sending EC 02.
    EXPECT_EQ(QueryCaptureStatus(link), 1);
    model.Edit([](zelemu::ModuleState& s) { s.fingerPresent = true; });
    EXPECT_EQ(QueryCaptureStatus(link), 0);
    zelemu::ReadTimeoutAt(0);
    EXPECT_EQ(QueryCaptureStatus(link), -1);
    EXPECT_EQ(SentPages().back(), PageOf({0xEC, 0x02}));
    EXPECT_EQ(log.Text(), "Transmission interruption\r\n") << "the capture status does not log";

    // Nothing while a capture runs; the box when no module is open.
    log.Forget();
    zelemu::ClearTranscript();
    CaptureState = 1;
    // While a capture runs, the version button sends nothing; after the link is closed the box
    // appears although CaptureState is still 1, so the open check comes first.
    EXPECT_FALSE(OnFirmwareVersion(link, prompter));
    EXPECT_TRUE(zelemu::Transcript().empty());
    link.Close();
    EXPECT_FALSE(OnFirmwareVersion(link, prompter));
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Please open device!"});
    EXPECT_EQ(log.Text(), "");
}

TEST_F(Settings, LightRanks)
{
    struct Case {
        int light;
        const char* text;
        std::function<void()> arrange;
        const char* box;  // nullptr: none
        const char* log;
        // -1 means the model stored no rank for that light.
        int rankStored;
    } cases[] = {
        {1, "399", [] {}, nullptr, "Light1  intensity:9975\r\n", 399},
        {2, "", [] {}, nullptr, "Light2  intensity:0\r\n", 0},
        {1, "400", [] {}, "Light rank 0~399", "", -1},
        {2, "-1", [] {}, "Light rank 0~399", "", -1},
        {2, "12", [this] { model.Refuse(0x55, 0x52); }, nullptr, "Light2 rank set failed!\r\n", -1},
        // The module took the rank; its answer was lost.
        {1, "12", [] { zelemu::ReadTimeoutAt(0); }, nullptr, "Transmission interruption\r\n", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.light) + " '" + c.text + "'");
        // Both lights are reset to -1 so each case's stored rank is its own.
        model.Edit([](zelemu::ModuleState& s) { s.lightRank = {-1, -1}; });
        log.Forget();
        prompter.messages.clear();
        zelemu::ClearTranscript();
        c.arrange();
        // Ranks from 0 to 399 are accepted, and an empty text reads as 0; the label is set only on
        // success and shows the intensity as rank × 25, so 399 gives 9975.
        LightResult r = SetLightRank(link, prompter, c.light, c.text);
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_EQ(r.label, r.ok ? c.log : "");
        EXPECT_EQ(prompter.messages, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        // An out-of-range rank shows the box and sends nothing; every other case sends its one
        // page.
        EXPECT_EQ(SentPages().size(), c.box ? 0u : 1u);
        EXPECT_EQ(model.State().lightRank[static_cast<std::size_t>(c.light - 1)], c.rankStored);
    }
    link.Close();
    prompter.messages.clear();
    // With the link closed the result is not ok and the box asks for the device to be opened.
    EXPECT_FALSE(SetLightRank(link, prompter, 1, "5").ok);
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Please open device!"});
}

}  // namespace

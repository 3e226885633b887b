// The electrical tests against the module model: pages, log lines, boxes.
#include "electrical.h"
#include "link_test_support.h"

namespace {

using namespace zel;
using namespace zeltest;

// Each page builder fills the bytes after its header with 0xFF, as PageOf does, so only the
// leading bytes are compared.
TEST(ElectricalPages, ExactBytes)
{
    EXPECT_EQ(PowerPage(true), PageOf({0xF0, 0x40}));
    EXPECT_EQ(PowerPage(false), PageOf({0xF0, 0x41}));
    EXPECT_EQ(ElectricItemPage(1), PageOf({0x55, 0x29, 0x01}));
    // The VCom rail index is sent plus one, so index 2 becomes 0x03, while the item and
    // hardware-control indices go out unchanged.
    EXPECT_EQ(VComPage(2), PageOf({0x55, 0xF1, 0x03}));
    EXPECT_EQ(ElecCalibrationPage(), PageOf({0xEA, 0x0A, 0x01}));
    EXPECT_EQ(HardwareControlPage(4), PageOf({0xEC, 0x0F, 0x04}));
}

using Electrical = ModelFixture;

// Each SetPower sleeps 100 ms on the clock before sending its page, so two calls record two sleeps
// and two pages.
TEST_F(Electrical, PowerWaitsThenSwitches)
{
    EXPECT_TRUE(SetPower(link, prompter, clock, true));
    EXPECT_TRUE(model.State().powered);
    EXPECT_TRUE(SetPower(link, prompter, clock, false));
    EXPECT_FALSE(model.State().powered);
    EXPECT_EQ(log.Text(), "Power ON successfully!\r\nPower OFF successfully!\r\n");
    EXPECT_EQ(clock.sleeps, (std::vector<unsigned>{100, 100}));
    EXPECT_EQ(SentPages(), (std::vector<Page>{PowerPage(true), PowerPage(false)}));

    Fresh();
    // A refusal of the power-on command logs the failure line, and a failed first write logs the
    // transmission line instead.
    model.Refuse(0xF0, 0x40);
    EXPECT_FALSE(SetPower(link, prompter, clock, true));
    zelemu::FailWriteAt(0);
    EXPECT_FALSE(SetPower(link, prompter, clock, false));
    EXPECT_EQ(log.Text(), "Power ON failed!\r\nTransmission interruption\r\n");

    // With no module the wait still comes first, then the box.
    Fresh();
    // With the link closed, the wait still comes first and then the box, and no page reaches the
    // module.
    link.Close();
    clock.sleeps.clear();
    EXPECT_FALSE(SetPower(link, prompter, clock, true));
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>{100});
    EXPECT_EQ(prompter.messages, std::vector<std::string>{"Please open device!"});
    EXPECT_TRUE(zelemu::Transcript().empty());
}

TEST_F(Electrical, ItemVComAndCalibration)
{
    // Every case is run three ways: accepted, refused for its family and code, and with its first
    // write failing.
    struct Case {
        const char* what;
        std::function<bool()> run;
        std::uint8_t family, code;  // refused by the module in the second run
        const char* ok;
        const char* refused;
    } cases[] = {
        {"item Capture", [this] { return RunElectricTest(link, prompter, 1); }, 0x55, 0x29,
         "Capture Elec:3000μA\r\n", "Elec test failed!\r\n"},
        {"item Sleep", [this] { return RunElectricTest(link, prompter, 2); }, 0x55, 0x29, "Sleep Elec:20μA\r\n",
         "Elec test failed!\r\n"},
        {"rail VCOM", [this] { return SwitchVCom(link, prompter, 2); }, 0x55, 0xF1,
         "Switch VCom [VCOM] successfully\r\n", "Transmission interruption\r\n"},
        {"calibration", [this] { return CalibrateElec(link, prompter); }, 0xEA, 0x0A,
         "ELEC calibrate successfully!\r\n", "ELEC calibrate failed!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        EXPECT_TRUE(c.run());
        EXPECT_EQ(log.Text(), c.ok);
        Fresh();
        model.Refuse(c.family, c.code);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(log.Text(), c.refused);
        Fresh();
        zelemu::FailWriteAt(0);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(log.Text(), "Transmission interruption\r\n");
    }
    // The state comes from the accepted runs: rail 3 from index 2, and the calibration flag.
    EXPECT_EQ(model.State().vcomRail, 3);
    EXPECT_TRUE(model.State().elecCalibrated);

    Fresh();
    link.Close();
    // On a closed link each of the four cases shows one box and sends nothing.
    for (const Case& c : cases)
        EXPECT_FALSE(c.run());
    EXPECT_EQ(prompter.messages, std::vector<std::string>(4, "Please open device!"));
    EXPECT_TRUE(zelemu::Transcript().empty());
}

TEST_F(Electrical, ReadOutsLogThroughAppendLog)
{
    EXPECT_TRUE(ControlHardware(link, 3));
    EXPECT_TRUE(ReadFrameLineTiming(link));
    EXPECT_TRUE(ReadCurrent(link));
    EXPECT_EQ(log.Text(), "Turn on HighVOL successfully\r\n"
                          "iFrameLine:8000μs,eachLineTime:32μs,frameline:250\r\n"
                          "Current:10000μA\r\n");
    EXPECT_EQ(model.State().hardwareControl, 3);
    // The reply fields: 20 00 FA 00 for the timing, 10 27 00 00 for the current.
    auto reads = zelemu::Transcript();
    std::vector<std::vector<std::uint8_t>> answers;
    for (const auto& e : reads)
        if (e.direction == zelemu::Direction::DeviceToHost)
            answers.emplace_back(e.bytes.begin() + 2, e.bytes.begin() + 6);
    // One reply comes back for each call, and the first is the hardware-control answer, so only
    // the second and third are checked.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], (std::vector<std::uint8_t>{0x20, 0x00, 0xFA, 0x00}));
    EXPECT_EQ(answers[2], (std::vector<std::uint8_t>{0x10, 0x27, 0x00, 0x00}));

    // They do not test the open flag: with the module closed the transaction
    // fails, and AppendLog adds its line end to the text's own.
    Fresh();
    link.Close();
    EXPECT_FALSE(ControlHardware(link, 0));
    EXPECT_FALSE(ReadFrameLineTiming(link));
    EXPECT_FALSE(ReadCurrent(link));
    EXPECT_EQ(log.Text(), "Transmission interruption\r\n\r\n"
                              "Transmission interruption\r\n\r\n"
                              "Transmission interruption\r\n\r\n");
    EXPECT_TRUE(prompter.messages.empty());
}

// An index outside the valid range is refused before any write, so the transcript stays empty;
// items 1 and 2 are valid, 3 is not.
TEST_F(Electrical, IndexOutsideTheComboSendsNothing)
{
    EXPECT_FALSE(RunElectricTest(link, prompter, 3));
    EXPECT_FALSE(SwitchVCom(link, prompter, -1));
    EXPECT_FALSE(ControlHardware(link, 5));
    EXPECT_TRUE(zelemu::Transcript().empty());
}

}  // namespace

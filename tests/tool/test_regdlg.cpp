// The register configuration dialog and the firmware buttons as the user
// meets them, headless, against the emulated module with its model: the
// dialog opened from the panel and driven while it is modal, the pages the
// module receives, the ".pmu" files, the firmware uploads and the
// auto-update worker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app.h"
#include "emulator/emulator.h"
#include "emulator/module_model.h"
#include "globals.h"
#include "gui_thread.h"
#include "protocol.h"
#include "mainfrm.h"
#include "owned_threads.h"
#include "pmu_settings.h"
#include "qt_env.h"
#include "res/resource.h"
#include "rightbar.h"
#include "view.h"

namespace {

namespace fs = std::filesystem;
using zelemu::Direction;

// Reads the whole file in binary mode into one string; a file that cannot be opened yields an
// empty string.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the file is complete when this
// returns. An empty vector leaves an empty file, which the empty-firmware case relies on.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a fixed byte sequence that varies from byte to byte, so uploads can be compared exactly
// with what the model stored. For example, byte 0 is 3, byte 1 is 10, and byte 251 is (1757 + 1 +
// 3) mod 256 = 225.
std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 3);
    return v;
}

// The pages written to the module since the transcript was cleared, and
// whether a read followed the n-th of them.
std::vector<std::vector<std::uint8_t>> PagesSent()
{
    // Zero-length host-to-device transfers carry no page, so they are skipped and only transfers
    // with data count as pages.
    std::vector<std::vector<std::uint8_t>> pages;
    for (const auto& t : zelemu::Transcript())
        if (t.direction == Direction::HostToDevice && !t.zeroLength)
            pages.push_back(t.bytes);
    return pages;
}
// Counts every device-to-host transfer, whatever its length, as one read.
int ReadsDone()
{
    int n = 0;
    for (const auto& t : zelemu::Transcript())
        n += t.direction == Direction::DeviceToHost;
    return n;
}

// The register dialog while it is open: its controls by id, as the user sees them.
class OpenDialog {
public:
    // Holds the dialog pointer without owning it; the dialog lives only while its modal loop runs.
    explicit OpenDialog(QDialog* dialog) : d_(dialog) {}
    QDialog* Widget() const { return d_; }
    template <class W = QWidget>
    W* Get(int id) const
    {
        // Controls are found by the object name "id" followed by the numeric control id. A missing
        // control records a non-fatal failure naming the id and returns null.
        W* w = d_->findChild<W*>(QStringLiteral("id%1").arg(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    std::string Text(int id) const
    {
        // A line edit gives its contents. Any other control is read as a button, so checkboxes and
        // push buttons give their captions.
        if (auto* e = qobject_cast<QLineEdit*>(Get(id)))
            return e->text().toStdString();
        return Get<QAbstractButton>(id)->text().toStdString();
    }
    // Sets the text in code rather than by keystrokes. The dialog reads the edits when a button is
    // clicked, so that is enough to stand for typing.
    void Type(int id, const std::string& text) const { Get<QLineEdit>(id)->setText(QString::fromStdString(text)); }
    void Click(int id) const { Get<QAbstractButton>(id)->click(); }
    // Visibility tells whether the last click closed the dialog or left it open.
    bool Open() const { return d_->isVisible(); }

private:
    QDialog* d_;
};

// Maps an index in the PMU value table to the control id of its edit.
int EditOf(std::size_t index) { return zel::PmuValueTable()[index].editId; }
// Registers and command words are numbered from 1 and reach the table through their own index
// functions.
int RegisterEdit(int reg) { return EditOf(zel::PmuRegisterIndex(reg)); }
int WordEdit(int word) { return EditOf(zel::PmuCommandWordIndex(word)); }
// The send-button id of a command word; the table stores 0 for entries without a button, as the
// grid test checks.
int WordSend(int word) { return zel::PmuValueTable()[zel::PmuCommandWordIndex(word)].sendButtonId; }

class RegisterDialogAndFirmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The emulator is reset and the model installed before InitInstance, so each test starts
        // from fresh emulator and module state.
        zeltest::ClearOwnWarnings();
        zelemu::Reset();
        model.Install();
        zel::CaptureState = 0;
        // The application folder holds no ".pmu" file unless a test puts one there.
        fs::current_path(Dir());
        // The scripted prompter and the instant clock replace file dialogs, message boxes and real
        // waits. The settings file sits in the temporary folder.
        AppServices services;
        services.prompter = &prompts;
        services.clock = &clock;
        services.settingsFile = (temp.path() + QStringLiteral("/zelview.ini")).toStdString();
        // An assertion failing in SetUp stops the test before any member pointer below is used.
        ASSERT_TRUE(app.InitInstance(services));
        frame = app.MainFrame();
        view = app.View();
        panel = &frame->RightBar().Controls();
        // Drops the traffic and messages caused by start-up, so each test counts only what it
        // triggers itself.
        FreshLog();
    }
    void TearDown() override
    {
        app.ExitInstance();
        // Restoring the folder here runs before the QTemporaryDir member is destroyed, so the
        // temporary folder is not the current directory when it is removed.
        fs::current_path(start_folder);
        EXPECT_TRUE(zeltest::OwnWarnings().empty());
    }

    void FreshLog()
    {
        // Log, transcript and prompt history are cleared together, so later counts of pages, reads
        // and boxes cover the same span of actions.
        view->Log().Clear();
        zelemu::ClearTranscript();
        prompts.ClearHistory();
    }
    std::string LogText() { return panel->GetText(IDC_LOG); }
    void Click(int id) { qobject_cast<QAbstractButton*>(panel->Widget(id))->click(); }
    fs::path Dir() const { return fs::path(temp.path().toStdString()); }

    // Clicks "Config" and runs act while the dialog is modal; closes it with
    // "关闭" when act left it open. Returns whether act left it open.
    bool WithDialog(const std::function<void(const OpenDialog&)>& act)
    {
        // Both flags are captured by reference and written by the timer callback while
        // Click(IDC_CONFIG) is still inside the dialog's modal loop.
        bool ran = false;
        bool left_open = false;
        // The zero-delay timer is queued before the click. The modal event loop of the dialog then
        // fires it, so act runs while the dialog is showing.
        QTimer::singleShot(0, [&] {
            QDialog* found = nullptr;
            // The dialog is recognised by its object name and must also be visible, so a hidden
            // leftover of that name is not picked.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("dialog138") && w->isVisible())
                    found = qobject_cast<QDialog*>(w);
            // Set even when no dialog is found, so the failure reported is the missing dialog
            // rather than a timer that never fired.
            ran = true;
            if (found == nullptr) {
                ADD_FAILURE() << "the register dialog is not open";
                return;
            }
            const OpenDialog dialog(found);
            act(dialog);
            // Read before the dialog is closed here, so the result reflects act alone.
            left_open = dialog.Open();
            // Control id 2 is the "关闭" button, as the grid test shows; closing it ends the modal
            // loop so the click below returns.
            if (left_open)
                dialog.Click(2);
        });
        // Returns only after the dialog's modal loop has ended.
        Click(IDC_CONFIG);
        EXPECT_TRUE(ran);
        return left_open;
    }

    // Initialised when the fixture is built, before SetUp changes the current folder.
    fs::path start_folder = fs::current_path();
    QTemporaryDir temp;
    zel::ui::ScriptedPrompter prompts;
    zel::ui::InstantClock clock;
    zelemu::ModuleModel model;
    CZelViewApp app;
    // The frame, view and panel are owned by app and are valid only between InitInstance and
    // ExitInstance.
    CMainFrame* frame = nullptr;
    CZelViewView* view = nullptr;
    zel::ui::ControlRegistry* panel = nullptr;
};

// ---- the register dialog ------------------------------------------------------

TEST_F(RegisterDialogAndFirmware, DialogShowsTheDefaultsInItsGrid)
{
    WithDialog([](const OpenDialog& d) {
        EXPECT_EQ(d.Widget()->windowTitle().toStdString(), "PMU配置");
        const zel::PmuTexts defaults = zel::DefaultPmuSettings();
        // The grid is the layout of the widget that holds register 1's edit; the loop below
        // assumes all register edits share that layout.
        auto* grid = qobject_cast<QGridLayout*>(d.Get(RegisterEdit(1))->parentWidget()->layout());
        for (std::size_t i = 0; i < defaults.size(); ++i) {
            const zel::PmuValueInfo& v = zel::PmuValueTable()[i];
            EXPECT_EQ(d.Text(v.editId), defaults[i]) << v.label;
            EXPECT_EQ(d.Get(v.editId)->accessibleName().toStdString(), v.label);
            if (v.sendButtonId != 0) {
                // Only the first send button's caption has a leading space.
                EXPECT_EQ(d.Text(v.sendButtonId), i == 0 ? " Send" : "Send") << v.label;
            }
        }
        // Registers stand in 10 rows of 6 below the five rows of command words.
        ASSERT_NE(grid, nullptr);
        for (int reg = 1; reg <= zel::kPmuRegisters; ++reg) {
            int row = -1, col = -1, rows = 0, cols = 0;
            grid->getItemPosition(grid->indexOf(d.Get(RegisterEdit(reg))), &row, &col, &rows, &cols);
            // For example, register 7 lands in row 5 + 6/6 = 6, column 0 * 2 + 1 = 1, and register
            // 60 in row 14, column 5 * 2 + 1 = 11; edits take the odd columns.
            EXPECT_EQ(row, 5 + (reg - 1) / 6) << reg;
            EXPECT_EQ(col, (reg - 1) % 6 * 2 + 1) << reg;
        }
        // Ids 1 and 2 are the dialog's own buttons; the other three are resource ids.
        const std::pair<int, const char*> buttons[] = {
            {1, "配置"}, {IDC_PMU_LOAD, "加载配置"}, {IDC_PMU_SAVE, "保存配置"}, {2, "关闭"}, {IDC_PMU_SAVE_IMAGE, "保存图像"}};
        for (auto [id, text] : buttons)
            EXPECT_EQ(d.Text(id), text);
        EXPECT_FALSE(d.Get<QCheckBox>(IDC_PMU_SAVE_IMAGE)->isChecked());
        EXPECT_NE(d.Get<QComboBox>(IDC_PMU_LIST), nullptr);
        int log_labels = 0;
        for (QLabel* label : d.Widget()->findChildren<QLabel*>())
            log_labels += label->text() == QStringLiteral("LOG");
        EXPECT_EQ(log_labels, 1);
    });
    EXPECT_TRUE(zelemu::Transcript().empty()) << "opening sends nothing";
}

TEST_F(RegisterDialogAndFirmware, EditedRegistersGoOutInOnePageAndTheAnswerIsReceived)
{
    const bool open = WithDialog([&](const OpenDialog& d) {
        d.Type(RegisterEdit(1), "123456");
        // The spaces around the text are tolerated and lower-case hex is accepted: register 60
        // comes out as AB CD EF at bytes 179 to 181.
        d.Type(RegisterEdit(60), " abcdef ");
        d.Type(WordEdit(1), "F0FF");  // a command word is not sent by "配置"
        d.Click(1);
    });
    EXPECT_TRUE(open) << "配置 keeps the dialog open";

    const auto pages = PagesSent();
    ASSERT_EQ(pages.size(), 1u);
    // The expected page is 512 bytes padded with 0xFF, with the header 55 05 followed by three
    // bytes per register. For example, register 60 starts at 2 + 3 * 59 = 179.
    std::vector<std::uint8_t> want(512, 0xFF);
    const zel::PmuTexts d = zel::DefaultPmuSettings();
    want[0] = 0x55;
    want[1] = 0x05;
    // Each default register text is split into three pairs of hex digits, one byte per pair.
    for (int reg = 1; reg <= 60; ++reg)
        for (int k = 0; k < 3; ++k)
            want[2 + 3 * (reg - 1) + k] =
                static_cast<std::uint8_t>(std::stoi(d[zel::PmuRegisterIndex(reg)].substr(2 * k, 2), nullptr, 16));
    const std::pair<std::size_t, std::uint8_t> edited[] = {{2, 0x12}, {3, 0x34}, {4, 0x56},
                                                           {179, 0xAB}, {180, 0xCD}, {181, 0xEF}};
    for (auto [at, byte] : edited)
        want[at] = byte;
    EXPECT_EQ(pages[0], want);
    // The module's status page is received and shown after the send.
    EXPECT_EQ(ReadsDone(), 1);
    const std::string log = LogText();
    // After the edited 12 34 56 comes register 2's default, 84 40 00, which also shows it was not
    // changed.
    EXPECT_EQ(log.rfind("发送电文：[ 55 05 12 34 56 84 40 00 ", 0), 0u) << log;
    // The log shows two successful receives, and the received telegram begins f0 00.
    EXPECT_NE(log.find("Send success\r\nReceive Success\r\nReceive Success\r\n接收电文：[ f0 00 "), std::string::npos);
    EXPECT_FALSE(view->Link().ImageMode());

    // The registers were kept, the unsent command word and the edits closed with "关闭" were not.
    EXPECT_EQ(zel::PmuSettings[zel::PmuRegisterIndex(1)], "123456");
    EXPECT_EQ(zel::PmuSettings[zel::PmuCommandWordIndex(1)], "F040");
    // Opening again shows the kept register and the restored command word. Register 2 is then
    // edited and discarded by "关闭", so the setting below keeps its default 844000.
    WithDialog([](const OpenDialog& dlg) {
        EXPECT_EQ(dlg.Text(RegisterEdit(1)), "123456");
        EXPECT_EQ(dlg.Text(WordEdit(1)), "F040");
        dlg.Type(RegisterEdit(2), "000000");
    });
    EXPECT_EQ(zel::PmuSettings[zel::PmuRegisterIndex(2)], "844000");
}

TEST_F(RegisterDialogAndFirmware, CommandWordsSendTheirOwnPage)
{
    struct Case {
        int word;
        const char* text;
        std::vector<std::uint8_t> head;
    } cases[] = {
        {3, "F062", {0xF0, 0x62}},
        {12, "0xf041", {0xF0, 0x41}},
        {zel::kPmuReconfigureWord, "9D54 9E23", {0x9D, 0x54, 0x9E, 0x23}},
        {13, "F440", {0xF4, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FreshLog();
        EXPECT_TRUE(WithDialog([&](const OpenDialog& d) {
            d.Type(WordEdit(c.word), c.text);
            d.Click(WordSend(c.word));
        }));
        // A command page is the word's bytes followed by 0xFF padding to 512 bytes.
        std::vector<std::uint8_t> want(512, 0xFF);
        std::copy(c.head.begin(), c.head.end(), want.begin());
        EXPECT_EQ(PagesSent(), std::vector<std::vector<std::uint8_t>>{want});
        EXPECT_EQ(ReadsDone(), 1);
        EXPECT_NE(LogText().find("Send success\r\nReceive Success\r\n"), std::string::npos);
        // The setting keeps the text exactly as typed, prefix and case included.
        EXPECT_EQ(zel::PmuSettings[zel::PmuCommandWordIndex(c.word)], c.text);
    }
}

TEST_F(RegisterDialogAndFirmware, SingleFrameReceiveShowsTheFrameAndClosesTheDialog)
{
    // The byte values wrap modulo 256 if the page is longer than 256 bytes.
    zelemu::Page answer{};
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i);
    // A frame receive closes the dialog, so nothing is left open for WithDialog to close.
    EXPECT_FALSE(WithDialog([&](const OpenDialog& d) {
        // Queued before the click, so this page is the reply to the receive command.
        zelemu::QueueReply(answer);  // the module's answer to the receive command
        d.Click(WordSend(zel::kPmuFrameReceiveWord));
    }));
    EXPECT_TRUE(view->Link().ImageMode());
    // The received page is the first pixels, each pixel's bytes swapped.
    const auto frame_bytes = std::as_bytes(view->RawFrame());
    for (std::size_t i = 0; i < answer.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(frame_bytes[i]), answer[i ^ 1]) << i;
    EXPECT_NE(LogText().find("1 Pages,Receive Success\r\n"), std::string::npos);
}

TEST_F(RegisterDialogAndFirmware, MultiFrameReceiveAppendsToTheChosenRawFile)
{
    const fs::path raw = Dir() / "frames.raw";
    // The dialog appends ".raw", as the later check of RawFilePath shows.
    prompts.QueuePath((Dir() / "frames").string());  // typed without its extension
    EXPECT_FALSE(WithDialog([&](const OpenDialog& d) {
        // Checking "保存图像" is what makes the multi-frame receive ask for a file and save.
        d.Click(IDC_PMU_SAVE_IMAGE);
        d.Click(WordSend(zel::kPmuMultiFrameReceiveWord));
    }));
    const auto asked = prompts.History();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "保存RAW图像文件");
    EXPECT_EQ(asked[0].filter, "图像文件(*.raw)|*.raw||");
    EXPECT_EQ(view->RawFilePath(), raw.string());
    EXPECT_TRUE(view->SaveReceivedFrames());
    EXPECT_EQ(PagesSent().front()[0], 0xFC);
    // Two bytes per pixel, so the file holds exactly one frame after one receive.
    const std::size_t frame_bytes = static_cast<std::size_t>(view->FrameWidth() * view->FrameHeight() * 2);
    EXPECT_EQ(Slurp(raw).size(), frame_bytes);

    // Unchecked, the next multi-frame receive stops appending.
    WithDialog([&](const OpenDialog& d) { d.Click(WordSend(zel::kPmuMultiFrameReceiveWord)); });
    EXPECT_FALSE(view->SaveReceivedFrames());
    EXPECT_EQ(Slurp(raw).size(), frame_bytes);
}

TEST_F(RegisterDialogAndFirmware, MalformedTextsAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        int edit;
        const char* text;
        int button;
    } cases[] = {
        {RegisterEdit(5), "12G456", 1},
        {RegisterEdit(1), "8345", 1},
        {RegisterEdit(60), "", 1},
        {WordEdit(1), "F0G0", WordSend(1)},
        {WordEdit(2), "F0600", WordSend(2)},
        {WordEdit(zel::kPmuReconfigureWord), "9D549E22", WordSend(zel::kPmuReconfigureWord)},
        {WordEdit(zel::kPmuFrameReceiveWord), "", WordSend(zel::kPmuFrameReceiveWord)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FreshLog();
        // Settings are reset each round so a case never starts from edits kept by an earlier case.
        zel::PmuSettings = zel::DefaultPmuSettings();
        EXPECT_TRUE(WithDialog([&](const OpenDialog& d) {
            d.Type(c.edit, c.text);
            d.Click(c.button);
        })) << "a refusal leaves the dialog open";
        const auto boxes = prompts.Messages();
        ASSERT_EQ(boxes.size(), 1u);
        // The box quotes the refused text between Chinese quotation marks, an empty text included.
        EXPECT_NE(boxes[0].find(std::string("“") + c.text + "”"), std::string::npos) << boxes[0];
        EXPECT_TRUE(zelemu::Transcript().empty());
    }
}

TEST_F(RegisterDialogAndFirmware, SaveThenLoadRestoresEveryEdit)
{
    const fs::path file = Dir() / "cfg.pmu";
    // The settings expected in the file: the defaults with the two edits made below.
    zel::PmuTexts saved = zel::DefaultPmuSettings();
    saved[zel::PmuRegisterIndex(2)] = "AA0000";
    saved[zel::PmuCommandWordIndex(14)] = "FCFE";
    // Paths are consumed in order: the first, given without an extension, answers the save prompt
    // and ends up as cfg.pmu; the second answers the load prompt.
    prompts.QueuePath((Dir() / "cfg").string());
    prompts.QueuePath(file.string());
    WithDialog([&](const OpenDialog& d) {
        d.Type(RegisterEdit(2), "AA0000");
        d.Type(WordEdit(14), "FCFE");
        d.Click(IDC_PMU_SAVE);
        // Saving writes what the edits show, not the stored settings.
        EXPECT_EQ(Slurp(file), zel::PmuFileLine(saved));
        EXPECT_EQ(zel::PmuSettings, zel::DefaultPmuSettings()) << "saving keeps the settings";

        d.Type(RegisterEdit(2), "000000");
        d.Type(WordEdit(14), "");
        // Loading replaces the edits that were changed after the save with the file's values.
        d.Click(IDC_PMU_LOAD);
        EXPECT_EQ(d.Text(RegisterEdit(2)), "AA0000");
        EXPECT_EQ(d.Text(WordEdit(14)), "FCFE");
    });
    // Unlike edits discarded by "关闭", values loaded from a file stay in the settings.
    EXPECT_EQ(zel::PmuSettings, saved) << "a load is kept";
    const auto asked = prompts.History();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, zel::ui::ScriptedPrompter::Kind::SaveFile);
    EXPECT_EQ(asked[0].text, "保存pmu配置文件");
    EXPECT_EQ(asked[0].filter, "配置文件(*.pmu)|*.pmu||");
    EXPECT_EQ(asked[1].kind, zel::ui::ScriptedPrompter::Kind::OpenFile);
    EXPECT_EQ(asked[1].filter, "配置文件(*.pmu)|*.pmu||");
    EXPECT_TRUE(zelemu::Transcript().empty());

    // A folder that does not exist and a file that is gone: a box, nothing changes.
    prompts.ClearHistory();
    // The save fails because the folder does not exist, and the load fails because the file is
    // gone; each shows its own box.
    prompts.QueuePath((Dir() / "missing" / "x.pmu").string());
    prompts.QueuePath((Dir() / "gone.pmu").string());
    WithDialog([&](const OpenDialog& d) {
        d.Click(IDC_PMU_SAVE);
        d.Type(RegisterEdit(2), "BB0000");
        d.Click(IDC_PMU_LOAD);
        // A failed load leaves the edit as it was typed.
        EXPECT_EQ(d.Text(RegisterEdit(2)), "BB0000");
    });
    EXPECT_EQ(prompts.Messages(), (std::vector<std::string>{"文件创建失败！", "文件读取失败！请检查文件是否存在！"}));
    EXPECT_EQ(zel::PmuSettings, saved);
    for (const auto& entry : fs::directory_iterator(Dir()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file stays behind";
}

TEST_F(RegisterDialogAndFirmware, FirstOpeningWithAPmuFileLoadsItOnce)
{
    // Written into the current folder, which SetUp made the temporary folder, where the dialog
    // looks for ".pmu" files.
    auto write_file = [&](const char* reg1) {
        zel::PmuTexts t = zel::DefaultPmuSettings();
        t[zel::PmuRegisterIndex(1)] = reg1;
        std::ofstream(Dir() / "auto.pmu") << zel::PmuFileLine(t);
    };
    // Opens the dialog, reads register 1's edit and closes it with "关闭".
    auto reg1_shown = [&] {
        std::string shown;
        WithDialog([&](const OpenDialog& d) { shown = d.Text(RegisterEdit(1)); });
        return shown;
    };
    // No file: every opening tries again.
    EXPECT_EQ(reg1_shown(), "834500");
    // The flag stays set while no file has been found, so the next opening searches again.
    EXPECT_EQ(zel::PmuAutoLoadPending.load(), 1);

    write_file("111111");
    EXPECT_EQ(reg1_shown(), "111111");
    EXPECT_EQ(zel::PmuAutoLoadPending.load(), 0);
    EXPECT_EQ(zel::PmuSettings[zel::PmuRegisterIndex(1)], "111111");
    write_file("222222");
    EXPECT_EQ(reg1_shown(), "111111") << "loaded only the first time";

    // A new sensor shape loads it again at the next opening.
    frame->Window().TriggerAction(ID_SHAPE_RACETRACK);
    EXPECT_EQ(reg1_shown(), "222222");
}

// ---- firmware ---------------------------------------------------------------------

TEST_F(RegisterDialogAndFirmware, FirmwareFilesAreUploadedFromThePanel)
{
    struct Case {
        int button;
        const char* name;
        std::size_t size;
        const char* filter;
        const char* log;
        const char* box;
        unsigned waitMs;
        std::size_t pages;
    } cases[] = {
        {IDC_UPDATE_FW, "fw.BIN", 1000, "bin File(*.BIN)|*.BIN||", "Writing Firmware data...\r\nUpDate Firmware OK!\r\n",
         "Firmware更新完成，请重新打开软件和设备！", 8000, 3},
        {IDC_UPDATE_MODEL_FW, "model.mva", 4097, "MVA File(*.MVA)|*.MVA||", "UpDate Model Firmware OK!\r\n",
         "模组Firmware更新完成！", 2000, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshLog();
        // The firmware file holds Pattern bytes of the case's size and is given as the one path
        // the panel asks for.
        const std::vector<std::uint8_t> file = Pattern(c.size);
        WriteBytes(Dir() / c.name, file);
        prompts.QueuePath((Dir() / c.name).string());
        const std::uint64_t slept = clock.SleptMs();
        Click(c.button);
        EXPECT_EQ(LogText(), c.log);
        EXPECT_EQ(prompts.Messages(), std::vector<std::string>{c.box});
        EXPECT_EQ(prompts.History().front().filter, c.filter);
        // The instant clock records requested sleeps, so this difference is exactly the wait after
        // a successful upload.
        EXPECT_EQ(clock.SleptMs() - slept, c.waitMs);
        const auto pages = PagesSent();
        ASSERT_EQ(pages.size(), c.pages);
        // CRC-16 over the whole file, starting from 0, carried big-endian in bytes 8 and 9 of the
        // first page.
        const std::uint16_t crc = zel::Crc16Update(0, file.size(), file.data());
        EXPECT_EQ(pages[0][8], crc >> 8);
        EXPECT_EQ(pages[0][9], crc & 0xFF);
    }
    // Checked after the loop: the model keeps both uploads, each from its own case.
    EXPECT_EQ(model.State().firmware, Pattern(1000));
    EXPECT_EQ(model.State().modelFirmware, Pattern(4097));
}

TEST_F(RegisterDialogAndFirmware, FirmwareThatFailsOrCannotBeReadIsReported)
{
    WriteBytes(Dir() / "good.BIN", Pattern(1500));
    WriteBytes(Dir() / "empty.BIN", {});
    struct Case {
        const char* what;
        int button;
        std::string path;
        bool corrupt;
        std::string log;
        std::size_t pages;
    } cases[] = {
        {"CRC mismatch", IDC_UPDATE_FW, (Dir() / "good.BIN").string(), true, "UpDate Firmware Error!\r\n", 4},
        {"CRC mismatch of a model firmware", IDC_UPDATE_MODEL_FW, (Dir() / "good.BIN").string(), true,
         "UpDate Model Firmware Error!\r\n", 9},
        {"empty", IDC_UPDATE_FW, (Dir() / "empty.BIN").string(), false,
         "Firmware file is empty: " + (Dir() / "empty.BIN").string() + "\r\n", 0},
        {"missing", IDC_UPDATE_MODEL_FW, (Dir() / "none.MVA").string(), false,
         "Firmware file cannot be read: " + (Dir() / "none.MVA").string() + "\r\n", 0},
        {"no name", IDC_UPDATE_FW, "", false, "file name error\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshLog();
        // With corruptUploads set, the upload fails after some pages have gone out. In the other
        // cases nothing is sent.
        model.Edit([&](zelemu::ModuleState& s) { s.corruptUploads = c.corrupt; });
        prompts.QueuePath(c.path);
        const std::uint64_t slept = clock.SleptMs();
        Click(c.button);
        EXPECT_EQ(LogText(), c.log);
        // Failures are reported only in the log, never in a box.
        EXPECT_TRUE(prompts.Messages().empty());
        EXPECT_EQ(PagesSent().size(), c.pages);
        EXPECT_EQ(clock.SleptMs(), slept) << "no wait after a failure";
    }
    // No case counted as a completed update on the model.
    EXPECT_EQ(model.State().firmwareUpdates, 0);
    EXPECT_EQ(model.State().modelFirmwareUpdates, 0);

    // Without a module: the box, and no file is asked for.
    Click(IDC_OPEN_CLOSE);
    FreshLog();
    Click(IDC_UPDATE_FW);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Please open device!"});
    EXPECT_EQ(prompts.History().size(), 1u);
}

TEST_F(RegisterDialogAndFirmware, ModelFirmwareVersionIsReadAfterTheVoltages)
{
    Click(IDC_MODEL_FW_VERSION);
    // The voltage setting is sent and logged before the version is asked for.
    EXPECT_EQ(LogText(), "VOL setting successfully\r\nMOD FW Version:2.1.0.7\r\n");
    const auto pages = PagesSent();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(model.State().volMv, 3300);
    // The second page is the version request, 55 1C.
    EXPECT_EQ(pages[1][0], 0x55);
    EXPECT_EQ(pages[1][1], 0x1C);
}

TEST_F(RegisterDialogAndFirmware, AutoUpdateRunsOnItsWorkerAndReportsInABox)
{
    // Started with the module closed: the view opens it and shows it opened.
    Click(IDC_OPEN_CLOSE);
    ASSERT_FALSE(view->IsDeviceOpen());
    FreshLog();
    // Started with the module closed, the auto update opens it itself, and the panel's button then
    // reads "Close".
    Click(IDC_AUTO_UPDATE_MDFW);
    EXPECT_EQ(panel->GetText(IDC_OPEN_CLOSE), "Close");
    // The worker reports through the GUI thread, so events are pumped until its box appears.
    zel::ui::WaitPumping([&] { return !prompts.Messages().empty(); });
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Model FW update successfully!"});
    EXPECT_EQ(LogText(), "Open device successfully!\r\nMOD FW Version:2.1.1.0\r\n");
    EXPECT_EQ(model.State().modelFirmwareVersion, (std::array<std::uint8_t, 4>{2, 1, 1, 0}));

    // A second update after a failure of the module.
    FreshLog();
    model.Edit([](zelemu::ModuleState& s) { s.autoUpdateFails = true; });
    Click(IDC_AUTO_UPDATE_MDFW);
    zel::ui::WaitPumping([&] { return !prompts.Messages().empty(); });
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Model FW update failed!"});
    EXPECT_EQ(LogText(), "MOD FW Update error!\r\n");

    // No module to open: the box, no worker.
    Click(IDC_OPEN_CLOSE);
    // With the module absent, opening fails, so no worker starts and no page is sent.
    zelemu::SetPresent(false);
    FreshLog();
    Click(IDC_AUTO_UPDATE_MDFW);
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Device open error!"});
    EXPECT_TRUE(PagesSent().empty());
}

TEST_F(RegisterDialogAndFirmware, AutoUpdateWorkerIsJoinedWhenTheViewCloses)
{
    // The module takes its time: it answers only once the program is closing.
    std::atomic<bool> entered{false};
    // The handler for command 55 2C blocks the worker until shutdown begins; entered tells the
    // test the worker has reached it.
    zelemu::SetCommandHandler(0x55, 0x2C, [&](const zelemu::Page&) {
        entered = true;
        while (!zel::ui::ShuttingDown())
            std::this_thread::yield();
        // The status page carries 3, 0, 0, 1 after its header; these bytes identify the answer in
        // the transcript.
        return std::optional<std::vector<zelemu::Page>>({zelemu::StatusPage(0, std::vector<std::uint8_t>{3, 0, 0, 1})});
    });
    Click(IDC_AUTO_UPDATE_MDFW);
    zel::ui::WaitPumping([&] { return entered.load(); });
    // ExitInstance has to join the worker. The handler answers only once shutdown has begun, so
    // the read being last in the transcript shows the join waited for it.
    app.ExitInstance();

    // The worker read the answer before the view went away.
    const auto t = zelemu::Transcript();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().direction, Direction::DeviceToHost);
    EXPECT_EQ((std::vector<std::uint8_t>(t.back().bytes.begin(), t.back().bytes.begin() + 6)),
              (std::vector<std::uint8_t>{0xF0, 0x00, 3, 0, 0, 1}));
    EXPECT_TRUE(prompts.Messages().empty()) << "no box once the program is closing";
}

// ---- the view's own threads ------------------------------------------------------

TEST(OwnedThreads, JoinAllServesTheGuiAndJoinsThreadsStartedMeanwhile)
{
    OwnedThreads threads;
    std::atomic<int> ran{0};
    // The first thread blocks in RunOnGui until the GUI thread serves it. The GUI thread is then
    // inside JoinAll, so JoinAll has to serve GUI requests while it waits.
    threads.Start([&] {
        // Waits for the GUI thread, which is inside JoinAll and starts another.
        zel::ui::RunOnGui([&] { threads.Start([&] { ++ran; }); });
        ++ran;
    });
    EXPECT_EQ(threads.Count(), 1u);
    // JoinAll also joins the thread started while it was waiting, which is why both increments are
    // done and no thread remains.
    threads.JoinAll();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(threads.Count(), 0u);
}

}  // namespace

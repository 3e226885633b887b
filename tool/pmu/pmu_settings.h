// The module's register configuration as the register dialog edits it:
// PmuSettings, 74 process-wide hexadecimal texts (14 command words and 60
// register texts), the pages built from them and the ".pmu" files they are
// saved to and loaded from. The dialog itself lives with the other dialogs;
// this holds no widget.
//
// A ".pmu" file is one line: the 74 texts in canonical order (command words
// 1 to 14, then Reg01 to Reg60), each followed by ",", no line end.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "module_link.h"
#include "protocol.h"
#include "ui_api.h"

namespace zel {

constexpr int kPmuCommandWords = 14;
constexpr int kPmuRegisters = 60;
constexpr int kPmuValueCount = kPmuCommandWords + kPmuRegisters;

// Command words with pages of their own.
constexpr int kPmuReconfigureWord = 6;       // "重配:", two words in one text
constexpr int kPmuFrameReceiveWord = 9;      // "单帧接收:"
constexpr int kPmuMultiFrameReceiveWord = 14;  // "多帧接收:"

constexpr std::uint8_t kCmdPmuConfig = 0x05;  // general family: the register page

// One value of the canonical order: the label the dialog shows, its default
// text, its edit control and (for command words) its Send button.
struct PmuValueInfo {
    std::string_view label;
    std::string_view defaultText;
    int editId;
    int sendButtonId;  // 0 for register texts
};
const std::array<PmuValueInfo, kPmuValueCount>& PmuValueTable();

// Index into the canonical order of command word 1..14 and of register 1..60.
constexpr std::size_t PmuCommandWordIndex(int word) { return static_cast<std::size_t>(word - 1); }
constexpr std::size_t PmuRegisterIndex(int reg) { return static_cast<std::size_t>(kPmuCommandWords + reg - 1); }

using PmuTexts = std::array<std::string, kPmuValueCount>;

// The process-wide texts, empty until the view's construction sets the
// defaults (InitPmuSettings); used only by the register dialog, on the GUI
// thread.
extern PmuTexts PmuSettings;
// While set, the next opening of the register dialog loads the first ".pmu"
// file of the application folder (FirstPmuFile) and clears it when one was
// found. Set at the view's construction and at each sensor-shape selection.
extern std::atomic<int> PmuAutoLoadPending;

PmuTexts DefaultPmuSettings();
// What the view's constructor does: defaults in PmuSettings, auto load pending.
void InitPmuSettings();

// The pages. A text that is not of its form is refused before anything is
// sent: nullopt, and *error (when given) the box text naming the value.
//   register text: six hexadecimal digits (blanks around them ignored);
//   command word: one to four hexadecimal digits, "0x" allowed; the page
//     begins with its high and low byte;
//   reconfigure word: two groups of four digits with one separator
//     ("9D54 9E22"); the page begins with its four bytes.
// All other page bytes are 0xFF.
std::optional<Page> PmuConfigPage(const PmuTexts& texts, std::string* error = nullptr);
std::optional<Page> PmuCommandWordPage(int word, std::string_view text, std::string* error = nullptr);

// The dialog's sends ("配置" and the Send buttons): the page, refused with
// the error in a box when a text is not of its form, in which case nothing is
// sent; after a successful send the image mode (on for the frame-receive
// words 9 and 14, off otherwise) and ModuleLink::ReceivePages with the
// request. False when refused, when no module is open or the send failed.
bool SendPmuConfig(ModuleLink& link, Prompter& prompter, const PmuTexts& texts, const ReceiveRequest& receive);
bool SendPmuCommandWord(ModuleLink& link, Prompter& prompter, int word, std::string_view text,
                        const ReceiveRequest& receive);
// The same with the receive left to the caller (the view's own receive):
// receive runs after a successful send, once the image mode is set.
bool SendPmuConfig(ModuleLink& link, Prompter& prompter, const PmuTexts& texts, const std::function<void()>& receive);
bool SendPmuCommandWord(ModuleLink& link, Prompter& prompter, int word, std::string_view text,
                        const std::function<void()>& receive);

// The one line of a ".pmu" file, and the texts read back from one: each value
// is the text before the next ","; values after the last comma are empty.
std::string PmuFileLine(const PmuTexts& texts);
PmuTexts ParsePmuLine(std::string_view line);

inline constexpr std::string_view kPmuFileFilter = "配置文件(*.pmu)|*.pmu||";
inline constexpr std::string_view kPmuSaveTitle = "保存pmu配置文件";
inline constexpr std::string_view kTextPmuReadFailed = "文件读取失败！请检查文件是否存在！";
inline constexpr std::string_view kTextPmuCreateFailed = "文件创建失败！";
inline constexpr std::string_view kTextPmuWriteFailed = "文件写入失败！";

// Reads the file's first line into texts; on failure shows its box and leaves
// texts as they were. A first line longer than kPmuLineLimit is no register
// configuration and is refused.
constexpr std::size_t kPmuLineLimit = 65536;
bool ReadPmuFile(const std::string& path, PmuTexts& texts, Prompter& prompter);

// Writes the line through a temporary file beside the target, renamed over
// it, so a failed write never leaves half a file. A text holding "," or a
// line end cannot be stored in the format and is refused with a box before
// anything is written.
bool WritePmuFile(const std::string& path, const PmuTexts& texts, Prompter& prompter);

// The first ".pmu" file of the folder (names sorted ignoring case), as a path;
// nullopt when there is none.
std::optional<std::string> FirstPmuFile(std::string_view folder);

}  // namespace zel

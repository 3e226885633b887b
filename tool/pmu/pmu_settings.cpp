/*
 * Turns the register dialog's 74 texts into module pages and into the one-line ".pmu" file format,
 * and back again. One table, built at compile time from four constant arrays, gives each canonical
 * index its label, default text and control ids, and the defaults, the box texts of refusals and
 * the file checks all read it. The page builders check every text before building a page. The Send
 * functions hand a built page to the link, set the image mode and only then run the receive.
 * Reading assigns the texts only once the whole first line has been read.
 */
#include "pmu_settings.h"

#include <cstdio>
#include <memory>

#include "atomic_file.h"
#include "nocase_files.h"

namespace zel {

PmuTexts PmuSettings;
// Starts at 0, and InitPmuSettings raises it to 1.
std::atomic<int> PmuAutoLoadPending{0};

namespace {

// Entry i names register i+1 and ends up at table index 14+i.
constexpr std::array<std::string_view, kPmuRegisters> kRegisterLabels = {
    "Reg01", "Reg02", "Reg03", "Reg04", "Reg05", "Reg06", "Reg07", "Reg08", "Reg09", "Reg10", "Reg11", "Reg12",
    "Reg13", "Reg14", "Reg15", "Reg16", "Reg17", "Reg18", "Reg19", "Reg20", "Reg21", "Reg22", "Reg23", "Reg24",
    "Reg25", "Reg26", "Reg27", "Reg28", "Reg29", "Reg30", "Reg31", "Reg32", "Reg33", "Reg34", "Reg35", "Reg36",
    "Reg37", "Reg38", "Reg39", "Reg40", "Reg41", "Reg42", "Reg43", "Reg44", "Reg45", "Reg46", "Reg47", "Reg48",
    "Reg49", "Reg50", "Reg51", "Reg52", "Reg53", "Reg54", "Reg55", "Reg56", "Reg57", "Reg58", "Reg59", "Reg60"};

constexpr std::array<std::string_view, kPmuRegisters> kRegisterDefaults = {
    "834500", "844000", "85F300", "878000", "889500", "894000",  // row 1
    "8A0000", "8BA200", "8C1400", "8D4A00", "8E4400", "8F4000",  // row 2
    "900200", "910400", "920600", "930800", "941F00", "951F00",  // row 3
    "960100", "970300", "980500", "990700", "9AC300", "9B0300",  // row 4
    "9C3F00", "9D5800", "9E2000", "9F7000", "A00000", "A51000",  // row 5
    "A60000", "A79000", "A80400", "A90200", "AA0800", "AB0800",  // row 6
    "AC0800", "AD0800", "AE0800", "AF0800", "B00200", "B18800",  // row 7
    "B20200", "B30800", "B40800", "B50400", "B60400", "BA0200",  // row 8
    "BB0F00", "BE2100", "BF2200", "C05400", "C18000", "C20000",  // row 9
    "C30000", "E88200", "E90000", "EA3400", "EB4F00", "EC2000",  // row 10
};

// Edit control ids of the registers, paired by position with the labels above.
constexpr std::array<int, kPmuRegisters> kRegisterEdits = {
    1017, 1018, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1045, 1046, 1047, 1009, 1006, 1053,
    1058, 1052, 1059, 1054, 1060, 1061, 1055, 1063, 1064, 1056, 1065, 1066, 1067, 1089, 1090,
    1091, 1092, 1093, 1094, 1108, 1109, 1110, 1111, 1112, 1113, 1114, 1115, 1116, 1117, 1118,
    1119, 1120, 1121, 1122, 1123, 1124, 1125, 1126, 1127, 1128, 1129, 1130, 1131, 1132, 1133};

// Listed in word order 1 to 14, so word n sits at table index n-1; only these entries carry a Send
// button id.
constexpr std::array<PmuValueInfo, kPmuCommandWords> kCommandWords = {{
    {"上电:", "F040", 1003, 1083},
    {"RSTN0:", "F060", 1004, 1105},
    {"RSTN1:", "F061", 1005, 1084},
    {"Config Finish:", "F6FF", 1007, 1095},
    {"Wake Up:", "F120", 1013, 1096},
    {"重配:", "9D54 9E22", 1104, 1097},
    {"Read_INT:", "F050", 1042, 1098},
    {"单帧采集:", "F340", 1044, 1099},
    {"单帧接收:", "FCFF", 1057, 1100},
    {"Restart:", "F8FF", 1043, 1103},
    {"Sleep:", "F2FF", 1015, 1106},
    {"下电:", "F041", 1016, 1107},
    {"多帧采集:", "F440", 1048, 1135},
    {"多帧接收:", "FCFF", 1134, 1136},
}};

// Command words fill indices 0 to 13 and register i goes to 14+i with Send id 0, the same layout
// PmuCommandWordIndex and PmuRegisterIndex compute.
constexpr std::array<PmuValueInfo, kPmuValueCount> MakeTable()
{
    std::array<PmuValueInfo, kPmuValueCount> table{};
    for (std::size_t i = 0; i < kCommandWords.size(); ++i)
        table[i] = kCommandWords[i];
    for (std::size_t i = 0; i < kPmuRegisters; ++i)
        table[kPmuCommandWords + i] = {kRegisterLabels[i], kRegisterDefaults[i], kRegisterEdits[i], 0};
    return table;
}
constexpr std::array<PmuValueInfo, kPmuValueCount> kTable = MakeTable();

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs, so any other whitespace stays in the text and later fails the hex
// check.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of a run of hex digits; -1 when a character is no hex digit.
long HexValue(std::string_view digits)
{
    // An empty run yields 0, not -1, so every caller checks the length first; callers pass at most
    // six digits, which fits in a long.
    long value = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// The label without its colon, to name a value in a box.
std::string_view Name(std::size_t index)
{
    // A register label such as "Reg07" has no colon and is returned unchanged.
    std::string_view label = kTable[index].label;
    if (label.ends_with(':'))
        label.remove_suffix(1);
    return label;
}

// Returns nullopt so that a page builder can refuse in a single return statement; the box text
// gives the name, the text as typed (untrimmed) and then the reason.
std::nullopt_t Refuse(std::string* error, std::size_t index, std::string_view text, std::string_view want)
{
    if (error != nullptr)
        *error = std::string(Name(index)) + "：“" + std::string(text) + "”" + std::string(want);
    return std::nullopt;
}

// Any of these characters would split a value or end the line when the file is read back by
// ParsePmuLine.
bool HasLineBreakOrComma(std::string_view text)
{
    return text.find_first_of(",\r\n") != std::string_view::npos;
}

}  // namespace

const std::array<PmuValueInfo, kPmuValueCount>& PmuValueTable() { return kTable; }

PmuTexts DefaultPmuSettings()
{
    PmuTexts texts;
    // Index i of the texts is index i of the table, so the defaults come out in canonical order.
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = kTable[i].defaultText;
    return texts;
}

void InitPmuSettings()
{
    PmuSettings = DefaultPmuSettings();
    PmuAutoLoadPending = 1;
}

std::optional<Page> PmuConfigPage(const PmuTexts& texts, std::string* error)
{
    // Register bytes start at offset 2, three per register, which makes 180 bytes in all.
    Page page = MakeCommandPage(kFamilyGeneral, kCmdPmuConfig);
    for (int reg = 1; reg <= kPmuRegisters; ++reg) {
        const std::size_t index = PmuRegisterIndex(reg);
        const std::string_view text = Trimmed(texts[index]);
        // The first bad register ends the build, and bytes already written for earlier registers
        // are thrown away with the page.
        if (text.size() != 6 || HexValue(text) < 0)
            return Refuse(error, index, texts[index], "不是6位十六进制数！");
        // Each pair of digits is one byte, high pair first: Reg01 "12AB34" gives page[2]=0x12,
        // page[3]=0xAB and page[4]=0x34, and Reg60 lands at page[179..181].
        for (std::size_t k = 0; k < 3; ++k)
            page[2 + 3 * static_cast<std::size_t>(reg - 1) + k] =
                static_cast<std::uint8_t>(HexValue(text.substr(2 * k, 2)));
    }
    return page;
}

std::optional<Page> PmuCommandWordPage(int word, std::string_view text, std::string* error)
{
    // Words are numbered from 1. An out-of-range number is refused with a plain message and not
    // with a named box text.
    if (word < 1 || word > kPmuCommandWords) {
        if (error != nullptr)
            *error = "command word " + std::to_string(word) + " does not exist";
        return std::nullopt;
    }
    const std::size_t index = PmuCommandWordIndex(word);
    std::string_view t = Trimmed(text);
    Page page;
    // Every byte not written below stays 0xFF.
    page.fill(0xFF);
    // Word 6 is checked before the "0x" stripping, so no prefix is accepted for it. The separator
    // may be any character HexDigitValue rejects.
    if (word == kPmuReconfigureWord) {
        // Two words of four digits, one separator between them.
        if (t.size() != 9 || HexDigitValue(t[4]) >= 0 || HexValue(t.substr(0, 4)) < 0 || HexValue(t.substr(5, 4)) < 0)
            return Refuse(error, index, text, "应为两组4位十六进制数，如“9D54 9E22”！");
        // For k=0 and 1 the bytes come from offsets 0 and 2; for k=2 and 3 the separator is
        // skipped and they come from 5 and 7, so "9D54 9E22" gives 9D 54 9E 22.
        for (std::size_t k = 0; k < 4; ++k)
            page[k] = static_cast<std::uint8_t>(HexValue(t.substr(k < 2 ? 2 * k : 2 * k + 1, 2)));
        return page;
    }
    // Only one prefix is stripped, and "0x" alone leaves an empty text that is refused below.
    if (t.starts_with("0x") || t.starts_with("0X"))
        t.remove_prefix(2);
    const long value = t.empty() || t.size() > 4 ? -1 : HexValue(t);
    if (value < 0)
        return Refuse(error, index, text, "不是4位以内的十六进制数！");
    // Four digits at most fit 16 bits: "F40" gives 0x0F40, high byte 0x0F first and then 0x40.
    PutBe16(&page[0], static_cast<std::uint16_t>(value));
    return page;
}

namespace {

bool SendAndReceive(ModuleLink& link, Prompter& prompter, const std::optional<Page>& page, const std::string& error,
                    bool imageMode, const std::function<void()>& receive)
{
    // A refused page only shows its box; the image mode is left alone.
    if (!page) {
        prompter.Message(error);
        return false;
    }
    // Any result other than 1 counts as a failure, and then neither the image mode nor the receive
    // is touched.
    if (link.SendPages(*page) != 1)
        return false;
    // The mode is set before receive runs, so the receive sees the mode that matches the page just
    // sent.
    link.SetImageMode(imageMode);
    receive();
    return true;
}

}  // namespace

bool SendPmuConfig(ModuleLink& link, Prompter& prompter, const PmuTexts& texts, const std::function<void()>& receive)
{
    std::string error;
    const std::optional<Page> page = PmuConfigPage(texts, &error);
    return SendAndReceive(link, prompter, page, error, false, receive);
}

bool SendPmuCommandWord(ModuleLink& link, Prompter& prompter, int word, std::string_view text,
                        const std::function<void()>& receive)
{
    std::string error;
    const std::optional<Page> page = PmuCommandWordPage(word, text, &error);
    // Only words 9 and 14 switch the image mode on; every other word and the register page switch
    // it off.
    const bool frame = word == kPmuFrameReceiveWord || word == kPmuMultiFrameReceiveWord;
    return SendAndReceive(link, prompter, page, error, frame, receive);
}

bool SendPmuConfig(ModuleLink& link, Prompter& prompter, const PmuTexts& texts, const ReceiveRequest& receive)
{
    // The lambda captures link and receive by reference, and it is invoked only inside
    // SendAndReceive during this call.
    return SendPmuConfig(link, prompter, texts, [&] { link.ReceivePages(receive); });
}

bool SendPmuCommandWord(ModuleLink& link, Prompter& prompter, int word, std::string_view text,
                        const ReceiveRequest& receive)
{
    return SendPmuCommandWord(link, prompter, word, text, [&] { link.ReceivePages(receive); });
}

std::string PmuFileLine(const PmuTexts& texts)
{
    // Every text, the last one included, is followed by a comma, with no line end: texts "A", "",
    // "B" begin the line "A,,B,".
    std::string line;
    for (const std::string& text : texts) {
        line += text;
        line += ',';
    }
    return line;
}

PmuTexts ParsePmuLine(std::string_view line)
{
    PmuTexts texts;
    for (std::string& text : texts) {
        // Each slot takes the text up to the next comma. For the line "A,B", texts[0] is "A" and
        // all the rest stay empty; "B" has no comma after it and is dropped, as is any value
        // beyond the 74th.
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            continue;  // no further value: empty, the line stays
        text = line.substr(0, comma);
        line.remove_prefix(comma + 1);
    }
    return texts;
}

namespace {

struct FileCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ReadPmuFile(const std::string& path, PmuTexts& texts, Prompter& prompter)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        prompter.Message(kTextPmuReadFailed);
        return false;
    }
    std::string line;
    // Only the first line is read. The length check comes before the append, so a line of exactly
    // kPmuLineLimit characters is accepted and only one more character is refused.
    for (int c; (c = std::fgetc(file.get())) != EOF && c != '\n';) {
        if (line.size() == kPmuLineLimit) {
            prompter.Message(std::string(kTextPmuReadFailed) + "\n" + path + "\n不是pmu配置文件（首行过长）");
            return false;
        }
        line += static_cast<char>(c);
    }
    if (std::ferror(file.get())) {
        prompter.Message(kTextPmuReadFailed);
        return false;
    }
    // Drops the '\r' that a CRLF line end leaves behind.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // texts is assigned only here, so every failure above leaves the caller's texts as they were.
    texts = ParsePmuLine(line);
    return true;
}

bool WritePmuFile(const std::string& path, const PmuTexts& texts, Prompter& prompter)
{
    // All texts are checked before anything is written, and only the first offending one is named.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (HasLineBreakOrComma(texts[i])) {
            std::string why;
            // Refuse is used here only to build the box text, and its nullopt is ignored.
            Refuse(&why, i, texts[i], "含有逗号或换行，不能保存！");
            prompter.Message(why);
            return false;
        }
    // A register configuration may not be typed again easily: write it
    // beside the target and rename it over the target once it is whole.
    const std::string line = PmuFileLine(texts);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    switch (WriteFileAtomically(path, std::span(bytes, line.size()))) {
    case FileWrite::Ok:
        return true;
    case FileWrite::CreateFailed:
        prompter.Message(kTextPmuCreateFailed);
        return false;
    case FileWrite::WriteFailed:
        // A write failure falls through to the shared write-failed box below.
        break;
    }
    prompter.Message(kTextPmuWriteFailed);
    return false;
}

std::optional<std::string> FirstPmuFile(std::string_view folder)
{
    // Returns the first match in the order FindFiles yields, skipping directories and dot entries.
    for (const FoundFile& found : FindFiles(std::string(folder) + "/*.pmu"))
        if (!found.isDirectory && !IsDotEntry(found.name))
            return found.path;
    return std::nullopt;
}

}  // namespace zel

/*
 * Keeps template slots in files and rebuilds the template store from them. Writes go through
 * WriteFileAtomically to the case-resolved path. Reads check the 32-bit size field at offset 1
 * against both the slot capacity and the bytes actually read before anything is copied into the
 * slot. ScanTemplateFiles both clears and loads the store, and RemoveAllTemplates runs its delete
 * mode and then its load mode once the user confirms.
 */
#include "template_store.h"


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "nocase_files.h"
#include "protocol.h"

namespace fs = std::filesystem;

namespace zel {

namespace {

constexpr const char* kOpenFailed = "template file open failed！";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void ReportDamaged(Prompter& prompter, const std::string& path, const std::string& why)
{
    prompter.Message("template file damaged！\n" + path + "\n" + why);
}

// A template cannot be captured again, so a crash or a full disk must never
// leave half a file: write a temporary file beside the target, flush it to
// disk and rename it over the target.
bool WriteTemplateFile(TemplateSlotSpan slot, const std::string& path, Prompter& prompter)
{
    const std::string target = ResolvePathNoCase(path);
    // The switch has no default, so any result other than Ok and CreateFailed ends in the
    // write-failed message below.
    switch (WriteFileAtomically(target, slot)) {
    case FileWrite::Ok:
        return true;
    case FileWrite::CreateFailed:
        prompter.Message(kOpenFailed);
        return false;
    case FileWrite::WriteFailed:
        break;
    }
    prompter.Message("template file write failed！\n" + target);
    return false;
}

// Reads at most one slot's worth of the file and checks the header against
// what was read before anything reaches the slot.
bool ReadTemplateFile(TemplateSlotSpan slot, const std::string& path, Prompter& prompter)
{
    const std::string source = ResolvePathNoCase(path);
    FilePtr file(std::fopen(source.c_str(), "rb"));
    if (!file) {
        prompter.Message(kOpenFailed);
        return false;
    }
    // At most one slot's worth is read, so a longer file loads only its first kTemplateSlotSize
    // bytes, and without an error.
    std::vector<std::uint8_t> data(kTemplateSlotSize);
    const std::size_t got = std::fread(data.data(), 1, data.size(), file.get());
    // ferror tells a read error apart from a short file, since fread reports both by returning
    // fewer bytes.
    if (std::ferror(file.get())) {
        prompter.Message("template file read failed！\n" + source);
        return false;
    }
    if (got < kTemplateHeaderSize) {
        ReportDamaged(prompter, source,
                      "the file holds " + std::to_string(got) + " bytes, too few for the template header");
        return false;
    }
    const std::uint32_t size = GetLe32(data.data() + 1);
    if (size > kMaxTemplateBytes) {
        ReportDamaged(prompter, source,
                      "template size " + std::to_string(size) + " is larger than a slot holds (" +
                          std::to_string(kMaxTemplateBytes) + " bytes)");
        return false;
    }
    // Here got is at least the header size, so the subtraction cannot wrap. For example, a size
    // field of 150 with only 100 bytes after the header is refused.
    if (size > got - kTemplateHeaderSize) {
        ReportDamaged(prompter, source,
                      "template size " + std::to_string(size) + " runs past the end of the file (" +
                          std::to_string(got) + " bytes)");
        return false;
    }
    // Only the bytes read are copied. The rest of the slot keeps what it held, which is 0xFF when
    // ScanTemplateFiles is loading.
    std::copy_n(data.begin(), got, slot.begin());
    return true;
}

// Deletes a template file; a read-only one is made writable first.
void DeleteTemplateFile(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    // Owner write permission is added only to a regular file, not to a link; failures here and in
    // remove are ignored.
    if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none)
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove(path, ec);
}

}  // namespace

std::string TemplateFileName(const std::string& folder, int index)
{
    char name[16];
    // Indexes below 10000 give four digits, so 7 gives "0007.dat"; the buffer fits any int.
    std::snprintf(name, sizeof name, "%04d.dat", index);
    return folder + name;
}

bool TemplateFileIo(TemplateSlotSpan slot, bool write, const std::string& path, Prompter& prompter)
{
    return write ? WriteTemplateFile(slot, path, prompter) : ReadTemplateFile(slot, path, prompter);
}

int ScanTemplateFiles(int mode, const std::string& folder, TemplateStoreSpan store, Prompter& prompter,
                      LogSink& log, std::vector<std::string>* slotFiles)
{
    // The fill comes first in both modes, so slots without a file read as 0xFF, and deleting also
    // empties the store.
    std::fill(store.begin(), store.end(), std::uint8_t{0xFF});
    if (slotFiles)
        slotFiles->clear();
    int count = 0;
    for (const FoundFile& file : FindFiles(folder + "*.dat")) {
        if (file.isDirectory || IsDotEntry(file.name))
            continue;
        if (mode != kScanLoad) {
            DeleteTemplateFile(file.path);
            continue;
        }
        // Files past the store's capacity are only logged, and the scan goes on so that each of
        // them gets its own line.
        if (count == kMaxTemplates) {
            log.Append("Template store full, file not loaded:" + file.path + "\r\n");
            continue;
        }
        const TemplateSlotSpan slot(store.data() + static_cast<std::size_t>(count) * kTemplateSlotSize,
                                    kTemplateSlotSize);
        // The first unreadable file ends the scan with -1; the files after it are neither loaded
        // nor listed in slotFiles.
        if (!TemplateFileIo(slot, false, file.path, prompter))
            return -1;
        if (slotFiles)
            slotFiles->push_back(file.path);
        ++count;
    }
    return count;
}

int NextFreeTemplateIndex(const std::string& folder)
{
    std::vector<bool> taken(10000, false);
    // Any entry of the name takes the index, a folder as well: no file could
    // be written there.
    for (const FoundFile& file : FindFiles(folder + "????.dat")) {
        int index = 0;
        bool digits = true;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = file.name[i];
            digits = digits && c >= '0' && c <= '9';
            index = index * 10 + (c - '0');
        }
        if (digits)
            taken[static_cast<std::size_t>(index)] = true;
    }
    // With 0000.dat, 0001.dat and 0003.dat present, the result is 2.
    const auto free = std::find(taken.begin(), taken.end(), false);
    return free == taken.end() ? -1 : static_cast<int>(free - taken.begin());
}

std::optional<int> RemoveAllTemplates(const std::string& folder, TemplateStoreSpan store, Prompter& prompter,
                                      LogSink& log)
{
    if (prompter.Message("Delete all templates,yes or no?", MsgButtons::YesNo) != MsgAnswer::Yes)
        return std::nullopt;
    ScanTemplateFiles(kScanDelete, folder, store, prompter, log);
    // The delete pass's count is ignored. The reload refills the store with 0xFF, and a -1 from it
    // shows as 0.
    return std::max(ScanTemplateFiles(kScanLoad, folder, store, prompter, log), 0);
}

std::string TemplateNumText(int count)
{
    char text[48];
    std::snprintf(text, sizeof text, "TemplateNum:%d/%d", std::max(count, 0), kMaxTemplates);
    return text;
}

std::string MaxTemplateText()
{
    char text[32];
    std::snprintf(text, sizeof text, "Max template:%d", kMaxTemplates);
    return text;
}

}  // namespace zel

// Template files and the template store. Every enrolled finger persists as
// one file of one template slot in the template folder; before each enrol or
// verify step the store is rebuilt from those files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_state.h"
#include "ui_api.h"

namespace zel {

using TemplateSlotSpan = std::span<std::uint8_t, kTemplateSlotSize>;
using TemplateStoreSpan = std::span<std::uint8_t, kTemplateStoreSize>;

// Modes of ScanTemplateFiles.
inline constexpr int kScanDelete = 1;
inline constexpr int kScanLoad = 2;

// "%s%04d.dat": the file of finger `index` in `folder` (which ends in "/").
std::string TemplateFileName(const std::string& folder, int index);

// Writes the whole slot to `path` (through a temporary file in the same
// folder, renamed over the target) or reads `path` into the slot. A file
// shorter than a slot fills only the start of the slot. A file that cannot be
// opened shows "template file open failed！"; a file whose header is cut off
// or whose size field exceeds 327,675 bytes or the file's length is refused
// with a message naming the file, leaving the slot untouched. Returns false on
// any failure.
bool TemplateFileIo(TemplateSlotSpan slot, bool write, const std::string& path, Prompter& prompter);

// Fills the whole store with 0xFF, then, in mode 2, loads the "*.dat" files of
// `folder` (sorted by name, case ignored) into consecutive slots and returns
// how many it loaded, or -1 when a file could not be read (the slots read so
// far stay loaded). Files beyond the sixth are left out with a log line. Any
// other mode deletes every "*.dat" file of the folder, read-only ones
// included, and returns 0.
// When `slotFiles` is given it receives the path of the file behind each
// loaded slot, so that a refreshed template goes back to its own file even
// when the names have gaps.
int ScanTemplateFiles(int mode, const std::string& folder, TemplateStoreSpan store, Prompter& prompter,
                      LogSink& log, std::vector<std::string>* slotFiles = nullptr);

// The lowest index whose file "%04d.dat" does not exist in `folder` (any
// case), so that a new finger never overwrites another one's file; -1 when
// all 10,000 names are taken.
int NextFreeTemplateIndex(const std::string& folder);

// The "Remove All Templates" button: asks "Delete all templates,yes or no?";
// on Yes deletes the template files, reloads the store and returns the new
// template count (0 when loading failed); on No returns nothing.
std::optional<int> RemoveAllTemplates(const std::string& folder, TemplateStoreSpan store, Prompter& prompter,
                                      LogSink& log);

// The texts of the template count labels: "TemplateNum:%d/%d" (a negative
// count shows as 0) and "Max template:%d".
std::string TemplateNumText(int count);
std::string MaxTemplateText();

}  // namespace zel

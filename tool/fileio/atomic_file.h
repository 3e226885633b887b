// Writing a file whole: the bytes go to a temporary file beside the target,
// are flushed to disk, and the temporary file is renamed over the target, so a
// crash or a full disk never leaves half a file behind. For what cannot be
// captured again: calibration tables, templates, register configurations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zel {

enum class FileWrite {
    Ok,
    CreateFailed,  // the temporary file could not be created
    WriteFailed,   // writing, flushing or renaming failed; the target is unchanged
};

FileWrite WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Files that belong together (the offset and gain tables of one calibration),
// all or nothing: every one is written to its temporary file before any is
// renamed, and each old file is kept under a second name (".old") until all
// the new ones are in place. A full disk, a folder that cannot be written or
// a rename that fails half-way (a folder in the way of a target) puts the old
// files back, removes the files that had no old one and leaves no temporary
// file. `failed` is the index of the file that could not be written or put in
// place, meaningful unless status is Ok; `restored` is false only when an old
// file could not be put back (it is then left under its ".old" name).
struct FileContent {
    std::filesystem::path path;
    std::span<const std::uint8_t> bytes;
};
struct FilesWrite {
    FileWrite status = FileWrite::Ok;
    std::size_t failed = 0;
    bool restored = true;
};
FilesWrite WriteFilesAtomically(std::span<const FileContent> files);

}  // namespace zel

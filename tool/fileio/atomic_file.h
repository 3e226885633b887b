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

// Files that belong together (the offset and gain tables of one calibration):
// every one is written to its temporary file before any is renamed, so a
// full disk or a folder that cannot be written leaves all the old files, never
// a new one beside an old one. `failed` is the index of the file that could
// not be written (its temporary file), meaningful unless status is Ok.
struct FileContent {
    std::filesystem::path path;
    std::span<const std::uint8_t> bytes;
};
struct FilesWrite {
    FileWrite status = FileWrite::Ok;
    std::size_t failed = 0;
};
FilesWrite WriteFilesAtomically(std::span<const FileContent> files);

}  // namespace zel

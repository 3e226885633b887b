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

}  // namespace zel

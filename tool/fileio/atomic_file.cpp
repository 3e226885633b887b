#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zel {

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::filesystem::path TempPath(const std::filesystem::path& path)
{
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

// Writes and flushes the temporary file of one target.
FileWrite WriteTemp(const FileContent& file)
{
    const std::filesystem::path temp = TempPath(file.path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return FileWrite::CreateFailed;
    bool ok = WriteAll(fd, file.bytes.data(), file.bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok ? FileWrite::Ok : FileWrite::WriteFailed;
}

}  // namespace

FilesWrite WriteFilesAtomically(std::span<const FileContent> files)
{
    std::error_code ec;
    auto removeTemps = [&](std::size_t upTo) {
        for (std::size_t k = 0; k < upTo; ++k)
            std::filesystem::remove(TempPath(files[k].path), ec);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileWrite r = WriteTemp(files[i]);
        if (r != FileWrite::Ok) {
            removeTemps(i + 1);
            return {r, i};
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::filesystem::rename(TempPath(files[i].path), files[i].path, ec);
        if (ec) {
            // Renames within one folder fail only when the folder itself
            // went wrong; what is left of the temporary files goes.
            for (std::size_t k = i; k < files.size(); ++k)
                std::filesystem::remove(TempPath(files[k].path), ec);
            return {FileWrite::WriteFailed, i};
        }
    }
    return {};
}

FileWrite WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    const FileContent file{path, bytes};
    return WriteFilesAtomically(std::span<const FileContent>(&file, 1)).status;
}

}  // namespace zel

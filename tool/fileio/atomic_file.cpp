#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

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

std::filesystem::path WithSuffix(const std::filesystem::path& path, const char* suffix)
{
    std::filesystem::path p = path;
    p += suffix;
    return p;
}

std::filesystem::path TempPath(const std::filesystem::path& path) { return WithSuffix(path, ".tmp"); }
std::filesystem::path KeptPath(const std::filesystem::path& path) { return WithSuffix(path, ".old"); }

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

// Where a target's old file is kept while a set of files is put in place: a
// second name for it, so the target never goes missing and can be put back
// with one rename.
enum class Kept { Nothing, Aside, Failed };

Kept KeepAside(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink)
        return Kept::Nothing;  // no old file (a folder in the way fails at its rename)
    const std::filesystem::path kept = KeptPath(path);
    // A name left over from an interrupted write; unlink() leaves a folder
    // of that name alone, and the link below then fails.
    ::unlink(kept.c_str());
    if (::link(path.c_str(), kept.c_str()) == 0)
        return Kept::Aside;
    // A file system without hard links: a copy does as well.
    if (std::filesystem::copy_file(path, kept, ec))
        return Kept::Aside;
    std::filesystem::remove(kept, ec);
    return Kept::Failed;
}

}  // namespace

FilesWrite WriteFilesAtomically(std::span<const FileContent> files)
{
    std::error_code ec;
    auto removeTemps = [&] {
        for (const FileContent& f : files)
            std::filesystem::remove(TempPath(f.path), ec);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileWrite r = WriteTemp(files[i]);
        if (r != FileWrite::Ok) {
            removeTemps();
            return {r, i};
        }
    }

    // With more than one file, each old file is kept under a second name
    // until every new one is in place, so a rename that fails half-way can
    // put the old set back.
    std::vector<Kept> kept(files.size(), Kept::Nothing);
    auto dropKept = [&] {
        for (std::size_t k = 0; k < files.size(); ++k)
            if (kept[k] == Kept::Aside)
                std::filesystem::remove(KeptPath(files[k].path), ec);
    };
    if (files.size() > 1)
        for (std::size_t i = 0; i < files.size(); ++i) {
            kept[i] = KeepAside(files[i].path);
            if (kept[i] == Kept::Failed) {
                kept[i] = Kept::Nothing;
                dropKept();
                removeTemps();
                return {FileWrite::WriteFailed, i};
            }
        }

    for (std::size_t i = 0; i < files.size(); ++i) {
        std::filesystem::rename(TempPath(files[i].path), files[i].path, ec);
        if (!ec)
            continue;
        // Back to the old set: each file already replaced gets its old one
        // back, or goes when it had none.
        FilesWrite result{FileWrite::WriteFailed, i, true};
        for (std::size_t k = 0; k < i; ++k) {
            std::error_code back;
            if (kept[k] == Kept::Aside)
                std::filesystem::rename(KeptPath(files[k].path), files[k].path, back);
            else
                std::filesystem::remove(files[k].path, back);
            if (back) {
                // The old file stays under its second name rather than lost.
                result.restored = false;
                kept[k] = Kept::Nothing;
            } else if (kept[k] == Kept::Aside) {
                kept[k] = Kept::Nothing;  // renamed back: nothing left to remove
            }
        }
        dropKept();
        removeTemps();
        return result;
    }
    dropKept();
    return {};
}

FileWrite WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    const FileContent file{path, bytes};
    return WriteFilesAtomically(std::span<const FileContent>(&file, 1)).status;
}

}  // namespace zel

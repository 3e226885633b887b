/*
 * Copies a folder tree into another folder and deletes the files of a tree. Both walks list
 * entries with FindFiles and recurse into sub-folders by their resolved paths.
 */
#include "folder_export.h"

#include <filesystem>
#include <system_error>

#include "nocase_files.h"

namespace fs = std::filesystem;

namespace zel {

bool IsPlainFolderName(std::string_view name)
{
    return !name.empty() && !IsDotEntry(name) && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool CopyFolderTree(const std::string& source, const std::string& target)
{
    std::error_code ec;
    fs::create_directory(target, ec);
    if (!fs::is_directory(target, ec))
        return false;
    bool ok = true;
    for (const FoundFile& entry : FindFiles(source + "/*.*")) {
        // FindFiles reports "." and ".." as directories, so without this skip each walk would
        // recurse into itself or its parent.
        if (IsDotEntry(entry.name))
            continue;
        const std::string to = target + "/" + entry.name;
        if (entry.isDirectory) {
            // The recursive call comes before "&& ok", so a failure already seen does not
            // short-circuit the copying of the remaining sub-folders.
            ok = CopyFolderTree(entry.path, to) && ok;
            continue;
        }
        fs::copy_file(entry.path, to, fs::copy_options::overwrite_existing, ec);
        ok = !ec && ok;
    }
    return ok;
}

void DeleteFolderFiles(const std::string& folder)
{
    for (const FoundFile& entry : FindFiles(folder + "/*.*")) {
        if (IsDotEntry(entry.name))
            continue;
        if (entry.isDirectory) {
            DeleteFolderFiles(entry.path);
            continue;
        }
        std::error_code ec;
        fs::remove(entry.path, ec);
    }
}

}  // namespace zel

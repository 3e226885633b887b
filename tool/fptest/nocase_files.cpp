/*
 * Handles file names without regard to case, on top of std::filesystem, by folding only ASCII A to
 * Z for equality, ordering and wildcard matching. ResolvePathNoCase rewrites each path component
 * to the spelling found on disk. FindFiles lists a resolved folder, filters it by wildcard and
 * sorts it with LessNoCase, so callers see the same order whatever order the directory returns.
 */
#include "nocase_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zel {

namespace {

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool LessNoCase(const std::string& a, const std::string& b)
{
    const bool folded = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                     [](char x, char y) { return FoldCase(x) < FoldCase(y); });
    // Only names equal ignoring case reach the byte comparison, which keeps the order strict for
    // sorting: "a" precedes "B", and "Abc" precedes "abc" because 'A' is below 'a'.
    if (folded || !EqualsNoCase(a, b))
        return folded;
    return a < b;  // same name in another case: a stable order all the same
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. An error gives
    // an unknown status, which counts as missing.
    return fs::exists(fs::symlink_status(path, ec));
}

// The entry of `folder` named `name` in another case, or "" when none.
std::string FindNameNoCase(const std::string& folder, std::string_view name)
{
    std::error_code ec;
    std::string best;
    // An empty folder means the current one, and a read error ends the scan with what was found so
    // far. Keeping the LessNoCase-smallest match makes the choice independent of directory order.
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (EqualsNoCase(entry, name) && (best.empty() || LessNoCase(entry, best)))
            best = std::move(entry);
    }
    return best;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

bool WildcardMatchNoCase(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*")
        pattern = "*";
    // Greedy match with one backtrack point: the last '*' seen.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // On a mismatch, the last '*' absorbs one more name character and matching resumes
            // after it. With "*.dat" and "a.b.dat" the first '.' fails on "b", so the star takes
            // "a.b" and ".dat" then matches.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string ResolvePathNoCase(std::string_view path)
{
    std::string out;
    std::size_t pos = 0;
    if (!path.empty() && path.front() == '/') {
        out.push_back('/');
        pos = 1;
    }
    bool resolving = true;
    while (true) {
        const std::size_t next = path.find('/', pos);
        std::string part(path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        // Here out is empty or ends in "/", so out + part is the path so far. Empty parts from
        // "//" or a trailing "/", and dot entries, pass through as given.
        if (resolving && !part.empty() && !IsDotEntry(part) && !Exists(out + part)) {
            std::string found = FindNameNoCase(out, part);
            if (found.empty())
                resolving = false;  // nothing below a missing folder can exist
            else
                part = std::move(found);
        }
        out += part;
        if (next == std::string_view::npos)
            break;
        out += '/';
        pos = next + 1;
    }
    return out;
}

std::vector<FoundFile> FindFiles(std::string_view pattern)
{
    const std::size_t slash = pattern.rfind('/');
    const std::string folder =
        slash == std::string_view::npos ? std::string() : ResolvePathNoCase(pattern.substr(0, slash + 1));
    const std::string_view namePattern = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);

    std::vector<FoundFile> found;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? "." : folder, ec);
    if (ec)
        return found;
    // directory_iterator never yields "." and "..", so they are added here, flagged as folders,
    // when the pattern matches them.
    for (const char* dot : {".", ".."}) {
        if (WildcardMatchNoCase(namePattern, dot))
            found.push_back({dot, folder + dot, true});
    }
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!WildcardMatchNoCase(namePattern, name))
            continue;
        std::error_code dirEc;
        // This test follows links, and an error counts the entry as a file.
        const bool isDir = it->is_directory(dirEc);
        found.push_back({name, folder + name, isDir});
    }
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return LessNoCase(a.name, b.name); });
    return found;
}

int CountMatchingFiles(std::string_view pattern) { return static_cast<int>(FindFiles(pattern).size()); }

}  // namespace zel

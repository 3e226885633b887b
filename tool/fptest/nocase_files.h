// File names the way the tool's users expect them: paths built with one
// spelling ("FPTest") reach the folder created with another ("FPTEST"), and
// wildcard scans ignore case and report their names sorted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

// ASCII case-insensitive comparison of two names.
bool EqualsNoCase(std::string_view a, std::string_view b);

// '*' matches any run of characters, '?' any one character; letters match
// regardless of case. "*.*" matches every name, also names without a dot.
bool WildcardMatchNoCase(std::string_view pattern, std::string_view name);

// Walks the path from its start; each component that does not exist as
// spelled is replaced by the existing entry of the same name in another case
// (the first in sorted order when several). From the first component that
// matches nothing on, the rest of the path stays as given.
std::string ResolvePathNoCase(std::string_view path);

struct FoundFile {
    std::string name;  // as stored on disk
    std::string path;  // the resolved folder + name
    bool isDirectory = false;
};

// The entries of the pattern's folder whose names match the pattern's last
// component, sorted by name ignoring case. "." and ".." are reported when the
// pattern matches them, as the folder search of the original platform did.
// A missing folder gives no entries.
std::vector<FoundFile> FindFiles(std::string_view pattern);

// The number of entries FindFiles reports for the pattern, directories and
// dot entries included; 0 when nothing matches or the folder does not exist.
int CountMatchingFiles(std::string_view pattern);

// "." or "..".
bool IsDotEntry(std::string_view name);

}  // namespace zel

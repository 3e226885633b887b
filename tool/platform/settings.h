// The recent-file list of four entries, kept in the application's settings
// (QSettings) under "Recent File List" as File1..File4.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

namespace zel::ui {

class RecentFileList {
public:
    static constexpr int kSize = 4;

    // organisation and application name the user's settings; a non-empty
    // file keeps them in that INI file instead (tests).
    RecentFileList(std::string_view organisation, std::string_view application, std::string_view file = {});
    ~RecentFileList();

    const std::vector<std::string>& Files() const { return files_; }
    // Puts path at the top (moving it if listed) and drops what falls off the end.
    void Add(std::string_view path);
    void Remove(std::size_t index);
    void Load();
    void Save();

private:
    std::unique_ptr<QSettings> store_;
    std::vector<std::string> files_;
};

}  // namespace zel::ui

// The export of the test folder: everything the bench wrote under it is
// copied into a named folder under "Finger" and then removed from the test
// folder, whose folders stay.
#pragma once

#include <string>
#include <string_view>

namespace zel {

inline constexpr std::string_view kMsgExportNameEmpty = "文件夹不能为空！";
inline constexpr std::string_view kMsgExportNameInvalid = "文件夹名称无效，请输入一个文件夹名！";
inline constexpr std::string_view kMsgExportCopyFailed = "导出失败，测试文件夹中的文件未删除！";
inline constexpr std::string_view kMsgExportDone = "Export successfully!";

// A name the export may use: one plain folder name, without a path
// separator, not "." or "..", not empty.
bool IsPlainFolderName(std::string_view name);

// Creates `target` (an existing one is fine) and copies every file of
// `source` into it, overwriting, and every sub-folder the same way. Goes on
// after a failure; true only when every folder was created and every file
// copied.
bool CopyFolderTree(const std::string& source, const std::string& target);

// Deletes every file of `folder` and of its sub-folders; the folders stay.
void DeleteFolderFiles(const std::string& folder);

}  // namespace zel

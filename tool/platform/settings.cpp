/*
 * Keeps up to kSize recent paths in memory, newest first, and stores them as File1 onward in a
 * "Recent File List" group of QSettings. That is either the user's settings or an INI file. Add
 * and Remove change only memory; nothing is written until Save.
 */
#include "settings.h"

#include "text.h"

#include <QSettings>

#include <algorithm>

namespace zel::ui {

namespace {
constexpr char kSection[] = "Recent File List";
}

RecentFileList::RecentFileList(std::string_view organisation, std::string_view application, std::string_view file)
    : store_(file.empty() ? std::make_unique<QSettings>(ToQ(organisation), ToQ(application))
                          : std::make_unique<QSettings>(ToQ(file), QSettings::IniFormat))
{
    Load();
}

RecentFileList::~RecentFileList() = default;

void RecentFileList::Add(std::string_view path)
{
    if (path.empty())
        return;
    // Example: with a,b,c,d, Add("c") gives c,a,b,d; a later Add("e") gives e,c,a,b and drops d.
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    files_.insert(files_.begin(), std::string(path));
    if (files_.size() > kSize)
        files_.resize(kSize);
}

void RecentFileList::Remove(std::size_t index)
{
    if (index < files_.size())
        files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RecentFileList::Load()
{
    files_.clear();
    store_->beginGroup(QLatin1String(kSection));
    for (int i = 1; i <= kSize; ++i) {
        const QString path = store_->value(QStringLiteral("File%1").arg(i)).toString();
        // A stored list is outside data: skip empty and repeated entries.
        if (!path.isEmpty() && std::find(files_.begin(), files_.end(), FromQ(path)) == files_.end())
            files_.push_back(FromQ(path));
    }
    store_->endGroup();
}

void RecentFileList::Save()
{
    store_->beginGroup(QLatin1String(kSection));
    // An empty key removes every entry of the group, so a shorter list leaves no stale FileN
    // behind.
    store_->remove(QString());
    for (std::size_t i = 0; i < files_.size(); ++i)
        store_->setValue(QStringLiteral("File%1").arg(i + 1), ToQ(files_[i]));
    store_->endGroup();
    store_->sync();
}

}  // namespace zel::ui

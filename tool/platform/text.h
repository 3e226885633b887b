// UTF-8 std::string <-> QString, used inside the platform layer only.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace zel::ui {

inline QString ToQ(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string FromQ(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace zel::ui

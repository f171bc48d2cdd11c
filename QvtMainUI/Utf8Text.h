// The console's texts on screen: the UTF-8 it keeps as the QString a widget
// shows.
#pragma once

#include <QString>

#include <string_view>

namespace Qvt {

inline QString Utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace Qvt

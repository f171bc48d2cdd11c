// The form of a stored path where the system shows it to a person. Stored
// paths (image lists, the registry, control files) keep Windows syntax,
// "Z:\home\用户\加密盘.QVT"; on Linux the user named that file
// "/home/用户/加密盘.QVT" and reads it so in every list, panel, box, progress
// line and title. Only the display changes: what is stored stays.
#pragma once

#include <string>
#include <string_view>

namespace Qvt::Text {

// The Linux path of a stored Windows path, both UTF-8; the path as given
// when it has no Linux form (a drive letter with no mapping, a name the
// code page cannot hold).
std::string ShownPath(std::string_view windowsPath);

} // namespace Qvt::Text

// The names the archive dialogs show: a member's name or a program's path is
// code page 936 in Windows form, shown as UTF-8. The file-name part is taken
// after decoding, since the second byte of a character can be 0x5C, the
// backslash.
#pragma once

#include <string>
#include <string_view>

namespace Qvt {

// What follows the last '\', '/' or ':' of `cp936Path`, as UTF-8; a byte
// that does not decode shows as U+FFFD. Empty when memory runs out.
std::string FSFileNamePart(std::string_view cp936Path);

} // namespace Qvt

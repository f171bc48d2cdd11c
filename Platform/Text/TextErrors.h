// The Win32 error numbers that text and path conversion report as the system
// word of an error pair, under the program code -99994 (a text could not be
// converted or a path has no form on the other side) or -99980 (the caller's
// buffer is too small).
#pragma once

#include <cstdint>

namespace Qvt::Text {

enum EWin32Error : uint32_t {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_BAD_NETPATH = 53,
    ERROR_INVALID_NAME = 123,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_NO_UNICODE_TRANSLATION = 1113,
};

} // namespace Qvt::Text

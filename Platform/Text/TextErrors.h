// The Win32 error numbers that text and path conversion report as the system
// word of an error pair, under the program code -99994 (a text could not be
// converted or a path has no form on the other side) or -99980 (the caller's
// buffer is too small). They are the Win32 stand-in's numbers.
#pragma once

#include "Base/ErrorState.h"
#include "Base/Win32Error.h"

namespace Qvt::Text {

using Win32::ERROR_BAD_NETPATH;
using Win32::ERROR_FILE_NOT_FOUND;
using Win32::ERROR_FILENAME_EXCED_RANGE;
using Win32::ERROR_INVALID_NAME;
using Win32::ERROR_NO_UNICODE_TRANSLATION;
using Win32::ERROR_PATH_NOT_FOUND;

// What a conversion into a caller's buffer reports when its result does not fit.
inline constexpr CErrorState kBufferTooSmall{eQvtError_BufferTooSmall, ERROR_FILENAME_EXCED_RANGE};

} // namespace Qvt::Text

// Inside the stand-in: the Linux path a call on a Windows path works on, and
// the error a failed call on it reports.
#pragma once

#include <string>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// The Linux path of a Windows path (code page 936), or the Win32 error of a
// path with no Linux form: ERROR_INVALID_PARAMETER for null, else the
// conversion's reason (ERROR_INVALID_NAME, ERROR_NO_UNICODE_TRANSLATION, ...).
DWORD HostPath(LPCSTR windowsPath, std::string& hostPath);

// The Win32 error for a call on `host` that failed with the errno `error`;
// for a name that is not there ERROR_PATH_NOT_FOUND when its folder is
// missing too, else ERROR_FILE_NOT_FOUND.
DWORD ErrorOf(int error, const std::string& host);

} // namespace Qvt::Win32

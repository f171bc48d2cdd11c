// The calling thread's last Win32 error, and the one table that turns a POSIX
// errno into the Win32 error Windows reports for the same failure.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

DWORD GetLastError();
void SetLastError(DWORD error);

// The Win32 error for a POSIX errno (0 gives 0); an errno with no row gives
// ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int error);

// Sets the last error from `error` and answers FALSE, for the failure paths
// of the calls that answer a BOOL.
BOOL FailWithErrno(int error);
BOOL FailWith(DWORD error);

} // namespace Qvt::Win32

// The loaded program's own file, as GetModuleFileNameA gives it: the Windows
// form (code page 936) of the running executable's Linux path, so that code
// looking for files beside the program finds them the way it did.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace Qvt::Win32 {

// For a null module, the full Windows path of the running program. Returns
// the number of bytes written without the terminating NUL. A buffer that is
// too small receives as much as fits with a NUL, the call returns `size` and
// the last error is ERROR_INSUFFICIENT_BUFFER. Only the program itself is
// known: any other module fails with ERROR_MOD_NOT_FOUND (0 returned); so
// does a program path with no Windows form (the conversion's reason).
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

} // namespace Qvt::Win32

// The Win32 module call the core makes to find the running program's own
// folder: the program's path in its Windows form (code page 936).
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace Qvt::Win32 {

// The path of `module`; only null, the running program, is known here
// (others: 0 with ERROR_MOD_NOT_FOUND). Answers the path's length and writes
// it with its NUL. A buffer too small gets the path cut to `size` - 1 bytes
// and a NUL, and the answer is `size` with ERROR_INSUFFICIENT_BUFFER. A path
// with no Windows form: 0 with the conversion's reason.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

} // namespace Qvt::Win32

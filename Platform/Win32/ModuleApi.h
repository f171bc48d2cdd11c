// The Win32 module calls: the running program's own path in its Windows form
// (code page 936), and the libraries a program loads at run time by path and
// calls by ordinal or name.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// An entry point of a loaded library; callers cast it to its own type.
using FARPROC = void (*)();

// The path of `module`; only null, the running program, is known here
// (others: 0 with ERROR_MOD_NOT_FOUND). Answers the path's length and writes
// it with its NUL. A buffer too small gets the path cut to `size` - 1 bytes
// and a NUL, and the answer is `size` with ERROR_INSUFFICIENT_BUFFER. A path
// with no Windows form: 0 with the conversion's reason.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Loads the shared library at `fileName`, a stored path (code page 936,
// Windows syntax) that names its folder: a bare name is never looked up on a
// search path. Null on failure: ERROR_MOD_NOT_FOUND for a bare name or a
// missing file, ERROR_BAD_EXE_FORMAT for a file that is no library, the
// conversion's reason for a path with no Linux form.
HMODULE LoadLibraryA(LPCSTR fileName);

// Unloads a library that LoadLibraryA loaded. FALSE for a null module.
BOOL FreeLibrary(HMODULE module);

// The entry point `procName` of `module`: a name, or an ordinal n below
// 0x10000 in the pointer's place (MAKEINTRESOURCEA(n)), which an ELF library
// "Name.dll" exports as the C symbol "Name_Ordinal_<n>". Null with
// ERROR_PROC_NOT_FOUND when the library lacks it.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

} // namespace Qvt::Win32

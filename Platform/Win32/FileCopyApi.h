// CopyFileA: a file's bytes copied to another name through the Win32 file
// calls (so share modes hold), with its access rights and last-write time.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Copies the file `existingFileName` to `newFileName`: its data, its
// permission bits (CopyFileSecurityA) and its last-write time. With
// `failIfExists` an existing target fails the call with
// ERROR_FILE_EXISTS; otherwise it is replaced, unless it is read-only
// (ERROR_ACCESS_DENIED). A folder as source fails with ERROR_ACCESS_DENIED.
// A copy that fails once the target was opened removes the target, so no
// half-written file stays; the last error is the failure's.
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);

} // namespace Qvt::Win32

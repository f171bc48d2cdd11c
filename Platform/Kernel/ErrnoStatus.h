// Inside the stand-in: the one table that turns a POSIX errno into the NT
// status the platform reports for the same failure (the Win32 stand-in keeps
// its own table for Win32 errors).
#pragma once

#include "Platform/Kernel/NtStatus.h"

namespace Nt::detail {

// 0 gives STATUS_SUCCESS; an errno with no row gives STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromErrno(int error);

} // namespace Nt::detail

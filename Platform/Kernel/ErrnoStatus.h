// Inside the stand-in: the one table that turns a POSIX errno into the NT
// status the platform reports for the same failure (the Win32 stand-in keeps
// its own table for Win32 errors).
#pragma once

#include "Platform/Kernel/NtStatus.h"

namespace Nt::detail {

// 0 gives STATUS_SUCCESS; an errno with no row gives STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromErrno(int error);

// The status of a device node's open that failed with `error`: a node, or a
// device behind it, that has gone is a device that does not exist.
NTSTATUS StatusOfNodeOpen(int error);

} // namespace Nt::detail

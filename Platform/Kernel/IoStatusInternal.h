// Inside the stand-in: how a Zw call ends, its status and byte count in the
// caller's I/O status block and the status as its answer.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt::detail {

inline NTSTATUS Complete(PIO_STATUS_BLOCK ioStatusBlock, NTSTATUS status, ULONG_PTR information)
{
    ioStatusBlock->Status = status;
    ioStatusBlock->Information = information;
    return status;
}

} // namespace Nt::detail

// Kernel handles: files, registry keys and threads are reached through
// handles of one kernel handle table, closed with ZwClose. Handle values are
// never reused, so a stale handle fails instead of reaching another object.
#pragma once

#include <cstddef>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// STATUS_INVALID_HANDLE for a handle that is not open. Below dispatch level.
NTSTATUS ZwClose(HANDLE handle);

// Waits on the object behind a handle (a thread: until it has ended) as
// KeWaitForSingleObject does. STATUS_OBJECT_TYPE_MISMATCH for an object that
// cannot be waited on.
NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

} // namespace Nt

namespace Nt::Host {

// Open kernel handles, for tests that check nothing leaks.
size_t OpenHandleCount();

} // namespace Nt::Host

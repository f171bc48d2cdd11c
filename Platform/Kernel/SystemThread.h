// System threads and the current thread. A system thread runs its start
// routine at passive level in the system process and ends when the routine
// returns or calls PsTerminateSystemThread; its handle, like every kernel
// handle, is closed with ZwClose, and waiting on it (ZwWaitForSingleObject)
// waits until the thread has ended.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

struct KTHREAD;
using PKTHREAD = KTHREAD*;

using PKSTART_ROUTINE = void (*)(PVOID startContext);

struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = STANDARD_RIGHTS_ALL | SYNCHRONIZE | 0x3FF;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;

// Below dispatch level only. `processHandle` must be null (the system
// process) and `objectAttributes` null. STATUS_INSUFFICIENT_RESOURCES when
// the host cannot start a thread.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);

// Ends the calling system thread with `exitStatus` and does not return. On a
// thread that is no system thread it answers STATUS_INVALID_PARAMETER.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

PKTHREAD KeGetCurrentThread();
// Threads start at priority 8. Answers the old priority. A thread that moves
// itself into the real-time range (LOW_REALTIME_PRIORITY and above) gets a
// larger share of the processors than normal threads where the process may
// raise a thread, and gives it back when it leaves the range.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

} // namespace Nt

namespace Nt::Host {

// System threads that have not yet ended, for tests that check a driver
// leaves none behind.
uint32_t SystemThreadCount();

} // namespace Nt::Host

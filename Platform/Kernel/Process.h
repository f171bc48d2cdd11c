// Processes as the kernel sees them. A request runs in the thread of the
// process that sent it, so a driver asks PsGetCurrentProcessId whose request
// it serves; the host sets the answer around each request it carries into
// the kernel. Threads that act for no one (system threads, the host's own)
// belong to the System process.
//
// The host enters each process that talks to a driver: an id never used
// again while the host lives, the credentials it had when it connected
// (what impersonating it takes on), and its own handle table, in which the
// handles its requests carry are looked up. A driver opens a process by id
// (ZwOpenProcess) only while it has not exited.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/SystemThread.h"

namespace Nt {

class CKernelObject;

inline constexpr ULONG kSystemProcessId = 4;

inline constexpr ACCESS_MASK PROCESS_ALL_ACCESS = STANDARD_RIGHTS_ALL | SYNCHRONIZE | 0xFFFF;
inline constexpr NTSTATUS STATUS_INVALID_CID = MakeStatus(0xC000000B);

HANDLE PsGetCurrentProcessId();

// A kernel handle to the process `clientId->UniqueProcess` names.
// STATUS_INVALID_CID when no such process is running. Below dispatch level.
NTSTATUS ZwOpenProcess(PHANDLE processHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                       PCLIENT_ID clientId);

} // namespace Nt

namespace Nt::Host {

// Who a process runs as: its uid, its gid and its supplementary groups.
struct SCredentials {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
};

// Enters a process; answers its id (never 0, never the System process's,
// never one used before).
ULONG CreateProcess(const SCredentials& credentials);
// The process has exited: its handles close, and opening it fails.
void ExitProcess(ULONG processId);
// The credentials a running process entered with; false for one that is not
// running (the System process among them).
bool ProcessCredentials(ULONG processId, SCredentials& credentials);

// The user the machine itself (the System process, the host) runs as.
uint32_t MachineUid();

// A user handle in the process's own table for `object`; null for a process
// that is not running.
HANDLE InsertProcessHandle(ULONG processId, std::shared_ptr<CKernelObject> object);
// The same under a handle value the process chose; false when the process
// is not running or the value is taken.
bool InsertProcessHandleAs(ULONG processId, HANDLE handle, std::shared_ptr<CKernelObject> object);
// Closes a handle of the process's table (nothing for one that is not open).
void CloseProcessHandle(ULONG processId, HANDLE handle);

// For the life of the object the calling thread acts for `processId`;
// afterwards for whom it acted before.
class CProcessScope {
public:
    explicit CProcessScope(ULONG processId);
    ~CProcessScope();
    CProcessScope(const CProcessScope&) = delete;
    CProcessScope& operator=(const CProcessScope&) = delete;

private:
    ULONG mPrevious;
};

inline ULONG CurrentProcessId()
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

} // namespace Nt::Host

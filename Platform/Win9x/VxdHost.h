// The host's and the tests' side of the VxD services of Vxd.h and of the
// I/O supervisor's device blocks: DeviceIoControl calls to the SCSI port VxD
// as VWIN32 delivers them, their completions, the modules the VxD loader
// holds and frees, the ring-0 event handles user mode makes, the block
// devices that DOS ejects, and the DCBs. Calls of these services are logged
// with the VMM calls (Win9xHost.h) under their names, where planted failures
// reach them too. Driver code never includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Kernel/UserMemory.h"
#include "Platform/Win9x/Ios.h"
#include "Platform/Win9x/Vxd.h"

namespace W9x::Host {

// ---- The SCSI port VxD --------------------------------------------------

// Whether Get_DDB finds it (until Reset).
void SetScsiPortVxdPresent(bool present);

// The port VxD's own control procedure: open and close answer 0, other
// DeviceIoControl calls 50 (not supported), other messages 0; each call is
// noted.
CONTROL_RESULT ScsiPortOwnControl(uint32_t message, DIOCPARAMETERS* parameters);
struct SPortControlCall {
    uint32_t message;
    uint32_t code;

    bool operator==(const SPortControlCall&) const = default;
};
std::vector<SPortControlCall> PortControlCalls();

// A DeviceIoControl call to "\\.\SCSIPORT" as VWIN32 delivers it: a call
// with an OVERLAPPED gets a new completion token in its Internal field; the
// port VxD's control procedure in force receives W32_DEVICEIOCONTROL under
// the ring-0 lock (taken here), with the input and output buffers
// registered in `buffers` (a table of the caller's own, which may name
// more) as the calling thread's user memory.
CONTROL_RESULT SendDeviceIoControl(DIOCPARAMETERS& parameters, Nt::Host::CUserBufferTable* buffers = nullptr);
// Whether the call with this token has been completed; waits up to
// `milliseconds` of real time for it.
bool WaitForCompletion(uintptr_t token, uint32_t milliseconds);
// Waits without limit for the call with this token to be completed, and
// forgets the token (the caller's overlapped call has ended).
void AwaitCompletion(uintptr_t token);
// Completions of tokens VWIN32 never gave, or gave and saw completed.
uint32_t UnknownCompletions();

// ---- The VxD loader -----------------------------------------------------

// A module the loader holds, whose entry point is `entryPoint`.
HPEMODULE LoadModule(void* entryPoint);
// Frees the module as the loader does, through _PELDR_FreeModule and the
// hooks on it (needs no ring-0 lock; takes it). What the loader's own
// handler found when the call reached it.
struct SFreedModule {
    HPEMODULE module;
    uint32_t serviceHooks;    // hooks still on _PELDR_FreeModule
    uint32_t fileSystemHooks; // hooks still on the file system's chain
};
uint32_t FreeModule(HPEMODULE module);
std::vector<SFreedModule> FreedModules();

// ---- VWIN32 events ------------------------------------------------------

// A ring-0 handle of the eventfd (which the table duplicates), as
// OpenVxDHandle makes one of a Win32 event.
VXDHANDLE OpenVxDHandle(int eventFd);

// ---- Block devices ------------------------------------------------------

// DOS's block-device request (int 21h 0x440D) with this CX is refused with
// `error` until Reset.
void RefuseBlockRequest(uint16_t cx, uint16_t error);
// The drives (1 for A:) DOS ejected through the storage stand-in.
std::vector<uint32_t> EjectedDrives();

// ---- Device blocks ------------------------------------------------------

// Builds the supervisor's DCBs anew from the storage stand-in's lettered
// units (a physical DCB each, and for a disk a logical one with its letter,
// whether a medium is in it or not) and the drive map's letters (a fixed
// disk each). It asks the units through SCSI: call it without the ring-0
// lock.
void RebuildDcbs();
// A test's own block, kept across rebuilds after the built ones; it lives
// until Reset.
DCB* AddDcb(const DCB& dcb);
// The rebuilds made so far (a re-enumeration makes one when its rescan is
// done).
uint32_t DcbRebuilds();
// The next service request of this function fails.
void FailNextIosRequest(uint16_t function);

} // namespace W9x::Host

// A test seam for the failure paths of the named-object, mapping, event and
// security calls: a test makes the next call of one chosen function fail
// with a chosen Win32 error, so that every caller's error branch can be
// reached without starving the machine.
//
// The injected failure comes before the call does anything, except for the
// two calls that give something back (UnmapViewOfFile and CloseHandle): they
// still unmap or close, then report the failure, so that a test leaks
// nothing. One pending failure per function, process-wide.
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

enum class EWin32Call : uint8_t {
    CreateMutexA,
    ReleaseMutex,
    CreateEventA,
    SetEvent,
    ResetEvent,
    WaitForSingleObject, // also WaitForSingleObjectEx
    WaitForMultipleObjects,
    CreateFileMappingA,
    OpenFileMappingA,
    MapViewOfFile,
    UnmapViewOfFile,
    CloseHandle,
    AllocateAndInitializeSid,
    SetEntriesInAclA,
    InitializeSecurityDescriptor,
    SetSecurityDescriptorDacl,
    LocalAlloc,
    Count
};

// The next call of `call` fails with `error` (not 0); 0 withdraws a pending
// failure.
void FailNextCallForTesting(EWin32Call call, DWORD error);

// For the calls themselves: takes the pending failure of `call`, if any.
// Answers its error, or 0 when none is pending.
DWORD TakeInjectedFailure(EWin32Call call);

} // namespace Qvt::Win32

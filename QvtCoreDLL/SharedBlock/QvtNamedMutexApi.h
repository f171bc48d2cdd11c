// The core's exports for the system's named mutexes, the cross-process locks
// around the driver, the ASPI access, the image database and the shared
// block, and the programs' single-instance checks. Each export that can fail
// writes its error pair to the record its first argument points to.
#pragma once

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"

namespace Qvt {

// How long every user of the system's mutexes waits, and the single-instance
// checks.
inline constexpr Win32::DWORD kQvtMutexWaitMilliseconds = 10000;
inline constexpr Win32::DWORD kQvtInstanceWaitMilliseconds = 250;

// Creates the named mutex (the caller adds "Global\" where needed), not
// owned; on the NT family with a descriptor that gives everyone all access
// and an inheritable handle. An existing mutex of that name is opened: that
// is success, and the last error is then ERROR_ALREADY_EXISTS (183).
// Failure: {-99924, system error}; `mutex` is written only by the creation.
void QvtCreateNamedMutex(CErrorState* error, const char* name, Win32::HANDLE* mutex);

// {0, 0} once the mutex is acquired, also when a thread or process that ended
// owning it left it abandoned; {0, 258} on a time-out; {0, system error} when
// the wait failed. A null handle is a programming error.
void QvtWaitNamedMutex(CErrorState* error, Win32::HANDLE handle, Win32::DWORD milliseconds);

// {0, system error} when the release failed (288: not the owner).
void QvtReleaseNamedMutex(CErrorState* error, Win32::HANDLE handle);

// Closes the handle; true on success.
bool QvtCloseSyncHandle(Win32::HANDLE handle);

} // namespace Qvt

// Unnamed Win32 events and the wait on several of them at once.
//
// An event is an eventfd, so that a descriptor can stand for it where the
// system hands an event to another process (the driver's notice event goes
// to the driver host over its socket). A manual-reset event stays signalled
// until ResetEvent; an auto-reset event lets one wait through and resets.
// Named events are not made here: no program shares one by name.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A name (not empty) fails with ERROR_NOT_SUPPORTED.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits at most `milliseconds` (INFINITE: no limit) until one of the events
// is signalled and answers WAIT_OBJECT_0 plus its index; when several are,
// the lowest index wins (and only that auto-reset event is reset).
// WAIT_TIMEOUT, or WAIT_FAILED with the last error: ERROR_INVALID_PARAMETER
// for no handles or more than MAXIMUM_WAIT_OBJECTS, ERROR_INVALID_HANDLE for
// a handle that is not open, ERROR_NOT_SUPPORTED for a handle that is not an
// event or for `waitAll`.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The eventfd behind an event handle (it stays the event's: not to be
// closed), or -1 with ERROR_INVALID_HANDLE.
int EventDescriptor(HANDLE event);

} // namespace Qvt::Win32

// Unnamed Win32 mutexes and semaphores, and the wait on a handle.
//
// A mutex is recursive for its owning thread. A thread that ends while it owns
// a mutex leaves it abandoned: the next wait obtains it and answers
// WAIT_ABANDONED. A semaphore counts from 0 up to its maximum.
#pragma once

#include "Platform/Win32/Win32Error.h"
#include "Platform/Win32/Win32Types.h"

namespace Qvt::Win32 {

// Results of the waits; WAIT_TIMEOUT is in Win32Error.h.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Named objects are not made here: a name fails with ERROR_NOT_SUPPORTED.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* securityAttributes, BOOL initialOwner, LPCSTR name);

// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Counts from `initialCount` up to `maximumCount` (at least 1).
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* securityAttributes, LONG initialCount,
                        LONG maximumCount, LPCSTR name);

// FALSE with ERROR_TOO_MANY_POSTS, the count unchanged, when the release would
// pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, PLONG previousCount);

// Waits at most `milliseconds` (INFINITE: no limit). WAIT_OBJECT_0,
// WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error set. There
// are no asynchronous procedure calls, so `alertable` changes nothing.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

} // namespace Qvt::Win32

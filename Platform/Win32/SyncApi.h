// Win32 mutexes, unnamed and named, unnamed semaphores, and the wait on a
// handle.
//
// A mutex is recursive for its owning thread. A thread that ends while it owns
// a mutex leaves it abandoned: the next wait obtains it and answers
// WAIT_ABANDONED. A named mutex is shared with every process that opens the
// same name (NamedObjectFile.h has the namespaces and the files behind them),
// so a process that ends while owning it abandons it too. A semaphore counts
// from 0 up to its maximum.
#pragma once

#include "Base/Win32Error.h"
#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Results of the waits; WAIT_TIMEOUT is in Win32Error.h.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Without a name (null or empty) the mutex is this process's own. With one,
// an existing mutex of that name is opened (last error ERROR_ALREADY_EXISTS,
// `initialOwner` ignored), else a new one is made (last error 0). Names are
// case-sensitive and shared with the file mappings: a name that a mapping
// holds fails with ERROR_INVALID_HANDLE. "Global\" names are machine-wide;
// from Windows 2000 on other names are the user's own, before it every name
// is machine-wide. A new mutex is open to every user when the security
// attributes grant Everyone all access to it (SecurityApi.h), else to its
// creator only: another user's open fails with ERROR_ACCESS_DENIED. Over 260
// characters: ERROR_FILENAME_EXCED_RANGE. Handles do not survive exec.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* securityAttributes, BOOL initialOwner, LPCSTR name);

// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Counts from `initialCount` up to `maximumCount` (at least 1). Named
// semaphores are not made: a name fails with ERROR_NOT_SUPPORTED.
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* securityAttributes, LONG initialCount,
                        LONG maximumCount, LPCSTR name);

// FALSE with ERROR_TOO_MANY_POSTS, the count unchanged, when the release would
// pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, PLONG previousCount);

// Waits at most `milliseconds` (INFINITE: no limit). WAIT_OBJECT_0,
// WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error set. There
// are no asynchronous procedure calls, so `alertable` changes nothing. Events
// and the wait on several of them: EventApi.h.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Suspends the calling thread for `milliseconds`.
void Sleep(DWORD milliseconds);

} // namespace Qvt::Win32

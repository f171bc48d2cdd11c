// Windows' share modes over POSIX files. Each open of a regular file holds OFD
// read locks on marker bytes far past any data: one per access it has (read,
// write, delete) and one per sharing it refuses. A new open first tests the
// markers that would conflict with it, then sets its own; both happen under an
// exclusive flock on the file, so two opens in any two processes see each
// other. Closing the descriptor drops its markers.
//
// The Win32 file calls and the kernel stand-in's file calls share these
// markers, so an image opened in one is guarded against the other.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Access rights and sharing bits, as CreateFileA and the NT file calls take them.
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_EXECUTE = 0x0020;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_READ = 0x80000000;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Whether an access mask reads, writes or deletes, as the sharing rule counts it.
bool AccessReads(DWORD access);
bool AccessWrites(DWORD access);
bool AccessDeletes(DWORD access);

// Holds the exclusive flock under which share markers are tested and set.
class CShareLock {
public:
    explicit CShareLock(int fd);
    ~CShareLock();
    CShareLock(const CShareLock&) = delete;
    CShareLock& operator=(const CShareLock&) = delete;

    // 0, or the Win32 error of taking the lock.
    DWORD Error() const { return mError; }

private:
    int mFd;
    DWORD mError;
};

// With the share lock held on `fd`: ERROR_SUCCESS when no other open of the
// file conflicts with an open of `access` and `share`, ERROR_SHARING_VIOLATION
// when one does, or the error of the test.
DWORD TestShareAccess(int fd, DWORD access, DWORD share);

// With the share lock held on `fd` (an open descriptor with read access): sets
// the markers of an open of `access` and `share` on it.
DWORD SetShareMarkers(int fd, DWORD access, DWORD share);

// Takes the share lock, tests and sets the markers of `fd`, which was opened
// through `hostPath`. Answers ERROR_FILE_NOT_FOUND when a delete or move took
// the path away from the file meanwhile: the caller opens the path again.
DWORD AcquireShareAccess(int fd, const char* hostPath, DWORD access, DWORD share);

} // namespace Qvt::Win32

/*
 * Emulates Windows share modes on host files with open-file-description locks. Each open holds
 * shared one-byte locks ("markers") far past any data: one for each right it uses and one for each
 * sharing it refuses. A new open then tests the opposite markers held by other opens.
 * AcquireShareAccess runs that test and the marking under an exclusive flock on the file, so two
 * opens cannot both pass the test before either marks. It also confirms the path still names the
 * opened file. The markers belong to the open description, so they go away when it closes.
 */
#include "Platform/Win32/ShareAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "Base/LastError.h"
#include "Base/Win32Error.h"

namespace Qvt::Win32 {
namespace {

// Markers lie at 4 EiB, where no file holds data.
constexpr off_t kMarkerBase = off_t{1} << 62;

// Each value is a byte offset above kMarkerBase: kHasRead sits at the base, kDeniesDelete five
// bytes above it.
enum Marker : off_t {
    kHasRead,
    kHasWrite,
    kHasDelete,
    kDeniesRead,
    kDeniesWrite,
    kDeniesDelete,
};

struct Rights {
    bool read, write, del;
};

Rights AccessOf(DWORD access)
{
    // Execute rights count as reading, so an execute-only open sets and tests the read markers.
    return {AccessReads(access), AccessWrites(access), AccessDeletes(access)};
}

Rights RefusedSharingOf(DWORD share)
{
    return {!(share & FILE_SHARE_READ), !(share & FILE_SHARE_WRITE), !(share & FILE_SHARE_DELETE)};
}

// Whether another open description holds a lock on the marker.
DWORD MarkerHeld(int fd, Marker marker, bool& held)
{
    struct flock lock = {};
    // Testing with a write lock makes any lock, including the shared locks HoldMarker takes, count
    // as held. Locks of this same open description never conflict, so an open's own markers do not
    // block it.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return Win32ErrorFromErrno(errno);
    held = lock.l_type != F_UNLCK;
    return ERROR_SUCCESS;
}

DWORD HoldMarker(int fd, Marker marker)
{
    struct flock lock = {};
    // Shared locks let many opens hold the same marker at once; F_OFD_SETLK does not wait.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

} // namespace

bool AccessReads(DWORD access)
{
    return access & (FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL);
}

bool AccessWrites(DWORD access)
{
    return access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL);
}

bool AccessDeletes(DWORD access)
{
    return access & (DELETE | GENERIC_ALL);
}

CShareLock::CShareLock(int fd) : mFd(fd), mError(ERROR_SUCCESS)
{
    // A wait broken by a signal is retried. Any other failure is kept in mError, and the lock is
    // then not held.
    while (::flock(mFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            mError = Win32ErrorFromErrno(errno);
            break;
        }
    }
}

CShareLock::~CShareLock()
{
    // Unlocks only when the constructor actually took the lock.
    if (mError == ERROR_SUCCESS)
        ::flock(mFd, LOCK_UN);
}

DWORD TestShareAccess(int fd, DWORD access, DWORD share)
{
    // The new open conflicts with an open that refuses what it wants to do,
    // and with an open that does what it refuses to share.
    const Rights wants = AccessOf(access);
    const Rights refuses = RefusedSharingOf(share);
    const struct {
        bool applies;
        Marker marker;
    } tests[] = {
        {wants.read, kDeniesRead},     {wants.write, kDeniesWrite}, {wants.del, kDeniesDelete},
        {refuses.read, kHasRead},      {refuses.write, kHasWrite},  {refuses.del, kHasDelete},
    };
    for (const auto& test : tests) {
        if (!test.applies)
            continue;
        bool held = false;
        if (DWORD error = MarkerHeld(fd, test.marker, held))
            return error;
        if (held)
            return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
}

DWORD SetShareMarkers(int fd, DWORD access, DWORD share)
{
    const Rights has = AccessOf(access);
    const Rights refuses = RefusedSharingOf(share);
    const struct {
        bool applies;
        Marker marker;
    } markers[] = {
        {has.read, kHasRead},         {has.write, kHasWrite},         {has.del, kHasDelete},
        {refuses.read, kDeniesRead},  {refuses.write, kDeniesWrite},  {refuses.del, kDeniesDelete},
    };
    for (const auto& m : markers) {
        if (!m.applies)
            continue;
        if (DWORD error = HoldMarker(fd, m.marker))
            return error;
    }
    return ERROR_SUCCESS;
}

DWORD AcquireShareAccess(int fd, const char* hostPath, DWORD access, DWORD share)
{
    CShareLock lock(fd);
    if (lock.Error())
        return lock.Error();
    // A delete or move that held the lock before us may have taken the name
    // away from the file we opened; then this open comes after it.
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0)
        return Win32ErrorFromErrno(errno);
    // If a delete or move changed the name meanwhile, the open is treated as lost.
    if (::stat(hostPath, &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
        return ERROR_FILE_NOT_FOUND;
    // Testing before marking, both inside the lock, lets the first open that passes make any later
    // conflicting open fail.
    if (DWORD error = TestShareAccess(fd, access, share))
        return error;
    return SetShareMarkers(fd, access, share);
}

} // namespace Qvt::Win32

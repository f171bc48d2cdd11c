/*
 * Keeps a per-thread last Win32 error and maps POSIX errno values to Win32 errors:
 * Win32ErrorFromErrno scans a fixed table, and FailWithErrno and FailWith store the result through
 * SetLastError so a failing call sets the error and returns FALSE in one step.
 */
#include "Base/LastError.h"

#include <cerrno>

#include "Base/Win32Error.h"

namespace Qvt::Win32 {
namespace {

// Each thread sees only the errors its own calls set, starting at ERROR_SUCCESS.
thread_local DWORD tLastError = ERROR_SUCCESS;

struct ErrnoRow {
    int error;
    DWORD win32;
};

// What Windows answers for the failure each errno stands for. EEXIST is the
// answer of a create; a move onto an existing name reports ERROR_ALREADY_EXISTS
// instead (MoveFileA).
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EIO, ERROR_IO_DEVICE},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOTTY, ERROR_INVALID_FUNCTION},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},
    {EFAULT, ERROR_NOACCESS},
    {EPIPE, ERROR_BROKEN_PIPE},
};

} // namespace

DWORD GetLastError()
{
    return tLastError;
}

void SetLastError(DWORD error)
{
    tLastError = error;
}

DWORD Win32ErrorFromErrno(int error)
{
    // Zero is answered before the scan, so the table needs no row for it.
    if (error == 0)
        return ERROR_SUCCESS;
    // The first row with a matching errno wins; several errnos may share one Win32 error.
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.error == error)
            return row.win32;
    }
    return ERROR_GEN_FAILURE;
}

BOOL FailWithErrno(int error)
{
    // An errno of 0 still answers FALSE, with the last error set to ERROR_SUCCESS.
    return FailWith(Win32ErrorFromErrno(error));
}

BOOL FailWith(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace Qvt::Win32

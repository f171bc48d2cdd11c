/*
 * Turns a POSIX errno into an NT status by searching a fixed table of pairs, answering
 * STATUS_SUCCESS for 0 and STATUS_UNSUCCESSFUL for any errno with no row; a second entry point
 * first gives the errors of a failed device-node open a meaning of their own.
 */
#include "Platform/Kernel/ErrnoStatus.h"

#include <cerrno>

namespace Nt::detail {
namespace {

// Several errno values share one status (EACCES and EPERM both give access denied), so the table
// is read only from errno to status.
struct SErrnoRow {
    int error;
    NTSTATUS status;
};

// ENOENT is the answer for a missing last name; callers that can tell a
// missing folder answer STATUS_OBJECT_PATH_NOT_FOUND instead.
constexpr SErrnoRow kErrnoTable[] = {
    {ENOENT, STATUS_OBJECT_NAME_NOT_FOUND},
    {ENOTDIR, STATUS_OBJECT_PATH_NOT_FOUND},
    {EACCES, STATUS_ACCESS_DENIED},
    {EPERM, STATUS_ACCESS_DENIED},
    {EISDIR, STATUS_FILE_IS_A_DIRECTORY},
    {EEXIST, STATUS_OBJECT_NAME_COLLISION},
    {ENOSPC, STATUS_DISK_FULL},
    {EDQUOT, STATUS_DISK_QUOTA_EXCEEDED},
    {EFBIG, STATUS_FILE_TOO_LARGE},
    {EROFS, STATUS_MEDIA_WRITE_PROTECTED},
    {ENAMETOOLONG, STATUS_NAME_TOO_LONG},
    {ELOOP, STATUS_REPARSE_POINT_NOT_RESOLVED},
    {EXDEV, STATUS_NOT_SAME_DEVICE},
    {EINVAL, STATUS_INVALID_PARAMETER},
    {EIO, STATUS_IO_DEVICE_ERROR},
    {EBADF, STATUS_INVALID_HANDLE},
    {ENOMEM, STATUS_INSUFFICIENT_RESOURCES},
    {EAGAIN, STATUS_INSUFFICIENT_RESOURCES},
    {EMFILE, STATUS_TOO_MANY_OPENED_FILES},
    {ENFILE, STATUS_TOO_MANY_OPENED_FILES},
    {ENOTEMPTY, STATUS_DIRECTORY_NOT_EMPTY},
    {EBUSY, STATUS_DEVICE_BUSY},
    {ETXTBSY, STATUS_SHARING_VIOLATION},
    {ENOTSUP, STATUS_NOT_SUPPORTED},
    {ENOTTY, STATUS_INVALID_DEVICE_REQUEST},
    {ENOSYS, STATUS_NOT_IMPLEMENTED},
    {ENXIO, STATUS_NO_SUCH_DEVICE},
    {ENODEV, STATUS_NO_SUCH_DEVICE},
    {EFAULT, STATUS_ACCESS_VIOLATION},
    {EPIPE, STATUS_PIPE_BROKEN},
};

} // namespace

// Answers the status of the first row whose errno matches; for example EISDIR gives
// STATUS_FILE_IS_A_DIRECTORY and EHOSTDOWN, having no row, gives STATUS_UNSUCCESSFUL.
NTSTATUS StatusFromErrno(int error)
{
    if (error == 0)
        return STATUS_SUCCESS;
    for (const SErrnoRow& row : kErrnoTable) {
        if (row.error == error)
            return row.status;
    }
    return STATUS_UNSUCCESSFUL;
}

// ENOENT, ENODEV and ENXIO all become STATUS_NO_SUCH_DEVICE here, where the table alone would give
// STATUS_OBJECT_NAME_NOT_FOUND for ENOENT; every other errno takes the table's answer.
NTSTATUS StatusOfNodeOpen(int error)
{
    return error == ENOENT || error == ENODEV || error == ENXIO ? STATUS_NO_SUCH_DEVICE : StatusFromErrno(error);
}

} // namespace Nt::detail

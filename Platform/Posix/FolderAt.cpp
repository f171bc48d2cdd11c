/*
 * Wraps the *at system calls so that each step of a walk resolves a single name against a held
 * folder descriptor, with links refused or left unfollowed. Holds are O_PATH descriptors that
 * serve only as the base of later calls. Calls that hand back a descriptor report a failed open
 * through Held, and CreateFileAt sets the error itself for each check it makes after opening.
 */
#include "Platform/Posix/FolderAt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Qvt::Posix {
namespace {

// Reads errno at once, before anything else can change it; a negative fd still becomes a
// CUniqueFd, which callers test with Valid.
CUniqueFd Held(int fd, int& error)
{
    if (fd < 0)
        error = errno;
    return CUniqueFd(fd);
}

} // namespace

CUniqueFd HoldFolder(const std::string& path, int& error)
{
    return Held(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), error);
}

CUniqueFd HoldSameFolder(int folder, int& error)
{
    // A new close-on-exec descriptor number for the same open folder, so each walk can close its
    // own hold.
    return Held(::fcntl(folder, F_DUPFD_CLOEXEC, 0), error);
}

CUniqueFd HoldFolderAt(int folder, const std::string& name, int& error)
{
    // O_NOFOLLOW together with O_DIRECTORY refuses a link or a non-folder at `name` rather than
    // resolving through it.
    return Held(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
}

int MakeFolderAt(int folder, const std::string& name)
{
    // The umask narrows 0777; errno is read right after the call.
    return ::mkdirat(folder, name.c_str(), 0777) == 0 ? 0 : errno;
}

EEntryKind EntryKindAt(int folder, const std::string& name)
{
    struct stat status {};
    // Any failure to look, whether absent or unreadable, maps to Missing.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EEntryKind::Missing;
    return S_ISLNK(status.st_mode)   ? EEntryKind::Link
           : S_ISREG(status.st_mode) ? EEntryKind::Regular
           : S_ISDIR(status.st_mode) ? EEntryKind::Folder
                                     : EEntryKind::Other;
}

CUniqueFd CreateFileAt(int folder, const std::string& name, int& error)
{
    // A file made by this call is empty and regular already: nothing to
    // check or cut (a cut of a file just made would also have ext4 write it
    // out when it closes).
    const int made = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Success with O_EXCL means a fresh empty regular file; any failure but EEXIST leaves through
    // Held with its errno.
    if (made >= 0 || errno != EEXIST)
        return Held(made, error);
    // The name is taken, so it is reopened without O_EXCL; O_NONBLOCK keeps a FIFO without a
    // reader from making the open wait, and O_CREAT covers the name vanishing between the two
    // opens.
    CUniqueFd file =
        Held(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666), error);
    if (!file.Valid())
        return file;
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        error = errno;
        return CUniqueFd();
    }
    // fstat on the descriptor checks what was actually opened, not what the name points at now;
    // the descriptor closes as `file` goes out of scope.
    if (!S_ISREG(status.st_mode)) {
        error = EACCES;
        return CUniqueFd();
    }
    // The cut comes only after the check, so a device is never truncated; F_SETFL 0 clears
    // O_NONBLOCK for ordinary blocking writes.
    if (::ftruncate(file.Get(), 0) != 0 || ::fcntl(file.Get(), F_SETFL, 0) != 0) {
        error = errno;
        return CUniqueFd();
    }
    return file;
}

bool SetModificationTime(int folder, const char* name, const timespec& time)
{
    // The first entry (access time) is UTIME_OMIT, so only the second, the modification time,
    // changes.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return name == nullptr ? ::futimens(folder, times) == 0
                           : ::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

int RemoveWritePermissions(int fd)
{
    struct stat status {};
    // The mask 07555 keeps the special bits and every read and execute bit and drops the write
    // bits: 0644 becomes 0444, 0775 becomes 0555.
    if (::fstat(fd, &status) != 0 || ::fchmod(fd, status.st_mode & 07555) != 0)
        return errno;
    return 0;
}

} // namespace Qvt::Posix

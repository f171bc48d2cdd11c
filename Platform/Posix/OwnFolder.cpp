/*
 * Opens folders one name at a time below a held parent with O_NOFOLLOW and O_DIRECTORY, making
 * them when missing. HoldOwnFolderAt checks the opened descriptor for this user's ownership and no
 * group or other write, and with reclaim renames a refused entry aside and tries once more.
 * HoldSharedFolderAt makes or opens without that check. MakeAt sets the mode by fchmod on the
 * opened folder, so the umask cannot change it.
 */
#include "Platform/Posix/OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Qvt::Posix {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

CUniqueFd OpenAt(int parent, const std::string& name, int& error)
{
    const int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0)
        error = errno;
    return CUniqueFd(fd);
}

// Checking the descriptor rather than the name judges exactly the folder that was opened.
bool IsOwnAndClosed(int folder)
{
    struct stat status {};
    return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the folder and opens it; EEXIST when the name was taken meanwhile.
CUniqueFd MakeAt(int parent, const std::string& name, mode_t mode, int& error)
{
    // Created as 0700 so the umask cannot widen it; fchmod then sets `mode` exactly.
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        error = errno;
        return {};
    }
    CUniqueFd folder = OpenAt(parent, name, error);
    // When OpenAt fails after the mkdir, its error is kept and an invalid descriptor returned.
    if (folder.Valid() && ::fchmod(folder.Get(), mode) != 0) {
        error = errno;
        return {};
    }
    return folder;
}

} // namespace

CUniqueFd HoldOwnFolderAt(int parent, const std::string& name, mode_t mode, bool reclaim, int& error)
{
    // Two rounds at most: what another user placed goes aside once.
    for (int round = 0; round < 2; ++round) {
        error = 0;
        CUniqueFd folder = OpenAt(parent, name, error);
        // Only ENOENT leads to making; EEXIST from a concurrent maker goes round again to open
        // what is there.
        if (!folder.Valid() && error == ENOENT) {
            folder = MakeAt(parent, name, mode, error);
            if (!folder.Valid() && error == EEXIST)
                continue;
        }
        if (folder.Valid() && IsOwnAndClosed(folder.Get()))
            return folder;
        // A folder failing the check, a link (ELOOP) or a non-folder (ENOTDIR) become EPERM; any
        // other error is returned, whatever reclaim says.
        if (folder.Valid() || error == ELOOP || error == ENOTDIR)
            error = EPERM;
        if (!reclaim || error != EPERM)
            return {};
        // Name "a" under pid 1234 gives "a.foreign-1234"; renameat moves the entry itself without
        // following a link, and the next round makes a fresh folder.
        const std::string aside = name + ".foreign-" + std::to_string(::getpid());
        if (::renameat(parent, name.c_str(), parent, aside.c_str()) != 0) {
            error = errno;
            return {};
        }
    }
    // Reached when the second round is refused too, or its mkdir again met EEXIST.
    error = EPERM;
    return {};
}

CUniqueFd OpenFolder(const std::string& path, int& error)
{
    // No O_NOFOLLOW: links along the path and at its end are followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        error = errno;
    return CUniqueFd(fd);
}

CUniqueFd HoldSharedFolderAt(int parent, const std::string& name, mode_t mode, int& error)
{
    CUniqueFd folder = OpenAt(parent, name, error);
    if (!folder.Valid() && error == ENOENT) {
        folder = MakeAt(parent, name, mode, error);
        // Another process made it meanwhile; what is there is opened, with no ownership check.
        if (!folder.Valid() && error == EEXIST)
            folder = OpenAt(parent, name, error);
    }
    return folder;
}

} // namespace Qvt::Posix

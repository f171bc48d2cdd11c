/*
 * Checks the state root for a host run as root, makes run/, and takes the one-host-per-root lock.
 * The lock is an exclusive, non-blocking flock on a file, which then gets this process's pid
 * written into it.
 */
#include "Platform/Host/HostStateRoot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Platform/Posix/OwnFolder.h"
#include "Platform/Win32/HostSocket.h"

namespace Nt::Host {
namespace {

// The folders of a state root that decide what a root host does, and
// whether all may write the folder when it has the sticky bit.
struct STrustedFolder {
    const char* name; // empty: the state root itself
    bool sharedWithSticky;
};
constexpr STrustedFolder kTrustedFolders[] = {
    {"", false}, {"registry", false}, {"config", false}, {"simcd", false}, {"drives", false}, {"run", true},
};

// Formats the permission bits, sticky and set-id included, as four octal digits, so 01777 gives
// "1777".
std::string Mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

std::string StateRootDistrust(const std::string& root)
{
    // Only a host run as root checks the folders; any other host gets an empty answer at once.
    if (::geteuid() != 0)
        return {};
    for (const STrustedFolder& folder : kTrustedFolders) {
        const std::string path = *folder.name != 0 ? root + "/" + folder.name : root;
        struct stat status {};
        // The state root's own path is the administrator's choice; inside
        // it a link is never taken.
        const int got = *folder.name != 0 ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
        if (got != 0) {
            // A missing folder inside the state root passes, but a missing state root fails.
            if (errno == ENOENT && *folder.name != 0)
                continue; // the host makes it, as root's
            return "cannot look at " + path + ": " + std::strerror(errno);
        }
        if (!S_ISDIR(status.st_mode))
            return "refusing the state root: " + path + " is not a folder";
        if (status.st_uid != 0)
            return "refusing the state root: " + path + " is owned by uid " + std::to_string(status.st_uid) +
                   ", not by root";
        const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Group or others writing is refused unless the folder is run/ and has the sticky bit:
        // run/ at 1777 passes, while config/ at 0775 fails with "mode 0775".
        if (othersWrite && !(folder.sharedWithSticky && (status.st_mode & S_ISVTX) != 0))
            return "refusing the state root: " + path + " may be written by its group or others (mode " +
                   Mode(status.st_mode) + ")";
    }
    return {};
}

bool PrepareRunFolder(const std::string& root)
{
    int error = 0;
    const Qvt::Posix::CUniqueFd folder = Qvt::Posix::OpenFolder(root, error);
    return folder.Valid() && Qvt::Posix::HoldSharedFolderAt(folder.Get(), "run", 01777, error).Valid();
}

int TakeHostLock(const std::string& root, std::string& failure)
{
    const std::string path = Qvt::Win32::Wire::HostLockPath(root);
    const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        failure = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat status {};
    // The file must be a regular file owned by this process's user, and fchmod sets 0600 even when
    // the file was already there with another mode.
    if (::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        ::fchmod(lock, 0600) != 0) {
        ::close(lock);
        failure = "the lock file " + path + " is not the host's own";
        return -1;
    }
    // LOCK_NB makes a second host fail at once instead of waiting; the lock lasts as long as the
    // returned descriptor stays open.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        failure = "another host serves " + root;
        return -1;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first means "123\n" written over a previous host's "12345\n" does not leave
    // "123\n5\n".
    if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(lock);
        failure = "cannot write the lock file " + path;
        return -1;
    }
    return lock;
}

} // namespace Nt::Host

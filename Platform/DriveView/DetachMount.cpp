#include "Platform/DriveView/DetachMount.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace Qvt::DriveView {

// Root detaches the mount itself; a user who may not asks FUSE's own helper
// (which detaches only the user's own mounts), the path one argument that
// no shell reads.
void DetachMount(const std::string& path)
{
    if (::umount2(path.c_str(), MNT_DETACH) == 0 || errno != EPERM)
        return;
    char program[] = "fusermount3";
    char options[] = "-uqz";
    std::string target = path;
    char* const argv[] = {program, options, target.data(), nullptr};
    pid_t helper = -1;
    if (::posix_spawnp(&helper, program, nullptr, nullptr, argv, environ) != 0)
        return;
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace Qvt::DriveView

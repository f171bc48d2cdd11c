#include "Platform/DriveView/DetachMount.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace Qvt::DriveView {
namespace {

// FUSE's own helper detaches a mount of the caller's, the path one
// argument that no shell reads.
void DetachThroughHelper(const std::string& path)
{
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

} // namespace

// Root detaches the mount itself; a user who may not asks the helper.
void DetachMount(const std::string& path)
{
    if (::umount2(path.c_str(), MNT_DETACH) == 0 || errno != EPERM)
        return;
    DetachThroughHelper(path);
}

void DetachMountAt(int folder, const std::string& name, const std::string& path)
{
    // The descriptor's link in /proc leads to the very folder it holds.
    const std::string held = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    if (::umount2(held.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0 || errno != EPERM)
        return;
    DetachThroughHelper(path);
}

} // namespace Qvt::DriveView

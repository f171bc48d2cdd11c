#include "Platform/DriveView/ViewMounts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/DriveView/ViewProtocol.h"

#include "Platform/Posix/FuseConfig.h"
#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/Posix/UniqueFd.h"

extern char** environ;

namespace Qvt::DriveView {
namespace {

using Posix::CUniqueFd;

// The descriptor the helper sends the mount's /dev/fuse descriptor over.
constexpr int kHelperDescriptor = 3;

// The mount point, made when missing and opened without following a link,
// given to the mount's user alone.
CUniqueFd PrepareMountPoint(int folder, const SViewMount& mount, int& error)
{
    CUniqueFd point;
    if (mount.folder) {
        if (::mkdirat(folder, mount.name.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return {};
        }
        point.Reset(::openat(folder, mount.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        point.Reset(::openat(folder, mount.name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             0600));
    }
    struct stat status {};
    if (!point.Valid() || ::fstat(point.Get(), &status) != 0) {
        error = errno;
        return {};
    }
    if (mount.folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        error = EEXIST;
        return {};
    }
    // A user's own host makes the point its own already (and may not give
    // it to a group the user is not in).
    if ((status.st_uid != mount.uid || status.st_gid != mount.gid) &&
        ::fchown(point.Get(), mount.uid, mount.gid) != 0 && ::geteuid() == 0) {
        error = errno;
        return {};
    }
    if (::fchmod(point.Get(), mount.folder ? 0700 : 0600) != 0) {
        error = errno;
        return {};
    }
    return point;
}

// A mount point as the mount table writes it: space, tab, line feed and
// backslash as three octal digits after a backslash.
std::string Unescaped(const std::string& field)
{
    std::string plain;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                plain += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        plain += field[i];
    }
    return plain;
}

// Widens the read-ahead of the FUSE mount newest at `path` to the view's
// (kViewReadAhead), so that the kernel reads a file read sequentially in
// requests that large. The mount is found in the mount table, not by a look
// at it, which would wait for the view that has not started yet. Only root
// may; where it cannot, the kernel's own read-ahead stays.
void WidenReadAhead(const std::string& given)
{
    // The table names the point by its real path; its folder is resolved,
    // never the point, whose look would wait for the view as well.
    const size_t slash = given.rfind('/');
    char* folder = slash == std::string::npos ? nullptr : ::realpath(given.substr(0, slash).c_str(), nullptr);
    if (folder == nullptr)
        return;
    const std::string path = std::string(folder) + given.substr(slash);
    std::free(folder);
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::string device;
    while (std::getline(table, line)) {
        // "id parent major:minor root mount-point ..."
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (fields >> id >> parent >> numbers >> root >> point && Unescaped(point) == path)
            device = numbers;
    }
    if (device.empty())
        return;
    std::ofstream("/sys/class/bdi/" + device + "/read_ahead_kb") << kViewReadAhead / 1024 << '\n';
}

// Root's own mount, on the mount point the descriptor holds.
int MountDirectly(int point, const SViewMount& mount, int& error)
{
    CUniqueFd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!fuse.Valid()) {
        error = errno;
        return -1;
    }
    char options[160];
    std::snprintf(options, sizeof options, "fd=%d,rootmode=%o,user_id=%u,group_id=%u,default_permissions%s",
                  fuse.Get(), static_cast<unsigned>(mount.folder ? S_IFDIR : S_IFREG),
                  static_cast<unsigned>(mount.uid), static_cast<unsigned>(mount.gid),
                  mount.allowOther ? ",allow_other" : "");
    const std::string target = "/proc/self/fd/" + std::to_string(point);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (mount.readOnly ? MS_RDONLY : 0);
    if (::mount(mount.source.c_str(), target.c_str(), "fuse.qvtarken", flags, options) != 0) {
        error = errno;
        return -1;
    }
    WidenReadAhead(mount.path);
    return fuse.Release();
}

// A user's mount: FUSE's helper mounts it and sends back the descriptor
// that serves it, as the library would have it do.
int MountThroughHelper(const SViewMount& mount, int& error)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = errno;
        return -1;
    }
    CUniqueFd ours(pair[0]);
    CUniqueFd theirs(pair[1]);
    std::string options = "fsname=" + mount.source + ",subtype=qvtarken,default_permissions";
    // Root's own tools (sudo mount -o loop on the volume file) reach the
    // user's mount where FUSE's configuration lets users allow others; the
    // modes the view gives keep everyone else out.
    if (Posix::FuseLetsUsersAllowOthers())
        options += ",allow_root";
    if (mount.readOnly)
        options += ",ro";
    std::string program = "fusermount3";
    std::string dashO = "-o";
    std::string ends = "--";
    std::string target = mount.path;
    char* const argv[] = {program.data(), dashO.data(), options.data(), ends.data(), target.data(), nullptr};
    // The helper's own variable comes first, where it is found first.
    std::string channel = "_FUSE_COMMFD=" + std::to_string(kHelperDescriptor);
    std::vector<char*> envp{channel.data()};
    for (char** entry = environ; *entry != nullptr; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    // dup2 onto another number clears close-on-exec there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), kHelperDescriptor);
    pid_t helper = -1;
    const int spawned = ::posix_spawnp(&helper, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    theirs.Reset();
    if (spawned != 0) {
        error = spawned;
        return -1;
    }
    // One byte, with the descriptor riding on it; nothing when it failed.
    char byte = 0;
    int fuse = -1;
    size_t count = 0;
    if (Posix::ReceiveAllWithFds(ours.Get(), &byte, 1, &fuse, 1, count) != 0 || count != 1)
        fuse = -1;
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    if (fuse < 0)
        error = EACCES;
    return fuse;
}

} // namespace

int MountViewAt(int folder, const SViewMount& mount, int& error)
{
    error = 0;
    const CUniqueFd point = PrepareMountPoint(folder, mount, error);
    if (!point.Valid())
        return -1;
    return ::geteuid() == 0 ? MountDirectly(point.Get(), mount, error) : MountThroughHelper(mount, error);
}

} // namespace Qvt::DriveView

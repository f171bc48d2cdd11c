#include "Platform/Host/HostStop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Posix/UniqueFd.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/HostSocket.h"

namespace Nt::Host {
namespace {

using Qvt::Posix::CUniqueFd;

constexpr char kSocketName[] = "qvtarken.sock";
constexpr char kLockName[] = "qvtarken.lock";

int Fail(const std::string& text)
{
    std::fprintf(stderr, "qvtarken: %s\n", text.c_str());
    return 1;
}

// A connection to the socket that `node` (an O_PATH descriptor of it) is:
// the descriptor, or -1 and the errno. The kernel's name of the descriptor
// leads to that very socket, whatever the path now names.
CUniqueFd Connect(int node, int& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", node);
    CUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid() || ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        return {};
    }
    return socket;
}

// The pid the lock file names; -1 when it names none.
pid_t LockedPid(int lock)
{
    char text[32] = {};
    const ssize_t got = ::pread(lock, text, sizeof text - 1, 0);
    if (got <= 0)
        return -1;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && (*end == '\n' || *end == 0) && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

} // namespace

int StopHost(const std::string& root, int timeoutSeconds)
{
    if (!root.empty())
        ::setenv("QVT_ROOT", root.c_str(), 1);
    const std::string stateRoot = Qvt::Win32::StateRootName();
    // The state root as it was named; within it nothing is followed: run/
    // is open to every user, who may leave a link or another program's
    // socket at the host's name.
    const CUniqueFd rootFolder(::open(stateRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!rootFolder.Valid() || ::fstat(rootFolder.Get(), &status) != 0)
        return Fail("no host serves " + stateRoot);
    const std::string path = Qvt::Win32::Wire::HostSocketPath(stateRoot);
    const CUniqueFd runFolder(::openat(rootFolder.Get(), "run", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const CUniqueFd node(runFolder.Valid() ? ::openat(runFolder.Get(), kSocketName, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                           : -1);
    if (!node.Valid()) {
        if (errno == ENOENT)
            return Fail("no host serves " + stateRoot);
        return Fail("cannot reach the host at " + path + ": " + std::strerror(errno));
    }
    struct stat socketStatus {};
    if (::fstat(node.Get(), &socketStatus) != 0 || !S_ISSOCK(socketStatus.st_mode) ||
        socketStatus.st_uid != status.st_uid)
        return Fail(path + " is not a socket of the state root's owner (a link, or another user's file): nothing "
                           "was stopped");
    int error = 0;
    const CUniqueFd socket = Connect(node.Get(), error);
    if (!socket.Valid()) {
        if (error == ECONNREFUSED)
            return Fail("no host serves " + stateRoot);
        return Fail("cannot reach the host at " + path + ": " + std::strerror(error));
    }
    // The kernel names the process that listens; only a process of the
    // root's owner is its host.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return Fail("cannot tell who serves " + path + ": " + std::strerror(errno));
    if (peer.uid != status.st_uid)
        return Fail("the socket " + path + " is served by uid " + std::to_string(peer.uid) +
                    ", not by the state root's owner: nothing was stopped");
    const CUniqueFd host(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
    if (!host.Valid())
        return Fail("cannot hold the host (pid " + std::to_string(peer.pid) + "): " + std::strerror(errno));
    // And it is the host of this root: the one that holds the root's lock,
    // which names its pid. Held by a pidfd from here on, the process checked
    // is the one signalled (a process that ends meanwhile is signalled no
    // more, whoever takes its number).
    const CUniqueFd lock(::openat(rootFolder.Get(), kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock.Valid() && errno == EACCES)
        return Fail("may not stop the host of " + stateRoot + " (pid " + std::to_string(peer.pid) + ", uid " +
                    std::to_string(peer.uid) + "): " + std::strerror(errno));
    struct stat lockStatus {};
    const bool held = lock.Valid() && ::fstat(lock.Get(), &lockStatus) == 0 && S_ISREG(lockStatus.st_mode) &&
                      lockStatus.st_uid == status.st_uid && ::flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 &&
                      errno == EWOULDBLOCK;
    if (!held || LockedPid(lock.Get()) != peer.pid)
        return Fail("the process at " + path + " (pid " + std::to_string(peer.pid) +
                    ") is not the host that holds the lock of " + stateRoot + ": nothing was stopped");
    if (::syscall(SYS_pidfd_send_signal, host.Get(), SIGTERM, nullptr, 0) != 0) {
        const int refused = errno;
        if (refused == ESRCH)
            return 0; // it ended meanwhile
        return Fail("may not stop the host of " + stateRoot + " (pid " + std::to_string(peer.pid) + ", uid " +
                    std::to_string(peer.uid) + "): " + std::strerror(refused));
    }
    // The pidfd turns readable when the host has ended, its last step
    // after it let go of its units, socket and lock.
    pollfd ended{host.Get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&ended, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0)
            return 0;
        if (ready == 0)
            return Fail("the host of " + stateRoot + " (pid " + std::to_string(peer.pid) + ") did not end within " +
                        std::to_string(timeoutSeconds) + " s");
        if (errno != EINTR)
            return Fail(std::string("cannot wait for the host: ") + std::strerror(errno));
    }
}

} // namespace Nt::Host

/*
 * Stops the host that serves a state root. It connects to the host's socket and accepts only a
 * listener whose uid owns the state root. It then sends SIGTERM through a pidfd and waits up to
 * the timeout for that pidfd to turn readable. The return is 0 when the host ended, including when
 * it ended before the signal, and 1 with a message on stderr otherwise.
 */
#include "Platform/Kernel/host/HostStop.h"

#include <poll.h>
#include <signal.h>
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

// Returns 1 so that callers can write `return Fail(...)`.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "qvtarken: %s\n", text.c_str());
    return 1;
}

// A connection to the socket at `path`: the descriptor, or -1 and the errno.
CUniqueFd Connect(const std::string& path, int& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, which the memcpy copies along with it.
    if (path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    CUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid() || ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is read straight after the call that failed.
        error = errno;
        return {};
    }
    return socket;
}

} // namespace

int StopHost(const std::string& root, int timeoutSeconds)
{
    // Set before the state root's name is taken, so that the given root is the one asked about.
    if (!root.empty())
        ::setenv("QVT_ROOT", root.c_str(), 1);
    const std::string stateRoot = Qvt::Win32::StateRootName();
    struct stat status {};
    if (::stat(stateRoot.c_str(), &status) != 0)
        return Fail("no host serves " + stateRoot);

    const std::string path = Qvt::Win32::Wire::HostSocketPath(stateRoot);
    int error = 0;
    const CUniqueFd socket = Connect(path, error);
    if (!socket.Valid()) {
        // A missing socket file or a socket nobody listens on both count as no host.
        if (error == ENOENT || error == ECONNREFUSED)
            return Fail("no host serves " + stateRoot);
        return Fail("cannot reach the host at " + path + ": " + std::strerror(error));
    }
    // The kernel names the process that listens; only a process of the
    // root's owner is its host (run/ is open to every user).
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return Fail("cannot tell who serves " + path + ": " + std::strerror(errno));
    if (peer.uid != status.st_uid)
        return Fail("the socket " + path + " is served by uid " + std::to_string(peer.uid) +
                    ", not by the state root's owner: nothing was stopped");
    // A pidfd keeps hold of this exact process, so a reused pid cannot receive the signal.
    const CUniqueFd host(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0)));
    if (!host.Valid())
        return Fail("cannot hold the host (pid " + std::to_string(peer.pid) + "): " + std::strerror(errno));
    if (::syscall(SYS_pidfd_send_signal, host.Get(), SIGTERM, nullptr, 0) != 0) {
        const int refused = errno;
        // ESRCH means the process is gone, which counts as stopped.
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
        // The time left is recomputed on each pass, so after an EINTR three seconds into a
        // ten-second timeout the next poll waits about 7000 ms. The clamp to 0 makes a deadline
        // that has already passed poll once without blocking.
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

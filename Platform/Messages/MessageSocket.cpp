/*
 * Wraps Unix SOCK_SEQPACKET sockets for the message endpoints. MakeAddress turns a path into a
 * sockaddr_un, ListenAt and ConnectTo build the two ends from it, and WritePacket and ReadPacket
 * move one frame per packet over non-blocking descriptors. CDeadline is a steady-clock limit that
 * turns into poll timeouts and retry checks, so every wait of a sender ends by it. PeerUid and
 * PeerPid ask the kernel for the credentials of the other end.
 */
#include "Platform/Messages/MessageSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace Qvt::Messages {
namespace {

// The address of `path`. One too long for sun_path is reached through its
// folder's descriptor under /proc/self/fd, which `folder` keeps open while
// the address is used.
bool MakeAddress(const std::string& path, sockaddr_un& address, Posix::CUniqueFd& folder)
{
    // Zeroed first, so sun_path stays terminated and its unused bytes are 0, since the full sizeof
    // address is passed to bind and connect.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string reachable = path;
    // sun_path must hold the path and its terminating NUL, hence >=.
    if (reachable.size() >= sizeof address.sun_path) {
        const size_t slash = path.rfind('/');
        // folder must stay open while the address is used, because the /proc/self/fd name resolves
        // through this descriptor.
        folder.Reset(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.Valid())
            return false;
        // For example, descriptor 7 gives /proc/self/fd/7 followed by the last slash and the
        // file's name.
        reachable = "/proc/self/fd/" + std::to_string(folder.Get()) + path.substr(slash);
        if (reachable.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address.sun_path, reachable.c_str(), reachable.size() + 1);
    return true;
}

} // namespace

CDeadline CDeadline::After(Win32::DWORD milliseconds)
{
    CDeadline deadline;
    // INFINITE leaves the deadline unlimited, the same as Never.
    if (milliseconds != Win32::INFINITE) {
        deadline.mLimited = true;
        deadline.mAt = Clock::now() + std::chrono::milliseconds(milliseconds);
    }
    return deadline;
}

bool CDeadline::Passed() const
{
    return mLimited && Clock::now() >= mAt;
}

int CDeadline::RemainingMs() const
{
    if (!mLimited)
        return -1;
    // Rounded up so that 0.3 ms left waits 1 ms rather than returning 0 early; capped so the value
    // fits poll's int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(mAt - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<decltype(left)>(left, 0x7FFFFFFF));
}

Posix::CUniqueFd ListenAt(const std::string& path)
{
    sockaddr_un address;
    Posix::CUniqueFd folder;
    if (!MakeAddress(path, address, folder))
        return Posix::CUniqueFd();
    Posix::CUniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Posix::CUniqueFd();
    // Mode 0666 lets every user connect. On failure the socket file just bound is unlinked, with
    // errno saved across unlink so the caller sees the first error.
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return Posix::CUniqueFd();
    }
    return fd;
}

Posix::CUniqueFd ConnectTo(const std::string& path, const CDeadline& deadline, int& error)
{
    sockaddr_un address;
    Posix::CUniqueFd folder;
    Posix::CUniqueFd fd;
    if (!MakeAddress(path, address, folder) ||
        !(fd = Posix::CUniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))).Valid()) {
        error = errno;
        return Posix::CUniqueFd();
    }
    // A Unix socket connects at once or, with the listener's backlog full,
    // answers EAGAIN; the hub drains the backlog quickly.
    for (;;) {
        // EINTR is retried in the same way as EAGAIN.
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (errno != EAGAIN && errno != EINTR) {
            error = errno;
            return Posix::CUniqueFd();
        }
        if (deadline.Passed()) {
            error = ETIMEDOUT;
            return Posix::CUniqueFd();
        }
        // Retries every millisecond until the deadline; with an unlimited deadline it retries for
        // as long as EAGAIN lasts.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

uid_t PeerUid(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A short answer also counts as unknown.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

pid_t PeerPid(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return 0;
    return credentials.pid;
}

int WritePacket(int fd, const std::vector<uint8_t>& packet, const CDeadline& deadline)
{
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE signal.
        if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        pollfd ready{fd, POLLOUT, 0};
        // Waits for room. A poll that returns early, whether ready, failed or interrupted, just
        // leads back to the send.
        const int result = ::poll(&ready, 1, deadline.RemainingMs());
        // A timeout that comes before Passed agrees, which rounding can cause, also retries.
        if (result == 0 && deadline.Passed())
            return ETIMEDOUT;
    }
}

ssize_t ReadPacket(int fd, uint8_t* buffer, size_t capacity)
{
    for (;;) {
        // MSG_TRUNC makes the call answer the packet's full size, so that a
        // packet longer than the buffer is seen and refused.
        const ssize_t got = ::recv(fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace Qvt::Messages

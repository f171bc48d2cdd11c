// The endpoint sockets: SOCK_SEQPACKET Unix sockets, one frame a packet,
// with deadlines for the sender's waits and the peer's uid taken from the
// kernel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Win32Types.h"
#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Messages {

// A time limit of a wait, or none.
class CDeadline {
public:
    using Clock = std::chrono::steady_clock;

    static CDeadline After(Win32::DWORD milliseconds);
    static CDeadline Never() { return CDeadline(); }

    bool Passed() const;
    // What is left for poll: -1 for no limit, else whole milliseconds
    // rounded up.
    int RemainingMs() const;

private:
    CDeadline() = default;
    bool mLimited = false;
    Clock::time_point mAt;
};

// Binds a non-blocking listening socket at `path`, connectable by every
// user (the receiver checks who connects). Invalid with errno set.
Posix::CUniqueFd ListenAt(const std::string& path);

// Connects a non-blocking socket to `path`, retrying while the listener's
// backlog is full. Invalid with `error` set: ENOENT or ECONNREFUSED when
// nobody listens there, ETIMEDOUT at the deadline.
Posix::CUniqueFd ConnectTo(const std::string& path, const CDeadline& deadline, int& error);

// The uid of the process at the other end, as the kernel saw it connect;
// (uid_t)-1 when unknown.
uid_t PeerUid(int fd);
// Its pid, likewise; 0 when unknown.
pid_t PeerPid(int fd);

// Writes one packet, waiting for room until the deadline. 0, or the errno
// of the failure (ETIMEDOUT at the deadline).
int WritePacket(int fd, const std::vector<uint8_t>& packet, const CDeadline& deadline);

// Reads one packet without waiting into `buffer`. The packet's size (larger
// than `capacity` when it did not fit), 0 when the peer closed, -1 with
// errno (EAGAIN when none is there).
ssize_t ReadPacket(int fd, uint8_t* buffer, size_t capacity);

} // namespace Qvt::Messages

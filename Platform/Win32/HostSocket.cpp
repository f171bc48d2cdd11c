#include "Platform/Win32/HostSocket.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/Posix/Transfer.h"

namespace Qvt::Win32::Wire {
namespace {

// Reads a payload of `length` bytes into `payload`, whose storage grows with
// the bytes that came and never runs ahead of them by more than a step: a
// header alone cannot make the reader take memory. Storage a step leaves
// behind is wiped first, as the payload may carry key material.
bool ReceivePayload(int socket, uint32_t length, std::vector<uint8_t>& payload)
{
    constexpr size_t kFirstStep = 64u << 10;
    size_t have = 0;
    while (have < length) {
        if (have == payload.size()) {
            const size_t room = std::min<size_t>(length, std::max(kFirstStep, 2 * payload.size()));
            std::vector<uint8_t> larger;
            try {
                larger.resize(room);
            } catch (const std::bad_alloc&) {
                return false;
            }
            if (have != 0)
                std::memcpy(larger.data(), payload.data(), have);
            Wipe(payload);
            payload.swap(larger);
        }
        if (Posix::ReceiveAll(socket, payload.data() + have, payload.size() - have) != 0)
            return false;
        have = payload.size();
    }
    return true;
}

} // namespace

std::string HostSocketPath(const std::string& stateRoot)
{
    return stateRoot + "/run/qvtarken.sock";
}

std::string HostLockPath(const std::string& stateRoot)
{
    return stateRoot + "/run/qvtarken.lock";
}

bool SendFrame(int socket, const std::vector<uint8_t>& frame, const int* fds, uint32_t fdCount)
{
    if (frame.size() < SFrameHeader::kSize || fdCount > kMaximumFds)
        return false;
    // The descriptors ride on the header's bytes.
    iovec vector{const_cast<uint8_t*>(frame.data()), SFrameHeader::kSize};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumFds)] = {};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (fdCount != 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * fdCount);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return false;
    return Posix::SendAll(socket, frame.data() + sent, frame.size() - static_cast<size_t>(sent)) == 0;
}

SReceivedFrame::~SReceivedFrame()
{
    CloseFds();
    Wipe(payload);
}

void SReceivedFrame::CloseFds()
{
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

EReceive ReceiveFrame(int socket, SReceivedFrame& frame)
{
    frame.CloseFds();
    // The last frame's storage goes, wiped: an idle reader holds none.
    Wipe(frame.payload);
    std::vector<uint8_t>().swap(frame.payload);
    uint8_t header[SFrameHeader::kSize];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumFds)] = {};
    iovec vector{header, sizeof header};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return got == 0 ? EReceive::Closed : EReceive::Malformed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            frame.fds.push_back(fd);
        }
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0)
        return EReceive::Malformed;
    if (Posix::ReceiveAll(socket, header + got, sizeof header - static_cast<size_t>(got)) != 0)
        return EReceive::Malformed;
    if (!DecodeHeader(header, frame.header) || frame.header.fdCount != frame.fds.size())
        return EReceive::Malformed;
    if (!ReceivePayload(socket, frame.header.length, frame.payload))
        return EReceive::Malformed;
    return EReceive::Frame;
}

} // namespace Qvt::Win32::Wire

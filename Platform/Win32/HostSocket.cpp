#include "Platform/Win32/HostSocket.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/Posix/Transfer.h"

namespace Qvt::Win32::Wire {
namespace {

// Reads a payload of `length` bytes into `payload`, whose storage grows with
// the bytes that came and never runs ahead of them by more than a step: a
// header alone cannot make the reader take memory. Storage a step leaves
// behind is wiped first, as the payload may carry key material. Past the
// first step `admit` is asked once (Closed when it refuses).
EReceive ReceivePayload(int socket, uint32_t length, std::vector<uint8_t>& payload,
                        const std::function<bool(uint32_t length)>& admit)
{
    size_t have = 0;
    while (have < length) {
        if (have == payload.size()) {
            const size_t room = std::min<size_t>(length, std::max(kFirstPayloadStep, 2 * payload.size()));
            if (room > kFirstPayloadStep && have == kFirstPayloadStep && admit && !admit(length))
                return EReceive::Closed;
            std::vector<uint8_t> larger;
            try {
                larger.resize(room);
            } catch (const std::bad_alloc&) {
                return EReceive::Malformed;
            }
            if (have != 0)
                std::memcpy(larger.data(), payload.data(), have);
            Wipe(payload);
            payload.swap(larger);
        }
        if (Posix::ReceiveAll(socket, payload.data() + have, payload.size() - have) != 0)
            return EReceive::Malformed;
        have = payload.size();
    }
    return EReceive::Frame;
}

} // namespace

std::string HostSocketPath(const std::string& stateRoot)
{
    return stateRoot + "/run/qvtarken.sock";
}

std::string HostLockPath(const std::string& stateRoot)
{
    return stateRoot + "/qvtarken.lock";
}

bool SendFrame(int socket, const std::vector<uint8_t>& frame, const int* fds, uint32_t fdCount)
{
    if (frame.size() < SFrameHeader::kSize || fdCount > kMaximumFds)
        return false;
    return Posix::SendAllWithFds(socket, frame.data(), frame.size(), fds, fdCount) == 0;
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

EReceive ReceiveFrame(int socket, SReceivedFrame& frame, const std::function<bool(uint32_t length)>& admit)
{
    frame.CloseFds();
    // The last frame's storage goes, wiped: an idle reader holds none.
    Wipe(frame.payload);
    std::vector<uint8_t>().swap(frame.payload);
    uint8_t header[SFrameHeader::kSize];
    int fds[kMaximumFds];
    size_t fdCount = 0;
    const int got = Posix::ReceiveAllWithFds(socket, header, sizeof header, fds, kMaximumFds, fdCount);
    frame.fds.assign(fds, fds + fdCount);
    if (got != 0)
        return got == Posix::kNothingMoved ? EReceive::Closed : EReceive::Malformed;
    if (!DecodeHeader(header, frame.header) || frame.header.fdCount != frame.fds.size())
        return EReceive::Malformed;
    return ReceivePayload(socket, frame.header.length, frame.payload, admit);
}

} // namespace Qvt::Win32::Wire

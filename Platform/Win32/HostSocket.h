// Frames on the driver host's Unix stream socket (HostWire.h), moved whole:
// a frame's descriptors travel with its header (SCM_RIGHTS), and a reader
// takes exactly the header's count of them or refuses the frame. Also where
// the socket of a state root's host lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Win32/HostWire.h"

namespace Qvt::Win32::Wire {

// "<root>/run/qvtarken.sock", and the host's lock file "<root>/qvtarken.lock"
// (in the state root itself, where only its owner writes).
std::string HostSocketPath(const std::string& stateRoot);
std::string HostLockPath(const std::string& stateRoot);

// Sends a whole encoded frame with `fds` (the header's count); false when
// the peer is gone or the socket failed.
bool SendFrame(int socket, const std::vector<uint8_t>& frame, const int* fds = nullptr, uint32_t fdCount = 0);

enum class EReceive { Frame, Closed, Malformed };

struct SReceivedFrame {
    SFrameHeader header;
    std::vector<uint8_t> payload;
    std::vector<int> fds; // owned by the caller once received

    // Closes the descriptors and wipes the payload.
    ~SReceivedFrame();
    void CloseFds();
};

// Reads one frame: Closed at a clean end before a header, Malformed for a
// bad header, a short frame or descriptors other than the header's count
// (any descriptors that came are closed). The payload's storage grows as its
// bytes arrive, never from the header's length alone; the previous frame's
// payload is wiped and let go first, and so is the last one with the frame.
// A payload longer than kFirstPayloadStep is read that far first; then
// `admit`, when given, is asked with the payload's length before the rest is
// read (and may wait for room): false leaves the rest unread and answers
// Closed.
inline constexpr size_t kFirstPayloadStep = 64u << 10;
EReceive ReceiveFrame(int socket, SReceivedFrame& frame,
                      const std::function<bool(uint32_t length)>& admit = nullptr);

} // namespace Qvt::Win32::Wire

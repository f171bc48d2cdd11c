// Another system's road from the host's connections to its driver, in place
// of the I/O manager's devices (the Windows 9x host's VWIN32 and port VxD).
// A connection hands it its OPEN, CLOSE, FLUSH and IOCTL frames; the
// frames, their limits and the host's gate stay the connection's own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Win32/HostWire.h"

namespace Nt::Host {

class CHostFrontEnd {
public:
    virtual ~CHostFrontEnd() = default;

    // Opens the named device; on success `device` names the open in the
    // calls below. The status of a failure goes back to the peer.
    [[nodiscard]] virtual NTSTATUS Open(const ::Qvt::Win32::Wire::SOpen& open, uint32_t& device) = 0;
    virtual void Close(uint32_t device) = 0;
    // FlushFileBuffers on the open.
    [[nodiscard]] virtual NTSTATUS Flush(uint32_t device) = 0;
    // An IOCTL on the open, in the request's own thread: the REPLY, with at
    // most `outputRoom` output bytes. `fds` are the frame's event
    // descriptors in order (the connection closes them afterwards);
    // `pending` sends PENDING once the driver keeps the request.
    virtual ::Qvt::Win32::Wire::SReply Control(uint32_t device, ::Qvt::Win32::Wire::SIoctl& ioctl,
                                               const std::vector<int>& fds, uint32_t outputRoom,
                                               const std::function<void()>& pending) = 0;
};

} // namespace Nt::Host

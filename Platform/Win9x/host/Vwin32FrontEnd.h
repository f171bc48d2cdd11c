// The Windows 9x host's road from its peers to the driver, as kernel32 and
// VWIN32 make it. A peer's "\\.\SCSIPORT" is a handle of the SCSI port VxD:
// its open, its DeviceIoControl calls and its close reach the VxD's control
// procedure in force (the driver's hook, once the driver is loaded) as
// W32_DEVICEIOCONTROL, in the request's own thread under the ring-0 lock.
// A call with an OVERLAPPED carries a fresh VWIN32 completion token; one
// the procedure keeps (answer 0xFFFFFFFF) ends when VWIN32 sees the token
// completed. Its "\\.\VWIN32" makes ring-0 handles of the peer's events
// (OpenVxDHandle), at most 64 on one open, and runs DOS's IOCTL functions
// (interrupt 21h, AH 44h) with the caller's registers. Windows 9x checks no
// access on these handles, and neither does this.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Platform/Host/HostFrontEnd.h"

namespace W9x::Host {

class CVwin32FrontEnd final : public Nt::Host::CHostFrontEnd {
public:
    static constexpr uint32_t kMaximumVxdHandles = 64;

    Nt::NTSTATUS Open(const ::Qvt::Win32::Wire::SOpen& open, uint32_t& device) override;
    void Close(uint32_t device) override;
    Nt::NTSTATUS Flush(uint32_t device) override;
    ::Qvt::Win32::Wire::SReply Control(uint32_t device, ::Qvt::Win32::Wire::SIoctl& ioctl,
                                       const std::vector<int>& fds, uint32_t outputRoom,
                                       const std::function<void()>& pending) override;

private:
    enum class EDevice : uint8_t { Port, Vwin32 };
    struct SOpenDevice {
        EDevice kind;
        uint32_t vxdHandles = 0; // made on this open
    };

    ::Qvt::Win32::Wire::SReply PortControl(::Qvt::Win32::Wire::SIoctl& ioctl, uint32_t outputRoom,
                                           const std::function<void()>& pending);
    ::Qvt::Win32::Wire::SReply Vwin32Control(uint32_t device, const ::Qvt::Win32::Wire::SIoctl& ioctl,
                                             const std::vector<int>& fds);

    std::mutex mMutex;
    std::map<uint32_t, SOpenDevice> mDevices;
    uint32_t mLastDevice = 0;
};

} // namespace W9x::Host

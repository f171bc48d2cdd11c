// CQvtControlHook: the driver's control interface. The build's hook hands
// it every control request whose SRB_IO_CONTROL frame is ours; it checks the
// command block, admits one request at a time (the busy rule: every command
// but the ASPI pass-through raises the busy counter for as long as it runs
// or waits in the mount service's queue, and is refused with -99974 while
// another holds it), locks the request buffer, runs the command at once or
// queues it, and writes the command's result pair into the block. The
// request itself succeeds whenever a command block was taken; the whole
// input buffer goes back to the sender.
//
// Every block must be as long as the command table (DriverCommands.h) says
// (-99975, nothing done); GetVersion alone answers a bare header, without
// the version word.
// Pointers in a block are the sender's tokens, reached only through the
// buffer mapper and the kernel's checked user-memory calls.
#pragma once

#include <cstdint>

#include "Platform/Kernel/IoManager.h"
#include "QvtDriver/QvtDriverNT/ControlRequest.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"

namespace Qvt {

class CQvtControlHook : public CQvtDriverComponent {
public:
    // Puts the build's hook routine in front of the port's device-control
    // dispatch.
    virtual CErrorState InstallHook() = 0;
    // Completes a request the control interface took: success, no boost.
    virtual void CompleteRequest(Nt::PIRP irp) = 0;

    // Whether the buffer holds our SRB_IO_CONTROL frame: header length 28,
    // our signature and control code, and a command block of at least 16
    // bytes inside the input (the sum taken in 64 bits).
    static bool ValidateSrbIoControl(const uint8_t* buffer, uint32_t inputLength);

    // False, nothing done, for a command block with the wrong magic; else
    // runs the command and answers true.
    bool HandleRequest(QvtControlRequest& request, bool& pending);

    // The completion routine of a queued command: the work's result pair
    // into the block, the request buffer unlocked, the busy counter down, the
    // request completed.
    static void CompleteControlRequest(QvtControlRequest& request);

    // Admitted requests that have not ended (0 when idle).
    int32_t BusyCount() const { return __atomic_load_n(&mBusy, __ATOMIC_ACQUIRE); }

private:
    class CBlock;
    using Handler = CErrorState (CQvtControlHook::*)(QvtControlRequest& request, CBlock& block, bool& pending);
    // The handler of each row of the command table, in its order.
    static const Handler kHandlers[];

    void DispatchControlRequest(QvtControlRequest& request, uint8_t* block, uint32_t length, bool& pending);
    CErrorState RunCommand(QvtControlRequest& request, uint8_t* block, uint32_t length, bool& pending);
    static CErrorState LockRequest(QvtControlRequest& request);
    static void UnlockRequest(QvtControlRequest& request);

    CErrorState GetVersion(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState SetDeviceCount(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState DeleteSurplusUnits(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState Mount(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState Unmount(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState Eject(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState LoadMedium(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState UnmountAll(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState QueryDevice(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState ListDevices(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState ReadCdSectors(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState SetNotifyEvent(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState GetNotice(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState PlayFinished(QvtControlRequest& request, CBlock& block, bool& pending);
    CErrorState Aspi(QvtControlRequest& request, CBlock& block, bool& pending);

    volatile Nt::LONG mBusy = 0;
};

} // namespace Qvt

// CQvtControlHook9x: the Windows 9x build's control hook. User mode's
// DeviceIoControl on "\\.\SCSIPORT" reaches the SCSI port VxD's control
// procedure as W32_DEVICEIOCONTROL; the hook takes that procedure over and
// answers the handle's open and close and our own IOCTL_SCSI_MINIPORT
// requests (one buffer for input and output, our SRB_IO_CONTROL frame),
// handing the latter to the control interface; every other message goes to
// the port's own procedure unchanged. A request the interface queues
// answers pending and completes later through VWIN32 with the token VWIN32
// left in the caller's OVERLAPPED.
//
// The port's procedure is put back when the driver's module is freed and
// when the hook object goes (a failed load), but only while the port still
// holds ours: a hook installed above ours stays, and ours passes every
// message on from then on.
//
// The unload hook sits on the VxD loader's module-free service: when the
// driver's own module is freed it takes the file-system hook, itself and
// the control procedure off before the loader's handler runs.
#pragma once

#include <cstdint>

#include "Platform/Win9x/Vxd.h"
#include "QvtDriver/QvtDriverNT/ControlHook.h"

namespace Qvt {

class CQvtControlHook9x : public CQvtControlHook {
public:
    static constexpr uint32_t kPending = 0xFFFFFFFF;
    static constexpr uint32_t kInvalidParameter = 87;

    // Puts the port's procedure back.
    ~CQvtControlHook9x() override;

    // -99962 when there is no SCSI port VxD.
    CErrorState InstallHook() override;
    // `irp` carries the request's VWIN32 completion token.
    void CompleteRequest(Nt::PIRP irp) override;

    static W9x::CONTROL_RESULT HookProcedure(uint32_t message, W9x::DIOCPARAMETERS* parameters);
    // The port's procedure back in its block, while ours is the one there;
    // otherwise ours passes everything on from now on.
    static void RestoreControlProcedure();

private:
    // Whether the call is ours, and its answer.
    static bool HandleDeviceIoControl(W9x::DIOCPARAMETERS& parameters, uint32_t& result);
};

// The unload hook: -99989 when the module-free service takes no hook.
CErrorState InstallUnloadHook9x();
void RemoveUnloadHook9x();

} // namespace Qvt

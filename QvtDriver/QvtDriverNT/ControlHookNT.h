// CQvtControlHookNT: the NT build's control hook. Its routine takes the
// driver object's device-control entry from the port driver: a request for
// the port device the adapter was found on, with IOCTL_SCSI_MINIPORT and
// our SRB_IO_CONTROL frame, goes to the control interface; every other
// request goes to the port's routine unchanged.
#pragma once

#include "QvtDriver/QvtDriverNT/ControlHook.h"

namespace Qvt {

class CQvtControlHookNT : public CQvtControlHook {
public:
    CErrorState InstallHook() override;
    void CompleteRequest(Nt::PIRP irp) override;

    static Nt::NTSTATUS HookRoutine(Nt::PDEVICE_OBJECT deviceObject, Nt::PIRP irp);
};

} // namespace Qvt

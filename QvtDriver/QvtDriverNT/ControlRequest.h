// QvtControlRequest: the driver's record of one control request, from the
// hook's intercept to its completion. A queued command's work item carries a
// copy, whose result pair the work fills before it calls the completion
// routine.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Platform/Kernel/IoManager.h"

namespace Qvt {

struct QvtLockHandle;
class CQvtControlHook;
struct QvtControlRequest;

using QvtControlCompletion = void (*)(QvtControlRequest& request);

struct QvtControlRequest {
    Nt::PIRP irp = nullptr;             // the request; on Windows 9x its VWIN32 completion token
    uint8_t* buffer = nullptr;          // the SRB_IO_CONTROL, in the request's system buffer
    uint32_t inputLength = 0;
    QvtLockHandle* lockHandle = nullptr; // of the whole request buffer
    uint8_t* lockedBuffer = nullptr;     // its locked system address
    QvtControlCompletion completion = nullptr;
    CErrorState result;
    CQvtControlHook* control = nullptr;
};

} // namespace Qvt

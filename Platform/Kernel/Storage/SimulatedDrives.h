// Simulated physical CD/DVD drives, on SCSI ports of their own (their
// DEVICEMAP entries name the driver "QvtSimCd"): each file in the state
// root's simcd/ describes one drive (DriveDescription.h), and the drives of
// one port number share an adapter there. The storage stack gives them
// devices and letters like any unit. A drive whose description or image is
// bad has no medium, and a message goes to stderr. Tests can hold a drive's
// next command until they release it, or have it answered with a chosen SRB
// status or sense.
#pragma once

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt::Host {

// Registers the described drives; STATUS_SUCCESS also when there are none.
NTSTATUS StartSimulatedDrives();
// Takes their ports down (commands still held end aborted).
void StopSimulatedDrives();

// The drive's next command waits until ReleaseHeldCommand.
void HoldNextCommand(ULONG portNumber, UCHAR targetId);
void ReleaseHeldCommand(ULONG portNumber, UCHAR targetId);
// The drive's next command ends with `srbStatus`; SRB_STATUS_ERROR comes
// with CHECK CONDITION and the sense key, code and qualifier given.
void AnswerNextCommand(ULONG portNumber, UCHAR targetId, UCHAR srbStatus, UCHAR senseKey = 0, UCHAR asc = 0,
                       UCHAR ascq = 0);

} // namespace Nt::Host

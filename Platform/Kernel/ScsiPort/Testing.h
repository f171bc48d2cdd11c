// Fault injection into the SCSI port, for tests and the test harness only.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt::Host {

// The next ScsiPortInitialize refuses the registration record with `status`
// before it calls the miniport; 0 cancels.
void FailNextScsiPortInitialize(ULONG status);

} // namespace Nt::Host

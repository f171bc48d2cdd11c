// A virtual unit on the driver's bus, as the miniport frame sees it: it
// executes each SCSI request addressed to it and resets when the bus does.
// The logical unit proper (its state, command table and worker thread)
// builds on this.
#pragma once

#include "Platform/Kernel/ScsiPort.h"

namespace Qvt {

class CQvtLogicalUnit {
public:
    virtual ~CQvtLogicalUnit() = default;

    // Runs the request, or hands it to the unit's worker (its extension's
    // WorkerOwned then set); the answer goes back to start-I/O.
    virtual Nt::BOOLEAN ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb) = 0;
    // False while a request is executing, and nothing changes then.
    virtual Nt::BOOLEAN ResetUnit() = 0;
};

} // namespace Qvt

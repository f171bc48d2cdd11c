// The extension the driver asks the SCSI port to give every request: where
// a request that a unit handed to its worker thread stands. Start-I/O zeroes
// it before it routes the request.
#pragma once

#include <cstdint>

#include "Platform/Kernel/ScsiPort.h"

namespace Qvt {

class CQvtLogicalUnit;
class CSemaphore;

struct QvtSrbExtension {
    uint8_t WorkerOwned;        // the unit's worker thread owns the request
    uint8_t CompletionDeferred; // start-I/O has returned; the timer completes it
    CQvtLogicalUnit* Unit;      // the unit that queued it
    uint8_t InternalRequest;    // a raw CD read the driver sends itself
    CSemaphore* CompletionEvent; // released when an internal request ends
    uint8_t ResumeValid;        // the fields below hold a transfer half done
    uint8_t* ResumeBuffer;      // where the next byte goes
    uint32_t ResumeBytesLeft;
    uint32_t ResumeLba;
    uint32_t ResumeBlocksLeft;
};

// A request's extension.
inline QvtSrbExtension* Extension(Nt::PSCSI_REQUEST_BLOCK srb)
{
    return static_cast<QvtSrbExtension*>(srb->SrbExtension);
}

} // namespace Qvt

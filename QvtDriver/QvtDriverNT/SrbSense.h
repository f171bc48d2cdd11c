// Answers for a request block: success, and CHECK CONDITION with fixed
// format sense data delivered into the request's own sense buffer. Sense is
// never written past the buffer's length, and without a buffer the request
// is answered as an error with no sense.
#pragma once

#include <cstdint>

#include "Platform/Kernel/ScsiPort.h"

namespace Qvt {

// The sense bytes the driver's units report.
inline constexpr uint8_t kFixedSenseLength = 18;

// SRB status 0x01, SCSI status 0.
void SetSrbSuccess(Nt::PSCSI_REQUEST_BLOCK srb);

// SRB status 0x84 (error, sense valid), SCSI status 2 (CHECK CONDITION),
// transfer length 0 and sense {0x70, key, ASC, ASCQ}; with an information
// value (an LBA) the sense starts 0xF0 and carries it big-endian in bytes 3
// to 6. The sense buffer length becomes the bytes delivered, at most 18;
// without a buffer, or with autosense off, nothing is delivered and the SRB
// status is 0x04 alone.
void SetSrbCheckCondition(Nt::PSCSI_REQUEST_BLOCK srb, uint8_t key, uint8_t asc, uint8_t ascq);
void SetSrbCheckCondition(Nt::PSCSI_REQUEST_BLOCK srb, uint8_t key, uint8_t asc, uint8_t ascq, uint32_t information);

// CHECK CONDITION with ILLEGAL REQUEST, INVALID FIELD IN CDB.
void InvalidField(Nt::PSCSI_REQUEST_BLOCK srb);

} // namespace Qvt

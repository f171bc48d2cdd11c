// A SCSI pass-through (IOCTL_SCSI_PASS_THROUGH) whose data is long enough
// to travel in the memory a driver device shares with the host. The plain
// request carries its data inside its own buffer, so that the bytes would
// cross the socket twice and be copied through the host's buffers on the
// way; instead it goes to the host as SCSI_PASS_THROUGH_DIRECT whose data
// buffer is a registered buffer in the share (the unit reads or writes the
// bytes there in place), and the answer is put back into the caller's
// buffer exactly as the plain request leaves it: the caller's input bytes,
// the record with the unit's status and lengths, the sense at the caller's
// offset and a read's bytes at its data offset, `returned` as long.
//
// Only a record the host would take as it is goes this way; any other
// request goes plain, so that the host answers it as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Base/ScsiPassThrough.h"

namespace Qvt::Win32 {

struct SSharedPassThrough {
    Nt::SCSI_PASS_THROUGH record{}; // the caller's
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;

    uint32_t DataOffset() const { return static_cast<uint32_t>(record.DataBufferOffset); }
    uint32_t DataLength() const { return record.DataTransferLength; }
    bool ToDevice() const { return record.DataIn == Nt::SCSI_IOCTL_DATA_OUT; }
    // The direct request's buffer: its record and room for the sense.
    uint32_t DirectLength() const { return sizeof(Nt::SCSI_PASS_THROUGH_DIRECT) + record.SenseInfoLength; }
};

// Whether `in` is a pass-through record whose data (in or out, at least
// `minimum` bytes) lies where the plain request reads or writes it, with a
// sense area apart from it: then `plan` describes it.
bool PlanSharedPassThrough(const void* in, uint32_t inSize, uint32_t outSize, uint32_t minimum,
                           SSharedPassThrough& plan);

// The direct request's bytes: the caller's record with `token` for its data
// buffer and its sense placed right after it.
std::vector<uint8_t> DirectPassThrough(const SSharedPassThrough& plan, uint32_t token);

// Writes the answer into the caller's `out` from `answer` (the direct
// request's answer, `answered` bytes), `data` (where the read's bytes lie)
// and `in` (the caller's input, which may be `out` itself); the bytes
// returned.
uint32_t ConcludeSharedPassThrough(const SSharedPassThrough& plan, const uint8_t* answer, size_t answered,
                                   const uint8_t* data, const uint8_t* in, uint8_t* out);

} // namespace Qvt::Win32

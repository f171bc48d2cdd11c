/*
 * Turns a plain SCSI pass-through request into its direct form and rebuilds the plain answer from
 * the direct one. PlanSharedPassThrough checks the caller's record against the buffer sizes and
 * keeps a copy of it with those sizes. DirectPassThrough builds the direct request from that plan,
 * with a token in the data field. ConcludeSharedPassThrough then writes the caller's output from
 * the direct answer, the data bytes and the caller's input. The plan is the only state passed
 * between the three, and they are meant to be called in that order.
 */
#include "Platform/Win32/SharedPassThrough.h"

#include <algorithm>
#include <cstring>

namespace Qvt::Win32 {
namespace {

using Nt::SCSI_PASS_THROUGH;
using Nt::SCSI_PASS_THROUGH_DIRECT;

// Both records share their head; only the data's field differs.
static_assert(sizeof(SCSI_PASS_THROUGH) == sizeof(SCSI_PASS_THROUGH_DIRECT));
// These offsets let the plain record be copied byte for byte into the direct one. Overwriting
// DataBuffer afterwards then replaces exactly the plain record's DataBufferOffset.
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer));
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset));

// The least both caller buffers must hold. It is also the offset at which the direct request
// carries its sense bytes.
constexpr uint32_t kRecordSize = sizeof(SCSI_PASS_THROUGH);

bool Overlap(uint64_t first, uint64_t firstLength, uint64_t second, uint64_t secondLength)
{
    // Half-open ranges: [10,14) and [14,16) give 10 < 16 but not 14 < 14, so they do not overlap.
    // The sums are 64-bit, so offsets plus lengths cannot wrap.
    return first < second + secondLength && second < first + firstLength;
}

} // namespace

bool PlanSharedPassThrough(const void* in, uint32_t inSize, uint32_t outSize, uint32_t minimum,
                           SSharedPassThrough& plan)
{
    // The record is copied out with memcpy, which works whatever the alignment of `in`.
    if (in == nullptr || inSize < kRecordSize || outSize < kRecordSize)
        return false;
    SCSI_PASS_THROUGH record;
    std::memcpy(&record, in, sizeof record);
    // Length must equal the record size exactly, and the CDB must hold between one byte and the
    // whole array. Only data-in and data-out requests qualify; a request with no data direction is
    // refused and goes plain.
    if (record.Length != kRecordSize || record.CdbLength == 0 || record.CdbLength > sizeof record.Cdb ||
        record.DataTransferLength < minimum ||
        (record.DataIn != Nt::SCSI_IOCTL_DATA_IN && record.DataIn != Nt::SCSI_IOCTL_DATA_OUT))
        return false;
    // A write's data comes from the input, a read's goes to the output.
    const uint64_t room = record.DataIn == Nt::SCSI_IOCTL_DATA_OUT ? inSize : outSize;
    // The data must start past the record and end inside the buffer it travels in. For a read of
    // 512 bytes at offset 4096, the output must be at least 4608 bytes. The sum is taken in 64
    // bits so a huge offset cannot wrap into range.
    if (record.DataBufferOffset < kRecordSize || record.DataBufferOffset + uint64_t{record.DataTransferLength} > room)
        return false;
    // The sense area is checked only when one is asked for. It must lie past the record, fit in
    // the output and not overlap the data range, whichever buffer the data travels in.
    if (record.SenseInfoLength != 0 &&
        (record.SenseInfoOffset < kRecordSize || uint64_t{record.SenseInfoOffset} + record.SenseInfoLength > outSize ||
         Overlap(record.SenseInfoOffset, record.SenseInfoLength, record.DataBufferOffset, record.DataTransferLength)))
        return false;
    plan.record = record;
    plan.inputLength = inSize;
    plan.outputLength = outSize;
    return true;
}

// The direct record starts zeroed and then takes the caller's record whole, which the equal sizes
// allow. Only the data pointer and the sense offset change afterwards.
std::vector<uint8_t> DirectPassThrough(const SSharedPassThrough& plan, uint32_t token)
{
    SCSI_PASS_THROUGH_DIRECT direct{};
    std::memcpy(&direct, &plan.record, sizeof direct);
    // The token is widened through uintptr_t so that it fills the pointer-sized field.
    direct.DataBuffer = reinterpret_cast<void*>(static_cast<uintptr_t>(token));
    // The sense goes right after the record, into the SenseInfoLength bytes that DirectLength
    // reserves. With no sense the offset is 0.
    direct.SenseInfoOffset = plan.record.SenseInfoLength != 0 ? kRecordSize : 0;
    std::vector<uint8_t> bytes(plan.DirectLength());
    std::memcpy(bytes.data(), &direct, sizeof direct);
    return bytes;
}

uint32_t ConcludeSharedPassThrough(const SSharedPassThrough& plan, const uint8_t* answer, size_t answered,
                                   const uint8_t* data, const uint8_t* in, uint8_t* out)
{
    // An answer shorter than a record leaves `out` untouched and reports 0 bytes.
    if (answered < kRecordSize)
        return 0;
    SCSI_PASS_THROUGH_DIRECT direct;
    std::memcpy(&direct, answer, sizeof direct);
    // The smallest of three lengths: what the unit reports, what the caller asked for, and what
    // the answer actually holds past its record. For example, reported 32, asked 18 and 24
    // answered bytes past the record give 18.
    const uint32_t senseLength =
        std::min<uint32_t>({direct.SenseInfoLength, plan.record.SenseInfoLength,
                            static_cast<uint32_t>(answered - kRecordSize)});
    const uint32_t transferred = std::min(direct.DataTransferLength, plan.DataLength());
    const bool read = !plan.ToDevice();

    // The bytes returned, as the plain request counts them.
    uint64_t returned = kRecordSize;
    if (senseLength != 0)
        returned = std::max<uint64_t>(returned, uint64_t{plan.record.SenseInfoOffset} + senseLength);
    if (read)
        returned = std::max<uint64_t>(returned, uint64_t{plan.DataOffset()} + transferred);
    returned = std::min<uint64_t>(returned, plan.outputLength);

    // The plain request's buffer starts as the input (zeros past it); a
    // read's bytes then land at the data offset.
    const auto input = [&](uint64_t from, uint64_t to) {
        to = std::min(to, returned);
        if (from >= to)
            return;
        // Bytes below inputLength come from the input and bytes past it are zeroed. With a
        // 100-byte input, the range 80..120 copies 80..100 and zeroes 100..120. When `in` is `out`
        // the bytes are already in place.
        const uint64_t copied = std::min(to, std::max<uint64_t>(from, plan.inputLength));
        if (in != out && copied > from)
            std::memmove(out + from, in + from, copied - from);
        if (to > copied)
            std::memset(out + copied, 0, to - copied);
    };
    if (read) {
        // The ranges before and after the data are filled from the input, and the read's bytes go
        // between them. The plan keeps DataOffset plus DataLength within the output, so the copy
        // stays in bounds.
        input(0, plan.DataOffset());
        std::memcpy(out + plan.DataOffset(), data, transferred);
        input(uint64_t{plan.DataOffset()} + transferred, returned);
    } else {
        input(0, returned);
    }
    // The sense is written after the input copy so that it overwrites those bytes. It comes from
    // just past the record in the answer, where DirectPassThrough placed it.
    if (senseLength != 0)
        std::memcpy(out + plan.record.SenseInfoOffset, answer + kRecordSize, senseLength);
    // The record comes back with the unit's status and the lengths it used.
    const auto senseByte = static_cast<uint8_t>(senseLength);
    // These fields are patched last, over the copied input. `out` holds at least a record, as the
    // plan checked. The byte written for the sense length is at most the caller's SenseInfoLength.
    std::memcpy(out + offsetof(SCSI_PASS_THROUGH, ScsiStatus), &direct.ScsiStatus, sizeof direct.ScsiStatus);
    std::memcpy(out + offsetof(SCSI_PASS_THROUGH, SenseInfoLength), &senseByte, sizeof senseByte);
    std::memcpy(out + offsetof(SCSI_PASS_THROUGH, DataTransferLength), &direct.DataTransferLength,
                sizeof direct.DataTransferLength);
    // `returned` was capped at outputLength, a 32-bit value, so the narrowing keeps it whole.
    return static_cast<uint32_t>(returned);
}

} // namespace Qvt::Win32

/*
 * Builds 18-byte fixed-format sense in a local buffer and copies as much of it as the request's
 * sense buffer takes; each public answer is either one call into Answer or a pair of status
 * writes.
 */
#include "QvtDriver/QvtDriverNT/SrbSense.h"

#include <algorithm>
#include <cstring>

#include "Base/ScsiCodes.h"

namespace Qvt {
namespace {

void Answer(Nt::PSCSI_REQUEST_BLOCK srb, uint8_t key, uint8_t asc, uint8_t ascq, bool hasInformation,
            uint32_t information)
{
    uint8_t sense[kFixedSenseLength] = {};
    // 0x70 is a current error; 0xF0 adds the valid bit, which says bytes 3 to 6 hold the
    // information value.
    sense[0] = hasInformation ? 0xF0 : 0x70;
    sense[2] = key & 0x0F;
    if (hasInformation) {
        sense[3] = static_cast<uint8_t>(information >> 24);
        sense[4] = static_cast<uint8_t>(information >> 16);
        sense[5] = static_cast<uint8_t>(information >> 8);
        sense[6] = static_cast<uint8_t>(information);
    }
    // The additional sense length is the 10 bytes after byte 7.
    sense[7] = kFixedSenseLength - 8;
    sense[12] = asc;
    sense[13] = ascq;

    srb->ScsiStatus = Nt::SCSISTAT_CHECK_CONDITION;
    srb->DataTransferLength = 0;
    const uint8_t room = srb->SenseInfoBuffer != nullptr ? srb->SenseInfoBufferLength : 0;
    // A 14-byte buffer receives bytes 0 to 13, ASC and ASCQ included; a 12-byte buffer loses both.
    const uint8_t delivered = std::min(room, kFixedSenseLength);
    if (delivered == 0 || (srb->SrbFlags & Nt::SRB_FLAGS_DISABLE_AUTOSENSE)) {
        srb->SenseInfoBufferLength = 0;
        srb->SrbStatus = Nt::SRB_STATUS_ERROR;
        return;
    }
    std::memcpy(srb->SenseInfoBuffer, sense, delivered);
    srb->SenseInfoBufferLength = delivered;
    srb->SrbStatus = Nt::SRB_STATUS_ERROR | Nt::SRB_STATUS_AUTOSENSE_VALID;
}

} // namespace

void SetSrbSuccess(Nt::PSCSI_REQUEST_BLOCK srb)
{
    srb->SrbStatus = Nt::SRB_STATUS_SUCCESS;
    srb->ScsiStatus = Nt::SCSISTAT_GOOD;
}

void SetSrbCheckCondition(Nt::PSCSI_REQUEST_BLOCK srb, uint8_t key, uint8_t asc, uint8_t ascq)
{
    Answer(srb, key, asc, ascq, false, 0);
}

void SetSrbCheckCondition(Nt::PSCSI_REQUEST_BLOCK srb, uint8_t key, uint8_t asc, uint8_t ascq, uint32_t information)
{
    Answer(srb, key, asc, ascq, true, information);
}

void InvalidField(Nt::PSCSI_REQUEST_BLOCK srb)
{
    SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
}

} // namespace Qvt

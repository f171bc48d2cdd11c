/*
 * Implements the disk unit's commands. The constructor puts each write, verify, format and GET
 * CONFIGURATION handler in the command table with kEntryUnitAttention, and every one but GET
 * CONFIGURATION also with kEntryNeedsMedium. The write handlers decode the address and count from
 * the CDB and pass them to the medium through TransferOrQueue. Verify and format complete without
 * data, and write-and-verify runs the verify only after a write that ended with good status.
 */
#include "QvtDriver/QvtDriverNT/DiskUnit.h"

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

bool RelativeAddress(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Bit 0 of CDB byte 1 (RelAdr) is refused with illegal request / invalid field in CDB; true
    // tells the caller the request is already answered.
    if (!(srb->Cdb[1] & 0x01))
        return false;
    SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
    return true;
}

} // namespace

CQvtDiskUnit::CQvtDiskUnit()
{
    constexpr uint8_t A = kEntryUnitAttention;
    constexpr uint8_t M = kEntryNeedsMedium;
    // Fixes format 0x10 and 512-byte blocks before any command arrives.
    SetReadFormat(kReadFormat);
    SetCommand(eScsiOp_FormatUnit, &CQvtDiskUnit::FormatUnit, A | M);
    SetCommand(eScsiOp_Write6, &CQvtDiskUnit::Write6, A | M);
    SetCommand(eScsiOp_Write10, &CQvtDiskUnit::Write10, A | M);
    SetCommand(eScsiOp_WriteVerify10, &CQvtDiskUnit::WriteAndVerify10, A | M);
    SetCommand(eScsiOp_Verify10, &CQvtDiskUnit::Verify, A | M);
    SetCommand(eScsiOp_GetConfiguration, &CQvtDiskUnit::GetConfiguration, A);
    SetCommand(eScsiOp_Write12, &CQvtDiskUnit::Write12, A | M);
    SetCommand(eScsiOp_WriteVerify12, &CQvtDiskUnit::WriteAndVerify12, A | M);
    SetCommand(eScsiOp_Verify12, &CQvtDiskUnit::Verify, A | M);
}

CErrorState CQvtDiskUnit::AttachMedium(CQvtMedium* medium, bool saveImageInfo)
{
    const CQvtDeviceMountInfo* info = medium->MountInfo();
    // The image kind is checked before the base attach, so a refused medium leaves nothing
    // attached.
    if (info == nullptr || !(info->IsMemDiskImageType() || info->IsFileDiskImageType()))
        return CErrorState(eQvtError_InvalidArgument);
    return CQvtLogicalUnit::AttachMedium(medium, saveImageInfo);
}

bool CQvtDiskUnit::ModeSelectUnitPage(bool, bool, const uint8_t*, uint32_t)
{
    return false;
}

bool CQvtDiskUnit::ModeSenseUnitPages(uint8_t, uint8_t, uint8_t, uint8_t*, uint32_t, uint32_t& length)
{
    length = 0;
    return true;
}

bool CQvtDiskUnit::SetReadFormat(uint8_t code)
{
    if (code != kReadFormat)
        return false;
    SetFormatAndLength(kReadFormat, kBlockLength);
    return true;
}

bool CQvtDiskUnit::SetBlockLength(uint32_t length)
{
    // Only 512 is accepted; any other length is refused and nothing changes.
    return length == kBlockLength && SetReadFormat(kReadFormat);
}

bool CQvtDiskUnit::Succeeded(Nt::PSCSI_REQUEST_BLOCK srb)
{
    return srb->SrbStatus == Nt::SRB_STATUS_SUCCESS && srb->ScsiStatus == Nt::SCSISTAT_GOOD;
}

void CQvtDiskUnit::WriteBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count)
{
    TransferOrQueue(srb, lba, count, [&](CQvtMedium& medium) { return medium.Write(srb, lba, count); });
}

void CQvtDiskUnit::FormatUnit(Nt::PSCSI_REQUEST_BLOCK srb)
{
    CompleteWithoutData(srb);
}

void CQvtDiskUnit::Write6(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // In the six-byte CDB a length byte of 0 stands for 256 blocks, so a count of 1 to 256
    // results.
    WriteBlocks(srb, CdbLba(srb), srb->Cdb[4] != 0 ? srb->Cdb[4] : 256);
}

void CQvtDiskUnit::Write10(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // A big-endian address in bytes 2 to 5 and a 16-bit count in bytes 7 and 8.
    if (!RelativeAddress(srb))
        WriteBlocks(srb, LoadBE32(srb->Cdb + 2), LoadBE16(srb->Cdb + 7));
}

void CQvtDiskUnit::Write12(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // As Write10, but with a 32-bit count in bytes 6 to 9.
    if (!RelativeAddress(srb))
        WriteBlocks(srb, LoadBE32(srb->Cdb + 2), LoadBE32(srb->Cdb + 6));
}

void CQvtDiskUnit::WriteAndVerify10(Nt::PSCSI_REQUEST_BLOCK srb)
{
    Write10(srb);
    // The verify runs only when the write left both the SRB status and the SCSI status good; any
    // other outcome of the write stands as the answer.
    if (Succeeded(srb))
        Verify(srb);
}

void CQvtDiskUnit::WriteAndVerify12(Nt::PSCSI_REQUEST_BLOCK srb)
{
    Write12(srb);
    if (Succeeded(srb))
        Verify(srb);
}

void CQvtDiskUnit::Verify(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (!RelativeAddress(srb))
        CompleteWithoutData(srb);
}

void CQvtDiskUnit::GetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb)
{
    CQvtMedium* medium = Medium();
    // The removable-disk profile and the medium's last LBA are given only when a medium exists and
    // the image-attached flag is set; otherwise the other profile is given with 0.
    if (medium != nullptr && (Flags() & kImageAttached))
        AnswerGetConfiguration(srb, kProfileRemovableDisk, medium->LastLba());
    else
        AnswerGetConfiguration(srb, kProfileOther, 0);
}

} // namespace Qvt

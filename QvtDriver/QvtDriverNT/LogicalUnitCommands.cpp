// The commands every unit answers alike, the base entries of the command
// table, and the shapes of data-in answers.
#include <algorithm>
#include <cstring>

#include "Base/ScsiCodes.h"
#include "Base/TickCount.h"
#include "QvtDriver/QvtDriverNT/FeatureTable.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"

namespace Qvt {
namespace {

// The MODE SENSE answer is built in this buffer; unit pages or a fixed page that would not fit
// fail the whole command with an invalid CDB field instead of being cut.
constexpr uint32_t kModeBufferSize = 256;
// Features that do not fit in this buffer are left out of the GET CONFIGURATION answer, but the
// command still succeeds.
constexpr uint32_t kConfigurationBufferSize = 256;
// Page code 0x3F in MODE SENSE asks for every page the unit has, in ascending code order.
constexpr uint8_t kAllPages = 0x3F;
// Values reported for the default page control; they equal the starting values of mReadRetries,
// mWriteRetries, mIdleTimer and mStandbyTimer.
constexpr uint8_t kDefaultRetries = 5;
constexpr uint32_t kDefaultConditionTimer = 6000;

// ILLEGAL REQUEST for a fault in the parameter list sent with the command rather than in the CDB;
// ModeSelect uses it for bad descriptors and refused pages.
void InvalidParameter(Nt::PSCSI_REQUEST_BLOCK srb)
{
    SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInParameters, 0);
}

// The 36 bytes of standard INQUIRY data, the device type aside.
constexpr uint8_t kInquiryData[36] = {
    0x00, 0x80, 0x04, 0x02, 32, 0, 0, 0x10,                     //
    'B', 'R', 'E', 'N', 'N', 'I', 'X', 'A',                     // vendor
    'V', 'E', 'L', 'A', 'R', 'Q', 'U', 'I', 'N', 'T', 'O', 'S', // product
    ' ', ' ', ' ', ' ',                                         //
    '0', '1', '.', '0',                                         // revision
};

// ModeSelect and ModeSense use this to tell their 6-byte form (4-byte header, 1-byte lengths) from
// the 10-byte form (8-byte header, 2-byte lengths).
constexpr bool Group10(uint8_t opcode)
{
    return CdbLengthOfGroup(opcode) == 10;
}

} // namespace

// Entry flags: A reports a pending unit attention before the handler runs, and M answers NOT READY
// without a medium. INQUIRY and GET EVENT STATUS carry neither, so they answer while an attention
// is pending or the drive is empty.
void CQvtLogicalUnit::InstallBaseCommands()
{
    constexpr uint8_t A = kEntryUnitAttention;
    constexpr uint8_t M = kEntryNeedsMedium;
    // Every opcode without its own entry lands in InvalidCommand.
    for (SCommandEntry& entry : mTable)
        entry = {&CQvtLogicalUnit::InvalidCommand, 0};
    SetCommand(eScsiOp_TestUnitReady, &CQvtLogicalUnit::TestUnitReady, A | M);
    SetCommand(eScsiOp_RequestSense, &CQvtLogicalUnit::RequestSense, A);
    SetCommand(eScsiOp_Read6, &CQvtLogicalUnit::Read6, A | M);
    SetCommand(eScsiOp_Seek6, &CQvtLogicalUnit::SeekCommand, A | M);
    SetCommand(eScsiOp_Inquiry, &CQvtLogicalUnit::Inquiry, 0);
    SetCommand(eScsiOp_ModeSelect6, &CQvtLogicalUnit::ModeSelect, A);
    SetCommand(eScsiOp_ModeSense6, &CQvtLogicalUnit::ModeSense, A);
    SetCommand(eScsiOp_StartStopUnit, &CQvtLogicalUnit::StartStopUnit, A);
    SetCommand(eScsiOp_ReceiveDiagnostic, &CQvtLogicalUnit::ReceiveDiagnostic, A);
    SetCommand(eScsiOp_SendDiagnostic, &CQvtLogicalUnit::SendDiagnostic, A);
    SetCommand(eScsiOp_PreventAllow, &CQvtLogicalUnit::PreventAllow, A);
    SetCommand(eScsiOp_ReadCapacity, &CQvtLogicalUnit::ReadCapacity, A | M);
    SetCommand(eScsiOp_Read10, &CQvtLogicalUnit::Read10, A | M);
    SetCommand(eScsiOp_Seek10, &CQvtLogicalUnit::SeekCommand, A | M);
    SetCommand(eScsiOp_GetEventStatus, &CQvtLogicalUnit::GetEventStatus, 0);
    SetCommand(eScsiOp_ModeSelect10, &CQvtLogicalUnit::ModeSelect, A);
    SetCommand(eScsiOp_ModeSense10, &CQvtLogicalUnit::ModeSense, A);
    SetCommand(eScsiOp_ReportLuns, &CQvtLogicalUnit::ReportLuns, A);
    SetCommand(eScsiOp_Read12, &CQvtLogicalUnit::Read12, A | M);
    SetCommand(eScsiOp_MechanismStatus, &CQvtLogicalUnit::MechanismStatus, A);
}

// ---- Data-in answers ----------------------------------------------------------

uint32_t CQvtLogicalUnit::ClipTransferLength(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t responseLength)
{
    // Without a data buffer nothing can be returned: the length becomes 0 and AnswerData copies
    // nothing, yet still reports success.
    if (srb->DataBuffer == nullptr) {
        srb->DataTransferLength = 0;
        return 0;
    }
    const uint8_t* cdb = srb->Cdb;
    uint32_t allocation = responseLength;
    // The opcode's top three bits give the CDB group, which decides where the allocation length
    // sits. Group 0 uses byte 4, where 0 means 256. Groups 1 and 2 use bytes 7-8. Group 4 reads
    // the 24 bits at 11-13, and group 5 the 24 bits at 7-9. Any other group is bounded by the
    // response only.
    switch (cdb[0] >> 5) {
    case 0:
        allocation = cdb[4] != 0 ? cdb[4] : 256;
        break;
    case 1:
    case 2:
        allocation = LoadBE16(cdb + 7);
        break;
    case 4:
        allocation = LoadBE24(cdb + 11);
        break;
    case 5:
        allocation = LoadBE24(cdb + 7);
        break;
    default:
        break;
    }
    // Example: an INQUIRY with allocation 255 and a 36-byte response gives 36. With a 20-byte
    // transfer length it gives 20, and the status becomes DATA_OVERRUN (0x12).
    uint32_t length = std::min(allocation, responseLength);
    if (srb->DataTransferLength < length) {
        srb->SrbStatus = Nt::SRB_STATUS_DATA_OVERRUN;
        length = srb->DataTransferLength;
    }
    srb->DataTransferLength = length;
    return length;
}

// Group 0 carries a 21-bit address in bytes 1-3, e.g. 0x21 0x00 0x10 gives 0x210010 & 0x1FFFFF =
// 0x010010. Groups 3, 6 and 7 give 0, and every other group reads 32 bits from bytes 2-5.
uint32_t CQvtLogicalUnit::CdbLba(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    switch (cdb[0] >> 5) {
    case 0:
        return LoadBE24(cdb + 1) & 0x1FFFFF;
    case 3:
    case 6:
    case 7:
        return 0;
    default:
        return LoadBE32(cdb + 2);
    }
}

// Success is set only when the clip did not mark an overrun, so a short buffer ends with good SCSI
// status and SRB status 0x12.
void CQvtLogicalUnit::AnswerData(Nt::PSCSI_REQUEST_BLOCK srb, const uint8_t* response, uint32_t responseLength)
{
    const uint32_t length = ClipTransferLength(srb, responseLength);
    if (length != 0)
        std::memcpy(srb->DataBuffer, response, length);
    srb->ScsiStatus = Nt::SCSISTAT_GOOD;
    if (srb->SrbStatus != Nt::SRB_STATUS_DATA_OVERRUN)
        srb->SrbStatus = Nt::SRB_STATUS_SUCCESS;
}

// ---- Commands -----------------------------------------------------------------

void CQvtLogicalUnit::InvalidCommand(Nt::PSCSI_REQUEST_BLOCK srb)
{
    InvalidField(srb);
}

void CQvtLogicalUnit::TestUnitReady(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Medium and attention checks come from the entry's flags, so reaching here means the unit is
    // ready.
    CompleteWithoutData(srb);
}

void CQvtLogicalUnit::RequestSense(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Answers with sense key NO SENSE, ASC 0 and ASCQ 0, whatever happened before.
    SetSrbCheckCondition(srb, kSenseNoSense, 0, 0);
}

void CQvtLogicalUnit::Read6(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // In the 6-byte READ a transfer length of 0 means 256 blocks. READ(10) and READ(12) pass 0 on
    // as 0.
    const uint32_t count = srb->Cdb[4] != 0 ? srb->Cdb[4] : 256;
    // Reads use the unit's current read format, expected sector type 0 and no subchannel data.
    TransferBlocks(srb, CdbLba(srb), count, 0, mReadFormat, 0);
}

void CQvtLogicalUnit::Read10(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // A set bit 0 in byte 1 is refused as an invalid CDB field.
    if (srb->Cdb[1] & 0x01) {
        InvalidField(srb);
        return;
    }
    // The 32-bit LBA is at bytes 2-5 and the 16-bit block count at bytes 7-8.
    TransferBlocks(srb, LoadBE32(srb->Cdb + 2), LoadBE16(srb->Cdb + 7), 0, mReadFormat, 0);
}

void CQvtLogicalUnit::Read12(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (srb->Cdb[1] & 0x01) {
        InvalidField(srb);
        return;
    }
    // Here the block count is 32 bits, at bytes 6-9.
    TransferBlocks(srb, LoadBE32(srb->Cdb + 2), LoadBE32(srb->Cdb + 6), 0, mReadFormat, 0);
}

void CQvtLogicalUnit::SeekCommand(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // SEEK(6) and SEEK(10) share this handler; CdbLba picks the address field by group.
    Seek(srb, CdbLba(srb));
}

void CQvtLogicalUnit::Inquiry(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    const uint32_t flags = Flags();
    // A unit declared surplus or already reported gone answers as if nothing were at the address:
    // no data and selection timeout.
    if (flags & (kRemovalPending | kGone)) {
        srb->DataTransferLength = 0;
        srb->ScsiStatus = 0xFF;
        srb->SrbStatus = Nt::SRB_STATUS_SELECTION_TIMEOUT;
    } else if ((cdb[1] & 0x03) || cdb[2] != 0) {
        InvalidField(srb);
    } else {
        uint8_t data[sizeof kInquiryData];
        std::memcpy(data, kInquiryData, sizeof data);
        // Byte 0 is the peripheral device type: 0x05 for a CD unit, 0x00 for a disk unit.
        data[0] = GetUnitKind() == eUnitKind_Cdrom ? 0x05 : 0x00;
        AnswerData(srb, data, sizeof data);
    }
    // Runs whatever the answer was. A pending removal turns into gone here, so later INQUIRYs keep
    // answering selection timeout.
    mLock.Lock();
    mFlags = (mFlags & ~kNeverInquired) | kInquired;
    if (mFlags & kRemovalPending)
        mFlags = (mFlags & ~kRemovalPending) | kGone;
    mLock.Unlock();
}

void CQvtLogicalUnit::ModeSelect(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    const bool six = !Group10(cdb[0]);
    const bool pf = (cdb[1] & 0x10) != 0;
    const bool sp = (cdb[1] & 0x01) != 0;
    // Only PF=1 with SP=0 is taken, so ModeSelectUnitPage always receives pf true and sp false.
    if (!pf || sp) {
        InvalidField(srb);
        return;
    }
    const uint32_t stated = six ? cdb[4] : LoadBE16(cdb + 7);
    // The usable list is the smaller of the CDB's stated length and the transfer length. With no
    // buffer it is 0 and fails the header check below.
    const uint32_t length = srb->DataBuffer != nullptr ? std::min(stated, srb->DataTransferLength) : 0;
    const auto* list = static_cast<const uint8_t*>(srb->DataBuffer);
    const uint32_t header = six ? 4 : 8;
    if (length < header) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscParameterListLength, 0);
        return;
    }
    // Block descriptors must fit after the header and be whole 8-byte entries. Only the first
    // one's block length (bytes 5-7) is applied, before any page is checked. A page refused later
    // does not undo it or any earlier page.
    const uint32_t descriptors = six ? list[3] : LoadBE16(list + 6);
    if (descriptors != 0) {
        if (descriptors > length - header || descriptors % 8 != 0 ||
            !SetBlockLength(LoadBE24(list + header + 5))) {
            InvalidParameter(srb);
            return;
        }
    }
    uint32_t at = header + descriptors;
    // Pages are walked while two bytes remain and the page's stated length fits. A truncated last
    // page is skipped without an error. Example: a page with byte 1 = 10 is 12 bytes and needs 12
    // bytes left.
    while (length - at >= 2 && list[at + 1] + 2u <= length - at) {
        const uint8_t* page = list + at;
        const uint32_t pageLength = page[1] + 2u;
        bool accepted = true;
        // Only the low six bits are the page code; the top two bits are ignored.
        switch (page[0] & 0x3F) {
        // Page 0x01 may be 8 or 12 bytes. Byte 3 sets the read retries, and only the 12-byte form
        // carries write retries, in byte 8.
        case 0x01:
            if (pageLength == 8 || pageLength == 12)
                mReadRetries = page[3];
            if (pageLength == 12)
                mWriteRetries = page[8];
            accepted = pageLength == 8 || pageLength == 12;
            break;
        case 0x1A:
            // Page 0x1A must be exactly 12 bytes. Bit 1 of byte 3 takes the idle timer from bytes
            // 4-7, and bit 0 the standby timer from bytes 8-11.
            accepted = pageLength == 12;
            if (accepted && (page[3] & 0x02))
                mIdleTimer = LoadBE32(page + 4);
            if (accepted && (page[3] & 0x01))
                mStandbyTimer = LoadBE32(page + 8);
            break;
        default:
            accepted = ModeSelectUnitPage(pf, sp, page, pageLength);
            break;
        }
        if (!accepted) {
            InvalidParameter(srb);
            return;
        }
        at += pageLength;
    }
    CompleteWithoutData(srb);
}

void CQvtLogicalUnit::ModeSense(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    const bool six = !Group10(cdb[0]);
    // The 10-byte form refuses bit 4 of byte 1.
    if (!six && (cdb[1] & 0x10)) {
        InvalidField(srb);
        return;
    }
    const bool dbd = (cdb[1] & 0x08) != 0;
    const uint8_t pageControl = cdb[2] >> 6;
    const uint8_t pageCode = cdb[2] & 0x3F;
    if (pageControl == kPageControlSaved) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscSavingNotSupported, 0);
        return;
    }

    uint8_t data[kModeBufferSize] = {};
    uint32_t at = six ? 4 : 8;
    // Unless DBD is set, one 8-byte block descriptor with the current block length at its bytes
    // 5-7 follows the header, and the header's descriptor length says 8.
    if (!dbd) {
        if (six)
            data[3] = 8;
        else
            StoreBE16(data + 6, 8);
        StoreBE24(data + at + 5, mBlockLength);
        at += 8;
    }
    // The write-protect bit 0x80 of the device-specific byte (header byte 2, or 3 in the 10-byte
    // form) is set only for a disk unit whose attached medium is write-protected.
    const bool protectedDisk = GetUnitKind() == eUnitKind_Disk && (Flags() & kImageAttached) &&
                               mMedium != nullptr && mMedium->IsWriteProtected();
    if (protectedDisk)
        data[six ? 2 : 3] |= 0x80;

    const bool all = pageCode == kAllPages;
    const uint32_t pagesStart = at;
    bool failed = false;
    // The unit's own pages in [first, last], when asked for.
    auto unitPages = [&](uint8_t first, uint8_t last) {
        if (failed)
            return;
        if (!all && (pageCode < first || pageCode > last))
            return;
        const uint8_t from = all ? first : pageCode;
        const uint8_t to = all ? last : pageCode;
        uint32_t produced = 0;
        // A unit that claims more bytes than the room it was given also fails the command.
        if (!ModeSenseUnitPages(pageControl, from, to, data + at, kModeBufferSize - at, produced) ||
            produced > kModeBufferSize - at)
            failed = true;
        else
            at += produced;
    };
    constexpr uint32_t kFixedPageLength = 12;
    // A fixed page is asked for and there is room for it.
    auto fixedPage = [&](uint8_t code) {
        if (failed || (!all && pageCode != code))
            return false;
        failed = kModeBufferSize - at < kFixedPageLength;
        return !failed;
    };
    // Pages come out in ascending code: unit page 0x00, fixed 0x01, unit 0x02-0x19, fixed 0x1A,
    // then unit 0x1B-0x3E. A single page code is served only by the range holding it.
    unitPages(0x00, 0x00);
    if (fixedPage(0x01)) {
        data[at] = 0x01;
        data[at + 1] = 10;
        // Default page control reports the constants, and every other page control reports the
        // stored values.
        data[at + 3] = pageControl == kPageControlDefault ? kDefaultRetries : mReadRetries;
        data[at + 8] = pageControl == kPageControlDefault ? kDefaultRetries : mWriteRetries;
        at += kFixedPageLength;
    }
    unitPages(0x02, 0x19);
    if (fixedPage(0x1A)) {
        data[at] = 0x1A;
        data[at + 1] = 10;
        // Byte 3 = 0x03 marks both timers as enabled in the answer.
        data[at + 3] = 0x03;
        StoreBE32(data + at + 4, pageControl == kPageControlDefault ? kDefaultConditionTimer : mIdleTimer);
        StoreBE32(data + at + 8, pageControl == kPageControlDefault ? kDefaultConditionTimer : mStandbyTimer);
        at += kFixedPageLength;
    }
    unitPages(0x1B, 0x3E);
    // Also refused when no page was produced, e.g. a code the unit does not serve.
    if (failed || at == pagesStart) {
        InvalidField(srb);
        return;
    }
    // The mode data length leaves itself out. Example: a 6-byte request for all pages whose unit
    // pages are empty holds 4 + 8 + 12 + 12 = 36 bytes, so byte 0 is 35.
    if (six)
        data[0] = static_cast<uint8_t>(at - 1);
    else
        StoreBE16(data, static_cast<uint16_t>(at - 2));
    AnswerData(srb, data, at);
}

void CQvtLogicalUnit::StartStopUnit(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Byte 4 bit 1 is LoEj and bit 0 is Start. Without LoEj the command just succeeds. With Start
    // it loads; otherwise it ejects, unless the load grace applies.
    const uint8_t control = srb->Cdb[4];
    if (!(control & 0x02))
        CompleteWithoutData(srb);
    else if (control & 0x01)
        InsertMedium(srb);
    else if (WithinLoadGrace())
        CompleteWithoutData(srb);
    else
        EjectMedium(srb);
}

bool CQvtLogicalUnit::WithinLoadGrace()
{
#ifdef QVT_DRIVER_WIN9X
    // Windows 9x sends an eject to a removable drive as it first sees the
    // medium arrive; one within the grace after the attach succeeds without
    // ejecting. A load time ahead of the clock counts as within.
    mLock.Lock();
    const uint64_t loaded = mLoadTime;
    mLock.Unlock();
    // The difference is read as signed. Example: attached at tick 10000, an eject at 14000 gives
    // 4000 ≤ 5000 and is ignored, while one at 16000 ejects.
    return static_cast<int64_t>(GetSystemTickCount() - loaded) <= kEjectGraceMilliseconds;
#else
    return false;
#endif
}

void CQvtLogicalUnit::ReceiveDiagnostic(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // A set bit 0 in byte 1 with a nonzero byte 2 is refused; otherwise four zero bytes are
    // returned.
    if ((srb->Cdb[1] & 0x01) && srb->Cdb[2] != 0) {
        InvalidField(srb);
        return;
    }
    const uint8_t data[4] = {};
    AnswerData(srb, data, sizeof data);
}

void CQvtLogicalUnit::SendDiagnostic(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    // Refused only when bit 4 of byte 1 is set, byte 3 is nonzero and byte 4 is not 4. Everything
    // else succeeds without running anything.
    if ((cdb[1] & 0x10) && cdb[3] != 0 && cdb[4] != 4)
        InvalidField(srb);
    else
        CompleteWithoutData(srb);
}

void CQvtLogicalUnit::PreventAllow(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Prevents nest: each one counts up and each allow counts down, never below 0. While the count
    // is nonzero, releases and system ejects answer -99961.
    mLock.Lock();
    if (srb->Cdb[4] & 0x01)
        ++mPreventCount;
    else if (mPreventCount != 0)
        --mPreventCount;
    mLock.Unlock();
    CompleteWithoutData(srb);
}

void CQvtLogicalUnit::ReadCapacity(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (mMedium == nullptr) {
        SetSrbCheckCondition(srb, kSenseNotReady, kAscMediumNotPresent, 0);
        return;
    }
    uint8_t data[8];
    // The last LBA and the block length, big-endian. The answer is cut to the buffer only, with no
    // overrun status when the buffer is short.
    StoreBE32(data, mMedium->LastLba());
    StoreBE32(data + 4, mBlockLength);
    const uint32_t length = srb->DataBuffer != nullptr ? std::min<uint32_t>(8, srb->DataTransferLength) : 0;
    if (length != 0)
        std::memcpy(srb->DataBuffer, data, length);
    srb->DataTransferLength = length;
    SetSrbSuccess(srb);
}

void CQvtLogicalUnit::GetEventStatus(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    // Only the polled form (bit 0 of byte 1) is answered.
    if (!(cdb[1] & 0x01)) {
        InvalidField(srb);
        return;
    }
    uint8_t data[8] = {};
    data[3] = 0x14; // power management and media
    uint32_t length = 4;
    // Byte 4 of the CDB names the wanted classes; without power management or media the answer is
    // the 4-byte header saying no event is available.
    if (!(cdb[4] & 0x14)) {
        data[2] = 0x80; // no event available
    } else {
        data[2] = 0x04;
        mLock.Lock();
        const bool inDrive = (mFlags & kMediumInDrive) != 0;
        const bool attached = (mFlags & kImageAttached) != 0;
        if (mMediaEvent) {
            // A pending media event is reported once and then cleared. It gives code 2 when the
            // medium is in the drive and attached, 3 when only one of the two holds, and 1 when
            // neither does.
            data[4] = inDrive && attached ? 2 : inDrive != attached ? 3 : 1;
            mMediaEvent = 0;
        }
        data[5] = static_cast<uint8_t>((inDrive ? 0 : 0x01) | (attached ? 0x02 : 0));
        mLock.Unlock();
        length = 8;
    }
    // The event data length leaves out the first two bytes: 2 for the bare header, 6 with the
    // media event.
    data[1] = static_cast<uint8_t>(length - 2);
    AnswerData(srb, data, length);
}

void CQvtLogicalUnit::ReportLuns(Nt::PSCSI_REQUEST_BLOCK srb)
{
    uint8_t data[16] = {};
    // The list length 8 covers one all-zero entry, LUN 0.
    StoreBE32(data, 8);
    AnswerData(srb, data, sizeof data);
}

void CQvtLogicalUnit::MechanismStatus(Nt::PSCSI_REQUEST_BLOCK srb)
{
    uint8_t data[8] = {};
    // The current block, as 24 bits in bytes 2-4; all other bytes are zero.
    StoreBE24(data + 2, CurrentLba());
    AnswerData(srb, data, sizeof data);
}

void CQvtLogicalUnit::AnswerGetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t profile, uint32_t value)
{
    const uint8_t* cdb = srb->Cdb;
    // Return type 0 gives all features from the start code, 1 those flagged current (bit 0 of
    // descriptor byte 2) from it, and 2 only the start code; 3 is refused.
    const uint8_t returnType = cdb[1] & 0x03;
    if (returnType == 3) {
        InvalidField(srb);
        return;
    }
    const uint16_t start = LoadBE16(cdb + 2);
    uint8_t data[kConfigurationBufferSize] = {};
    uint32_t at = 8;
    for (const SFeatureDescriptor& feature : FeatureTable()) {
        if (!(feature.profiles & profile))
            continue;
        const uint16_t code = LoadBE16(feature.bytes);
        const bool wanted = returnType == 2 ? code == start
                                            : code >= start && (returnType == 0 || (feature.bytes[2] & 0x01));
        if (!wanted)
            continue;
        // A feature that does not fit is dropped. With return type 2 the search still ends at the
        // first match, even when it was dropped.
        if (feature.length <= kConfigurationBufferSize - at) {
            std::memcpy(data + at, feature.bytes, feature.length);
            if (feature.valueSlot)
                StoreBE32(data + at + 4, value);
            at += feature.length;
        }
        if (returnType == 2)
            break;
    }
    // The data length leaves out its own four bytes: 4 for a header-only answer.
    StoreBE32(data, at - 4);
    uint16_t current = 0;
    // Only a profile that is exactly one of these three bits gets a current profile; the no-medium
    // profiles report 0.
    if (profile == kProfileRemovableDisk)
        current = 0x0002;
    else if (profile == kProfileCdrom)
        current = 0x0008;
    else if (profile == kProfileDvdrom)
        current = 0x0010;
    StoreBE16(data + 6, current);
    AnswerData(srb, data, at);
}

} // namespace Qvt

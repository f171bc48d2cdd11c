// The CD unit's state: attach, the audio status and its notices, the read
// path shared by the SCSI reads and the driver's internal raw reads, and the
// block lengths.
#include "QvtDriver/QvtDriverNT/CdromUnit.h"

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {
namespace {

// The format code that kReadFormats maps to a 2048-byte block.
constexpr uint8_t kDefaultReadFormat = 0x10;

// The read formats (READ CD flags byte) and the block lengths they give.
struct SReadFormat {
    uint8_t code;
    uint32_t blockLength;
};
// Searched in both directions by SetReadFormat and SetBlockLength; codes and lengths are each
// unique, so each maps to exactly one of the other.
constexpr SReadFormat kReadFormats[] = {
    {0x10, 2048}, {0x50, 2056}, {0x58, 2324}, {0x78, 2332}, {0xF8, 2352},
};

// A request without an extension is never internal.
bool IsInternal(Nt::PSCSI_REQUEST_BLOCK srb)
{
    return srb->SrbExtension != nullptr && Extension(srb)->InternalRequest != 0;
}

// An internal request on its way to the worker.
struct SInternalTask : CHeapObject {
    CQvtCdromUnit* unit;
    Nt::PSCSI_REQUEST_BLOCK srb;
};

} // namespace

// Each command is registered with its handler and entry flags; GetConfiguration, SendKey,
// ReportKey, ReadDvdStructure and SetCdSpeed are the ones registered without kEntryNeedsMedium.
CQvtCdromUnit::CQvtCdromUnit()
{
    SetReadFormat(kDefaultReadFormat);
    constexpr uint8_t A = kEntryUnitAttention;
    constexpr uint8_t M = kEntryNeedsMedium;
    SetCommand(eScsiOp_ReassignBlocks, &CQvtCdromUnit::ReassignBlocks, A | M);
    SetCommand(eScsiOp_ReadSubChannel, &CQvtCdromUnit::ReadSubChannel, A | M);
    SetCommand(eScsiOp_ReadToc, &CQvtCdromUnit::ReadToc, A | M);
    SetCommand(eScsiOp_ReadHeader, &CQvtCdromUnit::ReadHeader, A | M);
    SetCommand(eScsiOp_PlayAudio10, &CQvtCdromUnit::PlayAudio10, A | M);
    SetCommand(eScsiOp_GetConfiguration, &CQvtCdromUnit::GetConfiguration, A);
    SetCommand(eScsiOp_PlayAudioMsf, &CQvtCdromUnit::PlayAudioMsf, A | M);
    SetCommand(eScsiOp_PauseResume, &CQvtCdromUnit::PauseResume, A | M);
    SetCommand(eScsiOp_StopPlayScan, &CQvtCdromUnit::StopPlayScan, A | M);
    SetCommand(eScsiOp_ReadDiscInformation, &CQvtCdromUnit::ReadDiscInformation, A | M);
    SetCommand(eScsiOp_ReadTrackInformation, &CQvtCdromUnit::ReadTrackInformation, A | M);
    SetCommand(eScsiOp_SendKey, &CQvtCdromUnit::SendKey, A);
    SetCommand(eScsiOp_ReportKey, &CQvtCdromUnit::ReportKey, A);
    SetCommand(eScsiOp_PlayAudio12, &CQvtCdromUnit::PlayAudio12, A | M);
    SetCommand(eScsiOp_ReadDiscStructure, &CQvtCdromUnit::ReadDvdStructure, A);
    SetCommand(eScsiOp_ReadCdMsf, &CQvtCdromUnit::ReadCdMsf, A | M);
    SetCommand(eScsiOp_Scan, &CQvtCdromUnit::Scan, A | M);
    SetCommand(eScsiOp_SetCdSpeed, &CQvtCdromUnit::SetCdSpeed, A);
    SetCommand(eScsiOp_PlayCd, &CQvtCdromUnit::PlayCd, A | M);
    SetCommand(eScsiOp_ReadCd, &CQvtCdromUnit::ReadCd, A | M);
}

CQvtCdromUnit::~CQvtCdromUnit() = default;

CErrorState CQvtCdromUnit::AttachMedium(CQvtMedium* medium, bool saveImageInfo)
{
    // The mount info type is checked here before the base attach takes the medium.
    if (medium == nullptr || medium->MountInfo() == nullptr || !medium->MountInfo()->IsFileCdromImageType())
        return CErrorState(eQvtError_InvalidArgument);
    return CQvtLogicalUnit::AttachMedium(medium, saveImageInfo);
}

const CQvtFileCdromMountInfo* CQvtCdromUnit::CdInfo() const
{
    const CQvtMedium* medium = Medium();
    if (medium == nullptr || medium->MountInfo() == nullptr)
        return nullptr;
    // Attach admits only a file CD-ROM image's mount info.
    return static_cast<const CQvtFileCdromMountInfo*>(medium->MountInfo());
}

bool CQvtCdromUnit::HasDvdRecord() const
{
    const CQvtFileCdromMountInfo* info = CdInfo();
    return info != nullptr && info->DVDMountInfo() != nullptr;
}

uint32_t CQvtCdromUnit::NoticeAddress() const
{
    return MakeUnitAddress(PathId(), TargetId(), Lun());
}

// ---- Audio --------------------------------------------------------------------

uint8_t CQvtCdromUnit::AudioStatus()
{
    return Locked([this] { return mAudioStatus; });
}

void CQvtCdromUnit::SetAudioStatus(uint8_t status)
{
    Locked([&] { mAudioStatus = status; });
}

void CQvtCdromUnit::PlayAudio(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t start, uint32_t length)
{
    // The count is computed in 64 bits, so a LastLba of UINT32_MAX does not wrap.
    const uint64_t sectors = uint64_t{Medium()->LastLba()} + 1;
    if (start >= sectors) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscLbaOutOfRange, 0);
        return;
    }
    const uint64_t left = sectors - start;
    // The play is cut at the image's end; e.g. 1000 sectors, start 900, length 500 gives 100.
    if (length > left)
        length = static_cast<uint32_t>(left);
    IgnoreError(CQvtAspiFacade::Instance()->PostPlayNotice(NoticeAddress(), start, length),
                "the command succeeds whether or not a player listens");
    SetAudioStatus(kAudioPlaying);
    CompleteWithoutData(srb);
}

void CQvtCdromUnit::StopAudio()
{
    IgnoreError(CQvtAspiFacade::Instance()->PostStopNotice(NoticeAddress()),
                "the play ends whether or not a player listens");
    AudioPlayFinished();
}

void CQvtCdromUnit::AudioPlayFinished()
{
    SetAudioStatus(kAudioCompleted);
}

Nt::BOOLEAN CQvtCdromUnit::ResetUnit()
{
    // If the base reset fails, no stop notice is posted.
    if (!CQvtLogicalUnit::ResetUnit())
        return Nt::FALSE;
    StopAudio();
    return Nt::TRUE;
}

void CQvtCdromUnit::Seek(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba)
{
    if (AudioStatus() == kAudioPlaying)
        StopAudio();
    CQvtLogicalUnit::Seek(srb, lba);
}

void CQvtCdromUnit::EjectMedium(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (AudioStatus() == kAudioPlaying)
        StopAudio();
    CQvtLogicalUnit::EjectMedium(srb);
}

void CQvtCdromUnit::InsertMedium(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // The audio status is cleared only when the drive held no medium before this insert.
    if (!(Flags() & kMediumInDrive))
        SetAudioStatus(kAudioNoStatus);
    CQvtLogicalUnit::InsertMedium(srb);
}

// ---- Reads --------------------------------------------------------------------

void CQvtCdromUnit::TransferBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count,
                                   uint8_t expectedSectorType, uint8_t readFormat, uint8_t subChannelSelection)
{
    ReadBlocks(srb, lba, count, expectedSectorType, readFormat, subChannelSelection);
}

CQvtCdromUnit::EReadEnd CQvtCdromUnit::ReadBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count,
                                                  uint8_t expectedSectorType, uint8_t flags,
                                                  uint8_t subChannelSelection)
{
    CQvtMedium* medium = Medium();
    if (medium == nullptr) {
        SetSrbCheckCondition(srb, kSenseNotReady, kAscMediumNotPresent, 0);
        return EReadEnd::Answered;
    }
    // These are saved so that a request moved to the worker is handed over as it arrived, not with
    // a partial answer.
    const uint8_t srbStatus = srb->SrbStatus;
    const uint8_t scsiStatus = srb->ScsiStatus;
    const uint32_t transferLength = srb->DataTransferLength;
    if (!IsInternal(srb)) {
        if (AudioStatus() == kAudioPlaying)
            StopAudio();
        // For requests from outside, LBA 0xFFFFFFFF means the unit's current position.
        if (lba == 0xFFFFFFFF)
            lba = CurrentLba();
    }

    // mInMediumRead is claimed under the lock; a second request arriving during a medium read goes
    // to the worker.
    const bool free = Locked([&] {
        if (mInMediumRead != nullptr)
            return false;
        mInMediumRead = srb;
        return true;
    });
    bool moveToWorker = !free;
    if (free) {
        const CErrorState error = medium->Read(srb, lba, count, expectedSectorType, flags, subChannelSelection);
        // The claim is released before the outcome is judged, so a worker retry can claim it
        // again.
        Locked([this] { mInMediumRead = nullptr; });
        moveToWorker = error.ErrorCode() == eQvtError_InvalidIrql;
    }
    if (moveToWorker) {
        srb->SrbStatus = srbStatus;
        srb->ScsiStatus = scsiStatus;
        srb->DataTransferLength = transferLength;
        if (IsInternal(srb))
            return QueueInternalRequest(srb) ? EReadEnd::MovedToWorker : EReadEnd::Answered;
        QueueToWorker(srb);
        return EReadEnd::MovedToWorker;
    }
    // On success the current position becomes the last LBA read; e.g. lba 100 and count 16 give
    // 115, and a count of 0 keeps lba.
    if (srb->SrbStatus == Nt::SRB_STATUS_SUCCESS)
        SetCurrentLba(count != 0 ? lba + count - 1 : lba);
    return EReadEnd::Answered;
}

CQvtCdromUnit::EReadEnd CQvtCdromUnit::ReadCdRequest(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    // READ CD requests with bit 0 of CDB byte 1 set are refused.
    if (cdb[1] & 0x01) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
        return EReadEnd::Answered;
    }
    // The LBA comes from bytes 2-5, the count from bytes 6-8, the expected type from bits 4-2 of
    // byte 1, the flags from byte 9, and the sub-channel selection from the low 3 bits of byte 10.
    return ReadBlocks(srb, LoadBE32(cdb + 2), LoadBE24(cdb + 6), (cdb[1] >> 2) & 0x07, cdb[9], cdb[10] & 0x07);
}

void CQvtCdromUnit::ReadCd(Nt::PSCSI_REQUEST_BLOCK srb)
{
    ReadCdRequest(srb);
}

Nt::BOOLEAN CQvtCdromUnit::ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (!IsInternal(srb))
        return CQvtLogicalUnit::ExecuteSrb(srb);
    // Internal requests bypass the logical unit's command table and are recorded as the current
    // internal request.
    SetInternalRequest(srb);
    // Once the worker has it, the request is no longer this call's to end.
    if (ReadCdRequest(srb) == EReadEnd::Answered)
        EndInternalRequest(srb);
    return Nt::TRUE;
}

void CQvtCdromUnit::EndInternalRequest(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // The semaphore is taken before the record is cleared, and released at most once per end.
    CSemaphore* done = Extension(srb)->CompletionEvent;
    SetInternalRequest(nullptr);
    if (done != nullptr)
        done->Release(1);
}

void CQvtCdromUnit::QueueToWorker(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (IsInternal(srb))
        QueueInternalRequest(srb);
    else
        CQvtLogicalUnit::QueueToWorker(srb);
}

bool CQvtCdromUnit::QueueInternalRequest(Nt::PSCSI_REQUEST_BLOCK srb)
{
    QvtSrbExtension* extension = Extension(srb);
    // The request is marked worker-owned before queueing, since the worker may start on it before
    // QueueTask returns.
    extension->WorkerOwned = 1;
    extension->Unit = this;
    CErrorState error(eQvtError_OutOfMemory);
    auto* task = new SInternalTask;
    if (task != nullptr) {
        task->unit = this;
        task->srb = srb;
        // A stopped worker refuses the task, which is then freed here.
        error = Worker().IsRunning() ? Worker().QueueTask(&CQvtCdromUnit::InternalWorkerTask, task)
                                     : CErrorState(eQvtError_SystemResources);
        if (error.IsError())
            delete task;
    }
    if (error.IsntError())
        return true; // the worker may be serving it already
    // On failure ownership returns to the caller, which then answers the request.
    extension->WorkerOwned = 0;
    SetSrbCheckCondition(srb, kSenseNotReady, kAscNotReady, kAscqBecomingReady);
    return false;
}

void CQvtCdromUnit::InternalWorkerTask(void* data)
{
    // The task's fields are copied before it is freed, so serving never touches the freed task.
    auto* task = static_cast<SInternalTask*>(data);
    CQvtCdromUnit* unit = task->unit;
    Nt::PSCSI_REQUEST_BLOCK srb = task->srb;
    delete task;
    unit->ServeQueuedSrb(srb);
}

void CQvtCdromUnit::ServeQueuedSrb(Nt::PSCSI_REQUEST_BLOCK srb)
{
    if (!IsInternal(srb)) {
        CQvtLogicalUnit::ServeQueuedSrb(srb);
        return;
    }
    // The deferred image is opened before the read; on failure the request is answered not-ready
    // and its waiter is released.
    const CErrorState error = OpenDeferredImage();
    if (error.IsError()) {
        SetSrbCheckCondition(srb, kSenseNotReady, kAscNotReady, kAscqBecomingReady);
        EndInternalRequest(srb);
        return;
    }
    SetDeferredOpen(false);
    // The internal request then runs through ExecuteSrb again, now in the worker's context.
    ExecuteSrb(srb);
}

// ---- Block lengths --------------------------------------------------------------

bool CQvtCdromUnit::SetReadFormat(uint8_t code)
{
    // An unknown code returns false and leaves the current format and length unchanged;
    // SetBlockLength below does the same for an unknown length.
    for (const SReadFormat& format : kReadFormats) {
        if (format.code == code) {
            SetFormatAndLength(format.code, format.blockLength);
            return true;
        }
    }
    return false;
}

bool CQvtCdromUnit::SetBlockLength(uint32_t length)
{
    for (const SReadFormat& format : kReadFormats) {
        if (format.blockLength == length) {
            SetFormatAndLength(format.code, format.blockLength);
            return true;
        }
    }
    return false;
}

} // namespace Qvt

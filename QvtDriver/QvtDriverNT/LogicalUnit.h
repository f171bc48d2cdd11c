// CQvtLogicalUnit: the abstract base of every virtual unit on the driver's
// bus. It checks each SCSI request's CDB, applies the unit-attention and
// not-ready rules, dispatches the operation code through a 256-entry command
// table and answers the commands every unit shares. It owns the unit's state
// (medium in the drive, image attached, unit attention, prevent count), its
// attached medium, its worker thread and its saved image record.
//
// A request runs first where start-I/O hands it over; when the medium cannot
// serve it there it answers -99950 and the request moves to the worker
// thread, which serves it at passive level and has the port complete it at
// once (the port's 1 ms timer completes what that misses). One request per
// unit is current at a time: it goes from executing (stage 2), or queued (1)
// then executing, to done (3) and back to idle (0) when it is completed.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Base/ScsiCodes.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/QvtThread.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

class CQvtMedium;
struct QvtDeviceInfo;
struct SQvtImageOwner;

class CQvtLogicalUnit : public CErrorState, public CHeapObject {
public:
    // Unit flags.
    static constexpr uint32_t kRemovalPending = 0x01; // the unit table declared it surplus
    static constexpr uint32_t kGone = 0x02;           // the system was told it is gone
    static constexpr uint32_t kNeverInquired = 0x04;
    static constexpr uint32_t kInquired = 0x08;
    static constexpr uint32_t kMediumInDrive = 0x10;
    static constexpr uint32_t kImageAttached = 0x20;
    static constexpr uint32_t kUnitAttention = 0x40;
    static constexpr uint32_t kInitialFlags = kNeverInquired | kMediumInDrive;
    // How long after an attach an eject request is ignored (Windows 9x).
    static constexpr int64_t kEjectGraceMilliseconds = 5000;

    // Stages of the current request.
    enum EStage : uint8_t { eStage_Idle = 0, eStage_Queued = 1, eStage_Executing = 2, eStage_Done = 3 };

    enum EUnitKind : uint32_t { eUnitKind_Disk = 0, eUnitKind_Cdrom = 1 };

    // Flags of a command-table entry.
    static constexpr uint8_t kEntryUnitAttention = 0x01; // a pending attention is reported first
    static constexpr uint8_t kEntryNeedsMedium = 0x02;   // NOT READY without a medium

    static constexpr uint32_t kWorkerTaskSlots = 8;

    using Handler = void (CQvtLogicalUnit::*)(Nt::PSCSI_REQUEST_BLOCK srb);

    // The open step of a deferred open: opens the files of the chain that
    // `medium` holds as the process `requesterProcessId` (the image chain
    // supplies it). Without one a deferred open fails with -99995.
    using DeferredOpenStep = CErrorState (*)(CQvtMedium& medium, uint32_t requesterProcessId);
    static void SetDeferredOpenStep(DeferredOpenStep step);

    // Stops the worker and destroys an attached medium.
    virtual ~CQvtLogicalUnit();
    CQvtLogicalUnit(const CQvtLogicalUnit&) = delete;
    CQvtLogicalUnit& operator=(const CQvtLogicalUnit&) = delete;

    virtual uint32_t GetUnitKind() const = 0;
    // Starts the worker and takes the medium (owned from now on): medium in
    // the drive, image attached, a unit attention and a media event; then
    // deletes the saved image record and, with `saveImageInfo`, writes the
    // medium's mount info as the new one (registry failures are ignored). A
    // worker that does not start is its error; a unit that holds a medium
    // already answers -99975. On failure the caller keeps the medium.
    virtual CErrorState AttachMedium(CQvtMedium* medium, bool saveImageInfo);
    // Takes the medium out of the drive (asking the system to eject it, at
    // most twice), waits until no request is in service, stops the worker and
    // destroys the medium; `forgetImageInfo` also deletes the saved record.
    // -99968 while the system keeps the drive; -99961 while removal is
    // prevented. Success when nothing is attached.
    virtual CErrorState ReleaseMedium(bool force, bool forgetImageInfo);
    // The drive letter the system gave the unit, through the ASPI layer.
    virtual CErrorState GetDriveLetterInfo(uint8_t& letter);
    // Asks the system to eject the unit's medium: -99961 while removal is
    // prevented; with `force`, a medium the system keeps is taken out anyway.
    virtual CErrorState EjectThroughSystem(bool force);
    virtual CErrorState LoadMedium();
    // Start-I/O's entry for an execute-SCSI request; TRUE.
    virtual Nt::BOOLEAN ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb);
    // False while a request is executing, and nothing changes then. Else
    // the current request ends with SRB status 0x0E, the medium is in the
    // drive, removal is allowed and the read format is reset.
    virtual Nt::BOOLEAN ResetUnit();
    virtual void QueueToWorker(Nt::PSCSI_REQUEST_BLOCK srb);
    virtual void ServeQueuedSrb(Nt::PSCSI_REQUEST_BLOCK srb);
    virtual void PollCompletion();
    virtual void CompleteWithoutData(Nt::PSCSI_REQUEST_BLOCK srb);
    virtual void TransferBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                                uint8_t readFormat, uint8_t subChannelSelection);
    virtual void Seek(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba);
    // Without a request (null) only the state changes.
    virtual void EjectMedium(Nt::PSCSI_REQUEST_BLOCK srb);
    virtual void InsertMedium(Nt::PSCSI_REQUEST_BLOCK srb);
    // A MODE SELECT page other than 0x01 and 0x1A (`length` bytes whole);
    // false refuses it.
    virtual bool ModeSelectUnitPage(bool pf, bool sp, const uint8_t* page, uint32_t length) = 0;
    // The unit's MODE SENSE pages with codes in [firstPage, lastPage] into
    // `buffer` (`room` bytes); `length` the bytes produced. False fails.
    virtual bool ModeSenseUnitPages(uint8_t pageControl, uint8_t firstPage, uint8_t lastPage, uint8_t* buffer,
                                    uint32_t room, uint32_t& length) = 0;
    virtual bool SetReadFormat(uint8_t code) = 0;
    virtual bool SetBlockLength(uint32_t length) = 0;

    // The saved image record: the medium's mount info as the value
    // "ImageInfo" of the key "Device_PP_TT_LL" under the Parameters key,
    // and beside it, when the medium knows it, its owner as "ImageOwner".
    CErrorState SaveImageInfo();
    CErrorState DeleteImageInfo();
    // At driver start: the saved record's chain, without key material and
    // without its files, attached (and saved again) with the deferred open
    // flag set, so that the files open at the first request. Nothing stays
    // attached on failure.
    CErrorState RestoreImageInfo();
    // Opens the files of a chain attached without them, when the deferred
    // open flag says so.
    CErrorState OpenDeferredImage();

    // The bytes a data-in answer of `responseLength` bytes may return: the
    // CDB's allocation length and the request's transfer length bound it;
    // the transfer length becomes it, and SRB status 0x12 when the buffer
    // is the bound.
    static uint32_t ClipTransferLength(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t responseLength);
    static uint32_t CdbLba(Nt::PSCSI_REQUEST_BLOCK srb);

    // Address on the bus; 0xFF until the unit table assigns it.
    void SetAddress(uint8_t pathId, uint8_t targetId, uint8_t lun);
    uint8_t PathId() const { return mPathId; }
    uint8_t TargetId() const { return mTargetId; }
    uint8_t Lun() const { return mLun; }

    uint32_t Flags();
    void ChangeFlags(uint32_t set, uint32_t clear);
    // The medium is in the drive and attached.
    bool IsMediumReady();
    // A medium is attached, in the drive or not.
    bool HoldsMedium();
    // The owner of the attached medium; false when none is attached.
    bool MediumOwner(SQvtImageOwner& owner);
    // The stage of the current request (idle when there is none).
    EStage CurrentStage();
    uint32_t PreventCount();
    uint32_t CurrentLba();
    // The process a deferred open acts for.
    void SetRequesterProcessId(uint32_t processId);
    bool IsDeferredOpen();
    void SetDeferredOpen(bool on);
    // The unit's part of a query's record (the address and the drive letter
    // are the caller's): its kind, whether a medium is attached and in the
    // drive and, with `imageDetails`, the attached image's read-only, cipher
    // and compression bytes and control-file path, read together under the
    // unit's lock.
    void DescribeImage(QvtDeviceInfo& info, bool imageDetails);
    // The system's device of the unit's drive, cached by the ASPI layer.
    Nt::PDEVICE_OBJECT DriveDevice() const { return mDriveDevice; }
    void SetDriveDevice(Nt::PDEVICE_OBJECT device) { mDriveDevice = device; }

protected:
    CQvtLogicalUnit();

    void SetCommand(uint8_t opcode, Handler handler, uint8_t flags);
    template <class Unit>
    void SetCommand(uint8_t opcode, void (Unit::*handler)(Nt::PSCSI_REQUEST_BLOCK), uint8_t flags)
    {
        SetCommand(opcode, static_cast<Handler>(handler), flags);
    }

    // A data-in answer: clipped, copied into the data buffer, success (or
    // 0x12 when the buffer cut it).
    static void AnswerData(Nt::PSCSI_REQUEST_BLOCK srb, const uint8_t* response, uint32_t responseLength);
    // GET CONFIGURATION for the subclasses' entries.
    void AnswerGetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t profile, uint32_t value);
    // Profiles of GET CONFIGURATION, as bits of the feature table.
    static constexpr uint32_t kProfileRemovableDisk = 0x01;
    static constexpr uint32_t kProfileCdrom = 0x02;
    static constexpr uint32_t kProfileDvdrom = 0x04;
    static constexpr uint32_t kProfileNoMedium = 0x08; // a CD unit without a medium
    static constexpr uint32_t kProfileOther = 0x10;    // a disk unit without a medium

    // The medium, when one is attached (read while a request is current).
    CQvtMedium* Medium() const { return mMedium; }
    void RaiseUnitAttention();
    void SetCurrentLba(uint32_t lba);
    // Runs `transfer` (a medium read or write of `count` blocks at `lba`) on
    // the attached medium. One the medium can only do in the worker (-99950)
    // goes there with the request's status fields as they came; a success
    // moves the current block past the transfer.
    template <class Transfer>
    void TransferOrQueue(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, Transfer transfer);
    // Runs `work` on the attached medium (there must be one); work it can
    // only do in the worker (-99950) goes there with the request's status
    // fields as they came. True when the work was done here.
    template <class Work>
    bool ServeOrQueue(Nt::PSCSI_REQUEST_BLOCK srb, Work work);
    // Marks the driver-internal request in service (null when none); a
    // release waits until there is none.
    void SetInternalRequest(Nt::PSCSI_REQUEST_BLOCK srb);
    Nt::PSCSI_REQUEST_BLOCK InternalRequest();

    CQvtThread& Worker() { return mWorker; }

    uint8_t ReadFormat() const { return mReadFormat; }
    uint32_t BlockLength() const { return mBlockLength; }
    void SetFormatAndLength(uint8_t readFormat, uint32_t blockLength);

    // Runs `work` under the unit's lock and answers what it answers: for a
    // subclass's own fields that the lock guards. `work` takes no other lock.
    template <class Work>
    decltype(auto) Locked(Work work)
    {
        struct SUnlock {
            CSpinLock& lock;
            ~SUnlock() { lock.Unlock(); }
        };
        mLock.Lock();
        const SUnlock unlock{mLock};
        return work();
    }

private:
    struct SCommandEntry {
        Handler handler;
        uint8_t flags;
    };

    static void WorkerTask(void* data);
    static void TimerCallback(void* context);
    // The port runs it for the worker once a request is served.
    static void CompleteFromWorker(Nt::PVOID deviceExtension, Nt::PVOID context);
    // Under the lock: the current request left; a waiting release looks again.
    void ClearCurrentLocked();
    void WakeReleaseLocked();
    // Waits until no request is in service, then takes the medium out.
    CQvtMedium* TakeMediumWhenIdle();
    void StopWorker();
    // Tells the port whom the unit belongs to now: the owner of `medium`, or
    // anyone when it holds none.
    void PublishOwner(const CQvtMedium* medium);

    // Handlers of the commands every unit answers.
    void InvalidCommand(Nt::PSCSI_REQUEST_BLOCK srb);
    // FLUSH and SHUTDOWN: makes the medium's acknowledged writes durable.
    void FlushMedium(Nt::PSCSI_REQUEST_BLOCK srb);
    void TestUnitReady(Nt::PSCSI_REQUEST_BLOCK srb);
    void RequestSense(Nt::PSCSI_REQUEST_BLOCK srb);
    void Read6(Nt::PSCSI_REQUEST_BLOCK srb);
    void Read10(Nt::PSCSI_REQUEST_BLOCK srb);
    void Read12(Nt::PSCSI_REQUEST_BLOCK srb);
    void SeekCommand(Nt::PSCSI_REQUEST_BLOCK srb);
    void Inquiry(Nt::PSCSI_REQUEST_BLOCK srb);
    void ModeSelect(Nt::PSCSI_REQUEST_BLOCK srb);
    void ModeSense(Nt::PSCSI_REQUEST_BLOCK srb);
    void StartStopUnit(Nt::PSCSI_REQUEST_BLOCK srb);
    // Whether an eject now falls in the grace after the medium's attach
    // (only on Windows 9x).
    bool WithinLoadGrace();
    void ReceiveDiagnostic(Nt::PSCSI_REQUEST_BLOCK srb);
    void SendDiagnostic(Nt::PSCSI_REQUEST_BLOCK srb);
    void PreventAllow(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadCapacity(Nt::PSCSI_REQUEST_BLOCK srb);
    void GetEventStatus(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReportLuns(Nt::PSCSI_REQUEST_BLOCK srb);
    void MechanismStatus(Nt::PSCSI_REQUEST_BLOCK srb);
    void InstallBaseCommands();
    // Writes the "Device_PP_TT_LL" key's path into `path`.
    CErrorState UnitKeyPath(class CQvtCountedString& path) const;

    static inline DeferredOpenStep sDeferredOpenStep = nullptr;

    CSpinLock mLock;
    uint8_t mPathId = 0xFF;
    uint8_t mTargetId = 0xFF;
    uint8_t mLun = 0xFF;
    uint32_t mFlags = kInitialFlags;
    uint32_t mPreventCount = 0;
    uint8_t mReadFormat = 0x10;
    uint32_t mBlockLength = 512;
    uint32_t mCurrentLba = 0;
    Nt::PSCSI_REQUEST_BLOCK mCurrent = nullptr;
    uint8_t mStage = eStage_Idle;
    uint32_t mQueuedCount = 0; // requests handed to the worker, under mLock
    uint8_t mReadRetries = 5;
    uint8_t mWriteRetries = 5;
    uint32_t mIdleTimer = 6000; // 100 ms units
    uint32_t mStandbyTimer = 6000;
    uint8_t mMediaEvent = 0;
    uint8_t mDeferredOpen = 0;
    uint32_t mRequesterProcessId = 0;
#ifdef QVT_DRIVER_WIN9X
    // The tick count when the medium was attached: an eject request soon
    // after is ignored (StartStopUnit).
    uint64_t mLoadTime = 0;
#endif
    uint64_t mLastDeferredAttention = 0; // tick count
    bool mDeferredAttentionRaised = false;
    CQvtMedium* mMedium = nullptr;
    Nt::PDEVICE_OBJECT mDriveDevice = nullptr;
    Nt::PSCSI_REQUEST_BLOCK mInternalRequest = nullptr;
    bool mReleaseWaiting = false;
    CSemaphore mReleaseSignal;
    CQvtThread mWorker;
    CQvtTimerNode mTimerNode;
    SCommandEntry mTable[256];
};

template <class Transfer>
void CQvtLogicalUnit::TransferOrQueue(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, Transfer transfer)
{
    if (mMedium == nullptr) {
        SetSrbCheckCondition(srb, kSenseNotReady, kAscMediumNotPresent, 0);
        return;
    }
    if (ServeOrQueue(srb, transfer) && srb->SrbStatus == Nt::SRB_STATUS_SUCCESS)
        SetCurrentLba(lba + count);
}

template <class Work>
bool CQvtLogicalUnit::ServeOrQueue(Nt::PSCSI_REQUEST_BLOCK srb, Work work)
{
    const uint8_t srbStatus = srb->SrbStatus;
    const uint8_t scsiStatus = srb->ScsiStatus;
    const uint32_t transferLength = srb->DataTransferLength;
    if (work(*mMedium).ErrorCode() != eQvtError_InvalidIrql)
        return true;
    srb->SrbStatus = srbStatus;
    srb->ScsiStatus = scsiStatus;
    srb->DataTransferLength = transferLength;
    QueueToWorker(srb);
    return false;
}

} // namespace Qvt

/*
 * Runs a logical unit's SCSI requests. ExecuteSrb checks the CDB length, gates the request on the
 * medium flags and its command-table entry, and takes it as the unit's single current request
 * before calling the handler. A handler that needs file work calls QueueToWorker, which hands the
 * request to the unit's worker thread. The worker first opens a deferred image as the recorded
 * requester, then re-enters ExecuteSrb. PollCompletion runs when the worker finishes a task and on
 * timer ticks; it completes deferred-completion requests and drops the timer node once the unit is
 * idle. mLock guards the flags, the current request and its stage, the counters and the medium
 * pointer. ReleaseMedium waits on mReleaseSignal until no request is current.
 */
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"

#include "Base/QvtArray.h"
#include "Base/ScsiCodes.h"
#include "Base/TickCount.h"
#include "Platform/Kernel/Process.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

constexpr uint32_t kEjectTries = 3;
constexpr uint32_t kReleaseAttempts = 2;
constexpr uint32_t kEjectPauseMilliseconds = 1000;
// A disk unit whose deferred open fails raises a unit attention at most
// once in this many clock ticks.
constexpr uint64_t kDeferredAttentionTicks = 3000;
constexpr uint8_t kInitialReadFormat = 0x10;

// One request on its way to the worker.
struct SWorkerTask : CHeapObject {
    CQvtLogicalUnit* unit;
    Nt::PSCSI_REQUEST_BLOCK srb;
};

} // namespace

void CQvtLogicalUnit::SetDeferredOpenStep(DeferredOpenStep step)
{
    // The step is static, so one step serves every unit. Until it is set, OpenDeferredImage
    // reports FeatureUnavailable.
    sDeferredOpenStep = step;
}

CQvtLogicalUnit::CQvtLogicalUnit()
{
    // The first member that failed to set itself up becomes the unit's own error.
    KeepFirstError(mLock.ErrorState());
    KeepFirstError(mReleaseSignal.ErrorState());
    KeepFirstError(mWorker.ErrorState());
    // The timer calls PollCompletion for this unit. The node is listed only while a request is
    // queued: QueueToWorker adds it and PollCompletion removes it.
    mTimerNode.Init(true, 1, &CQvtLogicalUnit::TimerCallback, this);
    InstallBaseCommands();
}

CQvtLogicalUnit::~CQvtLogicalUnit()
{
    // The worker is stopped first so no task touches the unit. The owner is then unpublished
    // before the medium is deleted.
    StopWorker();
    mTimerNode.Stop();
    if (mMedium != nullptr)
        PublishOwner(nullptr);
    delete mMedium;
}

void CQvtLogicalUnit::SetCommand(uint8_t opcode, Handler handler, uint8_t flags)
{
    mTable[opcode] = {handler, flags};
}

void CQvtLogicalUnit::SetAddress(uint8_t pathId, uint8_t targetId, uint8_t lun)
{
    mPathId = pathId;
    mTargetId = targetId;
    mLun = lun;
}

uint32_t CQvtLogicalUnit::Flags()
{
    mLock.Lock();
    const uint32_t flags = mFlags;
    mLock.Unlock();
    return flags;
}

void CQvtLogicalUnit::ChangeFlags(uint32_t set, uint32_t clear)
{
    mLock.Lock();
    // Clear is applied before set, so a bit named in both ends up set. For example, flags 0b0110
    // with set 0b0001 and clear 0b0011 give 0b0101.
    mFlags = (mFlags & ~clear) | set;
    mLock.Unlock();
}

CQvtLogicalUnit::EStage CQvtLogicalUnit::CurrentStage()
{
    mLock.Lock();
    // A stage is reported only while a request is current; otherwise the unit is idle.
    const EStage stage = mCurrent != nullptr ? static_cast<EStage>(mStage) : eStage_Idle;
    mLock.Unlock();
    return stage;
}

uint32_t CQvtLogicalUnit::PreventCount()
{
    mLock.Lock();
    const uint32_t count = mPreventCount;
    mLock.Unlock();
    return count;
}

uint32_t CQvtLogicalUnit::CurrentLba()
{
    mLock.Lock();
    const uint32_t lba = mCurrentLba;
    mLock.Unlock();
    return lba;
}

void CQvtLogicalUnit::SetCurrentLba(uint32_t lba)
{
    mLock.Lock();
    mCurrentLba = lba;
    mLock.Unlock();
}

void CQvtLogicalUnit::SetRequesterProcessId(uint32_t processId)
{
    mLock.Lock();
    mRequesterProcessId = processId;
    mLock.Unlock();
}

bool CQvtLogicalUnit::IsDeferredOpen()
{
    mLock.Lock();
    const bool deferred = mDeferredOpen != 0;
    mLock.Unlock();
    return deferred;
}

void CQvtLogicalUnit::SetDeferredOpen(bool on)
{
    mLock.Lock();
    mDeferredOpen = on ? 1 : 0;
    mLock.Unlock();
}

bool CQvtLogicalUnit::IsMediumReady()
{
    const uint32_t ready = kMediumInDrive | kImageAttached;
    return (Flags() & ready) == ready;
}

void CQvtLogicalUnit::RaiseUnitAttention()
{
    ChangeFlags(kUnitAttention, 0);
}

void CQvtLogicalUnit::SetInternalRequest(Nt::PSCSI_REQUEST_BLOCK srb)
{
    mLock.Lock();
    mInternalRequest = srb;
    // Dropping the internal request can be what a waiting release needs before it takes the
    // medium.
    if (srb == nullptr)
        WakeReleaseLocked();
    mLock.Unlock();
}

Nt::PSCSI_REQUEST_BLOCK CQvtLogicalUnit::InternalRequest()
{
    mLock.Lock();
    Nt::PSCSI_REQUEST_BLOCK srb = mInternalRequest;
    mLock.Unlock();
    return srb;
}

void CQvtLogicalUnit::SetFormatAndLength(uint8_t readFormat, uint32_t blockLength)
{
    // These are written without the lock.
    mReadFormat = readFormat;
    mBlockLength = blockLength;
}

// ---- Requests ---------------------------------------------------------------

Nt::BOOLEAN CQvtLogicalUnit::ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb)
{
    mLock.Lock();
    // wasCurrent is true when the worker re-enters through ServeQueuedSrb for the request it
    // already holds. queuedBefore lets the end of this call see whether the handler queued the
    // request again.
    const bool wasCurrent = mCurrent == srb;
    const uint32_t queuedBefore = mQueuedCount;
    mLock.Unlock();

    // A FLUSH or SHUTDOWN request carries no command: it flushes the medium
    // whatever state the unit is in.
    const bool command = srb->Function == Nt::SRB_FUNCTION_EXECUTE_SCSI;
    const uint8_t opcode = srb->Cdb[0];
    // A CDB whose length does not match its opcode's group fails with invalid field, and no
    // handler runs.
    if (command && srb->CdbLength != CdbLengthOfGroup(opcode)) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
    } else {
        // Non-command functions map to FlushMedium with no flags, so neither gate below can stop
        // them.
        const SCommandEntry entry = command ? mTable[opcode] : SCommandEntry{&CQvtLogicalUnit::FlushMedium, 0};
        // Gating and taking the request as current are one step, so that a
        // release that found no request current finds no handler running.
        mLock.Lock();
        const uint32_t ready = kMediumInDrive | kImageAttached;
        if ((mFlags & ready) == ready) {
            // A pending unit attention fails the first request whose entry reports it, and the
            // flag is cleared, so the next request goes through.
            if ((mFlags & kUnitAttention) && (entry.flags & kEntryUnitAttention)) {
                mFlags &= ~kUnitAttention;
                SetSrbCheckCondition(srb, kSenseUnitAttention, kAscMediumMayHaveChanged, 0);
            }
        } else if (entry.flags & kEntryNeedsMedium) {
            SetSrbCheckCondition(srb, kSenseNotReady, kAscMediumNotPresent, 0);
        }
        bool run = false;
        // Only a request still pending after the gates runs.
        if (srb->SrbStatus == Nt::SRB_STATUS_PENDING) {
            // Another current request makes this one busy with no data. The same request,
            // re-entered by the worker, is allowed through.
            if (mCurrent != nullptr && mCurrent != srb) {
                srb->SrbStatus = Nt::SRB_STATUS_BUSY;
                srb->DataTransferLength = 0;
            } else {
                mCurrent = srb;
                mStage = eStage_Executing;
                run = true;
            }
        }
        mLock.Unlock();
        // The handler runs outside the lock, so it may lock, queue to the worker or complete the
        // request itself.
        if (run)
            (this->*entry.handler)(srb);
    }

    // A request the worker now owns is no longer this call's to finish.
    mLock.Lock();
    // On the worker's re-entry, a request the handler finished without queueing again is marked
    // done, so PollCompletion may complete it.
    if (wasCurrent) {
        // A request its handler handed to the worker again is the worker's
        // now, which may be writing its status already.
        if (mQueuedCount == queuedBefore && mCurrent == srb && srb->SrbStatus != Nt::SRB_STATUS_PENDING)
            mStage = eStage_Done;
    } else if (!Extension(srb)->WorkerOwned && mCurrent == srb) {
        ClearCurrentLocked();
    }
    mLock.Unlock();
    return Nt::TRUE;
}

void CQvtLogicalUnit::FlushMedium(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // With no medium there is nothing to flush, and the request succeeds.
    if (mMedium == nullptr) {
        SetSrbSuccess(srb);
        return;
    }
    ServeOrQueue(srb, [srb](CQvtMedium& medium) { return medium.Flush(srb); });
}

void CQvtLogicalUnit::ClearCurrentLocked()
{
    // The caller holds mLock. Clearing the current request may be what a waiting release needs.
    mCurrent = nullptr;
    mStage = eStage_Idle;
    WakeReleaseLocked();
}

void CQvtLogicalUnit::WakeReleaseLocked()
{
    // The signal is released at most once per waiting release, because the flag is reset here and
    // set again only by TakeMediumWhenIdle.
    if (mReleaseWaiting) {
        mReleaseWaiting = false;
        mReleaseSignal.Release(1);
    }
}

Nt::BOOLEAN CQvtLogicalUnit::ResetUnit()
{
    mLock.Lock();
    // A request whose handler is running cannot be aborted, so the reset is refused with FALSE.
    if (mCurrent != nullptr && mStage == eStage_Executing) {
        mLock.Unlock();
        return Nt::FALSE;
    }
    // A queued or finished request is aborted and completed with a bus-reset status after the lock
    // is dropped.
    Nt::PSCSI_REQUEST_BLOCK aborted = mCurrent;
    if (aborted != nullptr)
        ClearCurrentLocked();
    // A reset puts the medium back in the drive and drops all prevent-removal holds. A unit whose
    // removal was pending becomes gone.
    mFlags |= kMediumInDrive;
    mPreventCount = 0;
    if (mFlags & kRemovalPending)
        mFlags |= kGone;
    mLock.Unlock();
    if (aborted != nullptr) {
        aborted->SrbStatus = Nt::SRB_STATUS_BUS_RESET;
        Nt::ScsiPortNotification(Nt::RequestComplete, AdapterDeviceExtension(), aborted);
    }
    SetReadFormat(kInitialReadFormat);
    return Nt::TRUE;
}

void CQvtLogicalUnit::QueueToWorker(Nt::PSCSI_REQUEST_BLOCK srb)
{
    QvtSrbExtension* extension = Extension(srb);
    // A request the worker queues again is its own already: its fields stay
    // as they are, since start-I/O may still be reading them.
    if (!extension->WorkerOwned) {
        extension->WorkerOwned = 1;
        extension->Unit = this;
    }
    mLock.Lock();
    mCurrent = srb;
    mStage = eStage_Queued;
    ++mQueuedCount;
    // The deferred mark is read under the same lock as the stage change, so the requester recorded
    // below matches the task queued.
    const bool deferred = mDeferredOpen != 0;
#ifndef QVT_DRIVER_WIN9X
    // Windows 9x has no process to record: the deferred open runs as the
    // driver there.
    if (deferred)
        mRequesterProcessId = static_cast<uint32_t>(reinterpret_cast<Nt::ULONG_PTR>(Nt::PsGetCurrentProcessId()));
#endif
    mLock.Unlock();

    // The error starts as out-of-memory, so a failed `new` leaves that error.
    CErrorState error(eQvtError_OutOfMemory);
    auto* task = new SWorkerTask;
    if (task != nullptr) {
        task->unit = this;
        task->srb = srb;
        // The thread that sent the request serves it itself when it would
        // only wait for the worker; a deferred open stays on the worker,
        // which opens the files as the requester.
        if (!mWorker.IsRunning())
            error = CErrorState(eQvtError_SystemResources);
        else if (deferred)
            error = mWorker.QueueTask(&CQvtLogicalUnit::WorkerTask, task);
        else
            error = mWorker.QueueOfferedTask(&CQvtLogicalUnit::WorkerTask, task);
        // A task that was not queued is freed here, because no worker will ever free it.
        if (error.IsError())
            delete task;
    }
    if (error.IsntError()) {
        // The timer node keeps PollCompletion running while the worker holds the request.
        CQvtTimerList::Instance()->AddNode(&mTimerNode);
        return;
    }
    // Clearing the owned mark lets the end of ExecuteSrb clear the request as current. The request
    // then fails as not ready.
    extension->WorkerOwned = 0;
    SetSrbCheckCondition(srb, kSenseNotReady, kAscNotReady, kAscqBecomingReady);
}

void CQvtLogicalUnit::WorkerTask(void* data)
{
    auto* task = static_cast<SWorkerTask*>(data);
    CQvtLogicalUnit* unit = task->unit;
    Nt::PSCSI_REQUEST_BLOCK srb = task->srb;
    // The task is freed before serving, because only the unit and the request are needed from it.
    delete task;
    unit->ServeQueuedSrb(srb);
    // The request ends now rather than at the next tick; the port then
    // starts the unit's next request here, which the worker finds queued.
    Nt::ScsiPortSynchronizeAccess(AdapterDeviceExtension(), &CQvtLogicalUnit::CompleteFromWorker, unit);
}

void CQvtLogicalUnit::CompleteFromWorker(Nt::PVOID, Nt::PVOID context)
{
    static_cast<CQvtLogicalUnit*>(context)->PollCompletion();
}

void CQvtLogicalUnit::ServeQueuedSrb(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // A request that a reset has ended meanwhile is not touched.
    mLock.Lock();
    // A reset may have aborted this request or replaced the current one while it waited in the
    // queue.
    if (mCurrent != srb || mStage != eStage_Queued) {
        mLock.Unlock();
        return;
    }
    mStage = eStage_Executing;
    const bool deferred = mDeferredOpen != 0;
    mLock.Unlock();

    if (deferred) {
        const CErrorState error = OpenDeferredImage();
        if (error.IsError()) {
            // A disk reports medium not present; other kinds report not ready, becoming ready.
            const bool disk = GetUnitKind() == eUnitKind_Disk;
            if (disk)
                SetSrbCheckCondition(srb, kSenseNotReady, kAscMediumNotPresent, 0);
            else
                SetSrbCheckCondition(srb, kSenseNotReady, kAscNotReady, kAscqBecomingReady);
            const uint64_t now = ReadTickCount64();
            mLock.Lock();
            // A non-disk unit raises attention on every failure. A disk raises it at most once per
            // kDeferredAttentionTicks: a first failure raises it and records the tick, a failure
            // 1000 ticks later does not, and one 3001 ticks later does.
            if (!disk || !mDeferredAttentionRaised || now - mLastDeferredAttention > kDeferredAttentionTicks) {
                mFlags |= kUnitAttention;
                if (disk) {
                    mDeferredAttentionRaised = true;
                    mLastDeferredAttention = now;
                }
            }
            // Marking the request done lets PollCompletion complete the failed request.
            mStage = eStage_Done;
            mLock.Unlock();
            return;
        }
        // After a successful open, later requests skip the open step.
        SetDeferredOpen(false);
    }
    // Re-entering ExecuteSrb with this request as current runs its handler on the worker thread.
    ExecuteSrb(srb);
}

void CQvtLogicalUnit::PollCompletion()
{
    Nt::PSCSI_REQUEST_BLOCK done = nullptr;
    mLock.Lock();
    // Only a request marked for deferred completion and no longer queued or executing is completed
    // here.
    if (mCurrent != nullptr && Extension(mCurrent)->CompletionDeferred &&
        (mStage == eStage_Idle || mStage == eStage_Done)) {
        done = mCurrent;
        ClearCurrentLocked();
    }
    const bool idle = mCurrent == nullptr;
    mLock.Unlock();
    // The request is completed after the lock is dropped.
    if (done != nullptr)
        Nt::ScsiPortNotification(Nt::RequestComplete, AdapterDeviceExtension(), done);
    if (idle) {
        // A request queued since the look above keeps the node listed.
        CQvtTimerList::Instance()->RemoveNode(&mTimerNode);
        mLock.Lock();
        const bool busy = mCurrent != nullptr;
        mLock.Unlock();
        if (busy)
            CQvtTimerList::Instance()->AddNode(&mTimerNode);
    }
}

void CQvtLogicalUnit::TimerCallback(void* context)
{
    static_cast<CQvtLogicalUnit*>(context)->PollCompletion();
}

void CQvtLogicalUnit::CompleteWithoutData(Nt::PSCSI_REQUEST_BLOCK srb)
{
    srb->DataTransferLength = 0;
    SetSrbSuccess(srb);
}

void CQvtLogicalUnit::TransferBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count,
                                     uint8_t expectedSectorType, uint8_t readFormat, uint8_t subChannelSelection)
{
    TransferOrQueue(srb, lba, count, [&](CQvtMedium& medium) {
        return medium.Read(srb, lba, count, expectedSectorType, readFormat, subChannelSelection);
    });
}

void CQvtLogicalUnit::Seek(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba)
{
    // With no medium, or a block past the last one, the seek is refused.
    if (mMedium == nullptr || lba > mMedium->LastLba()) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
        return;
    }
    SetCurrentLba(lba);
    CompleteWithoutData(srb);
}

void CQvtLogicalUnit::EjectMedium(Nt::PSCSI_REQUEST_BLOCK srb)
{
    mLock.Lock();
    // Any prevent-removal hold blocks the eject. A null request, from an internal caller, only
    // changes state.
    const bool prevented = mPreventCount != 0;
    if (!prevented)
        mFlags &= ~kMediumInDrive;
    mLock.Unlock();
    if (srb == nullptr)
        return;
    if (prevented)
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscMediumRemovalPrevented, kAscqRemovalPrevented);
    else
        CompleteWithoutData(srb);
}

void CQvtLogicalUnit::InsertMedium(Nt::PSCSI_REQUEST_BLOCK srb)
{
    mLock.Lock();
    // An insert changes something only when the drive was empty. If an image is attached, it also
    // raises unit attention and a media event.
    if (!(mFlags & kMediumInDrive)) {
        mFlags |= kMediumInDrive;
        if (mFlags & kImageAttached) {
            mFlags |= kUnitAttention;
            mMediaEvent = 1;
        }
    }
    mLock.Unlock();
    if (srb != nullptr)
        CompleteWithoutData(srb);
}

CErrorState CQvtLogicalUnit::LoadMedium()
{
    // Loading always succeeds, because it only inserts the medium.
    InsertMedium(nullptr);
    return {};
}

// ---- Medium -------------------------------------------------------------------

CErrorState CQvtLogicalUnit::AttachMedium(CQvtMedium* medium, bool saveImageInfo)
{
    mLock.Lock();
    // Attaching over a held medium is refused, and the new medium is not taken.
    const bool holding = mMedium != nullptr;
    mLock.Unlock();
    if (holding)
        return CErrorState(eQvtError_InvalidArgument);
    // The worker starts on the first attach and is stopped by ReleaseMedium.
    if (!mWorker.IsRunning()) {
        const CErrorState error = mWorker.Start(kWorkerTaskSlots);
        if (error.IsError())
            return error;
    }
    mLock.Lock();
    // An attach ends any deferred open and sets in-drive, attached and attention together, so the
    // next gated request reports the change.
    mDeferredOpen = 0;
    mMedium = medium;
    mMediaEvent = 1;
    mFlags |= kMediumInDrive | kImageAttached | kUnitAttention;
#ifdef QVT_DRIVER_WIN9X
    mLoadTime = GetSystemTickCount();
#endif
    mLock.Unlock();
    PublishOwner(medium);
    // The old record is removed before a new one is saved, so the registry holds the current
    // image's record or none.
    IgnoreError(DeleteImageInfo(), "the attach stands whether or not the registry keeps the record");
    if (saveImageInfo)
        IgnoreError(SaveImageInfo(), "the attach stands whether or not the registry keeps the record");
    return {};
}

CErrorState CQvtLogicalUnit::ReleaseMedium(bool force, bool forgetImageInfo)
{
    mLock.Lock();
    const bool attached = mMedium != nullptr;
    mLock.Unlock();
    if (!attached)
        return {};

    bool out = false;
    CErrorState eject;
    for (uint32_t attempt = 0; attempt < kReleaseAttempts && !out; ++attempt) {
        mLock.Lock();
        // The image counts as out when the unit is gone, the drive is empty or the image is
        // detached. Otherwise the system is asked to eject it, and the next attempt looks again.
        if ((mFlags & kGone) || !(mFlags & kMediumInDrive) || !(mFlags & kImageAttached)) {
            mFlags &= ~kImageAttached;
            mMediaEvent = 1;
            out = true;
        }
        mLock.Unlock();
        if (!out)
            eject = EjectThroughSystem(force);
    }
    if (!out)
        return eject.IsError() ? eject : CErrorState(eQvtError_EjectFailed);

    // The medium is taken only once no request uses it. The worker is stopped before the medium is
    // deleted, so no queued task reaches freed memory.
    CQvtMedium* medium = TakeMediumWhenIdle();
    StopWorker();
    delete medium;
    if (forgetImageInfo)
        IgnoreError(DeleteImageInfo(), "the release stands whatever the registry says");
    return {};
}

CQvtMedium* CQvtLogicalUnit::TakeMediumWhenIdle()
{
    for (;;) {
        mLock.Lock();
        // The wait lasts while a request or an internal request is current.
        if (mCurrent == nullptr && mInternalRequest == nullptr) {
            CQvtMedium* medium = mMedium;
            mMedium = nullptr;
            mDeferredOpen = 0;
            mLock.Unlock();
            PublishOwner(nullptr);
            return medium;
        }
        // The waiting flag is set under the lock, so a clear after the unlock still releases the
        // signal this wait then takes.
        mReleaseWaiting = true;
        mLock.Unlock();
        mReleaseSignal.Wait(kWaitForever);
    }
}

bool CQvtLogicalUnit::MediumOwner(SQvtImageOwner& owner)
{
    mLock.Lock();
    const bool holding = mMedium != nullptr;
    // The owner is copied under the lock, because the medium may be released meanwhile.
    if (holding)
        owner = mMedium->ImageOwner();
    mLock.Unlock();
    return holding;
}

void CQvtLogicalUnit::PublishOwner(const CQvtMedium* medium)
{
    // A uid no process has stands for an owner nobody knows.
    constexpr Nt::ULONG kNobody = 0xFFFFFFFF;
    // With no medium, or an owner that is not known, the port is given the nobody uid.
    Nt::ULONG uid = kNobody;
    if (medium != nullptr && medium->ImageOwner().known)
        uid = medium->ImageOwner().uid;
    Nt::ScsiPortSetUnitOwner(AdapterDeviceExtension(), mPathId, mTargetId, mLun, medium != nullptr, uid);
}

void CQvtLogicalUnit::StopWorker()
{
    if (mWorker.IsRunning())
        mWorker.Stop();
}

CErrorState CQvtLogicalUnit::EjectThroughSystem(bool force)
{
    mLock.Lock();
    // A held prevent-removal fails the eject without asking the system.
    if (mPreventCount != 0) {
        mLock.Unlock();
        return CErrorState(eQvtError_MediumEjectFailed);
    }
    bool in = (mFlags & kMediumInDrive) && !(mFlags & kGone);
    mMediaEvent = in ? 1 : 0;
    mLock.Unlock();
    if (!in)
        return {};

    CErrorState result;
    // The system is asked up to kEjectTries times, with a pause of kEjectPauseMilliseconds after
    // each ask; at most about three seconds in all. The drive is checked again only after a
    // successful ask.
    for (uint32_t attempt = 0; attempt < kEjectTries && in; ++attempt) {
        result = CQvtAspiFacade::Instance()->EjectUnitMedium(this);
        DelayMilliseconds(kEjectPauseMilliseconds);
        if (result.IsntError())
            in = (Flags() & kMediumInDrive) != 0;
    }
    // A forced eject marks the drive empty anyway, then polls once a second until no request is
    // queued or running.
    if (in && force) {
        ChangeFlags(0, kMediumInDrive);
        for (;;) {
            mLock.Lock();
            const bool busy = mCurrent != nullptr && mStage != eStage_Idle;
            mLock.Unlock();
            if (!busy)
                break;
            DelayMilliseconds(kEjectPauseMilliseconds);
        }
        return {};
    }
    return result;
}

CErrorState CQvtLogicalUnit::GetDriveLetterInfo(uint8_t& letter)
{
    return CQvtAspiFacade::Instance()->GetUnitDriveLetter(this, letter);
}

// ---- Saved image record -------------------------------------------------------

CErrorState CQvtLogicalUnit::UnitKeyPath(CQvtCountedString& path) const
{
    char name[kUnitKeyNameSize];
    // The key name comes from the unit's address: path 0, target 1, lun 0 give "\Device_00_01_00",
    // appended to the parameters path.
    FormatUnitKeyName(name, mPathId, mTargetId, mLun);
    if (ParametersPath() == nullptr)
        return CErrorState(eQvtError_RegistryOperation);
    CErrorState error = path.Assign(ParametersPath()->View());
    if (error.IsntError())
        error = path.AppendAnsi(name);
    return error;
}

CErrorState CQvtLogicalUnit::SaveImageInfo()
{
    // The record needs a medium that holds mount info. The medium pointer is read here without the
    // lock.
    if (mMedium == nullptr || mMedium->MountInfo() == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    const CQvtDeviceMountInfo& mountInfo = *mMedium->MountInfo();
    CArray<uint8_t, 1> blob;
    // The buffer is sized by GetSizeForExport, and only the `used` bytes are saved.
    const uint32_t size = mountInfo.GetSizeForExport();
    CErrorState error = blob.SetSize(size);
    uint32_t used = 0;
    if (error.IsntError())
        error = mountInfo.Export(blob.Data(), size, used);
    CQvtCountedString path;
    if (error.IsntError())
        error = UnitKeyPath(path);
    if (error.IsntError()) {
        CQvtRegistryStore store(path.View());
        error = store.ErrorState();
        if (error.IsntError())
            error = store.SaveBlob(u"ImageInfo", blob.Data(), used);
        // Whom the image's files open as when the host itself asks for them
        // after a restart.
        const SQvtImageOwner& owner = mMedium->ImageOwner();
        // The owner is saved only when it is known and the image record was saved first, so no
        // owner record exists without an image record.
        if (error.IsntError() && owner.known) {
            CArray<uint8_t, 1> record;
            uint32_t length = 0;
            error = ExportImageOwner(owner, record, length);
            if (error.IsntError())
                error = store.SaveBlob(u"ImageOwner", record.Data(), length);
        }
    }
    return error;
}

CErrorState CQvtLogicalUnit::DeleteImageInfo()
{
    CQvtCountedString path;
    CErrorState error = UnitKeyPath(path);
    if (error.IsntError()) {
        CQvtRegistryStore store(path.View());
        error = store.ErrorState();
        if (error.IsntError())
            error = store.DeleteKey();
    }
    return error;
}

CErrorState CQvtLogicalUnit::OpenDeferredImage()
{
    mLock.Lock();
    const bool deferred = mDeferredOpen != 0;
    const uint32_t requester = mRequesterProcessId;
    CQvtMedium* medium = mMedium;
    mLock.Unlock();
    // A unit that is not deferred, or that has no medium, has nothing to open and succeeds.
    if (!deferred || medium == nullptr)
        return {};
    if (sDeferredOpenStep == nullptr)
        return CErrorState(eQvtError_FeatureUnavailable);
    // The step runs outside the lock, because opening the image files may block.
    return sDeferredOpenStep(*medium, requester);
}

} // namespace Qvt

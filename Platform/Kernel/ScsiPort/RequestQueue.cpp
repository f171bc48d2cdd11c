// The port's requests: submitted by the host or by an IRP to the port
// device, queued by arrival, started one per logical unit while the adapter
// takes them (a request whose group broke is aborted in its place),
// completed by the miniport, a BUSY answer retried one tick later, and
// delivered to their waiter once the lock is let go. A member
// ending in `Locked` runs under the port's spin lock at dispatch level;
// Submit takes it, Deliver and the dispatch routines run without it.
#include "Platform/Kernel/ScsiPort/Port.h"

#include <algorithm>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/Process.h"

namespace Nt::detail {
namespace {

using EState = CScsiPort::EState;

NTSTATUS StatusOfSrb(UCHAR srbStatus)
{
    switch (SRB_STATUS(srbStatus)) {
    case SRB_STATUS_SUCCESS:
    case SRB_STATUS_DATA_OVERRUN:
        return STATUS_SUCCESS;
    case SRB_STATUS_INVALID_REQUEST:
        return STATUS_INVALID_DEVICE_REQUEST;
    default:
        return STATUS_IO_DEVICE_ERROR;
    }
}

CScsiPort* PortOfDevice(PDEVICE_OBJECT deviceObject)
{
    return *static_cast<CScsiPort**>(deviceObject->DeviceExtension);
}

NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// IOCTL_SCSI_MINIPORT goes to the miniport as SRB_FUNCTION_IO_CONTROL on the
// system buffer, addressed to the adapter's own id; nothing else is served.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_SCSI_MINIPORT)
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    if (length < sizeof(SRB_IO_CONTROL))
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);

    CScsiPort* port = PortOfDevice(deviceObject);
    Host::SScsiRequest control;
    control.function = SRB_FUNCTION_IO_CONTROL;
    control.targetId = port->InitiatorId();
    control.srbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    control.data = irp->AssociatedIrp.SystemBuffer;
    control.dataLength = length;
    control.processId = Host::CurrentProcessId();
    Host::CScsiRequest* request = port->NewRequest(EOrigin::Irp, control);
    request->mIrp = irp;
    IoMarkIrpPending(irp);
    port->Submit(request);
    return STATUS_PENDING;
}

} // namespace

PDRIVER_DISPATCH PortDispatch(UCHAR majorFunction)
{
    switch (majorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
        return DispatchCreateClose;
    case IRP_MJ_DEVICE_CONTROL:
        return DispatchDeviceControl;
    default:
        return nullptr;
    }
}

CScsiPort::CScsiRequest* CScsiPort::NewRequest(EOrigin origin, const Host::SScsiRequest& request) const
{
    return new CScsiRequest(origin, request, mHw.SrbExtensionSize);
}

void CScsiPort::Submit(CScsiRequest* request)
{
    {
        std::lock_guard lock(mHostMutex);
        ++mDriving;
    }
    KIRQL old = Lock();
    if (mStopping) {
        AbortLocked(request);
    } else if (request->mSrb.Function == SRB_FUNCTION_EXECUTE_SCSI &&
               (request->mSrb.CdbLength > kMaximumCdbLength || request->mDataLength > mMaximumTransferLength)) {
        request->PrepareForStart();
        request->mSrb.SrbStatus = SRB_STATUS_INVALID_REQUEST;
        FinishLocked(request);
    } else {
        EnqueueLocked(request);
        DriveLocked();
    }
    Unlock(old);
    {
        std::lock_guard lock(mHostMutex);
        --mDriving;
    }
    mHostChanged.notify_all();
}

void CScsiPort::EnqueueLocked(CScsiRequest* request)
{
    request->mState = EState::Queued;
    request->mSequence = ++mSequence;
    mQueue.emplace(request->mSequence, request);
}

// Starts requests while the adapter takes them: the oldest request of
// each free unit first, a unit's requests in the order they came.
void CScsiPort::DriveLocked()
{
    while (!mStopping) {
        if (mBusChanged && !mRescanning)
            StartRescanLocked();
        if (!mAdapterReady)
            return;
        CScsiRequest* next = NextStartableLocked();
        if (next == nullptr)
            return;
        mQueue.erase(next->mSequence);
        if (next->mGroup != nullptr && next->mGroup->broken)
            AbortLocked(next);
        else
            StartIoLocked(next);
    }
}

CScsiPort::CScsiRequest* CScsiPort::NextStartableLocked()
{
    // The clock is read only when a request waits for a time; the units
    // passed over are few.
    ULONGLONG now = 0;
    std::vector<uint32_t> waiting;
    for (const auto& [sequence, request] : mQueue) {
        if (std::find(waiting.begin(), waiting.end(), request->mUnit) != waiting.end())
            continue;
        if (request->mNotBefore != 0 && now == 0)
            now = Now();
        if (mOutstanding.count(request->mUnit) || request->mNotBefore > now) {
            waiting.push_back(request->mUnit);
            continue;
        }
        return request;
    }
    return nullptr;
}

void CScsiPort::StartIoLocked(CScsiRequest* request)
{
    request->mState = EState::Started;
    request->mNotBefore = 0;
    mOutstanding.emplace(request->mUnit, request);
    mAdapterReady = false;
    request->PrepareForStart();
    {
        CCallbackScope scope(this, true);
        Host::CProcessScope process(request->mProcessId);
        mHw.HwStartIo(HwExtension(), &request->mSrb);
    }
    ProcessCompletionsLocked();
}

void CScsiPort::CompleteLocked(PSCSI_REQUEST_BLOCK srb)
{
    for (auto found = mOutstanding.begin(); found != mOutstanding.end(); ++found) {
        CScsiRequest* request = found->second;
        if (&request->mSrb != srb)
            continue;
        request->mState = EState::Completed;
        mCompleted.push_back(request);
        mOutstanding.erase(found);
        return;
    }
    StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "SCSI_PORT_REQUEST_NOT_OUTSTANDING",
               "RequestComplete of SRB %p, which is not outstanding (completed already, or never started)",
               static_cast<void*>(srb));
}

// Requests the miniport completed: a BUSY answer goes back to its unit
// one tick later, until the port's bound; the rest end.
void CScsiPort::ProcessCompletionsLocked()
{
    while (!mCompleted.empty()) {
        CScsiRequest* request = mCompleted.front();
        mCompleted.erase(mCompleted.begin());
        request->CheckSenseGuard();
        if (SRB_STATUS(request->mSrb.SrbStatus) == SRB_STATUS_BUSY &&
            request->mBusyRetries < Host::kScsiPortBusyRetries && !mStopping) {
            ++request->mBusyRetries;
            request->mState = EState::Queued;
            request->mNotBefore = Now() + Host::kScsiPortTick;
            mQueue.emplace(request->mSequence, request);
            mWakeTimer = true;
            continue;
        }
        FinishLocked(request);
    }
}

void CScsiPort::AbortLocked(CScsiRequest* request)
{
    request->PrepareForStart();
    request->mSrb.SrbStatus = SRB_STATUS_ABORTED;
    request->mSrb.DataTransferLength = 0;
    FinishLocked(request);
}

void CScsiPort::FinishLocked(CScsiRequest* request)
{
    request->mState = EState::Done;
    if (request->mGroup != nullptr && !request->EndedWhole())
        request->mGroup->broken = true;
    if (request->mOrigin == EOrigin::Rescan) {
        RescanAnswerLocked(request);
        delete request;
        return;
    }
    mFinished.push_back(request);
}

// Outside the lock: wakes the host's waiter, or completes the IRP.
void CScsiPort::Deliver(CScsiRequest* request)
{
    if (request->mOrigin == EOrigin::Host) {
        KeSetEvent(&request->mDone, IO_NO_INCREMENT, FALSE);
        return;
    }
    PIRP irp = request->mIrp;
    irp->IoStatus.Status = StatusOfSrb(request->mSrb.SrbStatus);
    irp->IoStatus.Information = NT_SUCCESS(irp->IoStatus.Status) ? request->mSrb.DataTransferLength : 0;
    delete request;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace Nt::detail

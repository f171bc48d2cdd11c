/*
 * Emulates the SCSI port library for miniport drivers: each successful ScsiPortInitialize builds a
 * CScsiPort, enters it in the CPortTable by number, and runs the miniport's HwFindAdapter and
 * HwInitialize. Requests from the host, from IOCTL_SCSI_MINIPORT IRPs and from bus rescans wait in
 * one queue ordered by arrival, and DriveLocked hands them to HwStartIo one at a time under the
 * port's spin lock. The miniport answers through ScsiPortNotification, which works only inside a
 * callback of its own port. Finished requests are delivered by Unlock after the lock is released,
 * and a per-port system thread runs the miniport's timer and delayed BUSY retries. Settle waits on
 * a second, mutex-guarded state until that thread is idle; a port goes through Start, then Stop,
 * then Delete.
 */
#include "Platform/Kernel/ScsiPort.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/ScsiPortRequest.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/ZwRegistry.h"

namespace Nt {
namespace {

// Targets probed by each rescan; mTargets keeps one bit per target, so 32 fills the ULONG mask
// exactly.
constexpr UCHAR kRescanTargets = 32;
// Bytes of INQUIRY data asked of each target and kept per target; the 36-byte arrays in Inquiry
// and ScsiPortInquiry match it.
constexpr UCHAR kInquiryLength = 36;
constexpr UCHAR kRescanSenseLength = 18;

// The dispatch entries the port takes over in its driver's object.
constexpr UCHAR kPortMajorFunctions[] = {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL};

// Absolute system time in 100-nanosecond units; every deadline in the port uses this scale, so
// microseconds from the miniport are multiplied by 10.
ULONGLONG Now()
{
    LARGE_INTEGER time;
    KeQuerySystemTime(&time);
    return static_cast<ULONGLONG>(time.QuadPart);
}

// Wraps the string's own buffer without copying, so text must outlive the result and stay
// unchanged while it is used. Length counts bytes without the terminator: u"Scsi0:" gives Length
// 12 and MaximumLength 14.
UNICODE_STRING Counted(std::u16string& text)
{
    UNICODE_STRING counted;
    counted.Buffer = text.data();
    counted.Length = static_cast<USHORT>(text.size() * 2);
    counted.MaximumLength = static_cast<USHORT>(text.size() * 2 + 2);
    return counted;
}

// Widens the ASCII digits one by one into UTF-16, e.g. 12 becomes u"12".
std::u16string Decimal(ULONG value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

class CScsiPort;

// Atomic so ObserveScsiPorts may swap it from any thread; each use loads it anew.
std::atomic<Host::IScsiPortObserver*> gObserver{nullptr};

} // namespace
} // namespace Nt


namespace Nt {
namespace {

using Host::CScsiRequest;
using detail::EOrigin;
using EState = CScsiRequest::EState;

// The port whose callback the current thread runs, and whether it holds the
// port's lock for it.
thread_local CScsiPort* tCallbackPort = nullptr;
// ScsiPortNotification reads both to check the caller and to decide whether it must take the lock
// itself.
thread_local bool tCallbackHoldsLock = false;

// Sets the thread's callback state for its lifetime and restores the earlier values on exit, so a
// callback run inside another callback leaves the outer state intact.
class CCallbackScope {
public:
    CCallbackScope(CScsiPort* port, bool holdsLock)
        : mPreviousPort(tCallbackPort), mPreviousLock(tCallbackHoldsLock)
    {
        tCallbackPort = port;
        tCallbackHoldsLock = holdsLock;
    }
    ~CCallbackScope()
    {
        tCallbackPort = mPreviousPort;
        tCallbackHoldsLock = mPreviousLock;
    }
    CCallbackScope(const CCallbackScope&) = delete;
    CCallbackScope& operator=(const CCallbackScope&) = delete;

private:
    CScsiPort* mPreviousPort;
    bool mPreviousLock;
};

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);

// The routine the port installs for each of kPortMajorFunctions; nullptr for any other major
// function. ScsiPortDispatchRoutine exposes the same mapping.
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

// SRB_STATUS strips the flag bits first. A data overrun counts as success, because
// DataTransferLength then tells the bytes actually moved; any status not listed becomes a device
// error.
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

// One adapter of one miniport. The spin lock mLock serializes every miniport callback and guards
// the queue, outstanding and rescan state; mHostMutex guards only what Settle waits for. Requests
// move from mQueue to mOutstanding (one per unit) to mCompleted, and end in mFinished or, for
// rescans, in RescanAnswerLocked.
class CScsiPort {
public:
    CScsiPort(PDRIVER_OBJECT driver, const HW_INITIALIZATION_DATA& hw, ULONG number,
              const Host::SScsiPortSystem& system)
        : mDriver(driver), mHw(hw), mNumber(number), mSystem(system)
    {
        KeInitializeSpinLock(&mLock);
        KeInitializeEvent(&mWake, SynchronizationEvent, FALSE);
        mHwExtension.reset(new uint64_t[(hw.DeviceExtensionSize + 7) / 8 + 1]());
        mDeviceName = u"\\Device\\ScsiPort" + Decimal(number);
        mLinkName = u"\\??\\Scsi" + Decimal(number) + u":";
        mDeviceMapKey = u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + Decimal(number);
    }

    PVOID HwExtension() const { return mHwExtension.get(); }
    ULONG Number() const { return mNumber; }
    PDRIVER_OBJECT Driver() const { return mDriver; }

    // Registers the adapter; on failure everything done is undone.
    NTSTATUS Start(PVOID hwContext)
    {
        // Each step runs only if the ones before succeeded, and each records what it did, so Undo
        // reverses exactly the steps that ran. The dispatch entries come before HwFindAdapter and
        // the timer thread comes last.
        NTSTATUS status = CreateDevice();
        if (NT_SUCCESS(status))
            status = FindAdapter(hwContext);
        if (NT_SUCCESS(status) && mSystem.writeDeviceMap)
            status = WriteDeviceMap();
        if (NT_SUCCESS(status))
            status = InitializeAdapter();
        if (NT_SUCCESS(status))
            status = StartTimerThread();
        if (!NT_SUCCESS(status)) {
            Undo();
            return status;
        }
        // The bus is scanned once at start, then after each bus change.
        KIRQL old = Lock();
        // DriveLocked sees the flag and queues one INQUIRY per target.
        mBusChanged = true;
        DriveLocked();
        Unlock(old);
        return STATUS_SUCCESS;
    }

    // HwAdapterControl runs before mStopping is set, while the adapter still runs. Queued requests
    // are aborted, but outstanding ones stay in mOutstanding so the miniport may still complete
    // them until Delete. Clearing mTimerRoutine keeps any miniport timer from firing, and the
    // timer thread leaves its loop once it sees mStopping.
    void Stop()
    {
        if (mHw.HwAdapterControl != nullptr) {
            KIRQL old = Lock();
            StopAdapterLocked();
            Unlock(old);
        }
        KIRQL old = Lock();
        mStopping = true;
        mTimerRoutine = nullptr;
        for (auto& [sequence, request] : mQueue)
            AbortLocked(request);
        mQueue.clear();
        Unlock(old);
        EndTimerThread();
    }

    // After Stop and the driver's unload: nothing calls the miniport again.
    void Delete()
    {
        // Requests the miniport never completed end here as aborted; Undo then repeats the
        // stopping steps on an empty queue and tears the rest down.
        KIRQL old = Lock();
        for (auto& [unit, request] : mOutstanding)
            AbortLocked(request);
        mOutstanding.clear();
        Unlock(old);
        Undo();
    }

    // mDriving counts Submit calls in progress, so Settle cannot return while one is between
    // queuing and delivery. An execute request whose CDB exceeds kMaximumCdbLength or whose data
    // exceeds the adapter's maximum transfer length ends at once as an invalid request and never
    // reaches the miniport.
    void Submit(CScsiRequest* request)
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
        // Notified after the count drops, so a waiting Settle re-checks its condition.
        mHostChanged.notify_all();
    }

    // Returns once no Submit is running and the timer thread is gone, or is asleep with no wake
    // pending and either no deadline or one still in the future. A deadline already past keeps
    // Settle waiting until the thread has run that work and gone back to sleep.
    void Settle()
    {
        std::unique_lock lock(mHostMutex);
        mHostChanged.wait(lock, [&] {
            if (mDriving != 0)
                return false;
            if (!mTimerThreadRunning)
                return true;
            return mTimerSleeping && !mWakePending && (mTimerSleepUntil == 0 || mTimerSleepUntil > Now());
        });
    }

    ULONG Targets()
    {
        // Read under the spin lock because RescanAnswerLocked replaces it under the same lock.
        KIRQL old = Lock();
        const ULONG targets = mTargets;
        Unlock(old);
        return targets;
    }

    ULONG Rescans()
    {
        KIRQL old = Lock();
        const ULONG rescans = mRescans;
        Unlock(old);
        return rescans;
    }

    // If a rescan is already running the flag stays set, and DriveLocked starts another one after
    // the current rescan's last answer.
    void RequestRescan()
    {
        KIRQL old = Lock();
        mBusChanged = true;
        DriveLocked();
        Unlock(old);
    }

    UCHAR InitiatorId() const { return mInitiatorId; }
    const PORT_CONFIGURATION_INFORMATION& Configuration() const { return mConfiguration; }

    // Set by CPortTable::OfferTo before Start; FindAdapter hands these values to the miniport as
    // its starting configuration.
    void Offer(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks)
    {
        mOfferedTransferLength = maximumTransferLength;
        mOfferedPhysicalBreaks = numberOfPhysicalBreaks;
    }

    // A request with the SRB extension the miniport registered.
    CScsiRequest* NewRequest(EOrigin origin, const Host::SScsiRequest& request) const
    {
        // Host requests belong to the caller of FinishScsiRequest; IRP and rescan requests are
        // deleted by the port when they end.
        return new CScsiRequest(origin, request, mHw.SrbExtensionSize);
    }

    // A notification from a callback of this port; the port's lock is held.
    void Notify(SCSI_NOTIFICATION_TYPE type, va_list arguments)
    {
        switch (type) {
        case RequestComplete:
            CompleteLocked(va_arg(arguments, PSCSI_REQUEST_BLOCK));
            break;
        case NextRequest:
            mAdapterReady = true;
            break;
        case RequestTimerCall: {
            const PHW_TIMER routine = va_arg(arguments, PHW_TIMER);
            const ULONG microseconds = va_arg(arguments, ULONG);
            mTimerRoutine = microseconds != 0 ? routine : nullptr;
            mTimerDeadline = Now() + static_cast<ULONGLONG>(microseconds) * 10;
            mWakeTimer = true;
            break;
        }
        case BusChangeDetected:
            mBusChanged = true;
            break;
        default:
            StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "SCSI_PORT_UNKNOWN_NOTIFICATION",
                       "ScsiPortNotification type %u", static_cast<unsigned>(type));
        }
    }

    // A routine of the miniport's own thread, run as a callback.
    BOOLEAN Synchronize(PHW_SYNCHRONIZED_ROUTINE routine, PVOID context)
    {
        KIRQL old = Lock();
        const bool run = !mStopping;
        if (run) {
            {
                CCallbackScope scope(this, true);
                routine(HwExtension(), context);
            }
            ProcessCompletionsLocked();
            DriveLocked();
        }
        Unlock(old);
        return run ? TRUE : FALSE;
    }

    // The EnterMiniport hook runs before the spin lock is taken; KeAcquireSpinLock raises to
    // dispatch level and returns the old IRQL, which the caller must pass to Unlock.
    KIRQL Lock()
    {
        EnterMiniport();
        KIRQL old;
        KeAcquireSpinLock(&mLock, &old);
        return old;
    }

    // Releases the lock, then delivers the requests that ended under it
    // and wakes the timer thread when its work changed.
    void Unlock(KIRQL old)
    {
        // The pending work is taken while the lock is still held, so work added after the release
        // waits for the next Unlock. IRPs are completed, events set and the observer called only
        // after the release, so none of them runs under the spin lock, and an observer may call
        // back into the port without the non-reentrant lock deadlocking it.
        std::vector<CScsiRequest*> finished;
        finished.swap(mFinished);
        const bool wake = mWakeTimer;
        mWakeTimer = false;
        std::unique_ptr<Host::SScsiRescan> rescan = std::move(mRescanEnded);
        KeReleaseSpinLock(&mLock, old);
        LeaveMiniport();
        for (CScsiRequest* request : finished)
            Deliver(request);
        if (wake)
            WakeTimerThread();
        if (rescan != nullptr) {
            if (Host::IScsiPortObserver* observer = gObserver.load())
                observer->RescanEnded(mNumber, *rescan);
        }
    }

    // The caller must keep target below kRescanTargets (ScsiPortInquiry checks it). The row is
    // copied whatever the bit says; only the returned bit tells whether the last rescan found the
    // target.
    bool Inquiry(UCHAR target, UCHAR (&inquiry)[36])
    {
        KIRQL old = Lock();
        const bool found = mTargets & 1u << target;
        std::memcpy(inquiry, mInquiry[target], sizeof inquiry);
        Unlock(old);
        return found;
    }

private:
    // The device extension holds only a pointer back to this port, which PortOfDevice reads in the
    // dispatch routines. mLinked and mDispatchTaken are set as each step succeeds so Undo can tell
    // what to reverse.
    NTSTATUS CreateDevice()
    {
        UNICODE_STRING name = Counted(mDeviceName);
        NTSTATUS status = IoCreateDevice(mDriver, sizeof(CScsiPort*), &name, FILE_DEVICE_CONTROLLER, 0, FALSE,
                                         &mDevice);
        if (!NT_SUCCESS(status))
            return status;
        *static_cast<CScsiPort**>(mDevice->DeviceExtension) = this;
        UNICODE_STRING link = Counted(mLinkName);
        status = IoCreateSymbolicLink(&link, &name);
        if (!NT_SUCCESS(status))
            return status;
        mLinked = true;
        // The dispatch entries are in place before the miniport first runs,
        // so that it may take one over.
        for (UCHAR major : kPortMajorFunctions) {
            // The previous entry is saved per major function and put back by Undo.
            mSavedDispatch[major] = ExchangeDispatchEntry(&mDriver->MajorFunction[major], PortDispatch(major));
            mDispatchTaken = true;
        }
        // Clearing the flag lets the device be opened.
        mDevice->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }

    // An optional hook from SScsiPortSystem, called by Lock and around HwFindAdapter;
    // LeaveMiniport is its counterpart.
    void EnterMiniport() const
    {
        if (mSystem.enterMiniport != nullptr)
            mSystem.enterMiniport();
    }

    void LeaveMiniport() const
    {
        if (mSystem.leaveMiniport != nullptr)
            mSystem.leaveMiniport();
    }

    // An atomic exchange, because dispatch may read the entry on another thread while it changes.
    static PDRIVER_DISPATCH ExchangeDispatchEntry(PDRIVER_DISPATCH* entry, PDRIVER_DISPATCH routine)
    {
        return __atomic_exchange_n(entry, routine, __ATOMIC_SEQ_CST);
    }

    NTSTATUS FindAdapter(PVOID hwContext)
    {
        // Defaults the miniport may change: one bus, initiator id 7 on every bus, eight targets,
        // and the transfer limits offered through CPortTable. Nothing is kept unless HwFindAdapter
        // answers SP_RETURN_FOUND; any other answer but SP_RETURN_NOT_FOUND becomes a
        // configuration error.
        PORT_CONFIGURATION_INFORMATION config{};
        config.Length = sizeof config;
        config.AdapterInterfaceType = mHw.AdapterInterfaceType;
        config.MaximumTransferLength = mOfferedTransferLength;
        config.NumberOfPhysicalBreaks = mOfferedPhysicalBreaks;
        config.NumberOfBuses = 1;
        std::memset(config.InitiatorBusId, 7, sizeof config.InitiatorBusId);
        config.MapBuffers = mHw.MapBuffers;
        config.AutoRequestSense = mHw.AutoRequestSense;
        config.MaximumNumberOfTargets = 8;
        BOOLEAN again = FALSE;
        ULONG answer;
        EnterMiniport();
        {
            // HwFindAdapter runs without the spin lock, so the scope says so and
            // ScsiPortNotification takes the lock for each notification it sends.
            CCallbackScope scope(this, false);
            answer = mHw.HwFindAdapter(HwExtension(), hwContext, nullptr, nullptr, &config, &again);
        }
        LeaveMiniport();
        if (answer == SP_RETURN_NOT_FOUND)
            return STATUS_NO_SUCH_DEVICE;
        if (answer != SP_RETURN_FOUND)
            return STATUS_DEVICE_CONFIGURATION_ERROR;
        mConfiguration = config;
        // Submit checks execute requests against this limit; bus 0's initiator id becomes the
        // target of IOCTL_SCSI_MINIPORT requests.
        mMaximumTransferLength = config.MaximumTransferLength;
        mInitiatorId = config.InitiatorBusId[0];
        return STATUS_SUCCESS;
    }

    // HwInitialize runs under the lock, and any completions it reports are handled before the
    // release; a FALSE answer fails Start with a hardware error.
    NTSTATUS InitializeAdapter()
    {
        KIRQL old = Lock();
        BOOLEAN initialized;
        {
            CCallbackScope scope(this, true);
            initialized = mHw.HwInitialize(HwExtension());
        }
        ProcessCompletionsLocked();
        Unlock(old);
        return initialized ? STATUS_SUCCESS : STATUS_ADAPTER_HARDWARE_ERROR;
    }

    // HKLM "HARDWARE\DEVICEMAP\Scsi\Scsi Port <N>", volatile, with the
    // driver's service name as "Driver".
    NTSTATUS WriteDeviceMap()
    {
        // ZwCreateKey creates only the last component of a path, so each parent is created, or
        // opened if present, first and its handle closed at once.
        static const char16_t* const kParents[] = {u"\\Registry\\Machine\\HARDWARE",
                                                   u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP",
                                                   u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\Scsi"};
        for (const char16_t* parent : kParents) {
            std::u16string path = parent;
            HANDLE key = nullptr;
            const NTSTATUS status = CreateVolatileKey(path, KEY_READ, &key);
            if (!NT_SUCCESS(status))
                return status;
            ZwClose(key);
        }
        HANDLE key = nullptr;
        NTSTATUS status = CreateVolatileKey(mDeviceMapKey, KEY_READ | KEY_SET_VALUE, &key);
        if (!NT_SUCCESS(status))
            return status;
        // Set as soon as the port key exists, so Undo removes it even if writing the value fails.
        mDeviceMapWritten = true;
        const std::u16string_view driverName(mDriver->DriverName.Buffer, mDriver->DriverName.Length / 2);
        // The service name is what follows the last backslash: \Driver\foo gives foo. With no
        // backslash, npos + 1 wraps to 0 and the whole name is kept.
        std::u16string service(driverName.substr(driverName.find_last_of(u'\\') + 1));
        std::u16string valueName = u"Driver";
        UNICODE_STRING value = Counted(valueName);
        // The size counts the terminator: foo takes (3 + 1) * 2 = 8 bytes.
        status = ZwSetValueKey(key, &value, 0, REG_SZ, service.data(),
                               static_cast<ULONG>((service.size() + 1) * sizeof(char16_t)));
        ZwClose(key);
        return status;
    }

    // REG_OPTION_VOLATILE keeps the key in memory only; it is opened case-insensitively through a
    // kernel handle.
    static NTSTATUS CreateVolatileKey(std::u16string& path, ACCESS_MASK access, HANDLE* key)
    {
        UNICODE_STRING name = Counted(path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr);
    }

    // Deletes only the port's own key; the parent keys stay. A key that cannot be opened is left
    // alone.
    void DeleteDeviceMap()
    {
        UNICODE_STRING name = Counted(mDeviceMapKey);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE key = nullptr;
        if (NT_SUCCESS(ZwOpenKey(&key, DELETE, &attributes))) {
            ZwDeleteKey(key);
            ZwClose(key);
        }
    }

    NTSTATUS StartTimerThread()
    {
        // The handle is kept for EndTimerThread to wait on and close.
        NTSTATUS status = PsCreateSystemThread(&mTimerThread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                               &CScsiPort::TimerThread, this);
        if (!NT_SUCCESS(status))
            return status;
        // Set under the host mutex so Settle and WakeTimerThread see the thread only once it
        // exists.
        std::lock_guard lock(mHostMutex);
        mTimerThreadRunning = true;
        return STATUS_SUCCESS;
    }

    // The caller must have set mStopping under the lock first; otherwise RunTimer never leaves its
    // loop and the wait does not return. The wake gets a thread sleeping with no deadline to see
    // the flag.
    void EndTimerThread()
    {
        if (mTimerThread == nullptr)
            return;
        WakeTimerThread();
        ZwWaitForSingleObject(mTimerThread, FALSE, nullptr);
        ZwClose(mTimerThread);
        mTimerThread = nullptr;
        {
            std::lock_guard lock(mHostMutex);
            // With the thread gone, Settle stops waiting on it and later wakes are skipped.
            mTimerThreadRunning = false;
            mWakePending = false;
        }
        mHostChanged.notify_all();
    }

    // Undoes Start, step by step, as far as it went.
    void Undo()
    {
        // Stops the queue just as Stop does, since Start may fail after FindAdapter or
        // HwInitialize already ran; the timer thread must end before the device it serves goes
        // away.
        KIRQL old = Lock();
        mStopping = true;
        mTimerRoutine = nullptr;
        for (auto& [sequence, request] : mQueue)
            AbortLocked(request);
        mQueue.clear();
        Unlock(old);
        EndTimerThread();
        if (mDeviceMapWritten)
            DeleteDeviceMap();
        if (mDispatchTaken) {
            for (UCHAR major : kPortMajorFunctions)
                ExchangeDispatchEntry(&mDriver->MajorFunction[major], mSavedDispatch[major]);
        }
        if (mLinked) {
            UNICODE_STRING link = Counted(mLinkName);
            IoDeleteSymbolicLink(&link);
        }
        if (mDevice != nullptr)
            IoDeleteDevice(mDevice);
    }

    // The buffer holds the list header plus one BOOLEAN per control type, zeroed so any type the
    // miniport leaves out reads as unsupported. ScsiStopAdapter is sent only when the query
    // succeeds and reports it supported.
    void StopAdapterLocked()
    {
        constexpr size_t kListOffset = offsetof(SCSI_SUPPORTED_CONTROL_TYPE_LIST, SupportedTypeList);
        alignas(SCSI_SUPPORTED_CONTROL_TYPE_LIST) UCHAR buffer[kListOffset + ScsiAdapterControlMax] = {};
        auto* list = reinterpret_cast<PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(buffer);
        list->MaxControlType = ScsiAdapterControlMax;
        const BOOLEAN* supported = buffer + kListOffset;
        CCallbackScope scope(this, true);
        if (mHw.HwAdapterControl(HwExtension(), ScsiQuerySupportedControlTypes, list) == ScsiAdapterControlSuccess &&
            supported[ScsiStopAdapter])
            mHw.HwAdapterControl(HwExtension(), ScsiStopAdapter, nullptr);
        ProcessCompletionsLocked();
    }

    // The static entry PsCreateSystemThread needs; the context is the port.
    static void TimerThread(PVOID context) { static_cast<CScsiPort*>(context)->RunTimer(); }

    // Each round, under the lock, fires a timer that is due, starts queued requests whose wait has
    // passed, and computes the next deadline. The thread then publishes its sleep state for Settle
    // and waits until woken or until that absolute time, since a positive timeout to
    // KeWaitForSingleObject is absolute; a deadline of 0 means wait until woken.
    void RunTimer()
    {
        for (;;) {
            KIRQL old = Lock();
            if (mStopping) {
                Unlock(old);
                break;
            }
            if (mTimerRoutine != nullptr && mTimerDeadline <= Now())
                FireTimerLocked();
            DriveLocked();
            const ULONGLONG sleepUntil = NextDeadlineLocked();
            Unlock(old);

            {
                std::lock_guard lock(mHostMutex);
                mTimerSleeping = true;
                mTimerSleepUntil = sleepUntil;
            }
            mHostChanged.notify_all();
            LARGE_INTEGER deadline;
            deadline.QuadPart = static_cast<LONGLONG>(sleepUntil);
            KeWaitForSingleObject(&mWake, Executive, KernelMode, FALSE, sleepUntil != 0 ? &deadline : nullptr);
            std::lock_guard lock(mHostMutex);
            mTimerSleeping = false;
            mWakePending = false;
        }
        {
            std::lock_guard lock(mHostMutex);
            // Marked asleep with no deadline, so Settle is not held up by a thread that has ended
            // but not yet been joined.
            mTimerSleeping = true;
            mTimerSleepUntil = 0;
        }
        mHostChanged.notify_all();
    }

    // mWakePending keeps Settle waiting until the thread has taken the wake. The event is a
    // synchronization event, so several wakes before the thread runs collapse into one.
    void WakeTimerThread()
    {
        {
            std::lock_guard lock(mHostMutex);
            if (!mTimerThreadRunning)
                return;
            mWakePending = true;
        }
        KeSetEvent(&mWake, IO_NO_INCREMENT, FALSE);
    }

    void FireTimerLocked()
    {
        // Cleared before the call so the routine can arm a new timer through RequestTimerCall;
        // each arming fires at most once.
        const PHW_TIMER routine = mTimerRoutine;
        mTimerRoutine = nullptr;
        {
            CCallbackScope scope(this, true);
            routine(HwExtension());
        }
        ProcessCompletionsLocked();
    }

    // The earliest time the timer thread has something to do; 0: none.
    ULONGLONG NextDeadlineLocked() const
    {
        // A timer due at T+5000 and a retry waiting until T+3000 give T+3000.
        ULONGLONG next = mTimerRoutine != nullptr ? mTimerDeadline : 0;
        for (const auto& [sequence, request] : mQueue) {
            if (request->mNotBefore != 0 && (next == 0 || request->mNotBefore < next))
                next = request->mNotBefore;
        }
        return next;
    }

    // Sequences only grow, so the map's key order is arrival order.
    void EnqueueLocked(CScsiRequest* request)
    {
        request->mState = EState::Queued;
        request->mSequence = ++mSequence;
        mQueue.emplace(request->mSequence, request);
    }

    // Starts requests while the adapter takes them: the oldest request of
    // each free unit first, a unit's requests in the order they came.
    void DriveLocked()
    {
        // Each start clears mAdapterReady, so the loop continues only if the miniport sent
        // NextRequest during HwStartIo. A pending bus change starts its rescan here, queuing its
        // inquiries behind the requests already waiting.
        while (!mStopping) {
            if (mBusChanged && !mRescanning)
                StartRescanLocked();
            if (!mAdapterReady)
                return;
            CScsiRequest* next = NextStartableLocked();
            if (next == nullptr)
                return;
            mQueue.erase(next->mSequence);
            StartIoLocked(next);
        }
    }

    // Walks the queue in arrival order. Once a unit's oldest request is blocked, because the unit
    // has a request outstanding or the request must wait, every later request of that unit is
    // skipped, so a unit's order holds. With unit A busy and the queue A1, B2, A3, B2 comes back.
    CScsiRequest* NextStartableLocked()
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
            // When no request has a wait time, now stays 0 and a mNotBefore of 0 is never greater,
            // so nothing is held back by time.
            if (mOutstanding.count(request->mUnit) || request->mNotBefore > now) {
                waiting.push_back(request->mUnit);
                continue;
            }
            return request;
        }
        return nullptr;
    }

    void StartIoLocked(CScsiRequest* request)
    {
        request->mState = EState::Started;
        request->mNotBefore = 0;
        // Recorded as outstanding before HwStartIo, so a RequestComplete sent during the call
        // finds it. The map holds one request per unit, matching NextStartableLocked.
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

    // Finds the request by the address of its SRB. It is only marked completed here;
    // ProcessCompletionsLocked decides after the callback returns. An SRB not outstanding stops
    // the kernel.
    void CompleteLocked(PSCSI_REQUEST_BLOCK srb)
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
    void ProcessCompletionsLocked()
    {
        // Handled oldest first. A retried request keeps its sequence, so it returns to its old
        // place ahead of later requests of its unit, and the timer thread is woken to sleep only
        // until the retry is due. After kScsiPortBusyRetries retries, or once stopping, a BUSY
        // request ends with that status.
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

    // Reports no data moved; used for queued requests at stop and outstanding ones at Delete.
    void AbortLocked(CScsiRequest* request)
    {
        request->PrepareForStart();
        request->mSrb.SrbStatus = SRB_STATUS_ABORTED;
        request->mSrb.DataTransferLength = 0;
        FinishLocked(request);
    }

    void FinishLocked(CScsiRequest* request)
    {
        request->mState = EState::Done;
        // Rescan answers are consumed at once under the lock and freed; every other request waits
        // in mFinished for Unlock to deliver it.
        if (request->mOrigin == EOrigin::Rescan) {
            RescanAnswerLocked(request);
            delete request;
            return;
        }
        mFinished.push_back(request);
    }

    // Outside the lock: wakes the host's waiter, or completes the IRP.
    void Deliver(CScsiRequest* request)
    {
        // A host request is only signalled; it stays alive for FinishScsiRequest.
        if (request->mOrigin == EOrigin::Host) {
            KeSetEvent(&request->mDone, IO_NO_INCREMENT, FALSE);
            return;
        }
        PIRP irp = request->mIrp;
        irp->IoStatus.Status = StatusOfSrb(request->mSrb.SrbStatus);
        // Information reports the bytes moved only on success.
        irp->IoStatus.Information = NT_SUCCESS(irp->IoStatus.Status) ? request->mSrb.DataTransferLength : 0;
        delete request;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }

    void StartRescanLocked()
    {
        // Cleared first, so a bus change reported during this rescan sets the flag again and
        // causes another rescan afterwards.
        mBusChanged = false;
        mRescanning = true;
        mRescanLeft = kRescanTargets;
        mRescanFound = 0;
        // Each target gets a 6-byte INQUIRY asking for kInquiryLength bytes of data in.
        for (UCHAR target = 0; target < kRescanTargets; ++target) {
            Host::SScsiRequest inquiry;
            inquiry.targetId = target;
            inquiry.cdbLength = 6;
            inquiry.cdb[0] = SCSIOP_INQUIRY;
            inquiry.cdb[4] = kInquiryLength;
            inquiry.srbFlags = SRB_FLAGS_DATA_IN;
            inquiry.dataLength = kInquiryLength;
            inquiry.senseLength = kRescanSenseLength;
            EnqueueLocked(NewRequest(EOrigin::Rescan, inquiry));
        }
    }

    void RescanAnswerLocked(const CScsiRequest* request)
    {
        const UCHAR status = SRB_STATUS(request->mSrb.SrbStatus);
        const UCHAR target = request->mSrb.TargetId;
        // The row is zeroed, then filled with the smallest of the reported transfer, the buffer
        // size and 36 bytes: a 24-byte answer leaves bytes 24 to 35 zero. Any other status,
        // including an abort, leaves the target unmarked.
        if (status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN) {
            mRescanFound |= 1u << target;
            std::memset(mRescanInquiry[target], 0, kInquiryLength);
            std::memcpy(mRescanInquiry[target], request->mData.data(),
                        std::min<size_t>({request->mSrb.DataTransferLength, request->mData.size(), kInquiryLength}));
        }
        // Answers may end in any order; only the count tells when all 32 have ended, and the
        // results then replace mTargets and mInquiry in one step.
        if (--mRescanLeft == 0) {
            mTargets = mRescanFound;
            std::memcpy(mInquiry, mRescanInquiry, sizeof mInquiry);
            ++mRescans;
            mRescanning = false;
            // Told to the observer once the lock is let go.
            mRescanEnded.reset(new (std::nothrow) Host::SScsiRescan);
            if (mRescanEnded != nullptr) {
                mRescanEnded->targets = mTargets;
                std::memcpy(mRescanEnded->inquiry, mInquiry, sizeof mInquiry);
            }
        }
    }

    PDRIVER_OBJECT mDriver;
    HW_INITIALIZATION_DATA mHw;
    ULONG mNumber;
    Host::SScsiPortSystem mSystem;
    // The miniport's device extension; ScsiPortNotification and CPortTable identify the port by
    // its address.
    std::unique_ptr<uint64_t[]> mHwExtension;
    std::u16string mDeviceName;
    std::u16string mLinkName;
    std::u16string mDeviceMapKey;
    PDEVICE_OBJECT mDevice = nullptr;
    bool mLinked = false;
    bool mDispatchTaken = false;
    bool mDeviceMapWritten = false;
    // Indexed by major function; only the kPortMajorFunctions slots are used.
    PDRIVER_DISPATCH mSavedDispatch[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    // SP_UNINITIALIZED_VALUE until OfferTo sets them.
    ULONG mOfferedTransferLength = SP_UNINITIALIZED_VALUE;
    ULONG mOfferedPhysicalBreaks = SP_UNINITIALIZED_VALUE;
    PORT_CONFIGURATION_INFORMATION mConfiguration{};
    ULONG mMaximumTransferLength = SP_UNINITIALIZED_VALUE;
    UCHAR mInitiatorId = 7;
    HANDLE mTimerThread = nullptr;
    // The timer thread's wake event.
    KEVENT mWake;

    // Guarded by the port's lock, taken at dispatch level around every
    // callback of the miniport.
    KSPIN_LOCK mLock;
    bool mStopping = false;
    // Starts true so the first request can start without a NextRequest.
    bool mAdapterReady = true;
    bool mBusChanged = false;
    bool mWakeTimer = false;
    PHW_TIMER mTimerRoutine = nullptr;
    ULONGLONG mTimerDeadline = 0;
    uint64_t mSequence = 0;
    // Keyed by sequence, so iteration follows arrival order.
    std::map<uint64_t, CScsiRequest*> mQueue;
    std::unordered_map<uint32_t, CScsiRequest*> mOutstanding; // by unit
    // Filled by RequestComplete, emptied by ProcessCompletionsLocked.
    std::vector<CScsiRequest*> mCompleted;
    // Ended requests waiting for Unlock to deliver them outside the lock.
    std::vector<CScsiRequest*> mFinished;
    bool mRescanning = false;
    ULONG mRescanLeft = 0;
    ULONG mRescanFound = 0;
    ULONG mTargets = 0;
    ULONG mRescans = 0;
    // Filled during a rescan and copied into mInquiry only when the rescan ends, so readers never
    // see a half-finished rescan.
    UCHAR mRescanInquiry[kRescanTargets][kInquiryLength] = {};
    UCHAR mInquiry[kRescanTargets][kInquiryLength] = {};
    // Set by the last rescan answer and handed to the observer by Unlock.
    std::unique_ptr<Host::SScsiRescan> mRescanEnded;

    // Guarded by mHostMutex: what SettleScsiPort waits for.
    std::mutex mHostMutex;
    std::condition_variable mHostChanged;
    // Submit calls in progress.
    uint32_t mDriving = 0;
    bool mTimerThreadRunning = false;
    bool mTimerSleeping = false;
    // Set by WakeTimerThread and cleared once the timer thread wakes.
    bool mWakePending = false;
    // The absolute time the sleeping thread will wake by itself; 0 for none.
    ULONGLONG mTimerSleepUntil = 0;
};

// Every port, by number.
class CPortTable {
public:
    static CPortTable& Instance()
    {
        // The pointer is made once, at first use, by a thread-safe local static.
        static CPortTable* table = new CPortTable; // lives as long as any thread may look up a port
        return *table;
    }

    // The number asked for with SetNextScsiPortNumber, else the lowest
    // free number at or above the base; SP_UNINITIALIZED_VALUE when the
    // number asked for is taken.
    ULONG Reserve()
    {
        std::lock_guard lock(mMutex);
        // A number asked for is used once, even when it collides. Otherwise the search starts at
        // the base: with base 0 and ports 0 and 2, port 1 is reserved.
        ULONG number = std::exchange(mNextNumber, SP_UNINITIALIZED_VALUE);
        if (number != SP_UNINITIALIZED_VALUE) {
            if (mPorts.count(number))
                return SP_UNINITIALIZED_VALUE;
        } else {
            number = mBase;
            while (mPorts.count(number))
                ++number;
        }
        // A null entry holds the number: later Reserve calls skip it, while Find and the other
        // lookups ignore it until Insert.
        mPorts.emplace(number, nullptr);
        return number;
    }

    void SetNextNumber(ULONG number)
    {
        std::lock_guard lock(mMutex);
        mNextNumber = number;
    }

    void Insert(CScsiPort* port)
    {
        std::lock_guard lock(mMutex);
        // Replaces the null placeholder Reserve left.
        mPorts[port->Number()] = port;
        UpdateCountLocked();
    }

    void Remove(ULONG number)
    {
        std::lock_guard lock(mMutex);
        mPorts.erase(number);
        // Unit owners of the removed port go with it.
        std::erase_if(mUnitOwners, [number](const auto& entry) { return entry.first.first == number; });
        UpdateCountLocked();
    }

    // Path 0 and LUN 0 only: the units this port stand-in serves.
    void SetUnitOwner(PVOID hwExtension, UCHAR targetId, bool restricted, ULONG ownerUid)
    {
        // Every port using this extension is updated; an unrestricted unit loses any recorded
        // owner.
        std::lock_guard lock(mMutex);
        for (const auto& [number, port] : mPorts) {
            if (port == nullptr || port->HwExtension() != hwExtension)
                continue;
            if (restricted)
                mUnitOwners[{number, targetId}] = ownerUid;
            else
                mUnitOwners.erase({number, targetId});
        }
    }

    // False means no restriction is recorded for the unit.
    bool UnitOwner(ULONG number, UCHAR targetId, ULONG& ownerUid)
    {
        std::lock_guard lock(mMutex);
        const auto found = mUnitOwners.find({number, targetId});
        if (found == mUnitOwners.end())
            return false;
        ownerUid = found->second;
        return true;
    }

    CScsiPort* FindByExtension(PVOID hwExtension)
    {
        std::lock_guard lock(mMutex);
        for (const auto& [number, port] : mPorts) {
            if (port != nullptr && port->HwExtension() == hwExtension)
                return port;
        }
        return nullptr;
    }

    CScsiPort* Find(ULONG number)
    {
        std::lock_guard lock(mMutex);
        const auto found = mPorts.find(number);
        // Also nullptr for a number that is reserved but not yet inserted.
        return found == mPorts.end() ? nullptr : found->second;
    }

    // Copied under the mutex in port-number order; callers use the pointers after the mutex is
    // released.
    std::vector<CScsiPort*> PortsOf(PDRIVER_OBJECT driver)
    {
        std::lock_guard lock(mMutex);
        std::vector<CScsiPort*> ports;
        for (const auto& [number, port] : mPorts) {
            if (port != nullptr && port->Driver() == driver)
                ports.push_back(port);
        }
        return ports;
    }

    std::vector<ULONG> Numbers()
    {
        std::lock_guard lock(mMutex);
        std::vector<ULONG> numbers;
        for (const auto& [number, port] : mPorts) {
            if (port != nullptr)
                numbers.push_back(number);
        }
        return numbers;
    }

    void SetBase(ULONG base)
    {
        std::lock_guard lock(mMutex);
        mBase = base;
        UpdateCountLocked();
    }

    void SetOffer(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks)
    {
        std::lock_guard lock(mMutex);
        mOfferedTransferLength = maximumTransferLength;
        mOfferedPhysicalBreaks = numberOfPhysicalBreaks;
    }

    // The current offer is copied into the port under the mutex; SetOffer affects only ports that
    // start afterwards.
    void OfferTo(CScsiPort* port)
    {
        std::lock_guard lock(mMutex);
        port->Offer(mOfferedTransferLength, mOfferedPhysicalBreaks);
    }

    ULONG TakeFault()
    {
        std::lock_guard lock(mMutex);
        // A set fault fails a single initialization and is then cleared.
        return std::exchange(mFailNext, 0);
    }

    void SetFault(ULONG status)
    {
        std::lock_guard lock(mMutex);
        mFailNext = status;
    }

private:
    // ScsiPortCount becomes the larger of the base and one past the highest inserted number: base
    // 2 with ports 0 and 5 gives 6, base 2 with port 0 alone gives 2.
    void UpdateCountLocked()
    {
        ULONG count = mBase;
        for (const auto& [number, port] : mPorts) {
            if (port != nullptr)
                count = std::max(count, number + 1);
        }
        IoGetConfigurationInformation()->ScsiPortCount = count;
    }

    std::mutex mMutex;
    std::map<ULONG, CScsiPort*> mPorts;
    std::map<std::pair<ULONG, UCHAR>, ULONG> mUnitOwners; // (port, target) -> uid
    ULONG mBase = 0;
    ULONG mFailNext = 0;
    ULONG mNextNumber = SP_UNINITIALIZED_VALUE;
    ULONG mOfferedTransferLength = SP_UNINITIALIZED_VALUE;
    ULONG mOfferedPhysicalBreaks = SP_UNINITIALIZED_VALUE;
};

CScsiPort* PortOfDevice(PDEVICE_OBJECT deviceObject)
{
    // Reads the port pointer CreateDevice stored in the device extension.
    return *static_cast<CScsiPort**>(deviceObject->DeviceExtension);
}

NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Open and close succeed at once, with nothing to do.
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
    // The system buffer serves as input and output, its length taken from the input length.
    control.srbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    control.data = irp->AssociatedIrp.SystemBuffer;
    control.dataLength = length;
    control.processId = Host::CurrentProcessId();
    CScsiRequest* request = port->NewRequest(EOrigin::Irp, control);
    request->mIrp = irp;
    // Marked pending before Submit, because Submit may complete the IRP before returning, for
    // instance when the port is stopping.
    IoMarkIrpPending(irp);
    port->Submit(request);
    return STATUS_PENDING;
}

} // namespace

// The second argument is ignored and no system hooks are given.
ULONG ScsiPortInitialize(PVOID argument1, PVOID, PHW_INITIALIZATION_DATA hwInitializationData, PVOID hwContext)
{
    return Host::InitializeScsiPort(argument1, hwInitializationData, hwContext, {});
}

ULONG Host::InitializeScsiPort(PVOID argument1, PHW_INITIALIZATION_DATA hwInitializationData, PVOID hwContext,
                               const SScsiPortSystem& system)
{
    RequireBelowDispatch("ScsiPortInitialize");
    const PDRIVER_OBJECT driver = static_cast<PDRIVER_OBJECT>(argument1);
    const HW_INITIALIZATION_DATA* hw = hwInitializationData;
    // Checks run in order: size, then the required routines, then any injected fault, which is
    // consumed before a number is reserved. Failures return NTSTATUS values cast to ULONG; success
    // returns 0.
    if (hw == nullptr || hw->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA))
        return static_cast<ULONG>(STATUS_REVISION_MISMATCH);
    if (driver == nullptr || hw->HwInitialize == nullptr || hw->HwStartIo == nullptr || hw->HwFindAdapter == nullptr)
        return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    if (const ULONG fault = CPortTable::Instance().TakeFault(); fault != 0)
        return fault;

    CPortTable& table = CPortTable::Instance();
    const ULONG number = table.Reserve();
    if (number == SP_UNINITIALIZED_VALUE)
        return static_cast<ULONG>(STATUS_OBJECT_NAME_COLLISION);
    auto* port = new CScsiPort(driver, *hw, number, system);
    table.OfferTo(port);
    const NTSTATUS status = port->Start(hwContext);
    // A failed Start has already undone its own work; the reserved number is freed here.
    if (!NT_SUCCESS(status)) {
        table.Remove(number);
        delete port;
        return static_cast<ULONG>(status);
    }
    table.Insert(port);
    return 0;
}

void ScsiPortNotification(SCSI_NOTIFICATION_TYPE notificationType, PVOID hwDeviceExtension, ...)
{
    // Valid only inside a callback of the port owning this extension, as set by CCallbackScope;
    // anything else stops the kernel.
    CScsiPort* port = tCallbackPort;
    if (port == nullptr || port->HwExtension() != hwDeviceExtension)
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "SCSI_PORT_NOTIFICATION_OUTSIDE_CALLBACK",
                   "ScsiPortNotification type %u for device extension %p outside a callback of its port",
                   static_cast<unsigned>(notificationType), hwDeviceExtension);
    va_list arguments;
    va_start(arguments, hwDeviceExtension);
    if (tCallbackHoldsLock) {
        port->Notify(notificationType, arguments);
    } else {
        // HwFindAdapter runs at passive level without the lock.
        KIRQL old = port->Lock();
        port->Notify(notificationType, arguments);
        port->Unlock(old);
    }
    va_end(arguments);
}

void ScsiPortSetUnitOwner(PVOID hwDeviceExtension, UCHAR pathId, UCHAR targetId, UCHAR lun, BOOLEAN restricted,
                          ULONG ownerUid)
{
    RequireBelowDispatch("ScsiPortSetUnitOwner");
    // Only path 0 and LUN 0 are recorded; other units are ignored.
    if (pathId == 0 && lun == 0)
        CPortTable::Instance().SetUnitOwner(hwDeviceExtension, targetId, restricted != FALSE, ownerUid);
}

BOOLEAN ScsiPortSynchronizeAccess(PVOID hwDeviceExtension, PHW_SYNCHRONIZED_ROUTINE routine, PVOID context)
{
    RequireBelowDispatch("ScsiPortSynchronizeAccess");
    // FALSE when no port uses this extension or the port is stopping.
    CScsiPort* port = CPortTable::Instance().FindByExtension(hwDeviceExtension);
    return port != nullptr ? port->Synchronize(routine, context) : FALSE;
}

} // namespace Nt

namespace Nt::Host {

bool ScsiPortUnitOwner(ULONG portNumber, UCHAR targetId, ULONG& ownerUid)
{
    return CPortTable::Instance().UnitOwner(portNumber, targetId, ownerUid);
}

void SetScsiPortBase(ULONG base)
{
    CPortTable::Instance().SetBase(base);
}

// Returns nullptr when no port has that number; otherwise the caller must pass the request to
// FinishScsiRequest, which frees it.
CScsiRequest* SubmitScsiRequest(ULONG portNumber, const SScsiRequest& request)
{
    RequireBelowDispatch("SubmitScsiRequest");
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    if (port == nullptr)
        return nullptr;
    CScsiRequest* made = port->NewRequest(EOrigin::Host, request);
    port->Submit(made);
    return made;
}

bool IsScsiRequestDone(const CScsiRequest* request)
{
    // Polls the request's event without waiting.
    return KeReadStateEvent(const_cast<PKEVENT>(&request->mDone)) != 0;
}

SScsiAnswer FinishScsiRequest(CScsiRequest* request)
{
    // Takes ownership, blocks until the request ends, and frees it after copying out the answer.
    std::unique_ptr<CScsiRequest> owned(request);
    KeWaitForSingleObject(&owned->mDone, Executive, KernelMode, FALSE, nullptr);
    return owned->Answer();
}

void SettleScsiPort(ULONG portNumber)
{
    if (CScsiPort* port = CPortTable::Instance().Find(portNumber))
        port->Settle();
}

// One bit per target found by the last finished rescan; 0 for an unknown port.
ULONG ScsiPortTargets(ULONG portNumber)
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    return port != nullptr ? port->Targets() : 0;
}

ULONG ScsiPortRescans(ULONG portNumber)
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    return port != nullptr ? port->Rescans() : 0;
}

void RescanScsiPort(ULONG portNumber)
{
    if (CScsiPort* port = CPortTable::Instance().Find(portNumber))
        port->RequestRescan();
}

bool ScsiPortInquiry(ULONG portNumber, UCHAR targetId, UCHAR (&inquiry)[36])
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    // An unknown port or a target of 32 or more gives zeroed data and false.
    if (port == nullptr || targetId >= kRescanTargets) {
        std::memset(inquiry, 0, sizeof inquiry);
        return false;
    }
    return port->Inquiry(targetId, inquiry);
}

std::vector<ULONG> ScsiPortNumbers()
{
    return CPortTable::Instance().Numbers();
}

void ObserveScsiPorts(IScsiPortObserver* observer)
{
    gObserver.store(observer);
}

ULONG FirstScsiPortOf(PDRIVER_OBJECT driverObject)
{
    const std::vector<CScsiPort*> ports = CPortTable::Instance().PortsOf(driverObject);
    // PortsOf follows the table's number order, so this is the lowest-numbered port of the driver.
    return ports.empty() ? SP_UNINITIALIZED_VALUE : ports.front()->Number();
}

void StopScsiPorts(PDRIVER_OBJECT driverObject)
{
    RequireBelowDispatch("StopScsiPorts");
    // Each port is stopped but stays in the table until DeleteScsiPorts.
    for (CScsiPort* port : CPortTable::Instance().PortsOf(driverObject))
        port->Stop();
}

void DeleteScsiPorts(PDRIVER_OBJECT driverObject)
{
    RequireBelowDispatch("DeleteScsiPorts");
    for (CScsiPort* port : CPortTable::Instance().PortsOf(driverObject)) {
        // The observer is told before the port is torn down, while its number is still in the
        // table.
        if (IScsiPortObserver* observer = gObserver.load())
            observer->PortGoing(port->Number());
        port->Delete();
        CPortTable::Instance().Remove(port->Number());
        delete port;
    }
}

PDRIVER_DISPATCH ScsiPortDispatchRoutine(UCHAR majorFunction)
{
    return PortDispatch(majorFunction);
}

void SetScsiPortTransferLimits(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks)
{
    // Applies to ports initialized afterwards.
    CPortTable::Instance().SetOffer(maximumTransferLength, numberOfPhysicalBreaks);
}

PORT_CONFIGURATION_INFORMATION ScsiPortConfiguration(ULONG portNumber)
{
    CScsiPort* port = CPortTable::Instance().Find(portNumber);
    // A zeroed configuration for an unknown port.
    return port != nullptr ? port->Configuration() : PORT_CONFIGURATION_INFORMATION{};
}

void SetNextScsiPortNumber(ULONG portNumber)
{
    // Consumed by the next Reserve; if that number is taken, the initialization fails with a name
    // collision.
    CPortTable::Instance().SetNextNumber(portNumber);
}

void FailNextScsiPortInitialize(ULONG status)
{
    CPortTable::Instance().SetFault(status);
}

} // namespace Nt::Host

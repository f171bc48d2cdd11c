// The adapter's life: registration (the port device and link, HwFindAdapter,
// the device map, HwInitialize, the timer thread, the first rescan), stop
// and delete, the miniport's notifications and synchronised routines, and
// the port's lock itself. Runs below dispatch level; a member ending in
// `Locked` runs under the port's spin lock at dispatch level.
#include "Platform/Kernel/ScsiPort/Port.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/ObjectManager.h"

namespace Nt::detail {
namespace {

// Turns the number into UTF-16 decimal digits by widening each ASCII digit, so 12 gives u"12"; the
// port's device, link and device-map names are built from it.
std::u16string Decimal(ULONG value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Swaps one dispatch slot of the driver object atomically and answers the routine it held, which
// is what lets Undo put back exactly the entry that was there before.
PDRIVER_DISPATCH ExchangeDispatchEntry(PDRIVER_DISPATCH* entry, PDRIVER_DISPATCH routine)
{
    return __atomic_exchange_n(entry, routine, __ATOMIC_SEQ_CST);
}

} // namespace

// The host's observer, or null when nobody listens; Unlock reads it to report a finished rescan,
// and DeleteScsiPorts reads it before a port goes.
std::atomic<Host::IScsiPortObserver*> gObserver{nullptr};
// The port whose miniport callback this thread is running; ScsiPortNotification stops the kernel
// when it is null or belongs to another device extension.
thread_local CScsiPort* tCallbackPort = nullptr;
// Whether that callback already holds the port's lock; FindAdapter's scope passes false, so a
// notification from HwFindAdapter takes the lock itself.
thread_local bool tCallbackHoldsLock = false;

// System time in 100-nanosecond units; Notify multiplies microseconds by 10 to reach this scale.
ULONGLONG Now()
{
    LARGE_INTEGER time;
    KeQuerySystemTime(&time);
    return static_cast<ULONGLONG>(time.QuadPart);
}

// Wraps the string without copying it, so the text must outlive the result; Length counts bytes
// without the terminator and MaximumLength adds it, e.g. 5 characters give 10 and 12.
UNICODE_STRING Counted(std::u16string& text)
{
    UNICODE_STRING counted;
    counted.Buffer = text.data();
    counted.Length = static_cast<USHORT>(text.size() * 2);
    counted.MaximumLength = static_cast<USHORT>(text.size() * 2 + 2);
    return counted;
}

CScsiPort::CScsiPort(PDRIVER_OBJECT driver, const HW_INITIALIZATION_DATA& hw, ULONG number,
                     const Host::SScsiPortSystem& system)
    : mDriver(driver), mHw(hw), mNumber(number), mSystem(system)
{
    KeInitializeSpinLock(&mLock);
    KeInitializeEvent(&mWake, SynchronizationEvent, FALSE);
    // Whole zeroed 8-byte words keep the extension aligned; (size + 7) / 8 rounds up and one word
    // is added, so a size of 10 gets 3 words (24 bytes) and a size of 0 still gets one.
    mHwExtension.reset(new uint64_t[(hw.DeviceExtensionSize + 7) / 8 + 1]());
    mDeviceName = u"\\Device\\ScsiPort" + Decimal(number);
    mLinkName = u"\\??\\Scsi" + Decimal(number) + u":";
    mDeviceMapKey = u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + Decimal(number);
}

// Each step runs only if every earlier one succeeded; the device map is skipped when the host
// turns it off, and any failure is undone before returning.
NTSTATUS CScsiPort::Start(PVOID hwContext)
{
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
    mBusChanged = true;
    DriveLocked();
    Unlock(old);
    return STATUS_SUCCESS;
}

// Stores the limits FindAdapter puts into the configuration, so they count only when set before
// Start.
void CScsiPort::Offer(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks)
{
    mOfferedTransferLength = maximumTransferLength;
    mOfferedPhysicalBreaks = numberOfPhysicalBreaks;
}

// The adapter is told to stop first, while requests are still queued, and only then are queued
// requests aborted; the timer thread is ended after the lock is released.
void CScsiPort::Stop()
{
    if (mHw.HwAdapterControl != nullptr) {
        KIRQL old = Lock();
        StopAdapterLocked();
        Unlock(old);
    }
    KIRQL old = Lock();
    EndServiceLocked();
    Unlock(old);
    EndTimerThread();
}

// Aborts the requests already handed to the miniport, which Stop leaves alone, then tears down
// everything Start built.
void CScsiPort::Delete()
{
    KIRQL old = Lock();
    for (auto& [unit, request] : mOutstanding)
        AbortLocked(request);
    mOutstanding.clear();
    Unlock(old);
    Undo();
}

// The caller holds the lock. For RequestTimerCall, 0 microseconds clears the routine, and 500
// microseconds puts the deadline 5000 units ahead; mWakeTimer makes Unlock wake the timer thread
// after release.
void CScsiPort::Notify(SCSI_NOTIFICATION_TYPE type, va_list arguments)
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

// Runs the routine with the lock held and the scope marked as holding it, so its notifications go
// straight to Notify; the completions and queue work that follow happen before unlocking.
BOOLEAN CScsiPort::Synchronize(PHW_SYNCHRONIZED_ROUTINE routine, PVOID context)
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

// The host's enter hook runs before the spin lock is taken; every Lock pairs with an Unlock, which
// runs the leave hook.
KIRQL CScsiPort::Lock()
{
    EnterMiniport();
    KIRQL old;
    KeAcquireSpinLock(&mLock, &old);
    return old;
}

// Finished requests, the wake flag and a rescan result are taken while still locked, so delivery,
// the timer wake and the observer's call all run after the lock is released.
void CScsiPort::Unlock(KIRQL old)
{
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

NTSTATUS CScsiPort::CreateDevice()
{
    UNICODE_STRING name = Counted(mDeviceName);
    // The device extension holds only a pointer back to this port.
    NTSTATUS status = IoCreateDevice(mDriver, sizeof(CScsiPort*), &name, FILE_DEVICE_CONTROLLER, 0, FALSE,
                                     &mDevice);
    // An early return leaves the flags as they are, and Undo removes only what they show was made.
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
        mSavedDispatch[major] = ExchangeDispatchEntry(&mDriver->MajorFunction[major], PortDispatch(major));
        mDispatchTaken = true;
    }
    // Clearing the initializing flag lets the device be opened.
    mDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void CScsiPort::EnterMiniport() const
{
    if (mSystem.enterMiniport != nullptr)
        mSystem.enterMiniport();
}

void CScsiPort::LeaveMiniport() const
{
    if (mSystem.leaveMiniport != nullptr)
        mSystem.leaveMiniport();
}

// The defaults offered are one bus, initiator ID 7 on every bus and 8 targets; the miniport may
// change them, and they are kept only when it answers SP_RETURN_FOUND.
NTSTATUS CScsiPort::FindAdapter(PVOID hwContext)
{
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
        CCallbackScope scope(this, false);
        answer = mHw.HwFindAdapter(HwExtension(), hwContext, nullptr, nullptr, &config, &again);
    }
    LeaveMiniport();
    if (answer == SP_RETURN_NOT_FOUND)
        return STATUS_NO_SUCH_DEVICE;
    // SP_RETURN_ERROR, SP_RETURN_BAD_CONFIG and any other answer all end as a configuration error.
    if (answer != SP_RETURN_FOUND)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    mConfiguration = config;
    mMaximumTransferLength = config.MaximumTransferLength;
    mInitiatorId = config.InitiatorBusId[0];
    return STATUS_SUCCESS;
}

// HwInitialize runs as a locked callback so that it may notify, and its completions are processed
// before unlocking; FALSE becomes a hardware error, which makes Start undo.
NTSTATUS CScsiPort::InitializeAdapter()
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

// Undoes Start, step by step, as far as it went.
void CScsiPort::Undo()
{
    // Service is ended first so that no queued request outlives the teardown; after Stop this runs
    // again on an already empty queue.
    KIRQL old = Lock();
    EndServiceLocked();
    Unlock(old);
    EndTimerThread();
    if (mDeviceMapWritten)
        DeleteDeviceMap();
    // Puts back the entries CreateDevice saved, including any the miniport took over.
    if (mDispatchTaken) {
        for (UCHAR major : kPortMajorFunctions)
            ExchangeDispatchEntry(&mDriver->MajorFunction[major], mSavedDispatch[major]);
    }
    if (mLinked) {
        UNICODE_STRING link = Counted(mLinkName);
        IoDeleteSymbolicLink(&link);
    }
    // The device goes last, after its link.
    if (mDevice != nullptr)
        IoDeleteDevice(mDevice);
}

// mStopping makes Synchronize refuse, and clearing the routine stops timer calls; only requests
// not yet handed to the miniport are in mQueue.
void CScsiPort::EndServiceLocked()
{
    mStopping = true;
    mTimerRoutine = nullptr;
    for (auto& [sequence, request] : mQueue)
        AbortLocked(request);
    mQueue.clear();
}

void CScsiPort::StopAdapterLocked()
{
    constexpr size_t kListOffset = offsetof(SCSI_SUPPORTED_CONTROL_TYPE_LIST, SupportedTypeList);
    // Room for ScsiAdapterControlMax (5) entries after the count, zeroed so that any type the
    // miniport leaves unanswered reads as unsupported.
    alignas(SCSI_SUPPORTED_CONTROL_TYPE_LIST) UCHAR buffer[kListOffset + ScsiAdapterControlMax] = {};
    auto* list = reinterpret_cast<PSCSI_SUPPORTED_CONTROL_TYPE_LIST>(buffer);
    list->MaxControlType = ScsiAdapterControlMax;
    const BOOLEAN* supported = buffer + kListOffset;
    CCallbackScope scope(this, true);
    // ScsiStopAdapter is sent only when the query succeeds and entry 1 of the list is TRUE.
    if (mHw.HwAdapterControl(HwExtension(), ScsiQuerySupportedControlTypes, list) == ScsiAdapterControlSuccess &&
        supported[ScsiStopAdapter])
        mHw.HwAdapterControl(HwExtension(), ScsiStopAdapter, nullptr);
    ProcessCompletionsLocked();
}

} // namespace Nt::detail

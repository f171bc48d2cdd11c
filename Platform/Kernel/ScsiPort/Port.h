// Inside the stand-in: one registered adapter of the SCSI port. The class
// is declared here and defined across the folder, one file per job:
// Adapter.cpp (registration, stop, callbacks and the port's lock),
// RequestQueue.cpp (submit, start, complete), Timer.cpp (the tick thread),
// Rescan.cpp (INQUIRY over the bus and its cache), DeviceMap.cpp (the
// registry entry). PortTable.h keeps every port by number; Exports.cpp holds
// the thin ScsiPort* and host calls.
//
// Three lock domains: the port's spin lock (`mLock`, taken at dispatch
// level around every callback of the miniport; members ending in `Locked`
// run under it), the host mutex (`mHostMutex`, what SettleScsiPort waits
// on) and the port table's mutex. No one of them is taken while another is
// held: what ends under the port's lock is delivered, and the timer thread
// woken, once it is let go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/ScsiPort/ScsiPortRequest.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/SpinLock.h"

namespace Nt::detail {

inline constexpr UCHAR kRescanTargets = 32;
inline constexpr UCHAR kInquiryLength = 36;
inline constexpr UCHAR kRescanSenseLength = 18;

// The dispatch entries the port takes over in its driver's object.
inline constexpr UCHAR kPortMajorFunctions[] = {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL};

// The kernel clock's time, in 100 ns units.
ULONGLONG Now();

// A counted view of `text`, which must outlive it.
UNICODE_STRING Counted(std::u16string& text);

// The port's dispatch routine for a major function (null for one it leaves
// alone).
PDRIVER_DISPATCH PortDispatch(UCHAR majorFunction);

// Who hears of rescans and ports going (ObserveScsiPorts).
extern std::atomic<Host::IScsiPortObserver*> gObserver;

class CScsiPort;

// The port whose callback the current thread runs, and whether it holds the
// port's lock for it: ScsiPortNotification is legal only there.
extern thread_local CScsiPort* tCallbackPort;
extern thread_local bool tCallbackHoldsLock;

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

class CScsiPort {
public:
    using CScsiRequest = Host::CScsiRequest;
    using EState = CScsiRequest::EState;

    CScsiPort(PDRIVER_OBJECT driver, const HW_INITIALIZATION_DATA& hw, ULONG number,
              const Host::SScsiPortSystem& system);

    PVOID HwExtension() const { return mHwExtension.get(); }
    ULONG Number() const { return mNumber; }
    PDRIVER_OBJECT Driver() const { return mDriver; }
    UCHAR InitiatorId() const { return mInitiatorId; }
    const PORT_CONFIGURATION_INFORMATION& Configuration() const { return mConfiguration; }

    // Adapter.cpp: the adapter's life, below dispatch level.
    // Registers the adapter; on failure everything done is undone.
    NTSTATUS Start(PVOID hwContext);
    void Offer(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks);
    void Stop();
    // After Stop and the driver's unload: nothing calls the miniport again.
    void Delete();
    // A notification from a callback of this port; the port's lock is held.
    void Notify(SCSI_NOTIFICATION_TYPE type, va_list arguments);
    // A routine of the miniport's own thread, run as a callback.
    BOOLEAN Synchronize(PHW_SYNCHRONIZED_ROUTINE routine, PVOID context);
    KIRQL Lock();
    // Releases the lock, then delivers the requests that ended under it,
    // wakes the timer thread when its work changed and tells the observer
    // of a rescan that ended.
    void Unlock(KIRQL old);

    // RequestQueue.cpp: requests from the host and from IRPs.
    // A request with the SRB extension the miniport registered.
    CScsiRequest* NewRequest(detail::EOrigin origin, const Host::SScsiRequest& request) const;
    void Submit(CScsiRequest* request);

    // Timer.cpp.
    void Settle();

    // Rescan.cpp: the targets and INQUIRY answers of the last finished
    // rescan, and starting another.
    ULONG Targets();
    ULONG Rescans();
    bool Inquiry(UCHAR target, UCHAR (&inquiry)[36]);
    void RequestRescan();

private:
    // Adapter.cpp.
    NTSTATUS CreateDevice();
    NTSTATUS FindAdapter(PVOID hwContext);
    NTSTATUS InitializeAdapter();
    void Undo();
    void StopAdapterLocked();
    void EnterMiniport() const;
    void LeaveMiniport() const;

    // DeviceMap.cpp: HKLM "HARDWARE\DEVICEMAP\Scsi\Scsi Port <N>".
    NTSTATUS WriteDeviceMap();
    void DeleteDeviceMap();

    // Timer.cpp.
    NTSTATUS StartTimerThread();
    void EndTimerThread();
    static void TimerThread(PVOID context);
    void RunTimer();
    void WakeTimerThread();
    void FireTimerLocked();
    ULONGLONG NextDeadlineLocked() const;

    // RequestQueue.cpp.
    void EnqueueLocked(CScsiRequest* request);
    void DriveLocked();
    CScsiRequest* NextStartableLocked();
    void StartIoLocked(CScsiRequest* request);
    void CompleteLocked(PSCSI_REQUEST_BLOCK srb);
    void ProcessCompletionsLocked();
    void AbortLocked(CScsiRequest* request);
    // Lets no callback run again and aborts what is queued.
    void EndServiceLocked();
    void FinishLocked(CScsiRequest* request);
    void Deliver(CScsiRequest* request);

    // Rescan.cpp.
    void StartRescanLocked();
    void RescanAnswerLocked(const CScsiRequest* request);

    PDRIVER_OBJECT mDriver;
    HW_INITIALIZATION_DATA mHw;
    ULONG mNumber;
    Host::SScsiPortSystem mSystem;
    std::unique_ptr<uint64_t[]> mHwExtension;
    std::u16string mDeviceName;
    std::u16string mLinkName;
    std::u16string mDeviceMapKey;
    PDEVICE_OBJECT mDevice = nullptr;
    bool mLinked = false;
    bool mDispatchTaken = false;
    bool mDeviceMapWritten = false;
    PDRIVER_DISPATCH mSavedDispatch[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    ULONG mOfferedTransferLength = SP_UNINITIALIZED_VALUE;
    ULONG mOfferedPhysicalBreaks = SP_UNINITIALIZED_VALUE;
    PORT_CONFIGURATION_INFORMATION mConfiguration{};
    ULONG mMaximumTransferLength = SP_UNINITIALIZED_VALUE;
    UCHAR mInitiatorId = 7;
    HANDLE mTimerThread = nullptr;
    KEVENT mWake;

    // Guarded by the port's lock, taken at dispatch level around every
    // callback of the miniport.
    KSPIN_LOCK mLock;
    bool mStopping = false;
    bool mAdapterReady = true;
    bool mBusChanged = false;
    bool mWakeTimer = false;
    PHW_TIMER mTimerRoutine = nullptr;
    ULONGLONG mTimerDeadline = 0;
    uint64_t mSequence = 0;
    std::map<uint64_t, CScsiRequest*> mQueue;
    std::unordered_map<uint32_t, CScsiRequest*> mOutstanding; // by unit
    std::vector<CScsiRequest*> mCompleted;
    std::vector<CScsiRequest*> mFinished;
    bool mRescanning = false;
    ULONG mRescanLeft = 0;
    ULONG mRescanFound = 0;
    ULONG mTargets = 0;
    ULONG mRescans = 0;
    UCHAR mRescanInquiry[kRescanTargets][kInquiryLength] = {};
    UCHAR mInquiry[kRescanTargets][kInquiryLength] = {};
    std::unique_ptr<Host::SScsiRescan> mRescanEnded;

    // Guarded by mHostMutex: what SettleScsiPort waits for.
    std::mutex mHostMutex;
    std::condition_variable mHostChanged;
    uint32_t mDriving = 0;
    bool mTimerThreadRunning = false;
    bool mTimerSleeping = false;
    bool mWakePending = false;
    ULONGLONG mTimerSleepUntil = 0;
};

} // namespace Nt::detail

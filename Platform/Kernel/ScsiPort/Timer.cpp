// The port's timer thread: it fires the miniport's timer routine when its
// time comes, starts requests whose BUSY retry is due, and sleeps on the
// kernel clock until the next of those. The tick runs under the port's spin
// lock; the thread's sleep state, which SettleScsiPort waits on, is guarded
// by the host mutex, taken only while the port's lock is not held.
#include "Platform/Kernel/ScsiPort/Port.h"

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/SystemThread.h"

namespace Nt::detail {

void CScsiPort::Settle()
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

NTSTATUS CScsiPort::StartTimerThread()
{
    NTSTATUS status = PsCreateSystemThread(&mTimerThread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           &CScsiPort::TimerThread, this);
    if (!NT_SUCCESS(status))
        return status;
    std::lock_guard lock(mHostMutex);
    mTimerThreadRunning = true;
    return STATUS_SUCCESS;
}

void CScsiPort::EndTimerThread()
{
    if (mTimerThread == nullptr)
        return;
    WakeTimerThread();
    ZwWaitForSingleObject(mTimerThread, FALSE, nullptr);
    ZwClose(mTimerThread);
    mTimerThread = nullptr;
    {
        std::lock_guard lock(mHostMutex);
        mTimerThreadRunning = false;
        mWakePending = false;
    }
    mHostChanged.notify_all();
}

void CScsiPort::TimerThread(PVOID context)
{
    static_cast<CScsiPort*>(context)->RunTimer();
}

void CScsiPort::RunTimer()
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
        mTimerSleeping = true;
        mTimerSleepUntil = 0;
    }
    mHostChanged.notify_all();
}

void CScsiPort::WakeTimerThread()
{
    {
        std::lock_guard lock(mHostMutex);
        if (!mTimerThreadRunning)
            return;
        mWakePending = true;
    }
    KeSetEvent(&mWake, IO_NO_INCREMENT, FALSE);
}

void CScsiPort::FireTimerLocked()
{
    const PHW_TIMER routine = mTimerRoutine;
    mTimerRoutine = nullptr;
    {
        CCallbackScope scope(this, true);
        routine(HwExtension());
    }
    ProcessCompletionsLocked();
}

// The earliest time the timer thread has something to do; 0: none.
ULONGLONG CScsiPort::NextDeadlineLocked() const
{
    ULONGLONG next = mTimerRoutine != nullptr ? mTimerDeadline : 0;
    for (const auto& [sequence, request] : mQueue) {
        if (request->mNotBefore != 0 && (next == 0 || request->mNotBefore < next))
            next = request->mNotBefore;
    }
    return next;
}

} // namespace Nt::detail

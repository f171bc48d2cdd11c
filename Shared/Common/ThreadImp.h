// A worker thread with a task queue, the same on every platform: tasks are
// queued from any thread and run one at a time, in queue order, on the one
// system thread that the platform starts. The platform's thread runs
// RunLoopStep until it answers false; only starting and joining that thread
// differ between platforms (Win32, the NT kernel, Windows 9x).
//
// Queued tasks take their records from a small pool (3 records until Start
// asks for more), so at most that many tasks wait at once. Stop lets every
// queued task run, ends the loop and joins the thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/QvtArray.h"
#include "Base/QvtList.h"
#include "Shared/Common/ImpFactory.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

class CThreadImp : public CImp {
public:
    using ThreadCallbackFunc = void (*)(void* data);

    struct ThreadCallbackInfo : public CListableObject<ThreadCallbackInfo> {
        uint8_t isInUse = 0;
        ThreadCallbackFunc callbackFunc = nullptr;
        void* data = nullptr;
        uint8_t isPooled = 0;                  // taken from the pool
        CSemaphore* pSyncSemaphore = nullptr;  // released after a caller-owned task ran
    };

    // A platform's destructor stops a running thread before this one runs.
    ~CThreadImp() override;

    // Makes the pool hold at least `poolSize` records (the array's resize
    // rule), clears them and starts the thread. -99998 without memory; the
    // platform's -99999 when the thread cannot start. Starting a running
    // thread is a programming error.
    CErrorState Start(uint32_t poolSize);

    // Queues `callbackFunc(data)` to run on the thread. -99998 when every
    // record is in use; -99999 when the thread is not running or is stopping,
    // since the task would never run.
    CErrorState QueueCallback(ThreadCallbackFunc callbackFunc, void* data);

    // Lets every queued task run, ends the loop and waits until the system
    // thread has ended. Not to be called from the thread itself.
    void Stop();

    bool IsRunning() const { return mRunning; }

    // One pass of the task loop: waits for work, then runs one task, or ends
    // the loop when a stop was asked for and the queue is empty. Answers
    // whether the loop goes on. A task that throws CComboError ends as if it
    // had returned: its record goes back.
    bool RunLoopStep();

protected:
    CThreadImp();

    // Starts one system thread that runs RunLoopStep on this object until it
    // answers false.
    virtual CErrorState StartThread() = 0;
    // Waits until that thread has ended and releases it.
    virtual void JoinThread() = 0;

private:
    void GiveBack(ThreadCallbackInfo* pTCI);

    CQueue<ThreadCallbackInfo> mTaskQueue;
    CArray<ThreadCallbackInfo, 0> mPool;
    CSpinLock mQueueLock;
    CSpinLock mPoolLock;
    CSemaphore mStoppedSemaphore;
    CSemaphore mWorkSemaphore;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopRequested{false};
};

} // namespace Qvt

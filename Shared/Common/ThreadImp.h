// A worker thread with a task queue, the same on every platform: tasks are
// queued from any thread and run one at a time, in queue order, on the one
// system thread that the platform starts. The platform's thread runs
// RunLoopStep until it answers false; only starting and joining that thread
// differ between platforms (Win32, the NT kernel, Windows 9x).
//
// Queued tasks take their records from a small pool (3 records until Start
// asks for more), so at most that many tasks wait at once. Stop lets every
// queued task run, ends the loop and joins the thread.
//
// A task may also be offered back to the thread that queued it: when that
// thread would otherwise only wait, it takes the task out of the queue, if
// the loop has not claimed it yet, and runs it itself, which spares two
// thread switches. Exactly one of the two runs a task. How the queuing
// thread learns that it is about to wait is the platform's (OfferToQueuer);
// a platform that cannot tell leaves every task to the loop.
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
        uint8_t isQueued = 0;                  // in the queue, under the queue lock
        uint32_t generation = 0;               // counts the record's uses, for take-back tickets
        CSemaphore* pSyncSemaphore = nullptr;  // released after a caller-owned task ran
    };

    // What a take-back needs: the helper, through an anchor that outlives
    // it, and the task's record in the use it had when queued. A ticket
    // holds a reference to the anchor until TakeBackAndRun or DropTicket.
    struct STakeBackAnchor;
    struct STakeBackTicket {
        STakeBackAnchor* anchor = nullptr;
        ThreadCallbackInfo* record = nullptr;
        uint32_t generation = 0;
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
    // Queues as QueueCallback does and offers the task back to the calling
    // thread (OfferToQueuer).
    CErrorState QueueCallbackOffered(ThreadCallbackFunc callbackFunc, void* data);

    // Runs the ticket's task on the calling thread when the loop has not
    // claimed it yet, and answers whether it did; the loop runs it
    // otherwise (or ran it). Safe after the helper is gone. Gives the
    // ticket's reference back.
    static bool TakeBackAndRun(STakeBackTicket& ticket);
    // Gives the ticket's reference back without taking the task.
    static void DropTicket(STakeBackTicket& ticket);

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
    // Hands the ticket of a task just queued to the calling thread, to be
    // used when it is about to wait (TakeBackAndRun) or dropped
    // (DropTicket). Without a way to tell, the ticket is dropped here.
    virtual void OfferToQueuer(STakeBackTicket& ticket);

private:
    CErrorState Queue(ThreadCallbackFunc callbackFunc, void* data, STakeBackTicket* ticket);
    // Under the anchor's lock: takes the ticket's record out of the queue
    // when it is still there in the same use, and counts a task taken back.
    bool TakeOut(const STakeBackTicket& ticket, ThreadCallbackFunc& callbackFunc, void*& data);
    // The taken-back task ended; a stop waiting for it goes on.
    void EndTakenBack();
    static void RunTask(ThreadCallbackFunc callbackFunc, void* data);
    // Each run of the thread has an anchor of its own.
    void MakeAnchor();
    void DetachAnchor();
    void GiveBack(ThreadCallbackInfo* pTCI);

    CList<ThreadCallbackInfo> mTaskQueue; // first in, first out; a task taken back leaves from anywhere
    CArray<ThreadCallbackInfo, 0> mPool;
    CSpinLock mQueueLock;
    CSpinLock mPoolLock;
    CSemaphore mStoppedSemaphore;
    CSemaphore mWorkSemaphore;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopRequested{false};
    uint32_t mTakenBack = 0; // tasks running on their queuers, under the queue lock
    STakeBackAnchor* mAnchor = nullptr;
};

} // namespace Qvt

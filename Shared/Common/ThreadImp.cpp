#include "Shared/Common/ThreadImp.h"

#include <mutex>
#include <new>

#include "Base/QvtAssert.h"

namespace Qvt {

// Shared by the helper and the tickets of its offered tasks: a ticket used
// after the helper is gone finds no helper here. A ticket may outlive the
// driver that made it (the thread holding it sleeps next only later), so
// the anchor lives on the process heap, not in the driver's pool, and its
// lock is the process's own.
struct CThreadImp::STakeBackAnchor {
    explicit STakeBackAnchor(CThreadImp* owner) : imp(owner) {}

    void AddReference() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    std::atomic<uint32_t> references{1};
    std::mutex lock;
    CThreadImp* imp; // under the lock; null once the helper is gone
};

CThreadImp::CThreadImp()
{
    KeepFirstError(mPool.SetSize(3));
    KeepFirstError(mQueueLock);
    KeepFirstError(mPoolLock);
    KeepFirstError(mStoppedSemaphore);
    KeepFirstError(mWorkSemaphore);
    MakeAnchor();
}

CThreadImp::~CThreadImp()
{
    QVT_ASSERT(!IsRunning());
    DetachAnchor();
}

void CThreadImp::MakeAnchor()
{
    // Without an anchor a task is never taken back, which only costs time.
    mAnchor = new (std::nothrow) STakeBackAnchor(this);
}

void CThreadImp::DetachAnchor()
{
    if (mAnchor == nullptr)
        return;
    {
        const std::lock_guard lock(mAnchor->lock);
        mAnchor->imp = nullptr;
    }
    mAnchor->Release();
    mAnchor = nullptr;
}

CErrorState CThreadImp::Start(uint32_t poolSize)
{
    QVT_ASSERT(!IsRunning());
    if (CErrorState error = mPool.SetSize(poolSize); error.IsError())
        return error;
    for (uint32_t i = 0; i < mPool.Size(); ++i)
        mPool[i] = ThreadCallbackInfo();
    mStopRequested = false;
    if (CErrorState error = StartThread(); error.IsError())
        return error;
    mRunning = true;
    return {};
}

CErrorState CThreadImp::QueueCallback(ThreadCallbackFunc callbackFunc, void* data)
{
    return Queue(callbackFunc, data, nullptr);
}

CErrorState CThreadImp::QueueCallbackOffered(ThreadCallbackFunc callbackFunc, void* data)
{
    STakeBackTicket ticket;
    const CErrorState error = Queue(callbackFunc, data, &ticket);
    if (ticket.anchor != nullptr)
        OfferToQueuer(ticket);
    return error;
}

void CThreadImp::OfferToQueuer(STakeBackTicket& ticket)
{
    DropTicket(ticket);
}

CErrorState CThreadImp::Queue(ThreadCallbackFunc callbackFunc, void* data, STakeBackTicket* ticket)
{
    ThreadCallbackInfo* pTCI = nullptr;
    mPoolLock.Lock();
    for (uint32_t i = 0; i < mPool.Size(); ++i) {
        if (!mPool[i].isInUse) {
            pTCI = &mPool[i];
            pTCI->isInUse = true;
            ++pTCI->generation;
            break;
        }
    }
    mPoolLock.Unlock();
    if (pTCI == nullptr)
        return CErrorState(eQvtError_OutOfMemory);

    pTCI->pSyncSemaphore = nullptr;
    pTCI->callbackFunc = callbackFunc;
    pTCI->data = data;
    pTCI->isPooled = true;

    // The record's generation is read before the loop may give it back.
    const uint32_t generation = pTCI->generation;
    // Stop sets its flag under the queue lock: a task is either in the queue
    // before the loop can see the flag, and runs, or refused here.
    mQueueLock.Lock();
    const bool accepted = mRunning && !mStopRequested;
    if (accepted) {
        pTCI->isQueued = true;
        mTaskQueue.AddTail(pTCI);
        // A stop renews the anchor only after the queue ran dry.
        if (ticket != nullptr && mAnchor != nullptr) {
            mAnchor->AddReference();
            *ticket = {mAnchor, pTCI, generation};
        }
    }
    mQueueLock.Unlock();
    if (!accepted) {
        GiveBack(pTCI);
        return CErrorState(eQvtError_ThreadFailed);
    }
    mWorkSemaphore.Release(1);
    return {};
}

bool CThreadImp::TakeBackAndRun(STakeBackTicket& ticket)
{
    STakeBackAnchor* anchor = ticket.anchor;
    QVT_ASSERT(anchor);
    ThreadCallbackFunc callbackFunc = nullptr;
    void* data = nullptr;
    CThreadImp* imp = nullptr;
    bool taken = false;
    {
        // A helper with a task taken back lives until the task has ended:
        // its stop waits for it.
        const std::lock_guard lock(anchor->lock);
        imp = anchor->imp;
        taken = imp != nullptr && imp->TakeOut(ticket, callbackFunc, data);
    }
    DropTicket(ticket);
    if (!taken)
        return false;
    RunTask(callbackFunc, data);
    imp->EndTakenBack();
    return true;
}

void CThreadImp::DropTicket(STakeBackTicket& ticket)
{
    if (ticket.anchor != nullptr)
        ticket.anchor->Release();
    ticket = {};
}

bool CThreadImp::TakeOut(const STakeBackTicket& ticket, ThreadCallbackFunc& callbackFunc, void*& data)
{
    ThreadCallbackInfo* pTCI = ticket.record;
    mQueueLock.Lock();
    // A record still queued is in use, so its generation holds still.
    const bool queued = pTCI->isQueued && pTCI->generation == ticket.generation;
    if (queued) {
        mTaskQueue.Remove(pTCI);
        pTCI->isQueued = false;
        ++mTakenBack;
    }
    mQueueLock.Unlock();
    if (!queued)
        return false;
    callbackFunc = pTCI->callbackFunc;
    data = pTCI->data;
    // The wake the task gave the loop stays: the loop finds nothing then.
    GiveBack(pTCI);
    return true;
}

void CThreadImp::EndTakenBack()
{
    // The wake goes out under the lock: once a stop sees no task taken
    // back, this helper is not touched again.
    mQueueLock.Lock();
    --mTakenBack;
    if (mStopRequested && mTakenBack == 0)
        mWorkSemaphore.Release(1);
    mQueueLock.Unlock();
}

void CThreadImp::RunTask(ThreadCallbackFunc callbackFunc, void* data)
{
    QVT_ASSERT(callbackFunc);
    try {
        callbackFunc(data);
    } catch (const CComboError&) {
        // A task's failure has no one to go to; the task is over all the same.
    }
}

void CThreadImp::Stop()
{
    QVT_ASSERT(IsRunning());
    mQueueLock.Lock();
    mStopRequested = true;
    mQueueLock.Unlock();
    mWorkSemaphore.Release(1);
    mStoppedSemaphore.Wait(kWaitForever);
    QVT_ASSERT(mTaskQueue.Count() == 0);
    JoinThread();
    mRunning = false;
    // Tickets of this run find nothing in the next one, whose records may
    // lie elsewhere.
    DetachAnchor();
    MakeAnchor();
}

bool CThreadImp::RunLoopStep()
{
    const bool woken = mWorkSemaphore.Wait(kWaitForever);
    QVT_ASSERT(woken);

    if (mStopRequested) {
        mQueueLock.Lock();
        const bool idle = mTaskQueue.Count() == 0 && mTakenBack == 0;
        mQueueLock.Unlock();
        if (idle) {
            mStoppedSemaphore.Release(1);
            return false;
        }
    }

    mQueueLock.Lock();
    ThreadCallbackInfo* pCI = mTaskQueue.Head();
    if (pCI != nullptr) {
        mTaskQueue.Remove(pCI);
        pCI->isQueued = false;
    }
    mQueueLock.Unlock();
    // Every queued task wakes the loop once; a task taken back, and the end
    // of one during a stop, leave a wake that finds nothing.
    if (pCI == nullptr)
        return true;

    RunTask(pCI->callbackFunc, pCI->data);

    if (pCI->isPooled) {
        GiveBack(pCI);
    } else {
        QVT_ASSERT(pCI->pSyncSemaphore);
        pCI->pSyncSemaphore->Release(1);
    }
    return true;
}

void CThreadImp::GiveBack(ThreadCallbackInfo* pTCI)
{
    mPoolLock.Lock();
    QVT_ASSERT(pTCI);
    QVT_ASSERT(pTCI->isInUse);
    pTCI->isInUse = false;
    mPoolLock.Unlock();
}

} // namespace Qvt

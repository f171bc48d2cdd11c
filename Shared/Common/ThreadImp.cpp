#include "Shared/Common/ThreadImp.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CThreadImp::CThreadImp()
{
    KeepFirstError(mPool.SetSize(3));
    KeepFirstError(mQueueLock);
    KeepFirstError(mPoolLock);
    KeepFirstError(mStoppedSemaphore);
    KeepFirstError(mWorkSemaphore);
}

CThreadImp::~CThreadImp()
{
    QVT_ASSERT(!IsRunning());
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
    ThreadCallbackInfo* pTCI = nullptr;
    mPoolLock.Lock();
    for (uint32_t i = 0; i < mPool.Size(); ++i) {
        if (!mPool[i].isInUse) {
            pTCI = &mPool[i];
            pTCI->isInUse = true;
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

    // Stop sets its flag under the queue lock: a task is either in the queue
    // before the loop can see the flag, and runs, or refused here.
    mQueueLock.Lock();
    const bool accepted = mRunning && !mStopRequested;
    if (accepted)
        mTaskQueue.Push(pTCI);
    mQueueLock.Unlock();
    if (!accepted) {
        GiveBack(pTCI);
        return CErrorState(eQvtError_ThreadFailed);
    }
    mWorkSemaphore.Release(1);
    return {};
}

void CThreadImp::Stop()
{
    QVT_ASSERT(IsRunning());
    mQueueLock.Lock();
    mStopRequested = true;
    mQueueLock.Unlock();
    mWorkSemaphore.Release(1);
    mStoppedSemaphore.Wait(kWaitForever);
    QVT_ASSERT(mTaskQueue.Size() == 0);
    JoinThread();
    mRunning = false;
}

bool CThreadImp::RunLoopStep()
{
    const bool woken = mWorkSemaphore.Wait(kWaitForever);
    QVT_ASSERT(woken);

    if (mStopRequested) {
        mQueueLock.Lock();
        const uint32_t waiting = mTaskQueue.Size();
        mQueueLock.Unlock();
        if (waiting == 0) {
            mStoppedSemaphore.Release(1);
            return false;
        }
    }

    mQueueLock.Lock();
    ThreadCallbackInfo* pCI = mTaskQueue.Pop();
    mQueueLock.Unlock();
    if (pCI == nullptr) {
        // Every queued task wakes the loop once, so a wake finds a task.
        QVT_ASSERT(false);
        return true;
    }

    QVT_ASSERT(pCI->callbackFunc);
    try {
        pCI->callbackFunc(pCI->data);
    } catch (const CComboError&) {
        // A task's failure has no one to go to; the task is over all the same.
    }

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

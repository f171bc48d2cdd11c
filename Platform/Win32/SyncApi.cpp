/*
 * Implements process-local mutexes and semaphores as kernel objects behind handles, and the
 * single-object wait. A mutex keeps its state in a MutexState that two parties share: its handle
 * object and the owning thread's thread_local list. Because of that sharing, the list can mark the
 * mutex abandoned when the thread exits, and the state lives as long as either holder keeps it.
 * Named mutexes are handed to CreateNamedMutex. CreateMutexA, ReleaseMutex and
 * WaitForSingleObjectEx first ask the failure seam for an injected error.
 */
#include "Platform/Win32/SyncApi.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/LastError.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/MutexObject.h"

namespace Qvt::Win32 {
namespace {

using Clock = std::chrono::steady_clock;

// Waits on `cv` until `ready` holds or the time runs out; answers `ready()`.
template <class Ready>
bool WaitUntilReady(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    DWORD milliseconds, Ready ready)
{
    // The predicate forms of the wait absorb spurious wakeups.
    if (milliseconds == INFINITE) {
        cv.wait(lock, ready);
        return true;
    }
    // The deadline is fixed once on the steady clock. wait_until answers the predicate at the end,
    // so a mutex freed right at the deadline still counts, and 0 ms only tests.
    return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(milliseconds), ready);
}

// The state of a mutex, shared by its handle object and by the list of
// mutexes its owning thread holds.
struct MutexState {
    std::mutex lock;
    std::condition_variable freed;
    // A default id means no thread owns the mutex.
    std::thread::id owner;
    DWORD recursion = 0;
    // Set when an owner's thread ended holding the mutex; the next owner reports this once and
    // clears it.
    bool abandoned = false;
};

// The mutexes the current thread owns. When the thread ends, those it still
// owns are left abandoned and handed to their next waiter.
class COwnedMutexes {
public:
    // Runs when the owning thread ends. Each mutex still held is freed and marked abandoned, and
    // one waiter is woken, since only one can take it.
    ~COwnedMutexes()
    {
        for (const std::shared_ptr<MutexState>& state : mStates) {
            std::lock_guard lock(state->lock);
            state->owner = {};
            state->recursion = 0;
            state->abandoned = true;
            state->freed.notify_one();
        }
    }

    // Both run under the state's lock.
    void Add(std::shared_ptr<MutexState> state) { mStates.push_back(std::move(state)); }
    // Matched by address; a state that is not listed is ignored.
    void Remove(const MutexState* state)
    {
        for (auto it = mStates.begin(); it != mStates.end(); ++it) {
            if (it->get() == state) {
                mStates.erase(it);
                return;
            }
        }
    }

private:
    std::vector<std::shared_ptr<MutexState>> mStates;
};

// Each thread has its own list, destroyed when that thread exits.
thread_local COwnedMutexes tOwnedMutexes;

class CMutexObject final : public CMutexObjectBase {
public:
    CMutexObject() : mState(std::make_shared<MutexState>()) {}

    DWORD Wait(DWORD milliseconds) override
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock lock(mState->lock);
        // The owner re-enters without waiting, only counting one more level.
        if (mState->owner == self) {
            ++mState->recursion;
            return WAIT_OBJECT_0;
        }
        // Takes the mutex only once it has no owner.
        if (!WaitUntilReady(mState->freed, lock, milliseconds,
                            [&] { return mState->owner == std::thread::id(); }))
            return WAIT_TIMEOUT;
        try {
            // The mutex is recorded before ownership is set, so a failed push leaves it unowned
            // and untracked.
            tOwnedMutexes.Add(mState);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return WAIT_FAILED;
        }
        mState->owner = self;
        mState->recursion = 1;
        // Abandonment is reported to this waiter alone, then cleared.
        const bool abandoned = mState->abandoned;
        mState->abandoned = false;
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    BOOL Release() override
    {
        std::lock_guard lock(mState->lock);
        if (mState->owner != std::this_thread::get_id())
            return FailWith(ERROR_NOT_OWNER);
        // Only the last release frees the mutex: two waits give recursion 2, and the first release
        // leaves it owned at 1. Freeing drops it from the thread's list and wakes one waiter.
        if (--mState->recursion == 0) {
            mState->owner = {};
            tOwnedMutexes.Remove(mState.get());
            mState->freed.notify_one();
        }
        return TRUE;
    }

private:
    std::shared_ptr<MutexState> mState;
};

class CSemaphoreObject final : public CKernelObject {
public:
    CSemaphoreObject(LONG initialCount, LONG maximumCount) : mCount(initialCount), mMaximum(maximumCount) {}

    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock lock(mLock);
        // Each successful wait takes one count.
        if (!WaitUntilReady(mAvailable, lock, milliseconds, [&] { return mCount > 0; }))
            return WAIT_TIMEOUT;
        --mCount;
        return WAIT_OBJECT_0;
    }

    BOOL Release(LONG count, PLONG previousCount)
    {
        std::lock_guard lock(mLock);
        // Written as the room left, so the comparison cannot overflow. With maximum 5 and count 3,
        // releasing 3 fails because 3 > 2, and the count stays 3.
        if (count > mMaximum - mCount)
            return FailWith(ERROR_TOO_MANY_POSTS);
        if (previousCount)
            *previousCount = mCount;
        mCount += count;
        // A single count wakes one waiter; more wake all of them, and each rechecks the count.
        if (count == 1)
            mAvailable.notify_one();
        else
            mAvailable.notify_all();
        return TRUE;
    }

private:
    std::mutex mLock;
    std::condition_variable mAvailable;
    LONG mCount;
    const LONG mMaximum;
};

} // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* securityAttributes, BOOL initialOwner, LPCSTR name)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::CreateMutexA)) {
        SetLastError(injected);
        return nullptr;
    }
    // An empty name is treated like no name.
    if (name != nullptr && *name != '\0')
        return CreateNamedMutex(securityAttributes, initialOwner, name);
    std::shared_ptr<CMutexObject> mutex = NewObject<CMutexObject>();
    if (!mutex)
        return nullptr;
    // Wait(0) on a fresh mutex takes it for the calling thread. It fails only when the ownership
    // cannot be recorded, and the object is then dropped.
    if (initialOwner && mutex->Wait(0) != WAIT_OBJECT_0)
        return nullptr;
    HANDLE handle = InsertHandle(std::move(mutex));
    // Success clears the last error.
    if (handle != nullptr)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::ReleaseMutex))
        return FailWith(injected);
    // Named and unnamed mutexes share this base, so both are released here.
    std::shared_ptr<CMutexObjectBase> object = ReferenceHandleAs<CMutexObjectBase>(mutex);
    return object ? object->Release() : FALSE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    // Unlike the mutex, even an empty name is refused.
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<CSemaphoreObject> semaphore = NewObject<CSemaphoreObject>(initialCount, maximumCount);
    if (!semaphore)
        return nullptr;
    HANDLE handle = InsertHandle(std::move(semaphore));
    if (handle != nullptr)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, PLONG previousCount)
{
    // A count of zero or below fails before the handle is looked up.
    if (releaseCount <= 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<CSemaphoreObject> object = ReferenceHandleAs<CSemaphoreObject>(semaphore);
    return object ? object->Release(releaseCount, previousCount) : FALSE;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::WaitForSingleObject)) {
        SetLastError(injected);
        return WAIT_FAILED;
    }
    std::shared_ptr<CKernelObject> object = ReferenceHandle(handle);
    // Each object kind answers the wait with its own Wait.
    return object ? object->Wait(milliseconds) : WAIT_FAILED;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace Qvt::Win32

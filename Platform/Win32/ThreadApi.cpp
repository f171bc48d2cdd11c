/*
 * Runs _beginthreadex threads on POSIX threads behind waitable kernel-object handles.
 * _beginthreadex makes a CThreadObject, starts it and inserts it into the handle table. The
 * running thread holds its own reference, so the object outlives both the handle and the caller
 * while the thread runs. A wait joins the system thread once and remembers that it did; an object
 * destroyed without a join detaches its thread.
 */
#include "Platform/Win32/ThreadApi.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

#include "Base/LastError.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt::Win32 {
namespace {

class CThreadObject final : public CKernelObject {
public:
    CThreadObject(ThreadStartRoutine start, void* argument) : mStart(start), mArgument(argument) {}

    ~CThreadObject() override
    {
        // Detaching lets the system free a thread nobody joined. A joined thread must not be
        // detached, and an unstarted object has no thread to detach.
        if (mStarted && !mJoined)
            ::pthread_detach(mThread);
    }

    // Starts the system thread, which holds the object until it ends.
    int Start(const std::shared_ptr<CThreadObject>& self, size_t stackSize)
    {
        pthread_attr_t attributes;
        if (int error = ::pthread_attr_init(&attributes))
            return error;
        // Windows rounds a small stack up; so does this.
        const size_t minimum = static_cast<size_t>(::sysconf(_SC_THREAD_STACK_MIN));
        int error = stackSize ? ::pthread_attr_setstacksize(&attributes, std::max(stackSize, minimum)) : 0;
        // A heap copy of the shared pointer travels to Run as the thread's argument, so the object
        // stays alive until start returns even if the handle is closed at once. On any failure it
        // is deleted here, since no thread will take it.
        auto* hold = new (std::nothrow) std::shared_ptr<CThreadObject>(self);
        if (error == 0 && hold == nullptr)
            error = ENOMEM;
        if (error == 0)
            error = ::pthread_create(&mThread, &attributes, &Run, hold);
        ::pthread_attr_destroy(&attributes);
        if (error != 0) {
            delete hold;
            return error;
        }
        mStarted = true;
        return 0;
    }

    DWORD Wait(DWORD milliseconds) override
    {
        // A second join of the same thread is undefined, so waits are serialized. Once one join
        // succeeds, mJoined answers every later wait as signalled.
        std::lock_guard lock(mJoinLock);
        if (mJoined)
            return WAIT_OBJECT_0;
        int error;
        if (milliseconds == INFINITE) {
            error = ::pthread_join(mThread, nullptr);
        } else {
            timespec deadline;
            ::clock_gettime(CLOCK_MONOTONIC, &deadline);
            // This builds an absolute deadline on the monotonic clock. Waiting 1500 ms from
            // tv_nsec 600000000 adds 1 s and 500000000 ns, giving 1100000000 ns; that carries into
            // one more second and leaves 100000000.
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
            if (deadline.tv_nsec >= 1000000000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000;
            }
            error = ::pthread_clockjoin_np(mThread, nullptr, CLOCK_MONOTONIC, &deadline);
        }
        if (error == ETIMEDOUT)
            return WAIT_TIMEOUT;
        if (error != 0) {
            SetLastError(Win32ErrorFromErrno(error));
            return WAIT_FAILED;
        }
        mJoined = true;
        return WAIT_OBJECT_0;
    }

private:
    static void* Run(void* hold)
    {
        std::shared_ptr<CThreadObject> self = std::move(*static_cast<std::shared_ptr<CThreadObject>*>(hold));
        delete static_cast<std::shared_ptr<CThreadObject>*>(hold);
        self->mStart(self->mArgument);
        return nullptr;
    }

    ThreadStartRoutine mStart;
    void* mArgument;
    pthread_t mThread{};
    bool mStarted = false;
    std::mutex mJoinLock;
    bool mJoined = false;
};

std::atomic<unsigned> gNextThreadId{1};

} // namespace

uintptr_t _beginthreadex(SECURITY_ATTRIBUTES*, unsigned stackSize, ThreadStartRoutine start, void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    if (start == nullptr || initFlag != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<CThreadObject> thread = NewObject<CThreadObject>(start, argument);
    if (!thread)
        return 0;
    if (int error = thread->Start(thread, stackSize)) {
        // EAGAIN from pthread_create means the system lacks resources for another thread, which is
        // reported as Windows reports a memory shortage.
        SetLastError(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(error));
        return 0;
    }
    HANDLE handle = InsertHandle(std::move(thread));
    if (handle == nullptr)
        return 0;
    // Ids come from a process-wide counter starting at 1, one per successful call; the value is
    // not stored with the thread object.
    if (threadId)
        *threadId = gNextThreadId.fetch_add(1);
    return reinterpret_cast<uintptr_t>(handle);
}

} // namespace Qvt::Win32

#include "Platform/Kernel/SystemThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/DispatcherInternal.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Posix/SecretMemory.h"

namespace Nt {

class CThreadObject final : public CKernelObject {
public:
    CThreadObject() { detail::InitializeHeader(&mHeader, detail::kThread, 0); }

    DISPATCHER_HEADER* Dispatcher() override { return &mHeader; }

    // Marks the thread ended and wakes those waiting for it.
    void Ended()
    {
        detail::CWakeList wakes;
        std::lock_guard lock(detail::DispatcherLock());
        mHeader.SignalState = 1;
        detail::SatisfyWaitersLocked(&mHeader, wakes);
    }

private:
    DISPATCHER_HEADER mHeader;
};

namespace {

std::atomic<uint32_t> gLiveSystemThreads{0};

// A thread of the real-time range (a unit's worker, which every request for
// the unit passes through) runs ahead of the host's threads of normal
// priority that feed it, so that many clients waking their own threads do
// not starve it: the scheduler gives it a larger share where the process
// may raise a thread (the host as root). Where it may not, the thread keeps
// its share. Leaving the range gives the share back.
void FollowPriority(KTHREAD& self, KPRIORITY priority)
{
    constexpr int kRealTimeRaise = 10;
    const auto tid = static_cast<id_t>(::gettid());
    if (priority >= LOW_REALTIME_PRIORITY && !self.schedulerRaised) {
        const int nice = ::getpriority(PRIO_PROCESS, tid);
        if (::setpriority(PRIO_PROCESS, tid, std::max(nice - kRealTimeRaise, -20)) == 0) {
            self.schedulerRaised = true;
            self.niceBeforeRaise = nice;
        }
    } else if (priority < LOW_REALTIME_PRIORITY && self.schedulerRaised) {
        self.schedulerRaised = false;
        [[maybe_unused]] const int lowered = ::setpriority(PRIO_PROCESS, tid, self.niceBeforeRaise);
    }
}

// Unwinds a system thread from PsTerminateSystemThread to its start.
struct SThreadExit {
    NTSTATUS status;
};

void RunSystemThread(std::shared_ptr<CThreadObject> object, PKSTART_ROUTINE startRoutine, PVOID startContext)
{
    KTHREAD& self = CurrentKThread();
    self.systemThread = object;
    try {
        startRoutine(startContext);
    } catch (const SThreadExit&) {
        // The thread's exit status is not kept: nothing asks for it.
    } catch (...) {
        StopKernel(KMODE_EXCEPTION_NOT_HANDLED, "KMODE_EXCEPTION_NOT_HANDLED",
                   "an exception left the start routine of a system thread");
    }
    self.systemThread.reset();
    // A driver's thread may have worked on keys (a unit's worker ciphers its
    // sectors); the stack it leaves goes to the next thread unwiped.
    Qvt::Posix::WipeStackBelow();
    // Counted out before those waiting for the end are woken.
    --gLiveSystemThreads;
    object->Ended();
}

} // namespace

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext)
{
    RequireBelowDispatch("PsCreateSystemThread");
    *threadHandle = nullptr;
    if (processHandle != nullptr || objectAttributes != nullptr || startRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (const auto fault = detail::TakeCallFault(Host::ECall::CreateSystemThread, ""))
        return fault->status;

    std::shared_ptr<CThreadObject> object;
    try {
        object = std::make_shared<CThreadObject>();
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const HANDLE handle = InsertHandle(object);
    if (handle == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ++gLiveSystemThreads;
    try {
        std::thread(RunSystemThread, object, startRoutine, startContext).detach();
    } catch (const std::system_error&) {
        --gLiveSystemThreads;
        ZwClose(handle);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *threadHandle = handle;
    if (clientId != nullptr)
        *clientId = {};
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
{
    if (!CurrentKThread().systemThread)
        return STATUS_INVALID_PARAMETER;
    throw SThreadExit{exitStatus};
}

PKTHREAD KeGetCurrentThread()
{
    return &CurrentKThread();
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority)
{
    const KPRIORITY old = __atomic_exchange_n(&thread->priority, priority, __ATOMIC_RELAXED);
    if (thread == &CurrentKThread())
        FollowPriority(*thread, priority);
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread)
{
    return __atomic_load_n(&thread->priority, __ATOMIC_RELAXED);
}

} // namespace Nt

namespace Nt::Host {

uint32_t SystemThreadCount()
{
    return gLiveSystemThreads.load();
}

} // namespace Nt::Host

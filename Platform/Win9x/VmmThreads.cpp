// Ring-0 threads over the kernel stand-in's system threads. A ring-0 thread
// runs its entry holding the ring-0 lock; VMMTerminateThread gives the lock
// up and ends the thread. The stand-in keeps each thread's system handle, so
// that the host can wait for threads that have ended to be gone.
#include <atomic>
#include <list>
#include <mutex>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

constexpr uint16_t kVersionWithThreadEx = 0x040A;

struct SRing0Thread {
    TCB tcb{}; // first: the thread's handle points at it
    RING0_THREAD_ENTRY entry = nullptr;
    void* data = nullptr;
    Nt::HANDLE system = nullptr;
    std::atomic<bool> ended{false};
    int32_t priority = 0;
};

struct SThreads {
    std::mutex mutex;
    std::list<SRing0Thread> threads;
};

SThreads& Threads()
{
    static SThreads* threads = new SThreads; // lives as long as any ring-0 thread may run
    return *threads;
}

// The control block of a thread that is no ring-0 thread.
thread_local TCB tHostThreadBlock{};
thread_local SRing0Thread* tRing0Thread = nullptr;

SRing0Thread* RecordOf(THREADHANDLE thread)
{
    return reinterpret_cast<SRing0Thread*>(thread);
}

// Gives up the lock and marks the thread ended; its system thread then ends.
void EndRing0Thread(SRing0Thread& thread)
{
    thread.ended.store(true, std::memory_order_release);
    ReleaseRing0();
}

void RunRing0Thread(Nt::PVOID context)
{
    auto* thread = static_cast<SRing0Thread*>(context);
    tRing0Thread = thread;
    EnterRing0();
    thread->entry(thread->data);
    EndRing0Thread(*thread);
}

// Waits for threads that ended to be gone and forgets them; with `wait`
// false only those gone already. Answers the threads still running.
uint32_t ReapEnded(bool wait)
{
    SThreads& threads = Threads();
    std::unique_lock lock(threads.mutex);
    uint32_t running = 0;
    for (auto thread = threads.threads.begin(); thread != threads.threads.end();) {
        if (!thread->ended.load(std::memory_order_acquire) || thread->system == nullptr) {
            // Running, or ended before its maker took its handle.
            ++running;
            ++thread;
            continue;
        }
        Nt::LARGE_INTEGER now{};
        if (!wait && Nt::ZwWaitForSingleObject(thread->system, Nt::FALSE, &now) != Nt::STATUS_SUCCESS) {
            ++thread;
            continue;
        }
        if (wait) {
            lock.unlock();
            Nt::ZwWaitForSingleObject(thread->system, Nt::FALSE, nullptr);
            lock.lock();
        }
        Nt::ZwClose(thread->system);
        thread = threads.threads.erase(thread);
    }
    return running;
}

THREADHANDLE CreateRing0Thread(const char* service, RING0_THREAD_ENTRY entry, void* data)
{
    RequireRing0(service);
    detail::LogVmmCall(service);
    if (detail::TakeVmmFault(service))
        return nullptr;
    ReapEnded(false);
    SThreads& threads = Threads();
    SRing0Thread* thread;
    {
        std::lock_guard lock(threads.mutex);
        thread = &threads.threads.emplace_back();
    }
    thread->entry = entry;
    thread->data = data;
    Nt::HANDLE system = nullptr;
    // Published before the thread runs: it reads its own record.
    if (!Nt::NT_SUCCESS(Nt::PsCreateSystemThread(&system, Nt::THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                                 &RunRing0Thread, thread))) {
        std::lock_guard lock(threads.mutex);
        threads.threads.remove_if([&](const SRing0Thread& made) { return &made == thread; });
        return nullptr;
    }
    std::lock_guard lock(threads.mutex);
    thread->system = system;
    return &thread->tcb;
}

} // namespace

THREADHANDLE Get_Cur_Thread_Handle()
{
    RequireRing0("Get_Cur_Thread_Handle");
    return tRing0Thread != nullptr ? &tRing0Thread->tcb : &tHostThreadBlock;
}

THREADHANDLE VMMCreateThread(RING0_THREAD_ENTRY entry, void* data)
{
    return CreateRing0Thread("VMMCreateThread", entry, data);
}

THREADHANDLE VMMCreateThreadEx(RING0_THREAD_ENTRY entry, void* data)
{
    if (Get_VMM_Version() < kVersionWithThreadEx)
        Nt::StopKernel(Nt::DRIVER_VERIFIER_DETECTED_VIOLATION, "VMM_SERVICE_MISSING",
                       "VMM service 0x01B4 called on VMM %x, which does not offer it", Get_VMM_Version());
    return CreateRing0Thread("VMMCreateThreadEx", entry, data);
}

void VMMTerminateThread(THREADHANDLE thread)
{
    RequireRing0("VMMTerminateThread");
    if (tRing0Thread == nullptr || &tRing0Thread->tcb != thread)
        Nt::StopKernel(Nt::DRIVER_VERIFIER_DETECTED_VIOLATION, "VMM_THREAD_NOT_CURRENT",
                       "VMMTerminateThread of %p from another thread", static_cast<void*>(thread));
    EndRing0Thread(*tRing0Thread);
    Nt::PsTerminateSystemThread(Nt::STATUS_SUCCESS);
    Nt::StopKernel(Nt::DRIVER_VERIFIER_DETECTED_VIOLATION, "VMM_THREAD_NOT_ENDED",
                   "VMMTerminateThread returned");
}

void Adjust_Thread_Exec_Priority(THREADHANDLE thread, int32_t delta)
{
    RequireRing0("Adjust_Thread_Exec_Priority");
    detail::LogVmmCall("Adjust_Thread_Exec_Priority", reinterpret_cast<uintptr_t>(thread),
                       static_cast<uint64_t>(static_cast<int64_t>(delta)));
    if (thread != &tHostThreadBlock)
        RecordOf(thread)->priority += delta;
}

namespace Host {

void SetCurrentThreadFlags(uint32_t flags)
{
    (tRing0Thread != nullptr ? tRing0Thread->tcb : tHostThreadBlock).TCB_Flags = flags;
}

} // namespace Host

namespace detail {

void ThreadLeftovers(std::string& text)
{
    AppendCount(text, ReapEnded(true), "ring-0 threads still running");
}

void ResetThreads()
{
    ReapEnded(true);
    tHostThreadBlock = TCB{};
}

} // namespace detail
} // namespace W9x

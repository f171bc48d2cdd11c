// The executive: IRQL, spin locks, fast mutexes, events, semaphores, waits
// and delays on the kernel clock, and system threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/FastMutex.h"
#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"

namespace Nt {
namespace {

using Host::CScopedClock;
using Host::EClockMode;

// Drives the executive calls from ordinary host threads and checks what each one reports. It
// covers IRQL kept per thread, mutual exclusion under spin locks and fast mutexes, how many
// waiters an event or semaphore releases, and time-outs and delays that end only when the kernel
// clock passes them. It also covers the priority, end and handle of system threads. Tests that
// need other threads blocked first poll the host's waiter counts with real sleeps, because a
// Manual kernel clock does not move by itself. Times are in 100 ns units throughout.
constexpr LONGLONG kMillisecond = 10000;  // in 100 ns units

// A negative QuadPart is read as time from now, so 250 ms becomes -2,500,000.
LARGE_INTEGER Relative(LONGLONG milliseconds)
{
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * kMillisecond;
    return interval;
}

// Waits (really) until `count` threads sleep on the kernel clock.
void AwaitTimedWaiters(uint32_t count)
{
    // Real host sleeps are used, not kernel delays, so this works while a Manual kernel clock
    // stands still; it returns once at least count threads wait, not exactly count.
    while (Host::TimedWaiterCount() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits (really) until `count` threads sleep in a kernel wait.
void AwaitWaitingThreads(uint32_t count)
{
    // Tests call this before signalling, so the signal cannot arrive before the waiters block;
    // otherwise the waiters could pass without ever waiting.
    while (Host::WaitingThreadCount() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Every test below returns the calling thread to PASSIVE_LEVEL and releases what it acquires
// before it ends.
class ExecutiveTest : public test::KernelTest {};

TEST_F(ExecutiveTest, IrqlIsKeptPerThread)
{
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    KIRQL other = HIGH_LEVEL;
    // A fresh host thread reads PASSIVE_LEVEL while this thread sits at DISPATCH_LEVEL. other
    // starts at HIGH_LEVEL, so a thread that never wrote it fails the check.
    std::thread([&] { other = KeGetCurrentIrql(); }).join();
    EXPECT_EQ(other, PASSIVE_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(ExecutiveTest, SpinLockRaisesToDispatchLevelAndExcludesOtherThreads)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            // counter is a plain long that is incremented by a read and then a write. The total of
            // 40000 (two threads times 20000) is reached only if the lock keeps the other thread
            // out.
            counter = counter + 1;
            KeReleaseSpinLock(&lock, old);
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST_F(ExecutiveTest, FastMutexRunsItsOwnerAtApcLevelAndHandsOverToWaiters)
{
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    // The owner of a fast mutex runs at APC_LEVEL until it releases the mutex.
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);

    BOOLEAN tried = TRUE;
    // A try from another thread fails at once instead of blocking. tried starts TRUE, so only a
    // real FALSE passes.
    std::thread([&] { tried = ExTryToAcquireFastMutex(&mutex); }).join();
    EXPECT_FALSE(tried);

    std::atomic<int> inside{0};
    std::thread waiter([&] {
        ExAcquireFastMutex(&mutex);
        inside = 1;
        ExReleaseFastMutex(&mutex);
    });
    // The waiter must already be blocked inside ExAcquireFastMutex, so the release below hands the
    // mutex to a waiter rather than to a late arrival.
    AwaitWaitingThreads(1);
    EXPECT_EQ(inside.load(), 0);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    waiter.join();
    EXPECT_EQ(inside.load(), 1);
    // The waiter has released the mutex by the time it is joined, so a try now succeeds.
    EXPECT_TRUE(ExTryToAcquireFastMutex(&mutex));
    ExReleaseFastMutex(&mutex);
}

TEST_F(ExecutiveTest, NotificationEventReleasesEveryWaiterAndSynchronizationEventOne)
{
    // Both event kinds get the same three blocked waiters; SCOPED_TRACE tags any failure with the
    // type.
    for (const EVENT_TYPE type : {NotificationEvent, SynchronizationEvent}) {
        SCOPED_TRACE(type);
        KEVENT event;
        KeInitializeEvent(&event, type, FALSE);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                ++released;
            });
        AwaitWaitingThreads(3);
        // KeSetEvent returns the previous state, which is 0 because the event began unsignaled.
        EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
        if (type == NotificationEvent) {
            for (std::thread& waiter : waiters)
                waiter.join();
            EXPECT_EQ(released.load(), 3);
            // A notification event wakes every waiter and stays signaled.
            EXPECT_EQ(KeReadStateEvent(&event), 1);
        } else {
            // A synchronization event wakes one waiter and resets itself, so its state reads 0
            // after the first release.
            while (released.load() < 1)
                std::this_thread::yield();
            EXPECT_EQ(KeReadStateEvent(&event), 0);
            // Each of the two remaining waiters needs a set of its own.
            KeSetEvent(&event, 0, FALSE);
            KeSetEvent(&event, 0, FALSE);
            for (std::thread& waiter : waiters)
                waiter.join();
            EXPECT_EQ(released.load(), 3);
        }
    }
}

TEST_F(ExecutiveTest, SemaphoreCountsAndAZeroTimeOutOnlyTests)
{
    KSEMAPHORE semaphore;
    // The count starts at 0, with a limit of 2.
    KeInitializeSemaphore(&semaphore, 0, 2);
    LARGE_INTEGER zero{};
    // A zero time-out only tests the state: with the count at 0 it returns STATUS_TIMEOUT at once.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    // Releasing by 2 returns the previous count, 0, and brings the count up to its limit of 2.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // testing is allowed there
    // A zero time-out never blocks, so it may run at DISPATCH_LEVEL; it takes one unit and leaves
    // 1.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeLowerIrql(old);
    // The wait without a time-out takes the last unit without blocking, so the following zero wait
    // times out again.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST_F(ExecutiveTest, InterlockedCallsAnswerAsThePlatformDoes)
{
    volatile LONG value = 5;
    // Increment and decrement return the new value; the exchange calls return the old one. Trace:
    // 5 becomes 6 and then 5. The exchange to 9 returns 5, and adding 2 returns 9 and leaves 11.
    // The compare against 7 fails and returns 11; the compare against 11 stores 1 and returns 11.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 2), 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 11);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 11), 11);
    EXPECT_EQ(value, 1);
    int a = 0, b = 0;
    // The pointer forms follow the same rule: the compare-exchange stores &b and returns the old
    // &a, and the exchange then returns &b.
    PVOID volatile pointer = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&pointer, nullptr), &b);
}

TEST_F(ExecutiveTest, ManualClockEndsTimeOutsAndDelaysOnlyWhenSteppedPastThem)
{
    // In Manual mode the kernel clock moves only through AdvanceClock.
    CScopedClock clock(EClockMode::Manual);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const ULONGLONG start = KeQueryInterruptTime();
    std::atomic<NTSTATUS> waited{STATUS_PENDING};
    std::atomic<bool> slept{false};
    std::thread waiter([&] {
        LARGE_INTEGER timeout = Relative(1000);
        waited = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    std::thread sleeper([&] {
        LARGE_INTEGER interval = Relative(3000);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        slept = true;
    });
    // Both threads must have their deadlines set from the clock before it moves; otherwise an
    // advance could come before a deadline is taken.
    AwaitTimedWaiters(2);
    // At 999 ms the 1000 ms time-out has not yet passed. The real 20 ms pause gives a waiter that
    // woke too early time to store its status before the check.
    Host::AdvanceClock(999 * kMillisecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waited.load(), STATUS_PENDING);
    // The last 1 ms reaches 1000 ms exactly, which ends the wait with STATUS_TIMEOUT. The 3000 ms
    // delay is still 2000 ms away.
    Host::AdvanceClock(1 * kMillisecond);
    waiter.join();
    EXPECT_EQ(waited.load(), STATUS_TIMEOUT);
    EXPECT_FALSE(slept.load());
    Host::AdvanceClock(2000 * kMillisecond);
    sleeper.join();
    // Only the three advances moved kernel time: 999 + 1 + 2000 ms = 3000 ms.
    EXPECT_EQ(KeQueryInterruptTime() - start, 3000 * kMillisecond);
}

TEST_F(ExecutiveTest, TickCountAdvancesOncePerTimeIncrement)
{
    CScopedClock clock(EClockMode::Manual);
    // With kMillisecond at 10000 units, 156250 units is 15.625 ms.
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
    LARGE_INTEGER before, after;
    KeQueryTickCount(&before);
    // This first step goes to the next tick boundary and counts one tick. For example, at 100000
    // units past a boundary it advances 56250. The next step of 2.5 increments adds two more whole
    // ticks, three in all.
    Host::AdvanceClock(KeQueryTimeIncrement() - (KeQueryInterruptTime() % KeQueryTimeIncrement()));
    Host::AdvanceClock(2 * KeQueryTimeIncrement() + KeQueryTimeIncrement() / 2);
    KeQueryTickCount(&after);
    EXPECT_EQ(after.QuadPart - before.QuadPart, 3);
    LARGE_INTEGER system1, system2;
    // System time moves by exactly the amount the clock is advanced.
    KeQuerySystemTime(&system1);
    Host::AdvanceClock(kMillisecond);
    KeQuerySystemTime(&system2);
    EXPECT_EQ(system2.QuadPart - system1.QuadPart, kMillisecond);
}

TEST_F(ExecutiveTest, ScaledClockRunsLongDelaysQuickly)
{
    // The test only requires ten kernel seconds to take less than five real seconds.
    CScopedClock clock(EClockMode::Scaled, 1000.0);
    const auto realStart = std::chrono::steady_clock::now();
    const ULONGLONG kernelStart = KeQueryInterruptTime();
    LARGE_INTEGER interval = Relative(10000);  // ten kernel seconds
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    // GE rather than EQ: a running clock can move past the deadline before this thread reads it.
    EXPECT_GE(KeQueryInterruptTime() - kernelStart, 10000 * kMillisecond);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

// This struct is shared between a test and ThreadRoutine, which writes irql and priority. irql
// starts at HIGH_LEVEL, so a field that was never written fails; pastTermination is atomic because
// the test thread reads it.
struct SThreadRun {
    KIRQL irql = HIGH_LEVEL;
    KPRIORITY priority = 0;
    bool terminateEarly = false;
    std::atomic<bool> pastTermination{false};
    // The routine blocks on go, which lets the test first see the thread still running.
    KEVENT go;
};

void ThreadRoutine(PVOID context)
{
    auto* run = static_cast<SThreadRun*>(context);
    KeWaitForSingleObject(&run->go, Executive, KernelMode, FALSE, nullptr);
    run->irql = KeGetCurrentIrql();
    // KeSetPriorityThread returns the previous priority, which the test expects to be 8 for a new
    // system thread.
    run->priority = KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    if (run->terminateEarly) {
        PsTerminateSystemThread(STATUS_SUCCESS);
        // Reached only if PsTerminateSystemThread returns inside a system thread; the test expects
        // it never to be set.
        run->pastTermination = true;
    }
}

// The scheduler's nice value of the calling thread.
int OwnNice()
{
    // With PRIO_PROCESS and a thread id, Linux getpriority reads that single thread's nice value.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

struct SNiceRun {
    // 99 lies outside the nice range of -20 to 19, so a field that was never written cannot match.
    int before = 99;
    int raised = 99;
    int lowered = 99;
};

void RaiseAndLower(PVOID context)
{
    auto* run = static_cast<SNiceRun*>(context);
    run->before = OwnNice();
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    run->raised = OwnNice();
    // The thread goes to a second real-time value and then back to 8. lowered is read after the
    // last call, so it checks the return to normal, not the middle step.
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY + 1);
    KeSetPriorityThread(KeGetCurrentThread(), 8);
    run->lowered = OwnNice();
}

// A thread raised into the real-time range (a unit's worker) runs ahead of
// the threads of normal priority where the process may raise a thread, and
// keeps its share where it may not; lowered again, it has the normal share.
TEST_F(ExecutiveTest, AThreadOfTheRealTimeRangeRunsAheadOfNormalThreadsWhereThatIsAllowed)
{
    bool mayRaise = false;
    // A short-lived thread probes whether this process may lower a nice value. Doing it there
    // leaves the test thread's own nice value untouched.
    std::thread([&] { mayRaise = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -1) == 0; }).join();
    SNiceRun run;
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, RaiseAndLower, &run),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwWaitForSingleObject(thread, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
    // Where raising is allowed, the nice value drops by ten, floored at -20: from 0 it becomes
    // -10, and from -15 it becomes -20. Otherwise it stays unchanged.
    EXPECT_EQ(run.raised, mayRaise ? std::max(run.before - 10, -20) : run.before);
    EXPECT_EQ(run.lowered, run.before);
}

TEST_F(ExecutiveTest, SystemThreadRunsAtPassiveLevelAndItsHandleSignalsItsEnd)
{
    for (const bool terminateEarly : {false, true}) {
        SThreadRun run;
        run.terminateEarly = terminateEarly;
        KeInitializeEvent(&run.go, NotificationEvent, FALSE);
        HANDLE thread = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadRoutine, &run),
                  STATUS_SUCCESS);
        LARGE_INTEGER zero{};
        // The routine still blocks on go, so a zero time-out finds the handle unsignaled.
        EXPECT_EQ(ZwWaitForSingleObject(thread, FALSE, &zero), STATUS_TIMEOUT);
        KeSetEvent(&run.go, 0, FALSE);
        // The handle becomes signaled when the routine returns or terminates early.
        EXPECT_EQ(ZwWaitForSingleObject(thread, FALSE, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
        EXPECT_EQ(run.irql, PASSIVE_LEVEL);
        EXPECT_EQ(run.priority, 8);
        EXPECT_FALSE(run.pastTermination.load());
    }
    // A test thread is not a system thread, so the call returns STATUS_INVALID_PARAMETER instead
    // of ending it.
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);  // no system thread
}

TEST_F(ExecutiveTest, ThreadCreationFailsAsPlanted)
{
    // The planted fault hits only the second CreateSystemThread call, so the first creation
    // succeeds. ClearCallFaults at the end stops the fault from reaching later tests.
    Host::FailNthCall(Host::ECall::CreateSystemThread, 2, STATUS_INSUFFICIENT_RESOURCES);
    SThreadRun run;
    // go starts signaled, so the routine runs straight through.
    KeInitializeEvent(&run.go, NotificationEvent, TRUE);
    // second starts non-null, so the check proves that a failed creation writes nullptr.
    HANDLE first = nullptr, second = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(PsCreateSystemThread(&first, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadRoutine, &run),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwWaitForSingleObject(first, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(first), STATUS_SUCCESS);
    EXPECT_EQ(PsCreateSystemThread(&second, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadRoutine, &run),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(second, nullptr);
    Host::ClearCallFaults();
}

TEST_F(ExecutiveTest, ClosedHandlesStayInvalid)
{
    SThreadRun run;
    KeInitializeEvent(&run.go, NotificationEvent, TRUE);
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadRoutine, &run),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwWaitForSingleObject(thread, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
    // Both a second close and a wait on the closed handle report STATUS_INVALID_HANDLE.
    EXPECT_EQ(ZwClose(thread), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwWaitForSingleObject(thread, FALSE, nullptr), STATUS_INVALID_HANDLE);
}

} // namespace
} // namespace Nt

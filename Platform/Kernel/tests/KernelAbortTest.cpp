// Where a real kernel would crash, the stand-in stops the process and names
// the rule that was broken. One death test per rule and caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/FastMutex.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"

namespace Nt {
namespace {

// Each case runs a kernel call the rules forbid and expects the process to die with a stop line
// that names the broken rule. Cases form a table of name, action and message pattern. The
// parameterized test runs each action in a death test and uses the name as the test's name. Most
// cases first raise to DISPATCH_LEVEL through AtDispatchLevel; the others break lock, pool or
// semaphore rules at PASSIVE_LEVEL. The last test is the allowed counterpart: a zero time-out at
// DISPATCH_LEVEL returns normally.
struct SAbortCase {
    const char* name;
    std::function<void()> run;
    const char* message; // a regular expression for the stop line
};

// gtest finds this overload by lookup in the case's namespace and prints a case by its name
// instead of its raw bytes.
void PrintTo(const SAbortCase& abortCase, std::ostream* os)
{
    *os << abortCase.name;
}

// In the death cases the call stops the process, so only the last test ever reaches the lowering.
void AtDispatchLevel(const std::function<void()>& call)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    call();
    KeLowerIrql(old);
}

void EmptyThreadRoutine(PVOID) {}

const SAbortCase kAbortCases[] = {
    {"WaitWithTimeOutAtDispatch",
     [] {
         KEVENT event;
         KeInitializeEvent(&event, NotificationEvent, FALSE);
         LARGE_INTEGER timeout;
         // -10000 is a relative 1 ms, and any non-zero time-out can block.
         timeout.QuadPart = -10000;
         AtDispatchLevel([&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout); });
     },
     "STOP 0x0000000A IRQL_NOT_LESS_OR_EQUAL: KeWaitForSingleObject that can block at IRQL 2"},
    {"WaitWithoutLimitAtDispatch",
     [] {
         KSEMAPHORE semaphore;
         // The count of 1 would let the wait succeed at once, yet it still stops: the rule turns
         // on whether the wait can block, not whether it would.
         KeInitializeSemaphore(&semaphore, 1, 1);
         AtDispatchLevel([&] { KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, nullptr); });
     },
     "IRQL_NOT_LESS_OR_EQUAL: KeWaitForSingleObject that can block at IRQL 2"},
    {"DelayAtDispatch",
     [] {
         LARGE_INTEGER interval;
         // Even a delay of one 100 ns unit counts as able to block.
         interval.QuadPart = -1;
         AtDispatchLevel([&] { KeDelayExecutionThread(KernelMode, FALSE, &interval); });
     },
     "IRQL_NOT_LESS_OR_EQUAL: KeDelayExecutionThread that can block at IRQL 2"},
    {"ZwCreateFileAtDispatch",
     [] {
         AtDispatchLevel([] {
             HANDLE handle;
             test::OpenFile("/", FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, handle);
         });
     },
     "IRQL_NOT_LESS_OR_EQUAL: ZwCreateFile at IRQL 2"},
    {"ZwCloseAtDispatch", [] { AtDispatchLevel([] { ZwClose(nullptr); }); },
     "IRQL_NOT_LESS_OR_EQUAL: ZwClose at IRQL 2"},
    {"PagedPoolAtDispatch", [] { AtDispatchLevel([] { ExAllocatePoolWithTag(PagedPool, 8, PoolTag("Test")); }); },
     "IRQL_NOT_LESS_OR_EQUAL: ExAllocatePoolWithTag of paged pool at IRQL 2"},
    {"FastMutexAtDispatch",
     [] {
         FAST_MUTEX mutex;
         ExInitializeFastMutex(&mutex);
         AtDispatchLevel([&] { ExAcquireFastMutex(&mutex); });
     },
     "IRQL_NOT_LESS_OR_EQUAL: ExAcquireFastMutex at IRQL 2"},
    {"ThreadCreationAtDispatch",
     [] {
         AtDispatchLevel([] {
             HANDLE thread;
             PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EmptyThreadRoutine, nullptr);
         });
     },
     "IRQL_NOT_LESS_OR_EQUAL: PsCreateSystemThread at IRQL 2"},
    {"RaiseToALowerLevel",
     [] {
         AtDispatchLevel([] {
             KIRQL old;
             // Raising from 2 to 1 goes downward, which the raise rejects.
             KeRaiseIrql(APC_LEVEL, &old);
         });
     },
     "STOP 0x00000009 IRQL_NOT_GREATER_OR_EQUAL: KeRaiseIrql from IRQL 2 to 1"},
    {"SpinLockTakenTwice",
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL first, second;
         KeAcquireSpinLock(&lock, &first);
         // The second acquire comes from the thread that already holds the lock.
         KeAcquireSpinLock(&lock, &second);
     },
     "STOP 0x0000000F SPIN_LOCK_ALREADY_OWNED: KeAcquireSpinLock of 0x[0-9a-f]+ by its holder"},
    {"SpinLockReleasedWhenNotHeld",
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         // The lock was never acquired.
         KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
     },
     "STOP 0x00000010 SPIN_LOCK_NOT_OWNED: KeReleaseSpinLock of 0x[0-9a-f]+ by a thread that does not hold it"},
    {"SpinLockReleasedByAnotherThread",
     [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);
         // Another thread releases a lock this thread holds.
         std::thread([&] { KeReleaseSpinLock(&lock, PASSIVE_LEVEL); }).join();
     },
     "SPIN_LOCK_NOT_OWNED"},
    {"FastMutexReleasedByANonOwner",
     [] {
         FAST_MUTEX mutex;
         ExInitializeFastMutex(&mutex);
         ExAcquireFastMutex(&mutex);
         std::thread([&] { ExReleaseFastMutex(&mutex); }).join();
     },
     "FAST_MUTEX_NOT_OWNED: ExReleaseFastMutex of 0x[0-9a-f]+ by a thread that does not own it"},
    {"FastMutexTakenTwice",
     [] {
         FAST_MUTEX mutex;
         ExInitializeFastMutex(&mutex);
         ExAcquireFastMutex(&mutex);
         ExAcquireFastMutex(&mutex);
     },
     "FAST_MUTEX_ALREADY_OWNED"},
    {"PoolBlockFreedTwice",
     [] {
         void* block = ExAllocatePoolWithTag(NonPagedPool, 16, PoolTag("Test"));
         ExFreePool(block);
         ExFreePool(block);
     },
     "STOP 0x000000C2 BAD_POOL_CALLER: ExFreePool of 0x[0-9a-f]+, a block freed twice or not from the pool"},
    {"BlockNotFromThePool",
     [] {
         void* block = std::malloc(16);
         ExFreePool(block);
     },
     "BAD_POOL_CALLER: ExFreePool of 0x[0-9a-f]+, a block freed twice or not from the pool"},
    {"PoolBlockFreedWithAnotherTag",
     [] { ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 16, PoolTag("Test")), PoolTag("Else")); },
     "BAD_POOL_CALLER: ExFreePoolWithTag of 0x[0-9a-f]+ with tag \"Else\", allocated with \"Test\""},
    {"PoolLeftAllocated",
     [] {
         // The leaked block is reported by tag, pool type, block count and byte total.
         ExAllocatePoolWithTag(PagedPool, 24, PoolTag("Leak"));
         Host::AssertPoolEmpty();
     },
     "POOL_LEFT_ALLOCATED: .*\"Leak\" paged 1 blocks 24 bytes"},
    {"SemaphorePastItsLimit",
     [] {
         KSEMAPHORE semaphore;
         KeInitializeSemaphore(&semaphore, 1, 2);
         // A release by 2 from a count of 1 would reach 3, past the limit of 2.
         KeReleaseSemaphore(&semaphore, 0, 2, FALSE);
     },
     "SEMAPHORE_LIMIT_EXCEEDED: KeReleaseSemaphore by 2 with count 1 and limit 2"},
};

class KernelAbortTest : public testing::TestWithParam<SAbortCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(KernelAbortTest, StopsNamingTheRule)
{
    // Death-test style is set in SetUp because some cases start threads.
    EXPECT_DEATH(GetParam().run(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Rules, KernelAbortTest, testing::ValuesIn(kAbortCases),
                         [](const testing::TestParamInfo<SAbortCase>& info) { return info.param.name; });

TEST(KernelAbortTest, AZeroTimeOutMayTestAnObjectAtDispatchLevel)
{
    KEVENT event;
    // The synchronization event starts signaled: the first zero wait takes it and resets it, so
    // the second times out, and neither stops the process.
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    LARGE_INTEGER zero{};
    NTSTATUS first = STATUS_PENDING, second = STATUS_PENDING;
    AtDispatchLevel([&] {
        first = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero);
        second = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero);
    });
    EXPECT_EQ(first, STATUS_SUCCESS);
    EXPECT_EQ(second, STATUS_TIMEOUT);
}

} // namespace
} // namespace Nt

// Dispatcher objects and waits: events, semaphores and the waits and delays
// of the kernel. Waits and delays run on the kernel clock (KernelClock.h), so
// tests can scale or step time. A wait that can block (any time-out but zero)
// and every delay need an IRQL below dispatch level; a zero time-out only
// tests the object. Objects are plain records that the caller places anywhere
// and prepares with its KeInitialize call, as on the platform.
#pragma once

#include <cstdint>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

struct KWAIT_BLOCK;

// What every dispatcher object starts with. The wait list holds the threads
// waiting on the object, first come first served.
struct DISPATCHER_HEADER {
    UCHAR Type;
    LONG SignalState;
    KWAIT_BLOCK* WaitListHead;
    KWAIT_BLOCK* WaitListTail;
};

enum EVENT_TYPE : ULONG {
    NotificationEvent = 0,   // stays signalled until reset; a signal releases every waiter
    SynchronizationEvent = 1 // a signal releases one waiter and resets
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Each answers the state the event had.
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PKEVENT event);
void KeClearEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
// Adds `adjustment` to the count and answers the count it had. Passing the
// limit stops the kernel (SEMAPHORE_LIMIT_EXCEEDED).
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

// `object` is a KEVENT, a KSEMAPHORE or another dispatcher object. The
// time-out is in 100 ns units: negative is relative, positive an absolute
// system time, zero only tests; null waits without limit. Answers
// STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);

// Sleeps for a relative (negative) or until an absolute (positive) time.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

} // namespace Nt

namespace Nt::Host {

// A lock that a system above the kernel holds around all of its code and
// gives up only where that code blocks (the Windows 9x layer's ring-0
// lock): every wait and delay that can block releases it on the waiting
// thread and takes it back before it returns. `release` answers what
// `reacquire` needs to take it back (0: the thread did not hold it).
struct SBlockingLock {
    uint32_t (*release)();
    void (*reacquire)(uint32_t held);
};
// One such lock at a time; null ends it.
void SetBlockingLock(const SBlockingLock* lock);

// While it lasts, `notice(context)` runs once on the thread that made it,
// the first time that thread is about to sleep in a wait or delay of the
// kernel (outside the dispatcher's lock): a thread that serves others while
// it works hands their part on before it waits.
class CBeforeBlocking {
public:
    CBeforeBlocking(void (*notice)(void* context), void* context);
    ~CBeforeBlocking();
    CBeforeBlocking(const CBeforeBlocking&) = delete;
    CBeforeBlocking& operator=(const CBeforeBlocking&) = delete;
};

// Work that kernel code running on a thread leaves for that same thread:
// `work(context)` runs there once, the next time the thread is about to
// sleep in a wait or delay of the kernel (before its CBeforeBlocking notice,
// which runs only if the thread would still sleep after it; outside the
// dispatcher's lock), and the wait then looks at its object
// again. A thread holds one such offer: a new one replaces the last, and an
// offer replaced, or left when its thread ends, runs `drop(context)`
// instead, which must not block. Any IRQL.
void OfferBeforeBlocking(void (*work)(void* context), void (*drop)(void* context), void* context);

} // namespace Nt::Host

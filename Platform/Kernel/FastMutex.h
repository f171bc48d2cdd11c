// Fast mutexes: exclusive, not recursive, usable below dispatch level. The
// owner runs at APC level while it holds one. Count is 1 while the mutex is
// free; each acquirer decrements it and waits on the event when it did not
// reach 0.
#pragma once

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

struct KTHREAD;

struct FAST_MUTEX {
    volatile LONG Count;
    KTHREAD* Owner;
    ULONG Contention;
    KEVENT Event; // synchronisation event, not signalled
    ULONG OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX*;

void ExInitializeFastMutex(PFAST_MUTEX fastMutex);
// Stops the kernel at dispatch level or above, and when the caller already
// owns the mutex (it would wait for itself).
void ExAcquireFastMutex(PFAST_MUTEX fastMutex);
// Stops the kernel when the caller does not own the mutex.
void ExReleaseFastMutex(PFAST_MUTEX fastMutex);
// Takes the mutex only when it is free.
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex);

} // namespace Nt

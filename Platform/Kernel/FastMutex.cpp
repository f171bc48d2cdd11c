/*
 * Builds fast mutexes from an interlocked count, an owner pointer and a synchronisation event. An
 * acquirer raises to APC level, decrements Count and sleeps on the event unless that brought it to
 * 0; a releaser increments Count and sets the event when waiters are still counted, which lets
 * exactly one of them through. The IRQL from before acquisition is kept in the mutex and restored
 * on release, so each acquire must be paired with a release on the same thread.
 */
#include "Platform/Kernel/FastMutex.h"

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/KernelThread.h"

namespace Nt {
namespace {

KTHREAD* OwnerOf(PFAST_MUTEX fastMutex)
{
    return __atomic_load_n(&fastMutex->Owner, __ATOMIC_RELAXED);
}

void SetOwner(PFAST_MUTEX fastMutex, KTHREAD* owner)
{
    __atomic_store_n(&fastMutex->Owner, owner, __ATOMIC_RELAXED);
}

// The level the caller enters from: below dispatch level.
KIRQL RaiseToApcLevel(const char* call)
{
    RequireBelowDispatch(call);
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    return old;
}

} // namespace

void ExInitializeFastMutex(PFAST_MUTEX fastMutex)
{
    fastMutex->Count = 1;
    fastMutex->Owner = nullptr;
    fastMutex->Contention = 0;
    KeInitializeEvent(&fastMutex->Event, SynchronizationEvent, FALSE);
    fastMutex->OldIrql = 0;
}

void ExAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    KTHREAD& self = CurrentKThread();
    if (OwnerOf(fastMutex) == &self)
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "FAST_MUTEX_ALREADY_OWNED",
                   "ExAcquireFastMutex of %p by its owner", static_cast<void*>(fastMutex));
    const KIRQL old = RaiseToApcLevel("ExAcquireFastMutex");
    // Count 1 means free: the first acquirer brings it to 0 and owns the mutex, and each later one
    // drives it lower and sleeps; for example two contenders take it from 1 to 0 to -1, and the
    // second waits.
    if (InterlockedDecrement(&fastMutex->Count) != 0) {
        __atomic_add_fetch(&fastMutex->Contention, 1, __ATOMIC_RELAXED);
        KeWaitForSingleObject(&fastMutex->Event, Executive, KernelMode, FALSE, nullptr);
    }
    SetOwner(fastMutex, &self);
    fastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    const KIRQL old = RaiseToApcLevel("ExTryToAcquireFastMutex");
    // Only the exchange from 1 to 0 takes the mutex; on any other count the IRQL is lowered again
    // before failing, so a failed try leaves nothing changed.
    if (InterlockedCompareExchange(&fastMutex->Count, 0, 1) != 1) {
        KeLowerIrql(old);
        return FALSE;
    }
    SetOwner(fastMutex, &CurrentKThread());
    fastMutex->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX fastMutex)
{
    if (OwnerOf(fastMutex) != &CurrentKThread())
        StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "FAST_MUTEX_NOT_OWNED",
                   "ExReleaseFastMutex of %p by a thread that does not own it", static_cast<void*>(fastMutex));
    // OldIrql is read before the count is raised, because once Count is incremented a waiter may
    // take the mutex and overwrite OldIrql with its own level.
    const KIRQL old = static_cast<KIRQL>(fastMutex->OldIrql);
    SetOwner(fastMutex, nullptr);
    // A result other than 1 means other acquirers decremented the count and are waiting; for
    // example -1 rises to 0 and one waiter is released by the event.
    if (InterlockedIncrement(&fastMutex->Count) != 1)
        KeSetEvent(&fastMutex->Event, 0, FALSE);
    KeLowerIrql(old);
}

} // namespace Nt

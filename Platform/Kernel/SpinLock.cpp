/*
 * Spin locks whose word holds the owning thread's KTHREAD address (0 when free), so taking the
 * lock twice or releasing it from another thread stops the kernel. Acquire raises to dispatch
 * level before spinning, and release frees the word before lowering.
 */
#include "Platform/Kernel/SpinLock.h"

#include <thread>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/KernelThread.h"

namespace Nt {
namespace {

KSPIN_LOCK Holder(KTHREAD& thread)
{
    return reinterpret_cast<KSPIN_LOCK>(&thread);
}

} // namespace

void KeInitializeSpinLock(PKSPIN_LOCK spinLock)
{
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    KTHREAD& self = CurrentKThread();
    const KSPIN_LOCK me = Holder(self);
    if (__atomic_load_n(spinLock, __ATOMIC_RELAXED) == me)
        StopKernel(SPIN_LOCK_ALREADY_OWNED, "SPIN_LOCK_ALREADY_OWNED", "KeAcquireSpinLock of %p by its holder",
                   static_cast<void*>(spinLock));
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    // Spins on compare-exchange, yielding after 64 failed tries so that a preempted holder can
    // run.
    for (unsigned spins = 0;; ++spins) {
        KSPIN_LOCK expected = 0;
        if (__atomic_compare_exchange_n(spinLock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        if (spins >= 64)
            std::this_thread::yield();
    }
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
{
    const KSPIN_LOCK me = Holder(CurrentKThread());
    if (__atomic_load_n(spinLock, __ATOMIC_RELAXED) != me)
        StopKernel(SPIN_LOCK_NOT_OWNED, "SPIN_LOCK_NOT_OWNED", "KeReleaseSpinLock of %p by a thread that does not hold it",
                   static_cast<void*>(spinLock));
    __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE);
    KeLowerIrql(newIrql);
}

void YieldProcessor()
{
    std::this_thread::yield();
}

} // namespace Nt

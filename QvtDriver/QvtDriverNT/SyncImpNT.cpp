/*
 * Wraps kernel primitives for the common layer's mutex, spin lock and semaphore; the mutex keeps
 * an owner and a depth count on top of a non-recursive fast mutex.
 */
#include "QvtDriver/QvtDriverNT/SyncImpNT.h"

namespace Qvt {

CMutexImpNT::CMutexImpNT()
{
    Nt::ExInitializeFastMutex(&mFastMutex);
}

bool CMutexImpNT::Wait(uint32_t)
{
    const Nt::PKTHREAD self = Nt::KeGetCurrentThread();
    // When the try fails because this thread already holds the mutex, it is not taken again; only
    // the depth grows.
    if (!Nt::ExTryToAcquireFastMutex(&mFastMutex) && mOwner.load(std::memory_order_relaxed) != self)
        Nt::ExAcquireFastMutex(&mFastMutex);
    ++mRecursion;
    mOwner.store(self, std::memory_order_relaxed);
    return true;
}

bool CMutexImpNT::Release()
{
    if (mOwner.load(std::memory_order_relaxed) != Nt::KeGetCurrentThread())
        return false;
    if (--mRecursion == 0) {
        mOwner.store(nullptr, std::memory_order_relaxed);
        Nt::ExReleaseFastMutex(&mFastMutex);
    }
    return true;
}

CSpinLockImpNT::CSpinLockImpNT()
{
    Nt::KeInitializeSpinLock(&mSpinLock);
}

void CSpinLockImpNT::Lock()
{
    Nt::KIRQL oldIrql;
    Nt::KeAcquireSpinLock(&mSpinLock, &oldIrql);
    // The old level is stored only after the lock is held, so only the holder writes it and Unlock
    // restores that level.
    mOldIrql = oldIrql;
}

void CSpinLockImpNT::Unlock()
{
    Nt::KeReleaseSpinLock(&mSpinLock, mOldIrql);
}

CSemaphoreImpNT::CSemaphoreImpNT()
{
    Nt::KeInitializeSemaphore(&mSemaphore, 0, kLimit);
}

bool CSemaphoreImpNT::Wait(uint32_t milliseconds)
{
    Nt::LARGE_INTEGER timeout;
    // A negative value means a relative time in 100 ns units: 5 ms becomes -50000.
    timeout.QuadPart = -static_cast<Nt::LONGLONG>(milliseconds) * 10000;
    const Nt::NTSTATUS status = Nt::KeWaitForSingleObject(&mSemaphore, Nt::Executive, Nt::KernelMode, Nt::FALSE,
                                                          milliseconds == kWaitForever ? nullptr : &timeout);
    return status == Nt::STATUS_SUCCESS;
}

bool CSemaphoreImpNT::Release(uint32_t count)
{
    Nt::KeReleaseSemaphore(&mSemaphore, 0, static_cast<Nt::LONG>(count), Nt::FALSE);
    return true;
}

} // namespace Qvt

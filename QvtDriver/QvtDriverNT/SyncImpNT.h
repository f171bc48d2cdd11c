// The kernel mutex, spin lock and semaphore of the common layer. The mutex is
// a fast mutex made recursive for its owner (it ignores its time-out and may
// only be used below dispatch level); the spin lock raises its holder to
// dispatch level; the semaphore counts from 0 up to 1000000.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/FastMutex.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/SystemThread.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

class CMutexImpNT final : public CMutexImp {
public:
    CMutexImpNT();

    // Takes the mutex (again, for its owner) and answers true.
    bool Wait(uint32_t milliseconds) override;
    // False when the caller does not own the mutex.
    bool Release() override;

private:
    Nt::FAST_MUTEX mFastMutex;
    std::atomic<Nt::PKTHREAD> mOwner{nullptr};
    uint32_t mRecursion = 0;
};

class CSpinLockImpNT final : public CSpinLockImp {
public:
    CSpinLockImpNT();

    void Lock() override;
    void Unlock() override;

private:
    Nt::KIRQL mOldIrql = Nt::PASSIVE_LEVEL;
    Nt::KSPIN_LOCK mSpinLock;
};

class CSemaphoreImpNT final : public CSemaphoreImp {
public:
    static constexpr Nt::LONG kLimit = 1000000;

    CSemaphoreImpNT();

    // kWaitForever waits without limit; false when the time ran out.
    bool Wait(uint32_t milliseconds) override;
    bool Release(uint32_t count) override;

private:
    Nt::KSEMAPHORE mSemaphore;
};

} // namespace Qvt

// The Win32 mutex, semaphore and spin lock. The mutex and semaphore are
// unnamed Win32 objects; the spin lock is a mutex, held only for short
// sections.
#pragma once

#include "Base/Win32Types.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

// Recursive for its owning thread; a wait that finds it abandoned by an owner
// that ended holding it obtains it. A failed creation keeps -99988.
class CMutexImpWin32 final : public CMutexImp {
public:
    CMutexImpWin32();
    ~CMutexImpWin32() override;

    bool Wait(uint32_t milliseconds) override;
    bool Release() override;

private:
    Win32::HANDLE mHandle;
};

// Counts from 0 up to 0x7FFFFFFF. A failed creation keeps -99988.
class CSemaphoreImpWin32 final : public CSemaphoreImp {
public:
    CSemaphoreImpWin32();
    ~CSemaphoreImpWin32() override;

    bool Wait(uint32_t milliseconds) override;
    bool Release(uint32_t count) override;

private:
    Win32::HANDLE mHandle;
};

// Keeps the error of its mutex.
class CSpinLockImpWin32 final : public CSpinLockImp {
public:
    CSpinLockImpWin32();

    void Lock() override;
    void Unlock() override;

private:
    CMutex mMutex;
};

} // namespace Qvt

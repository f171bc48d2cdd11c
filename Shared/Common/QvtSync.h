// Locks of the portable code: CMutex (recursive for its owning thread),
// CSemaphore (starts at 0) and CSpinLock (for short sections that never
// block), each a façade over the implementation that the platform's factory
// makes (ImpFactory.h). Waits take milliseconds; kWaitForever has no limit.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Shared/Common/ImpFactory.h"

namespace Qvt {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

class CMutexImp : public CImp {
public:
    // True when the mutex was obtained, also when its owner had ended holding
    // it; false on a time-out or failure.
    virtual bool Wait(uint32_t milliseconds) = 0;
    virtual bool Release() = 0;
};

class CSemaphoreImp : public CImp {
public:
    virtual bool Wait(uint32_t milliseconds) = 0;
    virtual bool Release(uint32_t count) = 0;
};

class CSpinLockImp : public CImp {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Each façade keeps its implementation's creation outcome in its pair; one
// whose pair holds an error has no implementation and is not to be used.
class CMutex : public CErrorState, public CHeapObject {
public:
    CMutex();
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    bool Wait(uint32_t milliseconds);
    bool Release();

private:
    CMutexImp* mImp = nullptr;
};

class CSemaphore : public CErrorState, public CHeapObject {
public:
    CSemaphore();
    virtual ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    bool Wait(uint32_t milliseconds);
    bool Release(uint32_t count);

private:
    CSemaphoreImp* mImp = nullptr;
};

class CSpinLock : public CErrorState, public CHeapObject {
public:
    CSpinLock();
    virtual ~CSpinLock();
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    void Lock();
    void Unlock();

private:
    CSpinLockImp* mImp = nullptr;
};

} // namespace Qvt

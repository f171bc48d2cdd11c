// The Windows 9x build's synchronisation objects. Spin locks are empty:
// ring-0 code is not preempted between its blocking points (the ring-0
// lock stands for that here). The system offers the driver no mutex: its
// construction fails with -99988. A semaphore is a VMM semaphore whose wait
// lasts until a token comes, whatever time-out is asked.
#pragma once

#include "Platform/Win9x/Vmm.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

class CMutexImp9x final : public CMutexImp {
public:
    CMutexImp9x() { SetError(eQvtError_SyncObject); }

    bool Wait(uint32_t) override { return true; }
    bool Release() override { return true; }
};

class CSpinLockImp9x final : public CSpinLockImp {
public:
    void Lock() override {}
    void Unlock() override {}
};

class CSemaphoreImp9x final : public CSemaphoreImp {
public:
    // No tokens; -99988 when the VMM makes no semaphore.
    CSemaphoreImp9x();
    ~CSemaphoreImp9x() override;

    // Waits until a token comes, however long, and answers true.
    bool Wait(uint32_t milliseconds) override;
    // Gives one token, whatever count is asked.
    bool Release(uint32_t count) override;

private:
    W9x::SEMHANDLE mSemaphore = nullptr;
};

} // namespace Qvt

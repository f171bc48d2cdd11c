// The Windows 9x build's implementation factory: files through the file
// system's ring-0 service (with DOS as the fallback), VMM ring-0 threads
// and semaphores, empty spin locks (ring-0 code is not preempted between
// its blocking points) and no mutexes. Each object comes from the driver's
// pool. The driver entry makes it first of all.
#pragma once

#include "Shared/Common/ImpFactory.h"

namespace Qvt {

class CCommonImpFactory9x final : public CCommonImpFactory {
public:
    // Creates and installs the factory; a second call succeeds and does
    // nothing. -99998 without memory.
    static CErrorState CreateInstance();
    static CCommonImpFactory* Instance() { return CCommonImpFactory::Instance(); }
    static void DestroyInstance();

    CErrorState CreateFileImp(CFileImp** imp) override;
    // Always -99988: this system offers the driver no mutex.
    CErrorState CreateMutexImp(CMutexImp** imp) override;
    CErrorState CreateThreadImp(CThreadImp** imp) override;
    CErrorState CreateSpinLockImp(CSpinLockImp** imp) override;
    CErrorState CreateSemaphoreImp(CSemaphoreImp** imp) override;
};

} // namespace Qvt

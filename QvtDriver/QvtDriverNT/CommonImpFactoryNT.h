// The driver's implementation factory: files, mutexes, semaphores, spin locks
// and threads over the kernel (Platform/Kernel), each object from non-paged
// pool. The driver entry creates it first of all and it lives as long as the
// driver.
#pragma once

#include "Shared/Common/ImpFactory.h"

namespace Qvt {

class CCommonImpFactoryNT final : public CCommonImpFactory {
public:
    // Creates and installs the factory; a second call succeeds and does
    // nothing. -99998 without memory, else the factory's construction error.
    static CErrorState CreateInstance();
    static CCommonImpFactory* Instance() { return CCommonImpFactory::Instance(); }
    static void DestroyInstance();

    CErrorState CreateFileImp(CFileImp** imp) override;
    CErrorState CreateMutexImp(CMutexImp** imp) override;
    CErrorState CreateThreadImp(CThreadImp** imp) override;
    CErrorState CreateSpinLockImp(CSpinLockImp** imp) override;
    CErrorState CreateSemaphoreImp(CSemaphoreImp** imp) override;
};

} // namespace Qvt

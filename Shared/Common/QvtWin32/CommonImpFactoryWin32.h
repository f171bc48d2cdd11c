// The user-mode implementation factory: files, mutexes, semaphores, spin locks
// and threads over the Win32 calls (Platform/Win32). A module creates it first
// at start-up and destroys it last, after every façade is gone.
#pragma once

#include "Shared/Common/ImpFactory.h"

namespace Qvt {

class CCommonImpFactoryWin32 final : public CCommonImpFactory {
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

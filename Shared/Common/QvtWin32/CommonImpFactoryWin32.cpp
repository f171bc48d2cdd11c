#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"

#include "Shared/Common/QvtWin32/FileImpWin32.h"
#include "Shared/Common/QvtWin32/SyncImpWin32.h"
#include "Shared/Common/QvtWin32/ThreadImpWin32.h"

namespace Qvt {

CErrorState CCommonImpFactoryWin32::CreateInstance()
{
    if (Instance() != nullptr)
        return {};
    CCommonImpFactoryWin32* factory = new CCommonImpFactoryWin32;
    if (factory == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    if (factory->IsError()) {
        const CErrorState error = factory->ErrorState();
        delete factory;
        return error;
    }
    Install(factory);
    return {};
}

void CCommonImpFactoryWin32::DestroyInstance()
{
    delete Instance();
    Install(nullptr);
}

CErrorState CCommonImpFactoryWin32::CreateFileImp(CFileImp** imp)
{
    return Make<CFileImpWin32>(imp);
}

CErrorState CCommonImpFactoryWin32::CreateMutexImp(CMutexImp** imp)
{
    return Make<CMutexImpWin32>(imp);
}

CErrorState CCommonImpFactoryWin32::CreateThreadImp(CThreadImp** imp)
{
    return Make<CThreadImpWin32>(imp);
}

CErrorState CCommonImpFactoryWin32::CreateSpinLockImp(CSpinLockImp** imp)
{
    return Make<CSpinLockImpWin32>(imp);
}

CErrorState CCommonImpFactoryWin32::CreateSemaphoreImp(CSemaphoreImp** imp)
{
    return Make<CSemaphoreImpWin32>(imp);
}

} // namespace Qvt

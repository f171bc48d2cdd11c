/*
 * Supplies the Win32 implementations behind the portable files, locks and threads. Each Create
 * method builds the matching Win32 class through Make and returns its outcome, while
 * CreateInstance and DestroyInstance install and remove the factory itself.
 */
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"

#include "Shared/Common/QvtWin32/FileImpWin32.h"
#include "Shared/Common/QvtWin32/SyncImpWin32.h"
#include "Shared/Common/QvtWin32/ThreadImpWin32.h"

namespace Qvt {

CErrorState CCommonImpFactoryWin32::CreateInstance()
{
    return InstallNew<CCommonImpFactoryWin32>();
}

void CCommonImpFactoryWin32::DestroyInstance()
{
    DestroyInstalled();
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
    // The spin lock's implementation holds a CMutex, which asks this factory again for a mutex
    // implementation.
    return Make<CSpinLockImpWin32>(imp);
}

CErrorState CCommonImpFactoryWin32::CreateSemaphoreImp(CSemaphoreImp** imp)
{
    return Make<CSemaphoreImpWin32>(imp);
}

} // namespace Qvt

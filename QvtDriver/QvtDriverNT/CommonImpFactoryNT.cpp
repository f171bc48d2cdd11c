/*
 * Installs and removes the factory's single instance, and creates each platform object (file,
 * mutex, thread, spin lock, semaphore) by passing the matching NT implementation type to Make,
 * which returns its error state to the caller.
 */
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"

#include "QvtDriver/QvtDriverNT/FileImpNT.h"
#include "QvtDriver/QvtDriverNT/SyncImpNT.h"
#include "QvtDriver/QvtDriverNT/ThreadImpNT.h"

namespace Qvt {

CErrorState CCommonImpFactoryNT::CreateInstance()
{
    return InstallNew<CCommonImpFactoryNT>();
}

void CCommonImpFactoryNT::DestroyInstance()
{
    DestroyInstalled();
}

CErrorState CCommonImpFactoryNT::CreateFileImp(CFileImp** imp)
{
    return Make<CFileImpNT>(imp);
}

CErrorState CCommonImpFactoryNT::CreateMutexImp(CMutexImp** imp)
{
    return Make<CMutexImpNT>(imp);
}

CErrorState CCommonImpFactoryNT::CreateThreadImp(CThreadImp** imp)
{
    return Make<CThreadImpNT>(imp);
}

CErrorState CCommonImpFactoryNT::CreateSpinLockImp(CSpinLockImp** imp)
{
    return Make<CSpinLockImpNT>(imp);
}

CErrorState CCommonImpFactoryNT::CreateSemaphoreImp(CSemaphoreImp** imp)
{
    return Make<CSemaphoreImpNT>(imp);
}

} // namespace Qvt

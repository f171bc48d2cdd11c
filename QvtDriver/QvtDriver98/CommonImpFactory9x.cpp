/*
 * Creates and destroys the installed Windows 9x implementation factory and hands out its file,
 * mutex, thread, spin-lock and semaphore objects. Each one is built by Make for its 9x class and
 * returned through the out pointer, along with Make's error state. CreateInstance must run before
 * Instance answers anything.
 */
#include "QvtDriver/QvtDriver98/CommonImpFactory9x.h"

#include "QvtDriver/QvtDriver98/FileImp9x.h"
#include "QvtDriver/QvtDriver98/SyncImp9x.h"
#include "QvtDriver/QvtDriver98/ThreadImp9x.h"

namespace Qvt {

CErrorState CCommonImpFactory9x::CreateInstance()
{
    return InstallNew<CCommonImpFactory9x>();
}

void CCommonImpFactory9x::DestroyInstance()
{
    DestroyInstalled();
}

CErrorState CCommonImpFactory9x::CreateFileImp(CFileImp** imp)
{
    return Make<CFileImp9x>(imp);
}

CErrorState CCommonImpFactory9x::CreateMutexImp(CMutexImp** imp)
{
    return Make<CMutexImp9x>(imp);
}

CErrorState CCommonImpFactory9x::CreateThreadImp(CThreadImp** imp)
{
    return Make<CThreadImp9x>(imp);
}

CErrorState CCommonImpFactory9x::CreateSpinLockImp(CSpinLockImp** imp)
{
    return Make<CSpinLockImp9x>(imp);
}

CErrorState CCommonImpFactory9x::CreateSemaphoreImp(CSemaphoreImp** imp)
{
    return Make<CSemaphoreImp9x>(imp);
}

} // namespace Qvt

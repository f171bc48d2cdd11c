/*
 * Holds the pointer to the installed factory and the destroy slots that every platform factory
 * inherits from here.
 */
#include "Shared/Common/ImpFactory.h"

#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtSync.h"
#include "Shared/Common/ThreadImp.h"

namespace Qvt {

CCommonImpFactory* CCommonImpFactory::sInstance = nullptr;

namespace {
// Deletes through the object's virtual destructor, then nulls the caller's pointer so it cannot be
// used or deleted again.
template <class Imp>
void Destroy(Imp** imp)
{
    delete *imp;
    *imp = nullptr;
}
} // namespace

void CCommonImpFactory::DestroyFileImp(CFileImp** imp)
{
    Destroy(imp);
}

void CCommonImpFactory::DestroyMutexImp(CMutexImp** imp)
{
    Destroy(imp);
}

void CCommonImpFactory::DestroyThreadImp(CThreadImp** imp)
{
    Destroy(imp);
}

void CCommonImpFactory::DestroySpinLockImp(CSpinLockImp** imp)
{
    Destroy(imp);
}

void CCommonImpFactory::DestroySemaphoreImp(CSemaphoreImp** imp)
{
    Destroy(imp);
}

} // namespace Qvt

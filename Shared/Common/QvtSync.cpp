/*
 * Forwards each lock façade's calls to the implementation that the installed platform factory made
 * for it, and hands that implementation back to the same factory on destruction. So the factory
 * must be installed before the first façade is built, and it must outlive the last façade.
 */
#include "Shared/Common/QvtSync.h"

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {
CCommonImpFactory& Factory()
{
    CCommonImpFactory* factory = CCommonImpFactory::Instance();
    // A null instance means no platform factory has been created yet.
    QVT_ASSERT(factory);
    return *factory;
}
} // namespace

CMutex::CMutex()
{
    SetErrorState(Factory().CreateMutexImp(&mImp));
}

CMutex::~CMutex()
{
    // A failed creation leaves mImp null, so there is nothing to give back.
    if (mImp != nullptr)
        Factory().DestroyMutexImp(&mImp);
}

bool CMutex::Wait(uint32_t milliseconds)
{
    QVT_ASSERT(mImp);
    return mImp->Wait(milliseconds);
}

bool CMutex::Release()
{
    QVT_ASSERT(mImp);
    return mImp->Release();
}

CSemaphore::CSemaphore()
{
    SetErrorState(Factory().CreateSemaphoreImp(&mImp));
}

CSemaphore::~CSemaphore()
{
    if (mImp != nullptr)
        Factory().DestroySemaphoreImp(&mImp);
}

bool CSemaphore::Wait(uint32_t milliseconds)
{
    QVT_ASSERT(mImp);
    return mImp->Wait(milliseconds);
}

bool CSemaphore::Release(uint32_t count)
{
    QVT_ASSERT(mImp);
    return mImp->Release(count);
}

CSpinLock::CSpinLock()
{
    SetErrorState(Factory().CreateSpinLockImp(&mImp));
}

CSpinLock::~CSpinLock()
{
    if (mImp != nullptr)
        Factory().DestroySpinLockImp(&mImp);
}

void CSpinLock::Lock()
{
    QVT_ASSERT(mImp);
    mImp->Lock();
}

void CSpinLock::Unlock()
{
    QVT_ASSERT(mImp);
    mImp->Unlock();
}

} // namespace Qvt

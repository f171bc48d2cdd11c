#include "QvtDriver/QvtDriver98/SyncImp9x.h"

namespace Qvt {

CSemaphoreImp9x::CSemaphoreImp9x() : mSemaphore(W9x::Create_Semaphore(0))
{
    if (mSemaphore == nullptr)
        SetError(eQvtError_SyncObject);
}

CSemaphoreImp9x::~CSemaphoreImp9x()
{
    if (mSemaphore != nullptr)
        W9x::Destroy_Semaphore(mSemaphore);
}

bool CSemaphoreImp9x::Wait(uint32_t)
{
    // The wait only ends with a token: it has one.
    W9x::Wait_Semaphore(mSemaphore, W9x::BLOCK_SVC_INTS | W9x::BLOCK_THREAD_IDLE);
    return true;
}

bool CSemaphoreImp9x::Release(uint32_t)
{
    W9x::Signal_Semaphore(mSemaphore);
    return true;
}

} // namespace Qvt

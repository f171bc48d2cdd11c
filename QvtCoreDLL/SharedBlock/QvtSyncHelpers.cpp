#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"

#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"

namespace Qvt {

CSyncMutexHelper::CSyncMutexHelper(Win32::HANDLE mutex) : mMutex(mutex)
{
    QvtWaitNamedMutex(this, mMutex, kQvtMutexWaitMilliseconds);
}

CSyncMutexHelper::~CSyncMutexHelper()
{
    if (IsntError()) {
        CErrorState released;
        QvtReleaseNamedMutex(&released, mMutex);
    }
}

CQvtShareMemoryHelper::CQvtShareMemoryHelper()
{
    QvtOpenSharedMemory(this, &mSharedMem, &mMutex);
    if (IsntError()) {
        mOpened = true;
        LockAndGet();
    }
}

CQvtShareMemoryHelper::CQvtShareMemoryHelper(SharedMemory* sharedMem, Win32::HANDLE mutex)
    : mSharedMem(sharedMem), mMutex(mutex)
{
    LockAndGet();
}

void CQvtShareMemoryHelper::LockAndGet()
{
    QvtWaitNamedMutex(this, mMutex, kQvtMutexWaitMilliseconds);
    if (IsError())
        return;
    mWaited = true;
    QvtGetSharedBlock(this, mSharedMem, &mBlock);
}

CQvtShareMemoryHelper::~CQvtShareMemoryHelper()
{
    if (mWaited) {
        CErrorState released;
        QvtReleaseNamedMutex(&released, mMutex);
    }
    if (mOpened && mSharedMem != nullptr && mMutex != nullptr)
        QvtCloseSharedMemory(mSharedMem, mMutex);
}

} // namespace Qvt

/*
 * Scope guards that wait on a named mutex at construction and release it at destruction. They go
 * through an ISharedBlockCalls, so the same guards work both inside and outside the core.
 */
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"

#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"

namespace Qvt {

CSyncMutexHelper::CSyncMutexHelper(ISharedBlockCalls& calls, Win32::HANDLE mutex) : mCalls(calls), mMutex(mutex)
{
    SetErrorState(mCalls.QvtWaitNamedMutex(mMutex, kQvtMutexWaitMilliseconds));
}

CSyncMutexHelper::~CSyncMutexHelper()
{
    // Releases only while the wait's pair is still clear, that is, when the mutex was acquired.
    if (IsntError())
        IgnoreError(mCalls.QvtReleaseNamedMutex(mMutex), "the guarded work is done; nobody is left to tell");
}

CQvtShareMemoryHelper::CQvtShareMemoryHelper(ISharedBlockCalls& calls) : mCalls(calls)
{
    SetErrorState(mCalls.QvtOpenSharedMemory(&mSharedMem, &mMutex));
    // mOpened marks that this guard did the opening, so only this guard closes the block.
    if (IsntError()) {
        mOpened = true;
        LockAndGet();
    }
}

CQvtShareMemoryHelper::CQvtShareMemoryHelper(ISharedBlockCalls& calls, SharedMemory* sharedMem, Win32::HANDLE mutex)
    : mCalls(calls), mSharedMem(sharedMem), mMutex(mutex)
{
    LockAndGet();
}

void CQvtShareMemoryHelper::LockAndGet()
{
    SetErrorState(mCalls.QvtWaitNamedMutex(mMutex, kQvtMutexWaitMilliseconds));
    if (IsError())
        return;
    // Set before the get, so a version failure from the get still releases the mutex in the
    // destructor.
    mWaited = true;
    SetErrorState(mCalls.QvtGetSharedBlock(mSharedMem, &mBlock));
}

CQvtShareMemoryHelper::~CQvtShareMemoryHelper()
{
    // The release comes before the close, because the close also closes the mutex handle.
    if (mWaited)
        IgnoreError(mCalls.QvtReleaseNamedMutex(mMutex), "the guarded work is done; nobody is left to tell");
    if (mOpened && mSharedMem != nullptr && mMutex != nullptr)
        mCalls.QvtCloseSharedMemory(mSharedMem, mMutex);
}

} // namespace Qvt

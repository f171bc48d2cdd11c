/*
 * Wraps unnamed Win32 mutex and semaphore handles, and each constructor keeps its creation error.
 * The spin lock is built on a CMutex instead of a Win32 object of its own.
 */
#include "Shared/Common/QvtWin32/SyncImpWin32.h"

#include "Base/LastError.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt {

using namespace Qvt::Win32;

namespace {
bool Obtained(DWORD waited)
{
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}
} // namespace

// The mutex is created unowned, so the first Wait takes it.
CMutexImpWin32::CMutexImpWin32() : mHandle(CreateMutexA(nullptr, FALSE, nullptr))
{
    if (mHandle == nullptr)
        SetError(eQvtError_SyncObject, GetLastError());
}

CMutexImpWin32::~CMutexImpWin32()
{
    if (mHandle != nullptr)
        CloseHandle(mHandle);
}

bool CMutexImpWin32::Wait(uint32_t milliseconds)
{
    return Obtained(WaitForSingleObjectEx(mHandle, milliseconds, FALSE));
}

bool CMutexImpWin32::Release()
{
    return ReleaseMutex(mHandle) != FALSE;
}

// The semaphore starts with no count, so a Wait blocks until a Release.
CSemaphoreImpWin32::CSemaphoreImpWin32() : mHandle(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr))
{
    if (mHandle == nullptr)
        SetError(eQvtError_SyncObject, GetLastError());
}

CSemaphoreImpWin32::~CSemaphoreImpWin32()
{
    if (mHandle != nullptr)
        CloseHandle(mHandle);
}

bool CSemaphoreImpWin32::Wait(uint32_t milliseconds)
{
    // Only WAIT_OBJECT_0 counts; a time-out or a failed wait reads as false.
    return WaitForSingleObjectEx(mHandle, milliseconds, FALSE) == WAIT_OBJECT_0;
}

bool CSemaphoreImpWin32::Release(uint32_t count)
{
    // A count above 0x7FFFFFFF would turn negative as a LONG. ReleaseSemaphore itself fails when
    // the count would pass the maximum.
    if (count > 0x7FFFFFFF)
        return false;
    return ReleaseSemaphore(mHandle, static_cast<LONG>(count), nullptr) != FALSE;
}

CSpinLockImpWin32::CSpinLockImpWin32()
{
    KeepFirstError(mMutex);
}

void CSpinLockImpWin32::Lock()
{
    // The outcome of the wait is dropped, since Lock has no way to report it.
    mMutex.Wait(kWaitForever);
}

void CSpinLockImpWin32::Unlock()
{
    mMutex.Release();
}

} // namespace Qvt

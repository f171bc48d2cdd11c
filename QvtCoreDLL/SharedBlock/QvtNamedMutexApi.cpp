/*
 * Thin wrappers over the Win32 mutex calls that turn each outcome into the core's error pair. The
 * pair is cleared first by each call that takes one, so a caller always sees this call's result.
 * Creation first builds a security descriptor and fails with that descriptor's error when it
 * cannot be made.
 */
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"

#include <cstddef>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SecurityApi.h"
#include "Platform/Win32/SyncApi.h"
#include "Shared/Common/QvtWin32/EveryoneSecurity.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {

using namespace Qvt::Win32;

void QvtCreateNamedMutex(CErrorState* error, const char* name, HANDLE* mutex)
{
    error->ClearError();
    // Freed at the end whatever happened, leaving the creation's last error.
    CEveryoneSecurity security(IsWindowsNT(), MUTEX_ALL_ACCESS);
    if (security.Failure() != ERROR_SUCCESS) {
        error->SetError(eQvtError_CreateSyncObject, security.Failure());
        return;
    }
    *mutex = CreateMutexA(security.Attributes(), FALSE, name);
    if (*mutex == nullptr)
        error->SetError(eQvtError_CreateSyncObject, GetLastError());
}

void QvtWaitNamedMutex(CErrorState* error, HANDLE handle, DWORD milliseconds)
{
    QVT_ASSERT(NULL != handle);
    error->ClearError();
    // Only a signalled or an abandoned wait means ownership. A time-out is reported as
    // WAIT_TIMEOUT itself, and any other answer takes the system's last error.
    switch (WaitForSingleObject(handle, milliseconds)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        break;
    case WAIT_TIMEOUT:
        error->SetError(0, WAIT_TIMEOUT);
        break;
    default:
        error->SetError(0, GetLastError());
        break;
    }
}

void QvtReleaseNamedMutex(CErrorState* error, HANDLE handle)
{
    QVT_ASSERT(NULL != handle);
    error->ClearError();
    if (!ReleaseMutex(handle))
        error->SetError(0, GetLastError());
}

bool QvtCloseSyncHandle(HANDLE handle)
{
    QVT_ASSERT(NULL != handle);
    // Any nonzero result from CloseHandle counts as success.
    return CloseHandle(handle) != FALSE;
}

} // namespace Qvt

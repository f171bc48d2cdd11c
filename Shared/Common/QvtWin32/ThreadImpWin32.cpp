/*
 * Runs CThreadImp's task loop on a run-time library thread. StartThread passes the object to
 * ThreadProc, which repeats RunLoopStep until it returns false. JoinThread then waits for that
 * thread to end and closes its handle.
 */
#include "Shared/Common/QvtWin32/ThreadImpWin32.h"

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/ThreadApi.h"

namespace Qvt {

using namespace Qvt::Win32;

CThreadImpWin32::~CThreadImpWin32()
{
    if (IsRunning())
        Stop();
}

CErrorState CThreadImpWin32::StartThread()
{
    const uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadProc, this, 0, nullptr);
    if (thread == 0)
        return CErrorState(eQvtError_ThreadFailed, GetLastError());
    mThread = reinterpret_cast<HANDLE>(thread);
    return {};
}

void CThreadImpWin32::JoinThread()
{
    const DWORD waited = WaitForSingleObjectEx(mThread, INFINITE, FALSE);
    QVT_ASSERT(waited == WAIT_OBJECT_0);
    // The run-time library does not close the handle from _beginthreadex when the thread ends, so
    // it is closed here.
    CloseHandle(mThread);
    mThread = nullptr;
}

unsigned CThreadImpWin32::ThreadProc(void* argument)
{
    CThreadImpWin32* pThreadImpWin32 = static_cast<CThreadImpWin32*>(argument);
    QVT_ASSERT(pThreadImpWin32);
    // The loop body is empty; all the work happens inside RunLoopStep.
    while (pThreadImpWin32->RunLoopStep()) {
    }
    return 0;
}

} // namespace Qvt

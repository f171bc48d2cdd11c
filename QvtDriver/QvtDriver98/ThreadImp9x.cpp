/*
 * StartThread makes a VMM ring-0 thread that runs ThreadEntry, through the extended service on VMM
 * 0x040A and later. ThreadEntry steps the task loop until RunLoopStep answers false, clears
 * mThread and terminates itself, so JoinThread only asserts that the handle is gone.
 */
#include "QvtDriver/QvtDriver98/ThreadImp9x.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CThreadImp9x::~CThreadImp9x()
{
    // A running thread is stopped first, so ThreadEntry never outlives this object.
    if (IsRunning())
        Stop();
}

CErrorState CThreadImp9x::StartThread()
{
    const W9x::THREADHANDLE thread = W9x::Get_VMM_Version() >= kThreadExVersion
                                         ? W9x::VMMCreateThreadEx(&ThreadEntry, this)
                                         : W9x::VMMCreateThread(&ThreadEntry, this);
    if (thread == nullptr)
        return CErrorState(eQvtError_ThreadFailed);
    // The thread runs once this thread blocks: its handle is in place by then.
    mThread = thread;
    W9x::Adjust_Thread_Exec_Priority(thread, kPriorityBoost);
    return {};
}

void CThreadImp9x::JoinThread()
{
    QVT_ASSERT(mThread == nullptr);
}

void CThreadImp9x::ThreadEntry(void* data)
{
    auto* self = static_cast<CThreadImp9x*>(data);
    while (self->RunLoopStep()) {
    }
    const W9x::THREADHANDLE thread = self->mThread;
    self->mThread = nullptr;
    W9x::VMMTerminateThread(thread);
}

} // namespace Qvt

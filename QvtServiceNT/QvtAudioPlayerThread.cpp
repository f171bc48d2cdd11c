#include "QvtServiceNT/QvtAudioPlayerThread.h"

#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt {

CQvtAudioPlayerThread::CQvtAudioPlayerThread(Win32::HANDLE stopEvent, bool createSuspended) : mStopEvent(stopEvent)
{
    if (IsntError() && !createSuspended)
        Resume();
}

CQvtAudioPlayerThread::~CQvtAudioPlayerThread()
{
    // The service ends the thread before; a thread that still runs is ended
    // here, before the members it uses go.
    Terminate();
    Win32::SetEvent(mStopEvent);
    WaitFor();
}

void CQvtAudioPlayerThread::Execute()
{
    while (!Terminated())
        Win32::WaitForSingleObject(mStopEvent, Win32::INFINITE);
}

} // namespace Qvt

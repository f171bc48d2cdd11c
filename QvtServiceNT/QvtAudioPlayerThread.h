// The service's CD-audio player thread, as far as the service's start and
// stop see it: made suspended with the service's stop event (not owned),
// its construction error kept, ended by its terminate flag and the stop
// event. Until it plays, its body only waits for that end.
#pragma once

#include "Platform/Service/Thread.h"
#include "Platform/Win32/Win32Types.h"
#include "Shared/Common/ErrorState.h"

namespace Qvt {

class CQvtAudioPlayerThread : public Service::TThread, public CErrorState {
public:
    // Always made suspended; resumes itself when its construction succeeded
    // and `createSuspended` is false.
    CQvtAudioPlayerThread(Win32::HANDLE stopEvent, bool createSuspended);
    ~CQvtAudioPlayerThread() override;

protected:
    void Execute() override;

private:
    Win32::HANDLE mStopEvent;
};

} // namespace Qvt

// The service's facade and what stands behind it: the hidden window (whose
// procedure is ServiceWindowProc.h), the registered message's id, the
// service's entry in the shared block, and, while the service is started,
// the stop event and the audio player thread.
//
// The window is made with the object and answers its messages from then on,
// whether or not the service was started or the rest of the construction
// failed; its handle goes into the shared block's service field only once
// the program holds the single-instance mutex (PublishWindow), so that a
// second copy never touches the running service's field. At the end the
// field is cleared only while it still holds this window's handle.
#pragma once

#include <functional>
#include <memory>

#include "Base/ErrorState.h"
#include "Platform/Messages/MessageTypes.h"
#include "Platform/Service/Thread.h"
#include "QvtServiceNT/QvtServiceSeams.h"
#include "QvtServiceNT/ServiceWindowProc.h"

namespace Qvt {

struct QvtSharedBlock;

class CQvtServiceMainImp final : public CErrorState {
public:
    // The window and the registered message (-99998 when either is 0), then
    // the shared block (its error when it cannot be opened).
    explicit CQvtServiceMainImp(SQvtServiceSeams seams);
    // Clears the service field when it holds this window, closes the shared
    // block and destroys the window; Stop has ended the audio thread.
    ~CQvtServiceMainImp();
    CQvtServiceMainImp(const CQvtServiceMainImp&) = delete;
    CQvtServiceMainImp& operator=(const CQvtServiceMainImp&) = delete;

    // Makes the stop event (-99924) and the audio thread (its construction
    // error), and starts the thread; a failure undoes what was made.
    virtual CErrorState Start();
    virtual CErrorState Pause();
    virtual CErrorState Continue();
    // Ends and destroys the audio thread and closes the stop event, as far
    // as they exist; {0, 0}.
    virtual CErrorState Stop();
    // Nothing: the audio thread runs on until the process ends.
    virtual CErrorState Shutdown();

    // Writes the window's handle into the shared block's service field; a
    // failed wait or lookup becomes this object's error.
    void PublishWindow();

    Win32::HWND Window() const { return mWindow; }
    bool AudioThreadRuns() const { return mAudioThread != nullptr; }

private:
    // Runs `change` on the block under its mutex (waited 10000 ms); the
    // wait's or the lookup's error.
    CErrorState ChangeSharedBlock(const std::function<void(QvtSharedBlock&)>& change);

    SharedMemory* mSharedMemory = nullptr;
    Win32::HANDLE mSharedMemoryMutex = nullptr;
    Win32::HWND mWindow = nullptr;
    Win32::UINT mRegisteredMessage = 0;
    Win32::HANDLE mStopEvent = nullptr;
    std::unique_ptr<Service::TThread> mAudioThread;
    SQvtServiceSeams mSeams;
    CQvtServiceWindowProc mProcedure;
};

// The facade: one per process, made before the program's entry does
// anything else and destroyed as the process ends.
class CQvtServiceMain : public CErrorState {
public:
    // -99998 when the implementation cannot be made; else its error.
    explicit CQvtServiceMain(SQvtServiceSeams seams = DefaultServiceSeams());
    ~CQvtServiceMain();
    CQvtServiceMain(const CQvtServiceMain&) = delete;
    CQvtServiceMain& operator=(const CQvtServiceMain&) = delete;

    CErrorState Start() { return mImp->Start(); }
    CErrorState Pause() { return mImp->Pause(); }
    CErrorState Continue() { return mImp->Continue(); }
    CErrorState Stop() { return mImp->Stop(); }
    CErrorState Shutdown() { return mImp->Shutdown(); }

    // The implementation's PublishWindow; its error becomes the facade's.
    void PublishWindow();

    CQvtServiceMainImp* Implementation() const { return mImp; }

private:
    CQvtServiceMainImp* mImp = nullptr;
};

} // namespace Qvt

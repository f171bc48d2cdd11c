/*
 * Keeps the service's state behind a facade. The implementation makes a hidden window and the
 * registered message at once, opens the shared memory block, and on Start makes the stop event and
 * the audio player thread. Every change to the shared block goes through ChangeSharedBlock, which
 * holds the block's mutex around it. Stop ends the thread by setting its terminate flag and then
 * its stop event, waits for it and closes the event. The facade forwards each call and copies the
 * implementation's error.
 */
#include "QvtServiceNT/QvtServiceMain.h"

#include <new>

#include "Base/LastError.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedBlock.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"

namespace Qvt {

using namespace Win32;

CQvtServiceMainImp::CQvtServiceMainImp(SQvtServiceSeams seams)
    : mSeams(std::move(seams)), mProcedure(mSeams)
{
    // The procedure is a member, so the window answers through it from here on.
    mWindow = Messages::AllocateHWnd(
        [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) { return mProcedure(window, message, wParam, lParam); });
    mRegisteredMessage = RegisterWindowMessageA(kQvtRegisteredMessageName);
    // Handed over before the check, so the procedure gets the id even when it is 0.
    mProcedure.SetRegisteredMessage(mRegisteredMessage);
    if (mWindow == nullptr || mRegisteredMessage == 0) {
        SetError(eQvtError_OutOfMemory);
        return;
    }
    CErrorState error;
    mSeams.openSharedMemory(&error, &mSharedMemory, &mSharedMemoryMutex);
    if (error.IsError()) {
        // Nulled on failure, so PublishWindow and the destructor leave the block alone.
        mSharedMemory = nullptr;
        mSharedMemoryMutex = nullptr;
        SetErrorState(error);
    }
}

CQvtServiceMainImp::~CQvtServiceMainImp()
{
    if (mSharedMemory != nullptr && mSharedMemoryMutex != nullptr) {
        // The shared field holds the window handle as a 32-bit value, compared against this
        // window's.
        const DWORD own = HandleToULong(mWindow);
        const CErrorState withdrawn = ChangeSharedBlock([own](QvtSharedBlock& block) {
            // A handle written by another copy is left in place.
            if (block.ServiceWindow == own)
                block.ServiceWindow = 0;
        });
        IgnoreError(withdrawn, "a destructor has nobody to tell");
        Core::QvtCloseSharedMemory(mSharedMemory, mSharedMemoryMutex);
    }
    if (mWindow != nullptr)
        Messages::DeallocateHWnd(mWindow);
}

void CQvtServiceMainImp::PublishWindow()
{
    if (mSharedMemory == nullptr || mSharedMemoryMutex == nullptr)
        return;
    const DWORD own = HandleToULong(mWindow);
    const CErrorState error = ChangeSharedBlock([own](QvtSharedBlock& block) { block.ServiceWindow = own; });
    if (error.IsError())
        SetErrorState(error);
}

CErrorState CQvtServiceMainImp::ChangeSharedBlock(const std::function<void(QvtSharedBlock&)>& change)
{
    CErrorState error = Core::QvtWaitNamedMutex(mSharedMemoryMutex, kQvtMutexWaitMilliseconds);
    // A failed wait returns at once; the mutex is not held, so nothing is released.
    if (error.IsError())
        return error;
    QvtSharedBlock* block = nullptr;
    error = Core::QvtGetSharedBlock(mSharedMemory, &block);
    if (error.IsntError())
        change(*block);
    // The first error wins: the release's error shows only when the lookup succeeded.
    error.KeepFirstError(Core::QvtReleaseNamedMutex(mSharedMemoryMutex));
    return error;
}

CErrorState CQvtServiceMainImp::Start()
{
    CErrorState error;
    // Auto-reset and unsignalled; it is the thread's stop handle.
    mStopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (mStopEvent == nullptr) {
        error = CErrorState(eQvtError_CreateSyncObject, GetLastError());
    } else {
        CErrorState constructed;
        // The factory's thread is resumed below only when both it and its construction succeeded.
        mAudioThread = mSeams.makeAudioThread(mStopEvent, constructed);
        if (!mAudioThread)
            error = CErrorState(eQvtError_OutOfMemory);
        else if (constructed.IsError())
            error = constructed;
        if (error.IsError())
            mAudioThread.reset();
        else
            mAudioThread->Resume();
    }
    // Stop closes the event and finds no thread, so a failed start leaves nothing made.
    if (error.IsError())
        IgnoreError(Stop(), "the start's own failure is the one to return");
    return error;
}

CErrorState CQvtServiceMainImp::Pause()
{
    // Pause and Continue act only while Start's thread exists; otherwise both answer success.
    if (mAudioThread)
        mAudioThread->Suspend();
    return {};
}

CErrorState CQvtServiceMainImp::Continue()
{
    if (mAudioThread)
        mAudioThread->Resume();
    return {};
}

CErrorState CQvtServiceMainImp::Stop()
{
    if (mStopEvent != nullptr && mAudioThread) {
        // Only a thread with an id is terminated, woken and waited for; the object is destroyed in
        // any case.
        if (mAudioThread->ThreadID() != 0) {
            // The flag is set before the event, so the woken wait finds it and the thread's loop
            // ends.
            mAudioThread->Terminate();
            SetEvent(mStopEvent);
            mAudioThread->WaitFor();
        }
        mAudioThread.reset();
    }
    if (mStopEvent != nullptr) {
        CloseHandle(mStopEvent);
        mStopEvent = nullptr;
    }
    return {};
}

CErrorState CQvtServiceMainImp::Shutdown()
{
    return {};
}

CQvtServiceMain::CQvtServiceMain(SQvtServiceSeams seams)
{
    // With nothrow new, a failed allocation leaves mImp null and gives the out-of-memory error
    // instead of an exception.
    mImp = new (std::nothrow) CQvtServiceMainImp(std::move(seams));
    if (mImp == nullptr)
        SetError(eQvtError_OutOfMemory);
    else
        SetErrorState(*mImp);
}

CQvtServiceMain::~CQvtServiceMain()
{
    delete mImp;
}

void CQvtServiceMain::PublishWindow()
{
    mImp->PublishWindow();
    // A failure to publish becomes the facade's error too.
    SetErrorState(*mImp);
}

} // namespace Qvt

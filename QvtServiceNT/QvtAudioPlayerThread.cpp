/*
 * Plays CD audio for the driver on its own thread. Execute connects to the driver, retrying every
 * 200 ms, and then loops on HandleNextEvent, which waits on the four quarter events, the driver
 * event and the stop event. A driver event fetches one notice under the driver mutex and starts,
 * pauses, resumes or stops playback. A quarter event refills the quarter just played with the
 * driver's sectors. DirectSound is made when a playback starts from stopped and released by a stop
 * with release; every handler shares the play state, the playing unit and the sector counters,
 * which ClearCounters resets together.
 */
#include "QvtServiceNT/QvtAudioPlayerThread.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "Base/LastError.h"
#include "Platform/Audio/DirectSound.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/SystemLibrary.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {

using namespace Audio;
using Win32::HANDLE;

namespace {

// Notice kinds that the driver's GetNotice answers; any other kind is ignored.
constexpr uint32_t kNoticePlay = 1;
constexpr uint32_t kNoticePause = 2;
constexpr uint32_t kNoticeResume = 3;
constexpr uint32_t kNoticeStop = 4;
// The read mode passed to ReadCdSectors for every quarter.
constexpr uint8_t kReadModeCdda = 1;
constexpr Win32::DWORD kConnectPauseMilliseconds = 200;
constexpr Win32::DWORD kDeviceBusyPauseMilliseconds = 500;
// InitDirectSound's tries while the device is busy or absent: with the 500 ms pause between them,
// at most nine pauses, 4.5 s.
constexpr int kDeviceTries = 10;
constexpr DWORD kBufferFlags =
    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLPAN;
static_assert(kBufferFlags == 0x18140);

// The one error for every DirectSound step that fails, and also for a failed conversion of the
// driver event.
const CErrorState kDirectSoundFailed(eQvtError_DirectSound);

} // namespace

SAudioPlayerSeams DefaultAudioPlayerSeams()
{
    SAudioPlayerSeams seams;
    seams.sleep = [](Win32::DWORD milliseconds) { Win32::Sleep(milliseconds); };
    // The driver interface is made in this module rather than by the core
    // library's export: it hands the driver the thread's own event, and a
    // handle means something only to the module whose Win32 layer made it.
    seams.createDriverAPI = CreateDriverInterface;
    seams.destroyDriverAPI = DestroyDriverInterface;
    seams.directSoundCreate = DirectSoundCreate;
    return seams;
}

CQvtAudioPlayerThread::CQvtAudioPlayerThread(HANDLE stopEvent, bool createSuspended, SAudioPlayerSeams seams)
    : mSeams(std::move(seams))
{
    // The stop event stays the caller's and is never closed here; indexes 0 to 4 are this thread's
    // own.
    mWaitHandles[kStopEventIndex] = stopEvent;
    for (int i = 0; i < 5; ++i) {
        // Auto-reset and unsignalled, so one wait consumes one signal.
        mWaitHandles[i] = Win32::CreateEventA(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
        // On a failure the events already made are closed and nulled, so the destructor skips
        // them, and the error keeps the thread from being resumed below.
        if (mWaitHandles[i] == nullptr) {
            SetError(eQvtError_CreateSyncObject, Win32::GetLastError());
            for (int made = 0; made < i; ++made)
                Win32::CloseHandle(std::exchange(mWaitHandles[made], nullptr));
            break;
        }
    }
    mFormat.wFormatTag = WAVE_FORMAT_PCM;
    mFormat.nChannels = 2;
    // Two channels of 16 bits make a 4-byte block, and 44100 blocks a second give 176400 bytes,
    // the same as kQuarterBytes (75 × 2352), so each quarter holds exactly one second.
    mFormat.nSamplesPerSec = 44100;
    mFormat.wBitsPerSample = 16;
    mFormat.nBlockAlign = 4;
    mFormat.nAvgBytesPerSec = 176400;
    mFormat.cbSize = 0;
    if (IsntError() && !createSuspended)
        Resume();
}

CQvtAudioPlayerThread::~CQvtAudioPlayerThread()
{
    // The service ends the thread before; a thread that still runs is ended
    // here, before the members it uses go.
    Terminate();
    // The flag is set first and the wait woken next, so Execute's loop sees the flag and returns
    // and WaitFor does not hang on the INFINITE wait.
    if (mWaitHandles[kStopEventIndex] != nullptr)
        Win32::SetEvent(mWaitHandles[kStopEventIndex]);
    WaitFor();
    // Disconnecting clears the driver's notify event before the interface is destroyed.
    IgnoreError(DisconnectDriver(), "the thread is gone; nobody is left to tell");
    ReleaseDirectSound();
    // The events are the thread's own whatever the driver answered.
    for (int i = 0; i < 5; ++i) {
        if (mWaitHandles[i] != nullptr)
            Win32::CloseHandle(mWaitHandles[i]);
    }
    ClearCounters();
}

void CQvtAudioPlayerThread::ClearCounters()
{
    mStartSector = mNextSector = mEndSector = mLastNotifiedQuarter = mEndQuarter = mOwedQuarter = kNone;
}

void CQvtAudioPlayerThread::Execute()
{
    // A terminate request ends this loop between tries, even with the driver never connected.
    while (!Terminated() && !mDriverConnected) {
        mSeams.sleep(kConnectPauseMilliseconds);
        IgnoreError(ConnectDriver(mWaitHandles[kDriverEventIndex]), "the loop tries again until the driver answers");
    }
    // Each turn blocks until a handle is signalled; the stop event's turn does nothing but bring
    // the loop back to its terminate check.
    while (!Terminated())
        HandleNextEvent(Win32::INFINITE);
}

bool CQvtAudioPlayerThread::HandleNextEvent(Win32::DWORD milliseconds)
{
    // The answer is the index of the first signalled handle (0 to 5), WAIT_TIMEOUT or WAIT_FAILED;
    // both of the latter lie above 5, so they handle nothing and answer false.
    const Win32::DWORD index = Win32::WaitForMultipleObjects(6, mWaitHandles, Win32::FALSE, milliseconds);
    if (index == kDriverEventIndex) {
        HandleDriverAudioRequest();
    } else if (index < kDriverEventIndex) {
        // Recorded before handling, since HandleBufferNotification takes it as the end quarter.
        mLastNotifiedQuarter = index;
        HandleBufferNotification(index);
    }
    return index <= kStopEventIndex;
}

CErrorState CQvtAudioPlayerThread::UnderDriverMutex(const std::function<CErrorState()>& command)
{
    CErrorState error;
    // A failed wait returns without running the command or releasing the mutex.
    QvtWaitNamedMutex(&error, mDriverMutex, kQvtMutexWaitMilliseconds);
    if (error.IsError())
        return error;
    error = command();
    CErrorState released;
    // The release's own error is dropped; the command's answer is what is returned.
    QvtReleaseNamedMutex(&released, mDriverMutex);
    return error;
}

// ---- The driver -----------------------------------------------------------------

CErrorState CQvtAudioPlayerThread::DriverSideEvent(HANDLE event, HANDLE& converted)
{
    converted = event;
    // Outside the Windows 9x family the event itself is passed on.
    if (!IsWindows9x())
        return {};
    char folder[260];
    // GetSystemDirectoryA answers the needed size when the buffer is too small, so a length of 260
    // or more fails like 0.
    const Win32::UINT length = Win32::GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder)
        return kDirectSoundFailed;
    const std::string path = std::string(folder, length) + "\\kernel32.dll";
    Win32::HMODULE kernel = Win32::LoadLibraryA(path.c_str());
    if (kernel == nullptr)
        return kDirectSoundFailed;
    CErrorState error = kDirectSoundFailed;
    if (auto open = reinterpret_cast<Win32::OpenVxDHandleProc>(Win32::GetProcAddress(kernel, "OpenVxDHandle"))) {
        // Only a nonzero answer replaces the handle; otherwise converted stays the event and the
        // DirectSound error is returned.
        if (const Win32::DWORD vxdHandle = open(event); vxdHandle != 0) {
            converted = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(vxdHandle));
            error.ClearError();
        }
    }
    Win32::FreeLibrary(kernel);
    return error;
}

CErrorState CQvtAudioPlayerThread::ConnectDriver(HANDLE event)
{
    CErrorState error;
    // The interface is made only when there is none; a failed make leaves both fields null for the
    // next try.
    if (mDriver == nullptr) {
        mSeams.createDriverAPI(&error, &mDriver, &mDriverMutex);
        if (error.IsError()) {
            mDriver = nullptr;
            mDriverMutex = nullptr;
            return error;
        }
    }
    HANDLE driverSide = nullptr;
    error = DriverSideEvent(event, driverSide);
    if (error.IsntError())
        error = UnderDriverMutex([&] { return mDriver->SetNotifyEvent(driverSide); });
    if (error.IsError()) {
        // mDriverConnected is still false here, so DisconnectDriver destroys the interface at once
        // and the next try makes a new one.
        IgnoreError(DisconnectDriver(), "the connect's own failure is the one to return");
        return error;
    }
    mDriverConnected = true;
    return {};
}

CErrorState CQvtAudioPlayerThread::DisconnectDriver()
{
    if (mDriver == nullptr || mDriverMutex == nullptr)
        return {};
    CErrorState error;
    // The interface is destroyed only after the driver's notify event was cleared; if clearing
    // fails, both stay for a later call and the error is returned.
    if (mDriverConnected) {
        error = UnderDriverMutex([&] { return mDriver->SetNotifyEvent(nullptr); });
        if (error.IsntError())
            mDriverConnected = false;
    }
    if (error.IsntError()) {
        mSeams.destroyDriverAPI(mDriver, mDriverMutex);
        mDriver = nullptr;
        mDriverMutex = nullptr;
    }
    return error;
}

// ---- DirectSound ----------------------------------------------------------------

CErrorState CQvtAudioPlayerThread::InitDirectSound()
{
    HRESULT answer = DSERR_NODRIVER;
    // Only DSERR_ALLOCATED and DSERR_NODRIVER are retried; the last try breaks without a pause.
    for (int attempt = 1; attempt <= kDeviceTries; ++attempt) {
        answer = mSeams.directSoundCreate(nullptr, &mDirectSound, nullptr);
        if ((answer != DSERR_ALLOCATED && answer != DSERR_NODRIVER) || attempt == kDeviceTries)
            break;
        mSeams.sleep(kDeviceBusyPauseMilliseconds);
    }
    bool done = answer == DS_OK;
    if (done)
        done = mDirectSound->SetCooperativeLevel(Win32::GetDesktopWindow(), DSSCL_PRIORITY) == DS_OK;
    if (done) {
        DSBUFFERDESC description{};
        description.dwSize = kDsBufferDescSize;
        description.dwFlags = kBufferFlags;
        // 4 × 176400 = 705600 bytes, played in a loop.
        description.dwBufferBytes = kBufferBytes;
        description.lpwfxFormat = &mFormat;
        done = mDirectSound->CreateSoundBuffer(&description, &mBuffer, nullptr) == DS_OK;
    }
    if (done)
        done = mBuffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&mNotify)) == DS_OK;
    if (done) {
        for (uint32_t q = 0; q < 4; ++q)
            mPositions[q] = {q * kQuarterBytes, mWaitHandles[q]};
        done = mNotify->SetNotificationPositions(4, mPositions) == DS_OK;
    }
    if (!done) {
        // Any failed step releases whatever was made, so mDirectSoundReady is true only with all
        // three interfaces.
        ReleaseDirectSound();
        return kDirectSoundFailed;
    }
    mDirectSoundReady = true;
    return {};
}

void CQvtAudioPlayerThread::ReleaseDirectSound()
{
    // The notify and buffer interfaces are released before the DirectSound object that made them.
    if (mNotify != nullptr)
        std::exchange(mNotify, nullptr)->Release();
    if (mBuffer != nullptr)
        std::exchange(mBuffer, nullptr)->Release();
    if (mDirectSound != nullptr)
        std::exchange(mDirectSound, nullptr)->Release();
    mDirectSoundReady = false;
}

// ---- Playing --------------------------------------------------------------------

void CQvtAudioPlayerThread::HandleDriverAudioRequest()
{
    if (mDriver == nullptr)
        return;
    uint32_t address = 0, kind = 0, start = 0, length = 0;
    // A failed read of the notice drops this signal.
    CErrorState error = UnderDriverMutex([&] { return mDriver->GetNotice(&address, &kind, &start, &length); });
    if (error.IsError())
        return;
    switch (kind) {
    case kNoticePlay:
        error = StartAudioPlay(start, length, address);
        break;
    case kNoticePause:
        error = PauseAudioPlay(address);
        break;
    case kNoticeResume:
        error = ResumeAudioPlay(address);
        break;
    case kNoticeStop:
        // A stop the driver asked for is not reported back to it.
        error = StopAudioPlay(address, false, true);
        break;
    default:
        break;
    }
    // A failed play, pause or resume ends the unit's playback, reports it to the driver and
    // releases DirectSound.
    if (error.IsError() && kind != kNoticeStop)
        IgnoreError(StopAudioPlay(address, true, true), "the driver's notices have no answer to carry it");
}

CErrorState CQvtAudioPlayerThread::StartAudioPlay(uint32_t start, uint32_t length, QvtUnitAddress address)
{
    // A playback already running or paused is stopped without releasing DirectSound, so its buffer
    // is reused; it is reported only when the new notice is for another unit. From stopped,
    // DirectSound is made instead.
    const CErrorState prepared = mPlayState != kStopped
                                     ? StopAudioPlay(mPlayingUnit, address != mPlayingUnit, false)
                                     : InitDirectSound();
    if (prepared.IsError())
        return prepared;
    mPlayState = kPlaying;
    mPlayingUnit = address;
    mStartSector = mNextSector = start;
    // The end is exclusive: start 1000 and length 300 end at sector 1300, four quarters of 75
    // sectors.
    mEndSector = start + length;
    mEndQuarter = kNone;

    // Quarter 0 is filled before Play, so playback starts with audio; quarters 1 and 2 are filled
    // while quarter 0 plays.
    CErrorState error = FillAudioQuarter(0);
    if (error.IsntError()) {
        // A quarter's notice signalled while the last playback still ran
        // would refill a quarter of this one that has not been played yet.
        for (int q = 0; q < 4; ++q)
            Win32::ResetEvent(mWaitHandles[q]);
        if (mBuffer->SetCurrentPosition(0) != DS_OK || mBuffer->Play(0, 0, DSBPLAY_LOOPING) != DS_OK)
            error = kDirectSoundFailed;
    }
    if (error.IsntError())
        error = FillAudioQuarter(1);
    if (error.IsntError())
        error = FillAudioQuarter(2);
    // Any failure stops the playback, releases DirectSound and reports the end to the driver.
    if (error.IsError())
        IgnoreError(StopAudioPlay(mPlayingUnit, true, true), "the start's own failure is the one to return");
    return error;
}

CErrorState CQvtAudioPlayerThread::FillAudioQuarter(uint32_t quarter)
{
    void* region = nullptr;
    DWORD regionBytes = 0;
    HRESULT answer = mBuffer->Lock(quarter * kQuarterBytes, kQuarterBytes, &region, &regionBytes, nullptr, nullptr, 0);
    // A lost buffer is restored once and locked again.
    if (answer == DSERR_BUFFERLOST) {
        mBuffer->Restore();
        answer = mBuffer->Lock(quarter * kQuarterBytes, kQuarterBytes, &region, &regionBytes, nullptr, nullptr, 0);
    }
    if (answer != DS_OK)
        return kDirectSoundFailed;

    CErrorState error;
    // Never more than what is left: with 30 sectors left, 30 are read and the silence starts at
    // byte 30 × 2352 = 70560.
    uint32_t count = std::min(kQuarterSectors, mEndSector - mNextSector);
    if (count != 0) {
        error = UnderDriverMutex([&] {
            return mDriver->ReadCdSectors(mPlayingUnit, kReadModeCdda, region, mNextSector, count, kSectorBytes);
        });
        // A failed read leaves the whole quarter silent and mNextSector unmoved, and its error is
        // returned.
        if (error.IsError())
            count = 0;
    }
    // The rest of the quarter is silence.
    std::memset(static_cast<uint8_t*>(region) + size_t{count} * kSectorBytes, 0,
                regionBytes - size_t{count} * kSectorBytes);
    mNextSector += count;
    // An unlock failure replaces only a success, so a read error is the one returned.
    if (mBuffer->Unlock(region, regionBytes, nullptr, 0) != DS_OK && error.IsntError())
        error = kDirectSoundFailed;
    return error;
}

void CQvtAudioPlayerThread::HandleBufferNotification(uint32_t quarter)
{
    // Signals left over while DirectSound is released are ignored.
    if (!mDirectSoundReady)
        return;
    // The position can reach a quarter while a pause is being handled: the
    // quarter before it has been played, and its refill (or the playback's
    // end) is owed as playback resumes. Dropped, the quarter would play its
    // last turn's audio again.
    if (mPlayState == kPaused) {
        mOwedQuarter = quarter;
        return;
    }
    if (mPlayState != kPlaying)
        return;
    // The end quarter signals again one full turn after it was set, once the three quarters filled
    // earlier and the one silenced then have played; for mEndQuarter 1, that is quarter 1's next
    // signal, four seconds later.
    if (mEndQuarter != kNone && mEndQuarter == quarter) {
        IgnoreError(StopAudioPlay(mPlayingUnit, true, true), "a buffer notification has nobody to tell");
        mEndQuarter = kNone;
        return;
    }
    // Set once, at the first signal after the last sector was read; every refill after that is
    // silence.
    if (mNextSector == mEndSector && mEndQuarter == kNone)
        mEndQuarter = mLastNotifiedQuarter;
    // The quarter just played is the one before this: (quarter + 3) % 4, for example 3 for quarter
    // 0.
    if (FillAudioQuarter((quarter + 3) % 4).IsError())
        IgnoreError(StopAudioPlay(mPlayingUnit, true, true), "a buffer notification has nobody to tell");
}

CErrorState CQvtAudioPlayerThread::StopAudioPlay(QvtUnitAddress address, bool report, bool release)
{
    // A stop for another unit, or with no DirectSound, is a no-op success.
    if (address != mPlayingUnit || !mDirectSoundReady)
        return {};
    // If the buffer cannot be stopped, the state stays as it was.
    if (mBuffer->Stop() != DS_OK)
        return kDirectSoundFailed;
    mPlayState = kStopped;
    mPlayingUnit = kNone;
    ClearCounters();
    if (release)
        ReleaseDirectSound();
    if (!report)
        return {};
    // The report comes after the state is cleared and carries the address as given.
    return UnderDriverMutex([&] { return mDriver->PlayFinished(address, kNoticeStop); });
}

CErrorState CQvtAudioPlayerThread::PauseAudioPlay(QvtUnitAddress address)
{
    if (mPlayState != kPlaying || address != mPlayingUnit)
        return {};
    // Stop keeps the play position, so a resume continues from the same byte.
    if (mBuffer->Stop() != DS_OK)
        return kDirectSoundFailed;
    mPlayState = kPaused;
    return {};
}

CErrorState CQvtAudioPlayerThread::ResumeAudioPlay(QvtUnitAddress address)
{
    if (mPlayState != kPaused || address != mPlayingUnit)
        return {};
    // Set before the owed quarter is handled: while still paused, HandleBufferNotification would
    // only owe it again.
    mPlayState = kPlaying;
    if (const uint32_t owed = std::exchange(mOwedQuarter, kNone); owed != kNone) {
        HandleBufferNotification(owed);
        if (mPlayState != kPlaying)
            return {}; // that quarter ended the playback, and it was reported
    }
    // Looping play restarts from the position where the pause stopped the buffer.
    if (mBuffer->Play(0, 0, DSBPLAY_LOOPING) != DS_OK)
        return kDirectSoundFailed;
    return {};
}

} // namespace Qvt
